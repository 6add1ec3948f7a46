#pragma once

// The one window controller of the application: the window, its menu bar, the remembered
// frame, and the document it shows.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QXMainViewController;
class QXWindow;
class QXWindowDocumentProtocol;
class QXWindowParamsSyncer;

class QXWindowController : public QObject {
public:
    QXWindowController();
    ~QXWindowController() override;

    QXWindow* window() const { return window_; }
    // The menu items by their action name ("openDocument:" ...).
    QAction* menuAction(const QString& action) const { return actions_.value(action); }
    const QHash<QString, QAction*>& menuActions() const { return actions_; }

    // Shows `document` with its root view controller as the window's content.
    void setMainModel(const std::shared_ptr<QXWindowDocumentProtocol>& document,
        const std::shared_ptr<QXMainViewController>& mainViewController);
    std::shared_ptr<QXWindowDocumentProtocol> mainModel() const { return mainModel_.lock(); }
    std::shared_ptr<QXMainViewController> contentViewController() const { return content_; }

    // Called before the window closes (the frame is stored then).
    void setWindowWillClose(std::function<bool()> handler) { windowWillClose_ = std::move(handler); }
    void updateTitle();

private:
    QPointer<QXWindow> window_;
    std::unique_ptr<QXWindowParamsSyncer> syncer_;
    QHash<QString, QAction*> actions_;
    std::weak_ptr<QXWindowDocumentProtocol> mainModel_;
    std::shared_ptr<QXMainViewController> content_;
    std::function<bool()> windowWillClose_;
    friend class QXWindowCloseFilter;
};
