/*
 * Checks the conversions between temperature, tint and chromaticity, and the pipette that turns a
 * picked pixel into a white balance. Most tests go round in a circle: a light is turned into a
 * colour, the colour back into temperature and tint, and the answer has to match the start or make
 * the picked pixel neutral. Neutrality is tested once with the adaptation matrix and once by
 * rendering the white balance effect itself. Inputs without a usable colour or position must fail
 * or keep the defaults.
 */
#include "engine/effects/ToneEffects.h"
#include "engine/io/WhiteBalance.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kord;

TEST(WhiteBalance, TemperatureAndTintRoundTripThroughChromaticity)
{
    float t0 = 0, tint0 = 0;
    for (float t : {2000.f, 2856.f, 3200.f, 5000.f, 6500.f, 10000.f})
        for (float tint : {-60.f, 0.f, 40.f}) {
            double x, y;
            temperatureTintToXy(t, tint, x, y);
            float t2 = 0, tint2 = 0;
            ASSERT_TRUE(xyToTemperatureTint(x, y, t2, tint2));
            // The temperature tolerance is relative, 6 K at 2000 K and 30 K at 10000 K, while the
            // tint's is the same half unit everywhere.
            EXPECT_NEAR(t2, t, t * 0.003f) << t << " " << tint;
            EXPECT_NEAR(tint2, tint, 0.5f) << t << " " << tint;
        }
    // The locus at 6504 K lies just below D65; illuminant A's chromaticity gives about 2856 K.
    double x, y;
    temperatureTintToXy(6504.f, 0.f, x, y);
    EXPECT_NEAR(x, 0.3135, 0.001);
    EXPECT_NEAR(y, 0.3236, 0.001);
    // These are the coordinates of D65. Daylight lies a little off the locus, so the answer is
    // about 6504 K with a small positive tint; dividing by the unit factor turns that tint back
    // into a distance of about 0.0032.
    ASSERT_TRUE(xyToTemperatureTint(0.3127, 0.3290, t0, tint0));
    EXPECT_NEAR(t0, 6504.f, 30.f);
    EXPECT_NEAR(tint0 / kTintUnitsPerDuv, 0.0032f, 0.0005f);
    float t, tint;
    ASSERT_TRUE(xyToTemperatureTint(0.44757, 0.40745, t, tint));
    EXPECT_NEAR(t, 2856.f, 15.f);
    // Chromaticity is turned into a colour by dividing by y, so y = 0 has no answer and the
    // function reports failure.
    EXPECT_FALSE(xyToTemperatureTint(0.3, 0.0, t, tint));
}

TEST(WhiteBalance, PickingAGreyOfATintedImageGivesTheBalanceThatNeutralisesIt)
{
    struct Case {
        float temperature, tint;
    };
    const Case cases[] = {{3200.f, 0.f}, {4300.f, 25.f}, {9000.f, -30.f}};
    for (const auto& c : cases) {
        // A grey card lit by the light, shown under the default 6500 K balance.
        PixelRGB<float> light = whiteForTemperatureTint(c.temperature, c.tint);
        PixelRGB<float> def = whiteForTemperatureTint(6500.f, 0.f);
        // Red and blue carry the ratio of the light to the default white while green stays at 0.4.
        // If the light were the default itself, the card would come out as plain 0.4 grey.
        PixelRGB<float> shown {0.4f * light.r / def.r, 0.4f, 0.4f * light.b / def.b};
        float t = 0, tint = 0;
        grfx_temperature_tint_for_picked_point(shown.r, shown.g, shown.b, 6500.f, 0.f, &t, &tint);
        EXPECT_NEAR(t, c.temperature, c.temperature * 0.01f);
        EXPECT_NEAR(tint, c.tint, 1.f);
        // Re-balancing with the answer, as the effects render it, makes the card grey.
        double m[9];
        // Takes the picture from the 6500 K balance to the picked one. The matrix is stored row by
        // row, so output channel i uses entries i * 3 to i * 3 + 2.
        whiteBalanceAdaptation(ImageDataColorProfileType::sRGB, 6500.f, 0.f, t, tint, m);
        float o[3];
        for (int i = 0; i < 3; ++i)
            o[i] = float(m[i * 3] * shown.r + m[i * 3 + 1] * shown.g + m[i * 3 + 2] * shown.b);
        // Only the ratios to green are tested, since a balance may alter the overall brightness.
        EXPECT_NEAR(o[0] / o[1], 1.f, 1e-4f);
        EXPECT_NEAR(o[2] / o[1], 1.f, 1e-4f);
    }
    // A neutral pixel keeps the default.
    float t = 0, tint = 0;
    // The tolerance is needed because even a grey pixel goes through the conversion to
    // chromaticity and back, so the default returns only approximately.
    grfx_temperature_tint_for_picked_point(0.5f, 0.5f, 0.5f, 5000.f, 10.f, &t, &tint);
    EXPECT_NEAR(t, 5000.f, 25.f);
    EXPECT_NEAR(tint, 10.f, 0.5f);
}

