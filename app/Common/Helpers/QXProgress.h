#pragma once

// The one place that puts modal progress sheets on document windows and takes them down:
// at most one sheet per window. Also drives free-standing background progress bars and a
// thread-safe progress counter. Main thread, except the counter functions.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

inline const QString kQXProgressStartProgressForWindow = QStringLiteral("QXProgressStartProgressForWindow");
inline const QString kQXProgressEndProgressForWindow = QStringLiteral("QXProgressEndProgressForWindow");

// A sheet that blocks its parent window.
class QXProgressWindowProtocol {
public:
    virtual ~QXProgressWindowProtocol() = default;
    // Shows the sheet modal to `parent`; without animation it appears at once.
    virtual void beginSheetForWindow(QWidget* parent, bool animated) = 0;
    virtual void endSheet() = 0;
    virtual void orderOut() = 0;
};

// A sheet with a title and a running bar, with or without percent text.
class QXProgressWithPercentsWindowProtocol : public QXProgressWindowProtocol {
public:
    virtual void setTitle(const QString& title) = 0;
    virtual void setProgress(double progress) = 0;
    virtual void setShowPercents(bool show) = 0;
    // Restarts the sweep animation at once.
    virtual void forceHangAnimation() = 0;
};

// A sheet counting done items out of a maximum, with a cancel button.
class QXProgressWithCounterWindowProtocol : public QXProgressWindowProtocol {
public:
    virtual void incrementCounter() = 0;
    virtual qint64 counter() const = 0;
    virtual qint64 maxValue() const = 0;
};

// A free-standing progress bar.
class QXProgressBarProtocol {
public:
    virtual ~QXProgressBarProtocol() = default;
    virtual void startProgress() = 0;
    virtual void stopProgress() = 0;
    virtual double progress() const = 0;
    virtual void setProgress(double progress) = 0;
};

// Makes the sheets; the progress windows replace the built-in ones.
struct QXProgressWindowFactory {
    std::function<std::shared_ptr<QXProgressWithPercentsWindowProtocol>(const QString& title, const QString& bundle)> percentsWindow;
    std::function<std::shared_ptr<QXProgressWithCounterWindowProtocol>(qint64 count, const QString& title,
        const QString& bundle, std::function<void()> cancel)>
        counterWindow;
};

class QXProgress {
public:
    // An empty factory member keeps the built-in sheet of that kind.
    static void setWindowFactory(const QXProgressWindowFactory& factory);

    // MARK: sheets
    static void beginProgressForWindow(QWidget* window);
    static void beginProgressForWindowTitle(QWidget* window, const QString& title);
    // A full bar with its sweep running and no percent text.
    static void beginProgressForWindowTitleAnimated(QWidget* window, const QString& title, bool animated);
    static void beginProgressWithPercentsForWindowTitle(QWidget* window, const QString& title);
    static void beginProgressWithPercentsForWindowTitleFromBundle(QWidget* window, const QString& title, const QString& bundle);
    static void beginProgressWithItemsCountForWindowTitleFromBundleCancel(qint64 count, QWidget* window,
        const QString& title, const QString& bundle, std::function<void()> cancel);
    static void beginProgressWindowForWindow(const std::shared_ptr<QXProgressWindowProtocol>& sheet, QWidget* window);
    // Registers and shows the sheet; a window that already carries one keeps it.
    static void beginProgressWindowForWindowAnimated(const std::shared_ptr<QXProgressWindowProtocol>& sheet,
        QWidget* window, bool animated);

    static void setTitleForWindow(const QString& title, QWidget* window);
    static void setProgressForWindow(double progress, QWidget* window);
    static void setPercentsHiddenForWindow(bool hidden, QWidget* window);
    static void forceHangAnimationForWindow(QWidget* window);
    // Ends the sheet when the counter reaches its maximum.
    static void incrementCounterForWindow(QWidget* window);

    static bool isProgressActive(QWidget* window);
    // Queued on the main thread; the end notification is posted in every case.
    static void endProgressForWindow(QWidget* window);
    static void endProgressForWindowAnimated(QWidget* window, bool animated);

    // MARK: background progress
    static void registerBackgroundProgressBar(const std::shared_ptr<QXProgressBarProtocol>& bar);
    static void beginBackgroundProgress();
    static void endBackgroundProgress();
    static void setBackgroundProgress(double progress);
    static bool isBackgroundProgressActive();
    // Every bar shows the counter's share of its maximum; an empty bar for no maximum.
    static void timerFired();
    static void prepareForSimulativeBackgroudProgress();
    static void stopSimulativeBackgroundProgress();
    // Adds a tenth of `amount` now and the rest in ever smaller steps every `seconds`.
    static void setSimulativeEndlessBackgroundProgressWithTimeInSec(double amount, double seconds);
    // At once on the main thread, else queued to it.
    static void runBlock(std::function<void()> block);

    // Forgets every sheet and bar (tests).
    static void resetForTesting();
};

// The progress counter, callable from any thread.
void QXProgressUpdate(std::int64_t delta);
void QXProgressReset();
void QXProgressSetMax(std::int64_t maximum);
std::int64_t QXProgressGet();
std::int64_t QXProgressGetMax();
