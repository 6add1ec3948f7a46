#pragma once

// Small synthetic pictures and comparisons for the engine tests.

#include "engine/Effect.h"
#include "engine/ImageData.h"
#include "engine/ImageProcessor.h"

#include <string>

namespace kord::test {

// A smooth colour pattern with detail at several scales; values up to about 1.5.
ImageDataRGBPtr makePattern(int width, int height);
// A picture of one colour.
ImageDataRGBPtr makeFlat(int width, int height, PixelRGBf value);

// `effect` rendered over the whole of `input` (a failed render is a test failure); the
// canvas defaults to the input's size.
ImageDataRGBPtr renderEffect(const Effect& effect, const ImageDataRGBPtr& input, float scale = 1.f, Size canvas = {});

// A processor whose base layer shows `data`.
ImageProcessor::Ptr makeProcessor(const ImageDataRGBPtr& data);

struct ImageDifference {
    float max = 0.f;
    double mean = 0.0;
    int firstX = -1, firstY = -1; // first pixel above the tolerance
    std::string describe() const;
};
// Compares over the common size; `tolerance` decides the first reported pixel.
ImageDifference compareImages(const ImageDataRGB& a, const ImageDataRGB& b, float tolerance = 0.f);

} // namespace kord::test
