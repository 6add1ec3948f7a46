/*
 * Runs blocks one at a time on a queue's own thread, and tracks groups of tasks until their count
 * returns to zero. A queue and its worker share one state object, so the worker can finish after
 * the queue object is gone. Blocks enter through enqueue and are taken out by the worker's loop,
 * which signals waiters after each one. Groups likewise share their state between copies and hand
 * their notifications to a queue or the main thread. A scoped helper lowers the current thread's
 * scheduling class.
 */
#include "platform/OperationQueue.h"

#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QRunnable>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace platform {

namespace {

// An exception leaving a thread's entry function would end the process, so it is logged here and
// the next operation can run.
void runProtected(const std::function<void()>& block, const QString& queueName)
{
    try {
        block();
    } catch (const std::exception& e) {
        QX_LOG(QStringLiteral("operation on queue \"%1\" threw: %2").arg(queueName, QString::fromUtf8(e.what())));
    } catch (...) {
        QX_LOG(QStringLiteral("operation on queue \"%1\" threw an unknown exception").arg(queueName));
    }
}

} // namespace

// The mutex guards the items, the running and stopping flags, the owner and the worker handle.
struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    struct Item {
        Block block;
        bool synchronous = false;
    };

    QString name;
    // Cleared when the queue object is destroyed, while the state may live on.
    OperationQueue* owner = nullptr;

    mutable std::mutex mutex;
    std::condition_variable wake; // worker: work arrived or stop
    std::condition_variable idleChange; // waiters: an item finished
    std::deque<Item> items;
    bool running = false;
    bool stopping = false;
    std::thread worker;
    std::thread::id workerId;

    // Set for the whole life of a worker's loop; this is how a queue recognises its own thread.
    static thread_local State* current;

    // Called with the mutex held.
    void startWorkerLocked()
    {
        if (worker.joinable())
            return;
        // The thread holds a strong reference, so the state stays valid even when the queue is
        // destroyed by its own operation.
        auto self = shared_from_this();
        worker = std::thread([self] { self->loop(); });
        workerId = worker.get_id();
    }

    bool enqueue(Block block, bool synchronous)
    {
        std::lock_guard lock(mutex);
        // The destructor sets stopping and takes the worker away under one lock, so a block
        // arriving later is refused instead of starting a new thread.
        if (stopping && !worker.joinable())
            return false;
        items.push_back(Item {std::move(block), synchronous});
        startWorkerLocked();
        wake.notify_one();
        return true;
    }

    void loop()
    {
        current = this;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !items.empty() || stopping; });
            // Stopping alone does not end the loop: items still queued are run first.
            if (items.empty())
                break; // stopping and drained
            Item item = std::move(items.front());
            items.pop_front();
            // Set before unlocking, so no waiter sees an empty list and takes the queue for idle
            // while this item runs.
            running = true;
            lock.unlock();
            runProtected(item.block, name);
            // Destructors of captured objects may call back into the queue, which would deadlock
            // under the lock. The item still counts as running until they are done.
            item.block = nullptr; // release captures outside the lock
            lock.lock();
            running = false;
            idleChange.notify_all();
        }
        current = nullptr;
    }
};

thread_local OperationQueue::State* OperationQueue::State::current = nullptr;

OperationQueue::OperationQueue(const QString& name)
    : state_(std::make_shared<State>())
{
    state_->name = name;
    state_->owner = this;
}

OperationQueue::~OperationQueue()
{
    std::thread worker;
    {
        std::lock_guard lock(state_->mutex);
        state_->owner = nullptr;
        state_->stopping = true;
        state_->wake.notify_all();
        worker = std::move(state_->worker);
    }
    if (!worker.joinable())
        return;
    // A thread cannot join itself. Otherwise the join happens without the mutex, which the loop
    // needs in order to drain.
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach(); // destroyed by its own operation: the loop drains and ends by itself
    else
        worker.join();
}

QString OperationQueue::name() const
{
    return state_->name;
}

