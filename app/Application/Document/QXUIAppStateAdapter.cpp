/*
 * Answers the window questions that commands ask before they run, and hands out the tool settings
 * held by the shared application state. The window calls look up state_->currentWindow() afresh
 * each time and treat a null window as nothing to do. Whether a sheet is up is asked of the whole
 * application instead.
 */
#include "app/Application/Document/QXUIAppStateAdapter.h"

#include "app/Common/Helpers/QXProgress.h"
#include "app/Service/Settings/FilterSettings/QXFilterSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXCropModeSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

QXUIAppStateAdapter::QXUIAppStateAdapter(std::shared_ptr<QXAppStateService> state)
    : state_(std::move(state))
{
}

std::shared_ptr<QXBrushSettings> QXUIAppStateAdapter::brushSettings()
{
    return state_->brushSettings();
}

std::shared_ptr<QXCloneAndStampSettings> QXUIAppStateAdapter::cloneAndStampSettings()
{
    return state_->cloneAndStampSettings();
}

std::shared_ptr<QXEraseSettings> QXUIAppStateAdapter::eraseSettings()
{
    return state_->eraseSettings();
}

std::shared_ptr<QXCropModeSettings> QXUIAppStateAdapter::cropModeSettings()
{
    return state_->cropModeSettings();
}

bool QXUIAppStateAdapter::mainWindowHasSheet() const
{
    // Qt keeps this per application, so a modal dialog opened over another document's window
    // counts too.
    return QApplication::activeModalWidget() != nullptr;
}

// Commands run when the document has no window yet, or when its window is the key window
// and its focus is not in a place where text is typed.
bool QXUIAppStateAdapter::keyFocusBlocksCommands() const
{
    QWidget* window = state_->currentWindow();
    if (!window)
        return false;
    // An active dialog or another document's window makes this differ, and commands are then
    // blocked whatever has the focus.
    if (window->window() != QApplication::activeWindow())
        return true;
    QWidget* focus = QApplication::focusWidget();
    // Spin boxes are tested as well because their inner line edit passes focus on to the box. With
    // no focus widget every cast gives null, so commands run.
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)
        || qobject_cast<QAbstractSpinBox*>(focus);
}

void QXUIAppStateAdapter::toggleCurrentWindowFullScreen()
{
    QWidget* window = state_->currentWindow();
    if (!window)
        return;
    if (window->isFullScreen())
        window->showNormal();
    else
        window->showFullScreen();
}

bool QXUIAppStateAdapter::currentWindowHasProgressSheet() const
{
    QWidget* window = state_->currentWindow();
    return window && QXProgress::isProgressActive(window);
}

void QXUIAppStateAdapter::showProgressOnCurrentWindow(const QString& title)
{
    if (QWidget* window = state_->currentWindow())
        QXProgress::beginProgressForWindowTitle(window, title);
}

void QXUIAppStateAdapter::endProgressOnCurrentWindow()
{
    // The window is looked up again here, so progress ends on the window it began on only if the
    // current window has not changed since.
    if (QWidget* window = state_->currentWindow())
        QXProgress::endProgressForWindow(window);
}
