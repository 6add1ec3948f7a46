#pragma once

#include "platform/NotificationCenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Collects infos on the main thread and posts them under one name `deferInterval` seconds
// after the first: an info equal to a queued one replaces it and moves to the end. An info
// with a value for one of `exceptionalInfoKeys` is posted at once. Queue state is touched on
// the main thread only; infos queued from other threads move there first.
class QXNotificationQueue : public std::enable_shared_from_this<QXNotificationQueue> {
public:
    using Info = std::optional<QVariantMap>;

    // `sender` is held weakly; a sender that has gone posts with no object.
    template<class T>
    static std::shared_ptr<QXNotificationQueue> initWithNotificationNameSender(const QString& name,
        const std::weak_ptr<T>& sender)
    {
        return std::shared_ptr<QXNotificationQueue>(new QXNotificationQueue(name, [sender]() -> platform::NotificationObject {
            if (auto object = sender.lock())
                return platform::NotificationObject(object);
            return platform::NotificationObject();
        }));
    }
    ~QXNotificationQueue();
    QXNotificationQueue(const QXNotificationQueue&) = delete;
    QXNotificationQueue& operator=(const QXNotificationQueue&) = delete;

    void queueNotificationWithInfo(const Info& info) { queueNotificationWithInfoNonReplaceable(info, false); }
    // A non-replaceable info carries "kQXNonReplaceableNotificationKey" and is never replaced.
    void queueNotificationWithInfoNonReplaceable(const Info& info, bool nonReplaceable);
    // Posts now on the calling thread, whatever allowsSendingNotifications says.
    void forcePostNotificationWithInfo(const Info& info);
    // Posts everything queued now and drops the pending timer.
    void forcePostDefferedNotifications();
    // Posts everything queued, leaving the timer alone.
    void postDefferedNotifications();

    bool isSuspended() const { return suspended_; }
    void setSuspended(bool suspended);

    QString notificationName() const { return notificationName_; }
    platform::NotificationObject sender() const { return sender_(); }
    bool allowsSendingNotifications() const { return allowsSendingNotifications_.load(); }
    void setAllowsSendingNotifications(bool allows) { allowsSendingNotifications_.store(allows); }
    double deferInterval() const { return deferInterval_; }
    void setDeferInterval(double seconds) { deferInterval_ = seconds; }
    QStringList exceptionalInfoKeys() const { return exceptionalInfoKeys_; }
    void setExceptionalInfoKeys(const QStringList& keys) { exceptionalInfoKeys_ = keys; }
    // Queued entries in posting order; an invalid variant stands for no info.
    QList<QVariant> infoQueueArray() const { return infoQueueArray_; }
    bool hasDeferTimer() const { return timerPending_; }

    // At once on the main thread, else queued to it.
    static void runBlockInMainThread(std::function<void()> block);

private:
    QXNotificationQueue(const QString& name, std::function<platform::NotificationObject()> sender);

    void initilizeTimerIfNeeded();
    void invalidateTimer();
    void appendInfoNonReplaceable(const Info& info, bool nonReplaceable);
    bool hasExceptionalKey(const Info& info) const;
    void deferTimerFired();
    void postInfo(const QVariant& entry);
    static QVariant normalizeInfo(const Info& info);
    static Info denormalizeInfo(const QVariant& entry);

    bool suspended_ = false;
    QList<QVariant> infoQueueArray_;
    QString notificationName_;
    std::function<platform::NotificationObject()> sender_;
    std::atomic<bool> allowsSendingNotifications_ {false};
    double deferInterval_ = 0.03;
    QStringList exceptionalInfoKeys_;
    bool timerPending_ = false;
    // A timer that fires with an older generation was invalidated.
    std::uint64_t timerGeneration_ = 0;
};
