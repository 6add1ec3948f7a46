/*
 * Computes a smooth, edge-keeping base of log luminance on a coarse grid, and a tone curve made of
 * overlapping zones. compute() averages the input into cells and fits a * value + b around each;
 * it has to succeed before the other grid methods are used. prepareColumns() then stores
 * horizontal positions, gridRow() blends the coefficients for one image row, and upsample()
 * spreads them over a batch of pixels. ToneZones stands apart and shapes single values.
 */
#include "engine/effects/LocalTone.h"

namespace kord::effects {

namespace {

// In C++ -3 % 4 is -3; adding 4 and taking the remainder again gives 1. Grid offsets have to lie
// in 0..m - 1 even for negative origins.
int positiveMod(int v, int m) { return ((v % m) + m) % m; }

// Box mean of radius r over a w x h grid, normalised by the samples inside.
void boxMean(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int r, const InterruptionFlag* flag)
{
    // Slides a window along the rows, then down the columns, so the cost hardly depends on r. With
    // r = 1 the first of 5 cells averages 2 samples. An interruption is not reported, so callers
    // have to test the flag.
    std::vector<float> tmp(src.size());
    parallelRows(
        h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const float* s = src.data() + std::size_t(y) * w;
                float* d = tmp.data() + std::size_t(y) * w;
                double acc = 0.0;
                int count = 0;
                for (int x = 0; x <= std::min(r, w - 1); ++x, ++count)
                    acc += s[x];
                for (int x = 0; x < w; ++x) {
                    d[x] = float(acc / count);
                    if (x + r + 1 < w) {
                        acc += s[x + r + 1];
                        ++count;
                    }
                    if (x - r >= 0) {
                        acc -= s[x - r];
                        --count;
                    }
                }
            }
        },
        flag, 4);
    dst.assign(src.size(), 0.f);
    parallelRows(
        h, [&](int y0, int y1) {
            // A running sum over the window of rows, slid down the band.
            std::vector<double> acc(static_cast<std::size_t>(w), 0.0);
            auto add = [&](int yy, double sign) {
                const float* s = tmp.data() + std::size_t(yy) * w;
                for (int x = 0; x < w; ++x)
                    acc[std::size_t(x)] += sign * s[x];
            };
            for (int yy = std::max(0, y0 - r); yy <= std::min(h - 1, y0 + r); ++yy)
                add(yy, 1.0);
            for (int y = y0; y < y1; ++y) {
                const int a = std::max(0, y - r), b = std::min(h - 1, y + r);
                const double inv = 1.0 / (b - a + 1);
                float* d = dst.data() + std::size_t(y) * w;
                for (int x = 0; x < w; ++x)
                    d[x] = float(acc[std::size_t(x)] * inv);
                if (y + r + 1 < h)
                    add(y + r + 1, 1.0);
                if (y - r >= 0)
                    add(y - r, -1.0);
            }
        },
        flag, 4);
}

} // namespace

int LogLuminanceBase::subsampling(float radius)
{
    return std::clamp(int(radius / 4.f), 1, 32);
}

// Two rounds of box means reach rGrid cells each; two more cells allow for cut border cells and
// interpolation. Radius 30 gives s = 7, rGrid = 4 and 56 + 14 + 1 = 71. rGrid has to be rounded as
// in compute().
int LogLuminanceBase::margin(float radius)
{
    const int s = subsampling(radius);
    const int rGrid = std::max(1, int(std::lround(radius / s)));
    return 2 * rGrid * s + 2 * s + 1;
}

