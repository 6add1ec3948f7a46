#pragma once

#include "core/ImageProcessing/Engine/QXKordHandles.h"
#include "platform/OperationQueue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>

// One cancellable render on a processing queue. Its flags are read and written from the
// main thread and the queue, so they are atomic.
class QXIPProcessOperation {
public:
    using Block = std::function<void(QXIPProcessOperation& operation)>;

    QXIPProcessOperation() = default;
    explicit QXIPProcessOperation(Block block) : block_(std::move(block)) { }

    // When set, a render that finishes normally keeps its results but calls no completion.
    bool cancelCompletion() const { return cancelCompletion_.load(); }
    void setCancelCompletion(bool cancel) { cancelCompletion_.store(cancel); }
    // The interruption flag handed to the engine with the render settings.
    QXKordInterruptionFlagHandle processingInterrupted() const { return processingInterrupted_; }

    void cancel()
    {
        cancelled_.store(true);
        std::lock_guard lock(waitMutex_);
        changed_.notify_all();
    }
    bool isCancelled() const { return cancelled_.load(); }
    bool isFinished() const { return finished_.load(); }

    platform::QualityOfService qualityOfService() const { return qualityOfService_.load(); }
    void setQualityOfService(platform::QualityOfService quality) { qualityOfService_.store(quality); }

    // Runs the block once, with the operation's quality of service, unless cancelled before
    // it started.
    void start()
    {
        started_.store(true);
        if (!cancelled_.load() && block_) {
            platform::ScopedQualityOfService quality(qualityOfService_.load());
            block_(*this);
        }
        {
            std::lock_guard lock(waitMutex_);
            finished_.store(true);
        }
        changed_.notify_all();
    }
    // Returns once the operation has finished, or at once when it was cancelled before it
    // started (a cancelled queue may never start it).
    void waitUntilFinished()
    {
        std::unique_lock lock(waitMutex_);
        changed_.wait(lock, [this] { return finished_.load() || (cancelled_.load() && !started_.load()); });
    }

private:
    Block block_;
    std::atomic<platform::QualityOfService> qualityOfService_ {platform::QualityOfService::Default};
    std::atomic<bool> cancelCompletion_ {false};
    std::atomic<bool> cancelled_ {false};
    std::atomic<bool> finished_ {false};
    std::atomic<bool> started_ {false};
    std::mutex waitMutex_;
    std::condition_variable changed_;
    const QXKordInterruptionFlagHandle processingInterrupted_ = kord::makeInterruptionFlag();
};
