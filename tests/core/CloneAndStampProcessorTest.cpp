// The clone-and-stamp tool's processor: the pixels it copies, its step records, replay for
// undo and redo, erase mode, the update rectangles and the layer it applies.

#include "HistoryTestDelegate.h"
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "core/ImageProcessing/CloneAndStamp/QXCloneAndStampProcessor.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "engine/ImageProcessor.h"
#include "engine/retouch/CloneAndStampController.h"
#include "platform/OperationQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Width and height differ so that swapped axes show up. The pixel positions in the tests below are
// worked out for this size.
constexpr int W = 40;
constexpr int H = 30;

std::shared_ptr<QXCloneAndStampProcessor> makeProcessor(int width = W, int height = H)
{
    return QXCloneAndStampProcessor::initWithImageDataProcessMask(fixtures::rampData(width, height), nullptr);
}

// One round finishes the queued operations and then delivers the events they posted. Several
// rounds are needed because a delivered event may queue more work; five is a fixed bound, not a
// wait for some condition.
void settle(QXCloneAndStampProcessor& p)
{
    for (int i = 0; i < 5; ++i) {
        p.queue().waitUntilAllOperationsAreFinished();
        QCoreApplication::processEvents();
    }
}

// Reads the result on the processor's own queue, behind the work already there. Capturing the
// local by reference holds only because the wait below ends before the function returns. The
// result may be null, so callers assert it where they go on to use it.
kord::ImageDataRGBPtr fullResult(QXCloneAndStampProcessor& p)
{
    settle(p);
    kord::ImageDataRGBPtr result;
    auto controller = p.controller();
    p.queue().async([&result, controller] { result = controller->getFullResult(false); });
    p.queue().waitUntilAllOperationsAreFinished();
    return result;
}

// One dab of radius 0.1 (3 px here) at the stamp point, which is a canvas pixel centre.
void stampAt(QXCloneAndStampProcessor& p, const QPointF& stamp)
{
    p.setStampPoint(stamp);
    p.beginStroke();
    // The brush position is relative to the canvas, so pixel coordinates are divided by its size:
    // kStamp (25.5, 10.5) on 40 x 30 becomes (0.6375, 0.35). With the dab centred on the stamp
    // point, the offset between source and target is exactly clone point minus stamp point.
    p.updateAtRelativePointRelativeBrushRadiusOpacitySoftness(
        QPointF(stamp.x() / p.canvasSize().width(), stamp.y() / p.canvasSize().height()), 0.1, 100.0, 0.0);
    p.endStroke();
}

// The tolerance is absolute and applies to each channel separately. Tests that compare rendered
// images pass a wider one.
bool samePixel(const kord::PixelRGBf& a, const kord::PixelRGBf& b, float tolerance = 1e-5f)
{
    return std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance && std::fabs(a.b - b.b) <= tolerance;
}

// Reduces recorded steps to their ids, since the full maps also hold dates and would not compare
// equal between two recordings.
QStringList ids(const QVariantList& stack)
{
    QStringList names;
    for (const QVariant& step : stack)
        names << step.toMap().value(kQXMaskStepID).toString();
    return names;
}

// Source at engine pixel (10, 9), target at engine pixel (25, 19): an offset of (-15, -10).
const QPointF kClone(10.5, 20.5);
const QPointF kStamp(25.5, 10.5);

} // namespace

TEST(CloneAndStampProcessor, StrokeCopiesThePixelsAtTheCloneOffset)
{
    auto p = makeProcessor();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->canvasSize(), QSizeF(W, H));
    const auto original = fixtures::rampData(W, H);

    p->setClonePoint(kClone);
    stampAt(*p, kStamp);
    auto result = fullResult(*p);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), original->size());

    // Each pixel must equal the original 15 columns to the left and 10 rows up, so (25, 19) shows
    // (10, 9). The point (25, 17) is two rows off the centre and still inside the 3 px radius.
    for (auto [x, y] : std::vector<std::pair<int, int>> {{25, 19}, {24, 19}, {26, 20}, {25, 17}})
        EXPECT_TRUE(samePixel(result->at(x, y), original->at(x - 15, y - 10))) << "at " << x << "," << y;
    // The source pixel (10, 9) is among those that must stay as they were: cloning reads from it
    // and does not move it.
    for (auto [x, y] : std::vector<std::pair<int, int>> {{5, 5}, {10, 9}, {35, 25}})
        EXPECT_TRUE(samePixel(result->at(x, y), original->at(x, y))) << "outside the dab at " << x << "," << y;

    // Each call leaves one step, in call order. Undo, redo and restore rebuild the picture from
    // this list, so ids and order matter.
    EXPECT_EQ(ids(p->historyBrushStack()),
        (QStringList {"SetClonePoint", "SetStampPoint", "BeginStroke", "BrushAtPoint", "EndStroke"}));
    const QVariantMap point = p->historyBrushStack().value(3).toMap();
    // QVariant keeps the stored type, so recording a double would fail here even with an equal
    // value.
    EXPECT_EQ(point.value("relativePointX").typeId(), QMetaType::Float);
    EXPECT_FLOAT_EQ(point.value("opacity").toFloat(), 100.f);
    EXPECT_TRUE(point.value("date").toDateTime().isValid());
}

