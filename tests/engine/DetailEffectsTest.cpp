// Sharpening, noise reduction, multi-scale detail and skin softening: neutral defaults,
// regions, previews, edges, halos and noise.

#include "EffectInvariants.h"

#include "engine/effects/Denoise.h"
#include "engine/effects/DetailEffects.h"
#include "engine/effects/SkinSoftener.h"

#include "engine/TransferCurves.h"

#include <gtest/gtest.h>
#include <opencv2/photo.hpp>

#include <cmath>
#include <random>

using namespace kord;
using namespace kord::test;

namespace {

// A vertical step from `lo` to `hi` at x = width / 2, smoothed over about `soft` pixels.
ImageDataRGBPtr makeSoftStep(int width, int height, float lo, float hi, float soft)
{
    auto image = ImageDataRGB::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Measured at pixel centres, so the step is symmetric about width / 2. With width 120,
            // lo 0.1, hi 0.5 and soft 3, columns 59 and 60 lie half a pixel either side of the
            // middle and get about 0.267 and 0.333.
            const float t = 0.5f + 0.5f * std::tanh((float(x) + 0.5f - width / 2.f) / soft);
            const float v = lo + (hi - lo) * t;
            image->at(x, y) = {v, v, v};
        }
    return image;
}

// Largest rise in green between horizontal neighbours of row y. Falls are ignored, so a row that
// never rises from left to right gives 0.
float steepestStep(const ImageDataRGB& image, int y)
{
    float best = 0.f;
    for (int x = 1; x < image.width(); ++x)
        best = std::max(best, image.at(x, y).g - image.at(x - 1, y).g);
    return best;
}

// `clean` with shot noise (`photons` at 1.0) and read noise of standard deviation `read`.
ImageDataRGBPtr addNoise(const ImageDataRGB& clean, float photons, float read, unsigned seed = 1)
{
    auto noisy = clean.copy();
    // A fixed default seed repeats the same noise on every run, so the thresholds in the tests do
    // not meet a new random sample each time.
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (int y = 0; y < noisy->height(); ++y)
        for (int x = 0; x < noisy->width(); ++x)
            for (float* c : {&noisy->at(x, y).r, &noisy->at(x, y).g, &noisy->at(x, y).b}) {
                // Clamping keeps the square root defined for negative input. The shot noise of a
                // value v has standard deviation sqrt(v / photons): 0.3 at 300 photons is a mean
                // of 90 with a deviation of about 9.5, or 0.032 after dividing back. The result is
                // not clamped, so dark pixels can go below zero. Each channel draws its own noise,
                // so a grey input gains colour noise too.
                const float mean = std::max(*c, 0.f) * photons;
                *c = (mean + std::sqrt(mean) * normal(rng)) / photons + read * normal(rng);
            }
    return noisy;
}

struct ChannelStats {
    double mean = 0, sd = 0;
};
// Mean and standard deviation of f(pixel) over `rect`.
template<typename F>
ChannelStats stats(const ImageDataRGB& image, const _Rect<int>& rect, F f)
{
    // `rect` must lie inside the image and must not be empty, because the sums are divided by its
    // area.
    double s = 0, s2 = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            const double v = f(image.at(x, y));
            s += v;
            s2 += v * v;
        }
    const double n = double(rect.width) * rect.height, m = s / n;
    // On a nearly constant patch, rounding can push the difference of the two terms slightly below
    // zero; the clamp stops the square root from giving NaN.
    return {m, std::sqrt(std::max(0.0, s2 / n - m * m))};
}
float green(const PixelRGBf& p) { return p.g; }
// Red minus blue cancels any change that moves both channels equally, which leaves a simple
// measure of colour noise.
float chroma(const PixelRGBf& p) { return p.r - p.b; }

