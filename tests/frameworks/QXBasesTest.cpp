#include "frameworks/QXAbstractModel.h"
#include "frameworks/QXBaseInjectorService.h"
#include "frameworks/QXComputeUnitsManager.h"
#include "frameworks/QXFoldersMonitor.h"
#include "frameworks/QXServices.h"
#include "frameworks/QXStatistics.h"

#include "platform/Localization.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Observers of a toy model.
class CounterModel;
// Virtual inheritance lets a class that implements several observer interfaces hold just one copy
// of the common base.
class CounterObserving : public virtual QXAbstractModelObservingProtocol {
public:
    virtual void counterDidChange(CounterModel* model, int value) = 0;
};

class CounterModel : public QXAbstractModel {
public:
    // Passes a pointer to the interface method and its arguments on to the observers. The value
    // itself is not stored in the model.
    void setValue(int v) { notifyObserversWithSelector(&CounterObserving::counterDidChange, this, v); }
};

class Recorder : public CounterObserving {
public:
    std::vector<int> values;
    int changes = 0;
    // Runs inside the notification, after the value is recorded, so a test can change the set of
    // observers in the middle of it.
    std::function<void()> onChange;
    void counterDidChange(CounterModel*, int value) override
    {
        values.push_back(value);
        if (onChange)
            onChange();
    }
    void handleChangesWith(QXAbstractModel*) override { ++changes; }
};

// Implements the common base only, so it cannot receive counterDidChange and has to be passed over
// when a value is set.
class PlainObserver : public QXAbstractModelObservingProtocol {
public:
    int changes = 0;
    void handleChangesWith(QXAbstractModel*) override { ++changes; }
};

} // namespace

TEST(QXAbstractModel, NotifiesEveryObserverThatImplementsTheCallOnce)
{
    CounterModel model;
    Recorder a, b;
    PlainObserver plain;
    model.addObserver(&a);
    model.addObserver(&a); // once only
    model.addObserver(&b);
    model.addObserver(&plain);
    EXPECT_EQ(model.observerCount(), 3);
    model.setValue(4);
    // Comparing the whole list also shows that the call came once, although this observer was
    // added twice.
    EXPECT_EQ(a.values, std::vector<int> {4});
    EXPECT_EQ(b.values, std::vector<int> {4});
    // The general change call belongs to the common base, so the plain observer gets it too.
    model.notifyAboutChanges();
    EXPECT_EQ(a.changes, 1);
    EXPECT_EQ(plain.changes, 1);
    model.removeObserver(&b);
    model.setValue(5);
    EXPECT_EQ(b.values, std::vector<int> {4});
}

TEST(QXAbstractModel, ObserversRemovedDuringANotificationAreSkippedAndDestroyedOnesLeave)
{
    CounterModel model;
    Recorder first;
    auto second = std::make_unique<Recorder>();
    // The notification is still under way when the second observer dies, so the model must not go
    // on to call it from a list it read beforehand.
    first.onChange = [&] { second.reset(); }; // destroys the next observer
    model.addObserver(&first);
    model.addObserver(second.get());
    model.setValue(1);
    EXPECT_EQ(first.values, std::vector<int> {1});
    // Nobody called removeObserver for the second one: its destruction alone took it off the
    // model.
    EXPECT_EQ(model.observerCount(), 1);

    // An observer that outlives its model.
    auto shortLived = std::make_unique<CounterModel>();
    // Destroyed at the end of the test, when its model is long gone, so its destructor must not
    // reach for that model. There is no value to check: the test passes by ending normally.
    Recorder survivor;
    shortLived->addObserver(&survivor);
    shortLived.reset();
}

namespace {
class Greeter {
public:
    virtual ~Greeter() = default;
    virtual QString greet() const = 0;
};
class English : public Greeter {
public:
    QString greet() const override { return QStringLiteral("hello"); }
};
class Unbound {
public:
    virtual ~Unbound() = default;
};
} // namespace

