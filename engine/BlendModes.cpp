#include "engine/BlendModes.h"

#include "engine/ColorMath.h"
#include "engine/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Linear data may exceed 1. Per mode, above 1:
// Normal, Multiply, Darken, Lighten, Difference: the plain formula, unbounded.
// Subtract: base - blend, floored at 0.
// Screen: 1-(1-a)(1-b) while both are <= 1, else max(a, b), so brighter never turns darker.
// Overlay, Hard Light: built from Multiply and the Screen above, so they keep that rule.
// Color Burn: 1-(1-a)/b, floored at 0; a base above 1 stays above 1.
// Soft Light: a base above 1 is kept as it is; a blend above 1 acts as 1.
// Luminosity, Hue, Color: linear Rec. 709 luminance; colours are clipped only below 0.

namespace kord {

namespace {

inline float screen(float a, float b)
{
    if (a <= 1.f && b <= 1.f)
        return a + b - a * b;
    return std::max(a, b);
}

inline float colorBurn(float a, float b)
{
    if (a >= 1.f)
        return a;
    if (b <= 0.f)
        return 0.f;
    return std::max(0.f, 1.f - (1.f - a) / b);
}

inline float hardLight(float a, float b)
{
    return b <= 0.5f ? a * 2.f * b : screen(a, 2.f * b - 1.f);
}

inline float softLight(float a, float b)
{
    if (a >= 1.f)
        return a;
    b = std::min(b, 1.f);
    if (b <= 0.5f)
        return a - (1.f - 2.f * b) * a * (1.f - a);
    float d = a <= 0.25f ? ((16.f * a - 12.f) * a + 4.f) * a : std::sqrt(std::max(a, 0.f));
    return a + (2.f * b - 1.f) * (d - a);
}

inline float lum(const PixelRGBf& p) { return colormath::luminance(p.r, p.g, p.b); }

inline PixelRGBf clipColor(PixelRGBf p)
{
    float l = lum(p);
    float n = std::min({p.r, p.g, p.b});
    if (n < 0.f && l > n) {
        float k = l / (l - n);
        p = {l + (p.r - l) * k, l + (p.g - l) * k, l + (p.b - l) * k};
    }
    if (l <= 0.f)
        return {std::max(p.r, 0.f), std::max(p.g, 0.f), std::max(p.b, 0.f)};
    return p;
}

inline PixelRGBf setLum(const PixelRGBf& p, float l)
{
    float d = l - lum(p);
    return clipColor({p.r + d, p.g + d, p.b + d});
}

inline float sat(const PixelRGBf& p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}); }

inline PixelRGBf setSat(PixelRGBf p, float s)
{
    float* c[3] = {&p.r, &p.g, &p.b};
    std::sort(c, c + 3, [](float* x, float* y) { return *x < *y; });
    float& mn = *c[0];
    float& md = *c[1];
    float& mx = *c[2];
    if (mx > mn) {
        md = (md - mn) * s / (mx - mn);
        mx = s;
    } else {
        md = mx = 0.f;
    }
    mn = 0.f;
    return p;
}

template<typename F>
inline PixelRGBf perChannel(const PixelRGBf& a, const PixelRGBf& b, F f)
{
    return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)};
}

} // namespace

PixelRGBf blendPixels(BlendModeType mode, const PixelRGBf& a, const PixelRGBf& b)
{
    switch (mode) {
    case BlendModeType::Normal: return b;
    case BlendModeType::Multiply: return {a.r * b.r, a.g * b.g, a.b * b.b};
    case BlendModeType::ColorBurn: return perChannel(a, b, colorBurn);
    case BlendModeType::Screen: return perChannel(a, b, screen);
    case BlendModeType::Overlay: return perChannel(a, b, [](float x, float y) { return hardLight(y, x); });
    case BlendModeType::SoftLight: return perChannel(a, b, softLight);
    case BlendModeType::Darken: return perChannel(a, b, [](float x, float y) { return std::min(x, y); });
    case BlendModeType::HardLight: return perChannel(a, b, hardLight);
    case BlendModeType::Lighten: return perChannel(a, b, [](float x, float y) { return std::max(x, y); });
    case BlendModeType::Difference: return perChannel(a, b, [](float x, float y) { return std::fabs(x - y); });
    case BlendModeType::Subtract: return perChannel(a, b, [](float x, float y) { return std::max(0.f, x - y); });
    case BlendModeType::Luminosity: return setLum(a, lum(b));
    case BlendModeType::Hue: return setLum(setSat(b, sat(a)), lum(a));
    case BlendModeType::Color: return setLum(b, lum(a));
    }
    return b;
}

