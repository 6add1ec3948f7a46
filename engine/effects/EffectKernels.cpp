/*
 * Fills the lookup tables and does the scalar colour, matrix and parameter work behind the
 * effects' kernels. Building a table samples the given function once into interleaved cells, which
 * the header's inline lookups then read without calling the function again. A missing parameter
 * throws, while a singular matrix or absent optional data gives a neutral result.
 */
#include "engine/effects/EffectKernels.h"

#include <stdexcept>

namespace kord::effects {

std::unique_ptr<PixelKernel> copyKernel()
{
    return rowKernel([](const PixelRGBf* in, PixelRGBf* out, int count, int, int) {
        // In-place calls skip the copy; memmove also allows partly overlapping rows.
        if (in != out)
            std::memmove(out, in, sizeof(PixelRGBf) * std::size_t(count));
    });
}

namespace {

// Pairs (sample, step to the next sample) of kSize + 1 samples: one load gives both ends of
// a cell, and the step is the difference a lookup would compute.
std::vector<float> toCells(const std::vector<float>& samples)
{
    // N + 1 samples give N cells: {1, 3, 4} becomes {1, 2, 3, 1}. The input must not be empty, or
    // size() - 1 would wrap around.
    std::vector<float> cells(2 * (samples.size() - 1));
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        cells[2 * i] = samples[i];
        cells[2 * i + 1] = samples[i + 1] - samples[i];
    }
    return cells;
}

} // namespace

void ToneTable::build(const std::function<float(float)>& f)
{
    std::vector<float> samples(kSize + 1);
    const double uMax = std::sqrt(double(kMaxValue) / (1.0 + kMaxValue));
    m_invStep = float(kSize / uMax);
    for (int i = 0; i <= kSize; ++i) {
        const double u = uMax * i / kSize, u2 = u * u;
        // Inverse of u = sqrt(v / (1 + v)): the middle sample, u near 0.5, lands at v near 0.333.
        // The last is set directly because 1 - u2 is tiny there and rounding would shift it off
        // kMaxValue.
        const double v = i == kSize ? double(kMaxValue) : u2 / (1.0 - u2);
        samples[i] = f(float(v));
    }
    m_cells = toCells(samples);
    m_top = samples[kSize];
}

UnitTable::UnitTable(const std::function<float(float)>& f)
{
    std::vector<float> samples(kSize + 1);
    for (int i = 0; i <= kSize; ++i)
        samples[i] = f(float(i) / kSize);
    m_cells = toCells(samples);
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
    // A tiny negative hue plus 1 can round to exactly 1, which must wrap to 0 to keep h below 1.
    if (h >= 1.f)
        h -= 1.f;
}

PixelRGBf hsvToRgb(float h, float s, float v)
{
    h = h - std::floor(h);
    const float hh = h * 6.f;
    // A tiny negative h can wrap to exactly 1, making hh 6; the cap keeps it in the last sector
    // with f = 1, which still gives the red of hue 0.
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
    // Row-major product: the result applies o first, then this matrix.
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
    // Transposed cofactors over the determinant, worked out in double and narrowed only here.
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
    // The returned pointer refers to the parameter's own data, so it is valid only while that data
    // stays unchanged.
    const auto* values = std::get_if<std::vector<float>>(&parameter.optionalData());
    return values && !values->empty() ? values : nullptr;
}

std::string pathData(const Parameter& parameter)
{
    if (const auto* text = std::get_if<std::string>(&parameter.optionalData()))
        return *text;
    return {};
}

} // namespace kord::effects
