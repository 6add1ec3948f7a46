#pragma once

// Pixel buffers: interleaved float RGB (linear light, may exceed 1) and one-channel float
// images (masks, 0..1). Rows from the top, no padding.

#include "engine/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kord {

// Primaries of an image. 1 and 5 are kept for compatibility and have no name.
enum class ImageDataColorProfileType : int {
    sRGB = 0,
    Unnamed1 = 1,
    Generic = 2,
    ProPhotoRGB = 3,
    AdobeRGB = 4,
    Unnamed5 = 5,
    DisplayP3 = 6,
    Other = 7,
};

template<typename T>
struct PixelRGB {
    T r;
    T g;
    T b;

    constexpr PixelRGB operator+(const PixelRGB& o) const { return {r + o.r, g + o.g, b + o.b}; }
    constexpr PixelRGB operator-(const PixelRGB& o) const { return {r - o.r, g - o.g, b - o.b}; }
    constexpr PixelRGB operator*(T s) const { return {r * s, g * s, b * s}; }
    constexpr PixelRGB& operator+=(const PixelRGB& o)
    {
        r += o.r;
        g += o.g;
        b += o.b;
        return *this;
    }
    constexpr bool operator==(const PixelRGB&) const = default;
};

using PixelRGBf = PixelRGB<float>;

// Largest accepted image side and pixel count; larger requests are refused, not attempted.
inline constexpr int kMaxImageSide = 1 << 17;
inline constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 31;

// Large pixel buffers are recycled so that renders do not pay page faults on every stage.
struct PixelBufferDeleter {
    std::size_t capacity = 0;
    void operator()(void* p) const;
};
void* acquirePixelBuffer(std::size_t bytes, std::size_t& capacity);
// Frees every recycled buffer.
void releasePooledPixelBuffers();

template<typename T>
class _ImageData {
public:
    using Pixel = T;
    using Ptr = std::shared_ptr<_ImageData>;

    _ImageData() = default;
    // Pixels are left uninitialised. Throws std::bad_alloc for absurd sizes; use create()
    // for an answer of none instead.
    _ImageData(int width, int height, ImageDataColorProfileType type = ImageDataColorProfileType::sRGB);
    _ImageData(int width, int height, ImageDataColorProfileType type, const T& fill);
    _ImageData(const _ImageData& other);
    _ImageData& operator=(const _ImageData& other);
    _ImageData(_ImageData&&) noexcept = default;
    _ImageData& operator=(_ImageData&&) noexcept = default;
    virtual ~_ImageData() = default;

    // Empty handle for invalid sizes or when memory is short.
    static Ptr create(int width, int height, ImageDataColorProfileType type = ImageDataColorProfileType::sRGB);
    static Ptr create(int width, int height, ImageDataColorProfileType type, const T& fill);
    static bool isValidSize(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    _Size<int> size() const { return {m_width, m_height}; }
    _Rect<int> rect() const { return {0, 0, m_width, m_height}; }
    bool isEmpty() const { return m_width <= 0 || m_height <= 0 || !m_data; }
    std::size_t pixelCount() const { return std::size_t(m_width) * std::size_t(m_height); }
    std::size_t byteCount() const { return pixelCount() * sizeof(T); }

    ImageDataColorProfileType colorProfileType() const { return m_profile; }
    void setColorProfileType(ImageDataColorProfileType type) { m_profile = type; }

    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    T* row(int y) { return m_data.get() + std::size_t(y) * m_width; }
    const T* row(int y) const { return m_data.get() + std::size_t(y) * m_width; }
    T& at(int x, int y) { return row(y)[x]; }
    const T& at(int x, int y) const { return row(y)[x]; }

    void fill(const T& value);

    // A copy of `rect` clipped to the image; an empty rect copies the whole image.
    Ptr copy(const _Rect<int>& rect = RectZero) const;
    // Limits every value to 0..1 in place.
    void clamp();
    // `rect` of this image (empty: all) scaled to `size`: area averaging when shrinking,
    // bicubic when enlarging. `highQuality` false uses bilinear sampling throughout.
    Ptr resize(const _Size<int>& size, const _Rect<float>& rect = RectF {}, bool highQuality = true) const;
    Ptr resize(const _Rect<float>& rect, const _Size<int>& size, bool highQuality) const { return resize(size, rect, highQuality); }
    // Renders this image through `m` (source pixels -> dst pixels) into `dstRect` of dst
    // (empty: all of dst); `roi` (empty: all) limits the source pixels that are read.
    // Bilinear sampling; pixels whose source falls outside keep their value.
    void copyAffineTransformedTo(_ImageData& dst, const _Rect<float>& roi, const AffineTransform& m,
        const _Rect<int>& dstRect = RectZero) const;

protected:
    int m_width = 0;
    int m_height = 0;
    ImageDataColorProfileType m_profile = ImageDataColorProfileType::sRGB;
    void allocate(int width, int height);
    std::unique_ptr<T[], PixelBufferDeleter> m_data;
};

extern template class _ImageData<PixelRGB<float>>;
extern template class _ImageData<float>;

using ImageDataRGB = _ImageData<PixelRGB<float>>;
using ImageDataF = _ImageData<float>;
using ImageDataRGBPtr = std::shared_ptr<ImageDataRGB>;
using ImageDataFPtr = std::shared_ptr<ImageDataF>;

// One float a pixel, 0 (not selected) .. 1 (selected).
class MaskImage : public _ImageData<float> {
public:
    using Ptr = std::shared_ptr<MaskImage>;

    MaskImage() = default;
    MaskImage(const _Size<int>& size, float fill = 0.f);
    MaskImage(int width, int height, float fill = 0.f) : MaskImage(_Size<int> {width, height}, fill) { }
    // Values row by row; missing values are 0, extra ones ignored.
    MaskImage(const std::vector<float>& values, const _Size<int>& size);
    explicit MaskImage(const _ImageData<float>& data) : _ImageData<float>(data) { }

    static Ptr create(const _Size<int>& size, float fill = 0.f);

    // Per pixel maximum with `other` over the common area.
    void unionWithMask(const MaskImage& other);
    std::size_t zeroPixelsCount() const;
};

} // namespace kord
