#include "engine/io/WhiteBalance.h"

#include "engine/io/ColorSpace.h"

#include <algorithm>
#include <cmath>

namespace kord {

namespace {

// Planckian locus in CIE 1960 uv (Krystek's rational approximation, 1000..15000 K; beyond,
// it is continued smoothly).
void planckUv(double t, double& u, double& v)
{
    u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
    v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
}

// Unit normal of the locus at t, pointing to the green side (larger v).
void planckNormal(double t, double& nu, double& nv)
{
    double u0, v0, u1, v1;
    double dt = std::max(1.0, t * 1e-4);
    planckUv(t - dt, u0, v0);
    planckUv(t + dt, u1, v1);
    double du = u1 - u0, dv = v1 - v0;
    double len = std::hypot(du, dv);
    nu = -dv / len;
    nv = du / len;
    if (nv < 0) {
        nu = -nu;
        nv = -nv;
    }
}

void uvToXy(double u, double v, double& x, double& y)
{
    double d = 2.0 * u - 8.0 * v + 4.0;
    x = 3.0 * u / d;
    y = 2.0 * v / d;
}

double distance2(double t, double u, double v)
{
    double pu, pv;
    planckUv(t, pu, pv);
    return (u - pu) * (u - pu) + (v - pv) * (v - pv);
}

} // namespace

void temperatureTintToXy(float temperature, float tint, double& x, double& y)
{
    double t = std::clamp(double(temperature), double(kMinTemperature), double(kMaxTemperature));
    double u, v, nu, nv;
    planckUv(t, u, v);
    planckNormal(t, nu, nv);
    double duv = double(tint) / kTintUnitsPerDuv;
    uvToXy(u + duv * nu, v + duv * nv, x, y);
}

bool xyToTemperatureTint(double x, double y, float& temperature, float& tint)
{
    double d = -2.0 * x + 12.0 * y + 3.0;
    if (!std::isfinite(x) || !std::isfinite(y) || y <= 0 || std::fabs(d) < 1e-12)
        return false;
    double u = 4.0 * x / d, v = 6.0 * y / d;
    // Golden-section search over mired (1e6 / T), where the locus is nearly uniform.
    double lo = 1e6 / kMaxTemperature, hi = 1e6 / kMinTemperature;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double fa = distance2(1e6 / a, u, v), fb = distance2(1e6 / b, u, v);
    for (int i = 0; i < 80; ++i) {
        if (fa < fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = distance2(1e6 / a, u, v);
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = distance2(1e6 / b, u, v);
        }
    }
    double t = 1e6 / ((lo + hi) / 2.0);
    double pu, pv, nu, nv;
    planckUv(t, pu, pv);
    planckNormal(t, nu, nv);
    double duv = (u - pu) * nu + (v - pv) * nv;
    temperature = float(std::clamp(t, double(kMinTemperature), double(kMaxTemperature)));
    tint = float(duv * kTintUnitsPerDuv);
    return true;
}

bool xyzToTemperatureTint(double X, double Y, double Z, float& temperature, float& tint)
{
    double s = X + Y + Z;
    if (!(s > 0) || !std::isfinite(s))
        return false;
    return xyToTemperatureTint(X / s, Y / s, temperature, tint);
}

PixelRGB<float> whiteForTemperatureTint(float temperature, float tint, ImageDataColorProfileType type)
{
    double x, y;
    temperatureTintToXy(temperature, tint, x, y);
    double xyz[3];
    colormath::xyToXYZ(x, y, xyz);
    double m[9], inv[9];
    if (!rgbToXyzMatrix(type, m) || !colormath::invert3(m, inv))
        return {1.f, 1.f, 1.f};
    double rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = inv[i * 3] * xyz[0] + inv[i * 3 + 1] * xyz[1] + inv[i * 3 + 2] * xyz[2];
    double gch = rgb[1] > 1e-9 ? rgb[1] : 1.0;
    return {float(rgb[0] / gch), 1.f, float(rgb[2] / gch)};
}

PixelRGB<float> whiteBalanceGains(float fromTemp, float fromTint, float toTemp, float toTint,
    ImageDataColorProfileType type)
{
    PixelRGB<float> from = whiteForTemperatureTint(fromTemp, fromTint, type);
    PixelRGB<float> to = whiteForTemperatureTint(toTemp, toTint, type);
    auto ratio = [](float a, float b) { return b > 1e-6f ? a / b : 1.f; };
    return {ratio(from.r, to.r), 1.f, ratio(from.b, to.b)};
}

void getDefaultTemperatureTint(const ImageMetadata& metadata, float& temperature, float& tint)
{
    if (metadata.exif.asShotTemperature > 0) {
        temperature = metadata.exif.asShotTemperature;
        tint = metadata.exif.asShotTint;
    } else {
        temperature = 6500.f;
        tint = 0.f;
    }
}

void getDefaultTemperatureTint(const Image& image, float& temperature, float& tint)
{
    if (image.isEmpty())
        return;
    getDefaultTemperatureTint(image.metadata(), temperature, tint);
}

void grfx_temperature_tint_for_picked_point(float r, float g, float b, float defTemp, float defTint,
    float* temperature, float* tint)
{
    // The colour, shown under the default balance, is grey lit by some other light: undo the
    // default balance to find that light's colour.
    PixelRGB<float> white = whiteForTemperatureTint(defTemp, defTint);
    double rgb[3] = {std::max(0.f, r) * white.r, std::max(0.f, g) * white.g, std::max(0.f, b) * white.b};
    double m[9];
    rgbToXyzMatrix(ImageDataColorProfileType::sRGB, m);
    double xyz[3];
    for (int i = 0; i < 3; ++i)
        xyz[i] = m[i * 3] * rgb[0] + m[i * 3 + 1] * rgb[1] + m[i * 3 + 2] * rgb[2];
    float t = defTemp, ti = defTint;
    if (!xyzToTemperatureTint(xyz[0], xyz[1], xyz[2], t, ti)) {
        t = defTemp;
        ti = defTint;
    }
    if (temperature)
        *temperature = t;
    if (tint)
        *tint = ti;
}

bool getTemperatureTintForPickedPoint(const ImageDataRGB& data, const ImageMetadata& metadata,
    const _Point<int>& point, float* temperature, float* tint)
{
    if (data.isEmpty() || point.x < 0 || point.y < 0 || point.x >= data.width() || point.y >= data.height())
        return false;
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = std::max(0, point.y - 2); y <= std::min(data.height() - 1, point.y + 2); ++y) {
        for (int x = std::max(0, point.x - 2); x <= std::min(data.width() - 1, point.x + 2); ++x) {
            const auto& p = data.at(x, y);
            if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b))
                continue;
            sum[0] += p.r;
            sum[1] += p.g;
            sum[2] += p.b;
            ++n;
        }
    }
    if (n == 0)
        return false;
    float rgb[3] = {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
    // Work in sRGB primaries whatever the data's.
    if (canonicalProfileType(data.colorProfileType()) != ImageDataColorProfileType::sRGB)
        colorTransformIpp(rgb, rgb, data.colorProfileType(), ImageDataColorProfileType::sRGB, ColorElementRGBFloat,
            {1, 1});
    float defTemp = 6500.f, defTint = 0.f;
    getDefaultTemperatureTint(metadata, defTemp, defTint);
    grfx_temperature_tint_for_picked_point(rgb[0], rgb[1], rgb[2], defTemp, defTint, temperature, tint);
    return true;
}

bool getTemperatureTintForPickedPoint(const ImageDataRGBPtr& data, const ImageMetadata& metadata,
    const _Point<int>& point, float* temperature, float* tint)
{
    return data && getTemperatureTintForPickedPoint(*data, metadata, point, temperature, tint);
}

float grfx_map_tint_percents(float value, bool forward)
{
    constexpr float unitsPerPercent = 1.5f;
    return forward ? value / unitsPerPercent : value * unitsPerPercent;
}

} // namespace kord
