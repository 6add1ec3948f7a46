/*
 * Turns each output column and row into a small group of weighted source pixels, then applies the
 * columns first and the rows second. makeAxisWeights builds both tables up front from the
 * rectangle's start and length. resample runs the horizontal pass into a temporary image that
 * holds just the span of source rows the vertical table refers to, then blends those rows into
 * dst. The vertical pass reads what the horizontal one wrote, so it starts only after that has
 * succeeded. A region that matches dst pixel for pixel skips all this and is copied.
 */
#pragma once

// Separable resampling of a float rectangle of an image into a whole output image:
// area averaging when shrinking, Keys cubic when enlarging (or bilinear on request).

#include "engine/ImageData.h"
#include "engine/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kord {

enum class ResampleQuality { High,
    Bilinear };

namespace detail {

struct AxisWeights {
    int taps = 0;
    std::vector<int> index; // outLen * taps source indices (clamped)
    std::vector<float> weight; // outLen * taps weights, each group sums to 1
};

// The weight is 1 at distance 0 and 0 at distances 1 and 2, so sampling exactly on a pixel returns
// that pixel. Between 1 and 2 it is negative, -0.0625 at 1.5, so enlarged edges can overshoot the
// source range.
inline float cubicKeys(float x)
{
    x = std::fabs(x);
    if (x < 1.f)
        return (1.5f * x - 2.5f) * x * x + 1.f;
    if (x < 2.f)
        return ((-0.5f * x + 2.5f) * x - 4.f) * x + 2.f;
    return 0.f;
}

inline AxisWeights makeAxisWeights(int srcLen, double start, double len, int outLen, ResampleQuality quality)
{
    AxisWeights w;
    const double step = len / outLen; // source pixels per output pixel
    const bool area = quality == ResampleQuality::High && step > 1.0;
    const bool cubic = quality == ResampleQuality::High && !area;
    // A window of step pixels touches at most ceil(step) + 1 source pixels, so an area group fits:
    // step 2.5 reserves 5 entries.
    w.taps = area ? int(std::ceil(step)) + 2 : (cubic ? 4 : 2);
    w.index.assign(std::size_t(outLen) * w.taps, 0);
    w.weight.assign(std::size_t(outLen) * w.taps, 0.f);
    for (int i = 0; i < outLen; ++i) {
        int* idx = &w.index[std::size_t(i) * w.taps];
        float* wt = &w.weight[std::size_t(i) * w.taps];
        double sum = 0;
        int n = 0;
        // Positions past an edge clamp to the edge pixel, and repeats merge into one entry with
        // their weights added.
        auto add = [&](int j, double v) {
            j = std::clamp(j, 0, srcLen - 1);
            for (int k = 0; k < n; ++k)
                if (idx[k] == j) {
                    wt[k] += float(v);
                    sum += v;
                    return;
                }
            if (n < w.taps) {
                idx[n] = j;
                wt[n] = float(v);
                ++n;
                sum += v;
            }
        };
        if (area) {
            // Shrinking 5 pixels to 2 gives step 2.5: from start 0, output 0 covers 0 to 2.5 with
            // overlaps 1, 1 and 0.5, which normalise to 0.4, 0.4 and 0.2.
            double a = start + i * step, b = a + step;
            for (int j = int(std::floor(a)); j < int(std::ceil(b)); ++j) {
                double overlap = std::min(b, j + 1.0) - std::max(a, double(j));
                if (overlap > 0)
                    add(j, overlap);
            }
        } else {
            // Pixel centres lie at half positions, hence both 0.5 terms. Enlarging 2 pixels to 4
            // from start 0 puts output 0 at c = -0.25, so j0 is -1 and reads at -2 and -1 clamp to
            // pixel 0.
            double c = start + (i + 0.5) * step - 0.5;
            int j0 = int(std::floor(c));
            if (cubic) {
                for (int j = j0 - 1; j <= j0 + 2; ++j)
                    add(j, cubicKeys(float(c - j)));
            } else {
                double f = c - j0;
                add(j0, 1.0 - f);
                add(j0 + 1, f);
            }
        }
        if (n == 0) {
            idx[0] = std::clamp(int(start), 0, srcLen - 1);
            wt[0] = 1.f;
            n = 1;
            sum = 1;
        }
        for (int k = 0; k < n; ++k)
            wt[k] = float(wt[k] / sum);
        // Unused entries repeat a valid index at weight 0: the horizontal loop reads every tap
        // unchecked, and the row range taken in resample is not widened.
        for (int k = n; k < w.taps; ++k) {
            idx[k] = idx[0];
            wt[k] = 0.f;
        }
    }
    return w;
}

} // namespace detail

