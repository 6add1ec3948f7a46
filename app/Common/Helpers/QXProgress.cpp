/*
 * Keeps one process-wide registry of which window carries which progress sheet, along with the
 * background bars and their flags. Windows and sheets sit in two parallel lists: a begin call
 * appends to both, the update calls find a sheet by its window's index, and an end call queues the
 * removal on the main thread. Beginning a sheet stops a background run and blocks new ones until
 * the last sheet has ended. The counter lives apart in atomics, so worker threads can advance it;
 * once it has moved far enough, it queues a refresh of the bars.
 */
#include "app/Common/Helpers/QXProgress.h"

#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <QPointer>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A small window-modal dialog standing in until the progress windows provide theirs.
class BuiltInSheet {
public:
    BuiltInSheet()
    {
        dialog_ = new QDialog();
        auto* layout = new QVBoxLayout(dialog_);
        label_ = new QLabel(dialog_);
        bar_ = new QProgressBar(dialog_);
        // A thousand steps let the bar move by tenths of a percent; both built-in sheets scale
        // their values to this range.
        bar_->setRange(0, 1000);
        layout->addWidget(label_);
        layout->addWidget(bar_);
    }

    void begin(QWidget* parent)
    {
        if (!dialog_)
            return;
        // Reparenting hides a widget, and modality only takes effect when the dialog is shown, so
        // show() has to come last. The Qt::Dialog flag keeps it a window of its own instead of a
        // child drawn inside the parent.
        dialog_->setParent(parent, Qt::Dialog);
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->show();
    }
    // The window that carries the sheet deletes it when it goes first.
    ~BuiltInSheet() { delete dialog_.data(); }
    BuiltInSheet(const BuiltInSheet&) = delete;
    BuiltInSheet& operator=(const BuiltInSheet&) = delete;
    void hide()
    {
        if (dialog_)
            dialog_->hide();
    }
    QDialog* dialog() { return dialog_.data(); }

protected:
    // Turns null by itself when the parent window deletes the dialog, which keeps the destructor
    // from deleting it a second time.
    QPointer<QDialog> dialog_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

class BuiltInPercentsSheet : public QXProgressWithPercentsWindowProtocol, private BuiltInSheet {
public:
    explicit BuiltInPercentsSheet(const QString& title) { setTitle(title); }
    void beginSheetForWindow(QWidget* parent, bool) override { begin(parent); }
    void endSheet() override { hide(); }
    void orderOut() override { hide(); }
    void setTitle(const QString& title) override
    {
        label_->setText(QXSLocalization::localizedStringForKeyComment(
            title.isEmpty() ? QStringLiteral("Processing...") : title));
    }
    void setProgress(double progress) override
    {
        // Values that are not finite count as 0 and the rest is clamped before scaling, so the
        // integer stays within the bar's range: 0.256 gives 256, 1.7 gives 1000.
        bar_->setValue(int(std::lround(std::clamp(std::isfinite(progress) ? progress : 0.0, 0.0, 1.0) * 1000)));
    }
    void setShowPercents(bool show) override { bar_->setTextVisible(show); }
    void forceHangAnimation() override { }
};

class BuiltInCounterSheet : public QXProgressWithCounterWindowProtocol, private BuiltInSheet {
public:
    BuiltInCounterSheet(qint64 maximum, const QString& title, std::function<void()> cancel)
        : maximum_(maximum)
    {
        label_->setText(QXSLocalization::localizedStringForKeyComment(title));
        auto* button = new QPushButton(QXSLocalization::localizedStringForKeyComment(QStringLiteral("Cancel")), dialog());
        dialog()->layout()->addWidget(button);
        // The dialog is the context object, so the connection goes away with it. A click only
        // calls the handler; the sheet stays up until someone ends it.
        QObject::connect(button, &QPushButton::clicked, dialog(), [cancel] {
            if (cancel)
                cancel();
        });
        show();
    }
    void beginSheetForWindow(QWidget* parent, bool) override { begin(parent); }
    void endSheet() override { hide(); }
    void orderOut() override { hide(); }
    void incrementCounter() override
    {
        ++counter_;
        show();
    }
    qint64 counter() const override { return counter_; }
    qint64 maxValue() const override { return maximum_; }

private:
    // No maximum shows an empty bar.
    void show()
    {
        // Whole thousandths: 3 of 8 items give 3000 / 8 = 375. The cap holds the bar at full when
        // more items are counted than were announced.
        bar_->setValue(maximum_ > 0 ? int(std::min<qint64>(1000, counter_ * 1000 / maximum_)) : 0);
    }

