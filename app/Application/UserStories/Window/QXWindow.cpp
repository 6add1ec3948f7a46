/*
 * Manages the document window's frame, full screen, cursor and keys. The application state is held
 * weakly and says whether image full screen is wanted; switchImageFullScreen compares that with
 * the window's real state. The frame travels through the user defaults: saveInfo stores it and
 * switchFitScreen reads it back.
 */
#include "app/Application/UserStories/Window/QXWindow.h"

#include "app/Service/Services/QXAppStateService.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>

QXWindow::QXWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("QXWindow"));
    setWindowTitle(QStringLiteral("Heliant HDR"));
    setMinimumSize(960, 600);
}

QXWindow::~QXWindow() = default;

QRect QXWindow::availableGeometry() const
{
    // A provider comes first, then the window's own screen, then the primary one; the fixed
    // rectangle serves when there is no screen.
    if (availableGeometry_)
        return availableGeometry_();
    const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
    return display ? display->availableGeometry() : QRect(0, 0, 1280, 800);
}

void QXWindow::switchImageFullScreen()
{
    const auto state = appState();
    const bool asked = state && state->imageFullScreen();
    // Already full screen, so only the bar is hidden. If asked while windowed, the last branch
    // goes full screen first, and a further call hides the bar.
    if (asked && isFullScreen()) {
        toolBarVisibility(false);
        cameFromFullScreen_ = true;
    } else if (!asked && cameFromFullScreen_) {
        // Brings the bar back but leaves the window in full screen.
        toolBarVisibility(true);
        cameFromFullScreen_ = false;
    } else if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
}

void QXWindow::toolBarVisibility(bool visible)
{
    toolbarVisible_ = visible;
    if (menuWidget())
        menuWidget()->setVisible(visible);
}

void QXWindow::switchFitScreen()
{
    const QRect screenArea = availableGeometry();
    if (geometry() == screenArea) {
        const QRect cached = rectFromString(platform::UserDefaults::standard().stringForKey(kQXCachedWindowSizeKey));
        // With no stored frame the window stays as it is.
        if (!cached.isEmpty())
            setGeometry(cached);
        return;
    }
    // Must come before the resize, or the screen's area would be stored in place of the frame to
    // return to.
    saveInfo();
    setGeometry(screenArea);
}

void QXWindow::saveInfo()
{
    const QSize minimum = minimumSize();
    if (minimum.isEmpty())
        return;
    const QRect frame = geometry();
    if (frame.width() < minimum.width() && frame.height() < minimum.height())
        return;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const QString text = stringFromRect(frame);
    // An unchanged frame costs no write.
    if (defaults.stringForKey(kQXCachedWindowSizeKey) == text)
        return;
    defaults.setStringForKey(text, kQXCachedWindowSizeKey);
    defaults.synchronize();
}

void QXWindow::locateDefault()
{
    // One fifth above the minimum: 960 by 600 gives 1152 by 720.
    const QSize size(qRound(minimumWidth() * 1.2), qRound(minimumHeight() * 1.2));
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(availableGeometry().center());
    setGeometry(frame);
    saveInfo();
}

void QXWindow::disableCursorRects()
{
    ++disableCursorCounter_;
    if (QWidget* content = centralWidget())
        content->setAttribute(Qt::WA_SetCursor, false);
}

void QXWindow::enableCursorRects()
{
    // Calls nest: after two disables, the first enable leaves the count at 1 and the cursor alone.
    // Surplus enables stop at zero.
    if (disableCursorCounter_ > 0)
        --disableCursorCounter_;
    if (disableCursorCounter_ == 0)
        if (QWidget* content = centralWidget())
            content->unsetCursor();
}

void QXWindow::keyReleaseEvent(QKeyEvent* event)
{
    // Releasing backslash alone ends the quick compare.
    if (event->key() == Qt::Key_Backslash && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !event->isAutoRepeat()) {
        // Without a state or delegate the key goes on to the base class. Auto-repeat is excluded
        // above because a held key also sends releases.
        if (const auto state = appState())
            if (const auto delegate = state->delegate()) {
                delegate->reactionMark(131);
                return;
            }
    }
    QMainWindow::keyReleaseEvent(event);
}

void QXWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape in image full screen leaves it.
    if (event->key() == Qt::Key_Escape) {
        if (const auto state = appState(); state && state->imageFullScreen()) {
            // Escape is consumed here only; otherwise it takes its normal course.
            state->setImageFullScreen(false);
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

bool QXWindow::event(QEvent* event)
{
    // Pen pressure is swallowed while a popover is up.
    if (interceptPressureEvents_ && (event->type() == QEvent::TabletMove || event->type() == QEvent::TabletPress || event->type() == QEvent::TabletRelease))
        return true;
    return QMainWindow::event(event);
}

void QXWindow::setImageFullScreenOff()
{
    if (const auto state = appState(); state && state->imageFullScreen())
        state->setImageFullScreen(false);
}

void QXWindow::closeEvent(QCloseEvent* event)
{
    // Image full screen is switched off first, so the document's state does not keep it after the
    // window closes. An event filter that refuses the close stops it before this point.
    setImageFullScreenOff();
    QMainWindow::closeEvent(event);
}
