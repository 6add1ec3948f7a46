#pragma once

// The platform's document controller over Qt: the open documents, the current one, and
// opening a URL into a document made by the factory.

#include "app/Application/Document/QXPlatformDocument.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QXDocumentController {
public:
    QXDocumentController();
    virtual ~QXDocumentController();

    // The process-wide controller; a subclass installs itself with setSharedDocumentController.
    static QXDocumentController& sharedDocumentController();
    static void setSharedDocumentController(std::shared_ptr<QXDocumentController> controller);

    QList<std::shared_ptr<QXPlatformDocument>> documents() const { return documents_; }
    virtual void addDocument(const std::shared_ptr<QXPlatformDocument>& document);
    virtual void removeDocument(const std::shared_ptr<QXPlatformDocument>& document);
    // The open document whose file URL is the URL, else null.
    std::shared_ptr<QXPlatformDocument> documentForURL(const QUrl& url) const;
    // The document of the active window, else the last one added.
    virtual std::shared_ptr<QXPlatformDocument> currentDocument() const;
    void setCurrentDocument(const std::shared_ptr<QXPlatformDocument>& document) { current_ = document; }

    // The document type of the URL: the package type for ".hlx", else the declared type whose
    // extensions hold the URL's extension; empty with an error when none does.
    virtual QString typeForContentsOfURL(const QUrl& url, platform::Error* error) const;
    using DocumentFactory = std::function<std::shared_ptr<QXPlatformDocument>()>;
    void setDocumentFactory(DocumentFactory factory) { factory_ = std::move(factory); }
    virtual std::shared_ptr<QXPlatformDocument> makeUntitledDocumentOfType(const QString& type, platform::Error* error);
    // A new document that has read the URL.
    virtual std::shared_ptr<QXPlatformDocument> makeDocumentWithContentsOfURLOfType(const QUrl& url, const QString& type,
        platform::Error* error);
    virtual std::shared_ptr<QXPlatformDocument> openUntitledDocumentAndDisplay(bool display, platform::Error* error);
    using OpenCompletion = std::function<void(const std::shared_ptr<QXPlatformDocument>& document, bool alreadyOpen,
        const platform::Error& error)>;
    // An open document of that URL is shown again; otherwise a new one is made, added, given
    // its window controllers and shown when asked to.
    virtual void openDocumentWithContentsOfURLDisplayCompletionHandler(const QUrl& url, bool display, OpenCompletion completion);
    // Asks for files through the open panel and opens each.
    virtual void openDocument();

    // Hooks the application's controller fills.
    virtual void modeDidChange() { }
    virtual bool canShare() const { return true; }

private:
    QList<std::shared_ptr<QXPlatformDocument>> documents_;
    std::weak_ptr<QXPlatformDocument> current_;
    DocumentFactory factory_;
};
