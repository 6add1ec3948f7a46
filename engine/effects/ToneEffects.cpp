/*
 * Adjusts tone and colour: luminance zones, spline curves, white balance, and a develop effect
 * that joins such steps with lens correction and a geometric transform. Parameters are turned into
 * matrices and lookup tables while a kernel or render is set up, and the pixel loops just apply
 * them. White balance and develop measure their change from the as-shot white in the parameters
 * context, which contextChanged() also makes the default. Develop hands out a pixel kernel when
 * its work is purely per pixel; otherwise render() runs lens, transform, camera profile and tone
 * in that order, asking each step for the area the next one reads.
 */
#include "engine/effects/ToneEffects.h"

#include "engine/io/CameraProfiles.h"
#include "engine/io/RawReader.h"

#include "engine/io/ColorSpace.h"
#include "engine/io/WhiteBalance.h"

#include <sstream>

namespace kord {

using namespace effects;

// Highlights ---------------------------------------------------------------------------------

const std::vector<ParameterDescription>& HighlightsEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Highlights", .min = -100.f, .max = 100.f},
        {.id = "Whites", .min = -100.f, .max = 100.f},
        {.id = "Shadows", .min = -100.f, .max = 100.f},
        {.id = "Blacks", .min = -100.f, .max = 100.f},
    };
    return table;
}

ToneZones HighlightsEffect::zones() const
{
    ToneZones z;
    z.highlights = value("Highlights");
    z.whites = value("Whites");
    z.shadows = value("Shadows");
    z.blacks = value("Blacks");
    // One class serves two effect ids; the HDR one differs here by this flag alone.
    z.sceneReferred = id() == HighlightsEffectHDRID;
    return z;
}

std::unique_ptr<PixelKernel> HighlightsEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    const ToneZones z = zones();
    if (z.isIdentity())
        return copyKernel();
    return batchKernel([table = z.table()](PixelBatch& p, int, int) { applyLuminanceTable(table, p); });
}

// Curves -------------------------------------------------------------------------------------

double SplineCurve::gammaForPower(double power)
{
    // Maps 0..1 to an exponent that falls from 3.5 at power 0 through 1 at 0.5 to 0.25 at power 1.
    // It stays positive over that range, so table() can divide by it.
    const double d = power - 0.5;
    return 1.0 - d * (d > 0 ? 1.5 : 5.0);
}

bool SplineCurve::fromData(const std::vector<float>& data, SplineCurve& curve)
{
    // Cleared before the checks, so a failed call leaves no points from an earlier curve.
    curve = {};
    // The layout is the power followed by x, y pairs. Two points are the minimum, hence five
    // floats, and an even count would mean half a pair.
    if (data.size() < 5 || data.size() % 2 == 0)
        return false;
    // A power that is not finite falls back to 0.5, for which the exponent is 1.
    curve.power = std::isfinite(data[0]) ? std::clamp(double(data[0]), 0.0, 1.0) : 0.5;
    for (std::size_t i = 1; i + 1 < data.size(); i += 2) {
        // NaN needs its own test because std::clamp would pass it through; infinities end up at 0
        // or 1.
        auto clean = [](float v) { return std::isnan(v) ? 0.0 : std::clamp(double(v), 0.0, 1.0); };
        curve.points.emplace_back(clean(data[i]), clean(data[i + 1]));
    }
    return true;
}

bool SplineCurve::isIdentity() const
{
    // Exact comparison is enough for the untouched curve. A straight line with an extra point on
    // it does not count as identity and goes through a table.
    return power == 0.5 && points.size() == 2 && points[0] == std::pair(0.0, 0.0) && points[1] == std::pair(1.0, 1.0);
}