// Position along x where the row-averaged green crosses halfway between lo and hi.
float edgePosition(const ImageDataRGB& image, float lo, float hi)
{
    // Averaging down the columns first suppresses the noise, so that a single noisy pixel is less
    // likely to be taken for the crossing.
    std::vector<double> column(std::size_t(image.width()), 0.0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            column[std::size_t(x)] += image.at(x, y).g / image.height();
    const double mid = 0.5 * (lo + hi);
    // Takes the first upward crossing and interpolates between the two pixel centres. For a hard
    // step from 0.05 to 0.4 at column 64, the averages at 63 and 64 are 0.05 and 0.4, the halfway
    // level 0.225 lies midway, and the result is 63 + 0.5 + 0.5 = 64. The strict test on the left
    // and the inclusive one on the right keep the divisor above zero.
    for (int x = 1; x < image.width(); ++x)
        if (column[std::size_t(x - 1)] < mid && column[std::size_t(x)] >= mid)
            return float(x - 1) + 0.5f + float((mid - column[std::size_t(x - 1)]) / (column[std::size_t(x)] - column[std::size_t(x - 1)]));
    // No upward crossing was found. -1 is no valid position, so a comparison with a real edge
    // fails clearly.
    return -1.f;
}

// A skin-coloured disc on a blue ground, with noise.
ImageDataRGBPtr makePortrait(int width, int height)
{
    auto image = ImageDataRGB::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The disc scales with the image: at 160 x 100 its centre is (56, 50) and its radius
            // 30. The skin softener test places its patches and picks by these numbers, so a
            // change here must be carried over there.
            const bool skin = std::hypot(x - width * 0.35f, y - height * 0.5f) < height * 0.3f;
            image->at(x, y) = skin ? PixelRGBf {0.55f, 0.36f, 0.27f} : PixelRGBf {0.12f, 0.2f, 0.45f};
        }
    return addNoise(*image, 300.f, 0.004f, 3);
}

const Effect::Ptr presetSharpen() { return makeEffect(SharpenEffectID, {{"amount", 40}, {"radius", 34}, {"masking", 40}, {"dehalo", 35}}); }
const Effect::Ptr strongDetails() { return makeEffect(DetailsEffectID, {{"small", 60}, {"medium", 40}, {"large", 30}, {"boost", 20}}); }
const Effect::Ptr denoise(const std::string& id = DenoiseEffectID, float luminance = 60, float color = 60, float detail = 50)
{
    return makeEffect(id, {{"luminance", luminance}, {"color", color}, {"detail", detail}});
}
const Effect::Ptr softener() { return makeEffect(SkinSoftenerEffectID, {{"Amount", 80}}); }

// The effects shared by the region, cancel, preview and layer stack tests, each with settings that
// ask for visible work. An effect added here is picked up by those four tests at once.
std::vector<Effect::Ptr> spatialEffects()
{
    return {presetSharpen(), strongDetails(), denoise(), denoise(DenoiseLaplacianEffectID),
        makeEffect(HushelEffectID, {{"DullParameter", 50}}), softener()};
}

} // namespace

TEST(DetailEffects, DefaultsChangeNothingAndRegionsMatchTheFullRender)
{
    // Odd width and height do not divide evenly by two, so an effect that works on halved copies
    // has to deal with a leftover column and row.
    auto input = addNoise(*makePattern(203, 157), 500.f, 0.005f);
    for (const auto& id : {SharpenEffectID, DetailsEffectID, DenoiseEffectID, DenoiseLaplacianEffectID, HushelEffectID,
             SkinSoftenerEffectID})
        expectNeutralDefaults(id, input);
    for (const auto& effect : spatialEffects())
        expectRegionMatchesFullRender(*effect, input);
}

TEST(DetailEffects, ARaisedCancelTokenStopsTheRender)
{
    auto input = makePattern(300, 200);
    // The token is raised before the first render, so the outcome does not depend on timing. The
    // context holds its address, so the token has to outlive the loop.
    CancelToken cancelled(true);
    const EffectRenderContext context {1.f, input->size(), &cancelled};
    for (const auto& effect : spatialEffects()) {
        auto out = ImageDataRGB::create(input->width(), input->height());
        // Just the return value is checked; what a stopped render leaves in `out` is not specified
        // here.
        EXPECT_FALSE(effect->render(*input, input->rect(), *out, input->rect(), context)) << effect->id();
    }
}

