/*
 * Builds lcms2 RGB profiles for the known working spaces, or opens them from ICC bytes, and
 * converts pixels between them. Working spaces start from a table of primaries plus a transfer
 * curve and are cached per type and linearity; transforms between them are cached as well. One
 * mutex guards both caches and the lcms calls that create transforms or serialise profiles, while
 * pixel conversion itself runs outside it. A separate transform object takes pixels from a given
 * profile to linear float working values, and the same primaries also yield a plain RGB to XYZ
 * matrix.
 */
#include "engine/io/ColorSpace.h"

#include "engine/ColorMath.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace kord {

// Declared outside the unnamed namespace so that cachedSpace, which comes before the definition,
// refers to the same function.
ColorSpace::Ptr makeColorSpace(ImageDataColorProfileType type, bool linear);

namespace {

struct Primaries {
    cmsCIExyY white;
    cmsCIExyYTRIPLE rgb;
};

constexpr cmsCIExyY kD65 {0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50 {0.3457, 0.3585, 1.0};

// Fills `p` with the white point and primaries as xyY; returns false and leaves `p` untouched for
// a type without fixed primaries, which is how Other ends up with no working space and no matrix.
bool primariesFor(ImageDataColorProfileType type, Primaries& p)
{
    switch (type) {
    // These four share one set of primaries; canonicalProfileType folds the same group to sRGB, so
    // the two lists must stay in step.
    case ImageDataColorProfileType::sRGB:
    case ImageDataColorProfileType::Unnamed1:
    case ImageDataColorProfileType::Generic:
    case ImageDataColorProfileType::Unnamed5:
        p = {kD65, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}};
        return true;
    case ImageDataColorProfileType::AdobeRGB:
        p = {kD65, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}};
        return true;
    case ImageDataColorProfileType::ProPhotoRGB:
        p = {kD50, {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}};
        return true;
    case ImageDataColorProfileType::DisplayP3:
        p = {kD65, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}};
        return true;
    case ImageDataColorProfileType::Other:
        break;
    }
    return false;
}

// The caller owns the returned curve and must free it; it may be null when lcms cannot build it.
cmsToneCurve* transferCurve(ImageDataColorProfileType type, bool linear)
{
    if (linear)
        return cmsBuildGamma(nullptr, 1.0);
    switch (type) {
    case ImageDataColorProfileType::AdobeRGB:
        return cmsBuildGamma(nullptr, 563.0 / 256.0);
    case ImageDataColorProfileType::ProPhotoRGB:
        return cmsBuildGamma(nullptr, 1.8);
    // Covers DisplayP3 as well as the sRGB group. Parametric type 4 is (a*x + b)^g from x = d
    // upwards and c*x below it, with the parameters ordered g, a, b, c, d. The pieces meet at d:
    // 0.04045 / 12.92 and ((0.04045 + 0.055) / 1.055)^2.4 both give about 0.00313.
    default: {
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    }
}

// Not recursive: code holding this lock must not call createColorSpace, which takes it again
// through cachedSpace.
std::mutex& lcmsMutex()
{
    static std::mutex m;
    return m;
}

// Working profiles, one per (type, linear); kept for the process.
ColorSpace::Ptr cachedSpace(ImageDataColorProfileType type, bool linear)
{
    static std::map<std::pair<int, bool>, ColorSpace::Ptr> spaces;
    // Held across the lookup and the creation, so two threads asking for the same space cannot
    // build it twice. makeColorSpace takes no lock itself, which is what allows calling it here.
    std::lock_guard lock(lcmsMutex());
    auto key = std::make_pair(int(type), linear);
    auto it = spaces.find(key);
    if (it != spaces.end())
        return it->second;
    // A failure is not stored, so a later request tries again.
    auto space = makeColorSpace(type, linear);
    if (space)
        spaces.emplace(key, space);
    return space;
}

// Transforms between working spaces, one per (source, destination, element type), shared
// by every thread and deleted at exit.
struct TransformCache {
    std::map<std::tuple<int, int, int>, cmsHTRANSFORM> transforms;

    TransformCache() = default;
    // The map owns raw lcms handles; a copy would delete them twice.
    TransformCache(const TransformCache&) = delete;
    TransformCache& operator=(const TransformCache&) = delete;
    ~TransformCache()
    {
        for (auto& entry : transforms)
            cmsDeleteTransform(entry.second);
    }
};

// Returns 0 for an unsupported element type. Callers test this before working out the pixel size,
// because their size expression treats whatever is neither 8 nor 16 bit as 12-byte float RGB.
cmsUInt32Number lcmsFormat(int elemType)
{
    switch (elemType) {
    case ColorElementRGB8: return TYPE_RGB_8;
    case ColorElementRGB16: return TYPE_RGB_16;
    case ColorElementRGBFloat: return TYPE_RGB_FLT;
    default: return 0;
    }
}

} // namespace

