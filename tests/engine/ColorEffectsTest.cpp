/*
 * Checks the colour effects by their influence on single pixels. The helper apply sends one colour
 * through an effect at a chosen place on a canvas, and the tests compare channels and luminance
 * before and after. Most expectations are directions or ratios, so the exact colour curves may
 * change; equality is asked for where an effect must leave a pixel alone or two settings must
 * agree.
 */
#include "EngineTestImages.h"

#include "engine/effects/ColorEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace kord;
using namespace kord::test;
using kord::effects::luminance;

namespace {

// Renders a 1x1 image whose rectangle sits at the given canvas position, so effects that depend on
// place can be probed without a full picture. It suits effects that look at one pixel at a time,
// since there are no neighbours to read. A failed render is reported but doesn't stop the test;
// the output pixel is returned anyway.
PixelRGBf apply(const Effect& effect, PixelRGBf in, Size canvas = {1, 1}, _Point<int> at = {0, 0})
{
    auto input = makeFlat(1, 1, in);
    auto out = ImageDataRGB::create(1, 1);
    EffectRenderContext context {1.f, canvas, nullptr};
    EXPECT_TRUE(effect.render(*input, {at.x, at.y, 1, 1}, *out, {at.x, at.y, 1, 1}, context));
    return out->at(0, 0);
}

const PixelRGBf kRed {0.6f, 0.05f, 0.05f}, kBlue {0.05f, 0.08f, 0.6f}, kGrey {0.3f, 0.3f, 0.3f};

} // namespace

TEST(ColorEffects, BlackAndWhiteWeighsHues)
{
    // Both effects must obey the same rules, so they share the checks and the id is printed to
    // tell them apart.
    for (const auto& id : {BlackWhiteEffectID, BWChannelsEffectID}) {
        auto plain = makeEffect(id, {});
        auto redUp = makeEffect(id, {{"Red", 100.f}, {"Blue", -100.f}});
        for (PixelRGBf in : {kRed, kBlue, kGrey}) {
            for (const auto& effect : {plain, redUp}) {
                const PixelRGBf o = apply(*effect, in);
                EXPECT_EQ(o.r, o.g) << id;
                EXPECT_EQ(o.g, o.b) << id;
            }
            // With no settings the grey value is the luminance itself, which makes it the base for
            // the ratios below.
            EXPECT_NEAR(apply(*plain, in).r, luminance(in), 1e-5f);
        }
        EXPECT_GT(apply(*redUp, kRed).r, 1.5f * luminance(kRed));
        EXPECT_LT(apply(*redUp, kBlue).r, 0.7f * luminance(kBlue));
        EXPECT_NEAR(apply(*redUp, kGrey).r, luminance(kGrey), 1e-5f); // greys have no hue
        EXPECT_GT(apply(*makeEffect(id, {{"Brightness", 50.f}}), kGrey).r, luminance(kGrey) * 1.3f);
    }
}

TEST(ColorEffects, PhotoFilterTintsAndMayKeepLuminosity)
{
    // The three filters differ only in PreserveLuminosity (10, 1 and 0), so differences in the
    // results come from that parameter alone.
    auto keep = makeEffect(PhotoFilterEffectID, {{"Amount", 60.f}, {"Hue", 200.f}, {"Saturation", 80.f}, {"PreserveLuminosity", 10.f}});
    auto one = makeEffect(PhotoFilterEffectID, {{"Amount", 60.f}, {"Hue", 200.f}, {"Saturation", 80.f}, {"PreserveLuminosity", 1.f}});
    auto plain = makeEffect(PhotoFilterEffectID, {{"Amount", 60.f}, {"Hue", 200.f}, {"Saturation", 80.f}, {"PreserveLuminosity", 0.f}});
    const PixelRGBf k = apply(*keep, kGrey), o = apply(*one, kGrey), p = apply(*plain, kGrey);
    EXPECT_GT(k.b, k.r); // a blue filter
    EXPECT_NEAR(luminance(k), luminance(kGrey), 1e-5f);
    EXPECT_EQ(k, o); // any value above 0 preserves
    EXPECT_LT(luminance(p), luminance(kGrey) * 0.97f); // a plain filter absorbs light
}