TEST(DetailEffects, PreviewAtAQuarterMatchesTheDownscaledRender)
{
    // Noise and structure larger than a preview pixel: what a preview can show.
    auto input = makePortrait(320, 240);
    for (const auto& effect : spatialEffects()) {
        const auto d = previewDifference(*effect, input);
        // The mean limit is strict while the maximum is loose, so a few pixels, such as those on
        // the rim of the disc, may differ more without failing the test.
        EXPECT_LT(d.mean, 0.01) << effect->id() << ": " << d.describe();
        EXPECT_LT(d.max, 0.15f) << effect->id() << ": " << d.describe();
    }
}

TEST(DetailEffects, SharpenSteepensABlurredStepAndLeavesFlatAreasAlone)
{
    // The sharpening layer sets parameters 0-3 by position.
    const auto sharpen = makeEffect(SharpenEffectID);
    const auto& params = sharpen->parameters();
    // Stops the test here if parameters are missing, because the next lines index up to 3.
    ASSERT_GE(params.size(), 4u);
    EXPECT_EQ(params[0].id(), "amount");
    EXPECT_EQ(params[1].id(), "radius");
    EXPECT_EQ(params[2].id(), "masking");
    EXPECT_EQ(params[3].id(), "dehalo");

    auto step = makeSoftStep(120, 20, 0.1f, 0.5f, 3.f);
    // The output sharpening levels 1-3 for other images and for RAW originals, and masking off.
    const std::vector<std::vector<std::pair<std::string, float>>> settings = {
        {{"amount", 15}, {"radius", 25}, {"masking", 60}, {"dehalo", 20}},
        {{"amount", 25}, {"radius", 30}, {"masking", 40}, {"dehalo", 35}},
        {{"amount", 25}, {"radius", 28}, {"masking", 60}, {"dehalo", 29}},
        {{"amount", 40}, {"radius", 34}, {"masking", 40}, {"dehalo", 35}},
        {{"amount", 70}, {"radius", 45}, {"masking", 30}, {"dehalo", 45}},
        {{"amount", 60}, {"radius", 50}, {"masking", 0}, {"dehalo", 0}},
    };
    for (const auto& values : settings) {
        auto out = renderEffect(*makeEffect(SharpenEffectID, values), step);
        // The input rises by at most about 0.066 per pixel, so the limits below ask for a steepest
        // rise between about 0.068 and 0.2. The rows of the step are identical, so row 10 stands
        // for the others.
        const float gain = steepestStep(*out, 10) / steepestStep(*step, 10);
        EXPECT_GT(gain, 1.03f) << values[0].second;
        EXPECT_LT(gain, 3.f) << values[0].second;
        // Halos stay faint: within 3 % of the step's levels.
        for (int x = 0; x < 120; ++x) {
            // 0.012 is 3 % of the step's height of 0.4, so the output has to stay between 0.088
            // and 0.512.
            EXPECT_GT(out->at(x, 10).g, 0.1f - 0.012f) << values[0].second << " at " << x;
            EXPECT_LT(out->at(x, 10).g, 0.5f + 0.012f) << values[0].second << " at " << x;
        }
        // These columns are at least 50 pixels from the middle, where the tanh has fully levelled
        // off and there is nothing to sharpen. Columns 0 and 119 also cover the image borders.
        for (int x : {0, 5, 110, 119}) // far from the edge
            EXPECT_NEAR(out->at(x, 10).g, step->at(x, 10).g, 1e-5f) << x;
        // Colour is kept: a grey stays grey.
        EXPECT_NEAR(out->at(62, 10).r, out->at(62, 10).b, 1e-5f);
    }
}

