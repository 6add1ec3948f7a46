/*
 * Drives QXProgress with fake sheets and bars that record what they are told. The fixture installs
 * a factory that keeps every sheet it hands out, so tests find them by order of creation. Sheets
 * belong to a window, and their end is deferred to the main loop, so tests spin or wait before
 * they check it. QXProgress and the counter functions keep static state, which the fixture clears
 * so that one test does not leak into the next.
 */
#include "AppTestSupport.h"

#include "common/TestSupport.h"
#include "app/Common/Helpers/QXProgress.h"

#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct SheetLog {
    int begun = 0;
    int ended = 0;
    int orderedOut = 0;
};

// Progress starts at -1 and the percent text at true, values a plain sheet changes to 1.0 and
// false, so a setter that was never called shows up in the checks.
class FakePercentsSheet : public QXProgressWithPercentsWindowProtocol {
public:
    void beginSheetForWindow(QWidget* parent, bool) override
    {
        ++log.begun;
        this->parent = parent;
    }
    void endSheet() override { ++log.ended; }
    void orderOut() override { ++log.orderedOut; }
    void setTitle(const QString& t) override { title = t; }
    void setProgress(double p) override { progress = p; }
    void setShowPercents(bool show) override { showPercents = show; }
    void forceHangAnimation() override { ++hangs; }

    SheetLog log;
    QWidget* parent = nullptr;
    QString title;
    double progress = -1;
    bool showPercents = true;
    int hangs = 0;
};

// Keeps the count itself and reports it with the maximum, which is how QXProgress can tell that
// the last item is done.
class FakeCounterSheet : public QXProgressWithCounterWindowProtocol {
public:
    explicit FakeCounterSheet(qint64 maximum) : maximum(maximum) { }
    void beginSheetForWindow(QWidget*, bool) override { ++log.begun; }
    void endSheet() override { ++log.ended; }
    void orderOut() override { ++log.orderedOut; }
    void incrementCounter() override { ++count; }
    qint64 counter() const override { return count; }
    qint64 maxValue() const override { return maximum; }

    SheetLog log;
    qint64 maximum;
    qint64 count = 0;
};

class FakeBar : public QXProgressBarProtocol {
public:
    void startProgress() override { running = true; }
    void stopProgress() override { running = false; }
    double progress() const override { return value; }
    void setProgress(double p) override { value = p; }
    bool running = false;
    double value = 0;
};

class Progress : public testing::Test {
protected:
    void SetUp() override
    {
        QXProgress::resetForTesting();
        QXProgressWindowFactory factory;
        // Both lambdas hold the fixture, so the factory must not outlive it; TearDown replaces it
        // with an empty one.
        factory.percentsWindow = [this](const QString& title, const QString&) {
            auto sheet = std::make_shared<FakePercentsSheet>();
            sheet->title = title;
            percents.push_back(sheet);
            return sheet;
        };
        factory.counterWindow = [this](qint64 count, const QString&, const QString&, std::function<void()>) {
            auto sheet = std::make_shared<FakeCounterSheet>(count);
            counters.push_back(sheet);
            return sheet;
        };
        QXProgress::setWindowFactory(factory);
    }
    void TearDown() override
    {
        // Ends still queued run now, while the sheets they act on are there. Resetting first would
        // let them run against cleared state or in the next test.
        heliant::test::spinEventLoop(std::chrono::milliseconds(5));
        QXProgress::resetForTesting();
        QXProgress::setWindowFactory({});
        QXProgressSetMax(0);
        QXProgressReset();
    }

    std::vector<std::shared_ptr<FakePercentsSheet>> percents;
    std::vector<std::shared_ptr<FakeCounterSheet>> counters;
};

} // namespace

TEST_F(Progress, OneSheetPerWindowWithTheEndDeferred)
{
    QWidget window;
    NotificationLog log({kQXProgressStartProgressForWindow, kQXProgressEndProgressForWindow});
    QXProgress::beginProgressForWindowTitle(&window, QString());
    // The factory is asked for a second sheet, but that sheet never begins, and no second start is
    // posted: one window shows one sheet.
    QXProgress::beginProgressForWindowTitle(&window, QStringLiteral("Second"));
    ASSERT_EQ(percents.size(), 2u);
    EXPECT_EQ(percents[0]->log.begun, 1);
    EXPECT_EQ(percents[1]->log.begun, 0);
    EXPECT_EQ(log.names(), QStringList{kQXProgressStartProgressForWindow});
    EXPECT_EQ(log.notifications[0].object.as<QWidget>(), &window);
    // Full bar, sweep running, no percent text.
    EXPECT_EQ(percents[0]->progress, 1.0);
    EXPECT_FALSE(percents[0]->showPercents);
    EXPECT_EQ(percents[0]->hangs, 1);

    QXProgress::endProgressForWindow(&window);
    // Each end posts its own notification, though there is one sheet to close. With the start that
    // makes the three posts waited for below.
    QXProgress::endProgressForWindow(&window);
    // The end waits for the main loop; the window still counts as busy meanwhile.
    EXPECT_TRUE(QXProgress::isProgressActive(&window));
    // Progress still reaches the sheet between the request to end and the end itself.
    QXProgress::setProgressForWindow(0.25, &window);
    EXPECT_EQ(percents[0]->progress, 0.25);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return log.notifications.size() == 3; }));
    EXPECT_FALSE(QXProgress::isProgressActive(&window));
    EXPECT_EQ(percents[0]->log.ended, 1);
    EXPECT_EQ(percents[0]->log.orderedOut, 1);
    EXPECT_EQ(log.names().count(kQXProgressEndProgressForWindow), 2);

    // A new sheet may go up afterwards.
    QXProgress::beginProgressWithPercentsForWindowTitle(&window, QStringLiteral("Saving"));
    ASSERT_EQ(percents.size(), 3u);
    EXPECT_EQ(percents[2]->log.begun, 1);
    // The percent variant starts empty with its text shown, where the plain one above starts full
    // without it.
    EXPECT_EQ(percents[2]->progress, 0.0);
    EXPECT_TRUE(percents[2]->showPercents);
}

