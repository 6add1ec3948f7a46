#pragma once

// Shared pieces of the tone and colour effects: the row-band loop, batches of pixels in
// structure-of-arrays form with four-lane vector helpers, luminance, tables over [0, inf) and
// [0, 1], colour conversions and 3x3 matrices.

#include "engine/ColorMath.h"
#include "engine/Effect.h"
#include "engine/Float4.h"
#include "engine/Log.h"
#include "engine/TransferCurves.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kord::effects {

// Four floats (or ints) worked on together: GCC's vector extension, lowered to the target's
// SIMD instructions whatever the optimisation flags. Comparisons give lane masks (-1 / 0)
// that `mask ? a : b` selects with.
// Loads and stores are Float4.h's load4() and store4().
using vf = Float4;
using vi = Int4;
inline constexpr int kLanes = 4;

KORD_PIXEL_INLINE vf splat(float x) { return vf {x, x, x, x}; }
KORD_PIXEL_INLINE vf vmin(vf a, vf b) { return a < b ? a : b; }
KORD_PIXEL_INLINE vf vmax(vf a, vf b) { return a > b ? a : b; }
// Clamps to [lo, hi]; NaN becomes lo.
KORD_PIXEL_INLINE vf vclamp(vf x, vf lo, vf hi) { return x > lo ? (x < hi ? x : hi) : lo; }
KORD_PIXEL_INLINE vi truncToInt(vf x) { return __builtin_convertvector(x, vi); }
KORD_PIXEL_INLINE vf toFloat(vi x) { return __builtin_convertvector(x, vf); }
// floor for |x| < 2^31.
KORD_PIXEL_INLINE vf vfloor(vf x)
{
    const vf t = toFloat(truncToInt(x));
    return t > x ? t - 1.f : t;
}
KORD_PIXEL_INLINE vf vsqrt(vf x)
{
#if defined(__SSE__)
    return vf(_mm_sqrt_ps(__m128(x)));
#else
    for (int i = 0; i < kLanes; ++i)
        x[i] = std::sqrt(x[i]);
    return x;
#endif
}