TEST(DetailEffects, DehaloKeepsSharpeningWithinTheNeighboursRange)
{
    auto step = makeSoftStep(120, 8, 0.1f, 0.5f, 1.5f);
    // The two renders differ in `dehalo` alone, so any difference in overshoot comes from that
    // parameter.
    auto haloed = renderEffect(*makeEffect(SharpenEffectID, {{"amount", 100}, {"radius", 80}, {"masking", 0}, {"dehalo", 0}}), step);
    auto clean = renderEffect(*makeEffect(SharpenEffectID, {{"amount", 100}, {"radius", 80}, {"masking", 0}, {"dehalo", 100}}), step);
    float haloMin = 1.f, cleanMin = 1.f, haloMax = 0.f, cleanMax = 0.f;
    for (int x = 0; x < 120; ++x) {
        haloMin = std::min(haloMin, haloed->at(x, 4).g);
        haloMax = std::max(haloMax, haloed->at(x, 4).g);
        cleanMin = std::min(cleanMin, clean->at(x, 4).g);
        cleanMax = std::max(cleanMax, clean->at(x, 4).g);
    }
    // The control: without dehalo these settings must overshoot on both sides. If they did not,
    // the two limits on the clean render would prove nothing about dehalo.
    EXPECT_LT(haloMin, 0.095f);
    EXPECT_GT(haloMax, 0.51f);
    // With full dehalo the output may not leave the input's own range of 0.1 to 0.5; the 1e-5
    // allows for rounding.
    EXPECT_GE(cleanMin, 0.1f - 1e-5f);
    EXPECT_LE(cleanMax, 0.5f + 1e-5f);
}

TEST(DetailEffects, MaskingSparesLowContrastTexture)
{
    auto image = ImageDataRGB::create(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The remainder gives five levels from 0.292 to 0.308. Moving one pixel sideways or
            // down changes the value by 0.008 or 0.012, so there is texture everywhere but no real
            // edge.
            const float v = 0.3f + 0.004f * float(((x * 7 + y * 13) % 5) - 2); // faint texture
            image->at(x, y) = {v, v, v};
        }
    auto masked = renderEffect(*makeEffect(SharpenEffectID, {{"amount", 80}, {"masking", 100}, {"dehalo", 0}}), image);
    auto open = renderEffect(*makeEffect(SharpenEffectID, {{"amount", 80}, {"masking", 0}, {"dehalo", 0}}), image);
    EXPECT_LT(compareImages(*masked, *image).max, 1e-4f);
    // The control: the same sharpening without masking must change the texture, which shows that
    // the masking held it back above.
    EXPECT_GT(compareImages(*open, *image).max, 1e-3f);
}

TEST(DetailEffects, DetailsRaiseAndLowerTextureAndLeaveStrongEdgesWithoutHalos)
{
    // Fine texture on the left half, a strong step in the middle.
    auto image = ImageDataRGB::create(160, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 160; ++x) {
            float v = x < 80 ? 0.2f + 0.02f * std::sin(float(x) * 1.3f) * std::cos(float(y) * 1.1f) : 0.6f;
            image->at(x, y) = {v, v * 0.9f, v * 0.8f};
        }
    // Sums the horizontal differences in green, so it grows with the amplitude of the texture. The
    // window ends 20 columns before the step at x = 80 and keeps away from the borders, so neither
    // adds to the sum.
    auto texture = [](const ImageDataRGB& im) {
        double s = 0;
        for (int y = 20; y < 60; ++y)
            for (int x = 10; x < 60; ++x)
                s += std::fabs(im.at(x, y).g - im.at(x - 1, y).g);
        return s;
    };
    auto raised = renderEffect(*makeEffect(DetailsEffectID, {{"small", 80}}), image);
    auto lowered = renderEffect(*makeEffect(DetailsEffectID, {{"small", -80}}), image);
    EXPECT_GT(texture(*raised), 1.3 * texture(*image));
    EXPECT_LT(texture(*lowered), 0.7 * texture(*image));
    // Across the step the large details stay inside the step's own range but for a little.
    auto large = renderEffect(*makeEffect(DetailsEffectID, {{"large", 100}, {"boost", 100}}), image);
    // 0.54 is the green of the bright half (0.6 * 0.9), and a 6 % allowance puts the limit at
    // about 0.572. The check starts 20 columns to the right of the step.
    for (int x = 100; x < 160; ++x)
        EXPECT_LT(large->at(x, 40).g, 0.54f * 1.06f) << x;
}

