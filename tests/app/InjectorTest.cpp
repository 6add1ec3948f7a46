/*
 * The tests register small local classes under string names in the class registry, then ask the
 * injector for objects by protocol type and check which class came back. A class whose name
 * carries "Hel" after "QX" is expected to win over the plain one, and the plain one serves when no
 * such class is registered. The registry is reached through static calls and so is shared between
 * tests, which is why each test that registers names also unregisters them.
 */
#include "AppTestSupport.h"

#include "app/Service/Services/QXInjectorService.h"

#include <gtest/gtest.h>

namespace {

class QXPresetViewModelProtocol {
public:
    virtual ~QXPresetViewModelProtocol() = default;
};
class QXPresetViewModel : public QXPresetViewModelProtocol { };

class QXImageInfoProtocol {
public:
    virtual ~QXImageInfoProtocol() = default;
};
// Joins the interface the injector is asked for with QXContentProtocol, whose setMainModel is how
// the document reaches the object.
class QXInfoViewController : public QXImageInfoProtocol, public QXContentProtocol {
public:
    void setMainModel(const std::shared_ptr<QXMainModelProtocol>& model) override { mainModel = model; }
    // Weak, so the controller does not keep the document alive; lock() yields it only while the
    // test holds its own pointer.
    std::weak_ptr<QXMainModelProtocol> mainModel;
};
// Adds nothing but a distinct type, so that a dynamic_cast can tell which of the two registered
// classes was made.
class QXHelInfoViewController : public QXInfoViewController { };

class QXOnboardingViewControllerProtocol {
public:
    virtual ~QXOnboardingViewControllerProtocol() = default;
};
class QXOnboardTourViewController : public QXOnboardingViewControllerProtocol { };

class QXUnknownProtocol {
public:
    virtual ~QXUnknownProtocol() = default;
};

class Document : public QXMainModelProtocol { };

} // namespace

TEST(Injector, ProperClassNames)
{
    // The prefix goes in after "QX" wherever that stands, as in "MyQXView" to "MyQXHelView". A
    // name that already has it is not prefixed twice, and one without "QX" stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"QXDocument", "QXHelDocument"},
        {"QXHelDocument", "QXHelDocument"},
        {"QXAppStateService", "QXHelAppStateService"},
        {"MyQXView", "MyQXHelView"},
        {"Plain", "Plain"},
    };
    for (const auto& [name, proper] : cases)
        EXPECT_EQ(QXClassRegistry::properClassName(QString::fromLatin1(name)), QString::fromLatin1(proper)) << name;
    EXPECT_EQ(qxProtocolName<QXAppStateProtocol>(), QStringLiteral("QXAppStateProtocol"));
}

TEST(Injector, ProductSubclassesStandInForTheSharedClass)
{
    resetAppStorage();
    auto state = QXInjectorService::makeInstanceByProtocol<QXAppStateProtocol>();
    ASSERT_TRUE(state);
    EXPECT_TRUE(std::dynamic_pointer_cast<QXHelAppStateService>(state));

    // Only the plain name is registered, so the lookup has to fall back from
    // "QXHelPresetViewModel" to it.
    QXClassRegistry::registerClass<QXPresetViewModel, QXPresetViewModelProtocol>(QStringLiteral("QXPresetViewModel"));
    auto model = QXInjectorService::makeInstanceByProtocol<QXPresetViewModelProtocol>();
    ASSERT_TRUE(model);
    EXPECT_TRUE(std::dynamic_pointer_cast<QXPresetViewModel>(model));

    // Without a registered class nothing is made.
    EXPECT_FALSE(QXInjectorService::makeInstanceByProtocol<QXUnknownProtocol>());
    // Holds only while no class is registered for this protocol, so it relies on the content test
    // unregistering its two controllers.
    EXPECT_FALSE(QXInjectorService::makeInstanceByProtocol<QXImageInfoProtocol>());
    QXClassRegistry::unregisterClass(QStringLiteral("QXPresetViewModel"));
}

TEST(Injector, ContentObjectsAreBoundToTheirDocument)
{
    QXClassRegistry::registerClass<QXInfoViewController, QXImageInfoProtocol>(QStringLiteral("QXInfoViewController"));
    QXClassRegistry::registerClass<QXHelInfoViewController, QXImageInfoProtocol>(QStringLiteral("QXHelInfoViewController"));
    QXClassRegistry::registerClass<QXPresetViewModel, QXPresetViewModelProtocol>(QStringLiteral("QXPresetViewModel"));
    auto document = std::make_shared<Document>();

    // QXImageInfoProtocol itself has no setMainModel, so the binding has to go through the
    // object's QXContentProtocol side.
    auto info = QXInjectorService::makeInstanceByProtocolForMainModel<QXImageInfoProtocol>(document);
    auto* controller = dynamic_cast<QXHelInfoViewController*>(info.get());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->mainModel.lock(), document);
    // Not a content object: returned as it is.
    EXPECT_TRUE(QXInjectorService::makeInstanceByProtocolForMainModel<QXPresetViewModelProtocol>(document));

    QXClassRegistry::unregisterClass(QStringLiteral("QXInfoViewController"));
    QXClassRegistry::unregisterClass(QStringLiteral("QXHelInfoViewController"));
    QXClassRegistry::unregisterClass(QStringLiteral("QXPresetViewModel"));
}

TEST(Injector, OnboardingAndHistoryManagers)
{
    EXPECT_FALSE(QXInjectorService::resolveImplementationClassForProtocol<QXOnboardingViewControllerProtocol>());
    // Dropping "Protocol" from the protocol's name gives "QXOnboardingViewController", not this
    // class name, so the lookup cannot rest on that rule alone.
    QXClassRegistry::registerClass<QXOnboardTourViewController, QXOnboardingViewControllerProtocol>(
        QStringLiteral("QXOnboardTourViewController"));
    auto tour = QXInjectorService::makeInstanceByProtocol<QXOnboardingViewControllerProtocol>();
    EXPECT_TRUE(std::dynamic_pointer_cast<QXOnboardTourViewController>(tour));
    QXClassRegistry::unregisterClass(QStringLiteral("QXOnboardTourViewController"));

    // An unknown parameter and an empty map must both still give a manager, and the pointer
    // comparison below shows that each call makes its own.
    auto first = QXInjectorService::makeInstanceByProtocolWithParams<QXHistoryManagerProtocol>(
        QVariantMap{{QStringLiteral("anything"), 1}});
    auto second = QXInjectorService::makeInstanceByProtocolWithParams<QXHistoryManagerProtocol>(QVariantMap());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // The core injector still answers for its own objects.
    EXPECT_TRUE(QXInjectorService::makeInstanceByProtocol<QXHistoryManagerProtocol>());
}