// True when any lane of a mask is set.
KORD_PIXEL_INLINE bool anyLane(vi mask)
{
#if defined(__SSE__)
    return _mm_movemask_ps(__m128(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Pixels of a row in structure-of-arrays form.
inline constexpr int kBatch = 64;
struct PixelBatch {
    alignas(64) float r[kBatch];
    alignas(64) float g[kBatch];
    alignas(64) float b[kBatch];

    // Pixels [0, n) from src; the rest of the batch is zero.
    void load(const PixelRGBf* src, int n);
    void store(PixelRGBf* dst, int n) const;
};

// f(PixelBatch&) over `count` pixels from `in` to `out`, batch by batch from the first pixel
// (the loop of a batch kernel, for row functions built with KORD_PIXEL_LOOP).
template<typename F>
KORD_PIXEL_INLINE void forEachBatch(const PixelRGBf* in, PixelRGBf* out, int count, F f)
{
    PixelBatch batch;
    for (int i = 0; i < count; i += kBatch) {
        const int n = std::min(kBatch, count - i);
        batch.load(in + i, n);
        f(batch);
        batch.store(out + i, n);
    }
}

// A kernel of a batch function f(PixelBatch&, int x, int y), x and y being the render-space
// position of the batch's first pixel. Batches start at the first pixel given; the lanes of a
// batch are independent, so where rows are cut does not change the result.
template<typename F>
class BatchKernel final : public PixelKernel {
public:
    explicit BatchKernel(F f) : m_f(std::move(f)) { }
    void apply(const PixelRGBf* in, PixelRGBf* out, int count, int x, int y) const override
    {
        PixelBatch batch;
        for (int i = 0; i < count; i += kBatch) {
            const int n = std::min(kBatch, count - i);
            batch.load(in + i, n);
            m_f(batch, x + i, y);
            batch.store(out + i, n);
        }
    }

private:
    F m_f;
};

template<typename F>
std::unique_ptr<PixelKernel> batchKernel(F f)
{
    return std::make_unique<BatchKernel<F>>(std::move(f));
}

// A kernel of a row function f(const PixelRGBf* in, PixelRGBf* out, int count, int x, int y).
template<typename F>
class RowKernel final : public PixelKernel {
public:
    explicit RowKernel(F f) : m_f(std::move(f)) { }
    void apply(const PixelRGBf* in, PixelRGBf* out, int count, int x, int y) const override { m_f(in, out, count, x, y); }

private:
    F m_f;
};

template<typename F>
std::unique_ptr<PixelKernel> rowKernel(F f)
{
    return std::make_unique<RowKernel<F>>(std::move(f));
}

// The kernel that changes nothing.
std::unique_ptr<PixelKernel> copyKernel();

// Rec. 709 luminance weights (the working primaries' luminance is close enough for masks).
inline constexpr float kLumR = colormath::kLumaR, kLumG = colormath::kLumaG, kLumB = colormath::kLumaB;
inline float luminance(const PixelRGBf& p) { return kLumR * p.r + kLumG * p.g + kLumB * p.b; }
KORD_PIXEL_INLINE vf luminance(vf r, vf g, vf b) { return kLumR * r + kLumG * g + kLumB * b; }
// Luminance of lanes [i, i + kLanes) of a batch.
KORD_PIXEL_INLINE vf luminance(const PixelBatch& p, int i) { return luminance(load4(p.r + i), load4(p.g + i), load4(p.b + i)); }

// log2 and exp2 that vectorise (relative error below 1e-6); fastLog2 wants x > 0.
inline float fastLog2(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Mantissa in [sqrt(1/2), sqrt(2)), exponent adjusted to match.
    const std::uint32_t offset = bits - 0x3f3504f3u;
    const int exponent = int(offset) >> 23;
    bits = (offset & 0x007fffffu) + 0x3f3504f3u;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    const float t = (m - 1.f) / (m + 1.f), t2 = t * t;
    const float series = t * (2.885390082f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * 0.412198583f)));
    return float(exponent) + series;
}

inline float fastExp2(float x)
{
    x = std::clamp(x, -126.f, 127.f);
    const float fl = std::floor(x), f = x - fl;
    const float p = 1.f + f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * (0.00133335581f + f * (0.000154035304f + f * 0.0000152527339f))))));
    const std::uint32_t bits = std::uint32_t(int(fl) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// The same four at a time, equal lane by lane to the scalar forms.
KORD_PIXEL_INLINE vf fastLog2(vf x)
{
    vi bits;
    std::memcpy(&bits, &x, sizeof bits);
    const vi offset = bits - 0x3f3504f3;
    const vi exponent = offset >> 23;
    bits = (offset & 0x007fffff) + 0x3f3504f3;
    vf m;
    std::memcpy(&m, &bits, sizeof m);
    const vf t = (m - 1.f) / (m + 1.f), t2 = t * t;
    const vf series = t * (2.885390082f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * 0.412198583f)));
    return toFloat(exponent) + series;
}

KORD_PIXEL_INLINE vf fastExp2(vf x)
{
    x = vclamp(x, splat(-126.f), splat(127.f));
    const vf fl = vfloor(x), f = x - fl;
    const vf p = 1.f + f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * (0.00133335581f + f * (0.000154035304f + f * 0.0000152527339f))))));
    const vi bits = (truncToInt(fl) + 127) << 23;
    vf scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// Perceptual encoding used by tone zones and curves (a 2.2 power; linear below 0).
inline float encodeGamma(float v) { return v > 0.f ? std::pow(v, 1.f / 2.2f) : v; }
inline float decodeGamma(float e) { return e > 0.f ? std::pow(e, 2.2f) : e; }

// sRGB transfer curve, for LUT files and curves drawn over display values.
using kord::srgbDecode;
using kord::srgbEncode;

