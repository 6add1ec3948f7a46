/*
 * Delivers named notifications to registered blocks, filtered by name and object identity. A post
 * copies the matching registrations under the mutex, then calls them unlocked in the order they
 * were added. Removal takes a registration off the list and also flags it, which stops a delivery
 * that has already copied it. Main-thread posts are queued first and then take the same path.
 */
#include "platform/NotificationCenter.h"

#include "platform/MainThread.h"

#include <atomic>

namespace platform {

// Shared between the list and deliveries in progress, so it outlives its removal from the list.
// The object and owner are bare addresses for comparison and keep nothing alive.
struct NotificationCenter::Registration {
    std::uint64_t id = 0;
    QString name;
    const void* object = nullptr;
    const void* owner = nullptr;
    Block block;
    // Atomic because deliveries read it without holding the mutex.
    std::atomic<bool> removed {false};
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const QString& name, const NotificationObject& object, Block block,
    const void* owner)
{
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->object = object.identity();
    registration->owner = owner;
    registration->block = std::move(block);
    std::lock_guard lock(mutex_);
    // Ids start at 1, since 0 marks an invalid token.
    registration->id = nextId_++;
    registrations_.push_back(registration);
    return ObserverToken(registration->id);
}

void NotificationCenter::removeObserver(const ObserverToken& token)
{
    if (!token.isValid())
        return;
    std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if ((*it)->id == token.id_) {
            (*it)->removed = true;
            registrations_.erase(it);
            return;
        }
    }
}

void NotificationCenter::removeObserver(const void* owner, const QString& name, const NotificationObject& object)
{
    // Registrations made without an owner store null, so a null owner here would match them all.
    if (!owner)
        return;
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
        const bool match = r->owner == owner && (name.isEmpty() || r->name == name)
            && (object.isNull() || r->object == object.identity());
        if (match)
            r->removed = true;
        return match;
    });
}

void NotificationCenter::postNotification(const Notification& notification)
{
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : registrations_) {
            // A registration for a specific object does not receive posts whose object is null.
            if ((r->name.isEmpty() || r->name == notification.name)
                && (!r->object || r->object == notification.object.identity()))
                targets.push_back(r);
        }
    }
    // The mutex is free here, so a block may add, remove or post. The flag is read just before
    // each call; a block already running is not interrupted by its removal.
    for (const auto& r : targets) {
        if (!r->removed && r->block)
            r->block(notification);
    }
}

void NotificationCenter::postNotificationName(const QString& name, const NotificationObject& object,
    const QVariantMap& userInfo)
{
    postNotification(Notification {name, object, userInfo});
}

void NotificationCenter::postNotificationOnMainThread(const Notification& notification)
{
    // The weak pointer and a copy of the notification travel with the queued call, since the
    // caller's reference may be gone by then.
    std::weak_ptr<int> alive = alive_;
    performOnMainThread(
        [this, alive, notification] {
            if (alive.lock())
                postNotification(notification);
        },
        false);
}

void NotificationCenter::postNotificationNameOnMainThread(const QString& name, const NotificationObject& object,
    const QVariantMap& userInfo)
{
    postNotificationOnMainThread(Notification {name, object, userInfo});
}

} // namespace platform