namespace {

// Second derivatives of the natural cubic spline through the points.
std::vector<double> secondDerivatives(const std::vector<std::pair<double, double>>& p)
{
    // Solves a tridiagonal system with a below, b on and c above the diagonal. The first and last
    // rows keep b = 1 and r = 0, which makes the curvature zero at both ends. Needs at least two
    // points, in ascending x; table() sees to both.
    const std::size_t m = p.size();
    std::vector<double> a(m, 0.0), b(m, 1.0), c(m, 0.0), r(m, 0.0);
    for (std::size_t i = 1; i + 1 < m; ++i) {
        a[i] = (p[i].first - p[i - 1].first) / 6.0;
        b[i] = (p[i + 1].first - p[i - 1].first) / 3.0;
        c[i] = (p[i + 1].first - p[i].first) / 6.0;
        r[i] = (p[i + 1].second - p[i].second) / (p[i + 1].first - p[i].first)
            - (p[i].second - p[i - 1].second) / (p[i].first - p[i - 1].first);
    }
    // Forward pass: subtracts a multiple of the row above to clear the entries below the diagonal.
    for (std::size_t i = 1; i < m; ++i) {
        const double k = a[i] / b[i - 1];
        b[i] -= k * c[i - 1];
        a[i] = 0.0;
        r[i] -= k * r[i - 1];
    }
    // Backward pass from the last row but one, clearing the entries above the diagonal. The a
    // values are zero by now, so b does not change here and r[i] / b[i] is the solution.
    for (std::size_t i = m - 1; i-- > 0;) {
        const double k = c[i] / b[i + 1];
        b[i] -= k * a[i + 1];
        c[i] = 0.0;
        r[i] -= k * r[i + 1];
    }
    std::vector<double> s(m);
    for (std::size_t i = 0; i < m; ++i)
        s[i] = r[i] / b[i];
    return s;
}

// n + 2 samples of the spline through points already scaled to 0..n.
std::vector<double> sampleSpline(const std::vector<std::pair<double, double>>& p, int n)
{
    const auto s = secondDerivatives(p);
    std::vector<double> out(std::size_t(n) + 2, 0.0);
    for (std::size_t k = 0; k + 1 < p.size(); ++k) {
        const auto [xa, ya] = p[k];
        const auto [xb, yb] = p[k + 1];
        // Segments are cut at whole cells, so one that lies inside a single cell, such as 10.2 to
        // 10.9, writes nothing.
        const int ia = int(xa), ib = int(xb);
        if (ia >= ib)
            continue;
        const double h = xb - xa;
        for (int j = ia; j < ib; ++j) {
            // The first cell may lie just left of the point: with xa = 10.2, j starts at 10 and t
            // is slightly negative, which extends the cubic a little.
            const double t = (j - xa) / h, u = 1.0 - t;
            double v = ya * u + yb * t + ((u * u * u - u) * s[k] + (t * t * t - t) * s[k + 1]) * h * h / 6.0;
            // The clamp alone would let a NaN through; it is stored as n, which becomes 1 after
            // the division.
            v = std::isnan(v) ? n : std::clamp(v, 0.0, double(n));
            out[j] = v / n;
        }
    }
    // Outside the points the curve is flat. With a first point at cell 1024, cells 0 to 1023 take
    // its y; from the last point's cell up to n + 1 its own y is held.
    const int x0 = int(p.front().first), xl = int(p.back().first);
    const double y0 = p.front().second / n, yl = p.back().second / n;
    for (int j = 0; j < x0; ++j)
        out[j] = y0;
    for (int j = xl; j <= n + 1; ++j)
        out[j] = yl;
    return out;
}

} // namespace

std::vector<double> SplineCurve::table(int n) const
{
    if (points.size() < 2 || n < 1)
        return {};
    // The exponent bends the curve between the points without moving them: the points' x and the
    // lookup position below get the same warp. At power 1 the exponent 1 / gamma is 4, so a point
    // at x = 0.5 goes to 0.0625, cell 256 of 4096, and output entry 2048 reads that same cell.
    const double gamma = gammaForPower(power);
    auto p = points;
    for (auto& [x, y] : p)
        x = std::pow(x, 1.0 / gamma);
    // The spline needs ascending x. Points sharing an x keep their given order.
    std::stable_sort(p.begin(), p.end(), [](auto& l, auto& r) { return l.first < r.first; });
    for (auto& [x, y] : p) {
        x *= n;
        y *= n;
    }
    const auto b = sampleSpline(p, n);
    std::vector<double> out(std::size_t(n) + 1);
    const float e = float(1.0 / gamma);
    for (int i = 0; i <= n; ++i) {
        const float t = float(double(i) / n);
        const float u = std::pow(t, e);
        // Takes the nearest sample without interpolation; the clamp keeps rounding errors inside
        // the table.
        const int k = std::clamp(int(std::round(u * float(n))), 0, n);
        out[i] = b[k];
    }
    return out;
}

const std::vector<ParameterDescription>& CurveEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "RGB", .min = 0.f, .max = 1.f},
        {.id = "R", .min = 0.f, .max = 1.f},
        {.id = "G", .min = 0.f, .max = 1.f},
        {.id = "B", .min = 0.f, .max = 1.f},
    };
    return table;
}

bool CurveEffect::curve(int index, SplineCurve& curve) const
{
    // The index is the position in the parameter table: 0 for the curve shared by the channels, 1
    // to 3 for R, G and B. False covers absent data, malformed data and the identity curve, so
    // callers must not use `curve` then.
    const auto* data = floatData(m_parameters[std::size_t(index)]);
    return data && SplineCurve::fromData(*data, curve) && !curve.isIdentity();
}