TEST(CloneAndStampProcessor, ClampsItsCopyOfThePicture)
{
    // The first pixel lies outside 0 to 1 on both sides: in the processor's copy 2 becomes 1 and
    // -1 becomes 0, while 0.5 stays.
    auto data = fixtures::imageData(2, 1, {{2.f, -1.f, 0.5f}, {0.25f, 0.5f, 0.75f}});
    auto p = QXCloneAndStampProcessor::initWithImageDataProcessMask(data, nullptr);
    ASSERT_TRUE(p);
    auto result = fullResult(*p);
    ASSERT_TRUE(result);
    EXPECT_TRUE(samePixel(result->at(0, 0), {1.f, 0.f, 0.5f}));
    EXPECT_FLOAT_EQ(data->at(0, 0).r, 2.f) << "the caller's picture is left alone";
    EXPECT_FALSE(QXCloneAndStampProcessor::initWithImageDataProcessMask(nullptr, nullptr));
}

TEST(CloneAndStampProcessor, CloneAndStampPointsShareOneConversion)
{
    // The expected rows follow 99 - floor(y): 20.5 and 20.0 both give 79, 0.5 gives 99 and 99.9
    // gives 0. The whole number 20.0 is the telling case, because flooring 100 - 20.0 would give
    // row 80 instead.
    struct Case {
        QPointF point;
        kord::_Point<int> engine;
    };
    // A canvas 100 high: pixel row 20 from the bottom is row 79 from the top.
    for (const Case& c : {Case {{10.5, 20.5}, {10, 79}}, Case {{10.5, 20.0}, {10, 79}}, Case {{0.0, 0.5}, {0, 99}},
             Case {{19.9, 99.9}, {19, 0}}}) {
        auto p = makeProcessor(20, 100);
        p->setClonePoint(c.point);
        p->setStampPoint(c.point);
        // The controller is read only once the queue is empty, so that points still on their way
        // have arrived.
        settle(*p);
        const auto clone = p->controller()->clonePoint();
        const auto stamp = p->controller()->stampPoint();
        EXPECT_EQ(clone.x, c.engine.x) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(clone.y, c.engine.y) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(stamp.x, clone.x);
        EXPECT_EQ(stamp.y, clone.y) << "equal points are the same engine pixel";
    }
}

TEST(CloneAndStampProcessor, UnchangedPointRecordsAndPostsNothing)
{
    auto p = makeProcessor();
    spine::NotificationRecorder clone(QXCloneAndStampClonePointUpdated);
    // (0, 0) is where the clone point starts, so setting it is no change: no step and no
    // notification.
    p->setClonePoint(QPointF(0, 0));
    EXPECT_TRUE(p->historyBrushStack().isEmpty());
    EXPECT_EQ(clone.count(), 0);
    p->setClonePoint(kClone);
    p->setClonePoint(kClone);
    EXPECT_EQ(p->historyBrushStack().size(), 1);
    EXPECT_EQ(clone.count(), 1);
}