void OperationQueue::sync(Block block)
{
    if (!block)
        return;
    // Queueing behind the running operation and waiting for it would never end.
    if (isCurrent()) {
        block();
        return;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared with the worker, which may still be inside notify_all when the caller wakes and
    // returns.
    auto completion = std::make_shared<Completion>();
    std::exception_ptr failure;
    // The block and the failure are captured by reference, which holds because this call does not
    // return before the worker has finished with them. The exception is caught here so that it
    // reaches the caller instead of the log.
    const bool queued = state_->enqueue(
        [&block, &failure, completion] {
            try {
                block();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(completion->mutex);
            completion->finished = true;
            completion->done.notify_all();
        },
        true);
    // A stopping queue refuses the block, so it runs on the calling thread.
    if (!queued) {
        block();
        return;
    }
    std::unique_lock lock(completion->mutex);
    completion->done.wait(lock, [&] { return completion->finished; });
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
}

void OperationQueue::async(Block block)
{
    if (!block)
        return;
    if (!state_->enqueue(std::move(block), false))
        QX_LOG(QStringLiteral("queue \"%1\" is stopping; operation dropped").arg(state_->name));
}

void OperationQueue::cancelAllOperations()
{
    // Declared before the lock and therefore destroyed after it is released, as captured objects
    // may use the queue.
    std::vector<Block> dropped; // destroyed outside the lock
    std::lock_guard lock(state_->mutex);
    // Queued items async, sync, async leave just the sync one. The operation already running is
    // not affected.
    for (auto it = state_->items.begin(); it != state_->items.end();) {
        if (it->synchronous) {
            ++it;
        } else {
            dropped.push_back(std::move(it->block));
            it = state_->items.erase(it);
        }
    }
    // Dropping the last items can make the queue idle without any operation finishing.
    state_->idleChange.notify_all();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    if (isCurrent()) {
        QX_LOG(QStringLiteral("waiting for queue \"%1\" from itself; not waiting").arg(state_->name));
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->idleChange.wait(lock, [this] { return state_->items.empty() && !state_->running; });
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(state_->mutex);
    // Two queued items and one running give 3; an operation that asks counts itself.
    return static_cast<int>(state_->items.size()) + (state_->running ? 1 : 0);
}

bool OperationQueue::isCurrent() const
{
    return State::current == state_.get();
}

OperationQueue* OperationQueue::currentQueue()
{
    State* state = State::current;
    if (!state)
        return nullptr;
    // The lock is needed because the destructor clears the owner. The answer is null once the
    // queue object has been destroyed, even while its operations drain.
    std::lock_guard lock(state->mutex);
    return state->owner;
}

ScopedQualityOfService::ScopedQualityOfService(QualityOfService quality)
{
    if (quality != QualityOfService::Background)
        return;
    sched_param param {};
    // A thread outside normal scheduling is left alone. A nested background scope thus changes
    // nothing, and the outer one restores the original class.
    if (pthread_getschedparam(pthread_self(), &previousPolicy_, &param) != 0 || previousPolicy_ != SCHED_OTHER)
        return;
    previousPriority_ = param.sched_priority;
    // Batch and normal scheduling swap freely without privileges (the nice value stays).
    sched_param batch {};
    changed_ = pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch) == 0;
}

// Acts on the calling thread, so the scope must end on the thread where it began.
ScopedQualityOfService::~ScopedQualityOfService()
{
    if (!changed_)
        return;
    sched_param param {};
    param.sched_priority = previousPriority_;
    if (pthread_setschedparam(pthread_self(), previousPolicy_, &param) != 0)
        QX_LOG(QStringLiteral("cannot restore the thread's scheduling"));
}

bool ScopedQualityOfService::isCurrentThreadInBackground()
{
    int policy = 0;
    sched_param param {};
    return pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_BATCH;
}

void runOnGlobalQueue(std::function<void()> block)
{
    if (!block)
        return;
    QThreadPool::globalInstance()->start([block = std::move(block)] { runProtected(block, QStringLiteral("global")); });
}

// MARK: DispatchGroup

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    int count = 0;
    std::vector<std::function<void()>> notifications;
};

DispatchGroup::DispatchGroup()
    : state_(std::make_shared<State>())
{
}

void DispatchGroup::enter()
{
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(state_->mutex);
        // An unmatched call is logged and the count stays at 0.
        if (state_->count <= 0) {
            QX_LOG(QStringLiteral("leave() without a matching enter()"));
            return;
        }
        if (--state_->count == 0) {
            // With a count of 2, the first leave gives 1 and the second fires the notifications.
            // Swapping them out makes each fire once, and they run unlocked because they may use
            // the group again.
            ready.swap(state_->notifications);
            state_->emptied.notify_all();
        }
    }
    for (auto& n : ready)
        n();
}

std::function<void()> DispatchGroup::deliveryOn(OperationQueue& queue, std::function<void()> block)
{
    std::weak_ptr<OperationQueue::State> weakQueue = queue.state_;
    return [weakQueue, block = std::move(block)] {
        // Nothing is kept alive for the notification's sake: if the state is gone the block is
        // dropped silently, and if a draining worker still holds it, the refusal is logged.
        if (auto state = weakQueue.lock()) {
            if (!state->enqueue(block, false))
                QX_LOG(QStringLiteral("queue \"%1\" has gone; group notification dropped").arg(state->name));
        }
    };
}

void DispatchGroup::notify(OperationQueue& queue, std::function<void()> block)
{
    if (!block)
        return;
    auto deliver = deliveryOn(queue, std::move(block));
    {
        std::lock_guard lock(state_->mutex);
        // Checked and stored under one lock, so the last leave cannot slip in between and miss the
        // notification.
        if (state_->count > 0) {
            state_->notifications.push_back(std::move(deliver));
            return;
        }
    }
    deliver();
}

void DispatchGroup::notifyOnMainThread(std::function<void()> block)
{
    if (!block)
        return;
    auto deliver = [block = std::move(block)] { performOnMainThread(block, false); };
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.push_back(std::move(deliver));
            return;
        }
    }
    deliver();
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state_->mutex);
    // Answers true at once when the count is already zero, even with a zero timeout.
    return state_->emptied.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void DispatchGroup::wait()
{
    std::unique_lock lock(state_->mutex);
    state_->emptied.wait(lock, [this] { return state_->count == 0; });
}

void DispatchGroup::async(OperationQueue& queue, std::function<void()> block)
{
    // Entered before queueing, so a wait that follows this call already counts the task. The block
    // captures a copy of the group, which may outlive this object.
    enter();
    queue.async([group = *this, block = std::move(block)]() mutable {
        if (block)
            block();
        group.leave();
    });
}

} // namespace platform
