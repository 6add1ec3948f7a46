/*
 * Keeps the list of open documents and turns URLs into documents with windows. Opening a URL first
 * looks for a document already at that path, then settles the type, makes and fills a document,
 * registers it and only then makes its windows. A step that fails hands back null and leaves its
 * reason in the error argument, so a failed document never enters the list. The same list answers
 * which document is current.
 */
#include "app/Application/Document/QXDocumentController.h"

#include "app/Application/Document/QXDocument.h"
#include "core/Utils/QXImageUtils.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

namespace {
std::shared_ptr<QXDocumentController>& sharedSlot()
{
    static std::shared_ptr<QXDocumentController> controller;
    return controller;
}
} // namespace

QXDocumentController::QXDocumentController() = default;
QXDocumentController::~QXDocumentController() = default;

// Makes a plain controller on first use if none was installed. The reference is good only while
// the slot, or another owner, holds that controller, so don't keep it across a call to the setter.
QXDocumentController& QXDocumentController::sharedDocumentController()
{
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<QXDocumentController>();
    return *slot;
}

// Passing null empties the slot, and the next sharedDocumentController() then makes a fresh
// controller with no documents.
void QXDocumentController::setSharedDocumentController(std::shared_ptr<QXDocumentController> controller)
{
    sharedSlot() = std::move(controller);
}

void QXDocumentController::addDocument(const std::shared_ptr<QXPlatformDocument>& document)
{
    // Null and repeated documents are ignored, so the list keeps the order of first adding, which
    // currentDocument() relies on for its last resort.
    if (document && !documents_.contains(document))
        documents_.append(document);
}

void QXDocumentController::removeDocument(const std::shared_ptr<QXPlatformDocument>& document)
{
    documents_.removeAll(document);
    if (current_.lock() == document)
        current_.reset();
}

// Compares absolute paths as text without resolving symbolic links, so one file reached through a
// link and directly counts as two. Documents without a URL, such as untitled ones, never match.
std::shared_ptr<QXPlatformDocument> QXDocumentController::documentForURL(const QUrl& url) const
{
    if (url.isEmpty())
        return nullptr;
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    for (const auto& document : documents_) {
        if (!document->fileURL().isEmpty() && QFileInfo(document->fileURL().toLocalFile()).absoluteFilePath() == path)
            return document;
    }
    return nullptr;
}

std::shared_ptr<QXPlatformDocument> QXDocumentController::currentDocument() const
{
    // Three sources in falling priority: the remembered document if it is still alive, the one
    // owning the active window, then the one added last.
    if (auto current = current_.lock())
        return current;
    const QWidget* active = QApplication::activeWindow();
    for (const auto& document : documents_) {
        for (const auto& controller : document->windowControllers()) {
            // Without the test of active, a controller that has no window would match when the
            // application has no active window either.
            if (active && controller->window() == active)
                return document;
        }
    }
    return documents_.isEmpty() ? nullptr : documents_.last();
}

QString QXDocumentController::typeForContentsOfURL(const QUrl& url, platform::Error* error) const
{
    // Only the part after the last dot counts, in lower case: "Shot.v2.HLX" gives "hlx" and so the
    // package type.
    const QString extension = QFileInfo(url.toLocalFile()).suffix().toLower();
    if (extension == kDocumentExtension)
        return kDocumentType;
    if (!extension.isEmpty()) {
        for (const QString& candidate : QXDocument::allowedExtensionsForDocumentType(QString())) {
            // The type is built from the file's own extension: if "jpg" is declared, "A.JPG"
            // becomes "public.jpg".
            if (candidate.compare(extension, Qt::CaseInsensitive) == 0)
                return QStringLiteral("public.%1").arg(extension);
        }
    }
    // Reached with a missing or undeclared extension; the file may still open as an image.
    if (QXImageUtils::canOpenImageAtURL(url))
        return QStringLiteral("public.image");
    platform::setError(error, kQXDocumentErrorDomain, 10, QStringLiteral("The file \"%1\" is of no known type.").arg(QFileInfo(url.toLocalFile()).fileName()));
    return QString();
}

std::shared_ptr<QXPlatformDocument> QXDocumentController::makeUntitledDocumentOfType(const QString& type, platform::Error* error)
{
    std::shared_ptr<QXPlatformDocument> document = factory_ ? factory_() : std::make_shared<QXHelDocument>();
    if (!document) {
        platform::setError(error, kQXDocumentErrorDomain, 11, QStringLiteral("No document could be made"));
        return nullptr;
    }
    document->setFileType(type.isEmpty() ? kDocumentType : type);
    return document;
}

std::shared_ptr<QXPlatformDocument> QXDocumentController::makeDocumentWithContentsOfURLOfType(const QUrl& url, const QString& type,
    platform::Error* error)
{
    // A photograph becomes a document of the package type, which is what it saves as.
    auto document = makeUntitledDocumentOfType(kDocumentType, error);
    if (!document)
        return nullptr;
    if (type == kDocumentType) {
        if (!document->readFromURLOfTypeError(url, type, error))
            return nullptr;
        return document;
    }
    // A photograph: the document records it and loads once it has a window.
    if (auto edit = std::dynamic_pointer_cast<QXDocument>(document)) {
        // This call returns no result, so a photograph that later fails to load is not reported
        // through the error argument.
        edit->setURLOfType(url, type);
        return document;
    }
    // Reached when the factory supplies a document that is not a QXDocument; it has to read the
    // photograph at once.
    if (!document->readFromURLOfTypeError(url, type, error))
        return nullptr;
    return document;
}

std::shared_ptr<QXPlatformDocument> QXDocumentController::openUntitledDocumentAndDisplay(bool display, platform::Error* error)
{
    auto document = makeUntitledDocumentOfType(kDocumentType, error);
    if (!document)
        return nullptr;
    addDocument(document);
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    return document;
}

void QXDocumentController::openDocumentWithContentsOfURLDisplayCompletionHandler(const QUrl& url, bool display,
    OpenCompletion completion)
{
    // An open document is shown again rather than read twice, and the completion gets true to tell
    // this from a new opening.
    if (auto open = documentForURL(url)) {
        if (display)
            open->showWindows();
        if (completion)
            completion(open, true, platform::Error());
        return;
    }
    platform::Error error;
    const QString type = typeForContentsOfURL(url, &error);
    // With an empty type nothing is made, so the error from the type lookup reaches the completion
    // unchanged.
    std::shared_ptr<QXPlatformDocument> document = type.isEmpty() ? nullptr : makeDocumentWithContentsOfURLOfType(url, type, &error);
    if (!document) {
        if (completion)
            completion(nullptr, false, error);
        return;
    }
    addDocument(document);
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    if (completion)
        completion(document, false, platform::Error());
}

void QXDocumentController::openDocument()
{
    const QList<QUrl> urls = QXDocumentPresenter::shared().runOpenPanel(QUrl(), QXDocument::allowedExtensionsForDocumentType(QString()),
        QApplication::activeWindow());
    // Each file is opened on its own, so one that is refused does not stop those after it.
    for (const QUrl& url : urls)
        openDocumentWithContentsOfURLDisplayCompletionHandler(url, true, nullptr);
}
