// Whole-factor area reduction of frames, the small levels that sampling and alignment use.

#include "engine/hdr/HDRInternal.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kord::hdr {

namespace {

// Averages k×k blocks, in parallel over output rows. `src` must have at least w·k columns and h·k
// rows; `T` is the sample type and `Acc` the type of the sums.
template<typename T, typename Acc>
void reduceRows(const cv::Mat& src, cv::Mat& out, int k)
{
    const int ch = src.channels(), w = out.cols, h = out.rows;
    const std::size_t span = std::size_t(w) * k * ch;
    parallelRows(
        h, [&](int j0, int j1) {
            // Column sums of the block's rows first (a contiguous, vectorisable loop), then the
            // sums across each block.
            std::vector<Acc> column(span);
            for (int j = j0; j < j1; ++j) {
                std::fill(column.begin(), column.end(), Acc(0));
                const int ya = j * k, yb = std::min(src.rows, ya + k);
                for (int y = ya; y < yb; ++y) {
                    const T* p = src.ptr<T>(y);
                    for (std::size_t i = 0; i < span; ++i)
                        column[i] += Acc(p[i]);
                }
                // Sums are scaled once at the end, and saturate_cast rounds them to the nearest
                // code for integer samples.
                const double inv = 1.0 / (double(yb - ya) * k);
                T* o = out.ptr<T>(j);
                for (int bx = 0; bx < w; ++bx) {
                    const Acc* q = column.data() + std::size_t(bx) * k * ch;
                    for (int c = 0; c < ch; ++c) {
                        Acc sum = 0;
                        for (int t = 0; t < k; ++t)
                            sum += q[t * ch + c];
                        o[bx * ch + c] = cv::saturate_cast<T>(double(sum) * inv);
                    }
                }
            }
        },
        nullptr, 1);
}

} // namespace

// Columns and rows that do not fill a block are dropped: 1003 columns at k = 4 give 250, and the
// last 3 are not read. With k ≤ 1 the result shares the pixels of `src`, so writing to it changes
// both.
cv::Mat reduceByFactor(const cv::Mat& src, int k)
{
    if (k <= 1 || src.empty())
        return src;
    k = std::min(k, std::max(src.cols, src.rows));
    cv::Mat out(std::max(1, src.rows / k), std::max(1, src.cols / k), src.type());
    if (src.cols < k || src.rows < k) {
        // Smaller than one block along a side: a plain area resize.
        cv::resize(src, out, out.size(), 0, 0, cv::INTER_AREA);
        return out;
    }
    switch (src.depth()) {
    case CV_8U: reduceRows<std::uint8_t, std::uint32_t>(src, out, k); break;
    // A 32-bit sum holds a full block of 16-bit samples up to k = 256: 65535 · 65536 is just below
    // 2^32.
    case CV_16U: reduceRows<std::uint16_t, std::uint32_t>(src, out, k); break;
    case CV_32F: reduceRows<float, float>(src, out, k); break;
    default: cv::resize(src(cv::Rect(0, 0, out.cols * k, out.rows * k)), out, out.size(), 0, 0, cv::INTER_AREA); break;
    }
    return out;
}

} // namespace kord::hdr
