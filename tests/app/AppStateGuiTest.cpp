/*
 * Drives the application state and checks what reaches the outside: notifications, UI marks and
 * workspace names sent to its delegate, and key and pen events passed on to tool receivers. The
 * recording fakes keep their calls in order, so a test can compare whole lists and also catch a
 * call too many. Each test starts from reset storage, because panel flags are stored and a state
 * built later reads them back.
 */
#include "AppTestSupport.h"

#include "app/Service/Services/QXAppStateService.h"

#include <QKeyEvent>
#include <QTabletEvent>
#include <QWidget>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

class RecordingDelegate : public QXAppStateDelegateProtocol {
public:
    void reactionMark(int uiId) override { marks.append(uiId); }
    void saveDefaultWorkspaceByIdentifier(const QString& identifier) override { workspaces.append(identifier); }
    QList<int> marks;
    QStringList workspaces;
};

class RecordingReceiver : public QXToolEventReceiverProtocol {
public:
    // The parameter hides the list of the same name, so the list is reached through this.
    void flagsChanged(std::uint64_t flags) override { this->flags.append(flags); }
    void proximityChanged(bool entering) override { proximity.append(entering); }
    QList<std::uint64_t> flags;
    QList<bool> proximity;
};

} // namespace

TEST(AppState, SettersAnnounceOnlyRealChangesButPanelsOfTheToolbarAlways)
{
    auto state = makeAppState();
    auto delegate = std::make_shared<RecordingDelegate>();
    state->setDelegate(delegate);
    NotificationLog recorder({kQXTopbarPresetsVisibleChangeStateNotification, kQXToolbarUpdateNotification,
        kQXTopbarCompareNotification});

    // The looks panel is already open in a new state, so nothing changes here and neither a
    // notification nor a mark may follow.
    state->setPresetsVisible(true);
    EXPECT_TRUE(recorder.notifications.empty());
    EXPECT_TRUE(delegate->marks.isEmpty());

    state->setHistogramVisible(true);
    ASSERT_EQ(recorder.names(), QStringList{kQXToolbarUpdateNotification});
    EXPECT_EQ(delegate->marks, QList<int>{QXUIIdHisto});

    // The second false turns storing off; the notification and the mark still go out.
    state->setPresetsVisibleSaveToDefaults(false, false);
    EXPECT_EQ(recorder.notifications.back().userInfo.value(QStringLiteral("status")), QVariant(false));
    EXPECT_EQ(delegate->marks.last(), int(QXUIIdPresetsVisible));
    // Not stored: a new state still opens with the looks panel.
    EXPECT_TRUE(QXAppStateService().presetsVisible());

    state->setCompareEnabled(true);
    // Quick compare suspends compare and hands it back: compare reads false while it is on and
    // true, as set before, once it is off.
    state->setQuickCompareEnabled(true);
    EXPECT_FALSE(state->compareEnabled());
    state->setQuickCompareEnabled(false);
    EXPECT_TRUE(state->compareEnabled());
}

TEST(AppState, ProductStateNeverShowsTheFilterCatalogue)
{
    // Both states are built by hand here, so the storage reset that makeAppState() would do has to
    // come first.
    resetAppStorage();
    QXAppStateService plain;
    QXHelAppStateService product;
    plain.setFilterCatalogVisible(true);
    product.setFilterCatalogVisible(true);
    EXPECT_TRUE(plain.filterCatalogVisible());
    EXPECT_FALSE(product.filterCatalogVisible());
}

TEST(AppState, UserLevelOneHidesTheAdjustmentPanelForLaterDocuments)
{
    auto state = makeAppState();
    auto delegate = std::make_shared<RecordingDelegate>();
    state->setDelegate(delegate);
    state->setUserLevel(1);
    state->adjustPanelsForUserLevels();
    EXPECT_FALSE(state->histogramVisible());
    EXPECT_FALSE(state->layersVisible());
    EXPECT_TRUE(state->compareEnabled());
    EXPECT_FALSE(state->savedAdjustersVisibility());
    EXPECT_TRUE(delegate->workspaces.isEmpty());

    // A second state on the same storage shows what level 1 left stored: the adjustment panel
    // closed, the looks panel untouched.
    QXAppStateService later;
    EXPECT_FALSE(later.adjustersVisible());
    EXPECT_TRUE(later.presetsVisible());

    // Only level 2 asks for a workspace; the list was still empty after level 1.
    state->setUserLevel(2);
    state->adjustPanelsForUserLevels();
    EXPECT_EQ(delegate->workspaces, QStringList{QStringLiteral("essentials")});
}

TEST(AppState, ModifierAndPenEventsReachTheToolOfTheMode)
{
    auto state = makeAppState();
    auto brush = std::make_shared<RecordingReceiver>();
    auto erase = std::make_shared<RecordingReceiver>();
    state->setBrushEventReceiver(brush);
    state->setEraseEventReceiver(erase);
    QWidget target;

    // The event is built with NoModifier and goes to an unrelated widget, so the option flag must
    // come from the key itself.
    auto pressAlt = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &press);
    };
    // No receiver is set for clone mode, so of the two presses only the one in brush mode may be
    // recorded.
    state->forceTransit(QXModeClone);
    pressAlt();
    state->forceTransit(QXModeBrush);
    pressAlt();
    state->forceTransit(QXModeErase);
    QEvent proximity(QEvent::TabletEnterProximity);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &proximity);

    EXPECT_EQ(brush->flags, QList<std::uint64_t>{QXModifierOption});
    EXPECT_TRUE(brush->proximity.isEmpty());
    EXPECT_TRUE(erase->flags.isEmpty());
    EXPECT_EQ(erase->proximity, QList<bool>{true});
}
