#include "engine/effects/EffectKernels.h"

#include <cstdio>
#include <stdexcept>

namespace kord::effects {

bool copyThrough(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context)
{
    const int dx = outRect.x - inRect.x, dy = outRect.y - inRect.y;
    if (&input == &output && dx == 0 && dy == 0)
        return !isInterrupted(context.flag);
    return parallelRows(outRect.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memmove(output.row(y), input.row(y + dy) + dx, sizeof(PixelRGBf) * std::size_t(outRect.width));
    }, context.flag, 16);
}

float srgbEncode(float v)
{
    if (!(v > 0.f))
        return v < 0.f ? v * 12.92f : 0.f;
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

float srgbDecode(float e)
{
    if (!(e > 0.f))
        return e < 0.f ? e / 12.92f : 0.f;
    return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
}

void ToneTable::build(const std::function<float(float)>& f)
{
    m_table.resize(kSize + 1);
    const double uMax = std::sqrt(double(kMaxValue) / (1.0 + kMaxValue));
    m_invStep = float(kSize / uMax);
    for (int i = 0; i <= kSize; ++i) {
        const double u = uMax * i / kSize, u2 = u * u;
        const double v = i == kSize ? double(kMaxValue) : u2 / (1.0 - u2);
        m_table[i] = f(float(v));
    }
}

UnitTable::UnitTable(const std::function<float(float)>& f) : m_table(kSize + 1)
{
    for (int i = 0; i <= kSize; ++i)
        m_table[i] = f(float(i) / kSize);
}

void rgbToHsv(const PixelRGBf& p, float& h, float& s, float& v)
{
    const float mx = std::max({p.r, p.g, p.b}), mn = std::min({p.r, p.g, p.b});
    const float c = mx - mn;
    v = mx;
    s = mx > 0.f ? c / mx : 0.f;
    if (!(c > 0.f)) {
        h = 0.f;
        return;
    }
    float hh;
    if (mx == p.r)
        hh = (p.g - p.b) / c;
    else if (mx == p.g)
        hh = (p.b - p.r) / c + 2.f;
    else
        hh = (p.r - p.g) / c + 4.f;
    hh /= 6.f;
    h = hh < 0.f ? hh + 1.f : hh;
    if (h >= 1.f)
        h -= 1.f;
}

PixelRGBf hsvToRgb(float h, float s, float v)
{
    h = h - std::floor(h);
    const float hh = h * 6.f;
    const int i = std::min(int(hh), 5);
    const float f = hh - float(i);
    const float p = v * (1.f - s), q = v * (1.f - s * f), t = v * (1.f - s * (1.f - f));
    switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

PixelRGBf linearColorFromHsb(float h, float s, float b)
{
    const PixelRGBf c = hsvToRgb(h, std::clamp(s, 0.f, 1.f), std::clamp(b, 0.f, 1.f));
    return {srgbDecode(c.r), srgbDecode(c.g), srgbDecode(c.b)};
}

Matrix3 Matrix3::operator*(const Matrix3& o) const
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i * 3 + j] = m[i * 3] * o.m[j] + m[i * 3 + 1] * o.m[3 + j] + m[i * 3 + 2] * o.m[6 + j];
    return r;
}

Matrix3 Matrix3::inverse() const
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (std::abs(det) < 1e-12)
        return {};
    const double k = 1.0 / det;
    Matrix3 r;
    r.m = {float(A * k), float(-(b * i - c * h) * k), float((b * f - c * e) * k),
        float(B * k), float((a * i - c * g) * k), float(-(a * f - c * d) * k),
        float(C * k), float(-(a * h - b * g) * k), float((a * e - b * d) * k)};
    return r;
}

bool Matrix3::isIdentity(float tolerance) const
{
    for (int i = 0; i < 9; ++i)
        if (std::abs(m[i] - (i % 4 == 0 ? 1.f : 0.f)) > tolerance)
            return false;
    return true;
}

int requireParameter(const Effect& effect, const char* id)
{
    const int index = effect.parameterIndex(id);
    if (index < 0)
        throw std::logic_error(std::string("effect ") + effect.id() + " has no parameter " + id);
    return index;
}

const std::vector<float>* floatData(const Parameter& parameter)
{
    const auto* values = std::get_if<std::vector<float>>(&parameter.optionalData());
    return values && !values->empty() ? values : nullptr;
}

std::string pathData(const Parameter& parameter)
{
    if (const auto* text = std::get_if<std::string>(&parameter.optionalData()))
        return *text;
    return {};
}

void logEffectError(const char* file, int line, const char* function, const std::string& message)
{
    const char* slash = std::strrchr(file, '/');
    std::fprintf(stderr, "%s:%d %s: %s\n", slash ? slash + 1 : file, line, function, message.c_str());
}

} // namespace kord::effects
