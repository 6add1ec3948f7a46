/*
 * Softens skin by damping the fine detail bands of each colour channel in proportion to how far
 * the locally blurred colour resembles skin. render() root-encodes each tile into planes, lets
 * skinWeight() turn a blurred copy into one weight per pixel, scales the bands by it and decodes
 * the result. picks() supplies skinWeight() with chromaticities read from the context's original
 * image, not from the input being rendered. margin() and the tile loop must ask for the same
 * border, since the mask blur and the band filter both read beyond the output.
 */
#include "engine/effects/SkinSoftener.h"

#include "engine/Image.h"
#include "engine/effects/Denoise.h"

#include <algorithm>
#include <cmath>

namespace kord {

using namespace effects;

namespace {

constexpr int kSkinLevels = 4;
// Chromaticity distance over which a picked colour stops counting.
constexpr float kPickSpread = 0.03f;
// Reach of the smoothing the skin weight is taken from (steps 1 and 2), in render pixels.
constexpr int kMaskReach = 6;
// Half size of the square averaged under a pick, in image pixels.
constexpr int kPickRadius = 2;

} // namespace

const std::vector<ParameterDescription>& SkinSoftenerEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Amount", .min = 0.f, .max = 100.f, .defaultValue = 0.f},
        {.id = "Additional colors", .min = 0.f, .max = 1.f, .defaultValue = 0.f, .hidden = true},
    };
    return table;
}

std::vector<SkinSoftenerEffect::Pick> SkinSoftenerEffect::picks(const _Size<int>& canvasSize) const
{
    std::vector<Pick> result;
    const auto& data = m_parameters[std::size_t(requireParameter(*this, "Additional colors"))].optionalData();
    using Entries = std::vector<std::pair<std::string, std::map<std::string, float>>>;
    const auto* entries = std::get_if<Entries>(&data);
    if (!entries || !m_context || !m_context->originalImage)
        return result;
    const auto image = m_context->originalImage->imageData();
    if (!image || image->isEmpty())
        return result;
    // Picks are stored in canvas pixels, but the original image may have another size: with a
    // canvas 1000 wide and an image 4000 wide, X = 250.5 lands on column 1002.
    const float sx = canvasSize.width > 0 ? float(image->width()) / float(canvasSize.width) : 1.f;
    const float sy = canvasSize.height > 0 ? float(image->height()) / float(canvasSize.height) : 1.f;
    for (const auto& [kind, point] : *entries) {
        if (kind != "included_color" && kind != "excluded_color")
            continue;
        const auto x = point.find("X"), y = point.find("Y");
        if (x == point.end() || y == point.end() || !std::isfinite(x->second) || !std::isfinite(y->second))
            continue;
        // Flooring before the cast keeps points just outside the left or top edge negative: -0.3
        // becomes -1 and is dropped, where truncation would give 0 and accept it.
        const int cx = int(std::floor(x->second * sx)), cy = int(std::floor(y->second * sy));
        if (cx < 0 || cy < 0 || cx >= image->width() || cy >= image->height())
            continue;
        PixelRGBf sum {0.f, 0.f, 0.f};
        // The square is cut at the image borders, so a pick on a corner pixel sums 9 pixels
        // instead of 25. No division by the count is needed, because it cancels in the ratios
        // below.
        for (int j = std::max(0, cy - kPickRadius); j <= std::min(image->height() - 1, cy + kPickRadius); ++j)
            for (int i = std::max(0, cx - kPickRadius); i <= std::min(image->width() - 1, cx + kPickRadius); ++i)
                sum += image->at(i, j);
        const float total = sum.r + sum.g + sum.b;
        if (!(total > 0.f))
            continue;
        result.push_back({sum.r / total, sum.g / total, kind == "included_color"});
    }
    return result;
}

float SkinSoftenerEffect::skinWeight(const PixelRGBf& p, const std::vector<Pick>& picks)
{
    const float total = p.r + p.g + p.b;
    if (!(total > 1e-5f))
        return 0.f;
    float h, s, v;
    rgbToHsv(p, h, s, v);
    // Skin hues sit between red and yellow-orange, moderately saturated.
    const float hd = std::min(std::fabs(h - 0.05f), 1.f - std::fabs(h - 0.05f));
    // The four windows are multiplied, so failing one is enough to give 0. Hue counts fully from
    // 0.01 to 0.09 and not at all from 0.14 round to 0.96; a saturation of 0.13 is halfway up its
    // ramp and halves the weight.
    float weight = (1.f - smoothstep(0.04f, 0.09f, hd)) * smoothstep(0.08f, 0.18f, s) * (1.f - smoothstep(0.75f, 0.9f, s))
        * smoothstep(0.005f, 0.03f, v);
    const float cr = p.r / total, cg = p.g / total;
    // Included picks can only raise the weight: to 1 at the picked chromaticity, to at least 0.61
    // at a distance of 0.03 and 0.14 at 0.06.
    for (const Pick& pick : picks) {
        const float d2 = (cr - pick.r) * (cr - pick.r) + (cg - pick.g) * (cg - pick.g);
        const float near = std::exp(-0.5f * d2 / (kPickSpread * kPickSpread));
        if (pick.included)
            weight = std::max(weight, near);
    }
    // Exclusions need their own pass after the inclusions, so that they win whatever the order of
    // the list: an exact match ends at 0, a colour 0.03 away keeps 39 percent.
    for (const Pick& pick : picks) {
        if (pick.included)
            continue;
        const float d2 = (cr - pick.r) * (cr - pick.r) + (cg - pick.g) * (cg - pick.g);
        weight *= 1.f - std::exp(-0.5f * d2 / (kPickSpread * kPickSpread));
    }
    return weight;
}

