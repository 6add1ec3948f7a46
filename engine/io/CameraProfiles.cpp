/*
 * Reads, writes and applies DNG camera profiles, and finds the profile files that belong to a
 * camera. Bytes from a profile file or a DNG are parsed as TIFF, and one shared reader checks the
 * values before a profile object exists. Applying a profile takes camera RGB through XYZ to linear
 * ProPhoto RGB, where the tables and the tone curve work, and ends in sRGB primaries. The file
 * search compares camera names in a reduced form, widened by alias groups from the context's list
 * and a built-in table. Files are written beside their target and renamed into place.
 */
#include "engine/io/CameraProfiles.h"

#include "engine/ColorMath.h"
#include "engine/Log.h"

#include "engine/Kord.h"
#include "engine/Parallel.h"
#include "engine/io/ColorSpace.h"
#include "engine/io/TiffStructure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kord {

namespace {

// Tag numbers are fixed by the DNG format, so changing one breaks reading of existing files.
enum : std::uint16_t {
    TagUniqueCameraModel = 50708,
    TagColorMatrix1 = 50721,
    TagColorMatrix2 = 50722,
    TagCalibrationIlluminant1 = 50778,
    TagCalibrationIlluminant2 = 50779,
    TagProfileCalibrationSignature = 50932,
    TagProfileName = 50936,
    TagHueSatMapDims = 50937,
    TagHueSatMapData1 = 50938,
    TagHueSatMapData2 = 50939,
    TagToneCurve = 50940,
    TagEmbedPolicy = 50941,
    TagCopyright = 50942,
    TagForwardMatrix1 = 50964,
    TagForwardMatrix2 = 50965,
    TagLookTableDims = 50981,
    TagLookTableData = 50982,
    TagHueSatMapEncoding = 51107,
    TagLookTableEncoding = 51108,
    TagBaselineExposureOffset = 51109,
    TagDefaultBlackRender = 51110,
};

// Stands in the header where an ordinary TIFF or DNG has 42, which is how the parser tells the two
// kinds of file apart.
constexpr std::uint16_t kDcpMagic = 0x4352;
constexpr std::size_t kMaxProfileBytes = 64u << 20;
constexpr std::uint32_t kMaxTableEntries = 1u << 22;

// The tags extractDngCameraProfile copies; a tag missing here is lost on extraction.
// TagDefaultBlackRender is carried along although profileFromDirectory does not read it.
const std::uint16_t kProfileTags[] = {TagUniqueCameraModel, TagColorMatrix1, TagColorMatrix2, TagCalibrationIlluminant1,
    TagCalibrationIlluminant2, TagProfileCalibrationSignature, TagProfileName, TagHueSatMapDims, TagHueSatMapData1,
    TagHueSatMapData2, TagToneCurve, TagEmbedPolicy, TagCopyright, TagForwardMatrix1, TagForwardMatrix2,
    TagLookTableDims, TagLookTableData, TagHueSatMapEncoding, TagLookTableEncoding, TagBaselineExposureOffset,
    TagDefaultBlackRender};

// The size is checked before the buffer is allocated, so a file over `limit` costs no memory. A
// file that yields fewer bytes than its size counts as a failure.
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > limit)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.resize(std::size_t(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    return bool(in) || in.gcount() == std::streamsize(size);
}

// Writes a temporary file in the target's own folder and renames it over the target, so an
// existing file stays as it was until the new one takes its place. Being in the same folder keeps
// the rename within one file system.
bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::string tmp = path + ".tmp-write";
    {
        // The inner scope closes the stream before the rename; some platforms refuse to rename an
        // open file.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.good()) {
            out.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// A count or code from a number of any tag type; `fallback` when it is not a whole number
// in 0..max.
std::uint32_t wholeNumber(double v, std::uint32_t max, std::uint32_t fallback)
{
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. 3.0 gives 3, while 2.5, -1 and NaN give the fallback.
    return std::isfinite(v) && v >= 0 && v <= double(max) && v == std::floor(v) ? std::uint32_t(v) : fallback;
}

// Reads the profile tags of one directory; an empty handle with the reason in `error` when
// a value is missing, malformed or out of range.
DngCameraProfile::Ptr profileFromDirectory(const TiffFile& tiff, std::size_t dir, std::string& error)
{
    using P = DngCameraProfile;
    auto refuse = [&error](std::string reason) {
        error = std::move(reason);
        return P::Ptr {};
    };
    auto inRange = [](const std::vector<double>& v, double lo, double hi) {
        return std::all_of(v.begin(), v.end(), [&](double x) { return std::isfinite(x) && x >= lo && x <= hi; });
    };
    auto p = std::make_shared<P>();
    // A matrix without exactly nine values counts as absent and is no error; nine values with one
    // out of range refuse the profile.
    auto matrix = [&](std::uint16_t tag, std::vector<double>& m, const char* name) {
        m = tiff.numbers(dir, tag);
        if (m.size() != 9) {
            m.clear();
            return true;
        }
        if (inRange(m, -P::kMaxMatrixMagnitude, P::kMaxMatrixMagnitude))
            return true;
        error = std::string(name) + " holds a value that is not finite or out of range";
        return false;
    };
    if (!matrix(TagColorMatrix1, p->colorMatrix1, "ColorMatrix1") || !matrix(TagColorMatrix2, p->colorMatrix2, "ColorMatrix2")
        || !matrix(TagForwardMatrix1, p->forwardMatrix1, "ForwardMatrix1")
        || !matrix(TagForwardMatrix2, p->forwardMatrix2, "ForwardMatrix2"))
        return {};
    // The other matrices are optional, but apply() and save() cannot work without this one.
    if (p->colorMatrix1.empty())
        return refuse("no ColorMatrix1");
    // A missing or unusable code becomes 0, which illuminantTemperature treats as unknown.
    auto code = [&](std::uint16_t tag) {
        auto v = tiff.numbers(dir, tag);
        return v.empty() ? 0 : int(wholeNumber(v[0], 0xffff, 0));
    };
    p->illuminant1 = code(TagCalibrationIlluminant1);
    p->illuminant2 = code(TagCalibrationIlluminant2);
    p->embedPolicy = code(TagEmbedPolicy);
    p->uniqueCameraModel = tiff.text(dir, TagUniqueCameraModel);
    p->profileName = tiff.text(dir, TagProfileName);
    p->calibrationSignature = tiff.text(dir, TagProfileCalibrationSignature);
    p->copyright = tiff.text(dir, TagCopyright);
    auto offset = tiff.numbers(dir, TagBaselineExposureOffset);
    if (!offset.empty() && !inRange({offset[0]}, -P::kMaxExposureOffset, P::kMaxExposureOffset))
        return refuse("BaselineExposureOffset is not finite or out of range");
    p->baselineExposureOffset = offset.empty() ? 0.f : float(offset[0]);

    auto readMap = [&](std::uint16_t dimsTag, std::uint16_t dataTag, std::uint16_t encodingTag,
                       P::HueSatMap& map, const char* name) {
        // Fewer than two dimensions means the profile has no such table, which is accepted. The
        // third dimension is optional; absent or unusable, it becomes 1, a table that does not
        // depend on value.
        auto dims = tiff.numbers(dir, dimsTag);
        if (dims.size() < 2)
            return true;
        map.hueDivisions = wholeNumber(dims[0], kMaxTableEntries, 0);
        map.satDivisions = wholeNumber(dims[1], kMaxTableEntries, 0);
        map.valDivisions = dims.size() > 2 ? std::max<std::uint32_t>(1, wholeNumber(dims[2], kMaxTableEntries, 0)) : 1;
        auto values = tiff.numbers(dir, dataTag);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The data comes in triplets of hue shift in degrees, saturation factor and value
            // factor, so the first of each three may be negative and has its own limits.
            const bool hue = i % 3 == 0;
            if (!inRange({values[i]}, hue ? -P::kMaxHueShift : 0.0, hue ? P::kMaxHueShift : P::kMaxMapScale)) {
                error = std::string(name) + " holds a value that is not finite or out of range";
                return false;
            }
        }
        map.data.assign(values.begin(), values.end());
        auto enc = tiff.numbers(dir, encodingTag);
        map.srgbValueEncoding = !enc.empty() && enc[0] == 1;
        // A table whose length does not match its dimensions is dropped, and the rest of the
        // profile stays usable.
        if (!map.isValid())
            map = {};
        return true;
    };
    if (!readMap(TagHueSatMapDims, TagHueSatMapData1, TagHueSatMapEncoding, p->hueSatMap1, "HueSatMapData1")
        || !readMap(TagHueSatMapDims, TagHueSatMapData2, TagHueSatMapEncoding, p->hueSatMap2, "HueSatMapData2")
        || !readMap(TagLookTableDims, TagLookTableData, TagLookTableEncoding, p->lookTable, "LookTableData"))
        return {};
    auto curve = tiff.numbers(dir, TagToneCurve);
    // An absent curve passes, because a range test over no values is true.
    if (!inRange(curve, 0.0, 1.0))
        return refuse("ProfileToneCurve holds a value that is not finite or outside 0..1");
    // The curve is a flat list of x, y pairs. toneCurveAt needs two points for its end slope,
    // hence at least four values; an odd count is ignored.
    if (curve.size() >= 4 && curve.size() % 2 == 0)
        p->toneCurve.assign(curve.begin(), curve.end());
    return p;
}

// Temperature of an EXIF light-source code used as a calibration illuminant.
double illuminantTemperature(int code)
{
    switch (code) {
    case 17:
    case 3: return 2856;
    case 24: return 3200;
    case 15: return 3450;
    case 2:
    case 14: return 4150;
    case 18: return 4874;
    case 13:
    case 23: return 5003;
    case 1:
    case 4:
    case 9:
    case 20: return 5503;
    case 12: return 6430;
    case 10:
    case 21: return 6504;
    case 19: return 6774;
    case 11:
    case 22: return 7504;
    // With 0 for either illuminant apply() does not interpolate and uses calibration 1 alone.
    default: return 0;
    }
}

// Weighted mean with `w` on `a`: 1.0 and 0.5 at w = 0.25 give 0.625. When the sizes differ `a` is
// returned alone, so a profile with one calibration needs no special case, and an empty `a` stays
// empty.
std::vector<double> blend(const std::vector<double>& a, const std::vector<double>& b, double w)
{
    if (b.size() != a.size())
        return a;
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] * w + b[i] * (1 - w);
    return out;
}

