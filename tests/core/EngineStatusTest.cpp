#include "engine/Status.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

struct Logged {
    kord::Status status;
    std::string line;
    QString expectedPrefix;
};

// A failure made here: the line the engine logs and the prefix the platform layer would write
// for the same place.
Logged failHere(kord::StatusCode code)
{
    testing::internal::CaptureStderr();
    // Both on one line, so that file, line and function agree.
    Logged out {KORD_FAIL(code, "cannot read %s", "a.jpg"), {}, platform::logPrefix(__FILE__, __LINE__, Q_FUNC_INFO)};
    out.line = testing::internal::GetCapturedStderr();
    return out;
}

} // namespace

// The engine logs a failure once, where it is made, in the platform layer's form; a
// cancellation is no failure and is not logged.
TEST(EngineStatus, FailureIsLoggedOnceInThePlatformForm)
{
    Logged failed = failHere(kord::StatusCode::NotFound);
    EXPECT_FALSE(failed.status.ok());
    EXPECT_EQ(failed.status.code(), kord::StatusCode::NotFound);
    EXPECT_EQ(failed.status.message(), "cannot read a.jpg");
    EXPECT_EQ(QString::fromStdString(failed.line), failed.expectedPrefix + QStringLiteral("cannot read a.jpg\n"));

    Logged cancelled = failHere(kord::StatusCode::Cancelled);
    EXPECT_TRUE(cancelled.status.isCancelled());
    EXPECT_EQ(cancelled.line, "");

    kord::Status written {kord::StatusCode::Damaged, "old"};
    EXPECT_TRUE(kord::report(&written, {}));
    EXPECT_TRUE(written.ok());
    EXPECT_FALSE(kord::report(nullptr, kord::Status::cancelled()));
}
