// The stroke stack replayed onto the engine mask, gradients (linear and radial) and the
// polygon mask.

#include "MaskTestSupport.h"

#include "core/ImageProcessing/Masks/QXIPMask.h"

#include <QDir>
#include <QPainterPath>

#include <gtest/gtest.h>

using namespace masks;

namespace {

// The engine's own drawing of one gradient stroke into an empty mask of that size.
kord::MaskImage::Ptr engineGradient(kord::_Size<int> size, const std::function<void(kord::BrushController&)>& draw)
{
    // Draws through a separate layer and controller, without any mask object or recorded steps, so
    // its pixels are an independent reference for what the mask paints.
    auto layer = spine::engineAdjustmentLayer(0);
    layer->createMaskWithSize(size, 0.f);
    kord::BrushController controller(layer, size, false);
    controller.beginStroke();
    draw(controller);
    controller.endStroke();
    // Copies the mask out, because the layer and its controller end with this function.
    return std::make_shared<kord::MaskImage>(*layer->mask());
}

// Mixes strokes, added and subtracted linear gradients, erasing, inverting and a radial gradient.
// Since erasing and inverting depend on what is already there, a replay that drops or reorders a
// step ends with different pixels.
void paintEverything(MaskFixture& f)
{
    f.layer->createMask();
    f.stroke({{0.2, 0.2}, {0.3, 0.4}, {0.35, 0.5}}, 40.0);
    f.mask->generateGradientWithBlendPointRotationApplyToPreviewSubtract(0.2, {0.5, 0.5}, 30, false, false);
    // Ends the drag of this gradient and keeps it. Without this the next generate call would count
    // as a further position of the same drag and replace it.
    f.mask->applyGradient();
    f.mask->generateGradientWithBlendPointRotationApplyToPreviewSubtract(0.1, {0.7, 0.25}, 90, false, true);
    f.mask->applyGradient();
    f.mask->setEraseMode(true);
    f.stroke({{0.5, 0.5}});
    f.mask->setEraseMode(false);
    // The inversion comes before the radial gradient, so the gradient lies on the inverted picture
    // and is not inverted itself.
    f.mask->invertMask();
    f.mask->generateRadialGradientWithPointRotationInnerRadiusOuterRadiusAspectRatioInvertApplyToPreview({0.6, 0.6}, 10,
        0.05, 0.2, 1.5, false, false);
    f.mask->applyGradient();
    f.mask->finishDrawing();
    f.settle();
}

} // namespace

TEST(LayerMaskReplay, TheStackRebuildsTheMaskPixelForPixel)
{
    MaskFixture f;
    paintEverything(f);
    auto painted = f.engineMask();
    // Taken before the stack is emptied below, as this list is the one description of the painting
    // that is left to replay.
    const QVariantList stack = f.mask->brushStack();
    EXPECT_EQ(stepIDs(stack).count("DrawGradientID"), 2);
    EXPECT_EQ(stepIDs(stack).count("DrawRadialGradientID"), 1);

    spine::NotificationRecorder changes(kQXLayerMaskDidChangeNotification);
    f.mask->setBrushStack({});
    f.settle();
    EXPECT_FALSE(f.engineMask()) << "no base file: an empty stack removes the mask";
    EXPECT_FALSE(f.layer->hasMask());
    // The count after the mask was removed is the baseline: the second empty stack must not raise
    // it.
    const int afterEmpty = changes.count();
    f.mask->setBrushStack({});
    f.settle();
    EXPECT_EQ(changes.count(), afterEmpty) << "empty onto empty announces nothing";

    f.mask->setBrushStack(stack);
    f.settle();
    // An empty string from firstDifference means that the two masks agree.
    EXPECT_EQ(firstDifference(painted.get(), f.engineMask().get()), "");
    // Replaying must not record the steps a second time, so the stack reads back just as it was
    // set.
    EXPECT_EQ(f.mask->brushStack(), stack);
    EXPECT_TRUE(f.layer->hasMask());
}

