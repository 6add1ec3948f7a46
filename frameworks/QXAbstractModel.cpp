/*
 * Keeps a model's observers in a list that the model owns and each observer refers back to weakly,
 * so either side can be destroyed first. Adding registers in both places; an observer's destructor
 * walks its weak references and erases itself from the lists still alive. Notification copies the
 * list, then checks each entry again before calling it.
 */
#include "frameworks/QXAbstractModel.h"

#include <algorithm>

struct QXObserverList {
    mutable std::recursive_mutex mutex;
    std::vector<QXAbstractModelObservingProtocol*> observers;
};

QXAbstractModelObservingProtocol::~QXAbstractModelObservingProtocol()
{
    std::lock_guard lock(observedMutex_);
    for (const auto& weak : observed_) {
        if (auto list = weak.lock()) {
            std::lock_guard listLock(list->mutex);
            std::erase(list->observers, this);
        }
    }
}

QXAbstractModel::QXAbstractModel()
    : observers_(std::make_shared<QXObserverList>())
{
}

// A copy is a new model: it starts without observers.
QXAbstractModel::QXAbstractModel(const QXAbstractModel&)
    : QXAbstractModel()
{
}

QXAbstractModel::~QXAbstractModel() = default;

void QXAbstractModel::addObserver(QXAbstractModelObservingProtocol* observer)
{
    if (!observer)
        return;
    {
        std::lock_guard lock(observers_->mutex);
        if (std::find(observers_->observers.begin(), observers_->observers.end(), observer)
            != observers_->observers.end())
            return;
        observers_->observers.push_back(observer);
    }
    // The list mutex is released by now: the observer's destructor takes observedMutex_ first and
    // the list mutex second, so holding both here in the opposite order could deadlock.
    std::lock_guard lock(observer->observedMutex_);
    // Drops references to models already destroyed, so a long-lived observer does not collect
    // them.
    std::erase_if(observer->observed_, [](const std::weak_ptr<QXObserverList>& w) { return w.expired(); });
    observer->observed_.push_back(observers_);
}

void QXAbstractModel::removeObserver(QXAbstractModelObservingProtocol* observer)
{
    if (!observer)
        return;
    std::lock_guard lock(observers_->mutex);
    std::erase(observers_->observers, observer);
}

bool QXAbstractModel::hasObserver(const QXAbstractModelObservingProtocol* observer) const
{
    std::lock_guard lock(observers_->mutex);
    return std::find(observers_->observers.begin(), observers_->observers.end(), observer)
        != observers_->observers.end();
}

int QXAbstractModel::observerCount() const
{
    std::lock_guard lock(observers_->mutex);
    return static_cast<int>(observers_->observers.size());
}

// Returning a copy lets observers be added or removed during a notification without invalidating
// the loop.
std::vector<QXAbstractModelObservingProtocol*> QXAbstractModel::snapshot() const
{
    std::lock_guard lock(observers_->mutex);
    return observers_->observers;
}

void QXAbstractModel::notifyAboutChanges()
{
    notifyObserversWithSelector(&QXAbstractModelObservingProtocol::handleChangesWith, this);
}