// Hue is counted in sextants, 0 to 6, not degrees, and v may exceed 1. Greys get hue 0, and black
// also saturation 0, which avoids dividing by zero.
void rgbToHsv(float r, float g, float b, float& h, float& s, float& v)
{
    v = std::max({r, g, b});
    float mn = std::min({r, g, b});
    float d = v - mn;
    s = v > 0 ? d / v : 0.f;
    if (d <= 0) {
        h = 0;
        return;
    }
    if (v == r)
        h = (g - b) / d;
    else if (v == g)
        h = 2 + (b - r) / d;
    else
        h = 4 + (r - g) / d;
    // Reds leaning to magenta come out negative and are wrapped: (1, 0, 0.5) gives -0.5, then 5.5.
    if (h < 0)
        h += 6;
}

void hsvToRgb(float h, float s, float v, float& r, float& g, float& b)
{
    // A shifted hue may lie outside 0..6 and is wrapped: 6.2 becomes 0.2 and -0.3 becomes 5.7. A
    // hue that is not finite becomes 0, since casting it to int would be undefined.
    h = std::isfinite(h) ? std::fmod(h, 6.f) : 0.f;
    if (h < 0)
        h += 6;
    int i = int(h);
    float f = h - float(i);
    float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0:
        r = v;
        g = t;
        b = p;
        break;
    case 1:
        r = q;
        g = v;
        b = p;
        break;
    case 2:
        r = p;
        g = v;
        b = t;
        break;
    case 3:
        r = p;
        g = q;
        b = v;
        break;
    case 4:
        r = t;
        g = p;
        b = v;
        break;
    default:
        r = v;
        g = p;
        b = q;
        break;
    }
}

