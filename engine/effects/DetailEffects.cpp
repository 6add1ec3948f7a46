/*
 * Sharpens images and raises or lowers detail by size, both working on root-encoded luminance
 * only. Each render computes a new luminance plane per tile and multiplies the source pixel by the
 * squared ratio of new to old value, which keeps the proportions between the colour channels.
 * Sharpening adds back the difference from a Gaussian blur, held down by an edge mask and a local
 * range limit; the details effect scales the bands of BandPlanes::filter. Both run through
 * forEachTile, with a margin that has to cover the reach of their filters, and read from a copy
 * when input and output are the same image.
 */
#include "engine/effects/DetailEffects.h"

#include "engine/effects/Denoise.h"

#include <algorithm>
#include <cmath>

namespace kord {

using namespace effects;

namespace {

// Below this standard deviation (render pixels) the blur is a copy and sharpening is off.
constexpr float kMinSigma = 0.25f;
// The largest luminance ratio a detail effect applies, so that near-black pixels stay sane.
constexpr float kMaxRatio = 16.f;

// Sigma has to be above zero, which the kMinSigma test in render ensures. The radius is three
// sigma rounded up, so sigma 1.75 gives radius 6 and 13 weights.
std::vector<float> gaussianWeights(float sigma)
{
    const int r = std::max(1, int(std::ceil(3.f * sigma)));
    std::vector<float> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[std::size_t(i + r)] = float(std::exp(-0.5 * i * i / (double(sigma) * sigma)));
    // Normalising makes up for the cut-off tails, so a flat area keeps its value after the blur.
    for (auto& v : k)
        v = float(v / sum);
    return k;
}

// Separable blur of src into dst (both planes.width x planes.height), edges clamped.
void blurPlane(BandPlanes& planes, const float* src, float* dst, const std::vector<float>& k)
{
    // The radius comes from the weight count, which has to be odd. The horizontal pass goes to
    // planes.tmp, so neither src nor dst may be that plane.
    const int w = planes.width, h = planes.height, r = int(k.size() / 2);
    float* t = planes.tmp.data();
    for (int y = 0; y < h; ++y) {
        const float* s = src + std::size_t(y) * w;
        float* d = t + std::size_t(y) * w;
        auto clamped = [&](int x) {
            float acc = 0.f;
            for (int i = -r; i <= r; ++i)
                acc += s[std::clamp(x + i, 0, w - 1)] * k[std::size_t(i + r)];
            return acc;
        };
        int x = 0;
        for (; x < std::min(r, w); ++x)
            d[x] = clamped(x);
        // Starts at x = r and stops while the last lane's farthest sample is still inside the row,
        // so no clamping is needed. With w = 20 and r = 3 it covers 3..14 and the scalar loop does
        // 15..19.
        for (; x + 4 <= w - r; x += 4) {
            Float4 acc = load4(s + x - r) * k[0];
            for (int i = 1; i <= 2 * r; ++i)
                acc += load4(s + x - r + i) * k[std::size_t(i)];
            store4(d + x, acc);
        }
        for (; x < w; ++x)
            d[x] = clamped(x);
    }
    // Holds one row pointer per weight, with the border rows repeated, so the vertical pass can
    // run along rows without clamping each sample.
    std::vector<const float*> rows(k.size());
    for (int y = 0; y < h; ++y) {
        for (int i = -r; i <= r; ++i)
            rows[std::size_t(i + r)] = t + std::size_t(std::clamp(y + i, 0, h - 1)) * w;
        float* d = dst + std::size_t(y) * w;
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            Float4 acc = load4(rows[0] + x) * k[0];
            for (std::size_t i = 1; i < k.size(); ++i)
                acc += load4(rows[i] + x) * k[i];
            store4(d + x, acc);
        }
        for (; x < w; ++x) {
            float acc = 0.f;
            for (std::size_t i = 0; i < k.size(); ++i)
                acc += rows[i][x] * k[i];
            d[x] = acc;
        }
    }
}

} // namespace

// Sharpen ----------------------------------------------------------------------------------

const std::vector<ParameterDescription>& SharpenEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "amount", .min = 0.f, .max = 100.f, .defaultValue = 0.f},
        {.id = "radius", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "masking", .min = 0.f, .max = 100.f, .defaultValue = 35.f},
        {.id = "dehalo", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
    };
    return table;
}

