#include "engine/Layer.h"
#include "engine/masks/BrushController.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kord;

namespace {

constexpr int kW = 200, kH = 100; // shorter side 100: a relative radius of 0.1 is 10 px

struct Painter {
    BaseLayer::Ptr layer = std::make_shared<AdjustmentLayer>(0);
    BrushController brush {layer, {kW, kH}};

    float at(int x, int y) const { return layer->mask()->at(x, y); }
    _Point<float> rel(float x, float y) const { return {x / kW, y / kH}; }
    // A horizontal stroke along y = 50 from x0 to x1, points `step` pixels apart.
    void strokeAcross(float x0, float x1, float step, BrushSetting s)
    {
        brush.beginStroke();
        for (float x = x0; x <= x1 + 1e-3f; x += step)
            brush.addStrokePoint(rel(x, 50.f), s);
        brush.endStroke();
    }
};

// The bounding box of the pixels that differ.
_Rect<int> changedBox(const MaskImage& a, const MaskImage& b)
{
    int l = a.width(), t = a.height(), r = -1, bt = -1;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.at(x, y) != b.at(x, y)) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                bt = std::max(bt, y);
            }
    return r < 0 ? RectZero : _Rect<int> {l, t, r - l + 1, bt - t + 1};
}

} // namespace

TEST(BrushProfile, HardCoreThenSmoothFall)
{
    EXPECT_EQ(brushProfile(0.f, 10.f, 0.5f), 1.f);
    EXPECT_EQ(brushProfile(5.f, 10.f, 0.5f), 1.f);
    EXPECT_NEAR(brushProfile(7.5f, 10.f, 0.5f), 0.5f, 1e-6f);
    EXPECT_EQ(brushProfile(10.f, 10.f, 0.5f), 0.f);
    EXPECT_EQ(brushProfile(9.99f, 10.f, 0.f), 1.f);
    EXPECT_EQ(brushProfile(1.f, 0.f, 0.f), 0.f);
}

TEST(BrushController, StraightStrokePaintsBandWithTheSoftnessProfile)
{
    for (float softness : {0.f, 0.5f, 1.f}) {
        for (float step : {0.5f, 40.f}) { // slow stroke (dense points) and fast one (far apart)
            SCOPED_TRACE(testing::Message() << "softness " << softness << " step " << step);
            Painter p;
            p.strokeAcross(40.f, 160.f, step, {0.1f, 0.6f, softness});
            for (int x : {60, 100, 139}) {
                for (int y = 30; y < 71; ++y) {
                    float expected = 0.6f * brushProfile(std::fabs(y + 0.5f - 50.f), 10.f, softness);
                    ASSERT_NEAR(p.at(x, y), expected, 1e-5f) << x << "," << y;
                }
            }
            // A hard brush paints a band exactly 2r wide.
            if (softness == 0.f) {
                int painted = 0;
                for (int y = 0; y < kH; ++y)
                    painted += p.at(100, y) > 0.f;
                EXPECT_EQ(painted, 20);
            }
            EXPECT_EQ(p.at(20, 50), 0.f); // beyond the stroke's end cap
        }
    }
}

TEST(BrushController, OpacityDoesNotBuildUpWithinAStrokeButDoesAcrossStrokes)
{
    Painter p;
    p.strokeAcross(50.f, 60.f, 0.25f, {0.1f, 0.5f, 0.f});
    EXPECT_FLOAT_EQ(p.at(55, 50), 0.5f);
    p.strokeAcross(50.f, 60.f, 0.25f, {0.1f, 0.5f, 0.f});
    EXPECT_FLOAT_EQ(p.at(55, 50), 0.75f);
}