float srgbEncode(float v)
{
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

// `x` held to lo..hi; NaN becomes lo (std::clamp lets it through).
float clampFinite(float x, float lo, float hi)
{
    return x >= lo ? (x <= hi ? x : hi) : lo;
}

// Looks up a hue shift and two factors by interpolating between the eight surrounding table
// entries. The map must have passed isValid(), because the indices are not checked against the
// data.
void applyMap(const DngCameraProfile::HueSatMap& map, float& r, float& g, float& b)
{
    float h, s, v;
    rgbToHsv(r, g, b, h, s, v);
    const std::uint32_t hd = map.hueDivisions, sd = map.satDivisions, vd = map.valDivisions;
    // Infinite or NaN channels give NaN here; the table index stays inside the table.
    float hf = clampFinite(h, 0.f, 6.f) * float(hd) / 6.f;
    float sf = clampFinite(s, 0.f, 1.f) * float(sd - 1);
    float vc = clampFinite(v, 0.f, 1.f);
    // Tables with the sRGB flag space their value axis by encoded brightness. This changes the
    // lookup position alone; the factor found still multiplies the linear value.
    float vin = map.srgbValueEncoding ? srgbEncode(vc) : vc;
    float vf = vd > 1 ? vin * float(vd - 1) : 0.f;
    int h0 = int(std::floor(hf)), s0 = std::min(int(sf), int(sd) - 1), v0 = std::min(int(vf), int(vd) - 1);
    float ht = hf - float(h0), st = sf - float(s0), vt = vf - float(v0);
    // Hue is circular, so the last division blends into the first: with 90 divisions h = 5.98
    // gives hf = 89.7, between entries 89 and 0. Saturation and value stop at their last entry
    // instead.
    int h1 = (h0 + 1) % int(hd);
    h0 %= int(hd);
    int s1 = std::min(s0 + 1, int(sd) - 1), v1 = std::min(v0 + 1, int(vd) - 1);
    float acc[3] = {0, 0, 0};
    for (int iv = 0; iv < 2; ++iv)
        for (int ih = 0; ih < 2; ++ih)
            for (int is = 0; is < 2; ++is) {
                float w = (iv ? vt : 1 - vt) * (ih ? ht : 1 - ht) * (is ? st : 1 - st);
                // With a single value division vt is 0, so half of the corners drop out here.
                if (w == 0)
                    continue;
                // Saturation varies fastest, then hue, then value, three floats each. With 90 hues
                // and 30 saturations, value 0, hue 2 and saturation 5 start at (2 · 30 + 5) · 3 =
                // 195.
                std::size_t idx = ((std::size_t(iv ? v1 : v0) * hd + std::size_t(ih ? h1 : h0)) * sd
                                      + std::size_t(is ? s1 : s0))
                    * 3;
                acc[0] += w * map.data[idx];
                acc[1] += w * map.data[idx + 1];
                acc[2] += w * map.data[idx + 2];
            }
    // The shift is in degrees and h in sextants, hence the 60. Saturation is held to 0..1
    // afterwards, but v is left free so that highlights above 1 survive.
    h += acc[0] / 60.f;
    s = std::clamp(s * acc[1], 0.f, 1.f);
    v *= acc[2];
    hsvToRgb(h, s, v, r, g, b);
}

// Interpolates linearly between points stored as x, y pairs; the x values must ascend and there
// must be at least two points. Below the first point the curve runs in a straight line to the
// origin.
float toneCurveAt(const std::vector<float>& c, float x)
{
    std::size_t n = c.size() / 2;
    if (x <= c[0])
        return c[1] * (c[0] > 0 ? x / c[0] : 1.f);
    for (std::size_t i = 1; i < n; ++i) {
        if (x <= c[2 * i]) {
            float x0 = c[2 * i - 2], y0 = c[2 * i - 1], x1 = c[2 * i], y1 = c[2 * i + 1];
            // Two points at the same x form a step; the upper point's y is taken instead of
            // dividing by zero.
            return x1 > x0 ? y0 + (y1 - y0) * (x - x0) / (x1 - x0) : y1;
        }
    }
    // Beyond the curve's end keep its last slope (values above 1 stay ordered).
    float x0 = c[2 * n - 4], y0 = c[2 * n - 3], x1 = c[2 * n - 2], y1 = c[2 * n - 1];
    // If the last points are (0.9, 0.95) and (1, 1) the slope is 0.5, so x = 1.4 gives 1.2.
    float slope = x1 > x0 ? (y1 - y0) / (x1 - x0) : 1.f;
    return y1 + slope * (x - x1);
}

} // namespace

