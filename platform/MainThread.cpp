/*
 * Moves work onto the application's thread, at once or after a delay, and lets named delayed work
 * be replaced or cancelled. A named schedule records a generation number under its name, then
 * starts a one-shot timer through the main thread. Timers are not stopped: each one compares its
 * number with the recorded one when it fires. The records are shared between threads under one
 * mutex.
 */
#include "platform/MainThread.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <mutex>

namespace platform {

namespace {

// Guards the pending schedules and the generation counter.
std::mutex scheduleMutex;
QHash<QString, quint64>& pendingSchedules()
{
    static QHash<QString, quint64> pending;
    return pending;
}
quint64 nextScheduleGeneration = 1;

void runGuarded(const std::function<void()>& block)
{
    if (block)
        block();
}

} // namespace

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void performOnMainThread(std::function<void()> block, bool wait)
{
    if (!block)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        block();
        return;
    }
    // A blocking queued call to the caller's own thread would deadlock, so this case runs inline.
    if (wait && isMainThread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(
        app, [block = std::move(block)] { runGuarded(block); },
        wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void singleShotOnMainThread(int milliseconds, std::function<void()> block)
{
    if (!block)
        return;
    const int delay = std::max(0, milliseconds);
    // The timer is created on the main thread because it needs a running event loop; the delay
    // counts from there.
    performOnMainThread(
        [delay, block = std::move(block)]() mutable {
            QTimer::singleShot(delay, QCoreApplication::instance(), [block = std::move(block)] { runGuarded(block); });
        },
        false);
}

void scheduleOperation(const QString& name, double delaySeconds, std::function<void()> block)
{
    if (!block)
        return;
    quint64 generation = 0;
    {
        std::lock_guard lock(scheduleMutex);
        generation = nextScheduleGeneration++;
        // Scheduling "save" twice may record 1, then 2. The first timer finds 2 and returns; the
        // second matches and runs.
        pendingSchedules().insert(name, generation);
    }
    // The cap of 24 days is 2,073,600,000 ms, which still fits an int; 25 days would not. NaN and
    // infinity become 0.
    const double seconds = std::isfinite(delaySeconds) ? std::clamp(delaySeconds, 0.0, 86400.0 * 24) : 0.0;
    const int milliseconds = static_cast<int>(std::llround(seconds * 1000.0));
    singleShotOnMainThread(milliseconds, [name, generation, block = std::move(block)] {
        {
            std::lock_guard lock(scheduleMutex);
            auto it = pendingSchedules().find(name);
            if (it == pendingSchedules().end() || it.value() != generation)
                return; // replaced or cancelled
            // Erased and unlocked before the block runs, so the block can schedule the same name
            // again without deadlock.
            pendingSchedules().erase(it);
        }
        block();
    });
}

void cancelScheduledOperation(const QString& name)
{
    std::lock_guard lock(scheduleMutex);
    pendingSchedules().remove(name);
}

bool isOperationScheduled(const QString& name)
{
    std::lock_guard lock(scheduleMutex);
    return pendingSchedules().contains(name);
}

} // namespace platform
