/*
 * Checks the geometry of a frame that can be turned, resized from an anchor, held to an aspect
 * ratio and brought inside bounds. With y pointing down, the corners of an upright frame run a top
 * left, b bottom left, c bottom right, d top right. The anchor zone says which part stays put when
 * the size changes. Tests that turn the frame read its upright form back through
 * getCGRectRotation() or allow a tolerance, since turning brings rounding.
 */
#include "core/ImageProcessing/Geometry/VRRect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

void expectPoint(const QPointF& actual, const QPointF& expected, double tolerance, const char* what)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
}

void expectInside(const VRRect& r, const QRectF& bounds)
{
    // A turned rectangle and the bounds are both convex, so four corners inside mean the whole
    // frame is inside. The slack of 1e-6 absorbs rounding.
    for (const QPointF& p : {r.a(), r.b(), r.c(), r.d()}) {
        EXPECT_GE(p.x(), bounds.left() - 1e-6);
        EXPECT_LE(p.x(), bounds.right() + 1e-6);
        EXPECT_GE(p.y(), bounds.top() - 1e-6);
        EXPECT_LE(p.y(), bounds.bottom() + 1e-6);
    }
}

} // namespace

TEST(VRRect, CreationSetsCornersRatioAndAnchor)
{
    auto original = VRRect::rectWithCGRectAspectRatio(QRectF(10, 20, 300, 200), VRAspectRatioOriginal);
    EXPECT_EQ(original->anchorPoint(), 10);
    // Ratios are scaled so that the longer side is 1: 300 by 200 becomes 1 by 2/3.
    EXPECT_DOUBLE_EQ(original->aspectRatio().width(), 1.0);
    EXPECT_NEAR(original->aspectRatio().height(), 2.0 / 3.0, 1e-12);
    EXPECT_EQ(original->a(), QPointF(10, 20));
    EXPECT_EQ(original->b(), QPointF(10, 220));
    EXPECT_EQ(original->c(), QPointF(310, 220));
    EXPECT_EQ(original->d(), QPointF(310, 20));
    EXPECT_EQ(original->boundingRect(), QRectF(10, 20, 300, 200));

    auto transposed = VRRect::rectWithCGRectAspectRatio(QRectF(0, 0, 100, 400), VRAspectRatioTransposed);
    // The sides are not swapped here: a 100 by 400 frame gives 100/400 = 0.25 by 1.
    EXPECT_NEAR(transposed->aspectRatio().width(), 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(transposed->aspectRatio().height(), 1.0);

    auto free = VRRect::rectWithCGRectAspectRatio(QRectF(10, 20, 300, 200), VRAspectRatioFreeform);
    // A free frame stores 0 by 0, which is what a test such as isNull() on the ratio picks up.
    EXPECT_EQ(free->aspectRatio(), QSizeF(0, 0));

    // A given ratio is scaled in the same way, 16 by 9 to 1 by 0.5625, and the square frame has no
    // say in it.
    auto given = VRRect::rectWithCGRectAspectRatio(QRectF(0, 0, 50, 50), QSizeF(16, 9));
    EXPECT_DOUBLE_EQ(given->aspectRatio().width(), 1.0);
    EXPECT_DOUBLE_EQ(given->aspectRatio().height(), 9.0 / 16.0);

    // An empty image has no ratio of its own: the frame is free rather than NaN.
    auto empty = VRRect::rectWithCGRectAspectRatio(QRectF(0, 0, 0, 0), VRAspectRatioOriginal);
    EXPECT_EQ(empty->aspectRatio(), QSizeF(0, 0));
}

TEST(VRRect, RotationIsNormalisedAndReversible)
{
    VRRect r(QRectF(0, 0, 300, 200), VRAspectRatioFreeform);
    r.setRotation(-kPi / 2);
    // A negative angle is raised by a full turn: -π/2 becomes 3π/2.
    EXPECT_NEAR(r.rotation(), 3 * kPi / 2, 1e-12);
    const QPointF a = r.a();
    // The same angle again changes nothing.
    r.setRotation(-kPi / 2 + 2 * kPi);
    // The corner must match exactly, as turning again by the same angle would add rounding.
    EXPECT_EQ(r.a(), a);

    VRRect s(QRectF(100, 100, 300, 200), VRAspectRatioFreeform);
    s.setRotation(0.05);
    EXPECT_NE(s.a(), QPointF(100, 100));
    s.setRotation(0);
    // Turning away and back may shift a corner by up to one unit. The check before it makes sure
    // the frame had really moved.
    expectPoint(s.a(), QPointF(100, 100), 1.0, "a");
    expectPoint(s.c(), QPointF(400, 300), 1.0, "c");
}

TEST(VRRect, OffsetKeepsTheAnchorZone)
{
    struct Case {
        int zone;
        QPointF a, b, c, d;
    };
    // Each case widens the frame by 10 and differs in which side moves. Zone 10 splits the growth,
    // 5 to the left and 5 to the right.
    const Case cases[] = {
        {0, {0, 0}, {0, 200}, {310, 200}, {310, 0}}, // c and d move right
        {2, {-10, 0}, {-10, 200}, {300, 200}, {300, 0}}, // a and b move left
        {4, {0, 0}, {0, 200}, {310, 200}, {310, 0}},
        {6, {-10, 0}, {-10, 200}, {300, 200}, {300, 0}},
        {10, {-5, 0}, {-5, 200}, {305, 200}, {305, 0}},
    };
    for (const Case& c : cases) {
        VRRect r(QRectF(0, 0, 300, 200), VRAspectRatioFreeform);
        r.setAnchorPoint(c.zone);
        r.addOffset(10, 0);
        SCOPED_TRACE(c.zone);
        expectPoint(r.a(), c.a, 1e-9, "a");
        expectPoint(r.b(), c.b, 1e-9, "b");
        expectPoint(r.c(), c.c, 1e-9, "c");
        expectPoint(r.d(), c.d, 1e-9, "d");
    }

    // Rotated: the growth runs along the rectangle's own width.
    VRRect rotated(QRectF(0, 0, 300, 200), VRAspectRatioFreeform);
    rotated.setRotation(kPi / 2);
    rotated.setAnchorPoint(0);
    const QPointF a = rotated.a(), d = rotated.d();
    rotated.addOffset(10, 0);
    expectPoint(rotated.a(), a, 1e-9, "anchor");
    // After a quarter turn the width runs down the y axis, so widening by 10 moves d by (0, 10)
    // while a stays.
    expectPoint(rotated.d(), d + QPointF(0, 10), 1.0, "d along the turned width");
}

TEST(VRRect, FixedRatioFollowsTheDraggedEdge)
{
    VRRect r(QRectF(0, 0, 300, 200), QSizeF(3, 2));
    r.setAnchorPoint(4);
    const QPointF leftMiddle = r.pointAtZone(4);
    r.addOffset(30, 0);
    QRectF upright;
    r.getCGRectRotation(&upright, nullptr);
    // The dragged width leads: 300 + 30 = 330, and the 3:2 ratio gives 330 × 2/3 = 220. The height
    // grows by 10 above and 10 below, which keeps the edge's midpoint in place.
    EXPECT_NEAR(upright.width(), 330, 1e-6);
    EXPECT_NEAR(upright.height(), 220, 1e-6);
    expectPoint(r.pointAtZone(4), leftMiddle, 1e-9, "left edge midpoint");

    // A corner drag gives the largest rectangle of the ratio inside the dragged size.
    VRRect corner(QRectF(0, 0, 300, 200), QSizeF(3, 2));
    corner.setAnchorPoint(0);
    corner.addOffset(60, 0);
    corner.getCGRectRotation(&upright, nullptr);
    // The drag asks for 360 by 200. The height limits a 3:2 frame to 300 by 200, so nothing
    // changes.
    EXPECT_NEAR(upright.width(), 300, 1e-6);
    EXPECT_NEAR(upright.height(), 200, 1e-6);
    EXPECT_EQ(corner.a(), QPointF(0, 0));
}

TEST(VRRect, ConstrainLeavesAnInsideRectangleAlone)
{
    for (int zone : {0, 3, 5, 8, 10}) {
        // The second ratio resolves to 3:2 for this frame, so each zone is tried both free and
        // fixed.
        for (QSizeF ratio : {VRAspectRatioFreeform, VRAspectRatioOriginal}) {
            VRRect r(QRectF(20, 30, 300, 200), ratio);
            r.setAnchorPoint(zone);
            const VRRect before = r;
            r.constrainByRect(QRectF(0, 0, 400, 300));
            SCOPED_TRACE(zone);
            // Equality is exact on purpose: a frame that already fits must not be recomputed into
            // slightly different corners.
            EXPECT_EQ(r.a(), before.a());
            EXPECT_EQ(r.c(), before.c());
            EXPECT_EQ(r.aspectRatio(), before.aspectRatio());
        }
    }
}

TEST(VRRect, ConstrainShrinksACentredRectangleAboutItsCentreAndMovesItInside)
{
    // The frame overhangs by 50 at the left and right and by 25 at the top and bottom. It shares
    // its centre, (150, 100), with the bounds.
    VRRect r(QRectF(-50, -25, 400, 250), VRAspectRatioFreeform);
    r.constrainByRect(QRectF(0, 0, 300, 200));
    const QRectF box = r.boundingRect();
    EXPECT_LE(box.width(), 300 + 1e-6);
    EXPECT_LE(box.height(), 200 + 1e-6);
    expectInside(r, QRectF(0, 0, 300, 200));

    // Rotated frame: its bounding box is brought inside.
    VRRect turned(QRectF(0, 0, 300, 200), VRAspectRatioFreeform);
    // Turned by 0.3, the 300 by 200 frame needs a box of about 346 by 280, so it no longer fits
    // bounds of its own upright size.
    turned.setRotation(0.3);
    turned.constrainByRect(QRectF(0, 0, 300, 200));
    expectInside(turned, QRectF(0, 0, 300, 200));
}

TEST(VRRect, ConstrainShrinksAboutCornerAndEdgeAnchors)
{
    struct Case {
        int zone;
        QSizeF ratio;
    };
    const Case cases[] = {{0, VRAspectRatioFreeform}, {2, VRAspectRatioFreeform}, {4, VRAspectRatioFreeform},
        {0, QSizeF(3, 2)}, {1, QSizeF(3, 2)}, {6, QSizeF(3, 2)}};
    const QRectF bounds(0, 0, 240, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        // The frame sticks out of the bounds on the side away from the anchor.
        QRectF start = c.zone == 2 || c.zone == 6 ? QRectF(-60, 0, 300, 200) : QRectF(0, 0, 300, 200);
        VRRect r(start, c.ratio);
        r.setAnchorPoint(c.zone);
        const QPointF anchor = r.pointAtZone(c.zone);
        r.constrainByRect(bounds);
        expectInside(r, bounds);
        // Only zones below 4 are held to their anchor point. For zones 4 and 6 the test asks for
        // containment, and for the ratio where one is fixed.
        if (c.zone < 4)
            expectPoint(r.pointAtZone(c.zone), anchor, 1e-6, "anchor");
        if (!c.ratio.isNull()) {
            QRectF upright;
            r.getCGRectRotation(&upright, nullptr);
            EXPECT_NEAR(upright.width() / upright.height(), 1.5, 0.02);
        }
    }
}

TEST(VRRect, UprightRectangleOfARotatedFrame)
{
    VRRect r(QRectF(100, 50, 300, 200), VRAspectRatioFreeform);
    r.setRotation(0.1);
    QRectF upright;
    double rotation = 0;
    r.getCGRectRotation(&upright, &rotation);
    EXPECT_DOUBLE_EQ(rotation, 0.1);
    EXPECT_NEAR(upright.x(), 100, 1.0);
    EXPECT_NEAR(upright.y(), 50, 1.0);
    EXPECT_NEAR(upright.width(), 300, 1.0);
    EXPECT_NEAR(upright.height(), 200, 1.0);
    // Both outputs are optional, so asking for neither must be accepted.
    r.getCGRectRotation(nullptr, nullptr);
}
