#include "engine/io/WhiteBalance.h"

#include <gtest/gtest.h>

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
            EXPECT_NEAR(t2, t, t * 0.003f) << t << " " << tint;
            EXPECT_NEAR(tint2, tint, 0.5f) << t << " " << tint;
        }
    // The locus at 6504 K lies just below D65; illuminant A's chromaticity gives about 2856 K.
    double x, y;
    temperatureTintToXy(6504.f, 0.f, x, y);
    EXPECT_NEAR(x, 0.3135, 0.001);
    EXPECT_NEAR(y, 0.3236, 0.001);
    ASSERT_TRUE(xyToTemperatureTint(0.3127, 0.3290, t0, tint0));
    EXPECT_NEAR(t0, 6504.f, 30.f);
    EXPECT_NEAR(tint0 / kTintUnitsPerDuv, 0.0032f, 0.0005f);
    float t, tint;
    ASSERT_TRUE(xyToTemperatureTint(0.44757, 0.40745, t, tint));
    EXPECT_NEAR(t, 2856.f, 15.f);
    EXPECT_FALSE(xyToTemperatureTint(0.3, 0.0, t, tint));
}

TEST(WhiteBalance, PickingAGreyOfATintedImageGivesTheBalanceThatNeutralisesIt)
{
    struct Case { float temperature, tint; };
    const Case cases[] = {{3200.f, 0.f}, {4300.f, 25.f}, {9000.f, -30.f}};
    for (const auto& c : cases) {
        // A grey card lit by the light, shown under the default 6500 K balance.
        PixelRGB<float> light = whiteForTemperatureTint(c.temperature, c.tint);
        PixelRGB<float> def = whiteForTemperatureTint(6500.f, 0.f);
        PixelRGB<float> shown {0.4f * light.r / def.r, 0.4f, 0.4f * light.b / def.b};
        float t = 0, tint = 0;
        grfx_temperature_tint_for_picked_point(shown.r, shown.g, shown.b, 6500.f, 0.f, &t, &tint);
        EXPECT_NEAR(t, c.temperature, c.temperature * 0.01f);
        EXPECT_NEAR(tint, c.tint, 1.f);
        // Re-balancing with the answer makes the card grey.
        PixelRGB<float> fix = whiteBalanceGains(6500.f, 0.f, t, tint);
        EXPECT_NEAR(shown.r * fix.r, shown.g, 0.004f);
        EXPECT_NEAR(shown.b * fix.b, shown.g, 0.004f);
    }
    // A neutral pixel keeps the default.
    float t = 0, tint = 0;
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
    getDefaultTemperatureTint(ImageMetadata {}, def, defTint);
    EXPECT_EQ(def, 6500.f);
    EXPECT_EQ(defTint, 0.f);

    float t = 0, tint = 0;
    ASSERT_TRUE(getTemperatureTintForPickedPoint(data, md, {4, 4}, &t, &tint));
    EXPECT_NEAR(t, 4000.f, 20.f);
    EXPECT_FALSE(getTemperatureTintForPickedPoint(data, md, {8, 0}, &t, &tint));
    EXPECT_FALSE(getTemperatureTintForPickedPoint(data, md, {-1, 3}, &t, &tint));
    EXPECT_FALSE(getTemperatureTintForPickedPoint(ImageDataRGBPtr {}, md, {0, 0}, &t, &tint));
}

TEST(WhiteBalance, TintPercentMappingIsInvertible)
{
    for (float v : {-150.f, -10.f, 0.f, 42.f, 150.f})
        EXPECT_NEAR(grfx_map_tint_percents(grfx_map_tint_percents(v, true), false), v, 1e-4f);
    EXPECT_NEAR(grfx_map_tint_percents(150.f, true), 100.f, 1e-4f);
}
