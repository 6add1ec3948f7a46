/*
 * Provides the storage and basic operations of float images: allocation with recycling, copying,
 * cropping, clamping, resizing, affine rendering and mask merging. Image memory comes from
 * acquirePixelBuffer through allocate, and goes back through PixelBufferDeleter, which keeps large
 * blocks in a process-wide pool guarded by a mutex. Constructors report bad sizes and lack of
 * memory by throwing std::bad_alloc, while the create functions turn both into null. Pixel loops
 * are split into bands of rows by parallelRows, with each band writing only its own rows.
 */
#include "engine/ImageData.h"

#include "engine/Parallel.h"
#include "engine/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <map>
#include <mutex>

namespace kord {

namespace {

// Smaller buffers bypass the pool in both directions: they are neither looked up nor kept.
constexpr std::size_t kPoolMinBytes = std::size_t(1) << 20;
// Limits idle blocks only; buffers held by live images are not counted.
constexpr std::size_t kPoolLimitBytes = std::size_t(1) << 30;
// The same alignment must be passed to operator new and operator delete, so every allocation and
// release here uses this constant.
constexpr std::align_val_t kAlignment {64};

struct PixelBufferPool {
    std::mutex mutex;
    // A multimap because several idle blocks may share a capacity; its ordering lets lower_bound
    // find the smallest block that fits.
    std::multimap<std::size_t, void*> free; // capacity -> block
    // Sum of the capacities in `free`; change both together under the mutex, or the limit check
    // drifts.
    std::size_t bytes = 0;

    ~PixelBufferPool() { drain(); }
    void drain()
    {
        std::lock_guard lock(mutex);
        for (auto& [capacity, block] : free)
            ::operator delete(block, kAlignment);
        free.clear();
        bytes = 0;
    }
};

PixelBufferPool& pool()
{
    static PixelBufferPool instance;
    return instance;
}

} // namespace

// Returns uninitialised memory and sets `capacity` to the real block size, which can exceed
// `bytes` when a block is reused. The caller must hand that capacity to the deleter so the block
// is filed under its true size.
void* acquirePixelBuffer(std::size_t bytes, std::size_t& capacity)
{
    if (bytes >= kPoolMinBytes) {
        auto& p = pool();
        // Blocks to give back are collected here and freed after the lock is released, so other
        // threads do not wait on the deallocations.
        std::vector<void*> smaller;
        {
            std::lock_guard lock(p.mutex);
            auto it = p.free.lower_bound(bytes);
            // Accepts at most half as much again as requested: a 10 MiB request may take a 15 MiB
            // block but leaves a 16 MiB one for a larger image.
            if (it != p.free.end() && it->first <= bytes + bytes / 2) {
                capacity = it->first;
                void* block = it->second;
                // The total is adjusted before the erase because erasing invalidates `it`.
                p.bytes -= it->first;
                p.free.erase(it);
                return block;
            }
            // A miss means larger renders now: smaller kept blocks would only add to the
            // peak, so they go back before new memory is taken.
            for (auto s = p.free.begin(); s != p.free.end() && s->first < bytes;) {
                smaller.push_back(s->second);
                p.bytes -= s->first;
                s = p.free.erase(s);
            }
        }
        for (void* block : smaller)
            ::operator delete(block, kAlignment);
    }
    capacity = bytes;
    return ::operator new(bytes, kAlignment); // throws std::bad_alloc
}

void PixelBufferDeleter::operator()(void* block) const
{
    if (!block)
        return;
    if (capacity >= kPoolMinBytes) {
        auto& p = pool();
        std::lock_guard lock(p.mutex);
        // A block that would push the idle total past the limit is freed at once; blocks already
        // kept are not evicted for it.
        if (p.bytes + capacity <= kPoolLimitBytes) {
            p.free.emplace(capacity, block);
            p.bytes += capacity;
            return;
        }
    }
    ::operator delete(block, kAlignment);
}

void releasePooledPixelBuffers() { pool().drain(); }

template<typename T>
void _ImageData<T>::allocate(int width, int height)
{
    // Pixels live in raw memory: no constructor runs on allocation and no destructor on release,
    // which is valid only for such trivial types.
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_default_constructible_v<T>);
    std::size_t capacity = 0;
    void* block = acquirePixelBuffer(std::size_t(width) * std::size_t(height) * sizeof(T), capacity);
    // Assigning the new pointer releases any previous buffer. The size fields change only
    // afterwards, so a throw from the acquisition leaves the image as it was.
    m_data = std::unique_ptr<T[], PixelBufferDeleter>(static_cast<T*>(block), PixelBufferDeleter {capacity});
    m_width = width;
    m_height = height;
}

