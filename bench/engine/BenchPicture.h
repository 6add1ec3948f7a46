#pragma once

// The picture sizes the effect benchmarks share, and their smooth test picture: a horizontal
// ramp over ten stops with gentle row and colour waves.

#include "engine/ImageData.h"
#include "engine/Parallel.h"

#include <cmath>

namespace kord::bench {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kFitWidth = 1700, kFitHeight = 1133; // 6000x4000 fitted into 1700x1275

inline ImageDataRGBPtr makeRampPicture(int w, int h)
{
    auto image = ImageDataRGB::create(w, h);
    parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                const float v = 0.01f * std::exp2(10.f * x / w) * (0.6f + 0.4f * std::sin(y * 0.01f));
                image->at(x, y) = {v, v * (0.7f + 0.3f * std::cos(x * 0.003f)), v * 0.5f};
            }
    });
    return image;
}

} // namespace kord::bench
