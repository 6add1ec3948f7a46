#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A serial queue: one operation at a time, in the order given, on the queue's own
// thread (started on first use). Destroying the queue drains what is queued, then ends
// the thread; a queue destroyed by one of its own operations finishes its work and ends
// the thread once the rest has run.
class OperationQueue {
public:
    using Block = std::function<void()>;

    explicit OperationQueue(const QString& name = QString());
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    QString name() const;

    // Runs inline when called on this queue; otherwise queues the block behind the pending
    // ones and waits for it. A synchronous block is not cancelled by cancelAllOperations.
    void sync(Block block);

    // Always queues, also from the queue itself.
    void async(Block block);

    // Drops every queued asynchronous block that has not started.
    void cancelAllOperations();

    // Waits until nothing is queued or running. Called on the queue itself it would never
    // return, so there it logs and returns at once.
    void waitUntilAllOperationsAreFinished();

    // Queued or running operations.
    int operationCount() const;

    bool isCurrent() const;
    // The queue whose operation is running on this thread, or null.
    static OperationQueue* currentQueue();

    struct State;

private:
    friend class DispatchGroup;
    std::shared_ptr<State> state_;
};

// How urgent work is. Background work runs in the scheduler's batch class, which gives way
// to interactive threads; the others keep the thread's normal scheduling.
enum class QualityOfService { Default, UserInitiated, Background };

// Runs the current thread with a quality of service until destroyed, then restores the
// thread's previous scheduling.
class ScopedQualityOfService {
public:
    explicit ScopedQualityOfService(QualityOfService quality);
    ~ScopedQualityOfService();
    ScopedQualityOfService(const ScopedQualityOfService&) = delete;
    ScopedQualityOfService& operator=(const ScopedQualityOfService&) = delete;

    // Whether the current thread runs in the background class now.
    static bool isCurrentThreadInBackground();

private:
    bool changed_ = false;
    int previousPolicy_ = 0;
    int previousPriority_ = 0;
};

// Runs `block` on the process-wide concurrent pool (QThreadPool::globalInstance()).
void runOnGlobalQueue(std::function<void()> block);

// Waits for a set of tasks: enter() before each, leave() after it. Copies share one group.
class DispatchGroup {
public:
    DispatchGroup();

    void enter();
    void leave();

    // Runs `block` on `queue` (asynchronously) once the group is empty; at once when it
    // already is. The queue is held weakly: a queue destroyed meanwhile drops the block.
    void notify(OperationQueue& queue, std::function<void()> block);
    // The same on the main thread (always queued).
    void notifyOnMainThread(std::function<void()> block);

    // Answers true when the group became empty within `timeout`.
    bool wait(std::chrono::milliseconds timeout);
    void wait();

    // enter(), then `block` on `queue`, then leave().
    void async(OperationQueue& queue, std::function<void()> block);

    struct State;

private:
    static std::function<void()> deliveryOn(OperationQueue& queue, std::function<void()> block);
    std::shared_ptr<State> state_;
};

} // namespace platform