int SkinSoftenerEffect::margin(const EffectRenderContext& context) const
{
    return isIdentity() ? 0 : bandLevels(context.scale, kSkinLevels).margin() + kMaskReach;
}

bool SkinSoftenerEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const RenderRegions regions = preflight(input, inRect, output, outRect);
    const BandLevels levels = bandLevels(context.scale, kSkinLevels);
    if (isIdentity() || levels.count == 0)
        return copyThrough(input, inRect, output, outRect, context);
    const float amount = value("Amount") / 100.f;
    // The three finest canvas bands go entirely, the next one by half.
    std::vector<float> keep(std::size_t(levels.count));
    // Amount 60 gives 0.6 for the finer bands and 0.3 for the coarser. Comparing canvas levels
    // ties the choice to picture detail rather than to the render scale.
    for (int l = 0; l < levels.count; ++l)
        keep[std::size_t(l)] = levels.canvasLevel(l) < 2.5f ? amount : 0.5f * amount;
    const auto chosen = picks(context.canvasSize);

    const TiledRender tiled(input, output);
    const InputRegion in(*tiled.source, inRect);
    const OutputRegion& out = regions.out;
    return forEachTile(inRect, outRect, levels.margin() + kMaskReach, context.flag,
        [&](const _Rect<int>& ti, const _Rect<int>& to, BandPlanes& planes) {
            const int w = ti.width;
            const std::size_t n = std::size_t(w) * std::size_t(ti.height);
            for (int y = 0; y < ti.height; ++y) {
                const PixelRGBf* src = in.at(ti.x, ti.y + y);
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = std::size_t(y) * w + x;
                    planes.channel[0][i] = rootEncode(src[x].r);
                    planes.channel[1][i] = rootEncode(src[x].g);
                    planes.channel[2][i] = rootEncode(src[x].b);
                }
            }
            // The skin weight comes from the colour smoothed over a few pixels, so that noise
            // does not break the mask up.
            float* smoothed[3] = {planes.a.data(), planes.b.data(), planes.plane(planes.square)};
            float* scratch = planes.plane(planes.energy);
            for (int c = 0; c < 3; ++c) {
                planes.smooth(planes.channel[c].data(), scratch, 1);
                planes.smooth(scratch, smoothed[c], 2);
            }
            // The weight replaces the smoothed blue in place, which works because all three values
            // at i are read before M[i] is stored. This plane must then stay untouched through the
            // three filter() calls.
            float* M = smoothed[2];
            for (std::size_t i = 0; i < n; ++i)
                M[i] = skinWeight({rootDecode(smoothed[0][i]), rootDecode(smoothed[1][i]), rootDecode(smoothed[2][i])}, chosen);
            // Tone and colour blotches both go: every channel is smoothed.
            for (auto& channel : planes.channel)
                planes.filter(channel.data(), levels.count, [&](int level, float* band) {
                    // With k = 0.6 and a weight of 0.5 the band keeps 70 percent; where the weight
                    // is 0 it passes unchanged. Both lambdas must apply the same formula.
                    const float k = keep[std::size_t(level)];
                    BandPlanes::sweep(
                        n, [&](std::size_t i) { store4(band + i, load4(band + i) * (1.f - k * load4(M + i))); },
                        [&](std::size_t i) { band[i] *= 1.f - k * M[i]; });
                });
            for (int y = 0; y < to.height; ++y) {
                PixelRGBf* dst = out.at(to.x, to.y + y);
                // The planes cover the tile with its border, so the output starts inside them: 10
                // rows down and 20 columns in, with w = 300, gives o = 3020.
                const std::size_t o = std::size_t(to.y + y - ti.y) * w + std::size_t(to.x - ti.x);
                for (int x = 0; x < to.width; ++x)
                    dst[x] = {rootDecode(planes.channel[0][o + x]), rootDecode(planes.channel[1][o + x]),
                        rootDecode(planes.channel[2][o + x])};
            }
        });
}

} // namespace kord