// Decides whether applyMap may use the table. The data must hold exactly three floats per entry:
// 90×30×1 divisions need 8100.
bool DngCameraProfile::HueSatMap::isValid() const
{
    if (hueDivisions < 1 || satDivisions < 2 || valDivisions < 1)
        return false;
    std::uint64_t entries = std::uint64_t(hueDivisions) * satDivisions * valDivisions;
    return entries <= kMaxTableEntries && data.size() == entries * 3;
}

// Returns an empty handle on failure and writes `error`, which may be null, in that case alone.
// Running out of memory on oversized data is reported the same way instead of being thrown.
DngCameraProfile::Ptr DngCameraProfile::fromBytes(const std::vector<std::uint8_t>& bytes, std::string* error)
{
    std::string reason;
    Ptr profile;
    try {
        TiffFile tiff;
        if (!tiff.parse(bytes, {kDcpMagic}))
            reason = "not a camera profile: " + tiff.error;
        else
            profile = profileFromDirectory(tiff, 0, reason);
    } catch (const std::bad_alloc&) {
        profile.reset();
        reason = "out of memory";
    }
    if (!profile && error)
        *error = reason;
    return profile;
}

// Adds the file's path to the reason given by fromBytes and logs each refusal.
DngCameraProfile::Ptr DngCameraProfile::load(const std::string& path, std::string* error)
{
    std::string reason;
    Ptr profile;
    try {
        std::vector<std::uint8_t> bytes;
        if (!readFile(path, bytes, kMaxProfileBytes))
            reason = "cannot read the file or it is too large";
        else
            profile = fromBytes(bytes, &reason);
    } catch (const std::bad_alloc&) {
        profile.reset();
        reason = "out of memory";
    }
    if (!profile) {
        reason = path + ": " + reason;
        KORD_LOG("camera profile refused: %s", reason.c_str());
        if (error)
            *error = reason;
    }
    return profile;
}