template<typename T>
bool _ImageData<T>::isValidSize(int width, int height)
{
    // The product is taken in 64 bits since two legal sides can overflow int: 131072 x 16384 is
    // exactly 2^31 and passes, while 131072 x 131072 is refused.
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide
        && std::int64_t(width) * height <= kMaxImagePixels;
}

template<typename T>
_ImageData<T>::_ImageData(int width, int height, ImageDataColorProfileType type) : m_profile(type)
{
    // A zero side gives an empty image that still carries its profile; a negative or oversized one
    // throws.
    if (width == 0 || height == 0)
        return;
    if (!isValidSize(width, height))
        throw std::bad_alloc();
    allocate(width, height);
}

template<typename T>
_ImageData<T>::_ImageData(int width, int height, ImageDataColorProfileType type, const T& value)
    : _ImageData(width, height, type)
{
    fill(value);
}

template<typename T>
_ImageData<T>::_ImageData(const _ImageData& other) : m_profile(other.m_profile)
{
    if (!other.isEmpty()) {
        allocate(other.m_width, other.m_height);
        std::memcpy(m_data.get(), other.m_data.get(), other.byteCount());
    }
}

template<typename T>
_ImageData<T>& _ImageData<T>::operator=(const _ImageData& other)
{
    if (this != &other) {
        // The copy is completed before this image is touched, so running out of memory leaves the
        // old pixels intact.
        _ImageData copy(other);
        *this = std::move(copy);
    }
    return *this;
}

template<typename T>
typename _ImageData<T>::Ptr _ImageData<T>::create(int width, int height, ImageDataColorProfileType type)
{
    // Zero sides are refused here too, so unlike the constructor this yields null rather than an
    // empty image.
    if (!isValidSize(width, height))
        return nullptr;
    try {
        return std::make_shared<_ImageData>(width, height, type);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template<typename T>
typename _ImageData<T>::Ptr _ImageData<T>::create(int width, int height, ImageDataColorProfileType type, const T& value)
{
    auto image = create(width, height, type);
    if (image)
        image->fill(value);
    return image;
}

template<typename T>
void _ImageData<T>::fill(const T& value)
{
    if (isEmpty())
        return;
    T* p = m_data.get();
    parallelRows(m_height, [&](int y0, int y1) {
        std::fill(p + std::size_t(y0) * m_width, p + std::size_t(y1) * m_width, value);
    });
}

template<typename T>
typename _ImageData<T>::Ptr _ImageData<T>::copy(const _Rect<int>& rect) const
{
    if (isEmpty())
        return nullptr;
    // An empty `rect` means the whole image, but a non-empty one lying wholly outside gives null.
    _Rect<int> r = rect.isEmpty() ? this->rect() : rect.intersected(this->rect());
    if (r.isEmpty())
        return nullptr;
    auto out = create(r.width, r.height, m_profile);
    if (!out)
        return nullptr;
    parallelRows(r.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(out->row(y), row(r.y + y) + r.x, sizeof(T) * std::size_t(r.width));
    });
    return out;
}

namespace {
inline float clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; } // NaN -> 0
inline void clampValue(float& v) { v = clamp01(v); }
inline void clampValue(PixelRGB<float>& p)
{
    p.r = clamp01(p.r);
    p.g = clamp01(p.g);
    p.b = clamp01(p.b);
}
} // namespace

template<typename T>
void _ImageData<T>::clamp()
{
    if (isEmpty())
        return;
    parallelRows(m_height, [&](int y0, int y1) {
        // Rows have no padding, so a band is one contiguous run from its first row to the end of
        // its last.
        T* p = row(y0);
        T* end = row(y1 - 1) + m_width;
        for (; p != end; ++p)
            clampValue(*p);
    });
}

template<typename T>
typename _ImageData<T>::Ptr _ImageData<T>::resize(const _Size<int>& size, const _Rect<float>& rect, bool highQuality) const
{
    if (isEmpty() || size.isEmpty())
        return nullptr;
    _Rect<float> src = rect.isEmpty() ? _Rect<float>(this->rect()) : rect;
    auto out = create(size.width, size.height, m_profile);
    if (!out)
        return nullptr;
    if (!resample(*this, src, *out, highQuality ? ResampleQuality::High : ResampleQuality::Bilinear, nullptr))
        return nullptr;
    return out;
}

