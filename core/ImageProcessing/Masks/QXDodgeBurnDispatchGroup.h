#pragma once

#include "platform/OperationQueue.h"

#include <functional>
#include <memory>

// One process-wide group that asynchronous mask operations join for their whole duration,
// so that code can wait until every pending mask operation has completed.
class QXDodgeBurnDispatchGroup {
public:
    QXDodgeBurnDispatchGroup() = default;

    static std::shared_ptr<QXDodgeBurnDispatchGroup> shared();

    void enter() { group_.enter(); }
    void leave() { group_.leave(); }
    // Runs `block` on `queue` once the group is empty (at once when it already is).
    void notifyOnQueueBlock(platform::OperationQueue& queue, std::function<void()> block);
    // The same with the main thread as the queue.
    void notifyOnMainQueueBlock(std::function<void()> block) { group_.notifyOnMainThread(std::move(block)); }

    platform::DispatchGroup group() const { return group_; }
    void setGroup(const platform::DispatchGroup& group) { group_ = group; }

private:
    platform::DispatchGroup group_;
};