TEST(LayerMaskReplay, StepsReplayOverTheSavedBase)
{
    MaskFixture f;
    f.layer->createMask();
    f.stroke({{0.3, 0.3}});
    f.mask->finishDrawing();
    f.settle();
    // Turns the first stroke into the base file and starts the stack anew. That is why the stack
    // further down holds the three records of the second stroke and nothing of the first.
    f.mask->saveMaskForce(true);
    f.stroke({{0.7, 0.7}});
    f.mask->finishDrawing();
    f.settle();
    auto painted = f.engineMask();
    const QVariantList stack = f.mask->brushStack();
    ASSERT_EQ(stepIDs(stack), (QStringList {"BeginStroke", "BrushAtPoint", "EndStroke"}));

    f.mask->fillMask(); // resets the base
    f.settle();
    // Takes the name away and lets the queue finish, so the base has to be read from its file
    // again and cannot be left over in memory.
    f.mask->setHistoryMaskName(QString());
    f.settle();
    // The file is looked up in the folder because the mask no longer knows its name. If none were
    // found, value(0) would give an empty name and the comparison below would fail.
    const QString base = QDir(f.resources()).entryList({"*.kordcompressedmaskdata"}).value(0);
    // The base is named before the steps are set, since the steps describe what was painted on top
    // of it.
    f.mask->setHistoryMaskName(base);
    f.mask->setBrushStack(stack);
    f.settle();
    EXPECT_EQ(firstDifference(painted.get(), f.engineMask().get()), "");
}

TEST(LayerMaskReplay, OlderRecordForms)
{
    MaskFixture f;
    f.layer->createMask();
    // A single brush point in the middle of the mask at full opacity and with no softness, so the
    // pixel under it changes completely.
    const QVariantMap at {{"ID", "BrushAtPoint"}, {"relativePointX", 0.5f}, {"relativePointY", 0.5f},
        {"relativeBrushRadius", 0.1f}, {"opacity", 100.f}, {"softness", 0.f}};
    // The fill makes all pixels 1, which gives the erasing stroke something to remove. The stroke
    // has "eraseMode" and no "brushMode", and the last record has an identifier that names no
    // known step; the checks below show that the replay gets through both.
    f.mask->setBrushStack({QVariantMap {{"ID", "FillMask"}}, QVariantMap {{"ID", "EraseMode"}},
        QVariantMap {{"ID", "BeginStroke"}, {"eraseMode", true}}, at, QVariantMap {{"ID", "EndStroke"}},
        QVariantMap {{"ID", "SomethingElse"}}});
    f.mask->finishDrawing();
    f.settle();
    auto m = f.engineMask();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at(20, 15), 0.f) << "a stroke with only \"eraseMode\" YES erases";
    // Pixel (1, 1) lies far from the brush at (20, 15), so it still shows the fill.
    EXPECT_EQ(m->at(1, 1), 1.f);
    EXPECT_TRUE(f.mask->eraseMode());
}

