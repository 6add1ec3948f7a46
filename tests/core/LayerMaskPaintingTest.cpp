// Brush strokes on a layer mask: the engine mask, the step records, batching of points,
// cancelling, brush modes and the change reports that drive the layer's hasMask.

#include "MaskTestSupport.h"

#include <gtest/gtest.h>

using namespace masks;

namespace {

// The origin is static, so points from separate calls share one time base and differ exactly by
// their `ms` values.
QVariantMap point(double x, double y, qint64 ms)
{
    static const QDateTime origin = QDateTime::currentDateTime();
    return {{kQXMaskStepID, kQXMaskBrushAtPoint}, {"relativePointX", x}, {"relativePointY", y}, {"date", origin.addMSecs(ms)}};
}

// Engine pixel of a relative point given with y up.
float valueAt(const kord::MaskImage& m, double x, double y)
{
    // In a 40 x 30 mask the point (0.25, 0.75) is pixel x 10, y 7, from 0.25 * 30 = 7.5 cut to 7.
    // Keep x below 1 and y above 0, since x = 1 or y = 0 would give an index equal to the width or
    // height.
    return m.at(int(x * m.width()), int((1.0 - y) * m.height()));
}

} // namespace

TEST(LayerMaskPainting, StrokeChangesEngineMaskAndRecordsItsSteps)
{
    MaskFixture f;
    f.layer->createMask();
    spine::NotificationRecorder started(kQXLayerMaskDidChangeNotification);

    f.stroke({{0.25, 0.75}, {0.3, 0.75}});
    f.settle();

    auto m = f.engineMask();
    ASSERT_TRUE(m);
    EXPECT_GT(valueAt(*m, 0.25, 0.75), 0.9f);
    EXPECT_EQ(valueAt(*m, 0.8, 0.2), 0.f) << "a point far from the stroke stays unpainted";
    EXPECT_TRUE(f.layer->hasMask());

    const QVariantList stack = f.mask->brushStack();
    // Two points give four records, because the begin and end of the stroke are steps too. All
    // four form a single history entry.
    EXPECT_EQ(stepIDs(stack), (QStringList {"BeginStroke", "BrushAtPoint", "BrushAtPoint", "EndStroke"}));
    const QVariantMap first = stack.value(1).toMap();
    EXPECT_EQ(first.value("relativePointX").typeId(), QMetaType::Float);
    EXPECT_FLOAT_EQ(first.value("relativePointY").toFloat(), 0.75f) << "the caller's y is stored, not the engine's";
    EXPECT_FLOAT_EQ(first.value("relativeBrushRadius").toFloat(), 0.1f);
    EXPECT_FLOAT_EQ(first.value("opacity").toFloat(), 100.f);
    // The date is left out of the stored step.
    EXPECT_FALSE(first.contains("date"));
    EXPECT_EQ(stack.value(0).toMap().value("brushMode").toUInt(), 0u);
    EXPECT_EQ(f.history.names(), QStringList {"Layer 1: Brush Stroke"});

    f.stroke({{0.6, 0.5}});
    f.settle();
    int paintingStarted = 0;
    // Other mask changes arrive under the same notification name, so only those with the flag in
    // their user info are counted.
    for (const auto& n : started.notifications())
        paintingStarted += n.userInfo.value(kQXLayerMaskPaintingStarted).toBool() ? 1 : 0;
    EXPECT_EQ(paintingStarted, 1) << "only the first stroke announces that painting started";
}

TEST(LayerMaskPainting, PointsOutsideAStrokeAreNeitherRecordedNorDrawn)
{
    MaskFixture f;
    f.layer->createMask();
    // With a controller in place, the missing beginStroke() is what keeps the point from being
    // recorded or drawn.
    f.mask->createBrushController();

    f.mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness({0.5, 0.5}, 0.1, 100, 0);
    f.mask->endStroke();
    f.settle();

    EXPECT_TRUE(f.mask->brushStack().isEmpty());
    EXPECT_TRUE(f.mask->strokeStack().isEmpty());
    EXPECT_EQ(f.engineMask()->zeroPixelsCount(), std::size_t(40 * 30));
}

TEST(LayerMaskPainting, CancelledStrokeLeavesNeitherPixelsNorRecords)
{
    MaskFixture f;
    f.layer->createMask();
    f.stroke({{0.25, 0.5}});
    f.settle();
    const QVariantList kept = f.mask->brushStack();
    auto before = f.engineMask();

    // The stroke is driven by hand here because it must still be open when it is cancelled.
    f.mask->beginStroke();
    f.mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness({0.75, 0.5}, 0.1, 100, 0);
    f.mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness({0.8, 0.5}, 0.1, 100, 0);
    f.mask->cancelStroke();
    f.settle();

    EXPECT_FALSE(f.mask->strokeInProgress());
    EXPECT_FALSE(f.mask->brushController()) << "cancelling drops the controller";
    EXPECT_EQ(f.mask->brushStack(), kept) << "the cancelled stroke must not come back on undo or redo";
    auto after = f.engineMask();
    EXPECT_EQ(firstDifference(before.get(), after.get()), "");

    // A replay of what the history keeps gives the same mask.
    f.mask->setBrushStack({});
    f.mask->setBrushStack(kept);
    f.settle();
    EXPECT_EQ(firstDifference(before.get(), f.engineMask().get()), "");

    f.mask->cancelStroke(); // none in progress: nothing changes
    EXPECT_EQ(f.mask->brushStack(), kept);
}

