#include "engine/effects/BasicEffects.h"

#include "engine/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kord {

using namespace effects;

namespace {

class ExposureKernel : public PixelKernel {
public:
    explicit ExposureKernel(float exposure) : m_factor(std::exp2(exposure)) { }
    void apply(const PixelRGBf* in, PixelRGBf* out, int count, int, int) const override
    {
        const float k = m_factor;
        const float* s = &in[0].r;
        float* d = &out[0].r;
        const int n = count * 3;
        int i = 0;
        for (; i + 4 <= n; i += 4)
            store4(d + i, load4(s + i) * k);
        for (; i < n; ++i)
            d[i] = s[i] * k;
    }

private:
    float m_factor;
};

} // namespace

// Exposure ---------------------------------------------------------------------------------

const std::vector<ParameterDescription>& ExposureEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "exposure", .min = -10.f, .max = 10.f},
    };
    return table;
}

std::unique_ptr<PixelKernel> ExposureEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    return std::make_unique<ExposureKernel>(value("exposure"));
}

// Gaussian blur ----------------------------------------------------------------------------

namespace {

// Three box widths whose succession approximates a Gaussian of sigma.
std::vector<int> boxRadii(float sigma)
{
    const int n = 3;
    double wIdeal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    int wu = wl + 2;
    double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    int m = int(std::lround(mIdeal));
    std::vector<int> radii;
    for (int i = 0; i < n; ++i)
        radii.push_back(((i < m ? wl : wu) - 1) / 2);
    return radii;
}

bool useBoxes(float sigma) { return sigma >= 2.5f; }

std::vector<float> gaussianKernel(float sigma)
{
    int r = std::max(1, int(std::ceil(3.f * sigma)));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[i + r] = float(std::exp(-0.5 * i * i / (double(sigma) * sigma)));
    for (auto& v : k)
        v = float(v / sum);
    return k;
}

// One box pass along K rows at once: their sums are independent, so the additions of one
// row overlap those of the others. Row j holds pixel x at src[j][pad + x], with the edge
// pixels repeated `pad` >= r + 1 times on both sides (the clamped reads at 0 and w - 1);
// dst[j][x - x0] for x in [x0, x1).
template<int K>
void boxRowPass(const Float4* const* src, Float4* const* dst, int pad, int r, int x0, int x1)
{
    const float inv = 1.f / float(2 * r + 1);
    Float4 acc[K];
    const Float4* s[K];
    for (int j = 0; j < K; ++j) {
        s[j] = src[j] + pad;
        acc[j] = Float4 {0.f, 0.f, 0.f, 0.f};
        for (int k = -r; k <= r; ++k)
            acc[j] += s[j][k];
    }
    int x = 0;
    for (; x < x0; ++x)
        for (int j = 0; j < K; ++j) {
            acc[j] += s[j][x + r + 1];
            acc[j] = acc[j] - s[j][x - r];
        }
    for (; x < x1; ++x)
        for (int j = 0; j < K; ++j) {
            dst[j][x - x0] = acc[j] * inv;
            acc[j] += s[j][x + r + 1];
            acc[j] = acc[j] - s[j][x - r];
        }
}

// Repeats the first and last of the w pixels at row[pad] `pad` times outwards.
void padRow(Float4* row, int w, int pad)
{
    std::fill(row, row + pad, row[pad]);
    std::fill(row + pad + w, row + 2 * pad + w, row[pad + w - 1]);
}

// The three box passes along K rows from y, keeping columns [x0, x0 + tmp.width()).
template<int K>
void boxRowGroup(const ImageDataRGB& input, ImageDataRGB& tmp, const std::vector<int>& radii, int x0, int y, int pad,
    std::vector<Float4>& buffer)
{
    const int w = input.width(), ow = tmp.width();
    const std::size_t stride = std::size_t(w) + 2 * std::size_t(pad);
    Float4* a[K];
    Float4* b[K];
    for (int j = 0; j < K; ++j) {
        a[j] = buffer.data() + stride * std::size_t(2 * j);
        b[j] = a[j] + stride;
        // Four floats from each pixel but the last (the fourth is the next pixel's red),
        // the padding lane then cleared.
        const PixelRGBf* s = input.row(y + j);
        Float4* d = a[j] + pad;
        for (int x = 0; x + 1 < w; ++x) {
            Float4 v = load4(&s[x].r);
            v[3] = 0.f;
            d[x] = v;
        }
        d[w - 1] = Float4 {s[w - 1].r, s[w - 1].g, s[w - 1].b, 0.f};
        padRow(a[j], w, pad);
    }
    Float4* bOut[K];
    for (int j = 0; j < K; ++j)
        bOut[j] = b[j] + pad;
    boxRowPass<K>(a, bOut, pad, radii[0], 0, w);
    Float4* aOut[K];
    for (int j = 0; j < K; ++j) {
        padRow(b[j], w, pad);
        aOut[j] = a[j] + pad;
    }
    boxRowPass<K>(b, aOut, pad, radii[1], 0, w);
    for (int j = 0; j < K; ++j)
        padRow(a[j], w, pad);
    boxRowPass<K>(a, b, pad, radii[2], x0, x0 + ow);
    for (int j = 0; j < K; ++j) {
        // Four floats to each pixel but the last; the fourth is overwritten by the next pixel.
        PixelRGBf* d = tmp.row(y + j);
        for (int x = 0; x + 1 < ow; ++x)
            store4(&d[x].r, b[j][x]);
        d[ow - 1] = {b[j][ow - 1][0], b[j][ow - 1][1], b[j][ow - 1][2]};
    }
}

// The three box passes along every row of `input`, keeping columns [x0, x0 + tmp.width()).
bool boxRows(const ImageDataRGB& input, ImageDataRGB& tmp, const std::vector<int>& radii, int x0, const InterruptionFlag* flag)
{
    constexpr int kGroup = 4;
    const int w = input.width();
    if (w == 0 || tmp.width() == 0)
        return true;
    const int pad = *std::max_element(radii.begin(), radii.end()) + 1;
    return parallelRows(
        input.height(), [&](int y0, int y1) {
            std::vector<Float4> buffer((std::size_t(w) + 2 * std::size_t(pad)) * 2 * kGroup);
            int y = y0;
            for (; y + kGroup <= y1; y += kGroup)
                boxRowGroup<kGroup>(input, tmp, radii, x0, y, pad, buffer);
            for (; y < y1; ++y)
                boxRowGroup<1>(input, tmp, radii, x0, y, pad, buffer);
        },
        flag, 4);
}

// Eight floats; only inside the loops below, built for AVX2 as well (memcpy for the unaligned
// loads and stores).
using Float8 = float __attribute__((vector_size(32)));

// d = acc * inv, then acc += add - sub, over n floats.
KORD_PIXEL_LOOP void columnStep(const float* add, const float* sub, float* acc, float* d, float inv, int n)
{
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        Float8 a, p, q;
        std::memcpy(&a, acc + x, sizeof a);
        std::memcpy(&p, add + x, sizeof p);
        std::memcpy(&q, sub + x, sizeof q);
        const Float8 out = a * inv;
        a = a + (p - q);
        std::memcpy(d + x, &out, sizeof out);
        std::memcpy(acc + x, &a, sizeof a);
    }
    for (; x < n; ++x) {
        d[x] = acc[x] * inv;
        acc[x] += add[x] - sub[x];
    }
}

