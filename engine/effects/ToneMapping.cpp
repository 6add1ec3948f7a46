/*
 * Compresses scene-referred luminance towards a display range, in log2 stops. An edge-aware base
 * goes through one tone curve, the detail left over is added back with its own gain, and the
 * change reaches the colour as one ratio per pixel. The curve comes from statistics of the whole
 * original image where the context has one, otherwise from the base of the region being rendered.
 * The margin and the render take their filter radius from the same function and must keep doing
 * so, or regions would lack the border the filter reads. Tone zones and saturation run last, on
 * the compressed values.
 */
#include "engine/effects/ToneMapping.h"

namespace kord {

using namespace effects;

namespace {

constexpr float kDisplayRange = 9.f; // stops the compressed base may span
constexpr float kMaxStretch = 1.4f; // most a scene of less range is stretched towards it
constexpr float kWhiteTarget = -0.12f; // log2 of the white the scene's white lands on (0.92)
constexpr float kMidGrey = -2.474f; // log2(0.18)
constexpr float kEpsilon = 0.1f; // squared stops: edges above ~0.3 stop stay sharp

} // namespace

const std::vector<ParameterDescription>& HDRToneMappingEffect::parameterTable()
{
    // render() reads every entry back by its id string, so an id must change in both places.
    static const std::vector<ParameterDescription> table = {
        {.id = "Amount", .min = 0.f, .max = 100.f},
        {.id = "Smart Tone", .min = 0.f, .max = 100.f},
        {.id = "Exposure", .min = -5.f, .max = 5.f},
        {.id = "Contrast", .min = -100.f, .max = 100.f},
        {.id = "Highlights", .min = -100.f, .max = 100.f},
        {.id = "Shadows", .min = -100.f, .max = 100.f},
        {.id = "Whites", .min = -100.f, .max = 100.f},
        {.id = "Blacks", .min = -100.f, .max = 100.f},
        {.id = "Structure", .min = -100.f, .max = 100.f},
        {.id = "Vibrance", .min = -100.f, .max = 100.f},
        {.id = "Saturation", .min = -100.f, .max = 100.f},
    };
    return table;
}

bool HDRToneMappingEffect::isIdentity() const
{
    // The comparison is exact: the smallest departure from a default turns on the full render.
    for (const auto& p : m_parameters)
        if (p.value() != p.defaultValue())
            return false;
    return true;
}

float HDRToneMappingEffect::baseRadius(const EffectRenderContext& context)
{
    return std::max(1.f, context.relativeLength(0.02f));
}

int HDRToneMappingEffect::margin(const EffectRenderContext& context) const
{
    // At identity render() only copies, so no border is needed.
    return isIdentity() ? 0 : LogLuminanceBase::margin(baseRadius(context));
}

HDRToneMappingEffect::SceneStatistics HDRToneMappingEffect::statistics(const std::vector<float>& logValues)
{
    SceneStatistics s;
    // 4800 bins over 48 stops make each bin 0.01 stop wide. A value of -2.474 falls in bin 2152,
    // which percentile() reports by its centre, -2.475. Values beyond the ends count in the first
    // or last bin.
    constexpr float lo = -24.f, hi = 24.f;
    constexpr int bins = 4800;
    std::vector<std::uint32_t> histogram(bins, 0);
    std::size_t count = 0;
    for (float v : logValues) {
        if (!std::isfinite(v))
            continue;
        ++histogram[std::size_t(std::clamp(int((v - lo) / (hi - lo) * bins), 0, bins - 1))];
        ++count;
    }
    // Without a finite value the default statistics of the struct stand.
    if (count == 0)
        return s;
    auto percentile = [&](double q) {
        // Walks up from the dark end to the first bin where the running count reaches the target.
        // With 1000 values, 0.005 asks for 5, so a few extreme values cannot set the black.
        const double target = q * double(count);
        double acc = 0;
        for (int i = 0; i < bins; ++i) {
            acc += histogram[std::size_t(i)];
            if (acc >= target)
                return lo + (float(i) + 0.5f) * (hi - lo) / bins;
        }
        return hi;
    };
    s.black = percentile(0.005);
    s.median = percentile(0.5);
    s.white = percentile(0.99);
    return s;
}

// Statistics of the whole picture, from a small level of the original image, so that region
// renders and previews of any size share one tone curve.
bool HDRToneMappingEffect::sceneStatistics(SceneStatistics& stats) const
{
    if (!m_context || !m_context->originalImage || m_context->originalImage->isEmpty())
        return false;
    const auto& source = m_context->originalImage->source();
    const auto size = source->size();
    // Brings the longer side to about 512 pixels and never enlarges: 4096 gives 0.125.
    const float scale = std::min(1.f, 512.f / float(std::max(size.width, size.height)));
    auto level = source->levelForScale(scale);
    if (!level || level->isEmpty())
        return false;
    LogLuminanceBase base;
    // The level counts as a whole canvas at scale 1, so the filter radius follows the level's own
    // size.
    EffectRenderContext small {1.f, level->size(), nullptr};
    if (!base.compute(*level, 0, 0, baseRadius(small), kEpsilon, nullptr))
        return false;
    stats = statistics(base.gridBase());
    return true;
}

bool HDRToneMappingEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    if (isIdentity())
        return copyThrough(input, inRect, output, outRect, context);

