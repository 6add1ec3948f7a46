/*
 * Translates between colour temperature with tint and white chromaticities, and turns a change of
 * white balance into a 3x3 matrix on linear RGB. A white is a point on the Planckian locus shifted
 * along the locus normal by the tint, and both directions of the conversion use the same curve and
 * normal. The matrix scales Bradford cone responses from the chosen white to the as-shot one.
 * Picking a neutral point averages a small window, estimates the white through the inverse
 * conversion, then refines it by rebuilding the matrix for trial whites. No state is kept between
 * calls.
 */
#include "engine/io/WhiteBalance.h"

#include "engine/ColorMath.h"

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
    // The tangent is a central difference. Its step is 1 K up to 10000 K and 0.01% of t above
    // that, for instance 2 K at 20000 K.
    double dt = std::max(1.0, t * 1e-4);
    planckUv(t - dt, u0, v0);
    planckUv(t + dt, u1, v1);
    double du = u1 - u0, dv = v1 - v0;
    double len = std::hypot(du, dv);
    nu = -dv / len;
    nv = du / len;
    // Both perpendiculars are normals; fixing the sign makes a given tint shift to the same side
    // at every temperature.
    if (nv < 0) {
        nu = -nu;
        nv = -nv;
    }
}

// CIE 1960 uv to xy: u = 0.2, v = 0.3 gives d = 2 and x = y = 0.3. xyToTemperatureTint starts with
// the inverse.
void uvToXy(double u, double v, double& x, double& y)
{
    double d = 2.0 * u - 8.0 * v + 4.0;
    x = 3.0 * u / d;
    y = 2.0 * v / d;
}

using colormath::kBradford;

// The search only compares distances, so the square root is left out.
double distance2(double t, double u, double v)
{
    double pu, pv;
    planckUv(t, pu, pv);
    return (u - pu) * (u - pu) + (v - pv) * (v - pv);
}

} // namespace

// The temperature is clamped to the supported range, the tint is not. Tint over kTintUnitsPerDuv
// is the uv distance from the locus along its normal.
void temperatureTintToXy(float temperature, float tint, double& x, double& y)
{
    double t = std::clamp(double(temperature), double(kMinTemperature), double(kMaxTemperature));
    double u, v, nu, nv;
    planckUv(t, u, v);
    planckNormal(t, nu, nv);
    double duv = double(tint) / kTintUnitsPerDuv;
    uvToXy(u + duv * nu, v + duv * nv, x, y);
}

// Finds the nearest locus point within the supported range and reads the tint as the offset from
// it. On false both outputs are untouched.
bool xyToTemperatureTint(double x, double y, float& temperature, float& tint)
{
    double d = -2.0 * x + 12.0 * y + 3.0;
    if (!std::isfinite(x) || !std::isfinite(y) || y <= 0 || std::fabs(d) < 1e-12)
        return false;
    double u = 4.0 * x / d, v = 6.0 * y / d;
    // Golden-section search over mired (1e6 / T), where the locus is nearly uniform.
    double lo = 1e6 / kMaxTemperature, hi = 1e6 / kMinTemperature;
    // g is about 0.618 and satisfies g * g = 1 - g, so after each cut one old probe falls where a
    // new one is needed and one evaluation per step suffices. After 80 steps the interval is about
    // 2e-17 of its first width, beyond double precision. `lo` is the hottest end, as mired runs
    // opposite to temperature.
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
    // Signed projection onto the normal that temperatureTintToXy shifts along. If the nearest
    // point is an end of the range, the remainder along the locus is dropped.
    double duv = (u - pu) * nu + (v - pv) * nv;
    temperature = float(std::clamp(t, double(kMinTemperature), double(kMaxTemperature)));
    tint = float(duv * kTintUnitsPerDuv);
    return true;
}

bool xyzToTemperatureTint(double X, double Y, double Z, float& temperature, float& tint)
{
    // Written as !(s > 0) so that NaN is refused too. Dividing by the sum removes brightness, so
    // any scale of XYZ gives the same answer.
    double s = X + Y + Z;
    if (!(s > 0) || !std::isfinite(s))
        return false;
    return xyToTemperatureTint(X / s, Y / s, temperature, tint);
}

// Linear RGB of the white, scaled to green 1. Without a usable matrix for `type` the result is
// plain white.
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

// Each gain is the ratio of the two whites with green held at 1: a red of 1.2 against 0.8 gives
// 1.5. A target component near zero gives a gain of 1 in place of a huge one.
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
    // A temperature of 0 or less counts as not recorded, and the stored tint is then ignored as
    // well.
    if (metadata.exif.asShotTemperature > 0) {
        temperature = metadata.exif.asShotTemperature;
        tint = metadata.exif.asShotTint;
    } else {
        temperature = 6500.f;
        tint = 0.f;
    }
}

