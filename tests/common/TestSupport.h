#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace heliant::test {

// Spins the Qt event loop until `condition` holds or `timeout` passes.
// Answers whether the condition held.
bool waitUntil(const std::function<bool()>& condition,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Spins the Qt event loop for `duration`, delivering timers and queued calls.
void spinEventLoop(std::chrono::milliseconds duration);

// The temporary container folder of the running test (also in HELIANT_CONTAINER_DIR).
// Every test gets a fresh one; it is removed when the test ends.
QString containerDir();

// A fresh temporary folder inside the container of the running test.
QString makeTempDir(const QString& name = QStringLiteral("tmp"));

// tests/data of the source tree.
QString testDataDir();

// The shared bracket fixtures, or an empty string when they are not on this machine.
QString sharedFixturesDir();

} // namespace heliant::test