bool LogLuminanceBase::compute(const ImageDataRGB& input, int originX, int originY, float radius, float epsilon,
    const InterruptionFlag* flag)
{
    m_width = input.width();
    m_height = input.height();
    m_step = subsampling(radius);
    const int s = m_step;
    // Cells start at multiples of s in the picture, not in the tile, so neighbouring tiles share
    // them. With originX = 10, s = 4 and width 9 the offset is 2, and three cells cover columns
    // 0..1, 2..5 and 6..8.
    m_offsetX = positiveMod(originX, s);
    m_offsetY = positiveMod(originY, s);
    m_gridW = (m_width + m_offsetX + s - 1) / s;
    m_gridH = (m_height + m_offsetY + s - 1) / s;

    // Grid means of log luminance, in one pass over the input.
    m_gridMean.assign(std::size_t(m_gridW) * m_gridH, 0.f);
    if (!parallelRows(
            m_gridH, [&](int g0, int g1) {
                // Rounded up to whole batches, because the loop below stores kBatch values even
                // where fewer pixels remain. The surplus is not summed.
                const int padded = (m_width + kBatch - 1) / kBatch * kBatch;
                std::vector<float> logs(static_cast<std::size_t>(padded));
                std::vector<double> acc(static_cast<std::size_t>(m_gridW));
                PixelBatch batch;
                for (int gy = g0; gy < g1; ++gy) {
                    std::fill(acc.begin(), acc.end(), 0.0);
                    const int ya = std::max(0, gy * s - m_offsetY), yb = std::min(m_height, (gy + 1) * s - m_offsetY);
                    for (int y = ya; y < yb; ++y) {
                        const PixelRGBf* p = input.row(y);
                        for (int x = 0; x < m_width; x += kBatch) {
                            batch.load(p + x, std::min(kBatch, m_width - x));
                            for (int i = 0; i < kBatch; i += kLanes)
                                store4(logs.data() + x + i, logLuminance(batch, i));
                        }
                        int x = 0;
                        for (int gx = 0; gx < m_gridW; ++gx) {
                            const int end = std::min(m_width, (gx + 1) * s - m_offsetX);
                            double sum = acc[std::size_t(gx)];
                            for (; x < end; ++x)
                                sum += logs[std::size_t(x)];
                            acc[std::size_t(gx)] = sum;
                        }
                    }
                    float* d = m_gridMean.data() + std::size_t(gy) * m_gridW;
                    for (int gx = 0; gx < m_gridW; ++gx) {
                        const int xa = std::max(0, gx * s - m_offsetX), xb = std::min(m_width, (gx + 1) * s - m_offsetX);
                        const int count = (yb - ya) * (xb - xa);
                        d[gx] = count > 0 ? float(acc[std::size_t(gx)] / count) : 0.f;
                    }
                }
            },
            flag, 2))
        return false;

    // Self-guided filter on the grid.
    const int r = std::max(1, int(std::lround(radius / s)));
    std::vector<float> sq(m_gridMean.size()), meanI, meanII;
    for (std::size_t i = 0; i < sq.size(); ++i)
        sq[i] = m_gridMean[i] * m_gridMean[i];
    boxMean(m_gridMean, meanI, m_gridW, m_gridH, r, flag);
    boxMean(sq, meanII, m_gridW, m_gridH, r, flag);
    if (isInterrupted(flag))
        return false;
    std::vector<float> a(meanI.size()), b(meanI.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float var = std::max(0.f, meanII[i] - meanI[i] * meanI[i]);
        // Flat areas get a near 0 and take the local mean; strong edges get a near 1 and keep
        // their value. Variance 0.36 with epsilon 0.04 gives a = 0.9, and a mean of -2 then gives
        // b = -0.2. epsilon has to be above 0, or a cell without variance divides 0 by 0.
        a[i] = var / (var + epsilon);
        b[i] = meanI[i] - a[i] * meanI[i];
    }
    boxMean(a, m_a, m_gridW, m_gridH, r, flag);
    boxMean(b, m_b, m_gridW, m_gridH, r, flag);
    return !isInterrupted(flag);
}

// Rewrites members that upsample() reads, so no other thread may be upsampling from this object
// meanwhile. Entries past n repeat the last column.
void LogLuminanceBase::prepareColumns(int x0, int n)
{
    const int s = m_step;
    // Grid cell centres sit at g * s - offset + (s - 1) / 2 in input coordinates.
    const float half = (s - 1) * 0.5f;
    const float invS = 1.f / s;
    const int padded = (std::max(n, 1) + kBatch - 1) / kBatch * kBatch;
    m_column.resize(std::size_t(padded));
    m_columnT.resize(std::size_t(padded));
    for (int i = 0; i < padded; ++i) {
        const int x = x0 + std::min(i, std::max(n - 1, 0));
        // With s = 4 and offset 2, column 4 gives (6 - 1.5) / 4 = 1.125: cell 1 and weight 0.125.
        const float gxf = std::clamp((float(x + m_offsetX) - half) * invS, 0.f, float(m_gridW - 1));
        const int gx0 = std::min(int(gxf), m_gridW - 1);
        m_column[std::size_t(i)] = gx0;
        m_columnT[std::size_t(i)] = gxf - float(gx0);
    }
}

