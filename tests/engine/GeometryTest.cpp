/*
 * Checks the affine, crop, rectangle, orientation and image-transform maths against points worked
 * out by hand. The tests share no state, so they can run in any order. Most comparisons allow a
 * small absolute tolerance, while crop equality and the flipped rectangle are compared through
 * their own operators.
 */
#include "engine/Geometry.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace kord;

namespace {

// The tolerance is absolute: around 400 neighbouring floats lie about 3e-5 apart, so 1e-4 leaves
// roughly three steps of rounding.
void expectNear(PointF a, PointF b, float tol = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

} // namespace

TEST(Geometry, AffineCompositionOrderAndInverse)
{
    // translate then scale, chained the usual way: a point is scaled first and moved second.
    AffineTransform t = AffineTransform::identity().translated(10.f, 20.f).scaled(2.f, 3.f);
    // 1·2 + 10 = 12 and 1·3 + 20 = 23; moving first would give (22, 63).
    expectNear(t.apply({1.f, 1.f}), {12.f, 23.f});

    AffineTransform a = AffineTransform::makeTranslation(5.f, -2.f);
    AffineTransform r = AffineTransform::makeRotation(0.7f);
    // Appending runs r after a, prepending runs it before. Rotation and translation do not
    // commute, so a swapped order cannot pass both checks.
    expectNear(a.appending(r).apply({1.f, 2.f}), r.apply(a.apply({1.f, 2.f})));
    expectNear(a.prepending(r).apply({1.f, 2.f}), a.apply(r.apply({1.f, 2.f})));

    AffineTransform m = r.appending(AffineTransform::makeScale(2.f, 0.5f)).appending(a);
    auto inv = m.inverted();
    ASSERT_TRUE(inv);
    expectNear(inv->apply(m.apply({3.f, -7.f})), {3.f, -7.f});
    // A zero x scale flattens the plane onto a line, so no inverse exists and the result must be
    // empty.
    EXPECT_FALSE(AffineTransform::makeScale(0.f, 1.f).inverted());
}

TEST(Geometry, CropEqualityFollowsNearlyEqualAngles)
{
    const Rect rect {1, 2, 30, 40};
    // These cases rule out an absolute tolerance: 1e-9 must differ from 0, and FLT_MIN from its
    // double. Zero is tried on either side because equality has to be symmetric.
    struct Case {
        float a, b;
        bool equal;
    } cases[] = {
        {0.f, 0.f, true},
        {0.f, 1e-9f, false},
        {1e-9f, 0.f, false},
        {0.5f, 0.5f, true},
        {0.5f, std::nextafter(0.5f, 1.f), false}, // one step is already 6e-8 relative
        {0.5f, 0.5001f, false},
        {FLT_MIN, 2 * FLT_MIN, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((CropDescription {c.a, rect} == CropDescription {c.b, rect}), c.equal) << c.a << " vs " << c.b;
    EXPECT_FALSE((CropDescription {0.5f, rect} == CropDescription {0.5f, Rect {1, 2, 30, 41}}));
    EXPECT_TRUE(CropDescriptionNone.isNone());
}

TEST(Geometry, CropTransformMapsCornersIntoTheCrop)
{
    CropDescription crop {0.f, {100, 50, 400, 300}};
    expectNear(crop.getAffineTransform().apply({100.f, 50.f}), {0.f, 0.f});
    expectNear(crop.getAffineTransform().apply({500.f, 350.f}), {400.f, 300.f});
    // A turned crop keeps its centre.
    CropDescription turned {0.3f, {100, 50, 400, 300}};
    // The centre is (100 + 400/2, 50 + 300/2) = (300, 200), and it lands on half the crop size
    // whatever the angle.
    expectNear(turned.getAffineTransform().apply({300.f, 200.f}), {200.f, 150.f});
    EXPECT_TRUE(CropDescriptionNone.getAffineTransform().isIdentity());
}

TEST(Geometry, RectConversionsFlipYAndRoundTrip)
{
    const Size canvas {600, 400};
    // The application's bottom strip is the engine's bottom rows.
    RectF roi = rectRoiFromCGRect(_Rect<double> {10, 0, 100, 50}, canvas);
    // The flipped y is 400 − 0 − 50 = 350.
    EXPECT_EQ(roi, (RectF {10.f, 350.f, 100.f, 50.f}));
    // The last rectangle starts left of the canvas and ends at 420, past its height of 400, so the
    // conversions must not clamp.
    for (_Rect<double> r : {_Rect<double> {0, 0, 600, 400}, _Rect<double> {12.5, 33.25, 100, 7}, _Rect<double> {-5, 390, 20, 30}}) {
        auto back = cgRectFromRectROI(_Rect<double>(rectRoiFromCGRect(r, canvas)), canvas);
        EXPECT_NEAR(back.x, r.x, 1e-4);
        EXPECT_NEAR(back.y, r.y, 1e-4);
        EXPECT_NEAR(back.width, r.width, 1e-4);
        EXPECT_NEAR(back.height, r.height, 1e-4);
    }
}

TEST(Geometry, OrientationTransformsMapTheCornersOfTheSource)
{
    const float w = 40.f, h = 30.f;
    // Where the source's top-left pixel centre lands, per EXIF orientation.
    struct Case {
        int orientation;
        PointF topLeft;
        float outW, outH;
    } cases[] = {
        {1, {0.5f, 0.5f}, w, h},
        {2, {w - 0.5f, 0.5f}, w, h},
        {3, {w - 0.5f, h - 0.5f}, w, h},
        {4, {0.5f, h - 0.5f}, w, h},
        {5, {0.5f, 0.5f}, h, w},
        {6, {h - 0.5f, 0.5f}, h, w},
        {7, {h - 0.5f, w - 0.5f}, h, w},
        {8, {0.5f, w - 0.5f}, h, w},
    };
    for (const auto& c : cases) {
        auto m = ImageTransformSettings::transformForOrientation(c.orientation, w, h);
        expectNear(m.apply({0.5f, 0.5f}), c.topLeft);
        // The turned image must start at the origin again; orientation 6 makes the 40×30 source 30
        // wide.
        RectF out = m.apply(RectF {0.f, 0.f, w, h});
        EXPECT_NEAR(out.width, c.outW, 1e-4) << c.orientation;
        EXPECT_NEAR(out.x, 0.f, 1e-4) << c.orientation;
        EXPECT_NEAR(out.y, 0.f, 1e-4) << c.orientation;
    }
}

TEST(Geometry, TransformSettingsMapOutputPointsBackToTheSource)
{
    ImageTransformSettings s;
    s.canvasSize = {1000, 800};
    s.setTransform(AffineTransform::makeScale(2.f, 2.f).appending(AffineTransform::makeTranslation(100.f, 0.f)));
    s.crop = {0.f, {100, 100, 500, 400}};
    s.roi = {0.f, 0.f, 500.f, 400.f};
    s.finalSize = {250, 200};
    // Output (0, 0) is canvas (100, 100), source (0, 50).
    expectNear(s.transformPointToImageCoordinateSystem({0.f, 0.f}), {0.f, 50.f});
    // Output doubles to (250, 200), the crop origin makes it canvas (350, 300), and undoing the
    // move and scale gives (125, 150).
    expectNear(s.transformPointToImageCoordinateSystem({125.f, 100.f}), {125.f, 150.f});
    ImageTransformSettings broken;
    broken.transformKind = 1;
    EXPECT_FALSE(broken.isValid());
}
