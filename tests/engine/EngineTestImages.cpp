/*
 * Makes synthetic pictures, renders effects over them and measures how far two pictures differ.
 * Pictures are computed from their size alone, so equal calls give equal pixels and tests need no
 * image files. Usually a test builds a pattern or flat picture, passes it through renderEffect and
 * hands the result to compareImages, whose describe text goes into the failure message.
 */
#include "EngineTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace kord::test {

ImageDataRGBPtr renderEffect(const Effect& effect, const ImageDataRGBPtr& input, float scale, Size canvas)
{
    // A width of 0 means no canvas was given. Previews pass the full picture's size with a scale
    // below 1.
    if (canvas.width == 0)
        canvas = input->size();
    EffectRenderContext context {scale, canvas, nullptr};
    auto out = ImageDataRGB::create(input->width(), input->height());
    EXPECT_TRUE(effect.render(*input, input->rect(), *out, input->rect(), context));
    return out;
}

ImageDataRGBPtr makePattern(int width, int height)
{
    auto image = ImageDataRGB::create(width, height, ImageDataColorProfileType::sRGB);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float u = float(x) / width, v = float(y) / height;
            // Squares of 8 px alternate: (8, 0) gets 0.25, while (0, 0) and (8, 8) get 0. Their
            // hard edges give spatial effects something to act on.
            float checker = ((x / 8 + y / 8) % 2) ? 0.25f : 0.f;
            // Red climbs above 1 towards the bottom right corner, so clipping would show; green
            // stays within 0.1 and 0.9.
            image->at(x, y) = {0.1f + 1.4f * u * v + checker, 0.5f + 0.4f * std::sin(12.f * u) * std::cos(9.f * v),
                0.2f + 0.6f * v + 0.5f * checker};
        }
    }
    return image;
}

ImageDataRGBPtr makeFlat(int width, int height, PixelRGBf value)
{
    return ImageDataRGB::create(width, height, ImageDataColorProfileType::sRGB, value);
}

ImageProcessor::Ptr makeProcessor(const ImageDataRGBPtr& data)
{
    auto processor = std::make_shared<ImageProcessor>();
    processor->addLayer(std::make_shared<ImageLayer>(std::make_shared<Image>(data)), 0);
    return processor;
}

std::string ImageDifference::describe() const
{
    std::ostringstream s;
    s << "max difference " << max << ", mean " << mean;
    if (firstX >= 0)
        s << ", first pixel over the tolerance at (" << firstX << ", " << firstY << ")";
    return s.str();
}

ImageDifference compareImages(const ImageDataRGB& a, const ImageDataRGB& b, float tolerance)
{
    ImageDifference d;
    if (a.size() != b.size()) {
        // An infinite maximum fails any upper bound a test sets; mean and first pixel keep their
        // initial values.
        d.max = INFINITY;
        return d;
    }
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const auto& p = a.at(x, y);
            const auto& q = b.at(x, y);
            float m = std::max({std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)});
            // The scan runs row by row, so this is the topmost such pixel, then the leftmost. A
            // difference equal to the tolerance does not count.
            if (!(m <= tolerance) && d.firstX < 0) {
                d.firstX = x;
                d.firstY = y;
            }
            if (!(m <= d.max))
                d.max = m;
            sum += m;
        }
    }
    // Averages the largest channel difference of each pixel, not the differences of all channels.
    d.mean = sum / double(a.pixelCount());
    return d;
}

} // namespace kord::test