TEST(QXBaseInjectorService, BindsProtocolsToImplementations)
{
    // Without a binding the result is a null pointer, not an exception.
    EXPECT_EQ(QXBaseInjectorService::makeInstanceByProtocol<Unbound>(), nullptr);
    EXPECT_FALSE(QXBaseInjectorService::resolveImplementationClassForProtocol<Unbound>());

    QXBaseInjectorService::bindProtocolToImplementationClass<Greeter, English>();
    auto first = QXBaseInjectorService::makeInstanceByProtocol<Greeter>();
    auto second = QXBaseInjectorService::makeInstanceByProtocol<Greeter>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->greet(), QStringLiteral("hello"));
    EXPECT_NE(first, second); // a new object each time

    QVariantMap seen;
    // Replaces the class binding made above. The factory writes to a local by reference, so it has
    // to be unbound before the test ends.
    QXBaseInjectorService::bindProtocolToFactory<Greeter>([&](const QVariantMap& params) {
        seen = params;
        return std::make_shared<English>();
    });
    EXPECT_TRUE(QXBaseInjectorService::makeInstanceByProtocolWithParams<Greeter>({{QStringLiteral("k"), 1}}));
    EXPECT_EQ(seen.value(QStringLiteral("k")).toInt(), 1);
    QXBaseInjectorService::unbindProtocol<Greeter>();
    EXPECT_EQ(QXBaseInjectorService::makeInstanceByProtocol<Greeter>(), nullptr);
}

namespace {
// Keeps the completion handler without calling it, so the test decides when each unit reports that
// it is done.
class Unit : public QXComputeUnit {
public:
    int cancels = 0;
    std::function<void()> pending;
    void cancelWithCompletionHandler(std::function<void()> completion) override
    {
        ++cancels;
        pending = std::move(completion);
    }
};
} // namespace

TEST(QXComputeUnitsManager, CancelsRegisteredUnitsAndForgetsDestroyedOnes)
{
    auto& manager = QXComputeUnitsManager::sharedManager();
    // The manager is shared, so units registered elsewhere may already be there. The counts below
    // are relative to this one.
    const int before = manager.computeUnitCount();
    Unit a;
    bool allDone = false;
    {
        Unit b;
        manager.registerComputeUnit(&a);
        manager.registerComputeUnit(&b);
        manager.registerComputeUnit(&a);
        EXPECT_EQ(manager.computeUnitCount(), before + 2);
        // Each unit is asked to cancel once, even the one registered twice. The final handler
        // waits for the last report: after a's alone it has not run, after b's it has.
        manager.cancelAllWithCompletionHandler([&] { allDone = true; });
        EXPECT_EQ(a.cancels, 1);
        EXPECT_EQ(b.cancels, 1);
        a.pending();
        EXPECT_FALSE(allDone);
        b.pending();
        b.pending(); // reported twice: counted once
        EXPECT_TRUE(allDone);
    }
    // Unit b left the manager when its block ended, without being unregistered by hand.
    EXPECT_EQ(manager.computeUnitCount(), before + 1);
    EXPECT_FALSE(manager.isRegistered(nullptr));
    manager.unregisterComputeUnit(&a);
    EXPECT_FALSE(manager.isRegistered(&a));
}