TEST(BrushController, EraseRestoresZeroAndLevelMovesBothWays)
{
    Painter p;
    p.brush.setFill();
    p.brush.setBrushMode(BrushMode::Erase);
    p.strokeAcross(40.f, 160.f, 5.f, {0.1f, 1.f, 0.f});
    for (int y = 41; y < 60; ++y)
        ASSERT_EQ(p.at(100, y), 0.f) << y;
    EXPECT_EQ(p.at(100, 30), 1.f);

    // Level: 0 and 1 both move to the brush opacity.
    p.brush.setBrushMode(BrushMode::Level);
    p.strokeAcross(100.f, 100.f, 1.f, {0.3f, 0.4f, 0.f});
    EXPECT_FLOAT_EQ(p.at(100, 50), 0.4f);
    EXPECT_FLOAT_EQ(p.at(100, 30), 0.4f);
}

TEST(BrushController, CancelPutsBackWhatTheStrokeChanged)
{
    Painter p;
    p.strokeAcross(40.f, 80.f, 2.f, {0.1f, 0.7f, 0.3f});
    MaskImage before(*p.layer->mask());
    p.brush.beginStroke();
    p.brush.addStrokePoint(p.rel(60.f, 40.f), {0.2f, 1.f, 0.f});
    p.brush.addStrokePoint(p.rel(150.f, 80.f), {0.2f, 1.f, 0.f});
    EXPECT_NE(changedBox(before, *p.layer->mask()), RectZero);
    EXPECT_TRUE(p.brush.cancelStroke());
    EXPECT_EQ(changedBox(before, *p.layer->mask()), RectZero);

    // A mask that only the cancelled stroke made goes again.
    Painter fresh;
    fresh.brush.beginStroke();
    fresh.brush.addStrokePoint(fresh.rel(10.f, 10.f), {0.1f, 1.f, 0.f});
    EXPECT_TRUE(fresh.layer->hasMask());
    fresh.brush.cancelStroke();
    EXPECT_FALSE(fresh.layer->hasMask());
}

TEST(BrushController, UpdateRectsCoverExactlyWhatChangedAndResetOnRead)
{
    Painter p;
    p.brush.clear();
    p.brush.getWorkingMaskUpdateRect();
    p.brush.getMaskPreviewUpdateRect();
    MaskImage before(*p.layer->mask());
    p.brush.beginStroke();
    p.brush.addStrokePoint(p.rel(30.f, 30.f), {0.08f, 1.f, 0.4f});
    p.brush.addStrokePoint(p.rel(70.5f, 60.f), {0.08f, 1.f, 0.4f});
    p.brush.endStroke();
    _Rect<int> changed = changedBox(before, *p.layer->mask());
    EXPECT_EQ(p.brush.getWorkingMaskUpdateRect(), changed);
    EXPECT_EQ(p.brush.getWorkingMaskUpdateRect(), RectZero);
    // The mask preview has the mask's own size here (it never enlarges): a pixel more around.
    EXPECT_EQ(p.brush.getMaskPreviewUpdateRect(), changed.outset(1).intersected({0, 0, kW, kH}));
    EXPECT_EQ(p.brush.getMaskPreviewUpdateRect(), RectZero);

    // Painting what is already there changes nothing and reports nothing.
    p.brush.setFill();
    p.brush.getWorkingMaskUpdateRect();
    EXPECT_FALSE(p.brush.addStrokePoint(p.rel(50.f, 50.f), {0.1f, 1.f, 0.f}));
    EXPECT_EQ(p.brush.getWorkingMaskUpdateRect(), RectZero);
}

TEST(BrushController, GradientHasItsHalfLineThroughThePointAndOnlyTheLatestCounts)
{
    Painter p;
    p.brush.beginStroke();
    p.brush.appendGradient(0.2f, {0.9f, 0.9f}, 10.f, true, false); // replaced below
    p.brush.appendGradient(0.4f, {0.5f, 0.5f}, 45.f, false, false);
    p.brush.endStroke();
    // At 45 degrees the 50 % line is x + y = 100 + 50 through the point (100, 50).
    for (int x = 60; x < 140; x += 7) {
        float y = 150.f - (x + 0.5f) - 0.5f; // centre of the pixel on the line
        EXPECT_NEAR(p.at(x, int(y)), 0.5f, 1e-4f) << x;
    }
    // Ramp 40 px wide along the normal; below the line 0, beyond it 1.
    const float s = std::sqrt(0.5f);
    EXPECT_NEAR(p.at(100 + 7, 50 + 7), 0.5f + 15.f * s / 40.f, 1e-4f);
    EXPECT_EQ(p.at(60, 10), 0.f);
    EXPECT_EQ(p.at(160, 90), 1.f);

    // Subtract takes the gradient away from what is there.
    p.brush.setFill();
    p.brush.appendGradient(0.f, {0.5f, 0.5f}, 0.f, false, true);
    EXPECT_EQ(p.at(120, 50), 0.f);
    EXPECT_EQ(p.at(80, 50), 1.f);
}