ImageDataColorProfileType canonicalProfileType(ImageDataColorProfileType t)
{
    switch (t) {
    case ImageDataColorProfileType::Unnamed1:
    case ImageDataColorProfileType::Generic:
    case ImageDataColorProfileType::Unnamed5:
        return ImageDataColorProfileType::sRGB;
    default:
        return t;
    }
}

namespace {
ImageDataColorProfileType canonicalType(ImageDataColorProfileType t) { return canonicalProfileType(t); }
} // namespace

using namespace colormath;

ColorSpace::Ptr makeColorSpace(ImageDataColorProfileType type, bool linear)
{
    Primaries p;
    if (!primariesFor(type, p))
        return {};
    cmsToneCurve* curve = transferCurve(type, linear);
    if (!curve)
        return {};
    // One curve serves all three channels. The profile stores its own copies, so the curve is
    // freed right after creation, whether or not that succeeded.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&p.white, &p.rgb, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    // The ColorSpace takes over the handle and closes it in its destructor.
    return ColorSpace::Ptr(new ColorSpace(profile, type, linear));
}

ColorSpace::ColorSpace(void* profile, ImageDataColorProfileType type, bool linear)
    : m_profile(profile), m_type(type), m_linear(linear)
{
}

ColorSpace::~ColorSpace()
{
    if (m_profile)
        cmsCloseProfile(static_cast<cmsHPROFILE>(m_profile));
}