TEST(WhiteBalance, PickedPointUsesTheImageAndItsDefaults)
{
    auto data = ImageDataRGB::create(8, 8, ImageDataColorProfileType::sRGB, PixelRGB<float> {0.3f, 0.3f, 0.3f});
    ImageMetadata md;
    md.exif.asShotTemperature = 4000.f;
    md.exif.asShotTint = 5.f;
    float def = 0, defTint = 0;
    getDefaultTemperatureTint(md, def, defTint);
    EXPECT_EQ(def, 4000.f);
    EXPECT_EQ(defTint, 5.f);
    // Metadata without an as-shot white falls back to 6500 K and tint 0.
    getDefaultTemperatureTint(ImageMetadata {}, def, defTint);
    EXPECT_EQ(def, 6500.f);
    EXPECT_EQ(defTint, 0.f);

    float t = 0, tint = 0;
    // The picture is neutral grey, so the pick has to give back the as-shot 4000 K and not the
    // general 6500 K.
    ASSERT_TRUE(getTemperatureTintForPickedPoint(data, md, {4, 4}, &t, &tint));
    EXPECT_NEAR(t, 4000.f, 20.f);
    // Valid coordinates run from 0 to 7, so 8 is the first column outside. Positions outside the
    // picture and a null image are reported through the return value.
    EXPECT_FALSE(getTemperatureTintForPickedPoint(data, md, {8, 0}, &t, &tint));
    EXPECT_FALSE(getTemperatureTintForPickedPoint(data, md, {-1, 3}, &t, &tint));
    EXPECT_FALSE(getTemperatureTintForPickedPoint(ImageDataRGBPtr {}, md, {0, 0}, &t, &tint));
}

TEST(WhiteBalance, TintPercentMappingIsInvertible)
{
    // With true the function maps a tint to percent, with false it maps percent back. A tint of
    // 150 is 100 percent.
    for (float v : {-150.f, -10.f, 0.f, 42.f, 150.f})
        EXPECT_NEAR(grfx_map_tint_percents(grfx_map_tint_percents(v, true), false), v, 1e-4f);
    EXPECT_NEAR(grfx_map_tint_percents(150.f, true), 100.f, 1e-4f);
}

// The pipette answers the white whose rendering by the white-balance effect makes the picked
// pixel neutral, whatever the image's as-shot white.
TEST(WhiteBalance, PickedWhiteRenderedByTheEffectMakesThePixelNeutral)
{
    struct Case {
        PixelRGB<float> picked;
        float asShotTemperature, asShotTint;
    };
    const Case cases[] = {
        {{0.50f, 0.40f, 0.30f}, 6500.f, 0.f}, // warm
        {{0.30f, 0.40f, 0.55f}, 6500.f, 0.f}, // cool
        {{0.40f, 0.50f, 0.41f}, 4000.f, 5.f}, // green cast
        {{0.52f, 0.40f, 0.50f}, 5200.f, -12.f}, // magenta cast
        {{0.02f, 0.018f, 0.015f}, 3000.f, 0.f}, // dark and warm
    };
    for (const auto& c : cases) {
        // Every pixel has the picked colour, so the position read does not influence the answer.
        auto data = ImageDataRGB::create(8, 8, ImageDataColorProfileType::sRGB, c.picked);
        ImageMetadata md;
        md.exif.asShotTemperature = c.asShotTemperature;
        md.exif.asShotTint = c.asShotTint;
        float t = 0, tint = 0;
        ASSERT_TRUE(getTemperatureTintForPickedPoint(data, md, {3, 3}, &t, &tint));
        // The pipette answers in tint units but the effect's parameter is in percent. The two
        // checks below keep the value strictly inside the range, so that the end of the scale
        // cannot stand in for the real answer.
        const float tintPercent = grfx_map_tint_percents(tint, true);
        ASSERT_GT(tintPercent, -100.f);
        ASSERT_LT(tintPercent, 100.f);

        auto context = std::make_shared<EffectParametersContext>();
        // The effect must see the same as-shot white as the pipette did. The answer is relative to
        // that white, and with another one the same temperature would render differently.
        context->originalImage = std::make_shared<Image>(data, md);
        auto effect = EffectFactory::instance().makeEffectWithID(WhiteBalanceEffectID, context);
        ASSERT_TRUE(effect);
        auto p = effect->getCurrentParameters();
        // The answer is set as it is, with no rounding to whole kelvins, because the ratios below
        // allow an error of only 0.001.
        p[std::size_t(effect->parameterIndex("Temperature"))].setValue(t);
        p[std::size_t(effect->parameterIndex("Tint"))].setValue(tintPercent);
        ASSERT_TRUE(effect->setParameters(p));
        auto out = ImageDataRGB::create(8, 8);
        ASSERT_TRUE(effect->render(*data, data->rect(), *out, data->rect(), {1.f, data->size(), nullptr}));
        const auto o = out->at(3, 3);
        EXPECT_NEAR(o.r / o.g, 1.f, 1e-3f) << c.picked.r << " " << c.picked.g << " " << c.picked.b << " -> " << t << " " << tint;
        EXPECT_NEAR(o.b / o.g, 1.f, 1e-3f) << c.picked.r << " " << c.picked.g << " " << c.picked.b << " -> " << t << " " << tint;
    }
    // Black and non-finite picks keep the defaults.
    float t = 0, tint = 0;
    // The comparison is exact here, unlike for a grey pixel: black and NaN have no chromaticity to
    // convert, and the defaults must come back untouched.
    grfx_temperature_tint_for_picked_point(0.f, 0.f, 0.f, 5000.f, 10.f, &t, &tint);
    EXPECT_EQ(t, 5000.f);
    EXPECT_EQ(tint, 10.f);
    grfx_temperature_tint_for_picked_point(NAN, 0.3f, 0.3f, 5000.f, 10.f, &t, &tint);
    EXPECT_EQ(t, 5000.f);
    EXPECT_EQ(tint, 10.f);
}