// Reads the profile embedded in a DNG's first directory. A DNG without one is an ordinary result
// and is not logged; a profile that is present but refused is.
DngCameraProfile::Ptr DngCameraProfile::fromDng(const std::string& path, std::string* error)
{
    std::string reason;
    Ptr profile;
    try {
        std::vector<std::uint8_t> bytes;
        TiffFile tiff;
        if (!readFile(path, bytes, std::size_t(1) << 31))
            reason = "cannot read the file";
        else if (!tiff.parse(bytes, {42}))
            reason = "not a DNG: " + tiff.error;
        else if (!tiff.has(0, 50706)) // DNGVersion
            reason = "not a DNG";
        else if (tiff.numbers(0, TagColorMatrix1).empty())
            reason = "no camera profile";
        else if (!(profile = profileFromDirectory(tiff, 0, reason)))
            KORD_LOG("camera profile in %s refused: %s", path.c_str(), reason.c_str());
    } catch (const std::bad_alloc&) {
        profile.reset();
        reason = "out of memory";
    }
    if (!profile && error)
        *error = path + ": " + reason;
    return profile;
}

// Optional fields are written when they hold something, and the reader falls back to its defaults
// for the rest. ColorMatrix1 is written without a check, so save() makes sure beforehand that it
// has nine values.
std::vector<std::uint8_t> DngCameraProfile::toDcpBytes() const
{
    TiffBuilder b(kDcpMagic);
    int d = b.addDirectory();
    b.setAscii(d, TagUniqueCameraModel, uniqueCameraModel);
    if (!profileName.empty())
        b.setAscii(d, TagProfileName, profileName);
    if (!calibrationSignature.empty())
        b.setAscii(d, TagProfileCalibrationSignature, calibrationSignature);
    if (!copyright.empty())
        b.setAscii(d, TagCopyright, copyright);
    b.setRationals(d, TagColorMatrix1, colorMatrix1, true);
    if (!colorMatrix2.empty())
        b.setRationals(d, TagColorMatrix2, colorMatrix2, true);
    if (illuminant1)
        b.setShorts(d, TagCalibrationIlluminant1, {std::uint16_t(illuminant1)});
    if (illuminant2)
        b.setShorts(d, TagCalibrationIlluminant2, {std::uint16_t(illuminant2)});
    if (!forwardMatrix1.empty())
        b.setRationals(d, TagForwardMatrix1, forwardMatrix1, true);
    if (!forwardMatrix2.empty())
        b.setRationals(d, TagForwardMatrix2, forwardMatrix2, true);
    // Both hue/saturation tables share one dimensions tag and one encoding tag, taken from the
    // first valid table.
    const HueSatMap& hs = hueSatMap1.isValid() ? hueSatMap1 : hueSatMap2;
    if (hs.isValid()) {
        b.setLongs(d, TagHueSatMapDims, {hs.hueDivisions, hs.satDivisions, hs.valDivisions});
        if (hueSatMap1.isValid())
            b.setFloats(d, TagHueSatMapData1, hueSatMap1.data);
        if (hueSatMap2.isValid())
            b.setFloats(d, TagHueSatMapData2, hueSatMap2.data);
        if (hs.srgbValueEncoding)
            b.setLongs(d, TagHueSatMapEncoding, {1});
    }
    if (lookTable.isValid()) {
        b.setLongs(d, TagLookTableDims, {lookTable.hueDivisions, lookTable.satDivisions, lookTable.valDivisions});
        b.setFloats(d, TagLookTableData, lookTable.data);
        if (lookTable.srgbValueEncoding)
            b.setLongs(d, TagLookTableEncoding, {1});
    }
    if (!toneCurve.empty())
        b.setFloats(d, TagToneCurve, toneCurve);
    b.setLongs(d, TagEmbedPolicy, {std::uint32_t(embedPolicy)});
    if (baselineExposureOffset != 0.f)
        b.setRationals(d, TagBaselineExposureOffset, {double(baselineExposureOffset)}, true);
    return b.build();
}

bool DngCameraProfile::save(const std::string& path) const
{
    if (colorMatrix1.size() != 9)
        return false;
    return writeFileAtomically(path, toDcpBytes());
}