// A function of a non-negative value tabulated over [0, inf): samples are taken at
// u = sqrt(v / (1 + v)), which gives fine steps in the shadows and still reaches far
// highlights. Above the last sample the function goes on proportionally.
class ToneTable {
public:
    static constexpr int kSize = 4096;
    static constexpr float kMaxValue = 65504.f;
    ToneTable() = default;
    explicit ToneTable(const std::function<float(float)>& f) { build(f); }
    void build(const std::function<float(float)>& f);
    bool isEmpty() const { return m_cells.empty(); }

    float operator()(float v) const
    {
        if (!(v > 0.f))
            return v; // negatives (and NaN) pass unchanged
        if (v >= kMaxValue)
            return m_top * (v / kMaxValue);
        const float u = std::sqrt(v / (1.f + v)) * m_invStep;
        const int i = std::min(int(u), kSize - 1);
        const float t = u - float(i);
        return m_cells[2 * i] + m_cells[2 * i + 1] * t;
    }
    // The same for kBatch values; `out` may be `in`.
    KORD_PIXEL_INLINE void lookup(const float* in, float* out) const { lookup(in, out, kBatch); }
    // The same for n values, n a multiple of kLanes.
    void lookup(const float* in, float* out, int n) const;
    // The same for four values.
    KORD_PIXEL_INLINE vf lookup4(vf v) const { return lookup4(v, m_cells.data(), splat(m_top)); }

    // Cells of kSize pairs (sample, step to the next sample), the last sample and the scale
    // of positions, for lookups that mix tables lane by lane.
    const float* cells() const { return m_cells.data(); }
    float top() const { return m_top; }
    float invStep() const { return m_invStep; }
    // Four values, each through the cells at its lane's pointer (see cells()).
    static vf lookup4(vf v, const float* const (&cells)[kLanes], vf top, float invStep);

private:
    vf lookup4(vf v, const float* cells, vf top) const;
    std::vector<float> m_cells;
    float m_top = 0.f;
    float m_invStep = 0.f;
};