template<typename T>
void _ImageData<T>::copyAffineTransformedTo(_ImageData& dst, const _Rect<float>& roi, const AffineTransform& m,
    const _Rect<int>& dstRect) const
{
    if (isEmpty() || dst.isEmpty())
        return;
    // Works backwards from each destination pixel to its source point, which leaves no holes when
    // enlarging. A matrix without an inverse draws nothing.
    auto inv = m.inverted();
    if (!inv)
        return;
    _Rect<int> out = dstRect.isEmpty() ? dst.rect() : dstRect.intersected(dst.rect());
    _Rect<float> srcArea = roi.isEmpty() ? _Rect<float>(rect()) : roi.intersected(_Rect<float>(rect()));
    if (out.isEmpty() || srcArea.isEmpty())
        return;
    // Inclusive bounds of the pixels that may be sampled, rounded outwards: an area from 1.5 to
    // 3.2 allows columns 1 to 3.
    const int x0 = std::max(0, int(std::floor(srcArea.x))), y0i = std::max(0, int(std::floor(srcArea.y)));
    const int x1 = std::min(m_width, int(std::ceil(srcArea.right()))) - 1;
    const int y1i = std::min(m_height, int(std::ceil(srcArea.bottom()))) - 1;
    const AffineTransform im = *inv;
    parallelRows(out.height, [&](int b0, int b1) {
        for (int y = out.y + b0; y < out.y + b1; ++y) {
            T* d = dst.row(y);
            for (int x = out.x; x < out.right(); ++x) {
                _Point<float> s = im.apply({x + 0.5f, y + 0.5f});
                // Written as a negated test so that NaN coordinates are skipped too; it also
                // bounds the values before they are converted to int.
                if (!(s.x >= srcArea.x && s.x < srcArea.right() && s.y >= srcArea.y && s.y < srcArea.bottom()))
                    continue;
                // Pixel centres sit at half coordinates. A source x of 2.25 gives fx 1.75, so
                // column 1 weighs 0.25 and column 2 weighs 0.75.
                float fx = s.x - 0.5f, fy = s.y - 0.5f;
                int ix = int(std::floor(fx)), iy = int(std::floor(fy));
                float ax = fx - ix, ay = fy - iy;
                // Neighbours beyond the area repeat its edge pixel: with x0 at 0, a source x of
                // 0.2 gives ix -1, and both columns become 0.
                int xa = std::clamp(ix, x0, x1), xb = std::clamp(ix + 1, x0, x1);
                int ya = std::clamp(iy, y0i, y1i), yb = std::clamp(iy + 1, y0i, y1i);
                const T* ra = row(ya);
                const T* rb = row(yb);
                T top = ra[xa] * (1.f - ax) + ra[xb] * ax;
                T bottom = rb[xa] * (1.f - ax) + rb[xb] * ax;
                d[x] = top * (1.f - ay) + bottom * ay;
            }
        }
    });
}

// The template bodies are defined here, so these instantiations supply the code that the header's
// extern declarations promise. Another pixel type needs a line in both places.
template class _ImageData<PixelRGB<float>>;
template class _ImageData<float>;

MaskImage::MaskImage(const _Size<int>& size, float value)
    : _ImageData<float>(size.width, size.height, ImageDataColorProfileType::Generic)
{
    fill(value);
}

MaskImage::MaskImage(const std::vector<float>& values, const _Size<int>& size)
    : _ImageData<float>(size.width, size.height, ImageDataColorProfileType::Generic)
{
    if (isEmpty())
        return;
    // With three values for a 2 x 2 mask, n is 3 and the last pixel becomes 0.
    std::size_t n = std::min(values.size(), pixelCount());
    std::copy_n(values.begin(), n, m_data.get());
    std::fill(m_data.get() + n, m_data.get() + pixelCount(), 0.f);
}

// Builds a real MaskImage, so the handle offers the mask operations that the base class's create
// would not.
MaskImage::Ptr MaskImage::create(const _Size<int>& size, float value)
{
    if (!isValidSize(size.width, size.height))
        return nullptr;
    try {
        return std::make_shared<MaskImage>(size, value);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void MaskImage::unionWithMask(const MaskImage& other)
{
    // The masks are aligned at their top left corners; pixels of this mask outside the common area
    // stay unchanged.
    int w = std::min(width(), other.width()), h = std::min(height(), other.height());
    if (w <= 0 || h <= 0)
        return;
    parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* d = row(y);
            const float* s = other.row(y);
            // std::max returns its first argument when the comparison fails, so a NaN on either
            // side leaves d[x] as it was.
            for (int x = 0; x < w; ++x)
                d[x] = std::max(d[x], s[x]);
        }
    });
}

std::size_t MaskImage::zeroPixelsCount() const
{
    if (isEmpty())
        return 0;
    // Exact comparison: -0.0 counts as zero, while NaN and tiny positive values do not.
    return std::size_t(std::count(data(), data() + pixelCount(), 0.f));
}

} // namespace kord
