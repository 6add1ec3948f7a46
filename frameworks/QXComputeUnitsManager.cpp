/*
 * Keeps a process-wide list of live compute units and can ask them all to stop, telling the caller
 * when the last one has reported. The list holds plain pointers that the manager does not own; a
 * unit's base destructor takes it off the list. One recursive mutex guards the list, so a unit can
 * call back into the manager on the same thread while it is being told to cancel.
 */
#include "frameworks/QXComputeUnitsManager.h"

#include <algorithm>
#include <atomic>
#include <memory>

QXComputeUnit::~QXComputeUnit()
{
    QXComputeUnitsManager::sharedManager().unregisterComputeUnit(this);
}

QXComputeUnitsManager& QXComputeUnitsManager::sharedManager()
{
    static QXComputeUnitsManager manager;
    return manager;
}

void QXComputeUnitsManager::registerComputeUnit(QXComputeUnit* unit)
{
    if (!unit)
        return;
    std::lock_guard lock(mutex_);
    if (std::find(units_.begin(), units_.end(), unit) == units_.end())
        units_.push_back(unit);
}

void QXComputeUnitsManager::unregisterComputeUnit(QXComputeUnit* unit)
{
    std::lock_guard lock(mutex_);
    std::erase(units_, unit);
}

bool QXComputeUnitsManager::isRegistered(const QXComputeUnit* unit) const
{
    std::lock_guard lock(mutex_);
    return std::find(units_.begin(), units_.end(), unit) != units_.end();
}

int QXComputeUnitsManager::computeUnitCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(units_.size());
}

void QXComputeUnitsManager::cancelAllWithCompletionHandler(std::function<void()> completion)
{
    // The lock is held while the units are told, so that none is destroyed meanwhile.
    std::lock_guard lock(mutex_);
    // A copy, because a unit being told may unregister itself or others on this thread, which
    // would upset a loop over units_ itself.
    const std::vector<QXComputeUnit*> units = units_;
    if (units.empty()) {
        if (completion)
            completion();
        return;
    }
    // The full count is set before any unit is told, so one that reports at once cannot bring it
    // to zero early. Shared ownership keeps the counter and the completion alive for reports that
    // arrive after this function has returned.
    auto remaining = std::make_shared<std::atomic<int>>(static_cast<int>(units.size()));
    auto done = std::make_shared<std::function<void()>>(std::move(completion));
    for (QXComputeUnit* unit : units) {
        auto reported = std::make_shared<std::atomic<bool>>(false);
        auto report = [remaining, done, reported] {
            if (reported->exchange(true))
                return; // a unit that reports twice counts once
            if (--*remaining == 0 && *done)
                (*done)();
        };
        if (std::find(units_.begin(), units_.end(), unit) == units_.end())
            report(); // gone while an earlier unit was told
        else
            unit->cancelWithCompletionHandler(report);
    }
}
