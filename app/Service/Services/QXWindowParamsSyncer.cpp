/*
 * Carries the document window's frame from one run to the next through the user defaults.
 * Construction installs an event filter on the widget and restores the frame; the widget's close
 * event later stores it again. Once a document has loaded, activating the window also calls its
 * saveInfo(). The widget is held by a QPointer, so window() yields null after its destruction; the
 * raw window_ pointer must be used only after that check.
 */
#include "app/Service/Services/QXWindowParamsSyncer.h"

#include "platform/UserDefaults.h"

#include <QEvent>
#include <QRegularExpression>

QString stringFromRect(const QRect& rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// "{{10.6, -3}, {800, 600}}" gives x 11, y -3 and a size of 800 by 600. Sizes accept no minus
// sign, so a negative width yields a null rectangle.
QRect rectFromString(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\{\{\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*\}\s*,\s*\{\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*\}\}$)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return QRect();
    return QRect(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()),
        qRound(match.captured(3).toDouble()), qRound(match.captured(4).toDouble()));
}

QXWindowParamsSyncer::QXWindowParamsSyncer(QXSyncedWindowProtocol* window)
    : window_(window)
    , widget_(window ? window->windowWidget() : nullptr)
{
    if (!widget_)
        return;
    // The main model that loaded may be any document.
    documentObserver_ = platform::NotificationCenter::defaultCenter().addObserver(kQXDocumentDidLoad, nullptr,
        [this](const platform::Notification& note) {
            if (note.object.isNull())
                return;
            platform::NotificationCenter::defaultCenter().removeObserver(documentObserver_);
            documentObserver_ = {};
            documentLoaded_ = true;
        },
        this);
    widget_->installEventFilter(this);
    restoreWindowState();
}

QXWindowParamsSyncer::~QXWindowParamsSyncer()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (widget_)
        widget_->removeEventFilter(this);
}

void QXWindowParamsSyncer::restoreWindowState()
{
    QXSyncedWindowProtocol* target = window();
    if (!target)
        return;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The flag is set to true at the end of a first launch, so false here means that no earlier
    // run got that far.
    if (!defaults.boolForKey(kQXFirstLaunchKey)) {
        target->locateDefault();
        defaults.setBoolForKey(true, kQXFirstLaunchKey);
        defaults.synchronize();
        return;
    }
    const QRect frame = rectFromString(defaults.stringForKey(kQXWindowSizeBeforeCloseKey));
    // Text that does not parse and a stored frame without area both end at the default place.
    if (frame.isEmpty()) {
        target->locateDefault();
        return;
    }
    widget_->setGeometry(frame);
}

void QXWindowParamsSyncer::windowWillClose()
{
    // A window gone before its close leaves the last stored frame as it was.
    if (!window())
        return;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // geometry() and setGeometry() both leave out the window decoration, so storing and restoring
    // do not shift the window by its title bar.
    defaults.setStringForKey(stringFromRect(widget_->geometry()), kQXWindowSizeBeforeCloseKey);
    defaults.synchronize();
}

bool QXWindowParamsSyncer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget_) {
        if (event->type() == QEvent::Close)
            windowWillClose();
        else if (event->type() == QEvent::WindowActivate && documentLoaded_ && window())
            window_->saveInfo();
    }
    return QObject::eventFilter(watched, event);
}