// Samples c[k] and steps c[k + 1] - c[k] of four cells (k per lane) of a table stored as
// pairs (sample, step): one 8-byte load a lane.
KORD_PIXEL_INLINE void loadCells(const float* const (&cells)[kLanes], vi k, vf& lo, vf& step)
{
#if defined(__SSE2__)
    const __m128i ki = __m128i(k);
    const int k0 = _mm_cvtsi128_si32(ki), k1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ki, 0x55));
    const int k2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ki, 0xaa)), k3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ki, 0xff));
    __m128 a = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(cells[0] + 2 * k0)));
    __m128 b = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(cells[2] + 2 * k2)));
    a = _mm_loadh_pi(a, reinterpret_cast<const __m64*>(cells[1] + 2 * k1));
    b = _mm_loadh_pi(b, reinterpret_cast<const __m64*>(cells[3] + 2 * k3));
    lo = vf(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    step = vf(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
#else
    for (int j = 0; j < kLanes; ++j) {
        lo[j] = cells[j][2 * k[j]];
        step[j] = cells[j][2 * k[j] + 1];
    }
#endif
}

KORD_PIXEL_INLINE vf ToneTable::lookup4(vf v, const float* const (&cells)[kLanes], vf top, float invStep)
{
    const vf x = (v > 0.f) & (v < kMaxValue) ? v : 0.f;
    const vf u = vsqrt(x / (1.f + x)) * invStep;
    const vi k = truncToInt(vmin(u, splat(float(kSize - 1))));
    vf lo, step;
    loadCells(cells, k, lo, step);
    vf mapped = lo + step * (u - toFloat(k));
    // Above the last sample the table goes on proportionally.
    const vi far = v >= kMaxValue;
    if (__builtin_expect(anyLane(far), 0))
        mapped = far ? top * (v / kMaxValue) : mapped;
    // Negatives and NaN pass unchanged.
    return v > 0.f ? mapped : v;
}

KORD_PIXEL_INLINE vf ToneTable::lookup4(vf v, const float* cells, vf top) const
{
    return lookup4(v, {cells, cells, cells, cells}, top, m_invStep);
}

// A table over [0, 1] of kSize + 1 samples, read with linear interpolation; inputs outside
// are clamped.
class UnitTable {
public:
    static constexpr int kSize = 4096;
    UnitTable() = default;
    explicit UnitTable(const std::function<float(float)>& f);
    float operator()(float v) const
    {
        const float u = std::clamp(v, 0.f, 1.f) * kSize;
        const int i = std::min(int(u), kSize - 1);
        const float t = u - float(i);
        return m_cells[2 * i] + m_cells[2 * i + 1] * t;
    }
    // The same for kBatch values (NaN reads as 0); `out` may be `in`.
    void lookup(const float* in, float* out) const;
    KORD_PIXEL_INLINE vf lookup4(vf v) const
    {
        const vf u = vclamp(v, splat(0.f), splat(1.f)) * float(kSize);
        const vi k = truncToInt(vmin(u, splat(float(kSize - 1))));
        const float* c = m_cells.data();
        vf lo, step;
        loadCells({c, c, c, c}, k, lo, step);
        return lo + step * (u - toFloat(k));
    }

private:
    std::vector<float> m_cells; // pairs (sample, step to the next sample)
};

// Scales each pixel of a batch so that its luminance becomes table(luminance).
void applyLuminanceTable(const ToneTable& table, PixelBatch& p);

// Hue in [0, 1), saturation and value of a linear RGB colour (HSV of the values as they are).
void rgbToHsv(const PixelRGBf& p, float& h, float& s, float& v);
PixelRGBf hsvToRgb(float h, float s, float v);
// The same four at a time, without branches, equal lane by lane to the scalar forms.
KORD_PIXEL_INLINE void rgbToHsv(vf r, vf g, vf b, vf& h, vf& s, vf& v)
{
    const vf mx = vmax(r, vmax(g, b)), mn = vmin(r, vmin(g, b));
    const vf c = mx - mn;
    v = mx;
    s = mx > 0.f ? c / (mx > 0.f ? mx : 1.f) : 0.f;
    const vf cs = c > 0.f ? c : 1.f;
    // One division for the three sectors: the numerator is chosen first.
    const vi red = mx == r, green = mx == g;
    const vf q = (red ? g - b : (green ? b - r : r - g)) / cs;
    vf hh = red ? q : q + (green ? splat(2.f) : splat(4.f));
    hh /= 6.f;
    hh = hh < 0.f ? hh + 1.f : hh;
    hh = hh >= 1.f ? hh - 1.f : hh;
    h = c > 0.f ? hh : 0.f;
}

KORD_PIXEL_INLINE void hsvToRgb(vf h, vf s, vf v, vf& r, vf& g, vf& b)
{
    // Channel n's value is v - v s clamp(min(k, 4 - k), 0, 1) with k = (n + 6 h) mod 6.
    const vf hh = (h - vfloor(h)) * 6.f;
    const vf vs = v * s;
    auto channel = [&](float n) {
        vf k = hh + n;
        k = k >= 6.f ? k - 6.f : k;
        return v - vs * vclamp(vmin(k, 4.f - k), splat(0.f), splat(1.f));
    };
    r = channel(5.f);
    g = channel(3.f);
    b = channel(1.f);
}

// A colour given as hue, saturation, brightness (0..1 each, as the editors show it) in
// linear light.
PixelRGBf linearColorFromHsb(float h, float s, float b);

struct Matrix3 {
    std::array<float, 9> m {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};
    static Matrix3 identity() { return {}; }
    PixelRGBf operator()(const PixelRGBf& p) const
    {
        return {m[0] * p.r + m[1] * p.g + m[2] * p.b, m[3] * p.r + m[4] * p.g + m[5] * p.b,
            m[6] * p.r + m[7] * p.g + m[8] * p.b};
    }
    // Every pixel of a batch.
    void apply(PixelBatch& p) const;
    Matrix3 operator*(const Matrix3& o) const;
    // Identity when singular.
    Matrix3 inverse() const;
    bool isIdentity(float tolerance = 1e-6f) const;
};

// Saturation and vibrance around the pixel's luminance, both -100..100. Vibrance acts more on
// weakly saturated colours.
struct SaturationAdjust {
    float saturation = 0.f;
    float vibrance = 0.f;
    bool isIdentity() const { return saturation == 0.f && vibrance == 0.f; }
    PixelRGBf operator()(const PixelRGBf& p) const
    {
        const float l = luminance(p);
        const float mx = std::max({p.r, p.g, p.b}), mn = std::min({p.r, p.g, p.b});
        const float sat = mx > 1e-6f ? std::clamp((mx - mn) / mx, 0.f, 1.f) : 0.f;
        const float v = vibrance / 100.f, u = 1.f - sat;
        const float k = std::max(0.f, (1.f + saturation / 100.f) * (1.f + v * u * u));
        return {l + (p.r - l) * k, l + (p.g - l) * k, l + (p.b - l) * k};
    }
    void apply(PixelBatch& p) const;
};

// Rescales q to the luminance of p where q's luminance is above 1e-9.
KORD_PIXEL_INLINE void keepLuminance(vf pr, vf pg, vf pb, vf& qr, vf& qg, vf& qb)
{
    const vf lq = luminance(qr, qg, qb);
    const vf k = lq > 1e-9f ? luminance(pr, pg, pb) / (lq > 1e-9f ? lq : 1.f) : 1.f;
    qr *= k;
    qg *= k;
    qb *= k;
}

// Smooth step of x between edge0 and edge1.
inline float smoothstep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
}

