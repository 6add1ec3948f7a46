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
    if (!brush_) {
        brush_ = std::make_shared<QXBrushSettings>();
        state_->setBrushEventReceiver(brush_);
    }
    return brush_;
}

std::shared_ptr<QXCloneAndStampSettings> QXUIAppStateAdapter::cloneAndStampSettings()
{
    if (!clone_)
        clone_ = std::make_shared<QXCloneAndStampSettings>();
    return clone_;
}

std::shared_ptr<QXEraseSettings> QXUIAppStateAdapter::eraseSettings()
{
    if (!erase_) {
        erase_ = std::make_shared<QXEraseSettings>(state_);
        state_->setEraseEventReceiver(erase_);
    }
    return erase_;
}

std::shared_ptr<QXCropModeSettings> QXUIAppStateAdapter::cropModeSettings()
{
    if (!crop_)
        crop_ = std::make_shared<QXCropModeSettings>();
    return crop_;
}

bool QXUIAppStateAdapter::mainWindowHasSheet() const
{
    return QApplication::activeModalWidget() != nullptr;
}

// Commands run when the document has no window yet, or when its window is the key window
// and its focus is not in a place where text is typed.
bool QXUIAppStateAdapter::keyFocusBlocksCommands() const
{
    QWidget* window = state_->currentWindow();
    if (!window)
        return false;
    if (window->window() != QApplication::activeWindow())
        return true;
    QWidget* focus = QApplication::focusWidget();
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
    if (QWidget* window = state_->currentWindow())
        QXProgress::endProgressForWindow(window);
}