// An empty image leaves both outputs as the caller set them.
void getDefaultTemperatureTint(const Image& image, float& temperature, float& tint)
{
    if (image.isEmpty())
        return;
    getDefaultTemperatureTint(image.metadata(), temperature, tint);
}

void whiteBalanceAdaptation(ImageDataColorProfileType type, float asShotTemperature, float asShotTint,
    float temperature, float tint, double matrix[9])
{
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Identity goes in first so that the early returns leave a valid matrix. Unchanged settings
    // get it exactly, without the rounding of a trip through XYZ.
    std::copy(identity, identity + 9, matrix);
    if (temperature == asShotTemperature && tint == asShotTint)
        return;
    double toXyz[9], fromXyz[9];
    // A type without a matrix is treated as having sRGB primaries.
    if (!rgbToXyzMatrix(type, toXyz) && !rgbToXyzMatrix(ImageDataColorProfileType::sRGB, toXyz))
        return;
    if (!colormath::invert3(toXyz, fromXyz))
        return;
    double xa, ya, xc, yc;
    temperatureTintToXy(asShotTemperature, asShotTint, xa, ya);
    temperatureTintToXy(temperature, tint, xc, yc);
    // Cone responses of both whites; the chosen one is scaled onto the as-shot one.
    double chosen[3], asShot[3], lmsChosen[3], lmsAsShot[3];
    colormath::xyToXYZ(xc, yc, chosen);
    colormath::xyToXYZ(xa, ya, asShot);
    for (int i = 0; i < 3; ++i) {
        lmsChosen[i] = kBradford[i * 3] * chosen[0] + kBradford[i * 3 + 1] * chosen[1] + kBradford[i * 3 + 2] * chosen[2];
        lmsAsShot[i] = kBradford[i * 3] * asShot[0] + kBradford[i * 3 + 1] * asShot[1] + kBradford[i * 3 + 2] * asShot[2];
    }
    // A higher chosen temperature has a relatively stronger blue response, so blue is scaled down
    // and the picture turns warmer.
    double scale[9] = {lmsAsShot[0] / lmsChosen[0], 0, 0, 0, lmsAsShot[1] / lmsChosen[1], 0, 0, 0, lmsAsShot[2] / lmsChosen[2]};
    double inverseBradford[9], t0[9], t1[9], t2[9];
    colormath::invert3(kBradford.data(), inverseBradford);
    // Composed from right to left: RGB to XYZ, to cone responses, scaled, back to XYZ and back to
    // RGB.
    colormath::mul3(scale, kBradford.data(), t0);
    colormath::mul3(inverseBradford, t0, t1);
    colormath::mul3(t1, toXyz, t2);
    colormath::mul3(fromXyz, t2, matrix);
}

