#pragma once

// The application delegate over the platform's document controller: start-up, quitting,
// and every way of opening files (handed over, open panel, drop, samples, command line).

#include "app/Application/Document/QXDocumentController.h"
#include "app/Application/UserStories/Launch/QXApplicationDelegateProtocol.h"

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

class QXDocument;
class QXWindowController;

class QXAppDocumentController : public QObject, public QXDocumentController, public QXApplicationDelegateProtocol {
public:
    QXAppDocumentController();
    ~QXAppDocumentController() override;

    // The shared document controller when it is this application's.
    static QXAppDocumentController* shared();

    // Launching.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void clearHistoryIfCan();

    // Quitting: whether the application may terminate now.
    bool applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed();
    // The quit item: asks, closes the documents and ends the event loop when allowed.
    void quit();
    bool hasQuit() const { return quit_; }

    // Opening.
    void applicationOpenFiles(const QStringList& paths) override;
    void openDocument(QObject* sender) override;
    void openDocument() override { openDocument(nullptr); }
    void openDocumentMoveTabToNewWindow(QObject* sender, bool flag);
    QList<QUrl> URLsFromRunningOpenPanel();
    void openDocumentsWithContentsOfURLs(const QList<QUrl>& urls);
    virtual void handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls);
    std::shared_ptr<QXPlatformDocument> openUntitledDocumentAndDisplay(bool display, platform::Error* error) override;
    std::shared_ptr<QXDocument> openUntitledDocumentAndDisplay(bool display);
    // Reuses the empty welcome document; otherwise a new document, added and shown.
    std::shared_ptr<QXDocument> openDocumentWithContentsOfURL(const QUrl& url);
    void showBatchProcessing() override;

    // Show in the file manager.
    QString showInFinderFilePath() const;
    void showInFinder();

    // Whether the menu item of an action is enabled now.
    bool validateMenuItem(const QString& action) const;
    void validateMenuItems();
    void modeDidChange() override;

    bool isOpenByDrag() const { return isOpenByDrag_; }
    bool pluginDocumentOpened() const { return pluginDocumentOpened_; }
    virtual std::shared_ptr<QXDocument> currentMainModel() const;
    // The window controller while a document is shown.
    QXWindowController* windowController() const;

protected:
    void connectMenu(QXWindowController* controller);
    bool windowShouldClose();

    bool isOpenByDrag_ = false;
    bool pluginDocumentOpened_ = false;
    bool quit_ = false;
    std::unique_ptr<QLockFile> instanceLock_;
};

// The product's controller: one document shown at a time, the first of the list.
class QXHelDocumentController : public QXAppDocumentController {
public:
    std::shared_ptr<QXDocument> currentMainModel() const override;
    // Until the merge dialog comes, a bracket set opens on its middle exposure.
    void handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls) override;
};
