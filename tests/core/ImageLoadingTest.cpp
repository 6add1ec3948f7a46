/*
 * Tests loading pictures into a QXKordProcessor: the full load with its notifications, failed
 * loads, fitted and cropped previews, and replacing the canvas picture. The loading tests write
 * small JPEGs, start a load and wait until a shared answer's call counter rises; only then do they
 * read the answer and the processor. Engine layers are compared after the image processing queue
 * has been drained. A LoadRecorder has to exist before the load it is to observe.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

QUrl jpegUrl(const QString& name, int width, int height)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(name);
    return QUrl::fromLocalFile(fixtures::writeJpeg(path, width, height, {}));
}

// Names of the load's notifications and of the completion, in the order they came.
struct LoadRecorder {
    // Shared, because the observers and a test's completion keep copies of the pointer; these stay
    // valid if a call arrives after the recorder is gone.
    std::shared_ptr<QStringList> order = std::make_shared<QStringList>();
    // Starts true and can only fall, so it proves something only together with a check that
    // notifications came at all.
    std::shared_ptr<bool> allOnMain = std::make_shared<bool>(true);
    std::vector<platform::ObserverToken> tokens;

    explicit LoadRecorder()
    {
        for (const QString& name : {kQXImageProcessorIninitialLayerUpdated, kQXImageProcessorImageDidLoad})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, {}, [order = order, allOnMain = allOnMain](const platform::Notification& n) {
                    order->append(n.name);
                    *allOnMain = *allOnMain && platform::isMainThread();
                }));
    }
    ~LoadRecorder()
    {
        // The default center outlives the recorder, so observers left in it would go on recording
        // during later tests.
        for (const auto& token : tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
};

} // namespace

TEST(ImageLoading, LoadAnnouncesInOrderAndCompletesWithTheUneditedImages)
{
    // Both values of the flag must look the same from outside: same order of events, same thread,
    // same final state.
    for (const bool initialInMain : {true, false}) {
        SCOPED_TRACE(initialInMain);
        const QUrl url = jpegUrl("photo.jpg", 96, 64);
        auto processor = QXKordProcessor::make();
        // Registered before the load starts, or the first notification could be missed.
        LoadRecorder recorder;
        auto answer = std::make_shared<ProcessAnswer>();
        auto record = recordInto(answer);
        processor->loadImageFromURLsUseFastRawLoadInitialInMainCompletionHandler(
            {url, QUrl::fromLocalFile("/nonexistent/second.jpg")}, false, initialInMain,
            [answer, record, order = recorder.order](const QXImageHandle& image, const QXImageHandle& thumbnail,
                const QXImageHandle& region, const QRectF& rect, const QSizeF& size,
                const QString& hash) {
                // Adds its own mark to the recorder's list before passing the answer on, which
                // fixes the place of the completion among the notifications.
                order->append("completion");
                record(image, thumbnail, region, rect, size, hash);
            });
        ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));

        // The initial layer is in place before the load is announced, and the completion comes
        // last, so a completion handler can rely on both having happened.
        EXPECT_EQ(*recorder.order, (QStringList {kQXImageProcessorIninitialLayerUpdated, kQXImageProcessorImageDidLoad, "completion"}));
        EXPECT_TRUE(*recorder.allOnMain);
        EXPECT_TRUE(answer->onMain);
        // The second URL names no file, yet the load succeeds with the first one; the size here
        // and the texture URL below are those of the first.
        ASSERT_TRUE(answer->image);
        ASSERT_TRUE(answer->thumbnail);
        EXPECT_EQ(answer->image->size(), QSizeF(96, 64));
        // An unedited load leaves region, rectangle, fit size and hash unset. The hash must be a
        // null string, which is stricter than an empty one.
        EXPECT_FALSE(answer->region);
        EXPECT_EQ(answer->rect, QRectF());
        EXPECT_EQ(answer->fitSize, QSizeF());
        EXPECT_TRUE(answer->hash.isNull());

        ASSERT_TRUE(processor->initialLayer());
        EXPECT_EQ(processor->initialLayer()->name(), "Original Image");
        EXPECT_EQ(processor->initialLayer()->textureURL(), url.toString());
        ASSERT_EQ(processor->layers().size(), 1);
        EXPECT_TRUE(processor->layers().first()->isAdjustmentLayer());
        EXPECT_EQ(processor->activeLayer(), processor->layers().first());
        EXPECT_FALSE(processor->loadingLayer());
        EXPECT_EQ(processor->canvasSize(), QSizeF(96, 64));
        EXPECT_EQ(processor->loadedImageState(), 4u);
        EXPECT_FALSE(processor->isInvalid());
        // The engine stack: the picture at the bottom, the empty layer on top.
        ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
        // Read only after the drain, as work for the engine may still have been queued. The test
        // fixes just the two ends of the stack, so the count is checked as at least 2.
        auto engine = processor->cppProcessor();
        ASSERT_GE(engine->getLayersCount(), 2u);
        EXPECT_EQ(engine->layerAtIndex(0), processor->initialLayer()->cppLayer());
        EXPECT_EQ(engine->layerAtIndex(engine->getLayersCount() - 1), processor->layers().first()->cppLayer());
    }
}

TEST(ImageLoading, MissingFileAnswersOnceWithNothingAndKeepsThePicture)
{
    // A good load comes first, so that the failing one has a picture it could lose.
    auto processor = QXKordProcessor::make();
    auto first = std::make_shared<ProcessAnswer>();
    processor->loadImageFromURLCompletionHandler(jpegUrl("a.jpg", 40, 30), recordInto(first));
    ASSERT_TRUE(waitUntil([&] { return first->calls > 0; }));
    const auto picture = processor->initialLayer();

    // Made after the first load, so its list can hold only what comes with the failing one.
    LoadRecorder recorder;
    auto answer = std::make_shared<ProcessAnswer>();
    processor->loadImageFromURLCompletionHandler(QUrl::fromLocalFile("/nonexistent/missing.jpg"), recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    // Leaves time for a second answer or a late notification; without it, one call would only mean
    // that another had not come yet.
    heliant::test::spinEventLoop(std::chrono::milliseconds(80));

    EXPECT_EQ(answer->calls, 1);
    EXPECT_TRUE(answer->onMain);
    EXPECT_FALSE(answer->image);
    EXPECT_FALSE(answer->thumbnail);
    EXPECT_EQ(answer->rect, QRectF());
    EXPECT_TRUE(recorder.order->isEmpty());
    EXPECT_EQ(processor->initialLayer(), picture);
    // The flag stays up after this failed load, whereas a successful load and a failed canvas
    // replacement leave it down.
    EXPECT_TRUE(processor->loadingLayer());
}

TEST(ImageLoading, LoadStateFollowsTheInitialLayer)
{
    auto processor = QXKordProcessor::make();
    // State 0 means no layer at all. An engine state of 0 on an existing layer is reported as 1,
    // which keeps the two cases apart; a picture that has been read gives 4.
    processor->updateLoadStateFromLayer(nullptr);
    EXPECT_EQ(processor->loadedImageState(), 0u);
    // An image layer not read yet reports engine state 0.
    processor->updateLoadStateFromLayer(QXIPLayerFactory::imageLayer());
    EXPECT_EQ(processor->loadedImageState(), 1u);

    auto layer = QXIPLayerFactory::layerWithUrl(jpegUrl("b.jpg", 20, 10));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->width(), 20);
    EXPECT_EQ(layer->height(), 10);
    EXPECT_FALSE(layer->isAdjustmentLayer());
    LoadRecorder recorder;
    processor->setInitialLayer(layer);
    EXPECT_EQ(processor->loadedImageState(), 4u);
    EXPECT_TRUE(processor->isLoaded());
    processor->setInitialLayer(layer); // the same layer: nothing
    EXPECT_EQ(recorder.order->size(), 1);
    processor->setInitialLayer(nullptr);
    EXPECT_FALSE(processor->isLoaded());
    EXPECT_EQ(processor->loadedImageState(), 0u);

    EXPECT_FALSE(QXIPLayerFactory::layerWithUrl(QUrl::fromLocalFile("/nonexistent/x.jpg")));
    const QString junk = QDir(heliant::test::makeTempDir()).filePath("junk.jpg");
    // The suffix is right but the content is not: a layer is made only if the file can be decoded,
    // and null is the answer for this file as for a missing one.
    ASSERT_TRUE(fixtures::writeFile(junk, "not an image"));
    EXPECT_FALSE(QXIPLayerFactory::layerWithUrl(QUrl::fromLocalFile(junk)));
}

TEST(ImageLoading, ImageFittingSizeNeverEnlarges)
{
    auto processor = QXKordProcessor::make();
    auto answer = std::make_shared<ProcessAnswer>();
    processor->loadImageFromURLCompletionHandler(jpegUrl("c.jpg", 1000, 500), recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    // The tighter side decides: min(400 / 1000, 400 / 500) = 0.4 gives 400 x 200. For 2000 x 2000
    // the factor would be 2; it is held at 1, which leaves 1000 x 500.
    auto fitted = processor->imageFittingSize(QSizeF(400, 400));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->size(), QSizeF(400, 200));
    auto full = processor->imageFittingSize(QSizeF(2000, 2000));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), QSizeF(1000, 500));
}

TEST(ImageLoading, CroppedPreviewFitsTheCropAndFollowsIt)
{
    auto processor = QXKordProcessor::make();
    auto answer = std::make_shared<ProcessAnswer>();
    processor->loadImageFromURLCompletionHandler(jpegUrl("d.jpg", 200, 100), recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    // Without a crop the preview has the size of the plain low-res image. Asking again must return
    // the same object, not an equal one made anew.
    auto whole = processor->originalCroppedLowResImage();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), processor->originalLowResImage()->size());
    EXPECT_EQ(processor->originalCroppedLowResImage(), whole); // kept

    // A changed crop has to replace the kept preview. 100 x 50 has the same 2:1 shape as the
    // picture, so sizes alone might not reveal a stale image; the pointer comparison does.
    auto crop = std::make_shared<QXWCropDescription>();
    crop->setCropRect(QRectF(0, 0, 100, 50));
    processor->setCropDescriptionSilent(crop);
    auto cropped = processor->originalCroppedLowResImage();
    ASSERT_TRUE(cropped);
    EXPECT_NE(cropped, whole);
    EXPECT_EQ(cropped->size(), processor->lowResRect().size());
}

TEST(ImageLoading, LoadAtUrlAnswersTheFittedImageOnTheQueue)
{
    auto processor = QXKordProcessor::make();
    // Answered on the queue: the count is raised last, so what it guards is in place when seen.
    struct Result {
        std::atomic<int> calls {0};
        // Starts true, so that the false expected below must have been written by the callback.
        bool onMain = true;
        std::shared_ptr<QXIPImage> image;
    };
    auto result = std::make_shared<Result>();
    auto record = [result](const std::shared_ptr<QXIPImage>& image) {
        result->onMain = platform::isMainThread();
        result->image = image;
        ++result->calls;
    };
    // 150 / 300 = 0.5 is the tighter factor, so 300 x 100 comes out as 150 x 50.
    processor->loadImageAtURLFitSizeCompletion(jpegUrl("e.jpg", 300, 100), QSizeF(150, 150), record);
    ASSERT_TRUE(waitUntil([&] { return result->calls > 0; }));
    EXPECT_FALSE(result->onMain);
    ASSERT_TRUE(result->image);
    EXPECT_EQ(result->image->size(), QSizeF(150, 50));
    EXPECT_TRUE(processor->initialLayer());

    // Without the reset the next wait would end at once on the first load's count. The image from
    // that load is still stored, so a null at the end shows that the callback really delivered
    // null.
    result->calls = 0;
    processor->loadImageAtURLFitSizeCompletion(QUrl::fromLocalFile("/nonexistent/e.jpg"), QSizeF(150, 150), record);
    ASSERT_TRUE(waitUntil([&] { return result->calls > 0; }));
    EXPECT_FALSE(result->image);
}

TEST(ImageLoading, PreviewAskedFromBothSidesAtOnceDoesNotDeadlock)
{
    auto processor = QXKordProcessor::make();
    auto answer = std::make_shared<ProcessAnswer>();
    processor->loadImageFromURLCompletionHandler(jpegUrl("f.jpg", 64, 64), recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    // Drops the low-res image, so that the two sides asking below find none ready.
    processor->setOriginalLowResImage(nullptr);

    // Holds the queue, so the step queued next cannot run yet.
    auto blocker = std::make_unique<QueueBlocker>(*processor->imageProcessingQueue());
    std::shared_ptr<QXIPImage> fromQueue;
    // Despite its name this call, with false passed, has to return without waiting: the queue is
    // released only by the thread started below, so a wait here would never end.
    processor->performOnImageProcessingQueueSync([&] { fromQueue = processor->originalLowResImage(); }, false);
    // The delay lets the main thread get into originalLowResImage before the queue moves on. If it
    // held a lock there while waiting for the queue, the queued step, which asks for the same
    // image, would block on that lock and neither could finish.
    std::thread releaser([&blocker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        blocker->release();
    });
    // The main thread asks while the queued step that asks too is waiting to run.
    auto fromMain = processor->originalLowResImage();
    // Joined while blocker is still in scope, as the thread uses it by reference. The drain that
    // follows makes sure the queued step has written fromQueue before it is read.
    releaser.join();
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    ASSERT_TRUE(fromMain);
    // Compares pointers: both sides must get one and the same image, not two equal ones.
    EXPECT_EQ(fromQueue, fromMain);
}

TEST(ImageLoading, NewCanvasImageKeepsTheTransformScaledToTheNewSize)
{
    auto processor = QXKordProcessor::make();
    auto first = std::make_shared<ProcessAnswer>();
    processor->loadImageFromURLCompletionHandler(jpegUrl("big.jpg", 200, 100), recordInto(first));
    ASSERT_TRUE(waitUntil([&] { return first->calls > 0; }));
    auto picture = processor->initialLayer();
    ASSERT_TRUE(picture);
    // A point is scaled first and then moved, so the matrix is (2, 0, 0, 3, 100, 50) and the move
    // is not multiplied by the scale.
    const QTransform placed = QTransform().translate(100, 50).scale(2, 3);
    picture->setAffineTransform(placed);

    struct Result {
        std::atomic<int> calls {0};
        bool ok = false;
        bool onMain = false;
    };
    // Makes a callback bound to the result it is given, so the failing and the successful
    // replacement have separate counters.
    auto record = [](std::shared_ptr<Result> result) {
        return [result](bool ok) {
            result->ok = ok;
            result->onMain = platform::isMainThread();
            ++result->calls;
        };
    };

    // Unreadable: the picture and its transform stay.
    const QString junk = QDir(heliant::test::makeTempDir()).filePath("junk.jpg");
    ASSERT_TRUE(fixtures::writeFile(junk, "not an image"));
    auto failed = std::make_shared<Result>();
    processor->applyNewCanvasImageFromURLCompletion(QUrl::fromLocalFile(junk), record(failed));
    ASSERT_TRUE(waitUntil([&] { return failed->calls > 0; }));
    EXPECT_FALSE(failed->ok);
    EXPECT_TRUE(failed->onMain);
    EXPECT_EQ(processor->initialLayer(), picture);
    // The transform is optional; an empty one would compare unequal, so this also shows that it is
    // still set.
    EXPECT_EQ(picture->affineTransform(), placed);
    EXPECT_EQ(processor->canvasSize(), QSizeF(200, 100));
    EXPECT_FALSE(processor->loadingLayer());

    // Half the size: the move halves, the scale stays.
    auto replaced = std::make_shared<Result>();
    // Both sides shrink by 100 / 200 = 50 / 100 = 0.5, so the move 100, 50 becomes 50, 25. The
    // factors 2 and 3 are relative to the picture and need no change.
    processor->applyNewCanvasImageFromURLCompletion(jpegUrl("small.jpg", 100, 50), record(replaced));
    ASSERT_TRUE(waitUntil([&] { return replaced->calls > 0; }));
    EXPECT_TRUE(replaced->ok);
    EXPECT_TRUE(replaced->onMain);
    // A new layer replaces the old one, so the transform has to be carried over, and a pointer
    // taken before the call still names the replaced picture.
    auto fresh = processor->initialLayer();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, picture);
    EXPECT_EQ(fresh->width(), 100);
    EXPECT_EQ(processor->canvasSize(), QSizeF(100, 50));
    ASSERT_TRUE(fresh->affineTransform());
    EXPECT_EQ(*fresh->affineTransform(), QTransform(2, 0, 0, 3, 50, 25));
    EXPECT_FALSE(processor->loadingLayer());
}
