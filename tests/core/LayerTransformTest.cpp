/*
 * Checks how a texture layer is placed on the canvas, either fitted by a scale mode or set by
 * hand. The model layer holds its transform in platform coordinates, with y going up from the
 * bottom left, while the engine counts y down from the top, so both directions of that conversion
 * are tested. Changes reach the engine through the processor's image queue and are announced by
 * notifications. TransformFixture therefore keeps the engine layer at hand, and tests wait for a
 * notification or drain the queue before they read it.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

// A 200 x 200 picture under a 400 x 300 texture layer, with a history.
struct TransformFixture {
    HistoryFixture history;
    QXKordProcessorHandle engine = std::make_shared<kord::ImageProcessor>();
    QXKordLayerHandle texture = engineImageLayer(400, 300);
    std::shared_ptr<QXKordProcessor> processor;
    std::shared_ptr<QXIPLayer> layer;

    explicit TransformFixture(int orientation = 1, kord::CropDescription crop = {})
    {
        engine->addLayer(engineImageLayer(200, 200));
        auto settings = texture->transformSettings();
        // The settings are a copy, so the canvas size takes effect only when they are set back on
        // the layer.
        settings.canvasSize = {200, 200};
        texture->setTransformSettings(settings);
        engine->addLayer(texture);
        engine->setOrientation(orientation);
        engine->setCropDescription(crop);
        // The engine is complete at this point, with orientation and crop in place, before the
        // model layers are built from it.
        processor = QXKordProcessor::makeWithKordProcessor(engine);
        // The first model layer is the texture; the picture at the bottom of the engine list is
        // not counted among them.
        layer = processor->layers().value(0);
        // Named before the history is attached, so naming leaves no step and the tests see just
        // their own.
        if (layer)
            layer->setName(QStringLiteral("Texture"));
        processor->setHistoryManager(history.manager);
    }
    // Lets queued work finish while the layers and the history still exist.
    ~TransformFixture() { drain(*processor->imageProcessingQueue()); }

    std::optional<kord::AffineTransform> engineTransform() const { return texture->transformSettings().transform; }
    // Where the whole texture lands in engine canvas pixels.
    kord::_Rect<float> placedRect() const
    {
        return engineTransform().value_or(kord::AffineTransform {}).apply(kord::_Rect<float>(0, 0, 400, 300));
    }
    // Sets the mode and waits for the fitted transform to reach the layer.
    void fit(std::uint64_t mode, bool applyOriginalOrientation = true)
    {
        // Has to exist before the mode is set, or the notification could be missed.
        NotificationRecorder changed(kQXLayerDidChangeTransformNotification);
        layer->setTextureScaleModeAdjustTransformApplyOriginalOrientation(mode, true, applyOriginalOrientation);
        EXPECT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    }
};

void expectRect(const kord::_Rect<float>& r, double x, double y, double w, double h)
{
    EXPECT_NEAR(r.x, x, 1e-3);
    EXPECT_NEAR(r.y, y, 1e-3);
    EXPECT_NEAR(r.width, w, 1e-3);
    EXPECT_NEAR(r.height, h, 1e-3);
}

void expectSameTransform(const QTransform& a, const QTransform& b)
{
    EXPECT_NEAR(a.m11(), b.m11(), 1e-5);
    EXPECT_NEAR(a.m12(), b.m12(), 1e-5);
    EXPECT_NEAR(a.m21(), b.m21(), 1e-5);
    EXPECT_NEAR(a.m22(), b.m22(), 1e-5);
    // Shifts are in pixels and can reach the hundreds, where float rounding is larger than in the
    // factors above.
    EXPECT_NEAR(a.dx(), b.dx(), 1e-3);
    EXPECT_NEAR(a.dy(), b.dy(), 1e-3);
}

} // namespace

TEST(LayerTransform, FitFillAndStretchCentreTheTextureOnTheCanvas)
{
    const struct {
        const char* what;
        std::uint64_t mode;
        float a, d, tx, ty;
    } cases[] = {
        {"fit", QXTextureScaleModeFit, 0.5f, 0.5f, 0.f, 25.f},
        {"fill", QXTextureScaleModeFill, 2.f / 3.f, 2.f / 3.f, -33.5f, 0.f},
        {"stretch", QXTextureScaleModeStretch, 0.5f, 2.f / 3.f, 0.f, 0.f},
        {"unknown mode fits like stretch", 7, 0.5f, 2.f / 3.f, 0.f, 0.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransformFixture f;
        ASSERT_TRUE(f.layer);
        NotificationRecorder scaled(kQXLayerDidChangeScaleTextureNotification);
        f.fit(c.mode);
        EXPECT_EQ(scaled.count(), 1);
        EXPECT_TRUE(scaled.allOnMainThread());
        // The mode is stored as given, even the unknown 7 that is fitted like stretch.
        EXPECT_EQ(f.layer->textureScaleMode(), c.mode);
        const auto e = f.engineTransform();
        ASSERT_TRUE(e);
        EXPECT_EQ(f.texture->transformSettings().transformKind, 1);
        EXPECT_FLOAT_EQ(e->a, c.a);
        EXPECT_FLOAT_EQ(e->d, c.d);
        EXPECT_EQ(e->b, 0.f);
        EXPECT_EQ(e->c, 0.f);
        EXPECT_FLOAT_EQ(e->tx, c.tx);
        EXPECT_FLOAT_EQ(e->ty, c.ty);
        // The layer's transform is the engine's, read back in platform coordinates.
        ASSERT_TRUE(f.layer->affineTransform());
        expectSameTransform(*f.layer->affineTransform(), f.layer->getAffineTransformFromCppLayer());
        f.history.pass();
        EXPECT_EQ(f.history.names(), QStringList {"Texture: Texture Scale Mode Changed"});
    }
}

TEST(LayerTransform, OrientationAndCropChangeTheFittedTarget)
{
    {
        SCOPED_TRACE("turned a quarter, orientation applied: fitted as 300 x 400");
        TransformFixture f(6);
        f.fit(QXTextureScaleModeFit, true);
        // Factors 200/300 and 200/400: the smaller, 0.5, gives 150 x 200, centred with 25 on
        // either side.
        expectRect(f.placedRect(), 25, 0, 150, 200);
        EXPECT_EQ(f.texture->transformSettings().orientation, 6);
    }
    {
        SCOPED_TRACE("turned a quarter, orientation not applied: fitted as 400 x 300");
        TransformFixture f(6);
        f.fit(QXTextureScaleModeFit, false);
        expectRect(f.placedRect(), 0, 25, 200, 150);
    }
    {
        SCOPED_TRACE("cropped: fitted into the crop, expressed on the canvas");
        TransformFixture f(1, kord::CropDescription {0.f, {20, 40, 100, 50}});
        f.fit(QXTextureScaleModeFit);
        // Factor 1/6: 67 x 50 centred in 100 x 50 at (20, 40).
        expectRect(f.placedRect(), 20 + 16.5, 40, 400.0 / 6, 50);
    }
}

TEST(LayerTransform, TheSameModeOrNoAdjustmentLeavesTheEngineAlone)
{
    TransformFixture f;
    NotificationRecorder scaled(kQXLayerDidChangeScaleTextureNotification);
    NotificationRecorder changed(kQXLayerDidChangeTransformNotification);
    // Setting the mode the layer already has records nothing.
    f.layer->setTextureScaleMode(f.layer->textureScaleMode());
    f.history.pass();
    EXPECT_TRUE(f.history.names().isEmpty());

    f.layer->setTextureScaleModeAdjustTransform(QXTextureScaleModeFill, false);
    // Drained first, so that a transform change still in the queue would be counted below.
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    EXPECT_EQ(f.layer->textureScaleMode(), QXTextureScaleModeFill);
    EXPECT_EQ(scaled.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(f.engineTransform());
    f.history.pass();
    EXPECT_EQ(f.history.names(), QStringList {"Texture: Texture Scale Mode Changed"});
}

TEST(LayerTransform, ReadingWithoutEngineTransformAnswersTheHeightShift)
{
    TransformFixture f;
    // A 300-high texture on a 200-high canvas: its top edge meets the canvas' top edge.
    expectSameTransform(f.layer->getAffineTransformFromCppLayer(), QTransform::fromTranslate(0, -100));

    // An engine move of (10, 20) pixels down: the texture's bottom left goes to y 200 - 320.
    auto settings = f.texture->transformSettings();
    settings.setTransform(kord::AffineTransform::makeTranslation(10, 20));
    f.texture->setTransformSettings(settings);
    const QTransform read = f.layer->getAffineTransformFromCppLayer();
    EXPECT_NEAR(read.map(QPointF(0, 0)).x(), 10, 1e-4);
    // The texture's bottom edge is at 20 + 300 = 320 in the engine, which is 200 - 320 = -120 with
    // y going up. Its top edge at 20 becomes 180.
    EXPECT_NEAR(read.map(QPointF(0, 0)).y(), -120, 1e-4);
    EXPECT_NEAR(read.map(QPointF(0, 300)).y(), 180, 1e-4);
}

TEST(LayerTransform, SetTransformRoundTripsThroughTheEngine)
{
    TransformFixture f;
    // Mixes a shift, a rotation and unequal scales, so a swapped sign or factor in the conversion
    // would show. Qt applies the last call first: scale, then rotate, then translate.
    const QTransform moved = QTransform().translate(12.5, -30).rotate(30).scale(0.75, 1.25);
    NotificationRecorder changed(kQXLayerDidChangeTransformNotification);
    // Leaves the mode at fit, so the switch to free is visible, and accounts for the first of the
    // two transform notifications counted below.
    f.fit(QXTextureScaleModeFit);
    f.history.pass();

    f.layer->setAffineTransform(moved);
    EXPECT_EQ(f.layer->textureScaleMode(), QXTextureScaleModeFree);
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    ASSERT_TRUE(f.engineTransform());
    expectSameTransform(f.layer->getAffineTransformFromCppLayer(), moved);
    EXPECT_EQ(changed.count(), 2);
    f.history.pass();

    // Reading and setting back changes nothing in the engine.
    const auto before = *f.engineTransform();
    f.layer->setAffineTransform(f.layer->getAffineTransformFromCppLayer());
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    const auto after = *f.engineTransform();
    EXPECT_NEAR(after.a, before.a, 1e-6);
    EXPECT_NEAR(after.c, before.c, 1e-6);
    EXPECT_NEAR(after.tx, before.tx, 1e-3);
    EXPECT_NEAR(after.ty, before.ty, 1e-3);
    f.history.pass();

    // An equal transform is no step; none clears the engine's.
    const int steps = int(f.history.names().size());
    f.layer->setAffineTransform(f.layer->affineTransform());
    f.history.pass();
    EXPECT_EQ(int(f.history.names().size()), steps);
    // Moves the mode away from free again without touching the transform, so that clearing it can
    // be seen to reset the mode. This is the first of the two steps counted at the end.
    f.layer->setTextureScaleModeAdjustTransform(QXTextureScaleModeFill, false);
    f.history.pass();
    f.layer->setAffineTransform(std::nullopt);
    EXPECT_EQ(f.layer->textureScaleMode(), QXTextureScaleModeFree);
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    EXPECT_FALSE(f.engineTransform());
    // The kind goes back to 0 with the transform; a fitted layer has 1.
    EXPECT_EQ(f.texture->transformSettings().transformKind, 0);
    EXPECT_FALSE(f.layer->affineTransform());
    f.history.pass();
    EXPECT_EQ(f.history.names().size(), steps + 2);
    EXPECT_EQ(f.history.names().last(), "Free Transform Tool: Apply");
}

TEST(LayerTransform, SizesOfImageAndAdjustmentLayers)
{
    TransformFixture f;
    EXPECT_EQ(f.layer->canvasSize(), QSizeF(200, 200));
    EXPECT_EQ(f.layer->imageSize(), QSizeF(400, 300));
    EXPECT_EQ(f.layer->layerRect(), QRectF(0, 0, 400, 300));

    // Built directly and not by the factory, so the init call has to follow before the layer is
    // used.
    auto adjustment = std::make_shared<QXIPLayer>();
    ASSERT_TRUE(adjustment->initWithDefaultSettings());
    EXPECT_EQ(adjustment->layerRect(), QRectF());
    // A real size of zero, which differs from the invalid size that QSizeF() would make.
    EXPECT_EQ(adjustment->imageSize(), QSizeF(0, 0));
    // Fitting an adjustment layer does nothing.
    adjustment->adjustTransformForScaleMode(QXTextureScaleModeFit);
    EXPECT_FALSE(adjustment->cppLayer()->transformSettings().transform);
}