TEST(ColorEffects, SplitToningTintsByTone)
{
    auto effect = makeEffect(SplitToningEffectID, {{"HighlightsHue", 40.f}, {"HighlightsSaturation", 80.f}, {"ShadowsHue", 220.f}, {"ShadowsSaturation", 80.f}});
    const PixelRGBf bright = apply(*effect, {0.8f, 0.8f, 0.8f}), dark = apply(*effect, {0.01f, 0.01f, 0.01f});
    EXPECT_GT(bright.r, bright.b); // warm highlights
    EXPECT_GT(dark.b, dark.r); // cool shadows
    // Toning may shift the channels against each other but has to keep the luminance; the
    // tolerance for the dark pixel is tighter because its value is 80 times smaller.
    EXPECT_NEAR(luminance(bright), 0.8f, 1e-4f);
    EXPECT_NEAR(luminance(dark), 0.01f, 1e-6f);
    // Balance towards the highlights warms the middle grey.
    const PixelRGBf mid = apply(*effect, {0.2f, 0.2f, 0.2f});
    const PixelRGBf midHigh = apply(*makeEffect(SplitToningEffectID, {{"HighlightsHue", 40.f}, {"HighlightsSaturation", 80.f}, {"ShadowsHue", 220.f}, {"ShadowsSaturation", 80.f}, {"Balance", 80.f}}), {0.2f, 0.2f, 0.2f});
    // Red minus blue serves as the measure of warmth, so the check holds even if both greys stay
    // on the cool side.
    EXPECT_GT(midHigh.r - midHigh.b, mid.r - mid.b);
}

TEST(ColorEffects, BiColorGradesFromTopToBottom)
{
    const Size canvas {100, 100};
    auto topOnly = makeEffect(BiColorEffectID, {{"TopColorEnabled", 10.f}, {"HueTop", 220.f}, {"SaturationTop", 80.f}, {"Blend", 20.f}});
    // With the split in the middle and a narrow blend, row 5 of 100 lies fully in the top colour
    // and row 95 fully outside it. The bottom colour is not enabled, so that pixel must come back
    // exactly.
    const PixelRGBf top = apply(*topOnly, kGrey, canvas, {50, 5}), bottom = apply(*topOnly, kGrey, canvas, {50, 95});
    EXPECT_GT(top.b, top.r * 1.5f);
    EXPECT_EQ(bottom, kGrey);
    // Turned half a turn, the top colour lands at the bottom.
    auto turned = makeEffect(BiColorEffectID, {{"TopColorEnabled", 1.f}, {"HueTop", 220.f}, {"SaturationTop", 80.f}, {"Blend", 20.f}, {"Rotation", 180.f}});
    EXPECT_EQ(apply(*turned, kGrey, canvas, {50, 5}), kGrey);
    EXPECT_LT(apply(*turned, kGrey, canvas, {50, 95}).r, kGrey.r * 0.8f); // a blue filter takes red away
    // The vertical shift moves the split.
    auto low = makeEffect(BiColorEffectID, {{"TopColorEnabled", 10.f}, {"HueTop", 220.f}, {"SaturationTop", 80.f}, {"Blend", 0.f}, {"VerticalShift", 90.f}});
    // A shift of 90 puts the split at row 90 of 100. Blend 0 makes it a hard edge, so row 80 is
    // tinted and row 95 is untouched.
    EXPECT_NE(apply(*low, kGrey, canvas, {50, 80}), kGrey);
    EXPECT_EQ(apply(*low, kGrey, canvas, {50, 95}), kGrey);
}

TEST(ColorEffects, ColorRangesActOnTheirHuesOnly)
{
    auto effect = makeEffect(ColorEffectID, {{"HueRed", 100.f}, {"SaturationRed", -100.f}, {"LuminanceBlue", 100.f}});
    const PixelRGBf red = apply(*effect, kRed), blue = apply(*effect, kBlue), grey = apply(*effect, kGrey);
    EXPECT_NEAR(red.r, red.g, 0.02f); // desaturated
    // Desaturating must not change the brightness, so the red pixel turns into a grey of the same
    // luminance.
    EXPECT_NEAR(luminance(red), luminance(kRed), 1e-4f);
    EXPECT_GT(luminance(blue), 1.5f * luminance(kBlue));
    EXPECT_GT(blue.b, 3.f * blue.r); // still blue
    // A grey has no hue and belongs to no colour range, so even three strong settings must leave
    // it bit-exact.
    EXPECT_EQ(grey, kGrey);
    auto hue = makeEffect(ColorEffectID, {{"HueGreen", 100.f}});
    const PixelRGBf green = apply(*hue, {0.05f, 0.6f, 0.05f});
    EXPECT_GT(green.b, green.r); // green turned towards aqua
    const PixelRGBf red2 = apply(*hue, kRed);
    // Red lies outside the green range. A small tolerance is allowed here, unlike for the grey
    // above.
    EXPECT_NEAR(red2.r, kRed.r, 1e-5f);
    EXPECT_NEAR(red2.g, kRed.g, 1e-5f);
    EXPECT_NEAR(red2.b, kRed.b, 1e-5f);
}
