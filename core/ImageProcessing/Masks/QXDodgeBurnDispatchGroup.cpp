#include "core/ImageProcessing/Masks/QXDodgeBurnDispatchGroup.h"

std::shared_ptr<QXDodgeBurnDispatchGroup> QXDodgeBurnDispatchGroup::shared()
{
    static const std::shared_ptr<QXDodgeBurnDispatchGroup> instance = std::make_shared<QXDodgeBurnDispatchGroup>();
    return instance;
}

void QXDodgeBurnDispatchGroup::notifyOnQueueBlock(platform::OperationQueue& queue, std::function<void()> block)
{
    group_.notify(queue, std::move(block));
}
