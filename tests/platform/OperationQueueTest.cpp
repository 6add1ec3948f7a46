/*
 * Drives a serial work queue and a dispatch group from several threads and checks order, blocking,
 * cancellation, destruction and exceptions. Most tests hold the queue busy with a Gate inside its
 * first operation, arrange further work behind it, then release the gate and look at the outcome.
 * Plain locals written by operations are read only after a sync, a join or a wait for the queue,
 * while values polled in between are atomic.
 */
#include "platform/OperationQueue.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Holds a queue busy until released.
struct Gate {
    // The mutex guards both flags, and the one condition variable serves both directions:
    // `entered` tells the test that the worker has arrived, `open` tells the worker to go on.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;

    // Announces itself before it waits. The wait gives up the mutex, so waitEntered() and
    // release() can get in while the worker is held here.
    void block()
    {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void waitEntered()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return entered; });
    }
    // `open` is never reset, so a gate works once: a block() that comes after the release passes
    // straight through, and no wake-up is lost.
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

} // namespace

TEST(OperationQueue, AsyncRunsInOrderOffTheCallingThread)
{
    OperationQueue queue(QStringLiteral("ipq_order"));
    EXPECT_EQ(queue.name(), QStringLiteral("ipq_order"));
    // Needs no lock: only queue operations write it, and the test reads it after the wait below.
    std::vector<int> order;
    std::thread::id workerThread;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            workerThread = std::this_thread::get_id();
        });
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueue, SyncFromAnotherThreadWaitsBehindPendingWork)
{
    OperationQueue queue(QStringLiteral("ipq_sync"));
    Gate gate;
    std::atomic<bool> asyncDone {false};
    queue.async([&] {
        gate.block();
        asyncDone = true;
    });
    // Makes sure the queue is really occupied before the other thread calls sync(); otherwise the
    // sync block might run first.
    gate.waitEntered();

    std::atomic<bool> syncReturned {false};
    bool ranOnQueue = false;
    bool sawAsyncDone = false;
    std::thread caller([&] {
        queue.sync([&] {
            ranOnQueue = queue.isCurrent();
            sawAsyncDone = asyncDone;
        });
        syncReturned = true;
    });
    // Gives the caller time to reach sync(). A slow caller cannot make the next check fail, since
    // sync() cannot return before the gate opens.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(syncReturned); // still waiting: the queue is busy
    gate.release();
    caller.join();
    EXPECT_TRUE(syncReturned);
    EXPECT_TRUE(ranOnQueue);
    EXPECT_TRUE(sawAsyncDone);
}

TEST(OperationQueue, SyncOnTheQueueRunsInlineAsyncOnTheQueueIsQueued)
{
    OperationQueue queue(QStringLiteral("ipq_inline"));
    std::vector<QString> trace;
    queue.sync([&] {
        trace.push_back(QStringLiteral("outer start"));
        // Queueing this and waiting for it would block for ever, as the outer block occupies the
        // queue. The async one goes behind the outer block instead, so it comes after "outer end".
        queue.sync([&] { trace.push_back(QStringLiteral("inner sync")); });
        queue.async([&] { trace.push_back(QStringLiteral("inner async")); });
        trace.push_back(QStringLiteral("outer end"));
    });
    // The inner async block runs only after the outer sync block has ended, so the trace is not
    // complete until the queue is empty.
    queue.waitUntilAllOperationsAreFinished();
    const std::vector<QString> expected {QStringLiteral("outer start"), QStringLiteral("inner sync"),
        QStringLiteral("outer end"), QStringLiteral("inner async")};
    EXPECT_EQ(trace, expected);
}

TEST(OperationQueue, CurrentQueueAndIsCurrent)
{
    OperationQueue a(QStringLiteral("a"));
    OperationQueue b(QStringLiteral("b"));
    EXPECT_FALSE(a.isCurrent());
    EXPECT_EQ(OperationQueue::currentQueue(), nullptr);
    OperationQueue* seenOnA = nullptr;
    OperationQueue* seenOnBFromA = nullptr;
    // Starts as true so that the final check fails if the inner block never runs.
    bool aCurrentInsideB = true;
    a.sync([&] {
        seenOnA = OperationQueue::currentQueue();
        b.sync([&] {
            seenOnBFromA = OperationQueue::currentQueue();
            // The operation of `a` is still unfinished here, waiting for `b`, yet only `b` counts
            // as current.
            aCurrentInsideB = a.isCurrent();
        });
    });
    EXPECT_EQ(seenOnA, &a);
    EXPECT_EQ(seenOnBFromA, &b);
    EXPECT_FALSE(aCurrentInsideB);
}

TEST(OperationQueue, CancelDropsPendingAsyncWorkButNotTheRunningOneOrSyncWaiters)
{
    OperationQueue queue(QStringLiteral("cancel"));
    Gate gate;
    std::atomic<int> ran {0};
    queue.async([&] {
        gate.block();
        ++ran;
    });
    gate.waitEntered();
    // Each of these adds 100, so a single one that escaped the cancellation would turn the final 1
    // into 101.
    for (int i = 0; i < 10; ++i)
        queue.async([&] { ran += 100; });

    std::atomic<bool> syncRan {false};
    std::thread waiter([&] { queue.sync([&] { syncRan = true; }); });
    // One running, ten pending and one sync waiter make 12. Cancelling before the waiter is queued
    // would not test that it survives.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return queue.operationCount() == 12; }, 10s));
    queue.cancelAllOperations();
    EXPECT_EQ(queue.operationCount(), 2); // the running one and the sync waiter
    gate.release();
    waiter.join();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(syncRan);
}