TEST(CloneAndStampProcessor, ApplyNeedsAPaintedPoint)
{
    auto p = makeProcessor();
    p->setClonePoint(kClone);
    p->setStampPoint(kStamp);
    EXPECT_FALSE(p->enoughChangesForApply()) << "source and target only";
    // A stroke without an update in between still records its begin and end, which is why the
    // number of steps cannot decide whether there is something to apply.
    p->beginStroke();
    p->endStroke();
    EXPECT_FALSE(p->enoughChangesForApply()) << "four steps, but nothing painted";
    p->previewAtRelativePointRelativeBrushRadiusOpacitySoftness(QPointF(0.5, 0.5), 0.1, 100, 0);
    p->cancelPreview();
    settle(*p);
    EXPECT_FALSE(p->enoughChangesForApply()) << "a hover preview paints nothing";
    // Still the clone point, stamp point, begin and end steps: neither the hover preview nor its
    // cancelling is recorded.
    EXPECT_EQ(p->historyBrushStack().size(), 4);
    stampAt(*p, kStamp);
    EXPECT_TRUE(p->enoughChangesForApply());
}

TEST(CloneAndStampProcessor, EraseModePutsTheUneditedPixelsBack)
{
    auto p = makeProcessor();
    const auto original = fixtures::rampData(W, H);
    EXPECT_FALSE(p->isEraseMode());
    p->setClonePoint(kClone);
    stampAt(*p, kStamp);
    ASSERT_FALSE(samePixel(fullResult(*p)->at(25, 19), original->at(25, 19)));

    p->setEraseMode(true);
    p->beginStroke();
    // Same centre and radius as the clone stroke, so the erase dab covers the pixel that is
    // checked.
    p->updateAtRelativePointRelativeBrushRadiusOpacitySoftness(QPointF(kStamp.x() / W, kStamp.y() / H), 0.1, 100, 0);
    p->endStroke();
    EXPECT_TRUE(samePixel(fullResult(*p)->at(25, 19), original->at(25, 19))) << "the erase stroke restores the pixel";
    EXPECT_EQ(p->controller()->getBrushMode(), kord::BrushMode::Erase);

    // A replay keeps each stroke's mode and the user's flag.
    QVariantList stack = p->historyBrushStack();
    // Emptying the steps first makes sure that the picture checked below comes from replaying the
    // saved stack. The erase flag is the user's current choice and not part of the steps, so it
    // survives an empty stack.
    p->setHistoryBrushStack({});
    EXPECT_TRUE(p->isEraseMode());
    p->setHistoryBrushStack(stack);
    EXPECT_TRUE(p->isEraseMode());
    EXPECT_TRUE(samePixel(fullResult(*p)->at(25, 19), original->at(25, 19)));
    // The last three steps are the begin, brush and end of the erase stroke. What remains ends
    // with the clone stroke, which must replay in its own mode although the flag still says erase.
    stack.removeLast();
    stack.removeLast();
    stack.removeLast();
    p->setHistoryBrushStack(stack);
    EXPECT_TRUE(samePixel(fullResult(*p)->at(25, 19), original->at(10, 9))) << "without the erase stroke the clone shows";
}

TEST(CloneAndStampProcessor, UndoAndRedoRebuildThePictureFromTheSteps)
{
    HistoryFixture history;
    auto p = makeProcessor();
    p->setHistoryManager(history.manager);
    // The link goes both ways: the processor knows its manager, and the manager asks its delegate,
    // the processor, to save and restore the step list.
    history.manager->setDelegate(p);
    const auto original = fixtures::rampData(W, H);

    history.pass();
    p->setClonePoint(kClone);
    // The pass between clone point and stroke keeps them apart in the history, so undoing the
    // stroke can leave the clone point in place.
    history.pass();
    stampAt(*p, kStamp);
    history.pass();
    auto painted = fullResult(*p);
    const QVariantList paintedStack = p->historyBrushStack();
    ASSERT_TRUE(history.manager->canUndo());

    spine::NotificationRecorder replayed(QXCloneAndStampHistoryUpdated);
    // Stops as soon as no painted point is left, not at the start of the history; otherwise the
    // clone point checked below would be undone as well.
    while (history.manager->canUndo() && p->enoughChangesForApply())
        history.manager->undo();
    EXPECT_FALSE(p->enoughChangesForApply());
    EXPECT_GE(replayed.count(), 1);
    auto undone = fullResult(*p);
    EXPECT_TRUE(samePixel(undone->at(25, 19), original->at(25, 19))) << "undo takes the stroke away";
    EXPECT_EQ(p->clonePoint(), kClone) << "the step before it is replayed";

    while (history.manager->canRedo())
        history.manager->redo();
    EXPECT_EQ(ids(p->historyBrushStack()), ids(paintedStack));
    auto redone = fullResult(*p);
    ASSERT_EQ(redone->size(), painted->size());
    // Redo paints the stroke anew from its steps, so the whole picture is compared and not just
    // the dab.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_TRUE(samePixel(redone->at(x, y), painted->at(x, y))) << "redo differs at " << x << "," << y;
}

