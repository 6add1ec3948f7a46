/*
 * Compares two computations of the same crop, the description's transform and the engine's, over a
 * table of rectangles and rotations. The two use opposite y directions, so points are flipped on
 * the way into the engine and back on the way out.
 */
#include "engine/Geometry.h"
#include "frameworks/QXWCropDescription.h"

#include <gtest/gtest.h>

// The transform a crop adds to a layer on the canvas (y up) must put every canvas point
// where the engine's crop puts it (y down), or on-image previews drift from the render.
TEST(CropTransformAgreement, DescriptionTransformMatchesTheEngineCrop)
{
    const kord::_Size<int> canvas {400, 300};
    struct Case {
        QRectF rect;
        double rotation;
    };
    const Case cases[] = {
        {QRectF(20, 30, 200, 100), 0.0},
        {QRectF(20, 30, 200, 100), 0.25},
        {QRectF(20, 30, 200, 100), -0.25},
        {QRectF(100, 50, 120, 180), 0.7},
        {QRectF(0, 0, 400, 300), -0.1},
    };
    const QPointF points[] = {{0, 0}, {20, 30}, {150, 90}, {399, 1}, {222, 280}};
    for (const Case& c : cases) {
        QXWCropDescription description;
        description.setImageSize(QSizeF(canvas.width, canvas.height));
        description.setCropRect(c.rect);
        description.setRotation(c.rotation);
        const auto transform = description.appropriateAffineTransform();
        ASSERT_TRUE(transform);

        // The rectangle is converted by the engine's own helper, then cut to whole pixels for the
        // crop.
        const kord::_Rect<float> region = kord::rectRoiFromCGRect({c.rect.x(), c.rect.y(), c.rect.width(), c.rect.height()}, canvas);
        const kord::CropDescription crop {float(c.rotation), {int(region.x), int(region.y), int(region.width), int(region.height)}};
        const kord::AffineTransform engine = crop.getAffineTransform();
        for (const QPointF& p : points) {
            // Flipped by the canvas height of 300: the point (20, 30) enters as (20, 270).
            const kord::_Point<float> q = engine.apply({float(p.x()), float(canvas.height - p.y())});
            // The result lies within the crop, so it flips back by the crop's height, not the
            // canvas's: with a height of 100, a y of 100 becomes 0.
            const QPointF expected(q.x, c.rect.height() - q.y);
            const QPointF mapped = transform->map(p);
            EXPECT_NEAR(mapped.x(), expected.x(), 1e-3) << c.rotation << " at " << p.x() << "," << p.y();
            EXPECT_NEAR(mapped.y(), expected.y(), 1e-3) << c.rotation << " at " << p.x() << "," << p.y();
        }
    }
}