// Running box sum down a block of n float columns; rows are made in order, the last
// `ringRows` of them kept in a ring for the next pass.
struct ColumnBox {
    int r = 0, n = 0, h = 0, ringRows = 0, made = 0;
    float inv = 1.f;
    float* acc = nullptr;
    float* ring = nullptr;

    float* row(int y) const { return ring + std::size_t(y % ringRows) * n; }

    template<typename Source>
    void start(Source source)
    {
        made = 0;
        std::fill(acc, acc + n, 0.f);
        for (int k = -r; k <= r; ++k) {
            const float* s = source(std::clamp(k, 0, h - 1));
            int x = 0;
            for (; x + 4 <= n; x += 4)
                store4(acc + x, load4(acc + x) + load4(s + x));
            for (; x < n; ++x)
                acc[x] += s[x];
        }
    }

    // Writes row `made` to d and moves the window one row down.
    template<typename Source>
    void next(Source source, float* d)
    {
        columnStep(source(std::min(made + r + 1, h - 1)), source(std::max(made - r, 0)), acc, d, inv, n);
        ++made;
    }
};

// The three box passes down the columns of `src`; rows [y0, y0 + rows) go to the sink in
// pieces of whole pixels. Each pass reads the one before through a small ring, so a column
// block stays in cache.
bool boxColumns(const ImageDataRGB& src, int rows, const std::vector<int>& radii, int y0, const InterruptionFlag* flag,
    const GaussianBlurEffect::RowSink& sink)
{
    const int w = src.width() * 3, h = src.height();
    const int y1 = y0 + rows;
    // About three blocks a thread, each wide enough for the prefetcher; whole pixels and
    // whole vectors.
    const int threads = ThreadPool::shared().threadCount();
    const int kBlock = std::clamp(((w + 3 * threads - 1) / (3 * threads) + 47) / 48 * 48, 192, 768);
    const int blocks = (w + kBlock - 1) / kBlock;
    const int ring1 = 2 * radii[1] + 2, ring2 = 2 * radii[2] + 2;
    return parallelRows(
        blocks, [&](int b0, int b1) {
            std::vector<float> buffer(std::size_t(kBlock) * (4 + ring1 + ring2));
            for (int b = b0; b < b1; ++b) {
                const int c0 = b * kBlock, n = std::min(kBlock, w - c0);
                ColumnBox p[3];
                float* next = buffer.data();
                const int rings[3] = {ring1, ring2, 1};
                for (int i = 0; i < 3; ++i) {
                    p[i].r = radii[i];
                    p[i].n = n;
                    p[i].h = h;
                    p[i].ringRows = rings[i];
                    p[i].inv = 1.f / float(2 * radii[i] + 1);
                    p[i].acc = next;
                    next += kBlock;
                    p[i].ring = next;
                    next += std::size_t(kBlock) * (i < 2 ? rings[i] : 0);
                }
                float* out = next;
                auto source0 = [&](int y) { return reinterpret_cast<const float*>(src.row(y)) + c0; };
                auto source1 = [&](int y) {
                    while (p[0].made <= y)
                        p[0].next(source0, p[0].row(p[0].made));
                    return p[0].row(y);
                };
                auto source2 = [&](int y) {
                    while (p[1].made <= y)
                        p[1].next(source1, p[1].row(p[1].made));
                    return p[1].row(y);
                };
                p[0].start(source0);
                p[1].start(source1);
                p[2].start(source2);
                for (int y = 0; y < y1; ++y) {
                    p[2].next(source2, out);
                    if (y >= y0)
                        sink(y - y0, c0 / 3, reinterpret_cast<const PixelRGBf*>(out), n / 3);
                }
            }
        },
        flag, 1);
}

