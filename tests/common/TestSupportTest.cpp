/*
 * Checks that a test starts in an existing, empty container folder and that waitUntil both
 * delivers timers and gives up.
 */
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>

using namespace heliant::test;

TEST(TestSupport, EachTestHasItsOwnEmptyContainer)
{
    const QString dir = containerDir();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_TRUE(QDir(dir).isEmpty());
    // The file is left behind on purpose: a container used twice would then fail the isEmpty check
    // above.
    QFile marker(dir + QStringLiteral("/marker"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
}

TEST(TestSupport, WaitUntilDeliversQueuedTimersAndTimesOut)
{
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(waitUntil([&] { return fired; }));
    EXPECT_FALSE(waitUntil([] { return false; }, std::chrono::milliseconds(30)));
}