TEST(BrushController, RadialGradientFullInsideFallsToZeroAtOuter)
{
    Painter p;
    p.brush.appendRadialGradient({0.5f, 0.5f}, 0.f, 0.1f, 0.3f, 1.f, false, false);
    EXPECT_EQ(p.at(100, 50), 1.f);
    EXPECT_EQ(p.at(108, 50), 1.f);
    EXPECT_NEAR(p.at(119, 50), 1.f - (std::hypot(19.5f, 0.5f) - 10.f) / 20.f, 1e-5f);
    EXPECT_EQ(p.at(131, 50), 0.f);
}

TEST(BrushController, FeatherWidensAHardEdgeByTheStatedAmountAndDensityScales)
{
    Painter p;
    p.brush.appendGradient(0.f, {0.5f, 0.5f}, 0.f, false, false); // hard edge at x = 100
    p.brush.setMaskSetting({100.f, 200.f});
    const float width = featherWidthPixels(200.f, kH);
    ASSERT_NEAR(width, 5.f, 1e-6f);
    auto crossing = [&](float level) {
        for (int x = 80; x < 120; ++x)
            if (p.at(x, 50) >= level) {
                float a = p.at(x - 1, 50), b = p.at(x, 50);
                return x - 1 + 0.5f + (level - a) / (b - a);
            }
        return -1.f;
    };
    EXPECT_NEAR(crossing(0.9f) - crossing(0.1f), width, 0.5f);
    EXPECT_NEAR(crossing(0.5f), 100.f, 0.25f);

    p.brush.setMaskSetting({50.f, 0.f});
    EXPECT_FLOAT_EQ(p.at(150, 50), 0.5f);
    EXPECT_EQ(p.at(50, 50), 0.f);
    // The painted values stay whole underneath: full density brings them back.
    p.brush.setMaskSetting({100.f, 0.f});
    EXPECT_FLOAT_EQ(p.at(150, 50), 1.f);
}

TEST(BrushController, WholeMaskOperations)
{
    Painter p;
    p.strokeAcross(40.f, 160.f, 3.f, {0.15f, 0.8f, 0.7f});
    MaskImage painted(*p.layer->mask());
    EXPECT_TRUE(p.brush.invert());
    EXPECT_FLOAT_EQ(p.at(5, 5), 1.f);
    EXPECT_TRUE(p.brush.invert());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_NEAR(p.at(x, y), painted.at(x, y), 1e-6f);
    EXPECT_TRUE(p.brush.setFill());
    EXPECT_EQ(p.layer->mask()->zeroPixelsCount(), 0u);
    EXPECT_TRUE(p.brush.clear());
    EXPECT_EQ(p.layer->mask()->zeroPixelsCount(), std::size_t(kW) * kH);
    EXPECT_EQ(p.brush.getWorkingMaskUpdateRect(), (_Rect<int> {0, 0, kW, kH}));

    // Without a layer nothing is painted and nothing crashes.
    BrushController none(nullptr, {10, 10});
    EXPECT_FALSE(none.addStrokePoint({0.5f, 0.5f}, {0.1f, 1.f, 0.f}));
    EXPECT_FALSE(none.invert());
    // Non-finite input changes nothing.
    EXPECT_FALSE(p.brush.addStrokePoint({NAN, 0.5f}, {0.1f, 1.f, 0.f}));
}
