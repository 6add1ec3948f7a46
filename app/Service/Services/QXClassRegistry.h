#pragma once

// Classes by name, so that a product subclass ("QXHel...") can stand in for the shared
// class it refines. A class is registered with the protocols it is made for.

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

// The name of a type without its namespaces, also for a type only declared.
template<class T>
constexpr std::string_view qxTypeName()
{
    std::string_view name = __PRETTY_FUNCTION__;
    const std::size_t start = name.find("T = ") + 4;
    const std::size_t end = name.find_first_of(";]", start);
    name = name.substr(start, end - start);
    const std::size_t scope = name.rfind("::");
    return scope == std::string_view::npos ? name : name.substr(scope + 2);
}

template<class T>
QString qxProtocolName()
{
    constexpr std::string_view name = qxTypeName<T>();
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

class QXClassRegistry {
public:
    // Makes `Class` with its parameterless constructor for each of `Protocols`.
    template<class Class, class... Protocols>
    static void registerClass(const QString& className)
    {
        (registerFactory<Protocols>(className, [] { return std::static_pointer_cast<Protocols>(std::make_shared<Class>()); }), ...);
    }

    template<class Protocol>
    static void registerFactory(const QString& className, std::function<std::shared_ptr<Protocol>()> factory)
    {
        std::lock_guard lock(mutex());
        classes()[className][qxProtocolName<Protocol>()] = [factory = std::move(factory)]() -> std::shared_ptr<void> {
            return factory();
        };
    }

    static void unregisterClass(const QString& className);
    static bool hasClass(const QString& className);

    // The name with the product prefix: the first "QX" becomes "QXHel" unless the name
    // already holds "QXHel".
    static QString properClassName(const QString& className);
    // The product subclass when it is registered, else none.
    static QString properClass(const QString& className);

    // A new object of the class for `Protocol`, or null when the class is unknown or not
    // registered for it.
    template<class Protocol>
    static std::shared_ptr<Protocol> newPlainInstance(const QString& className)
    {
        std::function<std::shared_ptr<void>()> factory;
        {
            std::lock_guard lock(mutex());
            const auto cls = classes().constFind(className);
            if (cls == classes().constEnd())
                return nullptr;
            const auto made = cls->constFind(qxProtocolName<Protocol>());
            if (made == cls->constEnd())
                return nullptr;
            factory = *made;
        }
        return std::static_pointer_cast<Protocol>(factory());
    }

    template<class Protocol>
    static std::shared_ptr<Protocol> newSubclassInstance(const QString& className)
    {
        const QString proper = properClass(className);
        return proper.isEmpty() ? nullptr : newPlainInstance<Protocol>(proper);
    }

    // The product subclass, else the class itself.
    template<class Protocol>
    static std::shared_ptr<Protocol> newInstance(const QString& className)
    {
        if (auto made = newSubclassInstance<Protocol>(className))
            return made;
        return newPlainInstance<Protocol>(className);
    }

private:
    using Factory = std::function<std::shared_ptr<void>()>;
    static QHash<QString, QHash<QString, Factory>>& classes();
    static std::mutex& mutex();
};
