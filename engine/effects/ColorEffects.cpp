/*
 * Builds the pixel kernels of five colour effects and the hue-range tables that two of them share.
 * A pixelKernel method turns parameters into constants and lookup tables once, then hands them to
 * a row function through rowKernel, so per-pixel work is table reads and multiplications. Split
 * toning, bi-colour toning and the photo filter multiply pixels by tints, for which 1 means no
 * change. Black and white and the HSL effect sample hueRangeWeight at 721 hues and index that
 * table by pixel hue. Where isIdentity holds and a kernel checks it, copyKernel is returned before
 * any table is built.
 */
#include "engine/effects/ColorEffects.h"

#include "engine/effects/Graduated.h"
#include "engine/effects/LocalTone.h"

namespace kord {

using namespace effects;

const std::vector<ColorRange>& colorRanges()
{
    // hueRangeWeight needs these hues ascending from 0, with eight entries. The names become
    // parameter ids and the positions become indices in ColorEffect, so reordering changes which
    // range a stored parameter controls.
    static const std::vector<ColorRange> ranges = {
        {.name = "Red", .hueDegrees = 0.f},
        {.name = "Orange", .hueDegrees = 30.f},
        {.name = "Yellow", .hueDegrees = 60.f},
        {.name = "Green", .hueDegrees = 120.f},
        {.name = "Aqua", .hueDegrees = 180.f},
        {.name = "Blue", .hueDegrees = 240.f},
        {.name = "Purple", .hueDegrees = 270.f},
        {.name = "Magenta", .hueDegrees = 300.f},
    };
    return ranges;
}

namespace effects {

float hueRangeWeight(const float (&weights)[8], float hue)
{
    const auto& ranges = colorRanges();
    // Subtracting the floor wraps the hue into one turn: 1.0 becomes 0 degrees and -0.25 becomes
    // 270.
    const float deg = (hue - std::floor(hue)) * 360.f;
    for (int i = 0; i < 8; ++i) {
        const float a = ranges[std::size_t(i)].hueDegrees;
        // Magenta's segment runs from 300 to 360 and closes the circle, with the modulo below
        // picking Red as its upper neighbour.
        const float b = i == 7 ? 360.f : ranges[std::size_t(i + 1)].hueDegrees;
        if (deg >= a && deg < b) {
            const float t = (deg - a) / (b - a);
            return weights[i] + (weights[(i + 1) % 8] - weights[i]) * t;
        }
    }
    // Reached when no segment matches: a NaN hue, or a tiny negative one whose wrapped value
    // rounds up to 360 degrees. Red's weight is the right limit for the latter.
    return weights[0];
}

} // namespace effects

namespace {

// Linear colour of a hue at full saturation, scaled to luminance 1.
PixelRGBf unitTint(float hueDegrees)
{
    PixelRGBf c = linearColorFromHsb(hueDegrees / 360.f, 1.f, 1.f);
    // With luminance 1, a tint shifts colour without making a grey pixel brighter or darker.
    return c * (1.f / luminance(c));
}

// Fades a multiplier from white (t = 0, no change) to c (t = 1). A channel of 0.2 at t = 0.5 gives
// 0.6.
PixelRGBf lerpToward(const PixelRGBf& c, float t) { return {1.f + (c.r - 1.f) * t, 1.f + (c.g - 1.f) * t, 1.f + (c.b - 1.f) * t}; }

} // namespace

// Split toning -------------------------------------------------------------------------------

const std::vector<ParameterDescription>& SplitToningEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Amount", .min = 0.f, .max = 100.f, .defaultValue = 100.f},
        {.id = "HighlightsHue", .min = 0.f, .max = 360.f, .defaultValue = 45.f},
        {.id = "HighlightsSaturation", .min = 0.f, .max = 100.f},
        {.id = "ShadowsHue", .min = 0.f, .max = 360.f, .defaultValue = 220.f},
        {.id = "ShadowsSaturation", .min = 0.f, .max = 100.f},
        {.id = "Balance", .min = -100.f, .max = 100.f},
    };
    return table;
}