// Direct kernel along rows of `input`, keeping columns [x0, x0 + tmp.width()).
bool kernelRows(const ImageDataRGB& input, ImageDataRGB& tmp, const std::vector<float>& k, int x0, const InterruptionFlag* flag)
{
    const int w = input.width(), r = int(k.size() / 2), ow = tmp.width();
    return parallelRows(
        input.height(), [&](int y0, int y1) {
            std::vector<PixelRGBf> padded(ow + 2 * r);
            for (int y = y0; y < y1; ++y) {
                const PixelRGBf* row = input.row(y);
                for (int x = -r; x < ow + r; ++x)
                    padded[x + r] = row[std::clamp(x0 + x, 0, w - 1)];
                PixelRGBf* d = tmp.row(y);
                for (int x = 0; x < ow; ++x) {
                    PixelRGBf acc {0.f, 0.f, 0.f};
                    for (int i = 0; i <= 2 * r; ++i)
                        acc += padded[x + i] * k[i];
                    d[x] = acc;
                }
            }
        },
        flag, 8);
}

// Direct kernel down the columns of `src`; rows [y0, y0 + rows) go to the sink.
bool kernelColumns(const ImageDataRGB& src, int rows, const std::vector<float>& k, int y0, const InterruptionFlag* flag,
    const GaussianBlurEffect::RowSink& sink)
{
    const int w = src.width(), h = src.height(), r = int(k.size() / 2);
    return parallelRows(
        rows, [&](int b0, int b1) {
            std::vector<PixelRGBf> d(static_cast<std::size_t>(w));
            for (int y = b0; y < b1; ++y) {
                std::fill(d.begin(), d.end(), PixelRGBf {0.f, 0.f, 0.f});
                for (int i = -r; i <= r; ++i) {
                    const PixelRGBf* s = src.row(std::clamp(y0 + y + i, 0, h - 1));
                    const float kv = k[i + r];
                    for (int x = 0; x < w; ++x)
                        d[x] += s[x] * kv;
                }
                sink(y, 0, d.data(), w);
            }
        },
        flag, 8);
}

} // namespace

const std::vector<ParameterDescription>& GaussianBlurEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "radius", .min = 0.f, .max = 25.f, .defaultValue = 1.f},
    };
    return table;
}

float GaussianBlurEffect::sigma(const EffectRenderContext& context) const
{
    return context.relativeLength(value("radius") / 100.f);
}

