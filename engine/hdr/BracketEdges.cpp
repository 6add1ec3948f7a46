// Exposure matching and edge masks of small float ARGB thumbnails, for bracket detection.

#include "engine/hdr/HDRMerge.h"
#include "engine/hdr/HDRInternal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kord {

namespace {

// Mean luminance of ARGB pixels, leaving out non-finite ones and those at 0.98 or more, whose true
// brightness is cut off. Returns 0 when no pixel qualifies.
double meanBrightness(const float* p, std::size_t count)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float* px = p + 4 * i;
        float l = hdr::luminance(px[1], px[2], px[3]);
        if (std::isfinite(l) && l < 0.98f) {
            sum += l;
            ++n;
        }
    }
    return n ? sum / double(n) : 0.0;
}

// Starts at channel 1 so that alpha stays as it is.
void scaleRGB(float* p, std::size_t count, float k)
{
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 1; c < 4; ++c)
            p[4 * i + c] = std::clamp(p[4 * i + c] * k, 0.f, 1.f);
}

} // namespace

// Brings two thumbnails of equal size to a common brightness in place. If either has a mean of
// practically 0, both are left untouched.
void autoExposureAdjustARGB(float* a, float* b, int w, int h)
{
    if (!a || !b || w <= 0 || h <= 0)
        return;
    std::size_t count = std::size_t(w) * std::size_t(h);
    double ma = meanBrightness(a, count), mb = meanBrightness(b, count);
    if (ma <= 1e-6 || mb <= 1e-6)
        return;
    // The geometric mean splits the correction evenly as a ratio: means of 0.1 and 0.4 meet at
    // 0.2, with factors 2 and 0.5.
    double target = std::sqrt(ma * mb);
    scaleRGB(a, count, float(target / ma));
    scaleRGB(b, count, float(target / mb));
}

namespace legacy {

// Each colour channel gets its own edge mask. A channel of src is read completely before the same
// channel of dst is written, so both may be the same buffer.
void RDFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, int w, int h, float threshold, float gain)
{
    if (!src || !dst || w <= 0 || h <= 0)
        return;
    std::size_t count = std::size_t(w) * std::size_t(h);
    std::vector<float> smooth(count);
    for (int c = 1; c < 4; ++c) {
        // 3×3 box smoothing, then the central-difference gradient magnitude.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                            continue;
                        float v = src[4 * (std::size_t(yy) * w + xx) + c];
                        // A non-finite sample counts as 0 but still counts in n.
                        sum += std::isfinite(v) ? v : 0.f;
                        ++n;
                    }
                // Dividing by the samples actually inside keeps the border from darkening: 9 in
                // the interior, 4 in a corner.
                smooth[std::size_t(y) * w + x] = sum / float(n);
            }
        // Gradient magnitude relative to the channel's mean gradient, so that exposure and
        // contrast do not move the edges.
        std::vector<float> grad(count);
        double mean = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Clamped coordinates make the gradient at the border half of a one-sided
                // difference.
                auto at = [&](int xx, int yy) {
                    return smooth[std::size_t(std::clamp(yy, 0, h - 1)) * w + std::clamp(xx, 0, w - 1)];
                };
                float gx = 0.5f * (at(x + 1, y) - at(x - 1, y));
                float gy = 0.5f * (at(x, y + 1) - at(x, y - 1));
                mean += grad[std::size_t(y) * w + x] = std::hypot(gx, gy);
            }
        mean /= double(count);
        // A flat channel gets factor 0, which avoids the division and gives an empty mask for
        // non-negative threshold and gain.
        float inv = mean > 1e-9 ? float(1.0 / mean) : 0.f;
        // With threshold 0.5 and gain 2, a gradient of 1.8 times the mean gives 0.6; 1.5 times or
        // less gives 0, and 2 times or more gives 1.
        for (std::size_t i = 0; i < count; ++i)
            dst[4 * i + c] = std::clamp(gain * (grad[i] * inv - 1.f - threshold), 0.f, 1.f);
    }
    for (std::size_t i = 0; i < count; ++i)
        dst[4 * i] = 1.f;
}

} // namespace legacy

} // namespace kord
