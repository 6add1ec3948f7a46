/*
 * Exercises the image processor's serial queue and what is built on it: waiting and queued work,
 * cancellation, suspension, the processing counter, geometry, and the wrapping and copying of
 * engine processors. Tests usually hold the queue with a QueueBlocker, queue or cancel work behind
 * it, release it, and then drain the queue or wait before checking. The blocker has to be released
 * before the test thread waits for the queue, or the wait can't end. Values shared with queued
 * blocks are atomic or rely on the queue's order. Notifications are counted after the event loop
 * has had time to run.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace spine;

TEST(Processor, OwnsAnEngineProcessorAndANamedSerialQueue)
{
    auto processor = QXKordProcessor::make();
    ASSERT_TRUE(processor->cppProcessor());
    auto queue = processor->imageProcessingQueue();
    EXPECT_TRUE(queue->name().startsWith("ipq_"));
    EXPECT_EQ(queue, processor->imageProcessingQueue());
    // This processor has no parent, and the parent queue it reports is its own.
    EXPECT_EQ(queue, processor->parentProcessingQueue());
    EXPECT_EQ(processor->orientation(), 1u);
    EXPECT_TRUE(processor->notify());
    // Serial: queued blocks run one at a time, in order.
    std::atomic<int> running {0};
    std::atomic<bool> overlapped {false};
    // Written without a lock, which is sound only as long as the blocks don't overlap; it is read
    // after the drain.
    std::vector<int> order;
    for (int i = 0; i < 20; ++i) {
        // `i` is captured by value because a queued block may run after the loop has moved on.
        processor->performOnImageProcessingQueueSync([&, i] {
            // A block that started while another was inside would raise the count to 2. The short
            // sleep widens that window, so an overlap is likely to be noticed.
            if (++running > 1)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            order.push_back(i);
            --running;
        },
            false);
    }
    // Besides completing the order, the drain makes sure that no block still refers to these
    // locals when the test ends.
    ASSERT_TRUE(drain(*queue));
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), 20u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Each handle counts as one holder of the engine processor.
    const long holders = processor->cppProcessor().use_count();
    // Whatever the call itself adds to the count is in both readings, so the difference of 1 comes
    // from `handle`.
    auto handle = processor->cppProcessor();
    EXPECT_EQ(processor->cppProcessor().use_count(), holders + 1);
}

TEST(Processor, SyncWorkOnTheQueueRunsInlineAsyncIsAlwaysQueued)
{
    auto processor = QXKordProcessor::make();
    std::vector<int> order;
    std::mutex mutex;
    auto record = [&](int step) {
        std::lock_guard lock(mutex);
        order.push_back(step);
    };
    // The outer block occupies the queue. The nested async block therefore has to wait and records
    // 3 last, although it was submitted first. The nested sync block runs inline between 1 and the
    // final 2; if it were queued, it would wait for the very block that is waiting for it.
    processor->performOnImageProcessingQueueSync([&] {
        record(1);
        processor->performOnImageProcessingQueueSync([&] { record(3); }, false);
        processor->performOnImageProcessingQueueSync([&] { record(2); }, true);
        record(2);
    },
        true);
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    EXPECT_EQ(order, (std::vector<int> {1, 2, 2, 3}));

    // From outside, async does not wait and sync waits for everything queued before it.
    std::atomic<int> ran {0};
    {
        // With the queue held, the check that async work has not run yet doesn't depend on timing.
        QueueBlocker blocker(*processor->imageProcessingQueue());
        processor->performOnImageProcessingQueueSync([&] { ran = 1; }, false);
        EXPECT_EQ(ran.load(), 0);
    }
    // The blocker is gone by now, otherwise this sync call would never return.
    processor->performOnImageProcessingQueueSync([&] { EXPECT_EQ(ran.load(), 1); ran = 2; }, true);
    EXPECT_EQ(ran.load(), 2);
}

TEST(Processor, CancelProcessingQueueDropsQueuedWorkAndKeepsAcceptingNew)
{
    auto processor = QXKordProcessor::make();
    std::atomic<int> ran {0};
    {
        QueueBlocker blocker(*processor->imageProcessingQueue());
        for (int i = 0; i < 3; ++i)
            processor->performOnImageProcessingQueueSync([&] { ++ran; }, false);
        processor->cancelProcessingQueue();
    }
    // Exactly 10 is expected: a block that survived the cancel would have run before this one and
    // left 11 to 13.
    processor->performOnImageProcessingQueueSync([&] { ran += 10; }, true);
    EXPECT_EQ(ran.load(), 10);
    // Nothing queued and nothing tracked: cancelling again does nothing.
    processor->cancelProcessingQueue();
    processor->cancelImageProcessingOperations();
}

TEST(Processor, CancellingTrackedRendersInterruptsThemAndQueuedCompletionsAreSilenced)
{
    auto processor = QXKordProcessor::make();
    // This operation is stored as the low-resolution render but never queued. Cancelling has to
    // mark it cancelled, raise its interrupt flag so that a running render can stop, and empty the
    // slot.
    auto lowRes = std::make_shared<QXIPProcessOperation>();
    processor->setProcessLowResOperation(lowRes);
    processor->cancelImageProcessingOperations();
    EXPECT_TRUE(lowRes->isCancelled());
    EXPECT_TRUE(lowRes->processingInterrupted()->load());
    EXPECT_FALSE(processor->processLowResOperation());

    std::atomic<bool> ran {false};
    auto queued = std::make_shared<QXIPProcessOperation>([&](QXIPProcessOperation&) { ran = true; });
    {
        QueueBlocker blocker(*processor->imageProcessingQueue());
        // Cancelled while still waiting behind the blocker. Unlike the tracked render above, it
        // gets its completion silenced, and its interrupt flag stays down.
        processor->addProcessOperation(queued);
        processor->cancelProcessingOperationsAndCompletions();
    }
    // Gives the operation its chance to run; without this, `ran` could be false just because the
    // queue had not reached it.
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    EXPECT_TRUE(queued->cancelCompletion());
    EXPECT_FALSE(queued->processingInterrupted()->load());
    EXPECT_FALSE(ran.load());
}

TEST(Processor, SuspendCancelAndResumeComposeInAnyOrder)
{
    // Steps: B holds the queue busy, U frees it, S suspends, R resumes, C cancels the queue.
    // Then work is queued: it runs at once unless the queue is left suspended, and always
    // after a final resume.
    struct Case {
        const char* steps;
        bool heldAfter;
    };
    // Suspension is a switch and not a count: in SSR one resume undoes two suspends. A cancel also
    // ends a suspension, so SC and BSCU leave the queue running, while an S after the C holds it
    // again, whether the blocker is released before it (BSCUS) or after it (BSCSU).
    const Case cases[] = {
        {"S", true},
        {"SR", false},
        {"SSR", false},
        {"SRS", true},
        {"R", false},
        {"SC", false},
        {"SCR", false},
        {"SCS", true},
        {"BSU", true},
        {"BSCU", false},
        {"BSCUS", true},
        {"BSCSU", true},
        {"CS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        auto processor = QXKordProcessor::make();
        // Declared after the processor and so destroyed before it, because the blocker works on
        // the processor's queue.
        std::unique_ptr<QueueBlocker> blocker;
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'B': blocker = std::make_unique<QueueBlocker>(*processor->imageProcessingQueue()); break;
            case 'U': blocker.reset(); break;
            case 'S': processor->setSuspendProcessing(true); break;
            case 'R': processor->setSuspendProcessing(false); break;
            case 'C': processor->cancelProcessingQueue(); break;
            }
        }
        blocker.reset();
        std::atomic<bool> ran {false};
        // Must be async: a sync call on a queue left suspended would block the test thread, which
        // is the one that resumes it.
        processor->performOnImageProcessingQueueSync([&] { ran = true; }, false);
        if (c.heldAfter) {
            // That nothing happens can only be observed for a limited time, here 40 ms.
            heliant::test::spinEventLoop(std::chrono::milliseconds(40));
            EXPECT_FALSE(ran.load());
        } else {
            EXPECT_TRUE(heliant::test::waitUntil([&] { return ran.load(); }, std::chrono::seconds(2)));
        }
        // For the held cases this shows that the work was kept and not dropped. For the others the
        // queue is already running and the resume changes nothing.
        processor->setSuspendProcessing(false);
        EXPECT_TRUE(heliant::test::waitUntil([&] { return ran.load(); }, std::chrono::seconds(2)));
    }

    // Work queued while suspended is dropped by a cancel; destroying a suspended processor
    // does not hang on its own queue.
    auto processor = QXKordProcessor::make();
    std::atomic<bool> dropped {false};
    processor->setSuspendProcessing(true);
    processor->performOnImageProcessingQueueSync([&] { dropped = true; }, false);
    processor->cancelProcessingQueue();
    // Can finish because the cancel also lifted the suspension, as in the case SC above.
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    EXPECT_FALSE(dropped.load());
    // Suspended once more, since the cancel had resumed the queue and the destructor is to meet a
    // suspended one.
    processor->setSuspendProcessing(true);
    processor.reset();
}

TEST(Processor, ProcessingCounterPostsStartAndEndOnceOnTheMainThread)
{
    auto processor = QXKordProcessor::make();
    NotificationRecorder started(QXImageProcessorDidStartProcessingNotification);
    NotificationRecorder ended(QXImageProcessorDidEndProcessingNotification);
    // The counter goes 1, 2, 1, 0 and stays at 0. Only the steps from 0 to 1 and from 1 to 0 are
    // announced, which gives one start and one end.
    processor->increaseProcessingCounter();
    processor->increaseProcessingCounter();
    processor->decreaseProcessingCounter();
    EXPECT_TRUE(processor->isProcessing());
    processor->decreaseProcessingCounter();
    EXPECT_FALSE(processor->isProcessing());
    processor->decreaseProcessingCounter(); // at 0: ignored, no wrap
    EXPECT_EQ(processor->processingCounter(), 0u);
    // Lets posted notifications arrive, and gives a surplus one the time to show up in the counts.
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(started.allOnMainThread() && ended.allOnMainThread());
}

TEST(Processor, ProcessingCounterStaysExactUnderConcurrentChanges)
{
    auto processor = QXKordProcessor::make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread raises the counter before lowering it, so no decrease meets a counter of 0,
        // where it would be ignored and spoil the sum.
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                processor->increaseProcessingCounter();
                processor->decreaseProcessingCounter();
            }
        });
    }
    // Runs alongside the threads, whose 4 x 2000 pairs add up to nothing. The final 1 is this
    // call's; a lost update would show as another number.
    processor->increaseProcessingCounter();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(processor->processingCounter(), 1u);
    EXPECT_TRUE(processor->isProcessing());
    processor->decreaseProcessingCounter();
    EXPECT_FALSE(processor->isProcessing());
}

TEST(Processor, GeometryFollowsTheCanvasAndTheCrop)
{
    auto processor = QXKordProcessor::make();
    EXPECT_EQ(processor->canvasSize(), QSizeF(0, 0)); // no image: the engine answers zero
    auto loaded = QXKordProcessor::makeWithKordProcessor(engineProcessor({}));
    EXPECT_EQ(loaded->canvasSize(), QSizeF(8, 6));
    // Low-resolution sizes here are 0.3 times the full ones with the fraction dropped: 8 x 6 gives
    // 2.4 x 1.8 and so 2 x 1. The crop below follows the same rule, with 11, 21, 101 and 51
    // becoming 3, 6, 30 and 15.
    EXPECT_EQ(loaded->lowResSize(), QSizeF(2, 1));
    EXPECT_EQ(loaded->lowResRect(), QRectF());

    auto identity = std::make_shared<QXWCropDescription>();
    loaded->setCropDescriptionSilent(identity);
    EXPECT_EQ(loaded->imageSize(), loaded->canvasSize());
    auto crop = std::make_shared<QXWCropDescription>();
    crop->setCropRect(QRectF(11, 21, 101, 51));
    loaded->setCropDescriptionSilent(crop);
    EXPECT_EQ(loaded->lowResRect(), QRectF(3, 6, 30, 15));
    // Changes the description that was already handed over. The image size follows without another
    // setter call, so the processor refers to the shared object and not to a copy of its values.
    crop->setCropRect(QRectF(0, 0, 100, 50));
    EXPECT_EQ(loaded->imageSize(), QSizeF(100, 50));
    EXPECT_EQ(loaded->imageWidth(), 0); // before the first render
    loaded->clearMemory();
    EXPECT_EQ(loaded->canvasSize(), QSizeF(8, 6)); // asked again after being forgotten
}

TEST(Processor, WrappingAnEngineProcessorGivesInitialLayerLayersAndActiveTop)
{
    auto engine = engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(0)});
    auto processor = QXKordProcessor::makeWithKordProcessor(engine);
    EXPECT_EQ(processor->cppProcessor(), engine);
    ASSERT_TRUE(processor->initialLayer());
    EXPECT_TRUE(std::dynamic_pointer_cast<QXIPImageLayer>(processor->initialLayer()));
    ASSERT_EQ(processor->layers().size(), 2);
    EXPECT_EQ(processor->activeLayer(), processor->layers().last());
    EXPECT_FALSE(processor->cropDescription());
    // The initial picture is kept apart from layers(), so the first listed layer corresponds to
    // engine index 1 and not 0.
    EXPECT_EQ(processor->layers().first()->cppLayer(), engine->layerAtIndex(1));
    EXPECT_EQ(processor->layers().first()->parent(), std::shared_ptr<QXParentLayerProtocol>(processor));

    // A wrapped processor has no engine update callback of its own.
    NotificationRecorder updates(kQXImageProcessorDidUpdate);
    engine->addLayer(engineImageLayer(), 0); // a new picture: the engine reports an update
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_EQ(updates.count(), 0);
}

TEST(Processor, CopyIsIndependentAndKeepsTheActiveIndex)
{
    auto source = QXKordProcessor::makeWithKordProcessor(
        engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(0), engineAdjustmentLayer(0)}));
    // The middle layer is chosen because wrapping an engine processor activates the top one by
    // itself; a copy that forgot the index would end up there.
    source->setActiveLayerAndSkipStateDidChangeNotification(source->layers().at(1), true);
    auto copy = QXKordProcessor::makeWithImageProcessor(*source);
    ASSERT_EQ(copy->layers().size(), 3);
    EXPECT_NE(copy->cppProcessor(), source->cppProcessor());
    EXPECT_NE(copy->layers().at(1)->cppLayer(), source->layers().at(1)->cppLayer());
    EXPECT_EQ(copy->activeLayer(), copy->layers().at(1));
}

TEST(Processor, EngineUpdateRunsOnTheMainThreadAndAnnouncesTheLoadState)
{
    auto processor = QXKordProcessor::make();
    NotificationRecorder updates(kQXImageProcessorDidUpdate);
    NotificationRecorder states(kQXImageProcessorStateDidChange);
    // The engine reports a new picture on a thread of its own.
    std::thread engineThread([&] { processor->cppProcessor()->addLayer(engineImageLayer(), 0); });
    engineThread.join();
    // The engine call has returned, but its news still has to reach the main thread, and that
    // takes a running event loop.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return states.count() == 1; }));
    EXPECT_EQ(updates.count(), 1);
    EXPECT_TRUE(updates.allOnMainThread());
    EXPECT_EQ(states.notifications().first().userInfo.value(kQXChangeTypeStateInfoKey).toString(),
        kQXImageProcessorLoadStateDidChangeNotification);
}

TEST(Processor, ComputeUnitCancellationDropsQueuedWorkAndReportsOnTheQueueAfterTheRunningOne)
{
    auto processor = QXKordProcessor::make();
    EXPECT_TRUE(QXComputeUnitsManager::sharedManager().isRegistered(processor.get()));
    std::atomic<bool> reported {false};
    std::atomic<bool> onQueue {false};
    std::atomic<bool> queuedRan {false};
    {
        QueueBlocker blocker(*processor->imageProcessingQueue());
        processor->performOnImageProcessingQueueSync([&] { queuedRan = true; }, false);
        processor->cancelWithCompletionHandler([&] {
            onQueue = processor->imageProcessingQueue()->isCurrent();
            reported = true;
        });
        // Gives a report that came too early the chance to be seen while the queue is still held.
        heliant::test::spinEventLoop(std::chrono::milliseconds(20));
        EXPECT_FALSE(reported.load()); // the running operation goes first
    }
    ASSERT_TRUE(heliant::test::waitUntil([&] { return reported.load(); }));
    EXPECT_TRUE(onQueue.load());
    EXPECT_FALSE(queuedRan.load());
    // Kept as a bare address to look up in the manager after the processor is destroyed; it is not
    // dereferenced.
    QXComputeUnit* unit = processor.get();
    processor.reset();
    EXPECT_FALSE(QXComputeUnitsManager::sharedManager().isRegistered(unit));
}

TEST(Processor, ComputeUnitCancellationDoesNotAnswerForAGoneProcessor)
{
    std::atomic<int> reports {0};
    // Gone before the main thread takes the request.
    {
        auto processor = QXKordProcessor::make();
        // Called from another thread, the request has to be passed to the main thread. That thread
        // doesn't run its event loop until after the reset, so the request finds no processor.
        std::thread caller([&] { processor->cancelWithCompletionHandler([&] { ++reports; }); });
        caller.join();
        processor.reset();
        heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    }
    // Gone while the report waits on the queue: destroying the queue drains it.
    {
        auto processor = QXKordProcessor::make();
        auto blocker = std::make_unique<QueueBlocker>(*processor->imageProcessingQueue());
        processor->cancelWithCompletionHandler([&] { ++reports; });
        // The reset below blocks the main thread while the queue drains, so the blocker has to be
        // released from a second thread. The 20 ms give the destruction time to begin first.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            blocker->release();
        });
        processor.reset();
        releaser.join();
    }
    EXPECT_EQ(reports.load(), 0);
}
