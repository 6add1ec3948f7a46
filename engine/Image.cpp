/*
 * Serves the pixels of a picture at a wanted size and region, starting from a halved copy when the
 * reduction is strong, so that less data has to be filtered. Image forwards to its ImageSource,
 * which makes the halvings on demand and keeps them under a mutex. imageData picks a level, moves
 * the region into that level's pixels and resizes from there; resize wraps the result in a new
 * Image.
 */
#include "engine/Image.h"

#include "engine/Resample.h"

#include <cmath>

namespace kord {

ImageSource::ImageSource(ImageDataRGBPtr data, ImageMetadata metadata)
    : m_data(std::move(data)), m_metadata(std::move(metadata))
{
}

ImageDataRGBPtr ImageSource::levelForScale(float scale, float* levelScale) const
{
    if (levelScale)
        *levelScale = 1.f;
    // Written as a negation so that a NaN scale also gets the full image.
    if (!m_data || m_data->isEmpty() || !(scale < 0.5f))
        return m_data;
    std::lock_guard lock(m_pyramidMutex);
    ImageDataRGBPtr level = m_data;
    float s = 1.f;
    // For scale 0.2 the levels 0.5 and 0.25 are taken; 0.125 is not, as it would have to be
    // enlarged.
    for (std::size_t i = 0; s * 0.5f >= scale; ++i) {
        if (level->width() < 2 || level->height() < 2)
            break;
        if (i >= m_pyramid.size()) {
            auto half = ImageDataRGB::create(std::max(1, level->width() / 2), std::max(1, level->height() / 2),
                level->colorProfileType());
            // On failure the larger level found so far is still returned, and the next call tries
            // again.
            if (!half || !resample(*level, _Rect<float>(level->rect()), *half, ResampleQuality::High, nullptr))
                break;
            m_pyramid.push_back(half);
        }
        level = m_pyramid[i];
        s *= 0.5f;
    }
    // Taken from the real widths, since halving rounds down: 101 pixels become 50, a factor of
    // 50/101.
    if (levelScale)
        *levelScale = float(level->width()) / float(m_data->width());
    return level;
}

void ImageSource::clearPyramid() const
{
    std::lock_guard lock(m_pyramidMutex);
    m_pyramid.clear();
}

Image::Image(ImageSource::Ptr source) : m_source(std::move(source)) { }

Image::Image(ImageDataRGBPtr data, ImageMetadata metadata)
    : m_source(std::make_shared<ImageSource>(std::move(data), std::move(metadata)))
{
}

const ImageMetadata& Image::metadata() const
{
    // Static, so that the returned reference outlives the call.
    static const ImageMetadata empty {};
    return m_source ? m_source->metadata() : empty;
}

ImageDataRGBPtr Image::imageData(const _Size<int>& targetSize, const _Rect<float>& region, bool allowShared) const
{
    if (isEmpty())
        return nullptr;
    const auto& full = m_source->data();
    _Rect<float> r = region.isEmpty() ? _Rect<float>(full->rect()) : region.intersected(_Rect<float>(full->rect()));
    if (r.isEmpty())
        return nullptr;
    _Size<int> target = targetSize.isEmpty() ? _Size<int>(int(std::lround(r.width)), int(std::lround(r.height))) : targetSize;
    if (target.isEmpty())
        return nullptr;
    // Nothing to resample here; the copy keeps a caller's writes out of the source.
    if (r == _Rect<float>(full->rect()) && target == full->size())
        return allowShared ? full : full->copy();
    float scale = std::min(target.width / r.width, target.height / r.height);
    float levelScale = 1.f;
    auto level = m_source->levelForScale(scale, &levelScale);
    _Rect<float> lr {r.x * levelScale, r.y * levelScale, r.width * levelScale, r.height * levelScale};
    return level->resize(target, lr, true);
}

Image::Ptr Image::resize(const _Size<int>& targetSize, const _Rect<float>& region, bool highQuality) const
{
    if (isEmpty())
        return nullptr;
    ImageDataRGBPtr data;
    if (highQuality) {
        data = imageData(targetSize, region, false);
    } else {
        // The quick path resizes straight from the full-size pixels, without the pyramid.
        _Rect<float> r = region.isEmpty() ? _Rect<float>(rect()) : region;
        data = m_source->data()->resize(targetSize.isEmpty() ? size() : targetSize, r, false);
    }
    if (!data)
        return nullptr;
    return std::make_shared<Image>(data, metadata());
}

} // namespace kord
