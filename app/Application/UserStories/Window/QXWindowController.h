#pragma once

// The one window controller of the application: the window, its menu bar, the remembered
// frame, and the document it shows with that document's root view controller.

#include "app/Application/Document/QXPlatformDocument.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QXDocument;
class QXMainViewController;
class QXWindow;
class QXWindowParamsSyncer;

class QXWindowController : public QObject, public QXWindowControllerProtocol {
public:
    QXWindowController();
    ~QXWindowController() override;

    // QXWindowControllerProtocol
    QWidget* window() const override;
    void setDocument(const std::shared_ptr<QXPlatformDocument>& document) override;
    void synchronizeWindowTitleWithDocumentName() override;
    void showWindow() override;
    void close() override;

    QXWindow* documentWindow() const { return window_; }
    // The menu items by their action name ("openDocument:" ...).
    QAction* menuAction(const QString& action) const { return actions_.value(action); }
    const QHash<QString, QAction*>& menuActions() const { return actions_; }

    std::shared_ptr<QXDocument> mainModel() const { return mainModel_.lock(); }
    std::shared_ptr<QXMainViewController> contentViewController() const { return content_; }

    // Asked when the user closes the window; false keeps it open.
    void setWindowShouldClose(std::function<bool()> handler) { windowShouldClose_ = std::move(handler); }

private:
    friend class QXWindowCloseFilter;
    void setMainModel(const std::shared_ptr<QXDocument>& document);

    QPointer<QXWindow> window_;
    std::unique_ptr<QXWindowParamsSyncer> syncer_;
    QHash<QString, QAction*> actions_;
    std::weak_ptr<QXDocument> mainModel_;
    std::shared_ptr<QXMainViewController> content_;
    std::function<bool()> windowShouldClose_;
    bool closing_ = false;
};