// Converts linear camera RGB in place. The steps run in a fixed order: matrix, exposure offset,
// hue/saturation table, look table, tone curve, then sRGB primaries. Without a usable colour
// matrix the image and its profile type stay as they are.
void DngCameraProfile::apply(ImageDataRGB& data, float temperature) const
{
    if (colorMatrix1.size() != 9 || data.isEmpty())
        return;
    // Weight of calibration 1, linear in mired between the two illuminants.
    double w = 1.0;
    double t1 = illuminantTemperature(illuminant1), t2 = illuminantTemperature(illuminant2);
    if (!colorMatrix2.empty() && t1 > 0 && t2 > 0 && t1 != t2) {
        // A temperature of 0 or less means unknown and is taken as 5500 K. For illuminants of 2856
        // K and 6504 K, 4000 K is 250 mired between 350 and 154, so w is about 0.49. Temperatures
        // beyond either illuminant use the nearer one alone.
        double t = temperature > 0 ? temperature : 5500.0;
        double m = 1e6 / t, m1 = 1e6 / t1, m2 = 1e6 / t2;
        w = std::clamp((m - m2) / (m1 - m2), 0.0, 1.0);
    }
    const double d50[3] = {0.9642, 1.0, 0.8249};
    double camToXyz[9];
    auto fm = blend(forwardMatrix1, forwardMatrix2, w);
    // A forward matrix leads straight to D50 XYZ and is preferred; the colour matrix, which runs
    // from XYZ to camera, has to be inverted.
    if (fm.size() == 9) {
        std::copy(fm.begin(), fm.end(), camToXyz);
    } else {
        // Camera neutral of the D50 white scales the inverse colour matrix.
        auto cm = blend(colorMatrix1, colorMatrix2, w);
        double inv[9];
        // A matrix that cannot be inverted ends the call before any pixel has changed.
        if (!colormath::invert3(cm.data(), inv))
            return;
        double n[3];
        for (int i = 0; i < 3; ++i)
            n[i] = cm[i * 3] * d50[0] + cm[i * 3 + 1] * d50[1] + cm[i * 3 + 2] * d50[2];
        // Scaling the columns by the camera's response to the white makes camera (1, 1, 1) land
        // exactly on D50, so the input is expected to be white balanced.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                camToXyz[i * 3 + j] = inv[i * 3 + j] * n[j];
    }
    double toD65[9], proToXyz[9], xyzToPro[9], srgbToXyz[9], xyzToSrgb[9];
    // The profile's XYZ is relative to D50, so it is adapted to D65 before the RGB matrices are
    // used.
    colormath::mul3(colormath::kBradfordD50ToD65.data(), camToXyz, toD65);
    rgbToXyzMatrix(ImageDataColorProfileType::ProPhotoRGB, proToXyz);
    rgbToXyzMatrix(ImageDataColorProfileType::sRGB, srgbToXyz);
    colormath::invert3(proToXyz, xyzToPro);
    colormath::invert3(srgbToXyz, xyzToSrgb);
    double camToPro[9], proToSrgb[9];
    colormath::mul3(xyzToPro, toD65, camToPro);
    colormath::mul3(xyzToSrgb, proToXyz, proToSrgb);
    float a[9], o[9];
    for (int i = 0; i < 9; ++i) {
        a[i] = float(camToPro[i]);
        o[i] = float(proToSrgb[i]);
    }
    const HueSatMap* hs = nullptr;
    // Declared outside the branch because `hs` may point to it for the whole pixel loop.
    HueSatMap blended;
    // The tables are mixed with the same weight as the matrices, once before the loop. If they
    // differ in size they cannot be mixed entry by entry, and the first is used alone.
    if (hueSatMap1.isValid() && hueSatMap2.isValid() && hueSatMap1.data.size() == hueSatMap2.data.size()) {
        blended = hueSatMap1;
        for (std::size_t i = 0; i < blended.data.size(); ++i)
            blended.data[i] = float(hueSatMap1.data[i] * w + hueSatMap2.data[i] * (1 - w));
        hs = &blended;
    } else if (hueSatMap1.isValid()) {
        hs = &hueSatMap1;
    } else if (hueSatMap2.isValid()) {
        hs = &hueSatMap2;
    }
    const HueSatMap* look = lookTable.isValid() ? &lookTable : nullptr;
    const bool curve = !toneCurve.empty();
    // The offset is in stops: 0.5 multiplies by about 1.41. It comes before the tables and the
    // curve, so both see the shifted exposure.
    const float gain = std::exp2(baselineExposureOffset);

    parallelRows(data.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            PixelRGB<float>* row = data.row(y);
            for (int x = 0; x < data.width(); ++x) {
                PixelRGB<float> c = row[x];
                float r = a[0] * c.r + a[1] * c.g + a[2] * c.b;
                float g = a[3] * c.r + a[4] * c.g + a[5] * c.b;
                float b = a[6] * c.r + a[7] * c.g + a[8] * c.b;
                // Colours outside ProPhoto are cut at zero here, since the conversion to HSV
                // expects channels that are not negative.
                r = std::max(0.f, r) * gain;
                g = std::max(0.f, g) * gain;
                b = std::max(0.f, b) * gain;
                if (hs)
                    applyMap(*hs, r, g, b);
                if (look)
                    applyMap(*look, r, g, b);
                if (curve) {
                    // Hue-preserving: the curve of the largest channel scales all three.
                    float m = std::max({r, g, b});
                    // Black is skipped, as it would divide by zero. For (0.4, 0.2, 0.1) and a
                    // curve value of 0.6 at 0.4, k is 1.5 and the result is (0.6, 0.3, 0.15).
                    if (m > 0) {
                        float k = toneCurveAt(toneCurve, m) / m;
                        r *= k;
                        g *= k;
                        b *= k;
                    }
                }
                // The result is not clamped: strong colours may give negative sRGB values and
                // highlights may exceed 1.
                row[x] = {o[0] * r + o[1] * g + o[2] * b, o[3] * r + o[4] * g + o[5] * b, o[6] * r + o[7] * g + o[8] * b};
            }
        }
    });
    // Records the new primaries; the pixel values remain linear.
    data.setColorProfileType(ImageDataColorProfileType::sRGB);
}

