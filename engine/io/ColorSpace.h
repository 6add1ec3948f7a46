#pragma once

// Colour spaces of the engine's profile types and conversions between them (lcms2).
// Engine pixels are linear light; a profile type names their primaries.

#include "engine/Geometry.h"
#include "engine/ImageData.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kord {

// Layout of the pixels given to colorTransformIpp.
enum ColorElementType : int {
    ColorElementRGB8 = 0, // 8-bit RGB, encoded with the space's transfer curve
    ColorElementRGB16 = 1, // 16-bit RGB, encoded with the space's transfer curve
    ColorElementRGBFloat = 2, // float RGB, linear light (the engine's pixels)
};

// An ICC colour space: linear or encoded RGB with the primaries of one profile type.
class ColorSpace {
public:
    using Ptr = std::shared_ptr<ColorSpace>;

    ~ColorSpace();
    ColorSpace(const ColorSpace&) = delete;
    ColorSpace& operator=(const ColorSpace&) = delete;

    ImageDataColorProfileType profileType() const { return m_type; }
    bool isLinear() const { return m_linear; }
    // The profile serialised as ICC bytes (for embedding in written files).
    std::vector<std::uint8_t> iccData() const;
    // lcms2 profile handle (cmsHPROFILE), owned by this object.
    void* handle() const { return m_profile; }

    // Profile from ICC bytes; empty handle when they are not a usable RGB profile.
    static Ptr fromIcc(const void* data, std::size_t size);

private:
    friend ColorSpace::Ptr makeColorSpace(ImageDataColorProfileType, bool);
    ColorSpace(void* profile, ImageDataColorProfileType type, bool linear);
    void* m_profile = nullptr;
    ImageDataColorProfileType m_type;
    bool m_linear = true;
};

// The colour space of a profile type: linear when `linear`, else with the space's own
// transfer curve (sRGB curve for sRGB and Display P3, gamma 2.2 for Adobe RGB, 1.8 for
// ProPhoto). Types 1 and 5 read as sRGB; Other (7) and unknown values give an empty handle.
ColorSpace::Ptr createColorSpace(ImageDataColorProfileType type, bool linear = true);
ColorSpace::Ptr createColorSpace(int profileType);

// Converts `size` pixels from the primaries of `srcType` to those of `dstType`. `src` and
// `dst` may be the same buffer. Transforms are made once per (types, element) and cached.
// Float values outside 0..1 pass through unclamped. False for unknown types or elements.
bool colorTransformIpp(const void* src, void* dst, ImageDataColorProfileType srcType, ImageDataColorProfileType dstType,
    int elemType, const _Size<int>& size);

// Conversion from pixels encoded in an ICC profile (e.g. one embedded in a file) into linear
// float light in the primaries of a profile type. Thread-safe; apply may run in parallel.
class ProfileTransform {
public:
    // `elemType`: layout of the source pixels (ColorElementType).
    ProfileTransform(const ColorSpace& from, int elemType, ImageDataColorProfileType toType);
    ~ProfileTransform();
    ProfileTransform(const ProfileTransform&) = delete;
    ProfileTransform& operator=(const ProfileTransform&) = delete;

    bool isValid() const { return m_transform != nullptr; }
    void apply(const void* src, float* dst, std::size_t pixelCount) const;

private:
    void* m_transform = nullptr;
    std::size_t m_srcPixelBytes = 0;
};

// Types 1, 2 and 5 share the sRGB primaries and answer sRGB; others answer themselves.
ImageDataColorProfileType canonicalProfileType(ImageDataColorProfileType type);

// 3x3 matrix, row-major, that maps linear RGB of `type` to CIE XYZ (D65 white; ProPhoto is
// adapted from D50 with Bradford). False for types without a colour space.
bool rgbToXyzMatrix(ImageDataColorProfileType type, double m[9]);

} // namespace kord