bool SplitToningEffect::isIdentity() const
{
    // "Amount" scales both saturations, so either condition leaves both tint factors at 1.
    return value("Amount") == 0.f || (value("HighlightsSaturation") == 0.f && value("ShadowsSaturation") == 0.f);
}

namespace {

// Values the row loop needs, worked out beforehand and owned by the kernel.
struct SplitTones {
    // Tints from unitTint, at full strength.
    PixelRGBf high, shadow;
    // Strengths 0..1 with "Amount" already multiplied in.
    float highSat, shadowSat;
    // Maps linear luminance to a gamma-encoded value, which is the input that highlightWeight
    // expects.
    ToneTable encoded;
    // Share of the highlights' tint, 0..1; the shadows get the rest.
    UnitTable highlightWeight;
};

// Derives a highlight weight from luminance, multiplies the pixel by both partly faded tints, then
// restores its luminance.
KORD_PIXEL_LOOP void splitToneRow(const SplitTones& t, const PixelRGBf* in, PixelRGBf* out, int count)
{
    const PixelRGBf high = t.high, shadow = t.shadow;
    forEachBatch(
        in, out, count, [&](PixelBatch & p) __attribute__((always_inline)) {
            alignas(16) float w[kBatch];
            // Out-of-gamut pixels can have negative luminance, and a fractional power of a
            // negative number is NaN, so the table input starts at 0.
            for (int i = 0; i < kBatch; i += kLanes)
                store4(w + i, vmax(luminance(p, i), splat(0.f)));
            // Both lookups work in place on w and their order matters: first linear to encoded,
            // then encoded to weight.
            t.encoded.lookup(w, w);
            t.highlightWeight.lookup(w, w);
            for (int i = 0; i < kBatch; i += kLanes) {
                // The two strengths trade off. With wh = 0.25, highSat = 0.8 and shadowSat = 0.4,
                // hs is 0.2 and ss is 0.3.
                const vf wh = load4(w + i), hs = t.highSat * wh, ss = t.shadowSat * (1.f - wh);
                const vf r = load4(p.r + i), g = load4(p.g + i), b = load4(p.b + i);
                // Each tint is faded towards 1 by its strength before the two are multiplied. With
                // hs = 0.2 and ss = 0.3, high.r = 1.5 gives 1.1, shadow.r = 0.8 gives 0.94, and
                // red is scaled by 1.034.
                vf qr = r * ((1.f + (high.r - 1.f) * hs) * (1.f + (shadow.r - 1.f) * ss));
                vf qg = g * ((1.f + (high.g - 1.f) * hs) * (1.f + (shadow.g - 1.f) * ss));
                vf qb = b * ((1.f + (high.b - 1.f) * hs) * (1.f + (shadow.b - 1.f) * ss));
                // Needs the untouched r, g, b as the reference. The tints have luminance 1, but
                // their product with a coloured pixel generally does not keep that pixel's
                // luminance.
                keepLuminance(r, g, b, qr, qg, qb);
                store4(p.r + i, qr);
                store4(p.g + i, qg);
                store4(p.b + i, qb);
            }
        });
}

} // namespace