// Keeps letters and digits in lower case, so "Canon EOS 450D" becomes "canoneos450d" and
// differences in spacing, hyphens or case stop mattering. The loop uses unsigned char because
// isalnum is undefined for negative values.
void CamerasProfiles::canonizeName(std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name)
        if (std::isalnum(c))
            out.push_back(char(std::tolower(c)));
    name.swap(out);
}

namespace {

// Cameras sold under several names.
const std::vector<std::vector<std::string>>& builtInAliases()
{
    // Names are compared in canonized form, so a variant that differs just in case or punctuation
    // needs no entry of its own.
    static const std::vector<std::vector<std::string>> groups = {
        {"Canon EOS 450D", "Canon EOS Digital Rebel XSi", "Canon EOS Kiss X2"},
        {"Canon EOS 550D", "Canon EOS Rebel T2i", "Canon EOS Kiss X4"},
        {"Canon EOS 600D", "Canon EOS Rebel T3i", "Canon EOS Kiss X5"},
        {"Canon EOS 650D", "Canon EOS Rebel T4i", "Canon EOS Kiss X6i"},
        {"Canon EOS 700D", "Canon EOS Rebel T5i", "Canon EOS Kiss X7i"},
        {"Canon EOS 100D", "Canon EOS Rebel SL1", "Canon EOS Kiss X7"},
        {"Canon EOS 1200D", "Canon EOS Rebel T5", "Canon EOS Kiss X70"},
        {"Canon EOS 750D", "Canon EOS Rebel T6i", "Canon EOS Kiss X8i"},
        {"Canon EOS 800D", "Canon EOS Rebel T7i", "Canon EOS Kiss X9i"},
        {"Sony ILCE-7M3", "Sony A7 III"},
        {"Sony ILCE-6000", "Sony A6000"},
        {"Olympus E-M10", "Olympus OM-D E-M10"},
        {"Olympus E-M5", "Olympus OM-D E-M5"},
        {"Panasonic DMC-FZ1000", "Leica V-LUX (Typ 114)"},
    };
    return groups;
}

// Profile list of the context: a property list whose dictionary maps a camera name to an
// array of its other names.
std::vector<std::vector<std::string>> contextAliases()
{
    std::vector<std::vector<std::string>> groups;
    const std::string& path = kordContext().cameraProfilesPaths.profilesList;
    std::vector<std::uint8_t> bytes;
    // The list is optional: with no path, or a file that cannot be read, the built-in groups still
    // apply.
    if (path.empty() || !readFile(path, bytes, 16u << 20))
        return groups;
    std::string xml(bytes.begin(), bytes.end());
    // A plain text search, not an XML parser. `limit` bounds where the opening tag may start, and
    // `end` is set only on success; callers start it at 0 and test it, because an element may be
    // legitimately empty.
    auto element = [&](const std::string& tag, std::size_t from, std::size_t limit, std::size_t& end) -> std::string {
        std::string open = "<" + tag + ">", close = "</" + tag + ">";
        auto a = xml.find(open, from);
        if (a == std::string::npos || a >= limit)
            return {};
        auto b = xml.find(close, a);
        if (b == std::string::npos)
            return {};
        end = b + close.size();
        return xml.substr(a + open.size(), b - a - open.size());
    };
    std::size_t pos = 0;
    while (true) {
        std::size_t keyEnd = 0;
        std::string key = element("key", pos, xml.size(), keyEnd);
        if (keyEnd == 0)
            break;
        // The array has to begin before the next key. Otherwise a key without an array, such as
        // the name of an enclosing dictionary, would take the array of a later camera.
        std::size_t nextKey = xml.find("<key>", keyEnd);
        std::size_t arrayEnd = 0;
        std::string array = element("array", keyEnd, nextKey == std::string::npos ? xml.size() : nextKey, arrayEnd);
        // Continuing right after the key lets nested keys be found; when an array was read, the
        // scan jumps past it instead.
        pos = keyEnd;
        if (arrayEnd == 0)
            continue;
        std::vector<std::string> group {key};
        std::size_t p = 0;
        while (true) {
            auto a = array.find("<string>", p);
            if (a == std::string::npos)
                break;
            auto b = array.find("</string>", a);
            if (b == std::string::npos)
                break;
            group.push_back(array.substr(a + 8, b - a - 8));
            p = b + 9;
        }
        groups.push_back(std::move(group));
        pos = arrayEnd;
    }
    return groups;
}

} // namespace