TEST(Denoise, LowersTheNoiseOfAFlatPatchAndKeepsAStepWhereItIs)
{
    // Left half 0.05, right half 0.4 (linear), shot noise of 300 photons at white and read noise.
    auto clean = ImageDataRGB::create(128, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            clean->at(x, y) = x < 64 ? PixelRGBf {0.05f, 0.05f, 0.05f} : PixelRGBf {0.4f, 0.4f, 0.4f};
    auto noisy = addNoise(*clean, 300.f, 0.004f);
    // Both patches stay 12 columns clear of the step and 8 pixels clear of the borders, so their
    // deviation measures noise alone. The noise differs between them: about 0.0135 in the dark
    // half and 0.037 in the bright one, so a single fixed strength would not suit both equally.
    const _Rect<int> dark {8, 8, 44, 80}, bright {76, 8, 44, 80};
    const float edge = edgePosition(*clean, 0.05f, 0.4f);
    for (const auto& id : {DenoiseEffectID, DenoiseLaplacianEffectID}) {
        auto out = renderEffect(*denoise(id, 100, 100), noisy);
        for (const auto& rect : {dark, bright}) {
            const auto before = stats(*noisy, rect, green), after = stats(*out, rect, green);
            // The noise drops to a third or less; the level stays.
            EXPECT_LT(after.sd, before.sd / 3.0) << id << " at x " << rect.x;
            // Compared with the noisy patch's own mean, not the nominal level, because the random
            // sample already shifts that mean a little.
            EXPECT_NEAR(after.mean, before.mean, 0.1 * before.sd) << id << " at x " << rect.x;
            EXPECT_LT(stats(*out, rect, chroma).sd, stats(*noisy, rect, chroma).sd / 3.0) << id;
        }
        // The averaged edge may move by at most a quarter of a pixel from its place in the clean
        // image, which is 64.
        EXPECT_NEAR(edgePosition(*out, 0.05f, 0.4f), edge, 0.25f) << id;
        // The step stays steep: the two columns beside it keep most of their distance.
        const double left = stats(*out, {61, 8, 1, 80}, green).mean, right = stats(*out, {66, 8, 1, 80}, green).mean;
        EXPECT_GT(right - left, 0.9 * (0.4 - 0.05)) << id;
    }
}

TEST(Denoise, LuminanceAndColourStrengthsWorkApart)
{
    auto noisy = addNoise(*makeFlat(96, 96, {0.3f, 0.25f, 0.2f}), 300.f, 0.004f);
    const _Rect<int> inner {8, 8, 80, 80};
    auto lumaOnly = renderEffect(*denoise(DenoiseEffectID, 100, 0), noisy);
    auto colorOnly = renderEffect(*denoise(DenoiseEffectID, 0, 100), noisy);
    auto luma = [](const PixelRGBf& p) { return effects::luminance(p); };
    // The noisy input's own deviations serve as the reference. Each strength must cut its own kind
    // of noise to under a third and leave most of the other kind in place.
    const double lumaNoise = stats(*noisy, inner, luma).sd, chromaNoise = stats(*noisy, inner, chroma).sd;
    EXPECT_LT(stats(*lumaOnly, inner, luma).sd, lumaNoise / 3.0);
    EXPECT_GT(stats(*lumaOnly, inner, chroma).sd, chromaNoise * 0.6);
    EXPECT_LT(stats(*colorOnly, inner, chroma).sd, chromaNoise / 3.0);
    EXPECT_GT(stats(*colorOnly, inner, luma).sd, lumaNoise * 0.7);
    // More detail kept means more of the input's fine structure survives.
    auto texture = addNoise(*makePattern(96, 96), 2000.f, 0.002f);
    // Measured against the noisy input, not the clean pattern: a smaller difference means that
    // more of the input was kept.
    const double keep = compareImages(*renderEffect(*denoise(DenoiseEffectID, 80, 0, 100), texture), *texture).mean;
    const double smooth = compareImages(*renderEffect(*denoise(DenoiseEffectID, 80, 0, 0), texture), *texture).mean;
    EXPECT_LT(keep, smooth);
}

TEST(Denoise, HushelStrengthAndItsPresetData)
{
    auto noisy = addNoise(*makePattern(96, 80), 300.f, 0.004f);
    using Entries = std::vector<std::pair<std::string, std::map<std::string, float>>>;
    // The strength is set first, then the data is attached to parameter 0 and the whole list is
    // handed back through setParameters.
    auto hushel = [](float strength, Entries data) {
        auto effect = makeEffect(HushelEffectID, {{"DullParameter", strength}});
        auto params = effect->getCurrentParameters();
        params[0].setOptionalData(std::move(data));
        effect->setParameters(params);
        return effect;
    };
    // Strength 0 is off whatever the data says.
    EXPECT_TRUE(hushel(0, {{DenoiseEffectID, {{"luminance", 80.f}}}})->isIdentity());
    // A strength reduces the noise; stronger reduces it more.
    const auto weak = renderEffect(*hushel(20, {}), noisy), strong = renderEffect(*hushel(80, {}), noisy);
    const auto clean = makePattern(96, 80);
    // Together the two checks demand an order of mean error against the clean pattern: strength 80
    // below strength 20, and strength 20 below no denoising.
    EXPECT_LT(compareImages(*strong, *clean).mean, compareImages(*weak, *clean).mean);
    EXPECT_LT(compareImages(*weak, *clean).mean, compareImages(*noisy, *clean).mean);
    // Preset data naming a denoise effect gives that effect's result.
    const Entries preset = {{"SomethingElse", {{"luminance", 5.f}}},
        {DenoiseLaplacianEffectID, {{"luminance", 70.f}, {"color", 40.f}, {"detail", 30.f}}}};
    // The entry with the unknown name comes first and must be passed over. The strength of 50 must
    // not show either: the result has to equal a direct render with 70, 40 and 30 exactly.
    EXPECT_EQ(compareImages(*renderEffect(*hushel(50, preset), noisy),
                  *renderEffect(*denoise(DenoiseLaplacianEffectID, 70, 40, 30), noisy))
                  .max,
        0.f);
    // A value that is not a number falls back to the strength's own; one out of range is limited.
    const Entries odd = {{DenoiseEffectID, {{"luminance", NAN}, {"color", 1e9f}}}};
    // Luminance is NaN and becomes the strength, 50; colour 1e9 is limited to 100; detail is
    // absent from the data and comes out as 50.
    EXPECT_EQ(compareImages(*renderEffect(*hushel(50, odd), noisy),
                  *renderEffect(*denoise(DenoiseEffectID, 50, 100, 50), noisy))
                  .max,
        0.f);
}

TEST(SkinSoftener, SmoothsSkinColoursOnlyAndFollowsThePicks)
{
    auto portrait = makePortrait(160, 100);
    // The skin patch lies well inside the disc, with its farthest corner about 14 pixels from the
    // centre, and the ground patch lies far outside it.
    const _Rect<int> skin {46, 40, 20, 20}, ground {130, 10, 20, 20};
    auto context = std::make_shared<EffectParametersContext>();
    context->originalImage = std::make_shared<Image>(portrait);
    using Entries = std::vector<std::pair<std::string, std::map<std::string, float>>>;
    // Builds a fresh effect for each call, so picks from one render cannot carry over into the
    // next.
    auto soften = [&](Entries picks) {
        auto effect = makeEffect(SkinSoftenerEffectID, {{"Amount", 100}}, context);
        auto params = effect->getCurrentParameters();
        params[std::size_t(effect->parameterIndex("Additional colors"))].setOptionalData(std::move(picks));
        effect->setParameters(params);
        return renderEffect(*effect, portrait);
    };
    auto noise = [](const ImageDataRGB& image, const _Rect<int>& rect) { return stats(image, rect, green).sd; };
    const double skinNoise = noise(*portrait, skin), groundNoise = noise(*portrait, ground);

    auto plain = soften({});
    EXPECT_LT(noise(*plain, skin), 0.5 * skinNoise);
    // The blue ground must keep its noise, which shows that the smoothing follows colour and is
    // not applied to the whole picture.
    EXPECT_GT(noise(*plain, ground), 0.95 * groundNoise);
    // Excluding the skin colour turns it off there; including the ground's turns it on.
    auto picked = soften({{"excluded_color", {{"X", 56.f}, {"Y", 50.f}}}, {"included_color", {{"X", 140.f}, {"Y", 20.f}}},
        {"included_color", {{"X", -5.f}, {"Y", 20.f}}}, {"no_color", {{"X", 56.f}, {"Y", 50.f}}}});
    // The picks at (56, 50) and (140, 20) fall inside the two patches and swap their roles. The
    // same list also holds a pick left of the image and one of kind "no_color"; neither may
    // disturb the outcome.
    EXPECT_GT(noise(*picked, skin), 0.9 * skinNoise);
    EXPECT_LT(noise(*picked, ground), 0.5 * groundNoise);
}

TEST(DetailEffects, RenderInTheLayerStackAsAlone)
{
    auto picture = addNoise(*makePattern(200, 150), 500.f, 0.005f);
    for (const auto& effect : spatialEffects()) {
        auto p = makeProcessor(picture);
        auto layer = std::make_shared<AdjustmentLayer>(0);
        layer->addEffect(effect);
        p->addLayer(layer);
        ImageProcessorSettings s;
        // The region starts away from the origin and lies inside the picture, so mixing up region
        // and image coordinates would show up as a shifted result.
        s.roi = {30.f, 20.f, 100.f, 90.f};
        // The result is read directly afterwards, so the test relies on the processing being done
        // when this call returns.
        p->startProcessing(s);
        auto result = p->getLastResult();
        ASSERT_TRUE(result) << effect->id();
        // The reference is rendered over the full picture and cropped afterwards, so pixels at the
        // region's border have seen their real neighbours. The layer must match that, not an
        // effect applied to the cropped picture.
        auto expected = renderEffect(*effect, picture)->copy({30, 20, 100, 90});
        const auto d = compareImages(*expected, *result, 1e-4f);
        EXPECT_LT(d.max, 1e-4f) << effect->id() << ": " << d.describe();
    }
}

namespace {

// A small photograph-like scene: sky gradient, a textured ground with a wavy horizon, a
// skin-coloured disc, a red disc with a soft edge and fine stripes.
ImageDataRGBPtr makeScene(int width, int height)
{
    auto image = ImageDataRGB::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Both coordinates are divided by the height, which keeps the discs round. At 240 x
            // 160, u runs up to 1.5; the red disc and the stripes lie beyond u = 1, so the scene
            // needs a wide image to show them.
            const float u = float(x) / height, v = float(y) / height;
            PixelRGBf p {0.25f + 0.2f * v, 0.45f + 0.15f * v, 0.8f};
            if (v > 0.55f + 0.06f * std::sin(5.f * u)) {
                // The weights 0.25 and 0.15 keep t between 0.1 and 0.9, so the ground stays
                // positive in all channels.
                const float t = 0.5f + 0.25f * std::sin(23.f * u + 3.f * v) * std::cos(17.f * v - 2.f * u)
                    + 0.15f * std::sin(61.f * u) * std::sin(47.f * v);
                p = {0.08f + 0.12f * t, 0.12f + 0.2f * t, 0.04f + 0.05f * t};
            }
            if (std::hypot(u - 0.45f, v - 0.4f) < 0.15f)
                p = {0.6f, 0.38f, 0.28f};
            // Falls from 1 at a distance of 0.09 to 0 at 0.12. At height 160 that is a ramp from
            // about 14 to 19 pixels around (168, 112).
            const float soft = std::clamp((0.12f - std::hypot(u - 1.05f, v - 0.7f)) / 0.03f, 0.f, 1.f);
            p = p * (1.f - soft) + PixelRGBf {0.7f, 0.1f, 0.08f} * soft;
            // The stripes scale brightness between 0.6 and 1. Their phase uses the pixel column,
            // so the period stays near 8 pixels at any image size.
            if (u > 1.1f && v < 0.45f)
                p = p * (0.8f + 0.2f * std::sin(0.8f * float(x)));
            image->at(x, y) = p;
        }
    return image;
}

// PSNR of display (sRGB-encoded) values.
double displayPsnr(const ImageDataRGB& truth, const ImageDataRGB& image)
{
    double sum = 0;
    for (int y = 0; y < truth.height(); ++y)
        for (int x = 0; x < truth.width(); ++x) {
            const PixelRGBf a = truth.at(x, y), b = image.at(x, y);
            for (auto [p, q] : {std::pair {a.r, b.r}, {a.g, b.g}, {a.b, b.b}}) {
                // Clamping comes first, so noise beyond black or white counts only as far as a
                // display could show it.
                const double d = double(srgbEncode(std::clamp(p, 0.f, 1.f))) - srgbEncode(std::clamp(q, 0.f, 1.f));
                sum += d * d;
            }
        }
    // This is the peak of 1 over the mean squared error of the three channels. An error of 0.01
    // everywhere gives 40 dB, while identical images divide by zero and give infinity.
    return 10.0 * std::log10(3.0 * double(truth.pixelCount()) / sum);
}

} // namespace