std::unique_ptr<PixelKernel> SplitToningEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    const float amount = value("Amount") / 100.f;
    const PixelRGBf high = unitTint(value("HighlightsHue")), shadow = unitTint(value("ShadowsHue"));
    // Folding "Amount" in here keeps it out of the row loop.
    const float highSat = value("HighlightsSaturation") / 100.f * amount;
    const float shadowSat = value("ShadowsSaturation") / 100.f * amount;
    // Positive balance gives the highlights' tint more of the tonal range.
    const float pivot = 0.5f - value("Balance") / 100.f * 0.35f;
    // The ramp is 0.8 wide around the pivot, which ranges over 0.15..0.85. Balance 0 gives
    // 0.1..0.9; balance 100 gives -0.25..0.55, so encoded values from 0.55 up take the highlights'
    // tint alone.
    UnitTable highlightWeight([&](float e) { return smoothstep(pivot - 0.4f, pivot + 0.4f, e); });
    // Values above 1 are held at 1 and get the same weight as white. Linear 0.18 encodes to about
    // 0.46, close to the middle of the ramp at balance 0.
    ToneTable encoded([](float v) { return std::min(1.f, std::pow(v, 1.f / 2.2f)); });
    // The tables are moved into the closure because the kernel outlives this call. The position
    // arguments are unused, since the result depends on the pixel alone.
    return rowKernel([t = SplitTones {high, shadow, highSat, shadowSat, std::move(encoded), std::move(highlightWeight)}](
                         const PixelRGBf* in, PixelRGBf* out, int count, int, int) { splitToneRow(t, in, out, count); });
}

// Bi-colour toning ---------------------------------------------------------------------------

const std::vector<ParameterDescription>& BiColorEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "HueTop", .min = 0.f, .max = 360.f, .defaultValue = 220.f},
        {.id = "SaturationTop", .min = 0.f, .max = 100.f, .defaultValue = 60.f},
        {.id = "LightnessTop", .min = 0.f, .max = 100.f, .defaultValue = 100.f},
        {.id = "HueBottom", .min = 0.f, .max = 360.f, .defaultValue = 40.f},
        {.id = "SaturationBottom", .min = 0.f, .max = 100.f, .defaultValue = 60.f},
        {.id = "LightnessBottom", .min = 0.f, .max = 100.f, .defaultValue = 100.f},
        {.id = "TopColorEnabled", .min = 0.f, .max = 10.f},
        {.id = "BottomColorEnabled", .min = 0.f, .max = 10.f},
        {.id = "Preset", .min = 0.f, .max = 150.f},
        {.id = "Amount", .min = 0.f, .max = 100.f, .defaultValue = 100.f},
        {.id = "Blend", .min = 0.f, .max = 200.f, .defaultValue = 25.f},
        {.id = "Rotation", .min = -180.f, .max = 180.f},
        {.id = "HorizontalShift", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "VerticalShift", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
    };
    return table;
}

bool BiColorEffect::isIdentity() const
{
    // One enabled colour is enough to keep the effect active.
    return value("Amount") == 0.f || (value("TopColorEnabled") <= 0.f && value("BottomColorEnabled") <= 0.f);
}

std::unique_ptr<PixelKernel> BiColorEffect::pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    const float amount = value("Amount") / 100.f;
    // Turns one colour's four parameters into a multiplier for linear pixels. A disabled colour
    // becomes white, so its side of the split stays unchanged while the other still acts.
    auto colour = [&](const char* hue, const char* sat, const char* light, const char* enabled) {
        if (value(enabled) <= 0.f)
            return PixelRGBf {1.f, 1.f, 1.f};
        // Lightness goes in as HSB brightness, so lowering it darkens that side like a denser
        // filter.
        return lerpToward(linearColorFromHsb(value(hue) / 360.f, value(sat) / 100.f, value(light) / 100.f), amount);
    };
    const PixelRGBf top = colour("HueTop", "SaturationTop", "LightnessTop", "TopColorEnabled");
    const PixelRGBf bottom = colour("HueBottom", "SaturationBottom", "LightnessBottom", "BottomColorEnabled");
    // Built once from this effect's parameters and the render context, then captured by value for
    // the rows.
    const GradientSplit split(*this, context);
    // Bandwidth-bound: the plain pixel loop is as fast as a batched one.
    return rowKernel([=](const PixelRGBf* s, PixelRGBf* d, int n, int x0, int y) {
        for (int x = 0; x < n; ++x) {
            // x0 is added so that the gradient follows the row's position, not the start of the
            // buffer; otherwise a row processed in pieces would restart the split at each piece.
            const float wb = split.bottomWeight(float(x0 + x), float(y));
            // Blends the multipliers, not the filtered pixels. With top 1, bottom 0.6 and wb =
            // 0.25, the factor is 0.9.
            const PixelRGBf f = top + (bottom - top) * wb;
            d[x] = {s[x].r * f.r, s[x].g * f.g, s[x].b * f.b};
        }
    });
}

