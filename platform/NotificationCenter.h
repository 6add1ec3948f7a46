#pragma once

#include <QString>
#include <QVariantMap>

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace platform {

// The object of a notification: an identity for matching, and the pointer as it was
// given, which observers read back with `as<T>()` for the same T. A shared pointer keeps
// the object alive while the notification travels (a queued post may outlive the caller).
class NotificationObject {
public:
    NotificationObject() = default;
    NotificationObject(std::nullptr_t) { }

    template<class T>
    NotificationObject(const std::shared_ptr<T>& object)
        : identity_(identityOf(object.get()))
    {
        if (object)
            value_ = object;
    }

    template<class T>
    NotificationObject(T* object)
        : identity_(identityOf(object))
    {
        if (object)
            value_ = object;
    }

    // The object's address (its most derived address for polymorphic classes), or null.
    const void* identity() const { return identity_; }
    bool isNull() const { return identity_ == nullptr; }

    // The object when it was given as a T* or a std::shared_ptr<T>; null otherwise.
    template<class T>
    T* as() const
    {
        if (auto p = std::any_cast<std::shared_ptr<T>>(&value_))
            return p->get();
        if (auto p = std::any_cast<T*>(&value_))
            return *p;
        return nullptr;
    }

    // The shared owner when it was given as a std::shared_ptr<T>; null otherwise.
    template<class T>
    std::shared_ptr<T> sharedAs() const
    {
        if (auto p = std::any_cast<std::shared_ptr<T>>(&value_))
            return *p;
        return nullptr;
    }

    bool operator==(const NotificationObject& other) const { return identity_ == other.identity_; }

    template<class T>
    static const void* identityOf(T* object)
    {
        if (!object)
            return nullptr;
        if constexpr (std::is_polymorphic_v<T>)
            return dynamic_cast<const void*>(object);
        else
            return static_cast<const void*>(object);
    }

private:
    const void* identity_ = nullptr;
    std::any value_;
};

struct Notification {
    QString name;
    NotificationObject object;
    QVariantMap userInfo;
};

// Names a registration; removing it stops its deliveries.
class ObserverToken {
public:
    ObserverToken() = default;
    bool isValid() const { return id_ != 0; }
    bool operator==(const ObserverToken&) const = default;

private:
    friend class NotificationCenter;
    explicit ObserverToken(std::uint64_t id) : id_(id) { }
    std::uint64_t id_ = 0;
};

// A process-wide notification centre. Observers run on the posting thread. An empty
// name or a null object in a registration matches any. Observers may add or remove
// registrations (their own included) while a notification is being delivered: a
// registration removed during a delivery receives nothing more, one added during it
// waits for the next post. Every operation is thread-safe.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // `owner` tags the registration for removeObserver(owner, ...); it may be null.
    ObserverToken addObserver(const QString& name, const NotificationObject& object, Block block,
        const void* owner = nullptr);

    void removeObserver(const ObserverToken& token);
    // Removes the owner's registrations whose name and object match; an empty name or a
    // null object here matches every registration of the owner.
    void removeObserver(const void* owner, const QString& name = QString(),
        const NotificationObject& object = NotificationObject());

    // One registration per (name, member function) of `owner` for notifications from
    // `object`; each handler runs while the owner lives. Tagged with the owner.
    template<class Owner>
    void addObservers(const std::shared_ptr<Owner>& owner, const NotificationObject& object,
        std::initializer_list<std::pair<QString, void (Owner::*)(const Notification&)>> handlers)
    {
        const std::weak_ptr<Owner> weakOwner = owner;
        for (const auto& [name, handler] : handlers) {
            addObserver(name, object, [weakOwner, handler = handler](const Notification& notification) {
                if (auto self = weakOwner.lock())
                    ((*self).*handler)(notification);
            },
                owner.get());
        }
    }

    // Delivers synchronously on the calling thread.
    void postNotification(const Notification& notification);
    void postNotificationName(const QString& name, const NotificationObject& object = NotificationObject(),
        const QVariantMap& userInfo = QVariantMap());

    // Always queues the delivery to the main (application) thread, also from it.
    void postNotificationOnMainThread(const Notification& notification);
    void postNotificationNameOnMainThread(const QString& name,
        const NotificationObject& object = NotificationObject(),
        const QVariantMap& userInfo = QVariantMap());

private:
    struct Registration;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
    std::uint64_t nextId_ = 1;
    // Queued posts check it, so that a centre destroyed before they arrive is not touched.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace platform
