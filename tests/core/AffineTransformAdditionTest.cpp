/*
 * Checks three uses of a 2D affine transform: fitting one to three point pairs, storing it as a
 * dictionary of floats, and splitting it into scale and rotation. Each test also covers the input
 * for which no exact answer exists or a part is missing.
 */
#include "core/Categories/AffineTransformAddition.h"

#include <gtest/gtest.h>

#include <numbers>

TEST(AffineTransformAddition, ThreePointsMapExactly)
{
    // The targets come from a known transform, so the fit must find its coefficients again. For
    // example (10, 0) maps to (2 * 10 + 7, 0.5 * 10 - 4) = (27, 1).
    const QList<QPointF> from = {{0, 0}, {10, 0}, {0, 10}};
    const QTransform expected = QTransform(2, 0.5, -1, 3, 7, -4);
    QList<QPointF> to;
    for (const QPointF& p : from)
        to << expected.map(p);
    const auto t = AffineTransformAddition::affineTransformForTransformPointsToPoints(from, to);
    ASSERT_TRUE(t.has_value());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t->map(from[i]).x(), to[i].x(), 1e-9);
        EXPECT_NEAR(t->map(from[i]).y(), to[i].y(), 1e-9);
    }
    EXPECT_NEAR(t->m11(), 2, 1e-12);
    EXPECT_NEAR(t->m21(), -1, 1e-12);
    EXPECT_NEAR(t->dy(), -4, 1e-12);
}

TEST(AffineTransformAddition, CollinearOrMissingPointsGiveNoTransform)
{
    const QList<QPointF> to = {{0, 0}, {1, 0}, {0, 1}};
    // Three points on one line, a repeated point, and two points against three: none of them
    // determines a transform.
    EXPECT_FALSE(AffineTransformAddition::affineTransformForTransformPointsToPoints({{0, 0}, {1, 1}, {2, 2}}, to));
    EXPECT_FALSE(AffineTransformAddition::affineTransformForTransformPointsToPoints({{3, 3}, {3, 3}, {0, 1}}, to));
    EXPECT_FALSE(AffineTransformAddition::affineTransformForTransformPointsToPoints({{0, 0}, {1, 0}}, to));
}

TEST(AffineTransformAddition, DictionaryRoundTripInSinglePrecision)
{
    const QTransform t(1.1, 0.2, -0.3, 0.9, 12.345678901, -7.25);
    const QVariantMap d = AffineTransformAddition::dictionary(t);
    EXPECT_EQ(d.keys(), (QStringList {"m11", "m12", "m21", "m22", "tX", "tY"}));
    EXPECT_EQ(d.value("m11").typeId(), QMetaType::Float);
    const QTransform back = AffineTransformAddition::affineTransformFromDictionary(d);
    // 1.1 has no exact float, so the expected value takes the same trip through float. -7.25 is
    // exact in binary and comes back unchanged.
    EXPECT_EQ(back.m11(), double(float(1.1)));
    EXPECT_EQ(back.m21(), double(float(-0.3)));
    EXPECT_EQ(back.dx(), double(float(12.345678901)));
    EXPECT_EQ(back.dy(), -7.25);

    // Absent keys read as 0, not as the identity's values, so m22 is 0 here and not 1.
    const QTransform partial = AffineTransformAddition::affineTransformFromDictionary({{"m11", 2.0}});
    EXPECT_EQ(partial.m11(), 2.0);
    EXPECT_EQ(partial.m22(), 0.0);
    EXPECT_EQ(partial.dx(), 0.0);
}

TEST(AffineTransformAddition, ScaleAndRotation)
{
    struct Case {
        const char* name;
        QTransform transform;
        bool ok;
        QSizeF scale;
        double rotation;
    };
    const double pi = std::numbers::pi;
    // In the scaled quarter turn the x axis maps to (0, 2) and the y axis to (-3, 0): lengths 2
    // and 3, turned by pi / 2. The half turn must come out as a rotation with positive scales, the
    // mirror as a negative width without rotation.
    const Case cases[] = {
        {"identity", QTransform(), true, {1, 1}, 0},
        {"half turn", QTransform(-1, +0.0, +0.0, -1, 0, 0), true, {1, 1}, pi},
        {"mirror", QTransform(-1, 0, 0, 1, 0, 0), true, {-1, 1}, 0},
        {"scaled quarter turn", QTransform(0, 2, -3, 0, 5, 5), true, {2, 3}, pi / 2},
        {"shear", QTransform(1, 0, 0.5, 1, 0, 0), false, {}, 0},
        {"degenerate", QTransform(0, 0, 0, 0, 0, 0), false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -99 is a marker: when the split fails, both outputs must still hold it.
        QSizeF scale(-99, -99);
        double rotation = -99;
        EXPECT_EQ(AffineTransformAddition::obtainScaleRotation(c.transform, &scale, &rotation), c.ok);
        if (c.ok) {
            EXPECT_NEAR(scale.width(), c.scale.width(), 1e-12);
            EXPECT_NEAR(scale.height(), c.scale.height(), 1e-12);
            EXPECT_NEAR(rotation, c.rotation, 1e-12);
        } else {
            EXPECT_EQ(scale, QSizeF(-99, -99));
            EXPECT_EQ(rotation, -99);
        }
    }
    EXPECT_TRUE(AffineTransformAddition::obtainScaleRotation(QTransform(), nullptr, nullptr));
}