TEST(Denoise, ScoresAtLeastAsWellAsNonLocalMeans)
{
    const auto clean = makeScene(240, 160);
    const auto noisy = addNoise(*clean, 400.f, 0.01f, 5);
    // The peer works on 8-bit display values; its best filter strength of a few counts.
    cv::Mat noisy8(noisy->height(), noisy->width(), CV_8UC3);
    for (int y = 0; y < noisy->height(); ++y)
        for (int x = 0; x < noisy->width(); ++x) {
            // OpenCV's colour denoiser expects 8-bit pixels in blue, green, red order, so the
            // channels are swapped here and swapped back after filtering.
            const PixelRGBf p = noisy->at(x, y);
            auto q = [](float v) { return cv::saturate_cast<std::uint8_t>(srgbEncode(std::clamp(v, 0.f, 1.f)) * 255.f + 0.5f); };
            noisy8.at<cv::Vec3b>(y, x) = {q(p.b), q(p.g), q(p.r)};
        }
    double peer = 0;
    // Keeping the best of three strengths means the comparison does not hinge on one badly chosen
    // setting for the peer.
    for (float h : {3.f, 4.f, 5.f}) {
        cv::Mat result;
        // The last two arguments are the sizes in pixels of the compared patch and of the search
        // window.
        cv::fastNlMeansDenoisingColored(noisy8, result, h, h, 7, 21);
        auto back = ImageDataRGB::create(result.cols, result.rows);
        for (int y = 0; y < result.rows; ++y)
            for (int x = 0; x < result.cols; ++x) {
                const cv::Vec3b v = result.at<cv::Vec3b>(y, x);
                back->at(x, y) = {srgbDecode(v[2] / 255.f), srgbDecode(v[1] / 255.f), srgbDecode(v[0] / 255.f)};
            }
        peer = std::max(peer, displayPsnr(*clean, *back));
    }
    const double before = displayPsnr(*clean, *noisy);
    const double ours = displayPsnr(*clean, *renderEffect(*denoise(DenoiseEffectID, 80, 100), noisy));
    // Guards the comparison itself: a mistake in the conversion to or from 8 bits would lower the
    // peer's score and make the next check too easy to pass.
    EXPECT_GT(peer, before + 8.0); // the peer does its job here
    EXPECT_GE(ours, peer) << "noisy " << before << " dB";
    // The Laplacian form gives up a little of that for speed.
    const double laplacian = displayPsnr(*clean, *renderEffect(*denoise(DenoiseLaplacianEffectID, 80, 100), noisy));
    // 3 dB is about a factor of two in mean squared error, so this form may have up to roughly
    // twice the peer's.
    EXPECT_GT(laplacian, peer - 3.0);
}