TEST(OperationQueue, DestructionDrainsQueuedWork)
{
    std::atomic<int> ran {0};
    {
        OperationQueue queue(QStringLiteral("drain"));
        // Twenty operations of at least a millisecond each leave work pending when the scope ends,
        // so the destructor has to finish it before it returns.
        for (int i = 0; i < 20; ++i)
            queue.async([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_EQ(ran, 20);
}

TEST(OperationQueue, DestroyedByItsOwnOperation)
{
    std::atomic<bool> after {false};
    Gate gate;
    auto* queue = new OperationQueue(QStringLiteral("self"));
    // Holds the queue until the delete and the operation after it are both queued. After release()
    // the test must not touch `queue`, which may already be deleted, so it polls `after` instead.
    queue->async([&] { gate.block(); });
    queue->async([queue] { delete queue; });
    queue->async([&] { after = true; }); // queued before the delete runs: still drained
    gate.release();
    EXPECT_TRUE(heliant::test::waitUntil([&] { return after.load(); }, 10s));
}

TEST(OperationQueue, WaitFromTheQueueItselfReturns)
{
    OperationQueue queue(QStringLiteral("self-wait"));
    bool returned = false;
    queue.sync([&] {
        queue.async([] {});
        // The calling operation is itself unfinished and the async one is stuck behind it, so
        // waiting for either from here would never end.
        queue.waitUntilAllOperationsAreFinished();
        returned = true;
    });
    EXPECT_TRUE(returned);
}

TEST(OperationQueue, ThrowingOperationDoesNotStopTheQueue)
{
    OperationQueue queue(QStringLiteral("throw"));
    std::atomic<bool> after {false};
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([&] { after = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(after);
    // An exception in an async operation stays inside the queue, while one in a sync block is
    // passed on to the caller.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("sync boom"); }), std::runtime_error);
}

TEST(OperationQueue, SerialUnderConcurrentProducers)
{
    OperationQueue queue(QStringLiteral("serial"));
    std::atomic<int> inside {0};
    std::atomic<int> maxInside {0};
    int counter = 0; // unsynchronised on purpose: the queue serialises
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto body = [&] {
                    // If two bodies overlapped, `now` would reach 2 and `maxInside` would keep it.
                    const int now = ++inside;
                    maxInside = std::max(maxInside.load(), now);
                    ++counter;
                    --inside;
                };
                if (i % 2)
                    queue.async(body);
                else
                    queue.sync(body);
            }
        });
    for (auto& p : producers)
        p.join();
    // The last round of each producer, i = 199, is async, so joining the producers does not yet
    // mean that all 4 * 200 bodies have run.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(counter, 800);
    EXPECT_EQ(maxInside, 1);
}

TEST(DispatchGroup, WaitAndNotify)
{
    OperationQueue queue(QStringLiteral("group"));
    OperationQueue notifyQueue(QStringLiteral("notify"));
    DispatchGroup group;
    EXPECT_TRUE(group.wait(0ms)); // empty

    std::atomic<int> done {0};
    std::atomic<int> doneAtNotify {-1};
    std::atomic<bool> notifiedOnQueue {false};
    Gate gate;
    group.async(queue, [&] { gate.block(); ++done; });
    for (int i = 0; i < 5; ++i) {
        // Entered before the work is handed over; done inside the task, the group could look empty
        // before the task starts.
        group.enter();
        runOnGlobalQueue([&] { ++done; group.leave(); });
    }
    group.notify(notifyQueue, [&] {
        doneAtNotify = done.load();
        notifiedOnQueue = notifyQueue.isCurrent();
    });
    bool mainNotified = false;
    group.notifyOnMainThread([&] { mainNotified = true; });

    EXPECT_FALSE(group.wait(30ms)); // the gate holds one task
    EXPECT_EQ(doneAtNotify, -1);
    gate.release();
    EXPECT_TRUE(group.wait(10s));
    // The notification is an operation of its own on the other queue, so it may still be pending
    // when wait() returns. It must see all 6 tasks done: the gated one and the five global ones.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return doneAtNotify != -1; }, 10s));
    EXPECT_EQ(doneAtNotify, 6);
    EXPECT_TRUE(notifiedOnQueue);
    EXPECT_TRUE(heliant::test::waitUntil([&] { return mainNotified; }, 10s));
}

TEST(DispatchGroup, NotifyOnEmptyGroupRunsSoonAndDestroyedQueueDropsIt)
{
    DispatchGroup group;
    std::atomic<bool> ran {false};
    {
        OperationQueue queue(QStringLiteral("q"));
        group.notify(queue, [&] { ran = true; });
    }
    EXPECT_TRUE(ran); // queued at once, drained by the destruction

    std::atomic<bool> late {false};
    group.enter();
    {
        OperationQueue gone(QStringLiteral("gone"));
        // The group is not empty, so this stays pending while its queue is destroyed. The later
        // leave() empties the group and must drop the block rather than use the dead queue.
        group.notify(gone, [&] { late = true; });
    }
    group.leave();
    EXPECT_FALSE(late);
}