int GaussianBlurEffect::margin(const EffectRenderContext& context) const
{
    float s = sigma(context);
    if (s < 0.3f)
        return 0;
    if (useBoxes(s)) {
        int m = 0;
        for (int r : boxRadii(s))
            m += r;
        return m + 1;
    }
    return int(std::ceil(3.f * s)) + 1;
}

bool GaussianBlurEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const RenderRegions r = preflight(input, inRect, output, outRect);
    if (sigma(context) < 0.3f && r.inPlace())
        return true;
    // The rows pass reads all of the input before any output row is stored, so input and
    // output may be the same image.
    return renderRows(input, inRect, outRect, context, [&](int y, int x, const PixelRGBf* pixels, int count) {
        std::memmove(r.out.at(outRect.x + x, outRect.y + y), pixels, sizeof(PixelRGBf) * std::size_t(count));
    });
}

bool GaussianBlurEffect::renderRows(const ImageDataRGB& input, const _Rect<int>& inRect, const _Rect<int>& outRect,
    const EffectRenderContext& context, const RowSink& sink) const
{
    const float s = sigma(context);
    const InputRegion in = preflight(input, inRect, outRect);
    const InterruptionFlag* flag = context.flag;
    if (s < 0.3f) {
        return parallelRows(
            outRect.height, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    sink(y, 0, in.at(outRect.x, outRect.y + y), outRect.width);
            },
            flag);
    }
    // The rows pass keeps the output's columns of every input row; the columns pass then
    // keeps the output's rows.
    const int dx = outRect.x - inRect.x, dy = outRect.y - inRect.y;
    auto tmp = allocateImage({outRect.width, input.height()}, input.colorProfileType());
    if (useBoxes(s)) {
        auto radii = boxRadii(s);
        return boxRows(input, *tmp, radii, dx, flag) && boxColumns(*tmp, outRect.height, radii, dy, flag, sink);
    }
    auto k = gaussianKernel(s);
    return kernelRows(input, *tmp, k, dx, flag) && kernelColumns(*tmp, outRect.height, k, dy, flag, sink);
}

// Tone curve -------------------------------------------------------------------------------

const std::vector<ParameterDescription>& ToneCurveEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "amount", .min = 0.f, .max = 1.f, .defaultValue = 1.f},
    };
    return table;
}

std::vector<std::pair<float, float>> ToneCurveEffect::controlPoints() const
{
    std::vector<std::pair<float, float>> points;
    const auto* values = std::get_if<std::vector<float>>(&m_parameters[std::size_t(requireParameter(*this, "amount"))].optionalData());
    if (!values)
        return points;
    for (std::size_t i = 0; i + 1 < values->size(); i += 2) {
        float x = (*values)[i], y = (*values)[i + 1];
        if (std::isfinite(x) && std::isfinite(y))
            points.emplace_back(std::clamp(x, 0.f, 1.f), std::clamp(y, 0.f, 1.f));
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end(), [](auto& p, auto& q) { return p.first == q.first; }), points.end());
    if (points.size() < 2)
        points.clear();
    return points;
}

bool ToneCurveEffect::isIdentity() const
{
    if (value("amount") == 0.f)
        return true;
    auto points = controlPoints();
    return std::all_of(points.begin(), points.end(), [](auto& p) { return p.first == p.second; });
}

namespace {

struct CurveTable {
    static constexpr int kSize = 4096;
    std::vector<float> lut; // kSize + 1 samples over 0..1
    float x0 = 0.f, y0 = 0.f, slope0 = 1.f;
    float x1 = 1.f, y1 = 1.f, slope1 = 1.f;