bool CurveEffect::isIdentity() const
{
    SplineCurve c;
    for (int i = 0; i < 4; ++i)
        if (curve(i, c))
            return false;
    return true;
}

namespace {

// Per-lane tables of the curves kernel, for the three vectors of four pixels.
struct CurveLanes {
    // Raw pointers into the channel tables; whoever keeps the lanes must keep the tables alive as
    // well.
    const float* cells[3][kLanes] {};
    vf top[3] {};
    vi active[3] {};
    float invStep = 0.f;
};

KORD_PIXEL_LOOP void curveRow(const CurveLanes& lanes, const float* s, float* d, int count)
{
    auto step = [&](const float* in, float* out) __attribute__((always_inline))
    {
        for (int j = 0; j < 3; ++j) {
            const vf v = load4(in + 4 * j);
            // The lookup runs on the whole vector and the mask then picks lanes, so even an
            // inactive lane needs a readable table pointer.
            store4(out + 4 * j, lanes.active[j] ? ToneTable::lookup4(v, lanes.cells[j], lanes.top[j], lanes.invStep) : v);
        }
    };
    int x = 0;
    for (; x + 4 <= count; x += 4)
        step(s + 3 * x, d + 3 * x);
    // One to three pixels remain. They go through a padded buffer of twelve floats, because full
    // vectors would read and write past the row: for count 10, x is 8 and six floats are copied.
    if (x < count) {
        float rest[12] = {};
        std::memcpy(rest, s + 3 * x, sizeof(float) * 3 * std::size_t(count - x));
        step(rest, rest);
        std::memcpy(d + 3 * x, rest, sizeof(float) * 3 * std::size_t(count - x));
    }
}

} // namespace

std::unique_ptr<PixelKernel> CurveEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    constexpr int n = 4096;
    std::vector<double> tables[4];
    for (int i = 0; i < 4; ++i) {
        SplineCurve c;
        if (curve(i, c))
            tables[i] = c.table(n);
    }
    auto read = [](const std::vector<double>& t, float e) {
        if (t.empty())
            return e;
        // An empty table stands for an identity curve and was returned above. Values outside 0..1
        // read the end entries.
        const float u = std::clamp(e, 0.f, 1.f) * n;
        // Capped at n - 1 so that i + 1 exists: an input of 1 gives u = 4096, i = 4095 and a
        // fraction of 1, which is the last entry.
        const int i = std::min(int(u), n - 1);
        return float(t[i] + (t[i + 1] - t[i]) * (u - float(i)));
    };
    // One table per channel holds the whole chain; a channel without curves stays as it is.
    struct Channels {
        ToneTable table[3];
        bool active[3];
    } channels;
    for (int c = 0; c < 3; ++c) {
        // A shared curve makes the three channels active; a channel's own curve affects just that
        // one.
        channels.active[c] = !tables[0].empty() || !tables[c + 1].empty();
        if (!channels.active[c])
            continue;
        // The curves work on sRGB-encoded values while the pixels are linear, so the value is
        // encoded, sent through the shared curve, then through the channel's own, and decoded.
        channels.table[c].build([&](float v) {
            // Above 1 the chain's result at 1 is scaled by the value, which joins up at 1 and
            // keeps highlights apart. If the chain sends 1 to an encoded 0.5, about 0.214 linear,
            // an input of 2 gives about 0.428.
            if (v > 1.f)
                return srgbDecode(read(tables[c + 1], read(tables[0], 1.f))) * v;
            return srgbDecode(read(tables[c + 1], read(tables[0], srgbEncode(v))));
        });
    }
    // The row as a run of floats, four pixels (three vectors) a step; vector j's lanes hold
    // channels (j + lane) mod 3. A channel without curves keeps its values.
    CurveLanes lanes;
    // Stands in for channels without a table, whose lanes are still read. One is found, since the
    // identity case has already returned.
    const float* first = nullptr;
    for (int c = 0; c < 3 && !first; ++c)
        first = channels.active[c] ? channels.table[c].cells() : nullptr;
    for (int j = 0; j < 3; ++j)
        for (int l = 0; l < kLanes; ++l) {
            // Vector 1, for example, starts at float 4 of the run, so its lanes are G, B, R, G.
            const int c = (j + l) % 3;
            lanes.cells[j][l] = channels.active[c] ? channels.table[c].cells() : first;
            lanes.top[j][l] = channels.active[c] ? channels.table[c].top() : 0.f;
            lanes.active[j][l] = channels.active[c] ? -1 : 0;
        }
    // The lanes share one step, so the tables built above must agree on it.
    for (const auto& t : channels.table)
        if (!t.isEmpty())
            lanes.invStep = t.invStep();
    // The lanes point into the tables' cells, so the kernel takes the tables along. Moving a
    // ToneTable must leave its cells at the same address.
    return rowKernel([ch = std::move(channels), lanes](const PixelRGBf* in, PixelRGBf* out, int count, int, int) {
        curveRow(lanes, &in[0].r, &out[0].r, count);
    });
}

