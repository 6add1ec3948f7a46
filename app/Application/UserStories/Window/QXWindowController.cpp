#include "app/Application/UserStories/Window/QXWindowController.h"

#include "app/Application/UserStories/Main/QXMainViewController.h"
#include "app/Application/UserStories/Main/QXWindowDocumentProtocol.h"
#include "app/Application/UserStories/Window/QXMainMenu.h"
#include "app/Application/UserStories/Window/QXWindow.h"
#include "app/Service/Services/QXAppStateService.h"
#include "app/Service/Services/QXWindowParamsSyncer.h"
#include "frameworks/QXSPluginModeManager.h"

#include <QCloseEvent>
#include <QMenuBar>

// Asks the controller before the window closes; a refusal keeps it open.
class QXWindowCloseFilter : public QObject {
public:
    explicit QXWindowCloseFilter(QXWindowController* controller)
        : QObject(controller)
        , controller_(controller)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == controller_->window_ && controller_->windowWillClose_) {
            if (!controller_->windowWillClose_()) {
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QXWindowController* controller_;
};

QXWindowController::QXWindowController()
{
    window_ = new QXWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    if (QXSPluginModeManager::isPluginRunning())
        window_->setMinimumWidth(window_->minimumWidth() + 100);
    actions_ = QXMainMenu::build(window_->menuBar(), window_);
    // The close question comes before the syncer stores the frame.
    window_->installEventFilter(new QXWindowCloseFilter(this));
    syncer_ = std::make_unique<QXWindowParamsSyncer>(window_);
}

QXWindowController::~QXWindowController()
{
    syncer_.reset();
    if (window_) {
        window_->takeCentralWidget();
        delete window_.data();
    }
}

void QXWindowController::setMainModel(const std::shared_ptr<QXWindowDocumentProtocol>& document,
    const std::shared_ptr<QXMainViewController>& mainViewController)
{
    if (document == mainModel_.lock() && mainViewController == content_)
        return;
    mainModel_ = document;
    if (content_ != mainViewController) {
        if (content_ && window_->centralWidget() == content_->contentView())
            window_->takeCentralWidget();
        content_ = mainViewController;
        if (content_)
            window_->setCentralWidget(content_->contentView());
    }
    window_->setAppState(document ? document->appState() : nullptr);
    if (document && document->appState())
        document->appState()->setCurrentWindow(window_);
    if (content_)
        content_->setMainModel(document);
    updateTitle();
}

void QXWindowController::updateTitle()
{
    const auto document = mainModel_.lock();
    const QString name = document ? document->displayName() : QString();
    window_->setWindowTitle(name.isEmpty() ? QStringLiteral("Heliant HDR") : QStringLiteral("%1[*] — Heliant HDR").arg(name));
}
