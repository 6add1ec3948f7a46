/*
 * Holds back queued callbacks until the user's gesture or modal session is over. performFinish()
 * records each callback with the event loop level of its caller and queues an attempt; the attempt
 * runs what is free and keeps the rest in pending_. Mouse events seen by the application-wide
 * filter maintain the button state, and releasing the last button queues another attempt. A timer
 * covers the endings that send no such event. The level is read from the current thread, so all of
 * this belongs on the application's thread.
 */
#include "core/ImageProcessing/History/QXHistoryRegistrationWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QThread>
#include <QWindow>

namespace {

// How often a held finish looks again while nothing else wakes it (a modal window closing,
// a nested loop ending).
constexpr int kRetryIntervalMs = 15;

int currentLoopLevel()
{
    // Zero before any loop runs, one inside the main loop and one more for each nested loop.
    return QThread::currentThread()->loopLevel();
}

} // namespace

QXHistoryRegistrationWindow& QXHistoryRegistrationWindow::shared()
{
    // Never destroyed: managers may outlive the application object at exit.
    static auto* window = new QXHistoryRegistrationWindow();
    return *window;
}

QXHistoryRegistrationWindow::QXHistoryRegistrationWindow()
{
    // Single shot, because attempt() starts it again for as long as something is still held.
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryIntervalMs);
    QObject::connect(&retry_, &QTimer::timeout, this, [this] { attempt(); });
}

void QXHistoryRegistrationWindow::watchApplication()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        shared().installIfNeeded();
}

void QXHistoryRegistrationWindow::installIfNeeded()
{
    QCoreApplication* application = QCoreApplication::instance();
    // The filter goes in once per application object. The guarded pointer clears itself when that
    // object is destroyed, so a later one gets its own filter.
    if (!application || filteredApplication_ == application)
        return;
    application->installEventFilter(this);
    filteredApplication_ = application;
}

void QXHistoryRegistrationWindow::performFinish(QObject* context, std::function<void()> finish)
{
    if (!finish)
        return;
    installIfNeeded();
    pending_.append(Pending {context, std::move(finish), currentLoopLevel()});
    queueAttempt();
}

bool QXHistoryRegistrationWindow::isHeld(int loopLevel) const
{
    if (mouseButtonHeld_)
        return true;
    // A registration made before any loop ran (at start-up) waits for no loop: the first
    // one to run may be the main loop itself.
    if (loopLevel > 0 && currentLoopLevel() > loopLevel)
        return true;
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::modalWindow();
}

void QXHistoryRegistrationWindow::queueAttempt()
{
    if (attemptQueued_)
        return;
    attemptQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
            // Cleared before the attempt, so that a finish run by it can queue the next one.
            attemptQueued_ = false;
            attempt();
        },
        Qt::QueuedConnection);
}

void QXHistoryRegistrationWindow::attempt()
{
    QList<Pending> waiting;
    // Emptied first, because a finish may call performFinish() and append to pending_ during the
    // loop.
    waiting.swap(pending_);
    QList<Pending> held;
    for (Pending& entry : waiting) {
        // The guarded pointer is null once the context is destroyed, and the entry is dropped.
        if (!entry.context)
            continue;
        if (isHeld(entry.loopLevel)) {
            held.append(std::move(entry));
            continue;
        }
        entry.finish(); // may queue new finishes into pending_
    }
    if (!held.isEmpty()) {
        // Older held entries stay in front of those added meanwhile.
        held.append(pending_);
        pending_ = std::move(held);
    }
    if (pending_.isEmpty())
        retry_.stop();
    else if (!retry_.isActive())
        retry_.start();
}

bool QXHistoryRegistrationWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        if (watched->isWidgetType() || watched->isWindowType()) {
            // buttons() lists what is still down after the event, so releasing one of two buttons
            // keeps the state held. A later move with no buttons also clears it.
            const bool held = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
            const bool released = mouseButtonHeld_ && !held;
            mouseButtonHeld_ = held;
            if (released && !pending_.isEmpty())
                queueAttempt();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