// White balance ------------------------------------------------------------------------------

namespace effects {

Matrix3 whiteBalanceMatrix(ImageDataColorProfileType type, float asShotTemperature, float asShotTint,
    float temperature, float tint)
{
    // Exact equality avoids the rounding of a computed adaptation, so an untouched white gives the
    // default matrix.
    if (temperature == asShotTemperature && tint == asShotTint)
        return {};
    double m[9];
    whiteBalanceAdaptation(type, asShotTemperature, asShotTint, temperature, tint, m);
    Matrix3 r;
    for (int i = 0; i < 9; ++i)
        r.m[std::size_t(i)] = float(m[i]);
    return r;
}

void asShotWhite(const std::shared_ptr<EffectParametersContext>& context, float& temperature, float& tint)
{
    // These neutral values stand when there is no original image to ask.
    temperature = 6500.f;
    tint = 0.f;
    if (context && context->originalImage)
        getDefaultTemperatureTint(*context->originalImage, temperature, tint);
    // Kept within the parameter's range, so that the slider can reach the as-shot value. The tint
    // is left unclamped here.
    temperature = std::clamp(temperature, kMinTemperature, kMaxTemperature);
}

void adoptAsShotDefaults(Effect& effect, std::vector<Parameter>& parameters,
    const std::shared_ptr<EffectParametersContext>& context)
{
    float t, tint;
    asShotWhite(context, t, tint);
    // The parameter holds tint as a percentage; the flag selects this direction, and the kernels
    // convert back with false.
    const float tintPercent = std::clamp(grfx_map_tint_percents(tint, true), -100.f, 100.f);
    for (auto [id, value] : {std::pair {"Temperature", t}, std::pair {"Tint", tintPercent}}) {
        const int i = effect.parameterIndex(id);
        if (i < 0)
            continue;
        auto& p = parameters[std::size_t(i)];
        ParameterDescription d = p.description();
        // Read before the default changes. A value still at its default follows the new one, while
        // a chosen value stays: with an as-shot white of 5200, a 6500 at default becomes 5200, but
        // a 7000 remains 7000.
        const bool atDefault = p.value() == d.defaultValue;
        d.defaultValue = std::clamp(value, d.min, d.max);
        // The parameter is rebuilt around the new description, so its value and optional data have
        // to be carried over by hand.
        Parameter replaced(d);
        replaced.setValue(atDefault ? d.defaultValue : p.value());
        replaced.setOptionalData(p.optionalData());
        p = replaced;
    }
}

} // namespace effects

const std::vector<ParameterDescription>& WhiteBalanceEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Temperature", .min = kMinTemperature, .max = kMaxTemperature, .defaultValue = 6500.f},
        {.id = "Tint", .min = -100.f, .max = 100.f},
    };
    return table;
}

void WhiteBalanceEffect::contextChanged()
{
    adoptAsShotDefaults(*this, m_parameters, m_context);
}

bool WhiteBalanceEffect::isIdentity() const
{
    // No profile is passed in here, so sRGB is used for the test. The tolerance absorbs the
    // rounding that a tint may pick up on its way to percent and back.
    float t, tint;
    asShotWhite(m_context, t, tint);
    return whiteBalanceMatrix(ImageDataColorProfileType::sRGB, t, tint, value("Temperature"),
        grfx_map_tint_percents(value("Tint"), false))
        .isIdentity(1e-6f);
}

std::unique_ptr<PixelKernel> WhiteBalanceEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType profile) const
{
    float t, tint;
    asShotWhite(m_context, t, tint);
    const Matrix3 m = whiteBalanceMatrix(profile, t, tint, value("Temperature"), grfx_map_tint_percents(value("Tint"), false));
    // Tested again with the real profile, since isIdentity() judged by sRGB.
    if (m.isIdentity(1e-7f))
        return copyKernel();
    // Bandwidth-bound: the plain pixel loop is as fast as a batched one.
    return rowKernel([m](const PixelRGBf* s, PixelRGBf* d, int n, int, int) {
        for (int x = 0; x < n; ++x)
            d[x] = m(s[x]);
    });
}

// Develop ------------------------------------------------------------------------------------

