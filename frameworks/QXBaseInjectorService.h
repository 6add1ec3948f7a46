#pragma once

#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

// Binds a protocol (an abstract class) to the way its implementation is made. A binding
// is a factory; "the class" of a protocol is its factory. Subclasses (the core's and the
// application's injectors) answer their own protocols first and fall back to this one.
class QXBaseInjectorService {
public:
    template<class Protocol>
    using Factory = std::function<std::shared_ptr<Protocol>(const QVariantMap& params)>;

    // Binds `Protocol` to `Implementation` made with its default constructor.
    template<class Protocol, class Implementation>
    static void bindProtocolToImplementationClass()
    {
        static_assert(std::is_base_of_v<Protocol, Implementation>, "the class must implement the protocol");
        bindProtocolToFactory<Protocol>([](const QVariantMap&) { return std::make_shared<Implementation>(); });
    }

    template<class Protocol>
    static void bindProtocolToFactory(Factory<Protocol> factory)
    {
        std::lock_guard lock(mutex());
        if (!factory) {
            bindings().erase(std::type_index(typeid(Protocol)));
            return;
        }
        bindings()[std::type_index(typeid(Protocol))] =
            [factory = std::move(factory)](const QVariantMap& params) -> std::shared_ptr<void> {
            return factory(params);
        };
    }

    // The factory bound to `Protocol`, or an empty one.
    template<class Protocol>
    static Factory<Protocol> resolveImplementationClassForProtocol()
    {
        std::lock_guard lock(mutex());
        auto it = bindings().find(std::type_index(typeid(Protocol)));
        if (it == bindings().end())
            return {};
        auto erased = it->second;
        return [erased](const QVariantMap& params) { return std::static_pointer_cast<Protocol>(erased(params)); };
    }

    // A new object of the class bound to `Protocol`, or null.
    template<class Protocol>
    static std::shared_ptr<Protocol> makeInstanceByProtocol(const QVariantMap& params = QVariantMap())
    {
        auto factory = resolveImplementationClassForProtocol<Protocol>();
        return factory ? factory(params) : nullptr;
    }
    template<class Protocol>
    static std::shared_ptr<Protocol> makeInstanceByProtocolWithParams(const QVariantMap& params)
    {
        return makeInstanceByProtocol<Protocol>(params);
    }

    template<class Protocol>
    static void unbindProtocol()
    {
        bindProtocolToFactory<Protocol>(nullptr);
    }

private:
    // Each stored factory makes a std::shared_ptr<Protocol> of its own key's type, so the
    // cast back in resolveImplementationClassForProtocol is exact.
    using ErasedFactory = std::function<std::shared_ptr<void>(const QVariantMap&)>;
    static std::unordered_map<std::type_index, ErasedFactory>& bindings();
    static std::mutex& mutex();
};