// Photo filter -------------------------------------------------------------------------------

const std::vector<ParameterDescription>& PhotoFilterEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Amount", .min = 0.f, .max = 100.f},
        {.id = "Hue", .min = 0.f, .max = 360.f, .defaultValue = 35.f},
        {.id = "Saturation", .min = 0.f, .max = 100.f, .defaultValue = 70.f},
        {.id = "PreserveLuminosity", .min = 0.f, .max = 10.f, .defaultValue = 10.f},
    };
    return table;
}

std::unique_ptr<PixelKernel> PhotoFilterEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    // "Amount" acts as density by fading the filter towards white, so a low amount tints weakly.
    const PixelRGBf filter = lerpToward(linearColorFromHsb(value("Hue") / 360.f, value("Saturation") / 100.f, 1.f),
        value("Amount") / 100.f);
    const bool preserve = value("PreserveLuminosity") > 0.f;
    // Bandwidth-bound: the plain pixel loop is as fast as a batched one.
    return rowKernel([=](const PixelRGBf* s, PixelRGBf* d, int n, int, int) {
        for (int x = 0; x < n; ++x) {
            const PixelRGBf p = s[x];
            PixelRGBf q {p.r * filter.r, p.g * filter.g, p.b * filter.b};
            // A filter darkens what it multiplies, and this scales the result back. If luminance
            // falls from 0.5 to 0.4, the pixel is multiplied by 1.25.
            if (preserve) {
                const float lq = luminance(q);
                // Black or negative results skip the division, which would otherwise give infinity
                // or NaN.
                if (lq > 1e-9f)
                    q = q * (luminance(p) / lq);
            }
            d[x] = q;
        }
    });
}

// Black and white ----------------------------------------------------------------------------

const std::vector<ParameterDescription>& BlackWhiteEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = [] {
        std::vector<ParameterDescription> t;
        // Ids are taken from colorRanges() because pixelKernel looks the weights up by those same
        // names.
        for (const auto& r : colorRanges())
            t.push_back({.id = r.name, .min = -100.f, .max = 100.f});
        t.push_back({.id = "Brightness", .min = -100.f, .max = 100.f});
        t.push_back({.id = "Contrast", .min = -100.f, .max = 100.f});
        t.push_back({.id = "Whites", .min = -100.f, .max = 100.f});
        t.push_back({.id = "Blacks", .min = -100.f, .max = 100.f});
        return t;
    }();
    return table;
}

