/*
 * Checks how processors are copied and how a synchronised copy stays in step with its source. Such
 * a copy pairs its layers with the source's by index and repeats list, selection, orientation and
 * cache changes; a change it cannot match marks it invalid instead of being guessed at. Copy
 * requests answer later on the main thread, so the tests pass a completion that records the answer
 * and run the event loop until it arrives. Expecting that no call comes, or no second one, takes
 * extra event loop time before the count means anything.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Masks/QXIPMask.h"
#include "core/ImageProcessing/Processor/QXImageProcessorNotifications.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

// A processor over the grey picture and `count` plain layers.
std::shared_ptr<QXKordProcessor> sourceProcessor(int count)
{
    // The engine layers are made first and wrapped afterwards. layers() counts the plain layers
    // without the picture, which initialLayer() answers, so a count of 3 gives layers().size() 3
    // with the names "Layer 1" to "Layer 3".
    std::vector<QXKordLayerHandle> layers;
    for (int i = 0; i < count; ++i)
        layers.push_back(engineAdjustmentLayer(0));
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor(layers));
    for (qsizetype i = 0; i < processor->layers().size(); ++i)
        processor->layers().at(i)->setName(QStringLiteral("Layer %1").arg(i + 1));
    return processor;
}

// What a copy request answered, and where.
struct CopyAnswer {
    // A counter instead of a flag, so that a second answer to the same request can be told from
    // the first.
    int calls = 0;
    // Starts true and is and-ed on each call, so one answer on another thread makes it false for
    // good. It says nothing while calls is still 0.
    bool onMain = true;
    std::shared_ptr<QXKordProcessor> copy;
};

// The completion shares ownership of the answer, so a call that comes late still writes to a live
// object.
QXKordProcessor::ProcessorCompletion recordCopy(const std::shared_ptr<CopyAnswer>& answer)
{
    return [answer](const std::shared_ptr<QXKordProcessor>& copy) {
        answer->onMain = answer->onMain && platform::isMainThread();
        answer->copy = copy;
        // Counted last, because the tests wait for calls and then read the other two fields.
        ++answer->calls;
    };
}

// Waits for the answer by running the event loop. The result is null if no copy came, so callers
// assert on it before use. EXPECT is used here because ASSERT needs a function that returns void.
std::shared_ptr<QXKordProcessor> synchronisedCopyOf(const std::shared_ptr<QXKordProcessor>& source)
{
    auto answer = std::make_shared<CopyAnswer>();
    source->obtainSyncronizedCopy(recordCopy(answer));
    EXPECT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    return answer->copy;
}

// Each layer of the copy follows the source layer at its index.
::testing::AssertionResult followsLayerByLayer(const QXKordProcessor& copy, const QXKordProcessor& source)
{
    // The counts are compared first, since the loop below uses one index for both lists.
    if (copy.layers().size() != source.layers().size())
        return ::testing::AssertionFailure() << copy.layers().size() << " layers, source " << source.layers().size();
    // Compares by identity: the copy's layer has to point at this very source object, not at one
    // that merely looks the same. The cast gives both pointers the same type.
    for (qsizetype i = 0; i < copy.layers().size(); ++i)
        if (copy.layers().at(i)->syncLayer() != std::static_pointer_cast<QXLayerProtocol>(source.layers().at(i)))
            return ::testing::AssertionFailure() << "layer " << i << " follows another source";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(ProcessorMirroring, CopyFollowsTheSourcesListSelectionOrientationAndCache)
{
    auto source = sourceProcessor(3);
    auto copy = synchronisedCopyOf(source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->syncProcessor(), source);
    EXPECT_TRUE(copy->isLocalCacheDisabled());
    ASSERT_TRUE(followsLayerByLayer(*copy, *source));

    // Added in the middle: the copy's new layer lands at the same index.
    auto added = source->createLayerAtIndex(1);
    ASSERT_TRUE(added);
    EXPECT_TRUE(followsLayerByLayer(*copy, *source));
    // An insertion at the front shifts the remaining layers, so pairs made earlier have to stay
    // right at their new indices.
    source->createLayerAtIndex(0);
    EXPECT_TRUE(followsLayerByLayer(*copy, *source));

    // Removed: the copy removes its layer at that index.
    source->removeLayer(source->layers().at(2));
    // Three layers became five by the insertions at 1 and then at 0. That put the first inserted
    // layer at index 2, so it is the one removed, and four pairs remain.
    EXPECT_TRUE(followsLayerByLayer(*copy, *source));

    source->setActiveLayer(source->layers().at(1));
    // The copy has layer objects of its own, so the selection can only be compared by index.
    EXPECT_EQ(copy->layers().indexOf(copy->activeLayer()), 1);

    source->setOrientation(6);
    EXPECT_EQ(copy->orientation(), 6u);

    // Listens to the copy alone and is set up before the source is cleared. The count is read
    // straight after the call, so the copy has to pass the clearing on at once.
    NotificationRecorder cleared(kQXImageProcessorDidClearKordCache, platform::NotificationObject(copy.get()));
    source->clearKordCache();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_FALSE(copy->isInvalid());

    // A move cannot be followed.
    source->moveLayerToIndex(source->layers().at(0), 2);
    EXPECT_TRUE(copy->isInvalid());
    // Lets queued work on both processors finish before they go out of scope.
    drain(*source->imageProcessingQueue());
    drain(*copy->imageProcessingQueue());
}

TEST(ProcessorMirroring, SublayersOfAFollowedLayerAreMirroredAndFailuresInvalidate)
{
    auto source = sourceProcessor(2);
    auto copy = synchronisedCopyOf(source);
    ASSERT_TRUE(copy);
    auto& provider = *QXIPEffectsProvider::sharedEffectsProvider();
    auto sourceLayer = source->layers().at(0);
    auto mirror = copy->layers().at(0);

    sourceLayer->addLayer(provider.makeAdjustmentLayerWithIdentifier("ExposureAdjustmentLayer"));
    // Inserted at 0, Curves comes before Exposure. Removing index 0 further down therefore leaves
    // Exposure, which shows that the mirror removes by position and not simply the last one added.
    sourceLayer->insertLayerAtIndex(provider.makeAdjustmentLayerWithIdentifier("CurvesAdjustmentLayer"), 0);
    ASSERT_EQ(mirror->subLayers().size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(mirror->subLayers().at(i)->identifier(), sourceLayer->subLayers().at(i)->identifier());
        // A mirrored sublayer is the copy's own object that follows its counterpart, with the same
        // identifier.
        EXPECT_EQ(mirror->subLayers().at(i)->syncLayer(), std::static_pointer_cast<QXLayerProtocol>(sourceLayer->subLayers().at(i)));
    }
    sourceLayer->removeLayer(sourceLayer->subLayers().at(0));
    ASSERT_EQ(mirror->subLayers().size(), 1);
    EXPECT_EQ(mirror->subLayers().first()->identifier(), "ExposureAdjustmentLayer");
    EXPECT_FALSE(copy->isInvalid());

    // A sublayer of the copy that follows nothing: an addition cannot be matched up.
    auto stray = provider.makeAdjustmentLayerWithIdentifier("ColorAdjustmentLayer");
    mirror->addLayer(stray);
    sourceLayer->addLayer(provider.makeAdjustmentLayerWithIdentifier("CurvesAdjustmentLayer"));
    // The mirror holds Exposure and the stray. The source's new Curves layer is not added, as
    // there is no longer a one-to-one pairing to place it by.
    EXPECT_EQ(mirror->subLayers().size(), 2);
    EXPECT_TRUE(copy->isInvalid());
    mirror->removeLayer(stray);

    // A removal index the copy does not have removes nothing and invalidates the copy.
    const qsizetype kept = mirror->subLayers().size();
    // The mark from the step before would otherwise stay set, and the check at the end would prove
    // nothing.
    copy->setInvalid(false);
    // Posted by hand in the source layer's name, as its real sublayers would not yield such a set.
    // Index 0 exists in the mirror and 5 does not; the whole removal is dropped instead of being
    // carried out halfway.
    platform::NotificationCenter::defaultCenter().postNotificationName(QXLayerDidChangeSublayersNotification,
        platform::NotificationObject(sourceLayer.get()), {{kQXRemoveLayerKey, true}, {QXSublayersIndexes, QVariant::fromValue(QXIndexSet {0, 5})}});
    EXPECT_EQ(mirror->subLayers().size(), kept);
    EXPECT_TRUE(copy->isInvalid());
}

TEST(ProcessorMirroring, UnfollowableListChangesInvalidateTheCopy)
{
    // Each row is the information sent along with a list change. In the last one index 1 is valid
    // and 7 is not, so the unchanged count of 2 also rules out a partial removal.
    const struct {
        const char* what;
        QVariantMap info;
    } cases[] = {
        {"no index information", {}},
        {"added index out of range", {{kQXImageProcessorAddedLayersIndexes, QVariant::fromValue(QXIndexSet {7})}}},
        {"removed index out of range", {{kQXRemovedLayersIndexes, QVariant::fromValue(QXIndexSet {1, 7})}}},
    };
    // Every round makes a new pair, because a copy marked invalid could not show the effect of the
    // next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = sourceProcessor(2);
        auto copy = synchronisedCopyOf(source);
        ASSERT_TRUE(copy);
        // The source's own list does not change; only the announcement is sent, and the copy has
        // to judge it by its contents.
        platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorLayersListDidChange,
            platform::NotificationObject(source.get()), c.info);
        EXPECT_TRUE(copy->isInvalid());
        EXPECT_EQ(copy->layers().size(), 2);
    }
}

TEST(ProcessorMirroring, StartingAndSwitchingSources)
{
    auto source = sourceProcessor(2);
    // A copy made this way follows nothing until syncWithProcessor() succeeds.
    auto copy = QXKordProcessor::makeWithImageProcessor(*source);
    EXPECT_FALSE(copy->syncWithProcessor(nullptr));
    // Three layers cannot be paired with the copy's two, so the request is refused, and after both
    // refusals the copy still has no source.
    EXPECT_FALSE(copy->syncWithProcessor(sourceProcessor(3)));
    EXPECT_FALSE(copy->syncProcessor());

    ASSERT_TRUE(copy->syncWithProcessor(source));
    auto other = QXKordProcessor::makeWithImageProcessor(*source);
    // Following a new source replaces the old one without an explicit stop in between.
    ASSERT_TRUE(copy->syncWithProcessor(other));
    EXPECT_EQ(copy->syncProcessor(), other);
    // Changes to the former source must no longer arrive: it now has three layers while the copy
    // keeps two, and the copy is not marked invalid either.
    source->createLayer();
    source->setOrientation(3);
    EXPECT_EQ(copy->layers().size(), 2);
    EXPECT_NE(copy->orientation(), 3u);
    EXPECT_FALSE(copy->isInvalid());
}

TEST(ProcessorCopies, EveryCopyRequestAnswersOnceOnTheMainThread)
{
    using Request = std::function<void(QXKordProcessor&, QXKordProcessor::ProcessorCompletion)>;
    // The lambdas bring requests with different parameter lists to one signature, so they all go
    // through the same checks. The three flags are what the finished copy should report about its
    // cache, its background work and its link to the source.
    const struct {
        const char* what;
        Request request;
        bool cache, background, synchronised;
    } cases[] = {
        {"copy", [](auto& p, auto c) { p.obtainCopyAndDisableShowMaskCompletion(false, c); }, true, true, false},
        {"copy, waiting", [](auto& p, auto c) { p.obtainCopyAndDisableShowMaskCompletionSync(false, c, true); }, true, true, false},
        {"copy with switches",
            [](auto& p, auto c) { p.obtainCopyAndDisableShowMaskUseCacheWorkInBackgroundCompletionSync(false, false, false, c, false); },
            false, false, false},
        {"synchronised", [](auto& p, auto c) { p.obtainSyncronizedCopy(c); }, true, false, true},
        {"synchronised in background", [](auto& p, auto c) { p.obtainSyncronizedCopyWorkInBackground(c, true); }, true, true, true},
        {"synchronised for export", [](auto& p, auto c) { p.obtainSyncronizedCopyForExport(c); }, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = sourceProcessor(3);
        // Selects a layer other than the first, so that a copy which just picks index 0 would be
        // noticed.
        source->setActiveLayer(source->layers().at(1));
        auto answer = std::make_shared<CopyAnswer>();
        c.request(*source, recordCopy(answer));
        EXPECT_EQ(answer->calls, 0); // never inline
        ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
        // Gives a second answer time to arrive; without this pause the count of 1 would hold
        // simply because the test looked too early.
        heliant::test::spinEventLoop(std::chrono::milliseconds(20));
        EXPECT_EQ(answer->calls, 1);
        EXPECT_TRUE(answer->onMain);
        ASSERT_TRUE(answer->copy);
        // The copy has an engine processor of its own and does not share the source's.
        EXPECT_NE(answer->copy->cppProcessor(), source->cppProcessor());
        EXPECT_EQ(answer->copy->layers().size(), 3);
        EXPECT_EQ(answer->copy->layers().indexOf(answer->copy->activeLayer()), 1);
        EXPECT_EQ(answer->copy->isProcessorCacheEnabled(), c.cache);
        EXPECT_EQ(answer->copy->isWorkInBackground(), c.background);
        EXPECT_EQ(answer->copy->syncProcessor() == source, c.synchronised);

        // Nothing loaded: the answer is null, still once and on the main thread.
        auto empty = QXKordProcessor::make();
        // A new record, since the first already counts one call and would end the wait at once.
        auto none = std::make_shared<CopyAnswer>();
        c.request(*empty, recordCopy(none));
        ASSERT_TRUE(waitUntil([&] { return none->calls > 0; }));
        EXPECT_EQ(none->calls, 1);
        EXPECT_TRUE(none->onMain);
        EXPECT_FALSE(none->copy);
    }
}

TEST(ProcessorCopies, CopyWithoutShowMaskLeavesTheSourcesOverlay)
{
    auto source = sourceProcessor(1);
    const auto overlay = source->cppProcessor()->layerAtIndex(1);
    source->cppProcessor()->setShowMaskLayer(overlay);
    // Both rounds use the same source, whose overlay has to survive each of them.
    for (bool disable : {false, true}) {
        auto answer = std::make_shared<CopyAnswer>();
        source->obtainCopyAndDisableShowMaskCompletion(disable, recordCopy(answer));
        ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
        ASSERT_TRUE(answer->copy);
        // The left side is true when the copy shows no overlay, which should be so exactly when
        // disabling was asked for.
        EXPECT_EQ(answer->copy->cppProcessor()->getShowMaskLayer() == nullptr, disable);
        EXPECT_EQ(source->cppProcessor()->getShowMaskLayer(), overlay);
    }
}

TEST(ProcessorCopies, ImageLayerPairIsMadeOnlyForAPictureLayerWithACompletion)
{
    auto source = sourceProcessor(1);
    int calls = 0;
    bool onMain = true;
    std::shared_ptr<QXKordProcessor> preview, background;
    auto completion = [&](const std::shared_ptr<QXKordProcessor>& p, const std::shared_ptr<QXKordProcessor>& b) {
        onMain = onMain && platform::isMainThread();
        ++calls;
        preview = p;
        background = b;
    };
    // Two requests that must stay unanswered: the first names a plain layer, the second names the
    // picture but has no completion to call.
    source->obtainImageLayerPreviewAndBackgroundProcessorsForLayer(completion, source->layers().at(0));
    source->obtainImageLayerPreviewAndBackgroundProcessorsForLayer(nullptr, source->initialLayer());
    // The queue is drained and the event loop run before the count is read, so an answer still on
    // its way would have been seen.
    drain(*source->imageProcessingQueue());
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_EQ(calls, 0);

    source->obtainImageLayerPreviewAndBackgroundProcessorsForLayer(completion, source->initialLayer());
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(background);
    EXPECT_TRUE(preview->isLowResMode());
    EXPECT_TRUE(background->isLowResMode());
}

TEST(ProcessorCopies, LuminosityMaskAnswersTheLatestRequestWithLimitedValues)
{
    // Black, white, grey and a pixel above 1.
    auto data = std::make_shared<kord::ImageDataRGB>(4, 1, kord::ImageDataColorProfileType::sRGB, kord::PixelRGB<float> {0.f, 0.f, 0.f});
    // Pixel 0 keeps the black that the whole 4 x 1 picture was filled with.
    data->data()[1] = {1.f, 1.f, 1.f};
    data->data()[2] = {0.5f, 0.5f, 0.5f};
    data->data()[3] = {3.f, 2.f, 5.f};
    auto engine = std::make_shared<kord::ImageProcessor>();
    engine->addLayer(std::make_shared<kord::ImageLayer>(std::make_shared<kord::Image>(data)));
    auto processor = QXKordProcessor::makeWithKordProcessor(engine);

    int first = 0, second = 0;
    std::shared_ptr<QXIPMask> mask;
    // Both requests go out without the event loop running in between, so the second replaces the
    // first, whose completion is then never called.
    processor->obtainLuminosityMask([&](const std::shared_ptr<QXIPMask>&) { ++first; });
    bool onMain = false;
    processor->obtainLuminosityMask([&](const std::shared_ptr<QXIPMask>& m) {
        onMain = platform::isMainThread();
        ++second;
        mask = m;
    });
    ASSERT_TRUE(waitUntil([&] { return second > 0; }));
    // Leaves time for a late answer to the first request before its count is expected to be 0.
    heliant::test::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->size(), QSizeF(4, 1));
    // One float for each pixel and no padding: 4 x 4 bytes make 16. This has to hold before the
    // buffer is read as floats below.
    ASSERT_EQ(mask->buffer().size(), qsizetype(4 * sizeof(float)));
    const auto* values = reinterpret_cast<const float*>(mask->buffer().constData());
    EXPECT_FLOAT_EQ(values[0], 0.f);
    EXPECT_FLOAT_EQ(values[1], 1.f);
    // Grey is only held between the ends, so the test does not depend on the exact luminosity
    // formula.
    EXPECT_GT(values[2], 0.f);
    EXPECT_LT(values[2], 1.f);
    // The pixel {3, 2, 5} lies above 1 in every channel and is limited to 1.
    EXPECT_FLOAT_EQ(values[3], 1.f);
}

TEST(ProcessorCopies, RasterisedProcessorHoldsTheRenderAndKeepsThePixelDisplays)
{
    auto source = sourceProcessor(1);
    // Switched on beforehand so that a change the request made to the source's pixel displays
    // would be visible afterwards.
    source->cppProcessor()->setShowHotPixels(true);
    auto answer = std::make_shared<CopyAnswer>();
    source->obtainProcessorWithRasterizedImage(recordCopy(answer));
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    EXPECT_TRUE(answer->onMain);
    ASSERT_TRUE(answer->copy);
    ASSERT_TRUE(answer->copy->initialLayer());
    EXPECT_EQ(answer->copy->canvasSize(), source->canvasSize());
    // Hot pixels are still shown and cold ones still not, so the source is left as it was before
    // the render.
    EXPECT_TRUE(source->cppProcessor()->getShowHotPixels());
    EXPECT_FALSE(source->cppProcessor()->getShowColdPixels());
    // The source may still count as processing when the answer arrives, so the test waits for it
    // to settle instead of checking once.
    EXPECT_TRUE(waitUntil([&] { return !source->isProcessing(); }));
}