// The radius is meant in full-size pixels and shrinks with the render: 50 is a sigma of 1.75 at
// scale 1, but 0.175 at scale 0.1, which falls below kMinSigma and turns sharpening off.
float SharpenEffect::sigma(const EffectRenderContext& context) const
{
    return (0.5f + 2.5f * value("radius") / 100.f) * context.scale;
}

// Repeats the radius formula of gaussianWeights and adds one pixel, because the gradient and the 3
// x 3 range look at direct neighbours of the output pixel. Radius 50 at scale 1 needs 6 + 1 = 7.
int SharpenEffect::margin(const EffectRenderContext& context) const
{
    const float s = sigma(context);
    if (isIdentity() || s < kMinSigma)
        return 0;
    return std::max(1, int(std::ceil(3.f * s))) + 1;
}

bool SharpenEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const RenderRegions regions = preflight(input, inRect, output, outRect);
    const float s = sigma(context);
    // The same test as in margin(), so a render that reports no margin also reads no neighbours.
    if (isIdentity() || s < kMinSigma)
        return copyThrough(input, inRect, output, outRect, context);
    const auto k = gaussianWeights(s);
    const float gain = value("amount") / 100.f * 2.5f;
    // Edge strength (root-encoded luminance per pixel) below which nothing is sharpened.
    const float threshold = value("masking") / 100.f * 0.03f;
    const float dehalo = value("dehalo") / 100.f;

    // Has to be set up before the input region, which reads from the copy for an in-place render.
    const TiledRender tiled(input, output);
    const InputRegion in(*tiled.source, inRect);
    const OutputRegion& out = regions.out;
    return forEachTile(inRect, outRect, margin(context), context.flag,
        [&](const _Rect<int>& ti, const _Rect<int>& to, BandPlanes& planes) {
            const int w = ti.width, h = ti.height;
            // P holds the root-encoded luminance and B its blur. Both cover the whole input tile,
            // since the rows around the output are read as well.
            float* P = planes.channel[0].data();
            float* B = planes.channel[1].data();
            for (int y = 0; y < h; ++y) {
                const PixelRGBf* src = in.at(ti.x, ti.y + y);
                float* p = P + std::size_t(y) * w;
                for (int x = 0; x < w; ++x)
                    p[x] = std::sqrt(std::max(luminance(src[x]), 0.f));
            }
            // Needs P complete, because the vertical pass draws on rows below the current one.
            blurPlane(planes, P, B, k);
            for (int y = 0; y < to.height; ++y) {
                const int ly = to.y + y - ti.y;
                // Clamping matters at the image border, where the tile has no margin left to give.
                auto row = [&](const float* plane, int yy) { return plane + std::size_t(std::clamp(yy, 0, h - 1)) * w; };
                const float *p0 = row(P, ly - 1), *p1 = row(P, ly), *p2 = row(P, ly + 1);
                const float *b0 = row(B, ly - 1), *b1 = row(B, ly), *b2 = row(B, ly + 1);
                const PixelRGBf* src = in.at(to.x, to.y + y);
                PixelRGBf* dst = out.at(to.x, to.y + y);
                auto scalar = [&](int x) {
                    const int lx = to.x + x - ti.x;
                    // At the tile's sides a neighbour falls back on the pixel's own column.
                    const int l = std::max(lx - 1, 0), r = std::min(lx + 1, w - 1);
                    const float p = p1[lx];
                    const float detail = p - b1[lx];
                    float mask = 1.f;
                    if (threshold > 0.f) {
                        // Central differences of the blurred plane, so that fine noise does not
                        // pass for an edge.
                        const float gx = 0.5f * (b1[r] - b1[l]), gy = 0.5f * (b2[lx] - b0[lx]);
                        // Masking 35 gives a threshold of 0.0105: below 0.00525 nothing is
                        // sharpened, and the effect is full from 0.0105 on.
                        mask = smoothstep(0.5f * threshold, threshold, std::sqrt(gx * gx + gy * gy));
                    }
                    float np = p + gain * mask * detail;
                    if (dehalo > 0.f) {
                        // The range comes from the original plane, so it tells how far sharpening
                        // overshoots what was there.
                        const float lo = std::min({p0[l], p0[lx], p0[r], p1[l], p, p1[r], p2[l], p2[lx], p2[r]});
                        const float hi = std::max({p0[l], p0[lx], p0[r], p1[l], p, p1[r], p2[l], p2[lx], p2[r]});
                        // Pulls the overshoot back by the dehalo share: with np = 0.6, hi = 0.5
                        // and dehalo 0.5 the result is 0.55, and at 1 it is 0.5.
                        np += dehalo * (std::clamp(np, lo, hi) - np);
                    }
                    // Squared because the planes are root-encoded: going from 0.5 to 0.6
                    // multiplies the pixel by 1.44. Pixels near black stay unchanged, which also
                    // avoids dividing by zero.
                    const float ratio = p > 1e-6f ? std::min(kMaxRatio, std::max(np, 0.f) * std::max(np, 0.f) / (p * p)) : 1.f;
                    dst[x] = src[x] * ratio;
                };
                // Four pixels at a time away from the tile's sides, the same sums as above.
                auto four = [&](int x) {
                    const int lx = to.x + x - ti.x;
                    const vf p = load4(p1 + lx);
                    const vf detail = p - load4(b1 + lx);
                    vf mask = splat(1.f);
                    if (threshold > 0.f) {
                        const vf gx = 0.5f * (load4(b1 + lx + 1) - load4(b1 + lx - 1));
                        const vf gy = 0.5f * (load4(b2 + lx) - load4(b0 + lx));
                        // The smooth ramp from half the threshold to the full one, written out for
                        // vectors. The division is sound only because a zero threshold never gets
                        // here.
                        const vf t = vclamp((vsqrt(gx * gx + gy * gy) - 0.5f * threshold) / (0.5f * threshold), splat(0.f), splat(1.f));
                        mask = t * t * (3.f - 2.f * t);
                    }
                    vf np = p + gain * mask * detail;
                    if (dehalo > 0.f) {
                        vf lo = p, hi = p;
                        for (const float* row : {p0, p1, p2})
                            for (int dx = -1; dx <= 1; ++dx) {
                                const vf v = load4(row + lx + dx);
                                lo = vmin(lo, v);
                                hi = vmax(hi, v);
                            }
                        np += dehalo * (vmin(vmax(np, lo), hi) - np);
                    }
                    const vf pos = vmax(np, splat(0.f));
                    // The quotient is computed in all lanes, so those near black divide by one
                    // before their ratio is replaced by 1.
                    const vf safe = p > 1e-6f ? p : splat(1.f);
                    const vf ratio = p > 1e-6f ? vmin(splat(kMaxRatio), pos * pos / (safe * safe)) : splat(1.f);
                    for (int i = 0; i < 4; ++i)
                        dst[x + i] = src[x + i] * ratio[i];
                };
                int x = 0;
                // Handles the tile's first column, which has no left neighbour. With a margin on
                // the left the loop does not run.
                for (; x < to.width && to.x + x - ti.x < 1; ++x)
                    scalar(x);
                // The second condition keeps the right neighbour of the fourth pixel inside the
                // tile; the scalar loop takes what remains.
                for (; x + 4 <= to.width && to.x + x - ti.x + 4 < w; x += 4)
                    four(x);
                for (; x < to.width; ++x)
                    scalar(x);
            }
        });
}