// Fills all of `dst` from `srcRect` of `src`. Answers false when interrupted or out of memory.
template<typename T>
bool resample(const _ImageData<T>& src, const _Rect<float>& srcRect, _ImageData<T>& dst, ResampleQuality quality,
    const InterruptionFlag* flag)
{
    // An empty image or rectangle also answers false, with dst untouched.
    if (src.isEmpty() || dst.isEmpty() || srcRect.isEmpty())
        return false;
    const int ow = dst.width(), oh = dst.height();
    // Same size at an integral offset: a plain copy.
    if (srcRect.width == ow && srcRect.height == oh && srcRect.x == std::floor(srcRect.x) && srcRect.y == std::floor(srcRect.y)
        && srcRect.x >= 0 && srcRect.y >= 0 && srcRect.right() <= src.width() && srcRect.bottom() <= src.height()) {
        int sx = int(srcRect.x), sy = int(srcRect.y);
        return parallelRows(
            oh, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    std::memcpy(dst.row(y), src.row(sy + y) + sx, sizeof(T) * std::size_t(ow));
            },
            flag);
    }
    auto hw = detail::makeAxisWeights(src.width(), srcRect.x, srcRect.width, ow, quality);
    auto vw = detail::makeAxisWeights(src.height(), srcRect.y, srcRect.height, oh, quality);
    int rowMin = src.height(), rowMax = -1;
    for (int v : vw.index) {
        rowMin = std::min(rowMin, v);
        rowMax = std::max(rowMax, v);
    }
    const int rows = rowMax - rowMin + 1;
    _ImageData<T> tmp;
    try {
        tmp = _ImageData<T>(ow, rows, src.colorProfileType());
    } catch (const std::bad_alloc&) {
        return false;
    }
    bool ok = parallelRows(
        rows, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const T* s = src.row(rowMin + y);
                T* d = tmp.row(y);
                for (int x = 0; x < ow; ++x) {
                    const int* idx = &hw.index[std::size_t(x) * hw.taps];
                    const float* wt = &hw.weight[std::size_t(x) * hw.taps];
                    T acc = s[idx[0]] * wt[0];
                    for (int k = 1; k < hw.taps; ++k)
                        acc += s[idx[k]] * wt[k];
                    d[x] = acc;
                }
            }
        },
        flag, 4);
    if (!ok)
        return false;
    return parallelRows(
        oh, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const int* idx = &vw.index[std::size_t(y) * vw.taps];
                const float* wt = &vw.weight[std::size_t(y) * vw.taps];
                T* d = dst.row(y);
                // The first tap assigns instead of adding, so dst needs no clearing beforehand.
                const T* r0 = tmp.row(idx[0] - rowMin);
                for (int x = 0; x < ow; ++x)
                    d[x] = r0[x] * wt[0];
                for (int k = 1; k < vw.taps; ++k) {
                    if (wt[k] == 0.f)
                        continue;
                    const T* r = tmp.row(idx[k] - rowMin);
                    const float w = wt[k];
                    for (int x = 0; x < ow; ++x)
                        d[x] += r[x] * w;
                }
            }
        },
        flag, 4);
}

} // namespace kord
