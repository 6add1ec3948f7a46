/*
 * Batches notifications: an info queued from another thread moves to the main thread, then is
 * either posted at once or put in a list that a one-shot timer empties. The first info of a window
 * starts the timer and later ones join it, so a burst of equal replaceable infos ends as one post.
 * Suspending stops the timer but keeps the list, and resuming starts a new window. The queue must
 * be owned by a shared_ptr, because its callbacks find it through weak_from_this().
 */
#include "core/ImageProcessing/Processor/QXNotificationQueue.h"

#include "core/ImageProcessing/Layers/QXParentProtocol.h"
#include "platform/MainThread.h"

#include <cmath>

QXNotificationQueue::QXNotificationQueue(const QString& name, std::function<platform::NotificationObject()> sender)
    : notificationName_(name), sender_(std::move(sender))
{
}

QXNotificationQueue::~QXNotificationQueue() = default;

void QXNotificationQueue::runBlockInMainThread(std::function<void()> block)
{
    if (platform::isMainThread())
        block();
    else
        platform::performOnMainThread(std::move(block), false);
}

void QXNotificationQueue::queueNotificationWithInfoNonReplaceable(const Info& info, bool nonReplaceable)
{
    if (!allowsSendingNotifications())
        return;
    // Held weakly, so a block waiting for the main thread doesn't keep the queue alive; its info
    // is dropped if the queue has gone by then.
    std::weak_ptr<QXNotificationQueue> weakSelf = weak_from_this();
    runBlockInMainThread([weakSelf, info, nonReplaceable] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // An exceptional info overtakes the queued ones, which stay in the list for their timer.
        if (self->hasExceptionalKey(info)) {
            self->postInfo(normalizeInfo(info));
            return;
        }
        self->initilizeTimerIfNeeded();
        self->appendInfoNonReplaceable(info, nonReplaceable);
    });
}

void QXNotificationQueue::appendInfoNonReplaceable(const Info& info, bool nonReplaceable)
{
    const QVariant normalized = normalizeInfo(info);
    // Compares the unmarked form, so an equal plain entry goes but a marked one stays, its extra
    // key making it unequal. Queuing {a: 1} plain, then twice as non-replaceable, leaves two
    // marked entries.
    infoQueueArray_.removeAll(normalized);
    if (nonReplaceable) {
        QVariantMap marked = info.value_or(QVariantMap());
        marked.insert(kQXNonReplaceableNotificationKey, true);
        infoQueueArray_.append(marked);
    } else {
        infoQueueArray_.append(normalized);
    }
}

bool QXNotificationQueue::hasExceptionalKey(const Info& info) const
{
    if (!info)
        return false;
    for (const QString& key : exceptionalInfoKeys_)
        if (info->contains(key))
            return true;
    return false;
}

void QXNotificationQueue::initilizeTimerIfNeeded()
{
    if (timerPending_ || suspended_)
        return;
    timerPending_ = true;
    const std::uint64_t generation = ++timerGeneration_;
    std::weak_ptr<QXNotificationQueue> weakSelf = weak_from_this();
    platform::singleShotOnMainThread(int(std::lround(deferInterval_ * 1000.0)), [weakSelf, generation] {
        auto self = weakSelf.lock();
        // Invalidating doesn't cancel the platform timer, so a stale callback can arrive while a
        // newer timer is pending. Started as 1, invalidated to 2 and restarted as 3, the callback
        // holding 1 does nothing.
        if (self && self->timerPending_ && self->timerGeneration_ == generation)
            self->deferTimerFired();
    });
}

void QXNotificationQueue::invalidateTimer()
{
    timerPending_ = false;
    ++timerGeneration_;
}

void QXNotificationQueue::deferTimerFired()
{
    // The timer goes first, so that an info queued while posting starts the next window.
    invalidateTimer();
    postDefferedNotifications();
}

void QXNotificationQueue::postDefferedNotifications()
{
    // Posting may queue new infos; those wait for the next window.
    const QList<QVariant> entries = infoQueueArray_;
    infoQueueArray_.clear();
    for (const QVariant& entry : entries)
        postInfo(entry);
}

void QXNotificationQueue::forcePostDefferedNotifications()
{
    invalidateTimer();
    postDefferedNotifications();
}

void QXNotificationQueue::postInfo(const QVariant& entry)
{
    // Checked again at posting time: entries taken from the list while sending is disallowed are
    // dropped, not put back.
    if (allowsSendingNotifications())
        forcePostNotificationWithInfo(denormalizeInfo(entry));
}

void QXNotificationQueue::forcePostNotificationWithInfo(const Info& info)
{
    platform::NotificationCenter::defaultCenter().postNotificationName(notificationName_, sender(), info.value_or(QVariantMap()));
}

void QXNotificationQueue::setSuspended(bool suspended)
{
    if (suspended == suspended_)
        return;
    suspended_ = suspended;
    if (suspended)
        invalidateTimer();
    else
        initilizeTimerIfNeeded();
}

QVariant QXNotificationQueue::normalizeInfo(const Info& info)
{
    // No info gives an invalid variant but an empty map a valid one, so neither replaces the other
    // in the queue.
    return info ? QVariant(*info) : QVariant();
}

QXNotificationQueue::Info QXNotificationQueue::denormalizeInfo(const QVariant& entry)
{
    if (!entry.isValid())
        return std::nullopt;
    return entry.toMap();
}