namespace {

constexpr int kLensCount = 6;

// The order is part of the contract: groups() finds the lens entries as the first six and the
// transform entries as the last seven. Additions to either end must change kLensCount or
// kTransformCount too.
std::vector<ParameterDescription> developTable(bool raw)
{
    std::vector<ParameterDescription> t = {
        {.id = "DefringeOn", .min = 0.f, .max = 10.f},
        {.id = "ChromaticAberrationOn", .min = 0.f, .max = 10.f},
        {.id = "AutoLensCorrectionOn", .min = 0.f, .max = 10.f},
        {.id = "Distortion", .min = -100.f, .max = 100.f},
        {.id = "Vignette", .min = -100.f, .max = 100.f},
        {.id = "Vignette Midpoint", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
    };
    // Placed after the lens entries, so it falls into the "Adjust" group. Here it carries the path
    // of a camera profile.
    if (raw)
        t.push_back({.id = "Texture", .min = 0.f, .max = 1.f});
    const std::vector<ParameterDescription> adjust = {
        {.id = "Temperature", .min = kMinTemperature, .max = kMaxTemperature, .defaultValue = 6500.f},
        {.id = "Tint", .min = -100.f, .max = 100.f},
        {.id = "Exposure", .min = -5.f, .max = 5.f},
        {.id = "Contrast", .min = -100.f, .max = 100.f},
        {.id = "Highlights", .min = -100.f, .max = 100.f},
        {.id = "Whites", .min = -100.f, .max = 100.f},
        {.id = "Shadows", .min = -100.f, .max = 100.f},
        {.id = "Blacks", .min = -100.f, .max = 100.f},
        {.id = "Clarity", .min = -100.f, .max = 100.f},
        {.id = "Vibrance", .min = -100.f, .max = 100.f},
        {.id = "Saturation", .min = -100.f, .max = 100.f},
        {.id = "Vertical", .min = -100.f, .max = 100.f},
        {.id = "Horizontal", .min = -100.f, .max = 100.f},
        {.id = "Rotate", .min = -45.f, .max = 45.f},
        {.id = "Aspect", .min = -100.f, .max = 100.f},
        {.id = "Scale", .min = 50.f, .max = 150.f, .defaultValue = 100.f},
        {.id = "OffsetX", .min = -100.f, .max = 100.f},
        {.id = "OffsetY", .min = -100.f, .max = 100.f},
    };
    t.insert(t.end(), adjust.begin(), adjust.end());
    return t;
}

constexpr int kTransformCount = 7;
// The adjust entries whose defaults mean no change. "Texture" is left out because activeProfile()
// decides whether it has an effect.
constexpr const char* kAdjustIds[] = {"Temperature", "Tint", "Exposure", "Contrast", "Highlights", "Whites", "Shadows",
    "Blacks", "Clarity", "Vibrance", "Saturation"};

} // namespace

const std::vector<ParameterDescription>& DevelopEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = developTable(false);
    return table;
}

const std::vector<ParameterDescription>& DevelopEffect::rawParameterTable()
{
    static const std::vector<ParameterDescription> table = developTable(true);
    return table;
}

DevelopEffect::DevelopEffect(bool raw) : TableEffect(raw ? DevelopCommonEffectRawID : DevelopCommonEffectID), m_raw(raw)
{
    if (raw) {
        // Drops the entries set up so far and starts over from the raw table, which has one more,
        // so later indexes shift by one.
        m_parameters.clear();
        for (const auto& d : rawParameterTable())
            m_parameters.emplace_back(d);
    }
}

std::vector<DevelopEffect::Group> DevelopEffect::groups() const
{
    // The middle group takes what the fixed ends leave: of 24 parameters, 24 - 6 - 7 = 11 are
    // adjustments, and of the raw table's 25, 12.
    const int total = int(m_parameters.size());
    return {{"Lens", 0, kLensCount}, {"Adjust", kLensCount, total - kLensCount - kTransformCount},
        {"Transform", total - kTransformCount, kTransformCount}};
}

void DevelopEffect::contextChanged()
{
    adoptAsShotDefaults(*this, m_parameters, m_context);
}

bool DevelopEffect::adjustIsIdentity() const
{
    for (const char* id : kAdjustIds)
        if (!atDefault(id))
            return false;
    // A usable profile changes the picture even with the sliders at rest.
    return !activeProfile();
}

