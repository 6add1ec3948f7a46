#pragma once

#include <functional>
#include <mutex>
#include <vector>

// Something that computes and can be asked to stop. Destroying a unit unregisters it.
class QXComputeUnit {
public:
    virtual ~QXComputeUnit();
    // Stop what is running and call `completion` (on any thread) once stopped. Must not
    // wait for another unit's destruction.
    virtual void cancelWithCompletionHandler(std::function<void()> completion) = 0;
};

class QXComputeUnitsManager {
public:
    static QXComputeUnitsManager& sharedManager();

    // Registered until unregistered or destroyed; registering twice keeps one entry.
    void registerComputeUnit(QXComputeUnit* unit);
    void unregisterComputeUnit(QXComputeUnit* unit);
    bool isRegistered(const QXComputeUnit* unit) const;
    int computeUnitCount() const;

    // Sends cancelWithCompletionHandler to every registered unit; `completion` runs once
    // all of them have reported (at once when none is registered).
    void cancelAllWithCompletionHandler(std::function<void()> completion);

private:
    QXComputeUnitsManager() = default;
    mutable std::recursive_mutex mutex_;
    std::vector<QXComputeUnit*> units_;
};