TEST(LayerMaskGradients, OnlyTheLastPositionOfADragIsDrawnAndRecorded)
{
    MaskFixture f;
    f.layer->createMask();
    f.mask->createBrushController(); // made while the queue is free: making one waits for it
    f.processor->canvasSize(); // the history step's layer snapshot reads it, and asking waits for the queue
    {
        // Holds the queue for this scope, so no gradient can be drawn while the three positions
        // arrive. Once the scope ends, the queue goes on with what is left.
        spine::QueueBlocker busy(f.queue());
        f.mask->generateGradientWithBlendPointRotationApplyToPreviewSubtract(0.3, {0.2, 0.2}, 0, true, false);
        // The operation is kept while it is still the current one, because the next generate call
        // puts another in its place.
        auto first = f.mask->gradientOperation();
        f.mask->generateGradientWithBlendPointRotationApplyToPreviewSubtract(0.3, {0.4, 0.3}, 20, false, false);
        f.mask->generateGradientWithBlendPointRotationApplyToPreviewSubtract(0.25, {0.6, 0.25}, 45, false, false);
        // Checked while the queue is still held, so the operation was cancelled before it could
        // have begun to draw.
        EXPECT_TRUE(first->isCancelled());
    }
    f.mask->applyGradient();
    f.mask->finishDrawing();
    f.settle();

    const QVariantList stack = f.mask->brushStack();
    ASSERT_EQ(stepIDs(stack), (QStringList {"BeginStroke", "DrawGradientID", "EndStroke"}));
    // The gradient sits at index 1, between the records that begin and end the stroke.
    const QVariantMap g = stack.value(1).toMap();
    EXPECT_FLOAT_EQ(g.value("relativePointX").toFloat(), 0.6f);
    EXPECT_FLOAT_EQ(g.value("relativePointY").toFloat(), 0.25f);
    EXPECT_FLOAT_EQ(g.value("gradientRotation").toFloat(), 45.f);
    EXPECT_FLOAT_EQ(g.value("gradientBlend").toFloat(), 0.25f);
    EXPECT_EQ(g.value("gradientSubtract"), QVariant(false));

    // The record keeps y as the caller gave it, while the engine gets 1 - y: the 0.25 recorded
    // above is 0.75 here.
    auto want = engineGradient({40, 30}, [](kord::BrushController& c) {
        c.appendGradient(0.25f, {0.6f, 0.75f}, 45.f, false, false); // y counted from the top
    });
    EXPECT_EQ(firstDifference(want.get(), f.engineMask().get()), "");
}

TEST(LayerMaskGradients, RadialGradientIsExactAndAPreviewOnlyDragRecordsNoGradient)
{
    MaskFixture f;
    f.layer->createMask();
    f.mask->generateRadialGradientWithPointRotationInnerRadiusOuterRadiusAspectRatioInvertApplyToPreview({0.4, 0.3}, 15,
        0.1, 0.3, 0.7, true, false);
    f.mask->applyGradient();
    f.mask->finishDrawing();
    f.settle();
    // The same turn of the y axis holds for radial gradients: the point's 0.3 becomes 0.7, while
    // rotation, radii and aspect ratio go through unchanged.
    auto want = engineGradient({40, 30}, [](kord::BrushController& c) {
        c.appendRadialGradient({0.4f, 0.7f}, 15.f, 0.1f, 0.3f, 0.7f, true, false);
    });
    EXPECT_EQ(firstDifference(want.get(), f.engineMask().get()), "");
    EXPECT_EQ(f.mask->brushStack().value(1).toMap().value("gradientIsInvert"), QVariant(true));

    // Here the gradient was generated for the preview alone. Applying it still records the end of
    // the stroke, but neither a beginning nor a gradient.
    MaskFixture g;
    g.layer->createMask();
    g.mask->generateGradientWithBlendPointRotationApplyToPreviewSubtract(0.3, {0.5, 0.5}, 0, true, false);
    g.mask->applyGradient();
    EXPECT_EQ(stepIDs(g.mask->brushStack()), QStringList {"EndStroke"});

    // Cancelling, unlike applying, leaves no record at all and also ends the gradient state.
    MaskFixture h;
    h.layer->createMask();
    h.mask->generateGradientWithBlendPointRotationApplyToPreviewSubtract(0.3, {0.5, 0.5}, 0, false, false);
    h.mask->cancelStroke();
    EXPECT_TRUE(h.mask->brushStack().isEmpty()) << "a cancelled gradient is not recorded";
    EXPECT_FALSE(h.mask->isGradientStroke());
}