namespace {

// Hue-weighted luminance through the tone table; `stops`: the weights at 721 hues (null:
// plain luminance).
KORD_PIXEL_LOOP void monochromeRow(const float* stops, const ToneTable& tone, const PixelRGBf* in, PixelRGBf* out, int count)
{
    // Must equal hueSteps in BlackWhiteEffect::pixelKernel, which sizes the table read here.
    constexpr int hueSteps = 720;
    forEachBatch(
        in, out, count, [&](PixelBatch & p) __attribute__((always_inline)) {
            alignas(16) float l[kBatch], weight[kBatch], sat[kBatch];
            alignas(16) std::int32_t index[kBatch];
            for (int i = 0; i < kBatch; i += kLanes)
                store4(l + i, luminance(p, i));
            if (stops) {
                for (int i = 0; i < kBatch; i += kLanes) {
                    vf h, s, v;
                    rgbToHsv(load4(p.r + i), load4(p.g + i), load4(p.b + i), h, s, v);
                    // Adding 0.5 before truncation rounds to the nearest entry, and the clamp
                    // keeps the index within 0..720. Hue 0.25 gives 180.
                    store4(index + i, truncToInt(vclamp(h * float(hueSteps) + 0.5f, splat(0.f), splat(float(hueSteps)))));
                    store4(sat + i, s);
                }
                // The table read goes lane by lane, so the indices and weights pass through arrays
                // between the vector loops.
                for (int i = 0; i < kBatch; ++i)
                    weight[i] = stops[index[i]];
                for (int i = 0; i < kBatch; i += kLanes) {
                    const vf s = load4(sat + i);
                    // Weights are in stops and scaled by saturation: 1.5 at saturation 0.5 gives
                    // 2^0.75, about 1.68. Greys have no meaningful hue and keep a factor of 1.
                    const vf k = s > 0.f ? fastExp2(load4(weight + i) * vmin(s, splat(1.f))) : 1.f;
                    store4(l + i, load4(l + i) * k);
                }
            }
            // Tone mapping follows the hue weighting, so contrast, whites and blacks act on the
            // finished grey value.
            tone.lookup(l, l);
            std::memcpy(p.r, l, sizeof l);
            std::memcpy(p.g, l, sizeof l);
            std::memcpy(p.b, l, sizeof l);
        });
}

} // namespace

std::unique_ptr<PixelKernel> BlackWhiteEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    float weights[8];
    bool weighted = false;
    for (int i = 0; i < 8; ++i) {
        // Converts -100..100 to stops: 100 becomes 1.5 and -50 becomes -0.75.
        weights[i] = value(colorRanges()[std::size_t(i)].name) / 100.f * 1.5f;
        // When the weights are all zero, the row function gets a null table and skips the hue
        // conversion.
        weighted |= weights[i] != 0.f;
    }
    constexpr int hueSteps = 720;
    std::vector<float> stops(hueSteps + 1);
    // The last entry is hue 1, which wraps to Red and equals entry 0, so there is no seam at the
    // end of the circle.
    for (int i = 0; i <= hueSteps; ++i)
        stops[std::size_t(i)] = hueRangeWeight(weights, float(i) / hueSteps);
    ToneZones zones;
    zones.contrast = value("Contrast");
    zones.whites = value("Whites");
    zones.blacks = value("Blacks");
    const float gain = std::exp2(value("Brightness") / 100.f);
    // Brightness is baked into the tone table as a gain applied before the zones. A value of 50
    // multiplies luminance by about 1.41.
    ToneTable tone([&](float v) { return zones.map(v * gain); });
    return rowKernel([=, stops = std::move(stops), tone = std::move(tone)](const PixelRGBf* in, PixelRGBf* out, int count, int, int) {
        // The pointer is taken from the closure's own vector at call time; one taken before the
        // move into the closure would depend on the local vector.
        monochromeRow(weighted ? stops.data() : nullptr, tone, in, out, count);
    });
}

// Colour (HSL) -------------------------------------------------------------------------------

const std::vector<ParameterDescription>& ColorEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = [] {
        std::vector<ParameterDescription> t;
        // The order is a contract with pixelKernel, which reads by index: hues at 0..7,
        // saturations at 8..15, luminances at 16..23. Index 9 is "SaturationOrange".
        for (const char* kind : {"Hue", "Saturation", "Luminance"})
            for (const auto& r : colorRanges())
                t.push_back({.id = std::string(kind) + r.name, .min = -100.f, .max = 100.f});
        return t;
    }();
    return table;
}

bool ColorEffect::isIdentity() const
{
    // Zero is neutral for the whole table, so no parameter needs separate treatment.
    return std::all_of(m_parameters.begin(), m_parameters.end(), [](const Parameter& p) { return p.value() == 0.f; });
}

