#pragma once

// Colour maths shared across the engine: luminance weights, 3×3 matrices (row-major), the
// named chromatic-adaptation matrices, and a cheap log2/exp2 pair for per-pixel work.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kord::colormath {

// Rec. 709 / sRGB luminance weights of linear RGB.
inline constexpr float kLumaR = 0.2126f;
inline constexpr float kLumaG = 0.7152f;
inline constexpr float kLumaB = 0.0722f;
inline constexpr float kLumaWeights[3] = {kLumaR, kLumaG, kLumaB};

inline float luminance(float r, float g, float b) { return kLumaR * r + kLumaG * g + kLumaB * b; }

// A 3×3 matrix, row-major. The helpers also take plain double[9] arrays.
using Matrix3 = std::array<double, 9>;

// XYZ (Y = 1) of a chromaticity.
inline void xyToXYZ(double x, double y, double out[3])
{
    out[0] = x / y;
    out[1] = 1.0;
    out[2] = (1.0 - x - y) / y;
}

// False (out untouched) for a singular matrix.
inline bool invert3(const double m[9], double out[9])
{
    double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
        + m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::fabs(det) < 1e-15)
        return false;
    double inv = 1.0 / det;
    out[0] = (m[4] * m[8] - m[5] * m[7]) * inv;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
    out[3] = (m[5] * m[6] - m[3] * m[8]) * inv;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
    out[6] = (m[3] * m[7] - m[4] * m[6]) * inv;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    return true;
}

// out = a · b; out may be a or b.
inline void mul3(const double a[9], const double b[9], double out[9])
{
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    std::copy(r, r + 9, out);
}

// XYZ to cone responses (Bradford).
inline constexpr Matrix3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
// Bradford adaptation of XYZ from a D50 white to D65.
inline constexpr Matrix3 kBradfordD50ToD65 = {0.9555766, -0.0230393, 0.0631636, -0.0282895, 1.0099416, 0.0210077,
    0.0122982, -0.0204830, 1.3299098};

// log2 within 0.005 absolute, for x > 0: the exponent bits plus a quadratic in the mantissa.
inline float fastLog2Within5e3(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    float e = float(int((bits >> 23) & 255) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, 4);
    return e + (-0.34484843f * m + 2.02466578f) * m - 1.67487759f;
}

// exp2 within 1e-4 relative, x clamped to ±126.
inline float fastExp2Within1e4(float x)
{
    x = std::clamp(x, -126.f, 126.f);
    float fi = std::floor(x);
    float f = x - fi;
    float p = 1.f + f * (0.69606564f + f * (0.22449433f + f * 0.07944023f));
    std::uint32_t bits = std::uint32_t(int(fi) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

} // namespace kord::colormath
