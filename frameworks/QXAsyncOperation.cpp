/*
 * Queues an operation and delivers its completion once; finished_ is never reset, so each object
 * serves one run. It must be owned by a shared_ptr for shared_from_this.
 */
#include "frameworks/QXAsyncOperation.h"

void QXAsyncOperation::startOnQueue(platform::OperationQueue& queue, std::function<void()> completion)
{
    {
        std::lock_guard lock(mutex_);
        completion_ = std::move(completion);
    }
    // The queue holds the operation until it has run.
    queue.async([self = shared_from_this()] {
        if (self->isCancelled())
            self->complete();
        else
            self->main();
    });
}

void QXAsyncOperation::complete()
{
    if (finished_.exchange(true))
        return;
    // Moved out under the lock but called without it, so the completion may call back into the
    // operation.
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    if (completion)
        completion();
}