    explicit CurveTable(const std::vector<std::pair<float, float>>& p)
    {
        const std::size_t n = p.size();
        std::vector<float> d(n - 1), m(n);
        for (std::size_t i = 0; i + 1 < n; ++i)
            d[i] = (p[i + 1].second - p[i].second) / (p[i + 1].first - p[i].first);
        m[0] = d[0];
        m[n - 1] = d[n - 2];
        for (std::size_t i = 1; i + 1 < n; ++i)
            m[i] = (d[i - 1] * d[i] <= 0.f) ? 0.f : (d[i - 1] + d[i]) * 0.5f;
        // Fritsch-Carlson: keeps each piece monotone.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (d[i] == 0.f) {
                m[i] = m[i + 1] = 0.f;
                continue;
            }
            float a = m[i] / d[i], b = m[i + 1] / d[i], h = a * a + b * b;
            if (h > 9.f) {
                float t = 3.f / std::sqrt(h);
                m[i] = t * a * d[i];
                m[i + 1] = t * b * d[i];
            }
        }
        x0 = p.front().first;
        y0 = p.front().second;
        slope0 = m[0];
        x1 = p.back().first;
        y1 = p.back().second;
        slope1 = m[n - 1];
        lut.resize(kSize + 1);
        std::size_t seg = 0;
        for (int i = 0; i <= kSize; ++i) {
            float x = float(i) / kSize;
            if (x <= x0) {
                lut[i] = y0 + slope0 * (x - x0);
                continue;
            }
            if (x >= x1) {
                lut[i] = y1 + slope1 * (x - x1);
                continue;
            }
            while (seg + 2 < n && x > p[seg + 1].first)
                ++seg;
            float h = p[seg + 1].first - p[seg].first, t = (x - p[seg].first) / h;
            float t2 = t * t, t3 = t2 * t;
            lut[i] = (2 * t3 - 3 * t2 + 1) * p[seg].second + (t3 - 2 * t2 + t) * h * m[seg]
                + (-2 * t3 + 3 * t2) * p[seg + 1].second + (t3 - t2) * h * m[seg + 1];
        }
    }

    float operator()(float v) const
    {
        if (!(v >= 0.f))
            return v < 0.f ? y0 + slope0 * (v - x0) : 0.f;
        if (v >= 1.f)
            return x1 >= 1.f ? lut[kSize] + slope1 * (v - 1.f) : y1 + slope1 * (v - x1);
        float f = v * kSize;
        int i = int(f);
        float t = f - i;
        return lut[i] + (lut[i + 1] - lut[i]) * t;
    }
};

// The curve over n floats, four at a time, with the arithmetic of CurveTable::operator()
// lane by lane.
KORD_PIXEL_LOOP void curveFloats(const CurveTable& c, float amount, const float* s, float* d, int n)
{
    const float* table = c.lut.data();
    const float x1 = c.x1, y1 = c.y1, slope1 = c.slope1;
    const float aboveBase = x1 >= 1.f ? table[CurveTable::kSize] : y1, aboveFrom = x1 >= 1.f ? 1.f : x1;
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const vf v = load4(s + i);
        const vi inside = (v >= 0.f) & (v < 1.f);
        const vf f = inside ? v * float(CurveTable::kSize) : 0.f;
        const vi k = truncToInt(f);
        const vf t = f - toFloat(k);
        // Each lane's two neighbouring entries in one read, then split into lo and hi.
#if defined(__SSE__)
        const __m128 zero = _mm_setzero_ps();
        const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(table + k[0])),
            reinterpret_cast<const __m64*>(table + k[1]));
        const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(table + k[2])),
            reinterpret_cast<const __m64*>(table + k[3]));
        const vf lo = vf(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
        const vf hi = vf(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
#else
        const float *e0 = table + k[0], *e1 = table + k[1], *e2 = table + k[2], *e3 = table + k[3];
        const vf lo {e0[0], e1[0], e2[0], e3[0]}, hi {e0[1], e1[1], e2[1], e3[1]};
#endif
        vf mapped = lo + (hi - lo) * t;
        if (!(inside[0] & inside[1] & inside[2] & inside[3])) {
            const vf below = c.y0 + c.slope0 * (v - c.x0), above = aboveBase + slope1 * (v - aboveFrom);
            mapped = inside ? mapped : (v < 0.f ? below : (v >= 1.f ? above : 0.f));
        }
        store4(d + i, v + (mapped - v) * amount);
    }
    for (; i < n; ++i)
        d[i] = s[i] + (c(s[i]) - s[i]) * amount;
}

class ToneCurveKernel : public PixelKernel {
public:
    ToneCurveKernel(const std::vector<std::pair<float, float>>& points, float amount) : m_curve(points), m_amount(amount) { }
    void apply(const PixelRGBf* in, PixelRGBf* out, int count, int, int) const override
    {
        // The channels share the curve: the row is taken as floats.
        curveFloats(m_curve, m_amount, &in[0].r, &out[0].r, count * 3);
    }

private:
    CurveTable m_curve;
    float m_amount;
};

} // namespace

std::unique_ptr<PixelKernel> ToneCurveEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    auto points = controlPoints();
    const float amount = value("amount");
    if (points.empty() || amount == 0.f)
        return copyKernel();
    return std::make_unique<ToneCurveKernel>(points, amount);
}

} // namespace kord
