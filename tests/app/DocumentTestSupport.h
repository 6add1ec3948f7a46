#pragma once

#include "app/Application/Document/QXDocument.h"
#include "app/Application/Document/QXDocumentController.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the document's alerts and panels without showing anything.
class TestDocumentPresenter : public QXDocumentPresenterProtocol {
public:
    QList<QXAlertRequest> alerts;
    int alertResponse = kQXAlertFirstButtonReturn;
    QList<QXSavePanelRequest> savePanels;
    QUrl saveURL;
    int openPanels = 0;
    QString pdfPath; // the print dialog prints into this file
    int printDialogs = 0;

    int runAlert(const QXAlertRequest& request, QWidget*) override
    {
        alerts.append(request);
        return alertResponse;
    }
    QUrl runSavePanel(const QXSavePanelRequest& request, QWidget*) override
    {
        savePanels.append(request);
        return saveURL;
    }
    QList<QUrl> runOpenPanel(const QUrl&, const QStringList&, QWidget*) override
    {
        ++openPanels;
        return {};
    }
    bool runPrintDialog(QPrinter& printer, QWidget*) override;
};

// A document window: a plain widget.
class TestWindowController : public QXWindowControllerProtocol {
public:
    TestWindowController() : window_(new QWidget) { window_->resize(400, 300); }
    ~TestWindowController() override { delete window_; }
    QWidget* window() const override { return window_; }
    void setDocument(const std::shared_ptr<QXPlatformDocument>& document) override { document_ = document; }
    void synchronizeWindowTitleWithDocumentName() override { ++titleSyncs; }
    std::shared_ptr<QXPlatformDocument> document() const { return document_.lock(); }
    int titleSyncs = 0;

private:
    QPointer<QWidget> window_;
    std::weak_ptr<QXPlatformDocument> document_;
};

// A fresh container, defaults, presenter and document controller for each test.
struct DocumentEnvironment {
    std::shared_ptr<TestDocumentPresenter> presenter = std::make_shared<TestDocumentPresenter>();
    QString folder;
    DocumentEnvironment();
    ~DocumentEnvironment();

    // A JPEG of a colour ramp; its path.
    QString writeJpeg(const QString& name, int width, int height) const;
    // A document of the photograph, opened in a window, after it has loaded (or failed to).
    std::shared_ptr<QXDocument> openPhotograph(const QString& path, bool waitForLoad = true);
    // Opens a saved document and waits for its load.
    std::shared_ptr<QXDocument> openDocument(const QString& path);
    // Saves through the platform path; answers the error (null on success).
    platform::Error save(const std::shared_ptr<QXDocument>& document, const QString& path, QXSaveOperationType operation = QXSaveAsOperation);
    // One user edit in its own event-loop pass: the first layer is switched on or off.
    static void toggleFirstLayer(const std::shared_ptr<QXDocument>& document);
};
