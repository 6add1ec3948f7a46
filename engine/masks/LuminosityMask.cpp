/*
 * Turns an RGB image into a mask of the same size holding each pixel's weighted brightness,
 * limited to 0..1.
 */
#include "engine/masks/LuminosityMask.h"

#include "engine/Parallel.h"

#include <algorithm>
#include <cmath>

namespace kord {

MaskImage::Ptr luminosityMask(const ImageDataRGB& image)
{
    if (image.isEmpty())
        return nullptr;
    auto mask = MaskImage::create(image.size(), 0.f);
    if (!mask)
        return nullptr;
    const int w = image.width();
    parallelRows(image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const PixelRGBf* s = image.row(y);
            float* d = mask->row(y);
            for (int x = 0; x < w; ++x) {
                float v = 0.2126f * s[x].r + 0.7152f * s[x].g + 0.0722f * s[x].b;
                // std::clamp would let NaN through, so it is tested first and counts as fully
                // selected; 1.7 becomes 1.
                d[x] = std::isnan(v) ? 1.f : std::clamp(v, 0.f, 1.f);
            }
        }
    });
    return mask;
}

} // namespace kord