namespace {

// Temperature and tint under which whiteBalanceAdaptation renders `rgb` (linear, primaries of
// `type`) neutral. The white whose cone response is the as-shot one scaled by the pixel's
// response relative to the primaries' white solves it in closed form; a few Newton steps on
// the rendered ratios then absorb the locus approximations.
void neutralisingWhite(const double rgb[3], ImageDataColorProfileType type, float defTemp, float defTint,
    float& temperature, float& tint)
{
    // The defaults are the answer for pixels that cannot be solved, such as one with a channel at
    // zero or below.
    temperature = defTemp;
    tint = defTint;
    if (!(rgb[0] > 0 && rgb[1] > 0 && rgb[2] > 0) || !std::isfinite(rgb[0] + rgb[1] + rgb[2]))
        return;
    double toXyz[9];
    if (!rgbToXyzMatrix(type, toXyz) && !rgbToXyzMatrix(ImageDataColorProfileType::sRGB, toXyz))
        return;
    auto lms = [&](const double c[3], double out[3]) {
        double xyz[3];
        for (int i = 0; i < 3; ++i)
            xyz[i] = toXyz[i * 3] * c[0] + toXyz[i * 3 + 1] * c[1] + toXyz[i * 3 + 2] * c[2];
        for (int i = 0; i < 3; ++i)
            out[i] = kBradford[i * 3] * xyz[0] + kBradford[i * 3 + 1] * xyz[1] + kBradford[i * 3 + 2] * xyz[2];
    };
    const double one[3] = {1, 1, 1};
    double pixel[3], white[3], asShot[3], xyzAsShot[3];
    lms(rgb, pixel);
    lms(one, white);
    double xa, ya;
    temperatureTintToXy(defTemp, defTint, xa, ya);
    colormath::xyToXYZ(xa, ya, xyzAsShot);
    for (int i = 0; i < 3; ++i)
        asShot[i] = kBradford[i * 3] * xyzAsShot[0] + kBradford[i * 3 + 1] * xyzAsShot[1] + kBradford[i * 3 + 2] * xyzAsShot[2];
    double lmsChosen[3], inverseBradford[9], xyz[3];
    // The adaptation multiplies cone responses by as-shot over chosen, so the pixel lands on the
    // primaries' white when chosen is as-shot times pixel over white. A grey pixel has the same
    // ratio in all three cones, which leads back to the as-shot chromaticity.
    for (int i = 0; i < 3; ++i)
        lmsChosen[i] = asShot[i] * pixel[i] / white[i];
    colormath::invert3(kBradford.data(), inverseBradford);
    for (int i = 0; i < 3; ++i)
        xyz[i] = inverseBradford[i * 3] * lmsChosen[0] + inverseBradford[i * 3 + 1] * lmsChosen[1]
            + inverseBradford[i * 3 + 2] * lmsChosen[2];
    float t = defTemp, ti = defTint;
    if (!xyzToTemperatureTint(xyz[0], xyz[1], xyz[2], t, ti))
        return;

    // Residual: red and blue over green of the rendered pixel, minus one.
    auto residual = [&](double tt, double tn, double out[2]) {
        double m[9];
        whiteBalanceAdaptation(type, defTemp, defTint, float(tt), float(tn), m);
        double o[3];
        for (int i = 0; i < 3; ++i)
            o[i] = m[i * 3] * rgb[0] + m[i * 3 + 1] * rgb[1] + m[i * 3 + 2] * rgb[2];
        out[0] = o[0] / o[1] - 1.0;
        out[1] = o[2] / o[1] - 1.0;
    };
    double tt = t, tn = ti;
    for (int iteration = 0; iteration < 6; ++iteration) {
        double f[2], ft[2], fn[2];
        residual(tt, tn, f);
        if (std::abs(f[0]) < 1e-7 && std::abs(f[1]) < 1e-7)
            break;
        // The probes are narrowed to float for whiteBalanceAdaptation, so the steps must stay well
        // above float spacing or the differences would be mostly rounding.
        const double ht = std::max(0.5, tt * 1e-4), hn = 0.05;
        residual(tt + ht, tn, ft);
        residual(tt, tn + hn, fn);
        const double j00 = (ft[0] - f[0]) / ht, j10 = (ft[1] - f[1]) / ht;
        const double j01 = (fn[0] - f[0]) / hn, j11 = (fn[1] - f[1]) / hn;
        const double det = j00 * j11 - j01 * j10;
        // Stops on a singular or NaN Jacobian. At the upper temperature limit the raised probe
        // clamps back to the same white, which can zero the temperature column.
        if (!(std::abs(det) > 1e-300))
            break;
        // One Newton step, with the 2x2 inverse written out.
        const double nt = tt - (j11 * f[0] - j01 * f[1]) / det;
        const double nn = tn - (-j10 * f[0] + j00 * f[1]) / det;
        if (!std::isfinite(nt) || !std::isfinite(nn))
            break;
        // Temperatures outside the range all render like its nearest end, so going further would
        // gain nothing.
        tt = std::clamp(nt, double(kMinTemperature), double(kMaxTemperature));
        tn = nn;
    }
    temperature = float(tt);
    tint = float(tn);
}

} // namespace

// The pixel is taken as linear sRGB. Either output pointer may be null.
void grfx_temperature_tint_for_picked_point(float r, float g, float b, float defTemp, float defTint,
    float* temperature, float* tint)
{
    const double rgb[3] = {r, g, b};
    float t = defTemp, ti = defTint;
    neutralisingWhite(rgb, ImageDataColorProfileType::sRGB, defTemp, defTint, t, ti);
    if (temperature)
        *temperature = t;
    if (tint)
        *tint = ti;
}

// Averages the 5x5 window around the point, cut at the image edges: at a corner of a larger image
// 9 pixels remain. Non-finite pixels are left out, and if none is left the result is false with
// the outputs untouched.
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
    const double rgb[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
    float defTemp = 6500.f, defTint = 0.f;
    getDefaultTemperatureTint(metadata, defTemp, defTint);
    float t = defTemp, ti = defTint;
    // When the mean cannot be solved, t and ti keep the defaults and the call still returns true.
    neutralisingWhite(rgb, data.colorProfileType(), defTemp, defTint, t, ti);
    if (temperature)
        *temperature = t;
    if (tint)
        *tint = ti;
    return true;
}

// A null handle gives false before anything is dereferenced.
bool getTemperatureTintForPickedPoint(const ImageDataRGBPtr& data, const ImageMetadata& metadata,
    const _Point<int>& point, float* temperature, float* tint)
{
    return data && getTemperatureTintForPickedPoint(*data, metadata, point, temperature, tint);
}

// Forward turns tint units into percent, so 150 becomes 100; backward turns 100 into 150.
float grfx_map_tint_percents(float value, bool forward)
{
    constexpr float unitsPerPercent = 1.5f;
    return forward ? value / unitsPerPercent : value * unitsPerPercent;
}

} // namespace kord
