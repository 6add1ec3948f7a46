/*
 * Combines the Option key and the two slider drags into one overlay type. Each input setter
 * ignores an unchanged value, stores a new one and calls refresh(), which passes the resulting
 * type to setOverlayPixelsType() for posting. Option changes arrive through the shared keyboard
 * listener's notification.
 */
#include "app/Service/Services/QXOverlayPixelsManager.h"

#include "app/Service/Services/QXKeyboardListener.h"
#include "frameworks/QXAdditions.h"

QXOverlayPixelsManager::QXOverlayPixelsManager()
{
    // This only subscribes; the listener reports real key changes after its startListening() has
    // been called elsewhere.
    optionObserver_ = platform::NotificationCenter::defaultCenter().addObserver(kQXOptionKeyDidChangeStateNotification,
        &QXKeyboardListener::sharedInstance(),
        [this](const platform::Notification& note) {
            setOptionKeyPressed(note.userInfo.value(kQXOptionKeyDidChangeStateKey).toInt() != 0);
        },
        this);
}

QXOverlayPixelsManager::~QXOverlayPixelsManager()
{
    // The handler captures this, so the subscription must end with the object.
    platform::NotificationCenter::defaultCenter().removeObserver(optionObserver_);
}

void QXOverlayPixelsManager::setOptionKeyPressed(bool pressed)
{
    if (optionKeyPressed_ == pressed)
        return;
    optionKeyPressed_ = pressed;
    refresh();
}

void QXOverlayPixelsManager::setBlackOverlaySliderIsDragging(bool dragging)
{
    if (blackDragging_ == dragging)
        return;
    blackDragging_ = dragging;
    refresh();
}

void QXOverlayPixelsManager::setWhiteOverlaySliderIsDragging(bool dragging)
{
    if (whiteDragging_ == dragging)
        return;
    whiteDragging_ = dragging;
    refresh();
}

void QXOverlayPixelsManager::setOverlayPixelsType(std::uint32_t type)
{
    if (type_ == type)
        return;
    type_ = type;
    mainThredPostNotificationName(QXOverlayPixelsTypeDidChangeNotification, this,
        QVariantMap{{QXOverlayPixelsTypeDidChangeToTypeKey, qint64(type)}});
}

void QXOverlayPixelsManager::refresh()
{
    // With Option down, dragging the black slider gives type 1; letting go of either Option or the
    // slider gives 0. If both drags are flagged, black wins.
    const bool dragging = blackDragging_ || whiteDragging_;
    if (type_ != QXOverlayPixelsTypeNone && (!optionKeyPressed_ || !dragging))
        setOverlayPixelsType(QXOverlayPixelsTypeNone);
    else if (optionKeyPressed_ && dragging)
        setOverlayPixelsType(blackDragging_ ? QXOverlayPixelsTypeBlack : QXOverlayPixelsTypeWhite);
}