std::shared_ptr<const DngCameraProfile> DevelopEffect::activeProfile(Matrix3* toCamera) const
{
    // Must come before the path lookup, since "Texture" exists in the raw table alone.
    if (!m_raw || !m_context || !m_context->originalImage)
        return nullptr;
    const std::string path = pathData(m_parameters[std::size_t(requireParameter(*this, "Texture"))]);
    if (path.empty())
        return nullptr;
    const auto& properties = m_context->originalImage->metadata().properties;
    const auto found = properties.find(kRawCameraToRgbProperty);
    if (found == properties.end())
        return nullptr;
    Matrix3 cameraToRgb;
    std::istringstream numbers(found->second);
    // Nine finite numbers are required; a short or malformed property disables the profile.
    for (float& v : cameraToRgb.m)
        if (!(numbers >> v) || !std::isfinite(v))
            return nullptr;
    const auto& m = cameraToRgb.m;
    const double det = double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7])
        - double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) + double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
    // A matrix this close to singular has no usable inverse. The negated comparison also turns
    // away a NaN determinant.
    if (!(std::fabs(det) > 1e-9))
        return nullptr;
    std::shared_ptr<const DngCameraProfile> profile;
    {
        std::lock_guard lock(m_profileCache->mutex);
        // The cache holds one path. The path is stored before loading, so a file that fails is
        // neither loaded nor logged again until the path changes.
        if (m_profileCache->path != path) {
            m_profileCache->path = path;
            m_profileCache->profile = DngCameraProfile::load(path);
            if (!m_profileCache->profile)
                KORD_LOG("camera profile %s cannot be used", path.c_str());
        }
        // Copied under the lock: the caller's pointer keeps the profile alive if another thread
        // switches the path.
        profile = m_profileCache->profile;
    }
    if (profile && toCamera)
        *toCamera = cameraToRgb.inverse();
    return profile;
}

LensSettings DevelopEffect::lensSettings() const
{
    return {value("DefringeOn") > 0.f, value("ChromaticAberrationOn") > 0.f, value("AutoLensCorrectionOn") > 0.f,
        value("Distortion"), value("Vignette"), value("Vignette Midpoint")};
}

TransformSettings DevelopEffect::transformSettings() const
{
    return {value("Vertical"), value("Horizontal"), value("Rotate"), value("Aspect"), value("Scale"), value("OffsetX"),
        value("OffsetY")};
}

LensModel DevelopEffect::lensModel() const
{
    const LensSettings settings = lensSettings();
    // Neutral settings skip building a model altogether.
    return settings.isNeutral() ? LensModel {} : makeLensModel(settings, m_context, m_lensCache.get());
}

bool DevelopEffect::isIdentity() const
{
    // The lens model comes last because it may have to be built. Its own test counts rather than
    // the settings, as a model can turn out to do nothing.
    return adjustIsIdentity() && transformSettings().isNeutral() && lensModel().isIdentity();
}

float DevelopEffect::clarityRadius(const EffectRenderContext& context) const
{
    return context.relativeLength(0.01f);
}

int DevelopEffect::margin(const EffectRenderContext& context) const
{
    // The steps run one after another, so their reaches add up. render() and renderTone() use the
    // same clarity radius; a change in one place must be made in the others.
    const int adjust = value("Clarity") == 0.f ? 0 : LogLuminanceBase::margin(clarityRadius(context));
    return adjust + lensMargin(lensModel(), context) + transformMargin(transformSettings().outputToSource(context), context);
}

namespace {

// The develop adjustments before clarity and saturation, prepared once per render.
struct DevelopAdjust {
    Matrix3 matrix;
    ToneTable tone;
    SaturationAdjust saturation;
    bool hasMatrix = false, hasTone = false, hasSaturation = false;

    // Reads the parameters once; afterwards the object no longer needs the effect, so a kernel can
    // keep it by value.
    DevelopAdjust(const Effect& e, ImageDataColorProfileType profile)
    {
        auto value = [&](const char* id) { return e.parameterValue(std::size_t(requireParameter(e, id))); };
        float asShotT, asShotTint;
        asShotWhite(e.parametersContext(), asShotT, asShotTint);
        matrix = whiteBalanceMatrix(profile, asShotT, asShotTint, value("Temperature"),
            grfx_map_tint_percents(value("Tint"), false));
        // Exposure counts in stops and is folded into the matrix: +1 doubles the values, -2 leaves
        // a quarter.
        const float gain = std::exp2(value("Exposure"));
        for (auto& v : matrix.m)
            v *= gain;
        ToneZones zones;
        zones.contrast = value("Contrast");
        zones.highlights = value("Highlights");
        zones.whites = value("Whites");
        zones.shadows = value("Shadows");
        zones.blacks = value("Blacks");
        if (!zones.isIdentity())
            tone = zones.table();
        saturation = {value("Saturation"), value("Vibrance")};
        // Zero tolerance, so the slightest exposure or white change is still applied.
        hasMatrix = !matrix.isIdentity(0.f);
        hasTone = !tone.isEmpty();
        hasSaturation = !saturation.isIdentity();
    }
};

} // namespace

