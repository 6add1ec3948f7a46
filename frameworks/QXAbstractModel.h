#pragma once

#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

class QXAbstractModel;
struct QXObserverList;

// Base of every model observer. Observers are held by address, not owned: an observer
// leaves the lists of every model it observes when it is destroyed.
class QXAbstractModelObservingProtocol {
public:
    QXAbstractModelObservingProtocol() = default;
    QXAbstractModelObservingProtocol(const QXAbstractModelObservingProtocol&) : QXAbstractModelObservingProtocol() { }
    QXAbstractModelObservingProtocol& operator=(const QXAbstractModelObservingProtocol&) { return *this; }
    virtual ~QXAbstractModelObservingProtocol();

    // The general change call (notifyAboutChanges).
    virtual void handleChangesWith(QXAbstractModel* sender) { (void)sender; }

private:
    friend class QXAbstractModel;
    std::mutex observedMutex_;
    std::vector<std::weak_ptr<QXObserverList>> observed_;
};

// An observable model: a list of observers, and calls on each of them.
class QXAbstractModel {
public:
    QXAbstractModel();
    QXAbstractModel(const QXAbstractModel&);
    QXAbstractModel& operator=(const QXAbstractModel&) { return *this; }
    virtual ~QXAbstractModel();

    // Adding an observer twice keeps one entry.
    void addObserver(QXAbstractModelObservingProtocol* observer);
    void removeObserver(QXAbstractModelObservingProtocol* observer);
    bool hasObserver(const QXAbstractModelObservingProtocol* observer) const;
    int observerCount() const;

    // Calls `selector` with `args` on every current observer that implements `Protocol`,
    // once, synchronously, in the order they were added. Observers removed meanwhile are
    // skipped; observers added meanwhile wait for the next notification.
    //     notifyObserversWithSelector(&QXToolbarModelObservingProtocol::toolbarModelDidChange, this);
    template<class Protocol, class... Params, class... Args>
    void notifyObserversWithSelector(void (Protocol::*selector)(Params...), Args&&... args)
    {
        for (QXAbstractModelObservingProtocol* observer : snapshot()) {
            if (!hasObserver(observer))
                continue;
            if (auto* target = dynamic_cast<Protocol*>(observer))
                (target->*selector)(args...);
        }
    }

    // handleChangesWith(this) on every observer.
    void notifyAboutChanges();

private:
    std::vector<QXAbstractModelObservingProtocol*> snapshot() const;
    std::shared_ptr<QXObserverList> observers_;
};
