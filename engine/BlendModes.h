#pragma once

#include "engine/ImageData.h"

#include <cstdint>

namespace kord {

enum class BlendModeType : int {
    Normal = 0,
    Multiply = 1,
    ColorBurn = 2,
    Screen = 3,
    Overlay = 4,
    SoftLight = 5,
    Darken = 6,
    HardLight = 7,
    Lighten = 8,
    Difference = 9,
    Subtract = 10,
    Luminosity = 11,
    Hue = 12,
    Color = 13,
};

inline constexpr int kBlendModeCount = 14;

// The blend of `blend` over `base` at full strength, before opacity and mask.
PixelRGBf blendPixels(BlendModeType mode, const PixelRGBf& base, const PixelRGBf& blend);

// out[i] = base[i] + (blendPixels(base[i], blend[i]) - base[i]) * opacity * mask[i];
// mask may be null (weight 1). out may alias base or blend.
void blendRow(BlendModeType mode, const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count,
    float opacity, const float* mask);

} // namespace kord
