#pragma once

#include <QString>

#include <functional>

namespace platform {

// The main thread is the thread of the Qt application object.
bool isMainThread();

// Runs `block` on the main thread. With `wait`, the caller blocks until it has run; from
// the main thread itself a waiting call runs inline. Without `wait` the block is always
// queued, also from the main thread. Without an application object the block runs inline.
void performOnMainThread(std::function<void()> block, bool wait);

// Runs `block` once on the main thread after `delaySeconds`. A new schedule under the same
// name replaces the pending one (only the latest runs). Callable from any thread.
void scheduleOperation(const QString& name, double delaySeconds, std::function<void()> block);
void cancelScheduledOperation(const QString& name);
bool isOperationScheduled(const QString& name);

// A one-shot timer on the main loop.
void singleShotOnMainThread(int milliseconds, std::function<void()> block);

} // namespace platform