TEST(LayerMaskPainting, BatchesTakeThePointsOfOneTenthOfASecond)
{
    struct Case {
        std::vector<qint64> times;
        std::vector<int> batches;
    };
    // The window runs from the first point of each batch and includes its end. In the second case
    // 100 still belongs with 0 but 101 does not; in the third, 200 opens a new window up to 300,
    // so 250 joins it and 301 starts another.
    const Case cases[] = {
        {{0, 40, 80, 120}, {3, 1}},
        {{0, 100, 101}, {2, 1}},
        {{0, 200, 250, 301}, {1, 2, 1}},
        {{0}, {1}},
    };
    for (const Case& c : cases) {
        QVariantList waiting;
        for (qint64 t : c.times)
            waiting << point(0.5, 0.5, t);
        std::vector<int> sizes;
        // Each call removes the points it returns from `waiting`; the loop ends only because of
        // that.
        while (!waiting.isEmpty())
            sizes.push_back(int(QXLayerMask::takeStrokeBatch(waiting).size()));
        EXPECT_EQ(sizes, c.batches) << "first times " << c.times.front() << ".." << c.times.back();
    }
}

TEST(LayerMaskPainting, PointsGatheredWhileTheQueueIsBusyAreAllDrawn)
{
    MaskFixture f;
    f.layer->createMask();
    f.mask->beginStroke();
    {
        spine::QueueBlocker busy(f.queue());
        for (double x : {0.2, 0.4, 0.6, 0.8})
            f.mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness({x, 0.5}, 0.05, 100, 0);
        EXPECT_GE(f.mask->strokeStack().size(), 3) << "one batch in flight, the rest waits";
    }
    // Settled before endStroke(), so the waiting points are shown to be drawn while the stroke is
    // still open.
    f.settle();
    EXPECT_TRUE(f.mask->strokeStack().isEmpty());
    f.mask->endStroke();
    f.settle();
    auto m = f.engineMask();
    for (double x : {0.2, 0.4, 0.6, 0.8})
        EXPECT_GT(valueAt(*m, x, 0.5), 0.9f) << "x " << x;
}

TEST(LayerMaskPainting, BrushModesReachTheEngine)
{
    MaskFixture f;
    // The mask starts full, because erasing on an empty mask would leave nothing to see.
    f.layer->createMaskAndFillWithSync(1.0, true);

    f.mask->setBrushMode(0);
    EXPECT_FALSE(f.mask->needUpdateEraseMode()) << "the current mode changes nothing";
    f.mask->setEraseMode(true);
    EXPECT_EQ(f.mask->brushMode(), 1u);
    EXPECT_TRUE(f.mask->eraseMode());

    f.stroke({{0.5, 0.5}});
    f.settle();
    auto m = f.engineMask();
    EXPECT_EQ(valueAt(*m, 0.5, 0.5), 0.f) << "an erasing stroke removes the mask";
    // The corner lies outside the brush, so its value of 1 shows that erasing stayed local and did
    // not clear the whole mask.
    EXPECT_EQ(valueAt(*m, 0.05, 0.05), 1.f);
    EXPECT_EQ(f.mask->brushStack().value(0).toMap().value("brushMode").toUInt(), 1u);
}

TEST(LayerMaskPainting, ControllerLifecycle)
{
    MaskFixture f;
    f.layer->createMask();
    spine::NotificationRecorder created(kQXLayerMaskDidCreateBrushController);
    f.mask->createBrushController();
    // A second call keeps the existing controller and posts nothing, so callers may repeat it.
    f.mask->createBrushController();
    f.settle();
    EXPECT_EQ(created.count(), 1);

    f.mask->endStroke(); // no stroke: no record
    EXPECT_TRUE(f.mask->brushStack().isEmpty());

    f.mask->beginStroke();
    EXPECT_TRUE(f.mask->strokeInProgress());
    // Finishing closes the open stroke with an EndStroke record and then drops the controller.
    // Cancelling also drops it, but takes the stroke's records away.
    f.mask->finishDrawing();
    EXPECT_FALSE(f.mask->strokeInProgress());
    EXPECT_FALSE(f.mask->brushController());
    EXPECT_EQ(stepIDs(f.mask->brushStack()), (QStringList {"BeginStroke", "EndStroke"}));
}

TEST(LayerMaskPainting, HasMaskFollowsTheMasksReports)
{
    MaskFixture f;
    EXPECT_FALSE(f.layer->hasMask());
    // No mask is created through the layer here: hasMask() changes only because the mask object
    // reports an update and then a deletion.
    f.mask->updateMask();
    EXPECT_TRUE(f.layer->hasMask());
    f.mask->updateMaskDeleted(true);
    EXPECT_FALSE(f.layer->hasMask());
}
