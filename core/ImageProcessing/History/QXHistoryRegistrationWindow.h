#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

// Decides when a closed history registration window may open again. A finish runs on a
// later ordinary pass of the main event loop: it waits while a mouse button is held down in
// one of the application's windows (a slider drag), while a modal window is shown, and
// while an event loop runs nested inside the loop the registration came from. So every
// registration of one gesture or of one modal session collapses into the first.
class QXHistoryRegistrationWindow : public QObject {
public:
    static QXHistoryRegistrationWindow& shared();
    // Starts watching the mouse; a no-op off the application's thread or before it exists.
    static void watchApplication();

    // Queues `finish`; it is dropped when `context` is destroyed before it runs.
    void performFinish(QObject* context, std::function<void()> finish);

    bool mouseButtonHeld() const { return mouseButtonHeld_; }
    // Whether a finish queued at event loop level `loopLevel` must still wait.
    bool isHeld(int loopLevel) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QXHistoryRegistrationWindow();
    void installIfNeeded();
    void queueAttempt();
    void attempt();

    struct Pending {
        QPointer<QObject> context;
        std::function<void()> finish;
        int loopLevel = 0;
    };
    QList<Pending> pending_;
    QPointer<QObject> filteredApplication_;
    QTimer retry_;
    bool attemptQueued_ = false;
    bool mouseButtonHeld_ = false;
};