// Index of a parameter by identifier, asserting it exists in the table.
int requireParameter(const Effect& effect, const char* id);

// Numbers read from a parameter's kind-1 optional data (empty when it holds none).
const std::vector<float>* floatData(const Parameter& parameter);
// A path read from a parameter's optional data (text); empty when it holds none.
std::string pathData(const Parameter& parameter);

// Base of the effects of this folder: the table comes from Derived::parameterTable().
template<typename Derived>
class TableEffect : public Effect {
public:
    Ptr copy() const override { return std::make_shared<Derived>(static_cast<const Derived&>(*this)); }

protected:
    explicit TableEffect(std::string id) : Effect(std::move(id), Derived::parameterTable()) { }
    float value(const char* id) const { return parameterValue(std::size_t(requireParameter(*this, id))); }
    bool atDefault(const char* id) const
    {
        const auto& p = m_parameters[std::size_t(requireParameter(*this, id))];
        return p.value() == p.defaultValue();
    }
};

// Per-pixel helpers, inline so that a loop built for a wider instruction set (KORD_PIXEL_LOOP)
// takes them along.

KORD_PIXEL_INLINE void PixelBatch::load(const PixelRGBf* src, int n)
{
    if (n == kBatch) {
        // Four pixels are three vectors: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
        const float* f = &src[0].r;
        for (int i = 0; i < kBatch; i += kLanes, f += 3 * kLanes) {
            const vf a0 = load4(f), a1 = load4(f + 4), a2 = load4(f + 8);
            store4(r + i, __builtin_shuffle(__builtin_shuffle(a0, a1, vi {0, 3, 6, 0}), a2, vi {0, 1, 2, 5}));
            store4(g + i, __builtin_shuffle(__builtin_shuffle(a0, a1, vi {1, 4, 7, 0}), a2, vi {0, 1, 2, 6}));
            store4(b + i, __builtin_shuffle(__builtin_shuffle(a0, a1, vi {2, 5, 0, 0}), a2, vi {0, 1, 4, 7}));
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        r[i] = src[i].r;
        g[i] = src[i].g;
        b[i] = src[i].b;
    }
    for (int i = n; i < kBatch; ++i)
        r[i] = g[i] = b[i] = 0.f;
}

KORD_PIXEL_INLINE void PixelBatch::store(PixelRGBf* dst, int n) const
{
    if (n == kBatch) {
        float* f = &dst[0].r;
        for (int i = 0; i < kBatch; i += kLanes, f += 3 * kLanes) {
            const vf vr = load4(r + i), vg = load4(g + i), vb = load4(b + i);
            store4(f, __builtin_shuffle(__builtin_shuffle(vr, vg, vi {0, 4, 0, 1}), vb, vi {0, 1, 4, 3}));
            store4(f + 4, __builtin_shuffle(__builtin_shuffle(vg, vb, vi {1, 5, 2, 0}), vr, vi {0, 1, 6, 2}));
            store4(f + 8, __builtin_shuffle(__builtin_shuffle(vr, vg, vi {3, 7, 0, 0}), vb, vi {6, 0, 1, 7}));
        }
        return;
    }
    for (int i = 0; i < n; ++i)
        dst[i] = {r[i], g[i], b[i]};
}

KORD_PIXEL_INLINE void ToneTable::lookup(const float* in, float* out, int n) const
{
    const float* cells = m_cells.data();
    const vf top = splat(m_top);
    for (int i = 0; i < n; i += kLanes)
        store4(out + i, lookup4(load4(in + i), cells, top));
}

KORD_PIXEL_INLINE void UnitTable::lookup(const float* in, float* out) const
{
    for (int i = 0; i < kBatch; i += kLanes)
        store4(out + i, lookup4(load4(in + i)));
}

KORD_PIXEL_INLINE void applyLuminanceTable(const ToneTable& table, PixelBatch& p)
{
    alignas(16) float l[kBatch], mapped[kBatch];
    for (int i = 0; i < kBatch; i += kLanes)
        store4(l + i, luminance(p, i));
    table.lookup(l, mapped);
    for (int i = 0; i < kBatch; i += kLanes) {
        const vf li = load4(l + i);
        const vf k = li > 1e-9f ? load4(mapped + i) / (li > 1e-9f ? li : 1.f) : 1.f;
        store4(p.r + i, load4(p.r + i) * k);
        store4(p.g + i, load4(p.g + i) * k);
        store4(p.b + i, load4(p.b + i) * k);
    }
}

KORD_PIXEL_INLINE void Matrix3::apply(PixelBatch& p) const
{
    for (int i = 0; i < kBatch; i += kLanes) {
        const vf r = load4(p.r + i), g = load4(p.g + i), b = load4(p.b + i);
        store4(p.r + i, m[0] * r + m[1] * g + m[2] * b);
        store4(p.g + i, m[3] * r + m[4] * g + m[5] * b);
        store4(p.b + i, m[6] * r + m[7] * g + m[8] * b);
    }
}

KORD_PIXEL_INLINE void SaturationAdjust::apply(PixelBatch& p) const
{
    const float v = vibrance / 100.f, gain = 1.f + saturation / 100.f;
    for (int i = 0; i < kBatch; i += kLanes) {
        const vf r = load4(p.r + i), g = load4(p.g + i), b = load4(p.b + i);
        const vf l = luminance(r, g, b);
        const vf mx = vmax(r, vmax(g, b)), mn = vmin(r, vmin(g, b));
        const vf sat = mx > 1e-6f ? vclamp((mx - mn) / (mx > 1e-6f ? mx : 1.f), splat(0.f), splat(1.f)) : 0.f;
        const vf u = 1.f - sat;
        const vf k = vmax(splat(0.f), gain * (1.f + v * u * u));
        store4(p.r + i, l + (r - l) * k);
        store4(p.g + i, l + (g - l) * k);
        store4(p.b + i, l + (b - l) * k);
    }
}

} // namespace kord::effects