// Asks lcms for the size first, then writes into a buffer of that size; returns an empty vector if
// either call fails. The lock matters because a cached space, and so its handle, can be in use by
// several threads.
std::vector<std::uint8_t> ColorSpace::iccData() const
{
    std::lock_guard lock(lcmsMutex());
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(static_cast<cmsHPROFILE>(m_profile), nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(static_cast<cmsHPROFILE>(m_profile), bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

ColorSpace::Ptr ColorSpace::fromIcc(const void* data, std::size_t size)
{
    // 128 bytes is the length of the fixed ICC header, so anything shorter cannot be a profile;
    // the upper limit is 64 MiB.
    if (!data || size < 128 || size > (64u << 20))
        return {};
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    if (!profile)
        return {};
    if (cmsGetColorSpace(profile) != cmsSigRgbData) {
        // No ColorSpace owns the handle yet, so it has to be closed here.
        cmsCloseProfile(profile);
        return {};
    }
    return Ptr(new ColorSpace(profile, ImageDataColorProfileType::Other, false));
}

ColorSpace::Ptr createColorSpace(ImageDataColorProfileType type, bool linear)
{
    return cachedSpace(type, linear);
}

// Takes the type as a plain number and gives the linear variant. Other passes the range check but
// still yields an empty handle, since it has no primaries.
ColorSpace::Ptr createColorSpace(int profileType)
{
    if (profileType < 0 || profileType > int(ImageDataColorProfileType::Other))
        return {};
    return cachedSpace(ImageDataColorProfileType(profileType), true);
}

// Converts tightly packed RGB pixels, with the same element type on both sides. 8 and 16 bit
// values are taken as encoded with the space's transfer curve, floats as linear.
bool colorTransformIpp(const void* src, void* dst, ImageDataColorProfileType srcType, ImageDataColorProfileType dstType,
    int elemType, const _Size<int>& size)
{
    cmsUInt32Number format = lcmsFormat(elemType);
    if (!src || !dst || !format || size.width < 0 || size.height < 0)
        return false;
    // Folding the aliases first makes a pair such as Generic to sRGB a plain copy and keeps
    // aliases from getting cache entries of their own.
    srcType = canonicalType(srcType);
    dstType = canonicalType(dstType);
    std::size_t count = std::size_t(size.width) * std::size_t(size.height);
    std::size_t pixelBytes = elemType == ColorElementRGB8 ? 3 : elemType == ColorElementRGB16 ? 6
                                                                                              : 12;
    if (srcType == dstType) {
        // memmove because the two buffers may overlap.
        if (src != dst && count)
            std::memmove(dst, src, count * pixelBytes);
        return createColorSpace(srcType) != nullptr;
    }

    static TransformCache cache;
    auto& transforms = cache.transforms;
    cmsHTRANSFORM transform = nullptr;
    {
        // Linearity needs no place in the key, since the element type decides it.
        auto key = std::make_tuple(int(srcType), int(dstType), elemType);
        bool linear = elemType == ColorElementRGBFloat;
        // Both spaces are fetched before the lock below, because createColorSpace locks the same
        // mutex.
        auto from = createColorSpace(srcType, linear);
        auto to = createColorSpace(dstType, linear);
        if (!from || !to)
            return false;
        std::lock_guard lock(lcmsMutex());
        auto it = transforms.find(key);
        if (it != transforms.end()) {
            transform = it->second;
        } else {
            // No cache: one transform is shared by every thread.
            transform = cmsCreateTransform(static_cast<cmsHPROFILE>(from->handle()), format,
                static_cast<cmsHPROFILE>(to->handle()), format, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
            if (!transform)
                return false;
            transforms.emplace(key, transform);
        }
    }
    // Row by row keeps the pixel count of one call within lcms's 32-bit count.
    auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    // For example, a 100 pixel wide 16 bit image has rows of 600 bytes, with no padding between
    // them.
    std::size_t rowBytes = std::size_t(size.width) * pixelBytes;
    for (int y = 0; y < size.height; ++y)
        cmsDoTransform(transform, s + y * rowBytes, d + y * rowBytes, cmsUInt32Number(size.width));
    return true;
}

// The source layout follows `elemType`, but the output is always linear float RGB. An unsupported
// element type or a target without a working space returns before any transform is made.
ProfileTransform::ProfileTransform(const ColorSpace& from, int elemType, ImageDataColorProfileType toType)
{
    cmsUInt32Number format = lcmsFormat(elemType);
    // Must come before the lock below, since it takes the same mutex.
    auto to = createColorSpace(canonicalType(toType), true);
    if (!format || !to)
        return;
    m_srcPixelBytes = elemType == ColorElementRGB8 ? 3 : elemType == ColorElementRGB16 ? 6
                                                                                       : 12;
    std::lock_guard lock(lcmsMutex());
    m_transform = cmsCreateTransform(static_cast<cmsHPROFILE>(from.handle()), format,
        static_cast<cmsHPROFILE>(to->handle()), TYPE_RGB_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
}

ProfileTransform::~ProfileTransform()
{
    if (m_transform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

// Without a transform `dst` is left unwritten. Otherwise `dst` needs room for three floats per
// pixel.
void ProfileTransform::apply(const void* src, float* dst, std::size_t pixelCount) const
{
    if (!m_transform)
        return;
    // Keeps each count within the 32 bits lcms accepts: 2,500,000 pixels go as 1,048,576,
    // 1,048,576 and 402,848.
    constexpr std::size_t chunk = 1 << 20;
    auto* s = static_cast<const std::uint8_t*>(src);
    for (std::size_t i = 0; i < pixelCount; i += chunk) {
        std::size_t n = std::min(chunk, pixelCount - i);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), s + i * m_srcPixelBytes, dst + i * 3,
            cmsUInt32Number(n));
    }
}

// Writes a row-major matrix from linear RGB to XYZ relative to D65; `m` is untouched when the
// result is false.
bool rgbToXyzMatrix(ImageDataColorProfileType type, double m[9])
{
    Primaries p;
    if (!primariesFor(type, p))
        return false;
    double r[3], g[3], b[3], w[3];
    xyToXYZ(p.rgb.Red.x, p.rgb.Red.y, r);
    xyToXYZ(p.rgb.Green.x, p.rgb.Green.y, g);
    xyToXYZ(p.rgb.Blue.x, p.rgb.Blue.y, b);
    xyToXYZ(p.white.x, p.white.y, w);
    // The primaries form the columns, still without their relative strengths.
    double prim[9] = {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    double inv[9];
    if (!invert3(prim, inv))
        return false;
    // Solves prim * s = white, so that scaling each column by its factor makes RGB (1, 1, 1) land
    // exactly on the white point.
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = inv[i * 3] * w[0] + inv[i * 3 + 1] * w[1] + inv[i * 3 + 2] * w[2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 3 + j] = prim[i * 3 + j] * s[j];
    // ProPhotoRGB is the D50 space in the table; adapting it brings its matrix to the same D65
    // white as the others. Exact comparison works because the white was copied from kD50.
    if (p.white.x == kD50.x && p.white.y == kD50.y) {
        mul3(kBradfordD50ToD65.data(), m, m);
    }
    return true;
}

} // namespace kord