namespace {
class MonitorRecorder : public QXFoldersMonitorDelegate {
public:
    // One entry for each call, so a test can count the reports as well as read the paths.
    std::vector<QStringList> reports;
    void foldersMonitorHandleChanges(QXFoldersMonitor*, const QStringList& changes) override
    {
        reports.push_back(changes);
    }
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

TEST(QXFoldersMonitor, ReportsChangedFilesWithTheExtensionsCoalesced)
{
    const QString dir = heliant::test::makeTempDir(QStringLiteral("watched"));
    writeFile(dir + QStringLiteral("/existing.hlxp"), "1");
    // Reports are gathered over 0.2 s. The waits of 400 ms below are twice that, long enough for a
    // report to arrive if one is coming. The existing file is written before the monitor starts,
    // so that its removal can be seen as a change.
    QXFoldersMonitor monitor({dir}, {QStringLiteral("hlxp")}, 0.2);
    MonitorRecorder recorder;
    monitor.addObserver(&recorder);
    monitor.start();
    EXPECT_TRUE(monitor.isRunning());

    writeFile(dir + QStringLiteral("/ignored.txt"), "x");
    heliant::test::spinEventLoop(400ms);
    EXPECT_TRUE(recorder.reports.empty()); // other extensions are not reported

    writeFile(dir + QStringLiteral("/a.hlxp"), "a");
    // The filter names "hlxp" in lower case, so this file is reported only if case is ignored.
    writeFile(dir + QStringLiteral("/B.HLXP"), "b");
    QFile::remove(dir + QStringLiteral("/existing.hlxp"));
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !recorder.reports.empty(); }, 10s));
    // Leaves time for a second report, as the three changes may be split over two.
    heliant::test::spinEventLoop(400ms);
    QStringList all;
    for (const QStringList& r : recorder.reports)
        all += r;
    // One path may turn up in more than one report. The sort goes by character code, which puts
    // "B" (66) before "a" (97).
    all.removeDuplicates();
    all.sort();
    EXPECT_EQ(all, (QStringList {dir + QStringLiteral("/B.HLXP"), dir + QStringLiteral("/a.hlxp"), dir + QStringLiteral("/existing.hlxp")}));
    EXPECT_LE(recorder.reports.size(), 2u); // gathered, not one report per file

    recorder.reports.clear();
    monitor.stop();
    // A change made after stop() must not be reported, even after the gathering time has passed.
    writeFile(dir + QStringLiteral("/after.hlxp"), "x");
    heliant::test::spinEventLoop(400ms);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(QXServices, NamesContainersTextsAndNumbers)
{
    EXPECT_FALSE(QXServiceUtils::applicationName().isEmpty());
    EXPECT_FALSE(QXServiceUtils::containerIdentifier().isEmpty());
    EXPECT_EQ(QXAssistant::containerIdentifier(), QXServiceUtils::containerIdentifier());
    const QString container = QXAssistant::qxAppContainerPath();
    EXPECT_TRUE(container.endsWith(QStringLiteral("ZanTrow Software/") + QXAssistant::qxAppContainerFolderName()));
    EXPECT_TRUE(QFileInfo(container).isDir());
    EXPECT_EQ(container, QXAssistant::qxAppContainerPath());

    auto& localization = platform::Localization::shared();
    // The tables are shared by the process, so they are cleared before the test and again after
    // it.
    localization.removeAllTables();
    localization.setPreferredLanguages({QStringLiteral("de")});
    localization.installTable(QStringLiteral("de"), {{QStringLiteral("Crop"), QStringLiteral("Zuschneiden")}});
    EXPECT_EQ(QXSLocalization::localizedStringForKeyComment(QStringLiteral("Crop"), QStringLiteral("history")),
        QStringLiteral("Zuschneiden"));
    // The German table has no entry for this key, so the key itself comes back as the text.
    EXPECT_EQ(QXSLocalization::localizedStringForKeyComment(QStringLiteral("Brush")), QStringLiteral("Brush"));
    localization.removeAllTables();

    // The difference of 0.0005 is within 0.001, and 0.002 is not. With an epsilon of 0 equal
    // numbers still have to match, so the limit itself is included.
    EXPECT_TRUE(QXMathUtils::isFloatEqualEpsilon(1.0, 1.0005, 0.001));
    EXPECT_FALSE(QXMathUtils::isFloatEqualEpsilon(1.0, 1.002, 0.001));
    EXPECT_TRUE(QXMathUtils::isFloatEqualEpsilon(-2.0, -2.0, 0.0));

    // The counters are kept for the whole process, so the exact numbers below need a fresh start.
    QXStatistics::resetForTesting();
    QXStatistics::imageDidLoad();
    QXStatistics::imageDidLoad();
    // The argument becomes part of the event's name: it is counted as "shareTo:16", apart from
    // other values.
    QXStatistics::shareTo(16);
    EXPECT_EQ(QXStatistics::countForEvent(QStringLiteral("imageDidLoad")), 2);
    EXPECT_EQ(QXStatistics::countForEvent(QStringLiteral("shareTo:16")), 1);
    EXPECT_EQ(QXStatistics::countForEvent(QStringLiteral("emailSubscribed")), 0);
}