std::unique_ptr<PixelKernel> DevelopEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType profile) const
{
    // Clarity, transform and lens steps need other pixels than the one being written, and a
    // profile needs its own pass. A null kernel leaves these cases to render().
    if (value("Clarity") != 0.f || !transformSettings().isNeutral() || !lensModel().isIdentity() || activeProfile())
        return nullptr;
    if (adjustIsIdentity())
        return copyKernel();
    // Matrix, tone, then saturation: renderTone() keeps the same order, so both paths agree.
    return batchKernel([adjust = DevelopAdjust(*this, profile)](PixelBatch& p, int, int) {
        if (adjust.hasMatrix)
            adjust.matrix.apply(p);
        if (adjust.hasTone)
            applyLuminanceTable(adjust.tone, p);
        if (adjust.hasSaturation)
            adjust.saturation.apply(p);
    });
}

bool DevelopEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const LensModel lens = lensModel();
    const Homography transform = transformSettings().outputToSource(context);
    // Without geometry the input can go straight to the adjustments, with no buffer in between.
    if (lens.isIdentity() && transform.isIdentity())
        return renderAdjust(input, inRect, output, outRect, context);
    preflight(input, inRect, output, outRect);
    // Each step's output covers what the next one reads.
    const _Rect<int> picture = renderPictureRect(context).intersected(inRect);
    const int adjustMargin = value("Clarity") == 0.f ? 0 : LogLuminanceBase::margin(clarityRadius(context));
    // The areas are worked out backwards from the output. With a clarity margin of 20, an output
    // 100 wide needs 140 transformed columns, cut to the picture where it ends.
    const _Rect<int> transformed = adjustIsIdentity() ? outRect : outRect.outset(adjustMargin).intersected(picture);
    const _Rect<int> corrected = transform.isIdentity() ? transformed
                                                        : transformed.outset(transformMargin(transform, context)).intersected(picture);
    // The last step writes straight into the output.
    const bool adjustLast = !adjustIsIdentity();
    const ImageDataRGB* current = &input;
    _Rect<int> currentRect = inRect;
    ImageDataRGBPtr lensOut, transformOut;
    // With defringe set, the lens step keeps its own pass further down.
    if (!lens.isIdentity() && !transform.isIdentity() && !lens.defringe) {
        // One resampling for both.
        if (!adjustLast)
            return renderTransform(transform, input, inRect, output, outRect, context, &lens);
        transformOut = allocateImage(transformed.size(), input.colorProfileType());
        if (!renderTransform(transform, input, inRect, *transformOut, transformed, context, &lens))
            return false;
        return renderAdjust(*transformOut, transformed, output, outRect, context);
    }
    if (!lens.isIdentity()) {
        if (transform.isIdentity() && !adjustLast)
            return renderLens(lens, *current, currentRect, output, outRect, context);
        lensOut = allocateImage(corrected.size(), input.colorProfileType());
        if (!renderLens(lens, *current, currentRect, *lensOut, corrected, context))
            return false;
        // A borrowed pointer: lensOut is declared outside this block so that the pixels last until
        // the final step.
        current = lensOut.get();
        currentRect = corrected;
    }
    if (!transform.isIdentity()) {
        // With nothing left to adjust, the transform is the last step and needs no buffer.
        if (!adjustLast)
            return renderTransform(transform, *current, currentRect, output, outRect, context);
        transformOut = allocateImage(transformed.size(), input.colorProfileType());
        if (!renderTransform(transform, *current, currentRect, *transformOut, transformed, context))
            return false;
        current = transformOut.get();
        currentRect = transformed;
    }
    return renderAdjust(*current, currentRect, output, outRect, context);
}

bool DevelopEffect::renderAdjust(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    Matrix3 toCamera;
    const auto profile = activeProfile(&toCamera);
    // The inverse matrix leads from sRGB back to the camera, so other profiles skip this stage. A
    // non-null profile also means that m_context and its original image exist, as activeProfile()
    // checks them.
    if (!profile || input.colorProfileType() != ImageDataColorProfileType::sRGB)
        return renderTone(input, inRect, output, outRect, context);
    // Back to the white-balanced camera values the reader started from, then through the profile.
    preflight(input, inRect, output, outRect);
    // Covers the whole input area rather than the output, because clarity still reads its margin
    // from it.
    auto camera = allocateImage(inRect.size(), input.colorProfileType());
    if (!parallelRows(
            inRect.height, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    const PixelRGBf* s = input.row(y);
                    PixelRGBf* d = camera->row(y);
                    for (int x = 0; x < inRect.width; ++x)
                        d[x] = toCamera(s[x]);
                }
            },
            context.flag, 16))
        return false;
    // The calibrations are weighed by the shot's white, as the reader does.
    profile->apply(*camera, m_context->originalImage->exif().asShotTemperature);
    // The call above takes no flag, so an interruption during it is noticed here.
    if (isInterrupted(context.flag))
        return false;
    return renderTone(*camera, inRect, output, outRect, context);
}

