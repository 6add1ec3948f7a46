#include "engine/BlendModes.h"

#include <algorithm>
#include <cmath>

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

inline float lum(const PixelRGBf& p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; }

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

void blendRow(BlendModeType mode, const PixelRGBf* base, const PixelRGBf* blend, PixelRGBf* out, int count,
    float opacity, const float* mask)
{
    if (mode == BlendModeType::Normal) {
        for (int i = 0; i < count; ++i) {
            float w = mask ? opacity * mask[i] : opacity;
            PixelRGBf a = base[i], b = blend[i];
            out[i] = {a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w};
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        float w = mask ? opacity * mask[i] : opacity;
        PixelRGBf a = base[i];
        if (w == 0.f) {
            out[i] = a;
            continue;
        }
        PixelRGBf c = blendPixels(mode, a, blend[i]);
        out[i] = {a.r + (c.r - a.r) * w, a.g + (c.g - a.g) * w, a.b + (c.b - a.b) * w};
    }
}

} // namespace kord
