#pragma once

// The sRGB transfer curve, the one definition in the engine. Values below 0 continue the
// linear segment; values above 1 continue the power segment.

#include <cmath>

namespace kord {

inline float srgbEncode(float v)
{
    if (!(v > 0.f))
        return v < 0.f ? v * 12.92f : 0.f;
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

inline float srgbDecode(float e)
{
    if (!(e > 0.f))
        return e < 0.f ? e / 12.92f : 0.f;
    return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
}

} // namespace kord