namespace {

// One loop per mode and mask presence, so that the mode is not decided per pixel.
template<bool HasMask, typename F>
void blendLoop(const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count, float opacity, const float* mask, F f)
{
    for (int i = 0; i < count; ++i) {
        const float w = HasMask ? opacity * mask[i] : opacity;
        const PixelRGBf a = base[i];
        if (w == 0.f) {
            out[i] = a;
            continue;
        }
        const PixelRGBf c = f(a, blend[i]);
        out[i] = {a.r + (c.r - a.r) * w, a.g + (c.g - a.g) * w, a.b + (c.b - a.b) * w};
    }
}

// The weights of four pixels spread over the twelve floats that hold them.
template<bool HasMask>
KORD_PIXEL_INLINE void pixelWeights(float opacity, const float* mask, int i, Float4 w[3])
{
    if constexpr (HasMask) {
        const float w0 = opacity * mask[i], w1 = opacity * mask[i + 1], w2 = opacity * mask[i + 2], w3 = opacity * mask[i + 3];
        w[0] = Float4 {w0, w0, w0, w1};
        w[1] = Float4 {w1, w1, w2, w2};
        w[2] = Float4 {w2, w3, w3, w3};
    } else {
        w[0] = w[1] = w[2] = Float4 {opacity, opacity, opacity, opacity};
    }
}

// Normal mode over the floats of the row, four pixels (twelve floats) a step.
template<bool HasMask>
KORD_PIXEL_INLINE void normalLoop(const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count, float opacity,
    const float* mask)
{
    const float* a = &base[0].r;
    const float* b = &blend[0].r;
    float* o = &out[0].r;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Float4 w[3];
        pixelWeights<HasMask>(opacity, mask, i, w);
        for (int k = 0; k < 3; ++k) {
            const std::size_t f = std::size_t(i) * 3 + std::size_t(k) * 4;
            const Float4 av = load4(a + f), bv = load4(b + f);
            store4(o + f, av + (bv - av) * w[k]);
        }
    }
    for (; i < count; ++i) {
        const float w = HasMask ? opacity * mask[i] : opacity;
        const PixelRGBf pa = base[i], pb = blend[i];
        out[i] = {pa.r + (pb.r - pa.r) * w, pa.g + (pb.g - pa.g) * w, pa.b + (pb.b - pa.b) * w};
    }
}

// The lane-wise forms of screen() and softLight(): both sides worked out, the scalar one's
// choice taken per lane.
KORD_PIXEL_INLINE Float4 screen4(Float4 a, Float4 b)
{
    const Int4 inRange = (a <= 1.f) & (b <= 1.f);
    const Float4 s = a + b - a * b;
    const Float4 m = a < b ? b : a;
    return inRange ? s : m;
}

KORD_PIXEL_INLINE Float4 sqrt4(Float4 x)
{
#if defined(__SSE__)
    return Float4(_mm_sqrt_ps(__m128(x)));
#else
    for (int i = 0; i < 4; ++i)
        x[i] = std::sqrt(x[i]);
    return x;
#endif
}

KORD_PIXEL_INLINE Float4 softLight4(Float4 a, Float4 b)
{
    b = 1.f < b ? Float4 {1.f, 1.f, 1.f, 1.f} : b;
    const Float4 darker = a - (1.f - 2.f * b) * a * (1.f - a);
    const Float4 d = a <= 0.25f ? ((16.f * a - 12.f) * a + 4.f) * a : sqrt4(a < 0.f ? Float4 {0.f, 0.f, 0.f, 0.f} : a);
    const Float4 lighter = a + (2.f * b - 1.f) * (d - a);
    return a >= 1.f ? a : (b <= 0.5f ? darker : lighter);
}