// a and b need room for m_gridW + 1 values, as upsample() reads the cell to the right even from
// the last one.
void LogLuminanceBase::gridRow(int y, float* a, float* b) const
{
    const float half = (m_step - 1) * 0.5f;
    const float gyf = std::clamp((float(y + m_offsetY) - half) / m_step, 0.f, float(m_gridH - 1));
    const int gy0 = std::min(int(gyf), m_gridH - 1), gy1 = std::min(gy0 + 1, m_gridH - 1);
    const float ty = gyf - float(gy0);
    const float* a0 = m_a.data() + std::size_t(gy0) * m_gridW;
    const float* a1 = m_a.data() + std::size_t(gy1) * m_gridW;
    const float* b0 = m_b.data() + std::size_t(gy0) * m_gridW;
    const float* b1 = m_b.data() + std::size_t(gy1) * m_gridW;
    for (int gx = 0; gx < m_gridW; ++gx) {
        a[gx] = a0[gx] + (a1[gx] - a0[gx]) * ty;
        b[gx] = b0[gx] + (b1[gx] - b0[gx]) * ty;
    }
    // One more cell, so that the last one interpolates with itself.
    a[m_gridW] = a[m_gridW - 1];
    b[m_gridW] = b[m_gridW - 1];
}

// column counts from the x0 given to prepareColumns(), and column + kBatch has to stay within its
// padded run.
void LogLuminanceBase::upsample(const float* gridA, const float* gridB, int column, float* a, float* b) const
{
    const std::int32_t* k = m_column.data() + column;
    const float* t = m_columnT.data() + column;
    for (int i = 0; i < kBatch; ++i) {
        const float* ga = gridA + k[i];
        const float* gb = gridB + k[i];
        a[i] = ga[0] + (ga[1] - ga[0]) * t[i];
        b[i] = gb[0] + (gb[1] - gb[0]) * t[i];
    }
}

std::vector<float> LogLuminanceBase::gridBase() const
{
    std::vector<float> base(m_gridMean.size());
    for (std::size_t i = 0; i < base.size(); ++i)
        base[i] = m_a[i] * m_gridMean[i] + m_b[i];
    return base;
}

// Tone zones ---------------------------------------------------------------------------------

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kZoneStrength = 0.12f;

float sin2(float t)
{
    const float s = std::sin(kPi * t);
    return s * s;
}

} // namespace

// Scene-referred light puts 0.18 at e = 0.5 and spans ten stops, so 0.72, two stops up, gives 0.7.
// Zero, negative and NaN input returns unchanged.
float ToneZones::map(float l) const
{
    if (!(l > 0.f))
        return l;
    const float e = sceneReferred ? (std::log2(l / 0.18f) + 5.f) / 10.f : std::pow(l, 1.f / 2.2f);
    float c = e;
    // The sine is 0 at 0, 0.5 and 1, so these stay fixed: contrast 100 gives slope 1.5 in the
    // middle and 0.5 at the ends.
    if (contrast != 0.f && e > 0.f && e < 1.f)
        c = e - 0.5f * contrast / 100.f / (2.f * kPi) * std::sin(2.f * kPi * e);
    const float wBlacks = e <= 0.f ? 1.f : (e < 0.4f ? (1.f - e / 0.4f) * (1.f - e / 0.4f) : 0.f);
    const float wShadows = e > 0.f && e < 0.65f ? sin2(e / 0.65f) : 0.f;
    const float wHighlights = e > 0.35f && e < 1.f ? sin2((e - 0.35f) / 0.65f) : 0.f;
    const float wWhites = e >= 1.f ? 1.f : (e > 0.6f ? (e - 0.6f) / 0.4f * (e - 0.6f) / 0.4f : 0.f);
    // A zone at 100 with weight 1 moves c by 0.12, or 1.2 stops when scene-referred. Shadows peak
    // at e = 0.325, highlights at 0.675.
    c += kZoneStrength / 100.f * (blacks * wBlacks + shadows * wShadows + highlights * wHighlights + whites * wWhites);
    if (sceneReferred)
        return 0.18f * std::exp2(c * 10.f - 5.f);
    return c > 0.f ? std::pow(c, 2.2f) : 0.f;
}

ToneTable ToneZones::table() const
{
    // Where map() falls, the largest value so far is held and the table runs flat.
    float last = 0.f;
    // Building in increasing order keeps the table monotone even where zones overlap.
    return ToneTable([&](float v) {
        last = std::max(last, map(v));
        return last;
    });
}

} // namespace kord::effects
