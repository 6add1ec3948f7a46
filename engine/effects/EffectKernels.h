#pragma once

// Shared pieces of the tone and colour effects: the row-band loop, luminance, a tone table
// over [0, inf), colour conversions and 3x3 matrices.

#include "engine/Effect.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace kord::effects {

// Calls rowFn(src, dst, count, y) for every row of outRect; src is the same position of the
// input. In-place renders (same image, same rectangle) are fine.
template<typename RowFn>
bool forEachRow(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context, RowFn rowFn)
{
    const int dx = outRect.x - inRect.x, dy = outRect.y - inRect.y;
    return parallelRows(outRect.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            rowFn(input.row(y + dy) + dx, output.row(y), outRect.width, y);
    }, context.flag, 16);
}

// Applies f to every pixel.
template<typename F>
bool forEachPixel(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context, F f)
{
    return forEachRow(input, inRect, output, outRect, context, [&](const PixelRGBf* s, PixelRGBf* d, int n, int) {
        for (int x = 0; x < n; ++x)
            d[x] = f(s[x]);
    });
}

// outRect of the input, unchanged.
bool copyThrough(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context);

// Rec. 709 luminance weights (the working primaries' luminance is close enough for masks).
inline constexpr float kLumR = 0.2126f, kLumG = 0.7152f, kLumB = 0.0722f;
inline float luminance(const PixelRGBf& p) { return kLumR * p.r + kLumG * p.g + kLumB * p.b; }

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
    const float p = 1.f + f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f
        + f * (0.00133335581f + f * (0.000154035304f + f * 0.0000152527339f))))));
    const std::uint32_t bits = std::uint32_t(int(fl) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// Perceptual encoding used by tone zones and curves (a 2.2 power; linear below 0).
inline float encodeGamma(float v) { return v > 0.f ? std::pow(v, 1.f / 2.2f) : v; }
inline float decodeGamma(float e) { return e > 0.f ? std::pow(e, 2.2f) : e; }

// sRGB transfer curve, for LUT files and curves drawn over display values.
float srgbEncode(float v);
float srgbDecode(float e);

// A function of a non-negative value tabulated over [0, inf): samples are taken at
// u = sqrt(v / (1 + v)), which gives fine steps in the shadows and still reaches far
// highlights. Above the last sample the function goes on proportionally.
class ToneTable {
public:
    static constexpr int kSize = 4096;
    ToneTable() = default;
    explicit ToneTable(const std::function<float(float)>& f) { build(f); }
    void build(const std::function<float(float)>& f);
    bool isEmpty() const { return m_table.empty(); }

    float operator()(float v) const
    {
        if (!(v > 0.f))
            return v;   // negatives (and NaN) pass unchanged
        if (v >= kMaxValue)
            return m_table[kSize] * (v / kMaxValue);
        const float u = std::sqrt(v / (1.f + v)) * m_invStep;
        const int i = std::min(int(u), kSize - 1);
        const float t = u - float(i);
        return m_table[i] + (m_table[i + 1] - m_table[i]) * t;
    }

private:
    static constexpr float kMaxValue = 65504.f;
    std::vector<float> m_table;
    float m_invStep = 0.f;
};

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
        return m_table[i] + (m_table[i + 1] - m_table[i]) * t;
    }

private:
    std::vector<float> m_table;
};

// Hue in [0, 1), saturation and value of a linear RGB colour (HSV of the values as they are).
void rgbToHsv(const PixelRGBf& p, float& h, float& s, float& v);
PixelRGBf hsvToRgb(float h, float s, float v);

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
};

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
    explicit TableEffect(std::string id) : Effect(std::move(id), Derived::parameterTable()) {}
    float value(const char* id) const { return parameterValue(std::size_t(requireParameter(*this, id))); }
    bool atDefault(const char* id) const
    {
        const auto& p = m_parameters[std::size_t(requireParameter(*this, id))];
        return p.value() == p.defaultValue();
    }
};

// Logs an effect failure in the engine's form.
void logEffectError(const char* file, int line, const char* function, const std::string& message);
#define KORD_EFFECT_ERROR(message) ::kord::effects::logEffectError(__FILE__, __LINE__, __func__, (message))

} // namespace kord::effects