    const RenderRegions r = preflight(input, inRect, output, outRect);
    LogLuminanceBase base;
    if (!base.compute(input, inRect.x, inRect.y, baseRadius(context), kEpsilon, context.flag))
        return false;
    // The base must be computed before this, because the fallback reads its grid. Curves from the
    // fallback depend on the region passed in.
    SceneStatistics stats;
    if (!sceneStatistics(stats))
        stats = statistics(base.gridBase());

    // Base curve: b' = white' + (b - white) * c, then a mid-tone power that moves the median.
    const float amount = value("Amount") / 100.f;
    const float smart = value("Smart Tone") / 100.f;
    // The floor keeps a flat scene from dividing by zero. Black -12 and white 6 give a range of 18
    // and a full compression of 0.5; at Amount 50 c is 0.75. A range of 5 would ask for 1.8 and is
    // held at 1.4.
    const float range = std::max(stats.white - stats.black, 1e-3f);
    const float fullCompression = std::min(kMaxStretch, kDisplayRange / range);
    const float c = 1.f + (fullCompression - 1.f) * amount;
    const float white = stats.white;
    const float whiteOut = white + (kWhiteTarget - white) * amount;
    const float span = std::max(range * c, 1e-3f);
    const float blackOut = whiteOut - span;
    // Smart Tone: the base's place u (0..1) between its black and white goes through a power
    // that moves the median towards mid grey; both ends stay.
    float g = 1.f;
    if (smart > 0.f) {
        // Power that carries the median's place to mid grey's place. The clamps keep both
        // logarithms finite and away from zero. With black -12, median 0, white 6 and Amount 100,
        // um is 0.667 and ut 0.738, so the power is about 0.75, and Smart Tone 50 goes half way,
        // to 0.87. A power below 1 lifts the mid tones.
        const float um = std::clamp((stats.median - stats.black) * c / span, 0.05f, 0.95f);
        const float ut = std::clamp((kMidGrey - blackOut) / span, 0.05f, 0.95f);
        g = 1.f + (std::clamp(std::log(ut) / std::log(um), 0.5f, 2.f) - 1.f) * smart;
    }
    const float exposure = value("Exposure");
    // Runs from 0 (detail removed) at -100 to 2 (detail doubled) at 100.
    const float detailGain = 1.f + value("Structure") / 100.f;

    ToneZones zones;
    zones.contrast = value("Contrast");
    zones.highlights = value("Highlights");
    zones.shadows = value("Shadows");
    zones.whites = value("Whites");
    zones.blacks = value("Blacks");
    const ToneTable tone = zones.isIdentity() ? ToneTable() : zones.table();
    const SaturationAdjust saturation {value("Saturation"), value("Vibrance")};

    const bool hasTone = !tone.isEmpty(), hasSaturation = !saturation.isIdentity();

    // One pass per pixel: the base from the upsampled coefficients, the curve, the detail and
    // the colour work, a batch at a time.
    base.prepareColumns(outRect.x - inRect.x, outRect.width);
    return parallelRows(
        outRect.height, [&](int y0, int y1) {
            // Scratch rows belong to one range of rows, so ranges do not overwrite each other's.
            std::vector<float> gridA(std::size_t(base.gridWidth()) + 1), gridB(gridA.size());
            PixelBatch p;
            alignas(16) float a[kBatch], b[kBatch];
            for (int y = outRect.y + y0; y < outRect.y + y1; ++y) {
                base.gridRow(y - inRect.y, gridA.data(), gridB.data());
                const PixelRGBf* s = r.in.at(outRect.x, y);
                PixelRGBf* d = r.out.at(outRect.x, y);
                for (int x = 0; x < outRect.width; x += kBatch) {
                    const int n = std::min(kBatch, outRect.width - x);
                    p.load(s + x, n);
                    base.upsample(gridA.data(), gridB.data(), x, a, b);
                    // Runs over the full batch even when fewer than kBatch pixels remain; the
                    // count n given to store() limits what is written.
                    for (int i = 0; i < kBatch; i += kLanes) {
                        const vf l = logLuminance(p, i);
                        // The filter's linear model, a * l + b, gives the base at this pixel.
                        const vf bl = load4(a + i) * l + load4(b + i);
                        vf nb = whiteOut + (bl - white) * c;
                        if (g != 1.f) {
                            const vf u = (nb - blackOut) * (1.f / span);
                            // All lanes are computed, including those at or below black, so u is
                            // raised above zero before the logarithm.
                            const vf bent = blackOut + fastExp2(g * fastLog2(vmax(u, splat(1e-6f)))) * span;
                            // Outside the black to white span the straight line is kept. The two
                            // join without a step, since a power leaves 0 and 1 where they are.
                            nb = u > 0.f && u < 1.f ? bent : nb;
                        }
                        // Detail is measured against the uncompressed base, so compression does
                        // not shrink it. Exposure simply adds, being in stops.
                        const vf out = nb + (l - bl) * detailGain + exposure;
                        // One factor for all three channels keeps their proportions: from l = 3 to
                        // out = 1 each is multiplied by 0.25.
                        const vf ratio = fastExp2(out - l);
                        store4(p.r + i, load4(p.r + i) * ratio);
                        store4(p.g + i, load4(p.g + i) * ratio);
                        store4(p.b + i, load4(p.b + i) * ratio);
                    }
                    if (hasTone)
                        applyLuminanceTable(tone, p);
                    if (hasSaturation)
                        saturation.apply(p);
                    p.store(d + x, n);
                }
            }
        },
        context.flag, 8);
}

} // namespace kord
