/*
 * Tracks whether Alt is held by watching the events that pass through the application object, and
 * posts a notification on each change. After startListening(), eventFilter() derives the state
 * from key, mouse and tablet events and hands it to setOptionKeyPressed(), which drops repeats.
 * Deactivation of the application counts as a release.
 */
#include "app/Service/Services/QXKeyboardListener.h"

#include "frameworks/QXAdditions.h"

#include <QCoreApplication>
#include <QInputEvent>
#include <QKeyEvent>

QXKeyboardListener& QXKeyboardListener::sharedInstance()
{
    // Made once, thread-safely; lives until the process ends.
    static QXKeyboardListener* listener = new QXKeyboardListener;
    return *listener;
}

void QXKeyboardListener::setOptionKeyPressed(bool pressed)
{
    if (optionKeyPressed_ == pressed)
        return;
    optionKeyPressed_ = pressed;
    mainThredPostNotificationName(kQXOptionKeyDidChangeStateNotification, this,
        QVariantMap{{kQXOptionKeyDidChangeStateKey, pressed}});
}

void QXKeyboardListener::startListening()
{
    // Without an application object nothing is installed and listening_ stays false, so a later
    // call can still succeed.
    if (listening_ || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    listening_ = true;
}

void QXKeyboardListener::stopListening()
{
    if (!listening_)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    listening_ = false;
}

bool QXKeyboardListener::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Mouse and tablet events carry the modifiers too, so a missed Alt change is caught up with at
    // the next pointer event.
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::TabletPress:
    case QEvent::TabletMove: {
        // A release of Alt itself still reports Alt among the modifiers.
        auto* input = static_cast<QInputEvent*>(event);
        bool alt = input->modifiers().testFlag(Qt::AltModifier);
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt)
            alt = false;
        else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt)
            alt = true;
        setOptionKeyPressed(alt);
        break;
    }
    case QEvent::ApplicationDeactivate:
        // Keys released while another application has the focus never reach us.
        setOptionKeyPressed(false);
        break;
    default:
        break;
    }
    // The base filter returns false, so watched events still go on to their receivers.
    return QObject::eventFilter(watched, event);
}