// A per-channel mode over the floats of the row, four pixels a step: `vf` on four lanes,
// `f` (the same function on one value) for the pixels left over. Weight 0 keeps the base.
template<bool HasMask, typename VF, typename F>
KORD_PIXEL_INLINE void channelLoop(const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count, float opacity,
    const float* mask, VF vf, F f)
{
    const float* a = &base[0].r;
    const float* b = &blend[0].r;
    float* o = &out[0].r;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Float4 w[3];
        pixelWeights<HasMask>(opacity, mask, i, w);
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = std::size_t(i) * 3 + std::size_t(k) * 4;
            const Float4 av = load4(a + at), c = vf(av, load4(b + at));
            store4(o + at, w[k] == 0.f ? av : av + (c - av) * w[k]);
        }
    }
    blendLoop<HasMask>(base + i, blend + i, out + i, count - i, opacity, HasMask ? mask + i : mask,
        [f](const PixelRGBf& x, const PixelRGBf& y) { return perChannel(x, y, f); });
}

// The loops of the modes a layer stack uses most, built for AVX2 as well.
template<bool HasMask>
KORD_PIXEL_LOOP void normalRow(const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count, float opacity,
    const float* mask)
{
    normalLoop<HasMask>(base, blend, out, count, opacity, mask);
}

template<bool HasMask>
KORD_PIXEL_LOOP void screenRow(const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count, float opacity,
    const float* mask)
{
    channelLoop<HasMask>(base, blend, out, count, opacity, mask, screen4, screen);
}

template<bool HasMask>
KORD_PIXEL_LOOP void softLightRow(const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count, float opacity,
    const float* mask)
{
    channelLoop<HasMask>(base, blend, out, count, opacity, mask, softLight4, softLight);
}

template<bool HasMask>
void blendRowWith(BlendModeType mode, const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count,
    float opacity, const float* mask)
{
    auto run = [&](auto f) { blendLoop<HasMask>(base, blend, out, count, opacity, mask, f); };
    auto channels = [&](auto f) {
        run([f](const PixelRGBf& a, const PixelRGBf& b) { return perChannel(a, b, f); });
    };
    switch (mode) {
    case BlendModeType::Normal: normalRow<HasMask>(base, blend, out, count, opacity, mask); return;
    case BlendModeType::Multiply:
        run([](const PixelRGBf& a, const PixelRGBf& b) { return PixelRGBf {a.r * b.r, a.g * b.g, a.b * b.b}; });
        return;
    case BlendModeType::ColorBurn: channels([](float x, float y) { return colorBurn(x, y); }); return;
    case BlendModeType::Screen: screenRow<HasMask>(base, blend, out, count, opacity, mask); return;
    case BlendModeType::Overlay: channels([](float x, float y) { return hardLight(y, x); }); return;
    case BlendModeType::SoftLight: softLightRow<HasMask>(base, blend, out, count, opacity, mask); return;
    case BlendModeType::Darken: channels([](float x, float y) { return std::min(x, y); }); return;
    case BlendModeType::HardLight: channels([](float x, float y) { return hardLight(x, y); }); return;
    case BlendModeType::Lighten: channels([](float x, float y) { return std::max(x, y); }); return;
    case BlendModeType::Difference: channels([](float x, float y) { return std::fabs(x - y); }); return;
    case BlendModeType::Subtract: channels([](float x, float y) { return std::max(0.f, x - y); }); return;
    case BlendModeType::Luminosity:
    case BlendModeType::Hue:
    case BlendModeType::Color:
        break;
    }
    run([mode](const PixelRGBf& a, const PixelRGBf& b) { return blendPixels(mode, a, b); });
}

} // namespace

void blendRow(BlendModeType mode, const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count,
    float opacity, const float* mask)
{
    if (mask)
        blendRowWith<true>(mode, base, blend, out, count, opacity, mask);
    else
        blendRowWith<false>(mode, base, blend, out, count, opacity, mask);
}

} // namespace kord