TEST(LayerMaskGradients, PolygonMaskTakesWholePixelPositions)
{
    MaskFixture f;
    QPainterPath left;
    // The rectangle spans x from -0.5 to 1.5 and y from -0.5 to 2.5. The positions 0 and 1 lie
    // inside in x and both rows lie inside in y, so each row reads 1, 1, 0, 0.
    left.addRect(QRectF(-0.5, -0.5, 2.0, 3.0)); // holds x = 0 and 1, not 2 and 3
    std::shared_ptr<QXMaskProtocol> made;
    spine::NotificationRecorder changes(kQXLayerMaskDidChangeNotification);
    f.mask->generatePolygonImageSizePolygonRectCallback(left, QSizeF(4, 2), QRectF(), [&made](const auto& m) {
        made = m;
        return false;
    });
    // Checked without settling the queue first, so the callback has to run before the generate
    // call returns.
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), QSizeF(4, 2));
    const QByteArray buffer = made->buffer();
    // 4 by 2 pixels make 8 floats of 4 bytes, 32 bytes in all, with no padding between the rows.
    ASSERT_EQ(buffer.size(), 8 * 4);
    const auto* v = reinterpret_cast<const float*>(buffer.constData());
    EXPECT_EQ(std::vector<float>(v, v + 8), (std::vector<float> {1, 1, 0, 0, 1, 1, 0, 0}));
    f.settle();
    EXPECT_EQ(changes.count(), 0) << "a callback answering NO leaves the mask unannounced";
    EXPECT_TRUE(f.mask->brushStack().isEmpty());

    // The same polygon with a callback answering true, so the answer alone decides whether the
    // change is announced.
    f.mask->generatePolygonImageSizePolygonRectCallback(left, QSizeF(4, 2), QRectF(), [](const auto&) { return true; });
    f.settle();
    EXPECT_GT(changes.count(), 0);
}

namespace {

// A parent outside a processor that records the long changes announced to it.
class WillChangeRecorder : public QXParentLayerProtocol {
public:
    int longChanges = 0;
    void childWillChangeStateInfo(const std::shared_ptr<QXStateChild>&, const QVariantMap& info) override
    {
        // A missing key gives an invalid QVariant, which reads as false, so changes that do not
        // ask for progress add 0.
        longChanges += info.value(QXLayerDidChangeStateNeedProgress).toBool() ? 1 : 0;
    }
    void childDidChangeStateInfo(const std::shared_ptr<QXStateChild>&, const QVariantMap&) override { }
    // With neither a queue nor a history manager from the parent, the layer is tested on its own,
    // apart from any processor.
    std::shared_ptr<platform::OperationQueue> parentProcessingQueue() const override { return nullptr; }
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const override { return nullptr; }
    QString fullName() const override { return QString(); }
    void childInvalidated(const std::shared_ptr<QXStateChild>&) override { }
    void layerDidToggleEnabled(const std::shared_ptr<QXLayerProtocol>&, bool) override { }
    void layerDidChangeEffectAtIndex(const std::shared_ptr<QXLayerProtocol>&, std::size_t) override { }
    void layerEffectDidChangeModifyingState(const std::shared_ptr<QXLayerProtocol>&, bool) override { }
};

} // namespace

TEST(LayerMaskReplay, LongStacksAnnounceALongChange)
{
    // The two lengths stand on either side of the limit: 250 records are still a short change, 251
    // are a long one.
    for (int records : {250, 251}) {
        auto parent = std::make_shared<WillChangeRecorder>();
        auto layer = std::make_shared<QXIPLayer>();
        ASSERT_TRUE(layer->initWithDefaultSettings());
        layer->setParent(parent);
        QVariantList stack {QVariantMap {{"ID", "BeginStroke"}, {"brushMode", 0u}}};
        // Stops one short of the wanted length to leave room for the closing record: for 250 that
        // is 1 beginning, 248 points and 1 end.
        while (stack.size() < records - 1)
            stack << QVariantMap {{"ID", "BrushAtPoint"}, {"relativePointX", 0.5f}, {"relativePointY", 0.5f}};
        stack << QVariantMap {{"ID", "EndStroke"}};
        layer->layerMask()->setBrushStack(stack);
        // Read without waiting for a queue, so the announcement has to be made inside
        // setBrushStack.
        EXPECT_EQ(parent->longChanges, records > 250 ? 1 : 0) << records << " records";
        EXPECT_EQ(layer->layerMask()->brushStack(), stack);
    }
}
