/*
 * Follows render requests from the call to the answer: the defaults, the caches, interruption,
 * engine failure, and the thread and scheduling class the callback runs in. Loaded opens a small
 * JPEG in a real processor, and each request records its outcome in a ProcessAnswer. A repeated
 * request can be answered from the caches before the call returns; otherwise the render goes
 * through the processing queue, and the test has to wait for the answer. Tests that interrupt or
 * replace a render hold the queue first, so that the request is certain to be still waiting.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

// A processor with a 120 x 80 JPEG loaded.
struct Loaded {
    std::shared_ptr<QXKordProcessor> processor = QXKordProcessor::make();

    // Returns when the load has been answered and the queue is empty, so the first request of a
    // test doesn't compete with loading. EXPECT is used because gtest's ASSERT macros return from
    // the function, which a constructor doesn't allow.
    Loaded(int width = 120, int height = 80)
    {
        const QString path = QDir(heliant::test::makeTempDir()).filePath("photo.jpg");
        fixtures::writeJpeg(path, width, height, {});
        auto answer = std::make_shared<ProcessAnswer>();
        processor->loadImageFromURLCompletionHandler(QUrl::fromLocalFile(path), recordInto(answer));
        EXPECT_TRUE(waitUntil([&] { return answer->calls > 0; }));
        EXPECT_TRUE(drain(*processor->imageProcessingQueue()));
    }
    // Returns without waiting for a render. Calls is 1 on return if the request was answered at
    // once and 0 while it is pending. The answer is shared with the callback, so it stays valid
    // however late the callback comes.
    std::shared_ptr<ProcessAnswer> region(const QRectF& rect, const QSizeF& fit, bool roi = false)
    {
        auto answer = std::make_shared<ProcessAnswer>();
        processor->processImageRectFitSizeObtainOriginalRoiAsyncCompletionHandler(rect, fit, roi, true, recordInto(answer));
        return answer;
    }
};

// The cache tests look at keys and their order, so any shared object will do as the value.
std::shared_ptr<QXKordCache::Object::element_type> object()
{
    return std::make_shared<int>(0);
}

} // namespace

TEST(RenderRequest, DefaultsAndFreshOperations)
{
    auto params = QXIPProcessParams::defaultParams();
    EXPECT_EQ(params->rect, QRectF());
    EXPECT_EQ(params->fitSize, QSizeF());
    EXPECT_EQ(params->colorspace, 0);
    EXPECT_EQ(params->depth, 16);
    EXPECT_EQ(params->orientation, 1u);
    EXPECT_TRUE(params->isAsync);
    EXPECT_FALSE(params->applyCrop || params->applyOrientation || params->disableShowMask || params->disableHotPixels
        || params->disableColdPixels || params->disableCache || params->obtainOriginalRoi
        || params->runCallbackInBackground || params->clampResult);

    QXIPProcessOperation a, b;
    EXPECT_FALSE(a.cancelCompletion());
    EXPECT_FALSE(a.processingInterrupted()->load());
    // Each operation has its own interrupt flag; with a shared one, stopping one render would stop
    // the others too.
    EXPECT_NE(a.processingInterrupted(), b.processingInterrupted());
}

TEST(RenderRequest, LowResolutionFitIsAtMost1700OnTheLongerSide)
{
    // 1700 / 4000 turns 3000 into 1275, and 4000 * 1700 / 6000 = 1133.3 becomes 1133. A picture
    // already below the limit, such as 1000 x 800, is not enlarged, and for an upright picture the
    // height is the side that counts.
    const struct {
        QSizeF size, fit;
    } cases[] = {
        {{4000, 3000}, {1700, 1275}}, {{6000, 4000}, {1700, 1133}}, {{1000, 800}, {1000, 800}}, {{3000, 4000}, {1275, 1700}}};
    for (const auto& c : cases)
        EXPECT_EQ(QXKordProcessor::lowResFitSizeForSize(c.size), c.fit) << c.size.width() << "x" << c.size.height();
}

TEST(RenderRequest, CacheMissesTakeNoPlace)
{
    QXKordCache cache;
    // The cache is filled exactly to its limit. If the five failed lookups below took places, they
    // would push out real entries before "new" is added.
    cache.setCountLimit(5);
    for (int i = 0; i < 5; ++i)
        cache.cacheObjectForKey(object(), QString::number(i));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(cache.cachedObjectForKey(QStringLiteral("miss%1").arg(i)));
    cache.cacheObjectForKey(object(), "new");
    // Only the least recently used real entry made room.
    EXPECT_FALSE(cache.cachedObjectForKey("0"));
    // These lookups are hits and reorder the cache too, leaving 1, 2, 3, 4, new from oldest to
    // newest.
    for (const char* kept : {"1", "2", "3", "4", "new"})
        EXPECT_TRUE(cache.cachedObjectForKey(kept)) << kept;
    EXPECT_EQ(cache.keys().size(), 5u);

    // A hit moves the key to the end; a lower limit evicts from the front; 0 never evicts.
    cache.cachedObjectForKey("1");
    // After the hit the order is 2, 3, 4, new, 1, so shrinking to two places removes the first
    // three.
    cache.setCountLimit(2);
    EXPECT_EQ(cache.keys(), (std::vector<QString> {"new", "1"}));
    cache.setCountLimit(0);
    for (int i = 0; i < 20; ++i)
        cache.cacheObjectForKey(object(), QStringLiteral("k%1").arg(i));
    // The two survivors plus 20 new entries; with no limit nothing was evicted.
    EXPECT_EQ(cache.count(), 22u);
    cache.removeAllObjects();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_TRUE(cache.keys().empty());
}

TEST(RenderRequest, NothingToRenderAnswersAtOnce)
{
    auto bare = QXKordProcessor::make();
    auto answer = std::make_shared<ProcessAnswer>();
    bare->processImageRectFitSizeAsyncCompletionHandler(QRectF(0, 0, 10, 10), QSizeF(10, 10), true, recordInto(answer));
    // Checked without any wait: with no picture loaded the answer arrives inside the call, and no
    // operation is left behind.
    EXPECT_EQ(answer->calls, 1);
    EXPECT_FALSE(answer->image);
    EXPECT_FALSE(bare->processImageRectOperation());

    Loaded f;
    // With a picture loaded, an empty rectangle still leaves nothing to render and is answered the
    // same way.
    auto empty = f.region(QRectF(), QSizeF(10, 10));
    EXPECT_EQ(empty->calls, 1);
    EXPECT_FALSE(empty->image);
    EXPECT_EQ(empty->rect, QRectF());
}

TEST(RenderRequest, RegionRenderIsCachedAndTheRepeatIsAnsweredAtOnce)
{
    Loaded f;
    const QRectF rect(10, 10, 60, 40);
    // Asks for the original region too, so that all three images can be compared with the repeat.
    auto first = f.region(rect, QSizeF(30, 20), true);
    ASSERT_TRUE(waitUntil([&] { return first->calls > 0; }));
    EXPECT_TRUE(first->onMain);
    ASSERT_TRUE(first->image);
    // The 60 x 40 region is halved to fit 30 x 20.
    EXPECT_EQ(first->image->size(), QSizeF(30, 20));
    EXPECT_TRUE(first->thumbnail);
    EXPECT_TRUE(first->region);
    EXPECT_EQ(first->rect, rect);
    EXPECT_EQ(first->fitSize, QSizeF(30, 20));
    EXPECT_FALSE(first->hash.isEmpty());
    EXPECT_FALSE(f.processor->processImageRectOperation()); // reset after its completion

    auto second = f.region(rect, QSizeF(30, 20), true);
    EXPECT_EQ(second->calls, 1); // synchronously, from the caches
    EXPECT_EQ(second->image, first->image);
    EXPECT_EQ(second->thumbnail, first->thumbnail);
    EXPECT_EQ(second->region, first->region);
    EXPECT_EQ(second->hash, first->hash);
    EXPECT_FALSE(f.processor->processImageRectOperation());

    // Another fit size renders again but keeps the state's thumbnail.
    auto third = f.region(rect, QSizeF(60, 40));
    // Still unanswered when the call returns, which shows that the new fit size was not found in
    // the cache and needs a render.
    EXPECT_EQ(third->calls, 0);
    ASSERT_TRUE(waitUntil([&] { return third->calls > 0; }));
    EXPECT_EQ(third->image->size(), QSizeF(60, 40));
    EXPECT_EQ(third->thumbnail, first->thumbnail);

    // An engine update drops every result.
    f.processor->update();
    // The caches may be emptied after update() has returned, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return f.processor->previewsCache()->count() == 0; }));
    EXPECT_EQ(f.processor->thumbnailsCache()->count(), 0u);
}

TEST(RenderRequest, InterruptedRenderAnswersEmptyAndCachesNothing)
{
    Loaded f;
    auto answer = std::make_shared<ProcessAnswer>();
    {
        QueueBlocker blocker(*f.processor->imageProcessingQueue());
        // Requested while the queue is held, so the render can't finish or be cached before it is
        // interrupted.
        answer = f.region(QRectF(0, 0, 120, 80), QSizeF(60, 40), true);
        auto operation = f.processor->processImageRectOperation();
        ASSERT_TRUE(operation);
        // Raises the interrupt flag without cancelling the operation. That is why this request
        // still gets an answer, though an empty one, while the cancelled one further down gets
        // none.
        operation->processingInterrupted()->cancel();
    }
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    EXPECT_FALSE(answer->image);
    EXPECT_FALSE(answer->thumbnail);
    EXPECT_FALSE(answer->region);
    EXPECT_EQ(answer->rect, QRectF());
    EXPECT_EQ(answer->fitSize, QSizeF());
    EXPECT_TRUE(answer->hash.isNull());
    EXPECT_EQ(f.processor->previewsCache()->count(), 0u);
    EXPECT_EQ(f.processor->thumbnailsCache()->count(), 0u);
    EXPECT_EQ(f.processor->originalRoiCache()->count(), 0u);

    // A render cancelled before it started never answers; a new one of its kind cancels it.
    auto dropped = std::make_shared<ProcessAnswer>();
    auto kept = std::make_shared<ProcessAnswer>();
    {
        QueueBlocker blocker(*f.processor->imageProcessingQueue());
        dropped = f.region(QRectF(0, 0, 50, 50), QSizeF(25, 25));
        // Replaces the request above while both wait in the queue; the first is cancelled before
        // it starts.
        kept = f.region(QRectF(0, 0, 40, 40), QSizeF(20, 20));
    }
    ASSERT_TRUE(waitUntil([&] { return kept->calls > 0; }));
    // The drain and the extra turn of the event loop give a wrongly delivered answer time to
    // arrive before its absence is checked.
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    heliant::test::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(dropped->calls, 0);
    EXPECT_TRUE(kept->image);
    // The cancelled render must not leave the processing counter raised.
    EXPECT_FALSE(f.processor->isProcessing());
}

TEST(RenderRequest, EngineFailureDeliversNoImageAndCachesNothing)
{
    Loaded f;
    // Shows that the scene renders before the bad layer is added, and supplies the number of
    // cached previews the failure must not change.
    auto good = f.region(QRectF(0, 0, 120, 80), QSizeF(60, 40));
    ASSERT_TRUE(waitUntil([&] { return good->calls > 0; }));
    ASSERT_TRUE(good->image);
    const std::size_t previews = f.processor->previewsCache()->count();

    // A picture layer on top whose settings the engine refuses: a transform kind without a
    // transform.
    const QString path = QDir(heliant::test::makeTempDir()).filePath("top.jpg");
    fixtures::writeJpeg(path, 60, 40, {});
    auto top = QXIPLayerFactory::layerWithUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(top);
    f.processor->addLayerToIndex(top, f.processor->layers().size());
    auto engineLayer = top->cppLayer();
    // Changes the engine layer on the processing queue and waits, so the refused settings are in
    // place before the next render is requested.
    f.processor->performOnImageProcessingQueueSync([engineLayer] {
        kord::ImageTransformSettings bad = engineLayer->transformSettings();
        bad.transformKind = 1;
        bad.transform.reset();
        engineLayer->setTransformSettings(bad);
    },
        true);
    f.processor->setLocalCacheDisabled(true); // the same state: force a render
    // The first request left out the original region, so that cache was empty until now; the 0
    // checked below means the failed render stored nothing in it.
    auto failed = f.region(QRectF(0, 0, 120, 80), QSizeF(60, 40), true);
    ASSERT_TRUE(waitUntil([&] { return failed->calls > 0; }));
    EXPECT_FALSE(failed->image);
    EXPECT_FALSE(failed->thumbnail);
    EXPECT_FALSE(failed->region);
    EXPECT_EQ(f.processor->previewsCache()->count(), previews);
    EXPECT_EQ(f.processor->originalRoiCache()->count(), 0u);
}

TEST(RenderRequest, LowResolutionAndFullSizeOfACrop)
{
    Loaded f(200, 100);
    auto low = std::make_shared<ProcessAnswer>();
    f.processor->processLowResWithCompletionHandler(recordInto(low));
    ASSERT_TRUE(waitUntil([&] { return low->calls > 0; }));
    ASSERT_TRUE(low->image);
    // 200 is under the limit of 1700 for the longer side, so the low-resolution picture has the
    // full size.
    EXPECT_EQ(low->image->size(), QSizeF(200, 100));
    EXPECT_EQ(low->fitSize, QSizeF(200, 100));
    EXPECT_TRUE(low->region);
    EXPECT_TRUE(f.processor->processLowResOperation()); // kept until the next one

    // A 80 x 60 crop from (20, 10) (y up in the model, y down in the engine).
    auto crop = std::make_shared<QXWCropDescription>();
    // The picture is 100 high. A 60 high crop starting 10 from the top ends 30 above the bottom,
    // which gives y = 30 in the model for y = 10 in the engine.
    crop->setCropRect(QRectF(20, 30, 80, 60));
    f.processor->setCropDescriptionSilent(crop);
    // The crop is set separately in the model and in the engine, and the two have to describe the
    // same area. The engine's is set on the queue, with a wait, ahead of the render.
    f.processor->performOnImageProcessingQueueSync([engine = f.processor->cppProcessor()] {
        kord::CropDescription description;
        description.rect = {20, 10, 80, 60};
        engine->setCropDescription(description);
    },
        true);
    auto full = std::make_shared<ProcessAnswer>();
    f.processor->processFullSizeImageWithColorspaceDepthCompletionHandler(0, 16, recordInto(full));
    ASSERT_TRUE(waitUntil([&] { return full->calls > 0; }));
    ASSERT_TRUE(full->image);
    EXPECT_EQ(full->image->size(), QSizeF(80, 60));
    // The reported rectangle is relative to the crop: it starts at 0, 0 and not at the crop's
    // place in the picture.
    EXPECT_EQ(full->rect, QRectF(0, 0, 80, 60));
    EXPECT_FALSE(full->region);
}

TEST(RenderRequest, BackgroundCallbackRunsOnTheQueueAndTheCounterSettles)
{
    Loaded f;
    auto answer = std::make_shared<ProcessAnswer>();
    f.processor->processImageRectFitSizeCompletionHandler(QRectF(0, 0, 60, 40), QSizeF(30, 20), recordInto(answer));
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    EXPECT_FALSE(answer->onMain);
    EXPECT_TRUE(answer->image);
    // The callback can run before the counter has been lowered, so the end of processing is
    // awaited separately.
    ASSERT_TRUE(waitUntil([&] { return !f.processor->isProcessing(); }));
    // A further turn of the loop, so that a late change of the counter would show in the checks
    // below.
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_EQ(f.processor->processingCounter(), 0u);
    EXPECT_FALSE(f.processor->isProcessing());
}

TEST(RenderRequest, BackgroundProcessorsRenderInTheBatchClassAndTheQueueRecovers)
{
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        Loaded f;
        f.processor->setWorkInBackground(background);
        std::atomic<int> calls {0};
        // Starts as the opposite of the expected value, so the check fails if the callback never
        // writes it.
        std::atomic<bool> inBackground {!background};
        f.processor->processImageRectFitSizeCompletionHandler(QRectF(0, 0, 60, 40), QSizeF(30, 20),
            [&](const QXImageHandle&, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&, const QString&) {
                // Written before `calls` is raised: once the test sees a call, this value is
                // already there.
                inBackground = platform::ScopedQualityOfService::isCurrentThreadInBackground();
                ++calls;
            });
        ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
        EXPECT_EQ(inBackground.load(), background);
        // Later work on the same queue runs with normal scheduling again.
        bool laterInBackground = true;
        // Runs on the same queue after the render, so it would notice a background class that was
        // not reset. The variable starts as true, so a block that didn't run would fail the check.
        f.processor->imageProcessingQueue()->sync([&] { laterInBackground = platform::ScopedQualityOfService::isCurrentThreadInBackground(); });
        EXPECT_FALSE(laterInBackground);
    }
}
