#pragma once

// Makes the application's controllers, services and models for a protocol, so that callers
// never name their classes. Classes of later parts join the tables by registering
// themselves in the class registry under the names below.

#include "app/Application/Document/QXMainModelProtocol.h"
#include "app/Service/Services/QXClassRegistry.h"
#include "core/Services/QXCoreInjectorService.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QXInjectorService : public QXCoreInjectorService {
public:
    enum class Construction {
        NewInstance, // the product subclass when there is one
        Plain,
        Nib, // the view is loaded by the class itself
    };
    struct Entry {
        QString className;
        Construction construction;
    };

    // The deep-layer, toolbar, service and model tables, then the core injector.
    template<class Protocol>
    static std::shared_ptr<Protocol> makeInstanceByProtocol()
    {
        registerApplicationClasses();
        if (qxProtocolName<Protocol>() == QStringLiteral("QXOnboardingViewControllerProtocol")) {
            auto factory = resolveImplementationClassForProtocol<Protocol>();
            return factory ? factory(QVariantMap()) : nullptr;
        }
        if (const std::optional<Entry> entry = entryForProtocol(qxProtocolName<Protocol>())) {
            if (auto made = entry->construction == Construction::NewInstance
                    ? QXClassRegistry::newInstance<Protocol>(entry->className)
                    : QXClassRegistry::newPlainInstance<Protocol>(entry->className))
                return made;
        }
        return QXCoreInjectorService::makeInstanceByProtocol<Protocol>();
    }

    // The object, bound to `mainModel` when it is a content object.
    template<class Protocol>
    static std::shared_ptr<Protocol> makeInstanceByProtocolForMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel)
    {
        std::shared_ptr<Protocol> made = makeInstanceByProtocol<Protocol>();
        if (auto content = std::dynamic_pointer_cast<QXContentProtocol>(made))
            content->setMainModel(mainModel);
        return made;
    }

    // A fresh history manager whatever the parameters; the core injector for the rest.
    template<class Protocol>
    static std::shared_ptr<Protocol> makeInstanceByProtocolWithParams(const QVariantMap& params)
    {
        if constexpr (std::is_same_v<Protocol, QXHistoryManagerProtocol>)
            return std::make_shared<QXHistoryManager>();
        else
            return QXCoreInjectorService::makeInstanceByProtocolWithParams<Protocol>(params);
    }

    // The class for a protocol whose object is made elsewhere: the base injector's binding
    // first, then the onboarding controller for its protocol; none otherwise.
    template<class Protocol>
    static Factory<Protocol> resolveImplementationClassForProtocol()
    {
        if (auto bound = QXBaseInjectorService::resolveImplementationClassForProtocol<Protocol>())
            return bound;
        if (qxProtocolName<Protocol>() == QStringLiteral("QXOnboardingViewControllerProtocol")) {
            registerApplicationClasses();
            const QString onboarding = QStringLiteral("QXOnboardTourViewController");
            if (QXClassRegistry::hasClass(onboarding))
                return [onboarding](const QVariantMap&) { return QXClassRegistry::newPlainInstance<Protocol>(onboarding); };
        }
        return {};
    }

    // The table entry for a protocol name, none when no table knows it.
    static std::optional<Entry> entryForProtocol(const QString& protocolName);

    // Registers the classes this library defines (once).
    static void registerApplicationClasses();
};