    qint64 maximum_ = 0;
    qint64 counter_ = 0;
};

// An entry of windows and the entry of sheets at the same index belong together, so both lists
// must change in step. Windows are only watched, sheets are shared owners. There is no lock:
// callers have to be on the main thread.
struct Registry {
    std::vector<QPointer<QWidget>> windows;
    std::vector<std::shared_ptr<QXProgressWindowProtocol>> sheets;
    bool sheetStarted = false;
    std::vector<std::shared_ptr<QXProgressBarProtocol>> bars;
    bool backgroundStarted = false;
    // Checked by each simulated step before it moves the bars.
    bool simulationCancelled = false;
    QXProgressWindowFactory factory;
};

Registry& registry()
{
    static Registry state;
    return state;
}

std::atomic<std::int64_t> currentProgress{0};
std::atomic<std::int64_t> maximumProgress{0};
// The count at which the last refresh of the bars was queued.
std::atomic<std::int64_t> lastFiredProgress{0};

qsizetype indexOfWindow(QWidget* window)
{
    // A destroyed window leaves a null entry behind, which a null argument would otherwise match.
    if (!window)
        return -1;
    const auto& windows = registry().windows;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i] == window)
            return qsizetype(i);
    return -1;
}

// The requested kind tells which operations the caller needs. Callers take a null result as
// nothing to do, so an update for a window without a sheet has no effect.
template<class Kind>
std::shared_ptr<Kind> sheetForWindow(QWidget* window)
{
    const qsizetype index = indexOfWindow(window);
    if (index < 0 || std::size_t(index) >= registry().sheets.size())
        return nullptr;
    return castTo<Kind>(registry().sheets[std::size_t(index)]);
}

void endBackgroundProgressNow()
{
    Registry& state = registry();
    // Without a started run the bars are left alone, so values set by the counter or the
    // simulation stay as they are.
    if (!state.backgroundStarted)
        return;
    state.backgroundStarted = false;
    for (const auto& bar : state.bars) {
        bar->stopProgress();
        bar->setProgress(0.0);
    }
}

} // namespace

void QXProgress::setWindowFactory(const QXProgressWindowFactory& factory)
{
    registry().factory = factory;
}

// MARK: sheets

void QXProgress::beginProgressForWindow(QWidget* window)
{
    beginProgressForWindowTitle(window, QString());
}

void QXProgress::beginProgressForWindowTitle(QWidget* window, const QString& title)
{
    beginProgressForWindowTitleAnimated(window, title, true);
}

void QXProgress::beginProgressForWindowTitleAnimated(QWidget* window, const QString& title, bool animated)
{
    if (!window)
        return;
    const auto& make = registry().factory.percentsWindow;
    std::shared_ptr<QXProgressWithPercentsWindowProtocol> sheet = make ? make(title, QString())
                                                                        : std::make_shared<BuiltInPercentsSheet>(title);
    // A factory may return null; the sheet is set up here before it is registered, so this has to
    // be checked first.
    if (!sheet)
        return;
    sheet->setProgress(1.0);
    sheet->setShowPercents(false);
    sheet->forceHangAnimation();
    beginProgressWindowForWindowAnimated(sheet, window, animated);
}

void QXProgress::beginProgressWithPercentsForWindowTitle(QWidget* window, const QString& title)
{
    beginProgressWithPercentsForWindowTitleFromBundle(window, title, QString());
}

void QXProgress::beginProgressWithPercentsForWindowTitleFromBundle(QWidget* window, const QString& title, const QString& bundle)
{
    const auto& make = registry().factory.percentsWindow;
    std::shared_ptr<QXProgressWithPercentsWindowProtocol> sheet = make ? make(title, bundle)
                                                                        : std::make_shared<BuiltInPercentsSheet>(title);
    if (!sheet)
        return;
    sheet->setProgress(0.0);
    sheet->setShowPercents(true);
    beginProgressWindowForWindowAnimated(sheet, window, true);
}

void QXProgress::beginProgressWithItemsCountForWindowTitleFromBundleCancel(qint64 count, QWidget* window,
    const QString& title, const QString& bundle, std::function<void()> cancel)
{
    const auto& make = registry().factory.counterWindow;
    std::shared_ptr<QXProgressWithCounterWindowProtocol> sheet = make
        ? make(count, title, bundle, cancel)
        : std::make_shared<BuiltInCounterSheet>(count, title, cancel);
    // A null sheet from the factory needs no check here, since nothing touches it before this
    // call, which ignores it.
    beginProgressWindowForWindowAnimated(sheet, window, true);
}

void QXProgress::beginProgressWindowForWindow(const std::shared_ptr<QXProgressWindowProtocol>& sheet, QWidget* window)
{
    beginProgressWindowForWindowAnimated(sheet, window, true);
}

