/*
 * Checks how work reaches the main thread: run at once, queued, delayed under a name, or sent from
 * another thread. Queued and delayed blocks run only while the main event loop turns, so the tests
 * spin it with waitUntil() or spinEventLoop() before they look at results.
 */
#include "platform/MainThread.h"

#include "platform/OperationQueue.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(MainThread, PerformWaitingRunsInlineOnMainAndWaitsFromOtherThreads)
{
    ASSERT_TRUE(isMainThread());
    bool ran = false;
    // Waiting on the main thread for itself would never end, so the block has to run inside the
    // call.
    performOnMainThread([&] { ran = true; }, true);
    EXPECT_TRUE(ran); // inline

    bool queued = false;
    performOnMainThread([&] { queued = true; }, false);
    EXPECT_FALSE(queued); // not waiting: queued even from the main thread
    EXPECT_TRUE(heliant::test::waitUntil([&] { return queued; }, 10s));

    std::atomic<bool> waitedRanOnMain {false};
    std::atomic<bool> returned {false};
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        performOnMainThread([&] { waitedRanOnMain = isMainThread(); }, true);
        returned = true; // only after the block ran
        EXPECT_TRUE(waitedRanOnMain);
    });
    // The worker is blocked until the main thread runs its block, so the loop must turn before
    // join(); joining first would deadlock.
    EXPECT_TRUE(heliant::test::waitUntil([&] { return returned.load(); }, 10s));
    worker.join();
    EXPECT_TRUE(waitedRanOnMain);
}

TEST(MainThread, ScheduledOperationOfTheSameNameReplacesThePendingOne)
{
    std::vector<int> ran;
    scheduleOperation(QStringLiteral("save"), 0.05, [&] { ran.push_back(1); });
    // Takes the place of the first "save", so 1 never appears in the list; "other" has no delay
    // and comes ahead, giving 3, 2.
    scheduleOperation(QStringLiteral("save"), 0.05, [&] { ran.push_back(2); });
    scheduleOperation(QStringLiteral("other"), 0.0, [&] { ran.push_back(3); });
    EXPECT_TRUE(isOperationScheduled(QStringLiteral("save")));
    EXPECT_TRUE(ran.empty()); // never inline
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !isOperationScheduled(QStringLiteral("save")); }, 10s));
    // Twice the 50 ms delay, so a replaced block that was still pending would show up.
    heliant::test::spinEventLoop(100ms);
    EXPECT_EQ(ran, (std::vector<int> {3, 2}));
}

TEST(MainThread, CancelledScheduleDoesNotRunAndScheduleFromAnotherThreadRunsOnMain)
{
    bool cancelledRan = false;
    scheduleOperation(QStringLiteral("c"), 0.02, [&] { cancelledRan = true; });
    cancelScheduledOperation(QStringLiteral("c"));
    EXPECT_FALSE(isOperationScheduled(QStringLiteral("c")));

    std::atomic<bool> onMain {false};
    std::atomic<bool> ran {false};
    OperationQueue queue(QStringLiteral("scheduler"));
    queue.sync([&] {
        scheduleOperation(QStringLiteral("bg"), 0.01, [&] {
            onMain = isMainThread();
            ran = true;
        });
    });
    EXPECT_TRUE(heliant::test::waitUntil([&] { return ran.load(); }, 10s));
    EXPECT_TRUE(onMain);
    // Outlasts the 20 ms delay of the cancelled block, which would have run by now.
    heliant::test::spinEventLoop(80ms);
    EXPECT_FALSE(cancelledRan);
}

TEST(MainThread, SingleShotRunsOnceLater)
{
    int count = 0;
    singleShotOnMainThread(10, [&] { ++count; });
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(heliant::test::waitUntil([&] { return count == 1; }, 10s));
    // A repeating 10 ms timer would fire again during these 50 ms and raise the count above 1.
    heliant::test::spinEventLoop(50ms);
    EXPECT_EQ(count, 1);
}
