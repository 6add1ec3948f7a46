#pragma once

// The application delegate and document controller: start-up, quitting, and every way of
// opening files (handed over, open panel, drop, samples, command line).

#include "app/Application/UserStories/Launch/QXApplicationDelegateProtocol.h"

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QXShellDocument;
class QXWindowController;
class QXAppStateService;

class QXDocumentController : public QObject, public QXApplicationDelegateProtocol {
public:
    // An alert: message and button titles in; the index of the button chosen out.
    using AlertSeam = std::function<int(const QString& message, const QStringList& buttons)>;
    // The open panel: allowed extensions and the starting folder in; the chosen files out
    // (empty when cancelled).
    using OpenPanelSeam = std::function<QList<QUrl>(const QStringList& extensions, const QString& folder)>;

    QXDocumentController();
    ~QXDocumentController() override;

    // The first controller made.
    static QXDocumentController* sharedDocumentController();

    // Tests answer every alert and open panel here; without a seam a modal dialog runs.
    static void setAlertSeam(AlertSeam seam);
    static void setOpenPanelSeam(OpenPanelSeam seam);
    static int runAlert(const QString& message, const QStringList& buttons);

    // Launching.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void clearHistoryIfCan();

    // Quitting: whether the application may terminate now.
    bool applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed();
    // The quit item: closes the documents and ends the event loop when allowed.
    void quit();
    bool hasQuit() const { return quit_; }

    // Opening.
    void applicationOpenFiles(const QStringList& paths) override;
    void openDocument(QObject* sender) override;
    void openDocumentMoveTabToNewWindow(QObject* sender, bool flag);
    QList<QUrl> URLsFromRunningOpenPanel();
    void openDocumentsWithContentsOfURLs(const QList<QUrl>& urls);
    virtual void handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls);
    std::shared_ptr<QXShellDocument> openUntitledDocumentAndDisplay(bool display);
    std::shared_ptr<QXShellDocument> makeDocumentWithContentsOfURL(const QUrl& url, const QString& type);
    void showBatchProcessing() override;

    // Show in the file manager.
    QString showInFinderFilePath() const;
    void showInFinder();

    // Whether the menu item of an action is enabled now.
    bool validateMenuItem(const QString& action) const;
    void validateMenuItems();

    void modeDidChange();

    bool isOpenByDrag() const { return isOpenByDrag_; }
    bool pluginDocumentOpened() const { return pluginDocumentOpened_; }
    const std::vector<std::shared_ptr<QXShellDocument>>& documents() const { return documents_; }
    virtual std::shared_ptr<QXShellDocument> currentMainModel() const;
    QXWindowController* windowController() const { return windowController_.get(); }
    // Closes a document (its window goes with the last one).
    void closeDocument(const std::shared_ptr<QXShellDocument>& document);

protected:
    void addDocument(const std::shared_ptr<QXShellDocument>& document, bool display);
    void showDocument(const std::shared_ptr<QXShellDocument>& document);
    void connectMenu();
    bool windowShouldClose();

    bool isOpenByDrag_ = false;
    bool pluginDocumentOpened_ = false;
    bool quit_ = false;
    std::vector<std::shared_ptr<QXShellDocument>> documents_;
    std::unique_ptr<QXWindowController> windowController_;
    std::unique_ptr<QLockFile> instanceLock_;
};

// The product's controller: one document shown at a time, the first of the list.
class QXHelDocumentController : public QXDocumentController {
public:
    std::shared_ptr<QXShellDocument> currentMainModel() const override;
    // Until the merge dialog comes, a list of images opens its first image.
    void handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls) override;
};
