#include "app/Application/UserStories/Window/QXWindowController.h"

#include "app/Application/Document/QXDocument.h"
#include "app/Application/UserStories/Main/QXMainViewController.h"
#include "app/Application/UserStories/Window/QXMainMenu.h"
#include "app/Application/UserStories/Window/QXWindow.h"
#include "app/Common/Helpers/QXProgress.h"
#include "app/Service/Services/QXAppStateService.h"
#include "app/Service/Services/QXWindowParamsSyncer.h"
#include "frameworks/QXSPluginModeManager.h"
#include "platform/MainThread.h"

#include <QCloseEvent>
#include <QMenuBar>

// Asks the controller before the user's close goes ahead; a refusal keeps the window open.
// It belongs to the window: the controller may go while the close is being handled.
class QXWindowCloseFilter : public QObject {
public:
    QXWindowCloseFilter(QXWindowController* controller, QWidget* window)
        : QObject(window)
        , controller_(controller)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || !controller_ || watched != controller_->window_ || controller_->closing_)
            return QObject::eventFilter(watched, event);
        const std::function<bool()> shouldClose = controller_->windowShouldClose_;
        if (shouldClose && !shouldClose()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QXWindowController> controller_;
};

QXWindowController::QXWindowController()
{
    window_ = new QXWindow;
    if (QXSPluginModeManager::isPluginRunning())
        window_->setMinimumWidth(window_->minimumWidth() + 100);
    actions_ = QXMainMenu::build(window_->menuBar(), window_);
    syncer_ = std::make_unique<QXWindowParamsSyncer>(window_);
    // Installed last, so it is asked first: a refused close stores no frame.
    window_->installEventFilter(new QXWindowCloseFilter(this, window_));
}

QXWindowController::~QXWindowController()
{
    // The window goes with its controller: its frame is kept for the next one.
    if (syncer_ && window_ && window_->isVisible())
        syncer_->windowWillClose();
    syncer_.reset();
    if (window_) {
        // A sheet left on the window (a load still running) goes with it.
        QXProgress::endProgressForWindowAnimated(window_, false);
        if (QWidget* content = window_->takeCentralWidget())
            content->setParent(nullptr);
        window_->hide();
        // After the sheet's end, which is queued the same way.
        QPointer<QXWindow> window = window_;
        platform::performOnMainThread([window] {
            if (window)
                window->deleteLater();
        }, false);
    }
}

QWidget* QXWindowController::window() const
{
    return window_;
}

void QXWindowController::setDocument(const std::shared_ptr<QXPlatformDocument>& document)
{
    setMainModel(std::dynamic_pointer_cast<QXDocument>(document));
}

void QXWindowController::setMainModel(const std::shared_ptr<QXDocument>& document)
{
    if (document == mainModel_.lock() && document)
        return;
    mainModel_ = document;
    const auto controller = document ? std::dynamic_pointer_cast<QXMainViewController>(document->mainViewController()) : nullptr;
    if (content_ != controller) {
        if (content_ && window_->centralWidget() == content_->contentView())
            window_->takeCentralWidget();
        content_ = controller;
        if (content_)
            window_->setCentralWidget(content_->contentView());
    }
    window_->setAppState(document ? document->appState() : nullptr);
    if (document)
        document->appState()->setCurrentWindow(window_);
    synchronizeWindowTitleWithDocumentName();
}

void QXWindowController::synchronizeWindowTitleWithDocumentName()
{
    const auto document = mainModel_.lock();
    const QString name = document && !document->originalImagePath().isEmpty() ? document->displayName() : QString();
    window_->setWindowTitle(name.isEmpty() ? QStringLiteral("Heliant HDR") : QStringLiteral("%1[*] — Heliant HDR").arg(name));
}

void QXWindowController::showWindow()
{
    window_->show();
    window_->raise();
}

void QXWindowController::close()
{
    closing_ = true;
    window_->close();
    closing_ = false;
}