TEST(CloneAndStampProcessor, StateFilesBelongToItsOwnManager)
{
    HistoryFixture history, other;
    auto p = makeProcessor();
    p->setHistoryManager(history.manager);
    p->setClonePoint(kClone);

    int calls = 0;
    std::optional<QVariantMap> saved;
    // The manager passed in is compared with the processor's own. For a foreign one the handler is
    // not called at all, which differs from being called with an empty answer.
    p->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(*other.manager, "x", [&](const auto&) { ++calls; });
    EXPECT_EQ(calls, 0) << "another manager gets no answer";
    // The handler has run by the time the call returns; the result is checked without settling.
    p->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(*history.manager, "s1", [&](const auto& r) { saved = r; });
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value(kQXCloneHistoryBrushStackKey).toList().size(), 1);

    // Restoring what is there changes nothing; a missing file leaves the steps alone.
    spine::NotificationRecorder replayed(QXCloneAndStampHistoryUpdated);
    std::optional<QVariantMap> restored;
    p->historyManagerRestoreStateForUUIDCompletionHandler(*history.manager, "s1", [&](const auto& r) { restored = r; });
    EXPECT_TRUE(restored);
    EXPECT_EQ(replayed.count(), 0);
    restored.reset();
    bool called = false;
    // For unknown state the handler is still called, with an empty optional. The separate flag
    // tells that apart from no call at all.
    p->historyManagerRestoreStateForUUIDCompletionHandler(*history.manager, "missing", [&](const auto& r) {
        called = true;
        restored = r;
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(restored);
    EXPECT_EQ(p->historyBrushStack().size(), 1);
}

TEST(CloneAndStampProcessor, UpdateRectanglesTurnToTheCanvasAndBack)
{
    const QSizeF out(50, 100);
    // A rectangle covering the whole output turns into a null QRectF, and a null QRectF turns into
    // RectZero on the way back.
    EXPECT_EQ(QXCloneAndStampProcessor::updateRectFromKord({0, 0, 50, 100}, out), QRectF()) << "the whole output";
    // Only y changes, because the origin moves from the top to the bottom: 100 - 0 - 10 = 90. The
    // way back uses the same sum.
    EXPECT_EQ(QXCloneAndStampProcessor::updateRectFromKord({0, 0, 10, 10}, out), QRectF(0, 90, 10, 10));
    const kord::_Rect<int> back = QXCloneAndStampProcessor::kordUpdateRectFromRect(QRectF(0, 90, 10, 10), out);
    EXPECT_EQ(back, (kord::_Rect<int> {0, 0, 10, 10}));
    EXPECT_EQ(QXCloneAndStampProcessor::kordUpdateRectFromRect(QRectF(), out), kord::RectZero);

    auto p = makeProcessor();
    // The same flip with the canvas height of 30: 30 - 10 - 15 = 5, while x, width and height
    // stay.
    const kord::_Rect<float> roi = p->kordRoiFromRoi(QRectF(5, 10, 20, 15));
    EXPECT_EQ(roi, (kord::_Rect<float> {5.f, 5.f, 20.f, 15.f}));
}

TEST(CloneAndStampProcessor, CallbacksReportTheVisibleRegion)
{
    auto p = makeProcessor();
    const auto original = fixtures::rampData(W, H);
    int results = 0, originals = 0, previews = 0;
    std::shared_ptr<QXImageProtocol> lastResult, lastOriginal;
    // Starts as a value that differs from the null rectangle expected below, so that check can
    // only pass once the callback has run.
    QRectF lastRect(-1, -1, -1, -1);
    p->setResultCallback([&](const auto& image, const QRectF&, const QSizeF&, const QRectF& rect) {
        ++results;
        lastResult = image;
        lastRect = rect;
    });
    p->setOriginalCallback([&](const auto& image, const QRectF&, const QSizeF&) {
        ++originals;
        lastOriginal = image;
    });
    p->setPreviewCallback([&](const auto&, const QRectF&) { ++previews; });
    // Region and size both equal the canvas, so the output is 1:1 and engine pixel positions can
    // be used directly on the images handed over. Both are set before the refresh is asked for.
    p->setRoi(QRectF(0, 0, W, H));
    p->setSize(QSizeF(W, H));
    p->updateResult();
    settle(*p);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(originals, 1);
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(lastRect, QRectF()) << "a full refresh is the whole output";
    auto unedited = std::dynamic_pointer_cast<QXIPImage>(lastOriginal);
    ASSERT_TRUE(unedited && unedited->imageData());
    EXPECT_TRUE(samePixel(unedited->imageData()->at(25, 19), original->at(25, 19), 1e-4f));

    p->setClonePoint(kClone);
    stampAt(*p, kStamp);
    settle(*p);
    // Lower bounds only, since the points and the stroke may cause more than one refresh.
    EXPECT_GE(results, 2);
    EXPECT_GE(previews, 2);
    EXPECT_FALSE(lastRect.isEmpty()) << "a dab changes only a part of the output";
    auto shown = std::dynamic_pointer_cast<QXIPImage>(lastResult);
    ASSERT_TRUE(shown && shown->imageData());
    EXPECT_TRUE(samePixel(shown->imageData()->at(25, 19), original->at(10, 9), 1e-4f));
}

TEST(CloneAndStampProcessor, ApplyMakesAnImageLayerOfTheResult)
{
    auto p = makeProcessor();
    const auto original = fixtures::rampData(W, H);
    p->setClonePoint(kClone);
    stampAt(*p, kStamp);
    std::shared_ptr<QXLayerProtocol> made;
    int calls = 0;
    p->createResultingLayerWithCompletion([&](const std::shared_ptr<QXLayerProtocol>& layer) {
        ++calls;
        made = layer;
    });
    settle(*p);
    ASSERT_EQ(calls, 1);
    // Two layers are unwrapped here: the QXIPImageLayer handed to the completion, and the
    // kord::ImageLayer it carries, which holds the pixels.
    auto layer = std::dynamic_pointer_cast<QXIPImageLayer>(made);
    ASSERT_TRUE(layer);
    auto engineLayer = std::dynamic_pointer_cast<kord::ImageLayer>(layer->cppLayer());
    ASSERT_TRUE(engineLayer && engineLayer->getSourceImage());
    // With a zero size and an empty rectangle the pixels come back at the full canvas size, as the
    // size check confirms, so the usual positions apply.
    auto pixels = engineLayer->getSourceImage()->imageData(kord::SizeZero, kord::RectF {}, true);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->size(), (kord::_Size<int> {W, H}));
    EXPECT_TRUE(samePixel(pixels->at(25, 19), original->at(10, 9), 1e-3f));
    EXPECT_TRUE(samePixel(pixels->at(5, 5), original->at(5, 5), 1e-3f));
}

