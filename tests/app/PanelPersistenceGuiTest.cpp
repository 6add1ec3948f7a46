/*
 * Checks what outlives a run: panel visibility, collapsed filter states and the window frame.
 * Tests change state through one object, then build a second one or drop the cached state to play
 * the next launch. Results are read through the services and also straight from the panels file or
 * the user defaults, so the stored form is tested too.
 */
#include "AppTestSupport.h"

#include "app/Service/Services/QXFiltersExpansionService.h"
#include "app/Service/Services/QXWindowParamsSyncer.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Reads the file afresh on each call, past any state object, so comparing the whole map also
// catches keys that should not have been written.
QVariantMap panelsFile()
{
    return platform::readPropertyListFile(QXAppStateHelper::panelsStateFilePath()).toMap();
}

// Owns its widget and counts the calls it gets. The default placement of 800 by 600 differs from
// the frames the tests store, so a restored frame cannot be mistaken for it.
class FakeWindow : public QXSyncedWindowProtocol {
public:
    FakeWindow() : widget(new QWidget) { }
    ~FakeWindow() override { delete widget; }
    QWidget* windowWidget() override { return widget; }
    void locateDefault() override
    {
        ++defaultPlacements;
        widget->setGeometry(100, 100, 800, 600);
    }
    void saveInfo() override { ++savedInfos; }

    QWidget* widget;
    int defaultPlacements = 0;
    int savedInfos = 0;
};

} // namespace

TEST(PanelPersistence, FreshStartShowsEveryPanelAndWritesSingleViewOff)
{
    resetAppStorage();
    QXAppStateHelper helper;
    EXPECT_TRUE(helper.presetVisibilityValue());
    EXPECT_TRUE(helper.adjusterVisibilityValue());
    EXPECT_TRUE(helper.histogramVisibilityValue());
    EXPECT_TRUE(helper.layersVisibilityValue());
    EXPECT_TRUE(helper.imageInfoVisibilityValue());
    EXPECT_FALSE(helper.singleViewModeValue());
    // The visibility answers above are defaults: asking for them leaves no key behind in the file.
    EXPECT_EQ(panelsFile(), (QVariantMap{{kQXSingleViewModeKey, false}}));
}

TEST(PanelPersistence, HiddenHistogramIsReadByTheNextState)
{
    auto state = makeAppState();
    state->setHistogramVisible(false);
    EXPECT_EQ(panelsFile().value(QStringLiteral("kQXHistogramVisibilityKey")), QVariant(false));

    QXAppStateService next;
    EXPECT_FALSE(next.histogramVisible());
    EXPECT_TRUE(next.layersVisible());
}

TEST(PanelPersistence, UserDefaultsAnswerWhenTheFileIsSilentOrDamaged)
{
    resetAppStorage();
    QFile damaged(QXAppStateHelper::panelsStateFilePath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The text breaks off inside a key, so nothing can be read from it. The preset answer then
    // comes from the user defaults, and layers, set in neither place, stays visible.
    damaged.write("<?xml version=\"1.0\"?><plist><dict><key>");
    damaged.close();
    platform::UserDefaults::standard().setBoolForKey(false, kQXPresetVisibilityKey);

    QXAppStateHelper helper;
    EXPECT_FALSE(helper.presetVisibilityValue());
    EXPECT_TRUE(helper.layersVisibilityValue());
    // A write replaces the damaged file with a whole one.
    helper.updateLayersVisibilityValue(false);
    EXPECT_EQ(panelsFile(), (QVariantMap{{kQXLayersVisibilityKey, false}}));
}

TEST(PanelPersistence, OnlyCollapsedFilterStatesSurviveARestart)
{
    resetAppStorage();
    QXFiltersExpansionService::resetForTesting();
    // The answers are 1 for expanded, 0 for collapsed and 2 for nothing known. An empty identifier
    // is not recorded, so it still answers 2 after being collapsed.
    QXFiltersExpansionService::setExpandedForIdentifier(true, QStringLiteral("tone"));
    QXFiltersExpansionService::setExpandedForIdentifier(false, QStringLiteral("colour"));
    QXFiltersExpansionService::setExpandedForIdentifier(false, QString());
    EXPECT_EQ(QXFiltersExpansionService::isExpandedForIdentifier(QStringLiteral("tone")), 1);
    EXPECT_EQ(QXFiltersExpansionService::isExpandedForIdentifier(QString()), 2);

    // Dropping the cached states plays the restart. Collapsed "colour" comes back as 0, while
    // expanded "tone" falls to 2, like an identifier that was never set.
    QXFiltersExpansionService::resetForTesting();
    EXPECT_EQ(QXFiltersExpansionService::isExpandedForIdentifier(QStringLiteral("tone")), 2);
    EXPECT_EQ(QXFiltersExpansionService::isExpandedForIdentifier(QStringLiteral("colour")), 0);
    EXPECT_EQ(QXFiltersExpansionService::isExpandedForIdentifier(QStringLiteral("other")), 2);
    QXFiltersExpansionService::resetForTesting();
}

TEST(WindowParams, FirstLaunchPlacesByDefaultThenTheClosedFrameComesBack)
{
    resetAppStorage();
    {
        FakeWindow window;
        QXWindowParamsSyncer syncer(&window);
        EXPECT_EQ(window.defaultPlacements, 1);
        window.widget->setGeometry(40, 50, 1024, 700);
        // The test does not call the syncer itself: closing the widget has to be enough to store
        // the frame.
        window.widget->close();
    }
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(kQXWindowSizeBeforeCloseKey),
        QStringLiteral("{{40, 50}, {1024, 700}}"));

    FakeWindow window;
    QXWindowParamsSyncer syncer(&window);
    EXPECT_EQ(window.defaultPlacements, 0);
    EXPECT_EQ(window.widget->geometry(), QRect(40, 50, 1024, 700));
}

TEST(WindowParams, AWindowGoneAtCloseStoresNothing)
{
    resetAppStorage();
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setBoolForKey(true, kQXFirstLaunchKey);
    defaults.setStringForKey(QStringLiteral("{{10, 20}, {900, 650}}"), kQXWindowSizeBeforeCloseKey);

    auto window = std::make_unique<FakeWindow>();
    QXWindowParamsSyncer syncer(window.get());
    // The syncer outlives its window here. The close call must then leave the stored frame as it
    // was.
    window.reset();
    syncer.windowWillClose();
    EXPECT_EQ(defaults.stringForKey(kQXWindowSizeBeforeCloseKey), QStringLiteral("{{10, 20}, {900, 650}}"));

    // A stored frame of no size is not restored either.
    defaults.setStringForKey(QStringLiteral("{{0, 0}, {0, 0}}"), kQXWindowSizeBeforeCloseKey);
    FakeWindow next;
    QXWindowParamsSyncer nextSyncer(&next);
    EXPECT_EQ(next.defaultPlacements, 1);
}

TEST(WindowParams, RectangleTexts)
{
    // Each number is rounded to the nearest integer, so 1.4 gives 1 and 300.6 gives 301. A missing
    // number or other text gives a null rectangle.
    EXPECT_EQ(rectFromString(QStringLiteral("{{1, -2}, {3, 4}}")), QRect(1, -2, 3, 4));
    EXPECT_EQ(rectFromString(QStringLiteral("{{1.4, 2}, {300.6, 4}}")), QRect(1, 2, 301, 4));
    EXPECT_TRUE(rectFromString(QStringLiteral("{{1, 2}, {3}}")).isNull());
    EXPECT_TRUE(rectFromString(QStringLiteral("garbage")).isNull());
}