void QXProgress::beginProgressWindowForWindowAnimated(const std::shared_ptr<QXProgressWindowProtocol>& sheet,
    QWidget* window, bool animated)
{
    if (!sheet || !window)
        return;
    Registry& state = registry();
    // Windows destroyed with their sheet up leave the registry.
    for (std::size_t i = state.windows.size(); i-- > 0;) {
        if (state.windows[i])
            continue;
        // The loop runs from the back, so an erase does not shift the indices still to be visited.
        // The sheet at the same index goes too, which keeps the lists paired.
        state.windows.erase(state.windows.begin() + qsizetype(i));
        if (i < state.sheets.size())
            state.sheets.erase(state.sheets.begin() + qsizetype(i));
    }
    // The new sheet is dropped without being shown, and no start notification goes out for it.
    if (indexOfWindow(window) >= 0)
        return;
    // Set before the notification, so an observer that answers it with beginBackgroundProgress()
    // is already turned away.
    state.sheetStarted = true;
    endBackgroundProgressNow();
    // The window is not registered yet: an observer running during the post still finds
    // isProgressActive() false for it.
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXProgressStartProgressForWindow, window);
    state.windows.push_back(window);
    state.sheets.push_back(sheet);
    sheet->beginSheetForWindow(window, animated);
}

void QXProgress::setTitleForWindow(const QString& title, QWidget* window)
{
    if (auto sheet = sheetForWindow<QXProgressWithPercentsWindowProtocol>(window))
        sheet->setTitle(title);
}

void QXProgress::setProgressForWindow(double progress, QWidget* window)
{
    if (auto sheet = sheetForWindow<QXProgressWithPercentsWindowProtocol>(window))
        sheet->setProgress(progress);
}

void QXProgress::setPercentsHiddenForWindow(bool hidden, QWidget* window)
{
    if (auto sheet = sheetForWindow<QXProgressWithPercentsWindowProtocol>(window))
        sheet->setShowPercents(!hidden);
}

void QXProgress::forceHangAnimationForWindow(QWidget* window)
{
    if (auto sheet = sheetForWindow<QXProgressWithPercentsWindowProtocol>(window))
        sheet->forceHangAnimation();
}

void QXProgress::incrementCounterForWindow(QWidget* window)
{
    auto sheet = sheetForWindow<QXProgressWithCounterWindowProtocol>(window);
    if (!sheet)
        return;
    sheet->incrementCounter();
    // With the built-in sheet and a maximum of 3, the third call ends it; a maximum of 0 ends it
    // on the first. The end is only queued, so the window still counts as active when this
    // returns.
    if (sheet->counter() >= sheet->maxValue())
        endProgressForWindow(window);
}

bool QXProgress::isProgressActive(QWidget* window)
{
    return indexOfWindow(window) >= 0;
}

void QXProgress::endProgressForWindow(QWidget* window)
{
    endProgressForWindowAnimated(window, true);
}

void QXProgress::endProgressForWindowAnimated(QWidget* window, bool)
{
    // The request runs later, when the window may already be deleted; the pointer then reads null
    // and no lookup is made.
    QPointer<QWidget> target(window);
    // The object of the end notification is the window as it was passed, also when it is
    // gone by the time the request runs.
    const platform::NotificationObject object(window);
    platform::performOnMainThread([target, object] {
        Registry& state = registry();
        const qsizetype index = target ? indexOfWindow(target) : -1;
        if (!target || state.windows.empty() || state.sheets.empty() || index < 0) {
            platform::NotificationCenter::defaultCenter().postNotificationName(kQXProgressEndProgressForWindow, object);
            return;
        }
        // This copy keeps the sheet alive through the calls and the notification below, even if an
        // observer takes it off the list.
        std::shared_ptr<QXProgressWindowProtocol> sheet;
        if (std::size_t(index) < state.sheets.size())
            sheet = state.sheets[std::size_t(index)];
        if (sheet) {
            sheet->endSheet();
            sheet->orderOut();
        }
        // The window is still registered here: a new sheet that an observer begins for it during
        // the post is ignored.
        mainThredPostNotificationName(kQXProgressEndProgressForWindow, object);
        // An observer may have changed the lists meanwhile: remove by window.
        const qsizetype current = indexOfWindow(target);
        if (current >= 0) {
            state.windows.erase(state.windows.begin() + current);
            if (std::size_t(current) < state.sheets.size())
                state.sheets.erase(state.sheets.begin() + current);
        }
        // Only the last sheet lifts the block on background progress: with two windows busy,
        // ending one leaves sheetStarted set.
        if (state.windows.empty()) {
            state.sheetStarted = false;
            state.windows = {};
            state.sheets = {};
        }
    },
        false);
}

// MARK: background progress