// Details ----------------------------------------------------------------------------------

namespace {

// At scale 1 six levels need a margin of 126 + 64 = 190 pixels, energy included.
constexpr int kDetailLevels = 6;
// Band amplitude (root-encoded luminance, as local energy) from which a band counts as an edge
// and is raised less.
constexpr float kEdgeAmplitude = 0.01f;

} // namespace

const std::vector<ParameterDescription>& DetailsEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "small", .min = -100.f, .max = 100.f, .defaultValue = 0.f},
        {.id = "medium", .min = -100.f, .max = 100.f, .defaultValue = 0.f},
        {.id = "large", .min = -100.f, .max = 100.f, .defaultValue = 0.f},
        {.id = "boost", .min = 0.f, .max = 100.f, .defaultValue = 0.f},
    };
    return table;
}

// Boost is not tested because it only multiplies the three amounts and does nothing when they are
// all zero.
bool DetailsEffect::isIdentity() const
{
    return value("small") == 0.f && value("medium") == 0.f && value("large") == 0.f;
}

// Uses the energy margin, since each changed band also has its local energy smoothed.
int DetailsEffect::margin(const EffectRenderContext& context) const
{
    return isIdentity() ? 0 : bandLevels(context.scale, kDetailLevels).energyMargin();
}

bool DetailsEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const RenderRegions regions = preflight(input, inRect, output, outRect);
    const BandLevels levels = bandLevels(context.scale, kDetailLevels);
    if (isIdentity() || levels.count == 0)
        return copyThrough(input, inRect, output, outRect, context);
    // Canvas bands 0-1 are the small details, 2-3 the medium and 4-5 the large ones.
    const float boost = 1.f + value("boost") / 100.f;
    // Amounts become gains from -2 to 2: small 50 with boost 100 gives 1, which doubles a band in
    // flat areas.
    const float group[3] = {value("small") / 100.f * boost, value("medium") / 100.f * boost, value("large") / 100.f * boost};
    std::vector<float> gains(std::size_t(levels.count));
    // Rounds to the nearest canvas level before pairing. At scale 0.5 the five render levels are
    // canvas levels 1 to 5 and map to groups 0, 1, 1, 2, 2; the clamp gives levels outside the
    // canvas range to the nearest group.
    for (int l = 0; l < levels.count; ++l)
        gains[std::size_t(l)] = group[std::clamp(int(std::floor(levels.canvasLevel(l) + 0.5f)) / 2, 0, 2)];

    const TiledRender tiled(input, output);
    const InputRegion in(*tiled.source, inRect);
    const OutputRegion& out = regions.out;
    return forEachTile(inRect, outRect, levels.energyMargin(), context.flag,
        [&](const _Rect<int>& ti, const _Rect<int>& to, BandPlanes& planes) {
            const int w = ti.width;
            float* Y = planes.channel[0].data();
            for (int y = 0; y < ti.height; ++y) {
                const PixelRGBf* src = in.at(ti.x, ti.y + y);
                for (int x = 0; x < w; ++x)
                    Y[std::size_t(y) * w + x] = rootEncode(luminance(src[x]));
            }
            const std::size_t n = std::size_t(w) * std::size_t(ti.height);
            planes.filter(Y, levels.count, [&](int level, float* band) {
                const float g = gains[std::size_t(level)];
                // An untouched band still goes into the sum, so it comes back unchanged, and its
                // energy need not be computed.
                if (g == 0.f)
                    return;
                // Raised less where the band's neighbourhood holds an edge, so that the
                // band's reach around a contour gets no halo.
                constexpr float inv = 1.f / (kEdgeAmplitude * kEdgeAmplitude);
                // Measured before the sweep changes the band, so the gain depends on the original
                // detail.
                const float* e = planes.localEnergy(band, level);
                BandPlanes::sweep(
                    n,
                    [&](std::size_t i) {
                        // An energy of 0.0001, an amplitude of 0.01, halves g: with g = 1 the
                        // factor is 1.5 instead of 2. The lower bound matters for g below -1,
                        // which would otherwise turn the band's sign around instead of just
                        // removing it.
                        store4(band + i, load4(band + i) * vmax(splat(0.f), 1.f + g / (1.f + load4(e + i) * inv)));
                    },
                    [&](std::size_t i) { band[i] *= std::max(0.f, 1.f + g / (1.f + e[i] * inv)); });
            });
            for (int y = 0; y < to.height; ++y) {
                const PixelRGBf* src = in.at(to.x, to.y + y);
                PixelRGBf* dst = out.at(to.x, to.y + y);
                const float* ny = Y + std::size_t(to.y + y - ti.y) * w + std::size_t(to.x - ti.x);
                for (int x = 0; x < to.width; ++x) {
                    // Computed again from the source, because the filter has replaced the values
                    // in Y.
                    const float p = rootEncode(luminance(src[x]));
                    // A sum pushed below zero counts as black; squaring it would make the pixel
                    // bright again.
                    const float np = std::max(ny[x], 0.f);
                    dst[x] = p > 1e-6f ? src[x] * std::min(kMaxRatio, np * np / (p * p)) : src[x];
                }
            }
        });
}

} // namespace kord