bool DevelopEffect::renderTone(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const float clarity = value("Clarity") / 100.f * 0.7f;
    // The sliders alone are tested, not adjustIsIdentity(): a profile has been applied by now and
    // must not prevent the plain copy.
    bool toneIdentity = true;
    for (const char* id : kAdjustIds)
        toneIdentity = toneIdentity && atDefault(id);
    if (toneIdentity)
        return copyThrough(input, inRect, output, outRect, context);
    if (clarity == 0.f) {
        const DevelopAdjust adjust(*this, input.colorProfileType());
        // Capturing by reference is fine because the kernel is used up before `adjust` goes out of
        // scope.
        const auto kernel = batchKernel([&adjust](PixelBatch& p, int, int) {
            if (adjust.hasMatrix)
                adjust.matrix.apply(p);
            if (adjust.hasTone)
                applyLuminanceTable(adjust.tone, p);
            if (adjust.hasSaturation)
                adjust.saturation.apply(p);
        });
        return renderWithKernel(*kernel, input, inRect, output, outRect, context);
    }
    const DevelopAdjust adjust(*this, input.colorProfileType());
    const Matrix3& m = adjust.matrix;
    const ToneTable& tone = adjust.tone;
    const SaturationAdjust& saturation = adjust.saturation;
    const bool hasMatrix = adjust.hasMatrix, hasTone = adjust.hasTone, hasSaturation = adjust.hasSaturation;

    const RenderRegions r = preflight(input, inRect, output, outRect);
    LogLuminanceBase base;
    // Computed over the input area including its margin, hence before any rows are written. False
    // means that the render stops here.
    if (!base.compute(input, inRect.x, inRect.y, clarityRadius(context), 0.05f, context.flag))
        return false;
    // Done once before the rows are split up, since the threads share `base`. The offset lets x
    // below count from the output's left edge.
    base.prepareColumns(outRect.x - inRect.x, outRect.width);
    return parallelRows(
        outRect.height, [&](int y0, int y1) {
            // Scratch buffers belong to one run of rows, so threads do not overwrite each other's.
            std::vector<float> gridA(std::size_t(base.gridWidth()) + 1), gridB(gridA.size());
            PixelBatch p;
            alignas(16) float a[kBatch], b[kBatch], logIn[kBatch];
            for (int y = outRect.y + y0; y < outRect.y + y1; ++y) {
                const PixelRGBf* s = r.in.at(outRect.x, y);
                PixelRGBf* d = r.out.at(outRect.x, y);
                // Output rows use picture coordinates, while the base counts from the top of
                // inRect.
                base.gridRow(y - inRect.y, gridA.data(), gridB.data());
                for (int x = 0; x < outRect.width; x += kBatch) {
                    const int n = std::min(kBatch, outRect.width - x);
                    p.load(s + x, n);
                    // The detail is that of the input, before the colour and tone changes.
                    for (int i = 0; i < kBatch; i += kLanes)
                        store4(logIn + i, logLuminance(p, i));
                    base.upsample(gridA.data(), gridB.data(), x, a, b);
                    if (hasMatrix)
                        m.apply(p);
                    if (hasTone)
                        applyLuminanceTable(tone, p);
                    for (int i = 0; i < kBatch; i += kLanes) {
                        // The smooth base is a * log + b; subtracting it from the log luminance
                        // leaves the local detail.
                        const vf detail = load4(logIn + i) * (1.f - load4(a + i)) - load4(b + i);
                        const vf l = luminance(p, i);
                        // Black or negative luminance has no logarithm: 1 takes its place in the
                        // computation, and the factor for such pixels is set to 1.
                        const vi lit = l > 1e-9f;
                        const vf e = vclamp(fastExp2(fastLog2(lit ? l : 1.f) * (1.f / 2.2f)), splat(0.f), splat(1.f));
                        // The weight 4e(1 - e) is 1 at mid-grey and 0 at black and white, which
                        // spares the ends. For clarity 0.7, detail 0.5 and e = 0.5 the factor is
                        // 2^0.35, about 1.27.
                        const vf k = lit ? fastExp2(clarity * detail * 4.f * e * (1.f - e)) : 1.f;
                        // One factor for the three channels keeps their ratios, so clarity changes
                        // brightness and not hue.
                        store4(p.r + i, load4(p.r + i) * k);
                        store4(p.g + i, load4(p.g + i) * k);
                        store4(p.b + i, load4(p.b + i) * k);
                    }
                    if (hasSaturation)
                        saturation.apply(p);
                    p.store(d + x, n);
                }
            }
        },
        context.flag, 16);
}

} // namespace kord