TEST(CloneAndStampProcessor, OperationsOfAGoneProcessorDoNothing)
{
    auto p = makeProcessor();
    p->setClonePoint(kClone);
    stampAt(*p, kStamp);
    int calls = 0;
    p->createResultingLayerWithCompletion([&](const auto&) { ++calls; });
    // Released right after the request, without settling, so work may still be pending. settle()
    // cannot be used from here on because it needs the processor's queue; only the event loop is
    // run.
    p.reset();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_LE(calls, 1) << "no crash; at most the answer already on its way";
}

TEST(CloneAndStampProcessor, ImageProcessorHandsOverAProcessorOfItsRender)
{
    auto engine = spine::engineProcessor({});
    auto processor = QXKordProcessor::makeWithKordProcessor(engine);
    std::shared_ptr<QXCloneAndStampProcessor> made;
    int calls = 0;
    processor->obtainCloneAndStampProcessor([&](const auto& p) {
        ++calls;
        made = p;
    });
    // Empties the queue and the event loop by turns until the answer arrives. The limit of 200
    // rounds makes a callback that never comes fail the test instead of hanging it.
    for (int i = 0; i < 200 && calls == 0; ++i) {
        spine::drain(*processor->imageProcessingQueue());
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(made);
    const kord::_Size<int> canvas = engine->canvasSize();
    EXPECT_EQ(made->canvasSize(), QSizeF(canvas.width, canvas.height));
    // The counter must be back at zero after the handover; a start without its matching end would
    // leave it above.
    EXPECT_EQ(processor->processingCounter(), 0u);
}