namespace {

// The colour-range adjustment of a batch; `table` holds (hue shift, saturation, luminance)
// at 721 hues.
KORD_PIXEL_LOOP void colorRangesRow(const PixelRGBf* table, const PixelRGBf* in, PixelRGBf* out, int count)
{
    // Must equal steps in ColorEffect::pixelKernel, or the index could run past the table or pick
    // the wrong hue.
    constexpr int steps = 720;
    forEachBatch(
        in, out, count, [&](PixelBatch & p) __attribute__((always_inline)) {
            alignas(16) float hue[kBatch], sat[kBatch], val[kBatch], dh[kBatch], ds[kBatch], dl[kBatch];
            alignas(16) std::int32_t index[kBatch];
            for (int i = 0; i < kBatch; i += kLanes) {
                vf h, s, v;
                rgbToHsv(load4(p.r + i), load4(p.g + i), load4(p.b + i), h, s, v);
                store4(hue + i, h);
                store4(sat + i, s);
                store4(val + i, v);
                // Clamped: an infinite pixel has no hue.
                store4(index + i, truncToInt(vclamp(h * float(steps) + 0.5f, splat(0.f), splat(float(steps)))));
            }
            for (int i = 0; i < kBatch; ++i) {
                // The three channels are not a colour here but the hue shift, saturation change
                // and luminance change for this hue.
                const PixelRGBf& t = table[index[i]];
                dh[i] = t.r;
                ds[i] = t.g;
                dl[i] = t.b;
            }
            for (int i = 0; i < kBatch; i += kLanes) {
                const vf s = load4(sat + i), v = load4(val + i);
                // Hue and luminance changes are scaled by saturation, so near-grey pixels, whose
                // hue is mostly noise, move little.
                const vf w = vmin(s, splat(1.f));
                const vf r = load4(p.r + i), g = load4(p.g + i), b = load4(p.b + i);
                vf qr, qg, qb;
                // The shifted hue is passed on unwrapped and may lie outside 0..1: Red at 0
                // shifted by -30 degrees is about -0.083. Saturation changes relatively, so 0.6
                // with +0.5 becomes 0.9, and -1 gives grey.
                hsvToRgb(load4(hue + i) + load4(dh + i) * w, vclamp(s * (1.f + load4(ds + i)), splat(0.f), splat(1.f)), v,
                    qr, qg, qb);
                // Changing hue or saturation at constant HSV value alters luminance. It is
                // restored first, so the gain below is the sole intended brightness change.
                keepLuminance(r, g, b, qr, qg, qb);
                // The luminance change is in stops: 1 doubles a fully saturated pixel and gives
                // about 1.41 at saturation 0.5.
                const vf k = fastExp2(load4(dl + i) * w);
                // Colours without saturation (greys, black) stay as they are.
                const vi coloured = (s > 0.f) & (v > 0.f);
                store4(p.r + i, coloured ? qr * k : r);
                store4(p.g + i, coloured ? qg * k : g);
                store4(p.b + i, coloured ? qb * k : b);
            }
        });
}

} // namespace

std::unique_ptr<PixelKernel> ColorEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    float hue[8], sat[8], lum[8];
    for (int i = 0; i < 8; ++i) {
        // Full scale is 30 degrees as a fraction of the circle, about 0.083, matching the 0..1 hue
        // of the row loop.
        hue[i] = parameterValue(std::size_t(i)) / 100.f * (30.f / 360.f);
        sat[i] = parameterValue(std::size_t(8 + i)) / 100.f;
        lum[i] = parameterValue(std::size_t(16 + i)) / 100.f;
    }
    constexpr int steps = 720;
    std::vector<PixelRGBf> table(steps + 1);
    for (int i = 0; i <= steps; ++i) {
        const float h = float(i) / steps;
        // Interpolating between range centres makes the adjustments change gradually with hue,
        // without steps at range borders.
        table[std::size_t(i)] = {hueRangeWeight(hue, h), hueRangeWeight(sat, h), hueRangeWeight(lum, h)};
    }
    return rowKernel([table = std::move(table)](const PixelRGBf* in, PixelRGBf* out, int count, int, int) {
        colorRangesRow(table.data(), in, out, count);
    });
}

} // namespace kord