void QXProgress::runBlock(std::function<void()> block)
{
    // On the main thread the effect is there when the call returns; from another thread the caller
    // goes on first and must not expect to read the new state right away.
    if (platform::isMainThread())
        block();
    else
        platform::performOnMainThread(std::move(block), false);
}

void QXProgress::registerBackgroundProgressBar(const std::shared_ptr<QXProgressBarProtocol>& bar)
{
    runBlock([bar] {
        // A run in progress is ended first, since the new bar has missed its startProgress(). A
        // null bar still ends the run but is not stored, so the loops over bars need no check.
        endBackgroundProgressNow();
        if (bar)
            registry().bars.push_back(bar);
    });
}

void QXProgress::beginBackgroundProgress()
{
    runBlock([] {
        Registry& state = registry();
        // The request is dropped, not postponed: it has to be made again once the sheets are gone.
        if (state.sheetStarted)
            return;
        state.simulationCancelled = false;
        for (const auto& bar : state.bars)
            bar->startProgress();
        state.backgroundStarted = true;
    });
}

void QXProgress::endBackgroundProgress()
{
    runBlock([] { endBackgroundProgressNow(); });
}

void QXProgress::setBackgroundProgress(double progress)
{
    runBlock([progress] {
        // Values outside a run are dropped, so a late call queued by a worker cannot fill bars
        // that were already reset.
        if (!registry().backgroundStarted)
            return;
        for (const auto& bar : registry().bars)
            bar->setProgress(progress);
    });
}

bool QXProgress::isBackgroundProgressActive()
{
    return registry().backgroundStarted;
}

void QXProgress::timerFired()
{
    runBlock([] {
        // Does not ask whether a background run is active: the counter moves the registered bars
        // in either case. A count of 50 out of 200 shows 0.25.
        const std::int64_t maximum = maximumProgress.load();
        const double share = maximum > 0 ? double(currentProgress.load()) / double(maximum) : 0.0;
        for (const auto& bar : registry().bars)
            bar->setProgress(share);
    });
}

void QXProgress::prepareForSimulativeBackgroudProgress()
{
    runBlock([] { registry().simulationCancelled = false; });
}

void QXProgress::stopSimulativeBackgroundProgress()
{
    runBlock([] { registry().simulationCancelled = true; });
}

// Each step adds a tenth of what is left and queues the next step with the remainder: an amount of
// 1.0 adds 0.1, then 0.09, then 0.081, so the sum nears 1.0 in ever smaller steps. The chain has
// no end of its own; it stops when a step finds simulationCancelled set.
void QXProgress::setSimulativeEndlessBackgroundProgressWithTimeInSec(double amount, double seconds)
{
    runBlock([amount, seconds] {
        if (registry().simulationCancelled)
            return;
        const double step = amount / 10.0;
        for (const auto& bar : registry().bars)
            bar->setProgress(bar->progress() + step);
        // Converted to whole milliseconds, 0.25 giving 250; a negative time counts as no delay.
        platform::singleShotOnMainThread(int(std::lround(std::max(0.0, seconds) * 1000.0)), [amount, step, seconds] {
            setSimulativeEndlessBackgroundProgressWithTimeInSec(amount - step, seconds);
        });
    });
}

void QXProgress::resetForTesting()
{
    Registry& state = registry();
    // The factory is set up once and has to outlive the reset. The counter is not part of the
    // registry and keeps its values too.
    const QXProgressWindowFactory factory = state.factory;
    state = Registry();
    state.factory = factory;
}

// MARK: counter

void QXProgressUpdate(std::int64_t delta)
{
    // fetch_add returns the value before the addition; adding delta again gives this call's own
    // result, whatever other threads add meanwhile.
    const std::int64_t current = currentProgress.fetch_add(delta) + delta;
    const std::int64_t maximum = maximumProgress.load();
    // No maximum: nothing to show a share of.
    if (maximum <= 0)
        return;
    // Limits the traffic to the main thread: with a maximum of 1000 a count of 10 queues nothing,
    // 11 queues a refresh, and the next one follows at 22. Two threads passing the test together
    // merely cause an extra refresh.
    if (double(current - lastFiredProgress.load()) / double(maximum) > 0.01) {
        lastFiredProgress.store(current);
        platform::performOnMainThread([] { QXProgress::timerFired(); }, false);
    }
}

void QXProgressReset()
{
    // The mark of the last refresh must go back with the count; left at its old value, it would
    // hold the bars still until the new count had passed it. The maximum stays.
    currentProgress.store(0);
    lastFiredProgress.store(0);
}

void QXProgressSetMax(std::int64_t maximum)
{
    maximumProgress.store(maximum);
}

std::int64_t QXProgressGet()
{
    return currentProgress.load();
}

std::int64_t QXProgressGetMax()
{
    return maximumProgress.load();
}