// Returns the given name first, as spelled, then its aliases from the context's list and from the
// built-in one. Groups are matched against the given name alone, so aliases do not chain from one
// group into another.
std::vector<std::string> CamerasProfiles::getAlsoKnownAsNames(const std::string& name)
{
    std::vector<std::string> out;
    if (name.empty())
        return out;
    out.push_back(name);
    std::string key = name;
    canonizeName(key);
    auto addGroup = [&](const std::vector<std::string>& group) {
        bool member = false;
        for (const auto& n : group) {
            std::string c = n;
            canonizeName(c);
            member = member || c == key;
        }
        if (!member)
            return;
        for (const auto& n : group) {
            std::string c = n;
            canonizeName(c);
            bool known = false;
            // Duplicates are judged by canonized form and the first spelling stays: asking for
            // "canon eos 450d" does not add "Canon EOS 450D" again.
            for (const auto& o : out) {
                std::string oc = o;
                canonizeName(oc);
                known = known || oc == c;
            }
            if (!known)
                out.push_back(n);
        }
    };
    for (const auto& g : contextAliases())
        addGroup(g);
    for (const auto& g : builtInAliases())
        addGroup(g);
    return out;
}

// Lists the profile files made for a camera or one of its aliases, those in the user's folder
// before the bundled ones. A profile is matched by the model name stored inside it, not by its
// file name.
std::vector<std::string> CamerasProfiles::profilePathsForCamera(const std::string& cameraName)
{
    std::vector<std::string> found;
    std::vector<std::string> names;
    for (auto n : getAlsoKnownAsNames(cameraName)) {
        canonizeName(n);
        names.push_back(n);
    }
    if (names.empty())
        return found;
    const auto& paths = kordContext().cameraProfilesPaths;
    for (const std::string& folder : {paths.userProfiles, paths.bundledProfiles}) {
        std::error_code ec;
        if (folder.empty() || !std::filesystem::is_directory(folder, ec))
            continue; // a missing folder is normal
        std::vector<std::string> files;
        // The error_code forms keep an unreadable folder from throwing; the walk stops there and
        // the files gathered so far are still examined.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (ext == ".dcp" && it->is_regular_file(ec))
                files.push_back(it->path().string());
        }
        // Directory iteration has no defined order, so sorting makes the result repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::vector<std::uint8_t> bytes;
            TiffFile tiff;
            // Each candidate is read and parsed in full, so a call costs time in proportion to the
            // profiles installed. Files that do not parse are passed over.
            if (!readFile(f, bytes, kMaxProfileBytes) || !tiff.parse(bytes, {kDcpMagic}))
                continue;
            std::string model = tiff.text(0, TagUniqueCameraModel);
            canonizeName(model);
            if (std::find(names.begin(), names.end(), model) != names.end())
                found.push_back(f);
        }
    }
    return found;
}

// Writes the profile embedded in a DNG as a profile file of its own and returns false, with a log
// line, when there is none or it is refused.
bool extractDngCameraProfile(const std::string& dngPath, const std::string& destination)
{
    std::vector<std::uint8_t> bytes;
    TiffFile tiff;
    if (destination.empty() || !readFile(dngPath, bytes, std::size_t(1) << 31) || !tiff.parse(bytes, {42})
        || !tiff.has(0, 50706) || tiff.numbers(0, TagColorMatrix1).size() != 9) {
        KORD_LOG("no camera profile in %s", dngPath.c_str());
        return false;
    }
    // Copy the profile's tags as they stand in the DNG.
    TiffBuilder b(kDcpMagic);
    int d = b.addDirectory();
    for (std::uint16_t tag : kProfileTags) {
        auto it = tiff.directories[0].find(tag);
        // The source's byte order goes along with the raw entry, since its values are still in
        // that order.
        if (it != tiff.directories[0].end())
            b.setEntry(d, tag, it->second, tiff.littleEndian);
    }
    auto out = b.build();
    std::string reason;
    // The new bytes are read back through the normal checks before anything is written, so a
    // profile that load() would refuse does not replace an existing destination.
    if (!DngCameraProfile::fromBytes(out, &reason)) {
        KORD_LOG("camera profile in %s refused: %s", dngPath.c_str(), reason.c_str());
        return false;
    }
    if (!writeFileAtomically(destination, out)) {
        KORD_LOG("cannot write %s", destination.c_str());
        return false;
    }
    return true;
}

} // namespace kord