TEST_F(Progress, EndingAWindowWithoutSheetOnlyPosts)
{
    QWidget window;
    QWidget other;
    QXProgress::beginProgressForWindow(&other);
    NotificationLog log({kQXProgressEndProgressForWindow});
    // The end must not touch the sheet of the other window, and it is still posted for the window
    // that had none.
    QXProgress::endProgressForWindow(&window);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return log.notifications.size() == 1; }));
    EXPECT_EQ(log.notifications[0].object.as<QWidget>(), &window);
    EXPECT_TRUE(QXProgress::isProgressActive(&other));
    EXPECT_FALSE(QXProgress::isProgressActive(nullptr));
    // A null window gets no sheet, so the one made for the other window stays the only one.
    QXProgress::beginProgressForWindow(nullptr);
    EXPECT_EQ(percents.size(), 1u);
}

TEST_F(Progress, SettersReachOnlyTheirKindOfSheet)
{
    QWidget window;
    QXProgress::beginProgressWithItemsCountForWindowTitleFromBundleCancel(3, &window, QStringLiteral("Items"), QString(), {});
    ASSERT_EQ(counters.size(), 1u);
    // Progress and title belong to percent sheets. On a counter sheet both calls do nothing, and
    // they make no percent sheet either.
    QXProgress::setProgressForWindow(0.5, &window);
    QXProgress::setTitleForWindow(QStringLiteral("Other"), &window);
    EXPECT_TRUE(percents.empty());

    QXProgress::incrementCounterForWindow(&window);
    QXProgress::incrementCounterForWindow(&window);
    // Two of three items are counted. The spin gives an end queued too early the time to run and
    // be noticed.
    heliant::test::spinEventLoop(std::chrono::milliseconds(10));
    EXPECT_TRUE(QXProgress::isProgressActive(&window));
    // The third item reaches the maximum of 3, and the sheet ends without any call to end it.
    QXProgress::incrementCounterForWindow(&window);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !QXProgress::isProgressActive(&window); }));
    EXPECT_EQ(counters[0]->log.ended, 1);
}

TEST_F(Progress, SheetsStopBackgroundBars)
{
    auto bar = std::make_shared<FakeBar>();
    QXProgress::registerBackgroundProgressBar(bar);
    QXProgress::beginBackgroundProgress();
    QXProgress::setBackgroundProgress(0.4);
    ASSERT_TRUE(bar->running);
    EXPECT_EQ(bar->value, 0.4);

    QWidget window;
    QXProgress::beginProgressForWindow(&window);
    EXPECT_FALSE(bar->running);
    EXPECT_EQ(bar->value, 0.0);
    EXPECT_FALSE(QXProgress::isBackgroundProgressActive());
    // While a sheet is up, background progress is refused rather than remembered: the bar runs
    // only after the new begin below.
    QXProgress::beginBackgroundProgress();
    EXPECT_FALSE(bar->running);

    QXProgress::endProgressForWindow(&window);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !QXProgress::isProgressActive(&window); }));
    QXProgress::beginBackgroundProgress();
    EXPECT_TRUE(bar->running);
}

TEST_F(Progress, CounterUpdatesBarsEveryHundredthAndNeverDividesByZero)
{
    auto bar = std::make_shared<FakeBar>();
    QXProgress::registerBackgroundProgressBar(bar);
    QXProgressReset();
    QXProgressSetMax(1000);
    // A hundredth of 1000 is 10, and the bar moves only once the count has gone past that. At 10
    // it stays at 0; one more makes 11, shown as 11 / 1000 = 0.011.
    QXProgressUpdate(10);
    heliant::test::spinEventLoop(std::chrono::milliseconds(10));
    EXPECT_EQ(bar->value, 0.0);
    QXProgressUpdate(1);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return bar->value > 0; }));
    EXPECT_DOUBLE_EQ(bar->value, 0.011);
    EXPECT_EQ(QXProgressGet(), 11);

    QXProgressSetMax(0);
    QXProgressUpdate(50);
    // Calls the timer's handler directly, so the zero maximum is met now and not at some later
    // tick. The bar must show 0, not the result of a division by zero.
    QXProgress::timerFired();
    EXPECT_TRUE(std::isfinite(bar->value));
    EXPECT_EQ(bar->value, 0.0);
}

TEST_F(Progress, BuiltInCounterSheetWithoutMaximumShowsAnEmptyBar)
{
    // An empty factory brings back the built-in sheets, whose bar is found as a child of the
    // window.
    QXProgress::setWindowFactory({});
    QWidget window;
    QXProgress::beginProgressWithItemsCountForWindowTitleFromBundleCancel(0, &window, QStringLiteral("Items"), QString(), {});
    const auto bars = window.findChildren<QProgressBar*>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->value(), 0);
    // QProgressBar shows a busy indicator when its minimum and maximum are both 0, so an empty bar
    // needs a maximum above 0 even for no items.
    EXPECT_GT(bars[0]->maximum(), 0);
    QXProgress::endProgressForWindow(&window);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !QXProgress::isProgressActive(&window); }));
}
