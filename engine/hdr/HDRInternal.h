#pragma once

// Helpers shared by the files of the merge.

#include "engine/TransferCurves.h"
#include "engine/hdr/HDRFrames.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kord::hdr {

inline float srgbToLinear(float v) { return srgbDecode(std::clamp(v, 0.f, 1.f)); }
inline float linearToSrgb(float v) { return srgbEncode(std::clamp(v, 0.f, 1.f)); }

// log2 (within 0.005) and exp2 (within 1e-4 relative) for per-pixel work where libm dominates.
inline float fastLog2(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    float e = float(int((bits >> 23) & 255) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, 4);
    return e + (-0.34484843f * m + 2.02466578f) * m - 1.67487759f;
}

inline float fastExp2(float x)
{
    x = std::clamp(x, -126.f, 126.f);
    float fi = std::floor(x);
    float f = x - fi;
    float p = 1.f + f * (0.69606564f + f * (0.22449433f + f * 0.07944023f));
    std::uint32_t bits = std::uint32_t(int(fi) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

// Area reduction by a whole factor (block means, rounded for integer types, in parallel row
// bands); the right and bottom remainders are dropped, so pixel (x, y) of the result covers
// [kx, kx + k) × [ky, ky + k). 8U, 16U and 32F with any channel count.
cv::Mat reduceByFactor(const cv::Mat& src, int k);

inline float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// EVs for frames without exposure data measured against the others; `ensurePixels` loads a
// frame's pixels when needed and answers whether it has them.
void assignEVs(std::vector<BracketFrame>& frames, const std::function<bool(BracketFrame&)>& ensurePixels);
// Darkest first (EV descending), NaN last, stable.
void sortByEV(std::vector<BracketFrame>& frames);

// Linear value lookup of one frame: per channel table for code frames.
struct LinearLookup {
    const float* lut[3] = {nullptr, nullptr, nullptr};
    int depth = CV_8U;

    LinearLookup(const BracketFrame& f, const CameraResponse& r)
    {
        depth = f.pixels.depth();
        if (depth != CV_32F)
            for (int c = 0; c < 3; ++c)
                lut[c] = r.inverse[c].data();
    }
};

} // namespace kord::hdr
