#pragma once

// Helpers shared by the files of the merge.

#include "engine/ColorMath.h"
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

// The cheap log2/exp2 of the per-pixel merge and tone work, where libm dominates.
using colormath::fastExp2Within1e4;
using colormath::fastLog2Within5e3;

// Area reduction by a whole factor (block means, rounded for integer types, in parallel row
// bands); the right and bottom remainders are dropped, so pixel (x, y) of the result covers
// [kx, kx + k) × [ky, ky + k). 8U, 16U and 32F with any channel count.
cv::Mat reduceByFactor(const cv::Mat& src, int k);

using colormath::luminance;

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
