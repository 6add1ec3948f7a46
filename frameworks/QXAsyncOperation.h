#pragma once

// Base of asynchronous operations: the subclass does its work in main(), checks
// isCancelled() and calls complete() when it is done, possibly later from another thread.

#include "platform/OperationQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QXAsyncOperation : public std::enable_shared_from_this<QXAsyncOperation> {
public:
    virtual ~QXAsyncOperation() = default;

    // Runs main() on `queue`; `completion` follows complete() once. A cancelled operation
    // completes without running main().
    void startOnQueue(platform::OperationQueue& queue, std::function<void()> completion);
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    // Calls the completion; later calls do nothing.
    void complete();

protected:
    virtual void main() = 0;

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::function<void()> completion_;
};
