#pragma once

// An image as the engine keeps it: the full-size source pixels with their metadata, and a
// lazily made pyramid of halvings that previews start from.

#include "engine/Geometry.h"
#include "engine/ImageData.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kord {

// A lens profile's mapping for one kind of correction (distortion, vignetting, ...).
struct LensMapper {
    std::string profileName;
    std::vector<float> coefficients;
};

struct LensCorrectionData {
    std::shared_ptr<LensMapper> mapper1;
    std::shared_ptr<LensMapper> mapper2;
};

// EXIF record. Unknown numbers are negative (see the defaults).
struct ZantrowExifData {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t orientation = 0;

    float isoSpeed = -1.f;
    float shutterSpeed = -1.f;
    float fNumber = -1.f;
    float focalLength = -1.f;
    float focalLength35 = -1.f;
    float ev = -1.f;
    float minFocalLength = -1.f;
    float maxFocalLength = -1.f;
    float minShutter = -1.f;
    float maxShutter = -1.f;

    float exposureBias = 0.f;
    float brightness = 0.f;
    float aperture = 0.f;
    float focusDistance = 0.f;

    std::int32_t bitsPerSample = 0;
    std::int32_t meteringMode = -1;
    std::int32_t lightSource = -1;
    std::int32_t flash = -1;

    std::string dateTime; // "yyyy:MM:dd HH:mm:ss" as stored in the file

    bool isAppleCamera = false;
    bool isRaw = false;
    bool isHDR = false;
    bool isDng = false;
    bool hasGPS = false;

    std::string extension;
    std::string cameraName;
    std::string cameraModel;
    std::string lensMaker;
    std::string lensModel;
    std::string lensName;

    // White balance as shot (temperature in kelvin, tint), 0 when unknown.
    float asShotTemperature = 0.f;
    float asShotTint = 0.f;

    std::shared_ptr<LensCorrectionData> lensCorrection;
};

inline const ZantrowExifData ExifDataEmpty {};

struct ImageMetadata {
    ZantrowExifData exif {};
    std::vector<std::uint8_t> extraData; // e.g. embedded ICC profile or raw EXIF block
    std::map<std::string, std::string> properties; // free-form property tree, flattened keys
};

// The pixels of one picture at full size and its pyramid of halvings.
class ImageSource {
public:
    using Ptr = std::shared_ptr<ImageSource>;

    ImageSource() = default;
    ImageSource(ImageDataRGBPtr data, ImageMetadata metadata = {});

    const ImageDataRGBPtr& data() const { return m_data; }
    const ImageMetadata& metadata() const { return m_metadata; }
    void setMetadata(const ImageMetadata& metadata) { m_metadata = metadata; }
    const ZantrowExifData& exif() const { return m_metadata.exif; }
    _Size<int> size() const { return m_data ? m_data->size() : SizeZero; }
    bool isEmpty() const { return !m_data || m_data->isEmpty(); }
    ImageDataColorProfileType colorProfileType() const
    {
        return m_data ? m_data->colorProfileType() : ImageDataColorProfileType::sRGB;
    }

    // The smallest pyramid level that is at least `scale` times the full size (level 0 is the
    // full image, level n a 1/2^n halving). Levels are made on first use and kept. Thread-safe.
    ImageDataRGBPtr levelForScale(float scale, float* levelScale = nullptr) const;
    // Drops every level but the full image.
    void clearPyramid() const;

private:
    ImageDataRGBPtr m_data;
    ImageMetadata m_metadata;
    mutable std::mutex m_pyramidMutex;
    mutable std::vector<ImageDataRGBPtr> m_pyramid; // [0] = 1/2, [1] = 1/4, ...
};

class Image {
public:
    using Ptr = std::shared_ptr<Image>;
    // 0 not loaded, 1 loading, 2 preview only, 3 complete.
    enum LoadState : std::uint32_t { NotLoaded = 0,
        Loading = 1,
        PreviewLoaded = 2,
        Complete = 3 };

    Image() = default;
    explicit Image(ImageSource::Ptr source);
    explicit Image(ImageDataRGBPtr data, ImageMetadata metadata = {});

    const ImageSource::Ptr& source() const { return m_source; }
    bool isEmpty() const { return !m_source || m_source->isEmpty(); }
    _Size<int> size() const { return m_source ? m_source->size() : SizeZero; }
    _Rect<int> rect() const
    {
        auto s = size();
        return {0, 0, s.width, s.height};
    }
    ImageDataColorProfileType colorProfileType() const
    {
        return m_source ? m_source->colorProfileType() : ImageDataColorProfileType::sRGB;
    }
    const ImageMetadata& metadata() const;
    const ZantrowExifData& exif() const { return metadata().exif; }
    std::uint32_t getLoadState() const { return isEmpty() ? NotLoaded : Complete; }

    // Pixels of `region` (source pixels; empty: whole) fitted to `targetSize` (empty: the
    // region's own size). The full-size answer shares the source's buffer when
    // `allowShared` is true; otherwise it is always a fresh copy. Empty handle on failure.
    ImageDataRGBPtr imageData(const _Size<int>& targetSize = SizeZero, const _Rect<float>& region = RectF {},
        bool allowShared = true) const;
    // A new image holding imageData(target, region) with the same metadata.
    Ptr resize(const _Size<int>& targetSize, const _Rect<float>& region = RectF {}, bool highQuality = true) const;
    // Renders the pixels through `m` into `dstRect` of dst, as the image data's own affine copy.
    void copyAffineTransformedTo(ImageDataRGB& dst, const _Rect<float>& roi, const AffineTransform& m,
        const _Rect<int>& dstRect = RectZero) const
    {
        if (m_source && m_source->data())
            m_source->data()->copyAffineTransformedTo(dst, roi, m, dstRect);
    }

    // Called (on an engine thread) when the image's pixels change.
    void setUpdateCallback(std::function<void()> callback) { m_updateCallback = std::move(callback); }

private:
    ImageSource::Ptr m_source;
    std::function<void()> m_updateCallback;
};

} // namespace kord
