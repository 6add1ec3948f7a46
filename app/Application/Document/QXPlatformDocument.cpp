/*
 * Implements the generic part of a document: its windows, reading, saving, and printing an image
 * to a page. Loading turns a URL into a file wrapper, unpacking archives first, and passes it to
 * reading hooks that subclasses override; saving asks a subclass for a wrapper and swaps it into
 * place on disk. The URL and type change only after a read or save has succeeded. Alerts, panels
 * and the print dialog go through the shared presenter, with the first window as parent.
 */
#include "app/Application/Document/QXPlatformDocument.h"

#include "app/Application/Document/QXDocumentController.h"
#include "core/Helpers/QXZipArchiveHelper.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QWidget>

// MARK: print

QXPrintInfo QXPrintInfo::fromPrinter(const QPrinter& printer)
{
    QXPrintInfo info;
    const QPageLayout layout = printer.pageLayout();
    // Both rectangles are in points, measured from the top. A printable area whose bottom lies at
    // 800 on a page 842 high therefore gets y = 42 once flipped.
    const QRectF paper = layout.fullRect(QPageLayout::Point);
    const QRectF printable = layout.paintRect(QPageLayout::Point);
    info.paperSize = paper.size();
    // Bottom-left origin, as the page set-up counts.
    info.imageablePageBounds = QRectF(printable.left(), paper.height() - printable.bottom(), printable.width(), printable.height());
    return info;
}

QXPrintOperation::QXPrintOperation(QImage image, QXPrintInfo printInfo)
    : image_(std::move(image)), printInfo_(std::move(printInfo))
{
}

bool QXPrintOperation::printToPrinter(QPrinter& printer) const
{
    if (image_.isNull())
        return false;
    // Puts the origin at the paper's corner, so the margins below count from the paper edge and
    // are not added to the printer's own.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRectF page = printer.pageLayout().fullRectPixels(printer.resolution());
    // Margins are in points and the page in device pixels: at 600 dpi, a margin of 36 becomes 300
    // pixels.
    const double scale = printer.resolution() / 72.0;
    QRectF area = page.adjusted(printInfo_.leftMargin * scale, printInfo_.topMargin * scale, -printInfo_.rightMargin * scale,
        -printInfo_.bottomMargin * scale);
    // Margins that use up the whole page are dropped, since no area would be left to draw in.
    if (area.width() <= 0 || area.height() <= 0)
        area = page;
    // One image pixel starts as one device pixel. A pagination value of 1 fits the image to the
    // area, enlarging it if needed; otherwise it is only shrunk when too big. For example, 4000 x
    // 2000 in an area of 2000 x 3000 becomes 2000 x 1000, and vertical centring then moves it down
    // by 1000.
    QSizeF size = image_.size();
    if (printInfo_.horizontalPagination == 1 || printInfo_.verticalPagination == 1 || size.width() > area.width()
        || size.height() > area.height())
        size.scale(area.size(), Qt::KeepAspectRatio);
    QPointF origin = area.topLeft();
    if (printInfo_.horizontallyCentered)
        origin.setX(area.left() + (area.width() - size.width()) / 2);
    if (printInfo_.verticallyCentered)
        origin.setY(area.top() + (area.height() - size.height()) / 2);
    painter.drawImage(QRectF(origin, size), image_);
    return painter.end();
}

// False stands for a cancelled dialog as well as for a failed print.
bool QXPrintOperation::runOperationModalForWindow(QWidget* window)
{
    QPrinter printer(QPrinter::HighResolution);
    if (!QXDocumentPresenter::shared().runPrintDialog(printer, window))
        return false;
    return printToPrinter(printer);
}

// MARK: document

QXPlatformDocument::QXPlatformDocument() = default;
QXPlatformDocument::~QXPlatformDocument() = default;

QString QXPlatformDocument::displayName() const
{
    if (!displayName_.isEmpty())
        return displayName_;
    if (!fileURL_.isEmpty())
        return QFileInfo(fileURL_.toLocalFile()).fileName();
    return QStringLiteral("Untitled");
}

void QXPlatformDocument::setDisplayName(const QString& name)
{
    displayName_ = name;
}

QString QXPlatformDocument::fileNameExtensionForTypeSaveOperation(const QString& type, QXSaveOperationType operation) const
{
    (void)operation;
    if (type == QStringLiteral("com.helianthdr2019.hlx"))
        return QStringLiteral("hlx");
    // Takes the part after the last dot, so "public.png" gives "png". An empty type gives an empty
    // extension, and saveDocumentAs then sets no filter.
    return type.section(QLatin1Char('.'), -1);
}

void QXPlatformDocument::addWindowController(const std::shared_ptr<QXWindowControllerProtocol>& controller)
{
    if (!controller || windowControllers_.contains(controller))
        return;
    windowControllers_.append(controller);
    // shared_from_this needs a shared pointer that already owns the document, so controllers
    // cannot be added from a constructor.
    controller->setDocument(shared_from_this());
}

void QXPlatformDocument::removeWindowController(const std::shared_ptr<QXWindowControllerProtocol>& controller)
{
    // Only a controller that was in the list is detached, so one that belongs to another document
    // keeps it.
    if (windowControllers_.removeAll(controller) > 0 && controller)
        controller->setDocument(nullptr);
}

void QXPlatformDocument::showWindows()
{
    for (const auto& controller : windowControllers_)
        controller->showWindow();
}

void QXPlatformDocument::close()
{
    // Keeps the document alive to the end of this method, even if the controllers and the document
    // controller drop the last other references.
    const auto self = shared_from_this();
    const auto controllers = windowControllers_;
    // Emptied before the loop, which runs over a copy, so a controller that calls
    // removeWindowController while closing changes nothing being iterated.
    windowControllers_.clear();
    for (const auto& controller : controllers) {
        controller->setDocument(nullptr);
        controller->close();
    }
    QXDocumentController::sharedDocumentController().removeDocument(self);
}

QWidget* QXPlatformDocument::firstWindow() const
{
    return windowControllers_.isEmpty() ? nullptr : windowControllers_.first()->window();
}

// MARK: reading

static bool isZipArchive(const QString& path)
{
    QFile file(path);
    // Decides by content, not by extension: the four bytes are the signature of a zip entry. A
    // folder fails the isFile test and is read directly as a package.
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("PK\x03\x04", 4);
}

bool QXPlatformDocument::readFromURLOfTypeError(const QUrl& url, const QString& type, platform::Error* error)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return platform::setError(error, kQXDocumentErrorDomain, 1, QStringLiteral("Not a file URL: %1").arg(url.toString()));
    std::shared_ptr<QXFileWrapper> wrapper;
    if (isZipArchive(path)) {
        const QUrl folder = QXZipArchiveHelper::unzipDocumentAtURL(url);
        if (folder.isEmpty())
            return platform::setError(error, kQXDocumentErrorDomain, 2, QStringLiteral("The archive %1 could not be extracted").arg(path));
        wrapper = QXFileWrapper::readFromPath(folder.toLocalFile(), error);
        // The wrapper holds the contents in memory, so the extracted folder can go whether or not
        // the read worked.
        QXZipArchiveHelper::removeUnzippedDocumentAtURL(folder);
        // Without this the wrapper would carry the name of the extraction folder instead of the
        // archive's.
        if (wrapper)
            wrapper->setPreferredFilename(QFileInfo(path).fileName());
    } else {
        wrapper = QXFileWrapper::readFromPath(path, error);
    }
    if (!wrapper)
        return false;
    if (!readFromFileWrapperOfTypeError(wrapper, type, error)) {
        // A hook may return false without filling in the error, as the base versions do, so a
        // general message is supplied.
        if (error && error->isNull())
            platform::setError(error, kQXDocumentErrorDomain, 3, QStringLiteral("The document %1 could not be read").arg(path));
        return false;
    }
    fileURL_ = url;
    fileType_ = type;
    return true;
}

// The base version takes regular files only and passes on their bytes; a package type has to
// override this method to accept a folder.
bool QXPlatformDocument::readFromFileWrapperOfTypeError(const std::shared_ptr<QXFileWrapper>& wrapper, const QString& type,
    platform::Error* error)
{
    if (!wrapper || !wrapper->isRegularFile())
        return false;
    return readFromDataOfTypeError(wrapper->regularFileContents(), type, error);
}

// Refuses all data by default; a subclass with a flat file format overrides it.
bool QXPlatformDocument::readFromDataOfTypeError(const QByteArray& data, const QString& type, platform::Error* error)
{
    (void)data;
    (void)type;
    (void)error;
    return false;
}

// MARK: writing

std::shared_ptr<QXFileWrapper> QXPlatformDocument::fileWrapperOfTypeError(const QString& type, platform::Error* error)
{
    platform::setError(error, kQXDocumentErrorDomain, 4, QStringLiteral("Documents of type %1 cannot be written").arg(type));
    return nullptr;
}

static void removePath(const QString& path)
{
    const QFileInfo info(path);
    // isDir follows links, so without the second test a link to a folder would be treated as that
    // folder rather than removed as a link.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Builds the new document completely beside the target, then swaps it in by renaming, so a failed
// build or write leaves the old document untouched. Both hidden names lie in the target's folder,
// which lets the swap be a rename instead of a copy: "a.hlx" is first written as ".a.hlx.saving-"
// plus a uuid.
bool QXPlatformDocument::writeToURLOfTypeError(const QUrl& url, const QString& type, platform::Error* error)
{
    const QString target = url.toLocalFile();
    if (target.isEmpty())
        return platform::setError(error, kQXDocumentErrorDomain, 1, QStringLiteral("Not a file URL: %1").arg(url.toString()));
    // A local error is used because the caller may pass null, and the test below needs to know
    // whether the hook set one.
    platform::Error buildError;
    const std::shared_ptr<QXFileWrapper> wrapper = fileWrapperOfTypeError(type, &buildError);
    if (!wrapper) {
        if (buildError.isNull())
            buildError = platform::Error(kQXDocumentErrorDomain, 4, QStringLiteral("The document could not be built"));
        if (error)
            *error = buildError;
        return false;
    }
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QString temporary = folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".saving-") + platform::uuidString();
    if (!wrapper->writeToPath(temporary, error)) {
        removePath(temporary);
        return false;
    }
    QString aside;
    // Qt's rename does not overwrite, so whatever is at the target, even a dangling link, has to
    // move aside first.
    if (info.exists() || info.isSymLink()) {
        aside = folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".old-") + platform::uuidString();
        if (!QDir().rename(target, aside)) {
            removePath(temporary);
            return platform::setError(error, platform::kFileErrorDomain, 8, QStringLiteral("Cannot replace %1").arg(target));
        }
    }
    if (!QDir().rename(temporary, target)) {
        // Tries to put the old document back. If that fails too, it stays under its hidden name,
        // and the log tells where.
        if (!aside.isEmpty() && !QDir().rename(aside, target))
            QX_LOG(QStringLiteral("the old document stays at %1").arg(aside));
        removePath(temporary);
        return platform::setError(error, platform::kFileErrorDomain, 9, QStringLiteral("Cannot move the document to %1").arg(target));
    }
    // The old document is deleted only once the new one is in place.
    if (!aside.isEmpty())
        removePath(aside);
    return true;
}

void QXPlatformDocument::saveToURLOfTypeForSaveOperationCompletionHandler(const QUrl& url, const QString& type,
    QXSaveOperationType operation, SaveCompletion completion)
{
    platform::Error error;
    const bool written = writeToURLOfTypeError(url, type, &error);
    if (written) {
        lastSaveError_ = platform::Error();
        // A save-to writes a copy, so the document keeps its URL and type and documentDidSave is
        // not called. In the other cases both fields are set first, so that the hook sees the new
        // location.
        if (operation != QXSaveToOperation) {
            fileURL_ = url;
            fileType_ = type;
            documentDidSave();
        }
    } else {
        if (error.isNull())
            error = platform::Error(kQXDocumentErrorDomain, 5, QStringLiteral("The document could not be saved"));
        lastSaveError_ = error;
        // The alert runs before the completion, which therefore waits until the user has dismissed
        // it.
        presentError(error);
    }
    if (completion)
        completion(written ? platform::Error() : error);
}

void QXPlatformDocument::saveDocument()
{
    if (fileURL_.isEmpty()) {
        saveDocumentAs();
        return;
    }
    saveToURLOfTypeForSaveOperationCompletionHandler(fileURL_, fileType_, QXSaveOperation, nullptr);
}

void QXPlatformDocument::saveDocumentAs()
{
    QXSavePanelRequest panel;
    panel.nameFieldStringValue = displayName();
    const QString extension = fileNameExtensionForTypeSaveOperation(fileType_, QXSaveAsOperation);
    if (!extension.isEmpty()) {
        panel.allowedExtensions = {extension};
        if (!panel.nameFieldStringValue.endsWith(QLatin1Char('.') + extension))
            panel.nameFieldStringValue += QLatin1Char('.') + extension;
    }
    if (!fileURL_.isEmpty())
        panel.directoryURL = QUrl::fromLocalFile(QFileInfo(fileURL_.toLocalFile()).absolutePath());
    // Runs after the defaults are filled in, so an override can change them, or return false to
    // stop without a message.
    if (!prepareSavePanel(panel))
        return;
    QUrl url = QXDocumentPresenter::shared().runSavePanel(panel, firstWindow());
    if (url.isEmpty())
        return;
    // The panel may return another suffix: "photo.png" becomes "photo.png.hlx" for the package
    // type, while "photo.HLX" is kept because case is ignored.
    if (!extension.isEmpty() && QFileInfo(url.toLocalFile()).suffix().compare(extension, Qt::CaseInsensitive) != 0)
        url = QUrl::fromLocalFile(url.toLocalFile() + QLatin1Char('.') + extension);
    saveToURLOfTypeForSaveOperationCompletionHandler(url, fileType_, QXSaveAsOperation, nullptr);
}

bool QXPlatformDocument::prepareSavePanel(QXSavePanelRequest& panel)
{
    (void)panel;
    return true;
}

void QXPlatformDocument::presentError(const platform::Error& error)
{
    QXAlertRequest alert;
    alert.messageText = error.message;
    alert.buttons = {QStringLiteral("OK")};
    QXDocumentPresenter::shared().runAlert(alert, firstWindow());
}

// MARK: printing

void QXPlatformDocument::printDocument()
{
    platform::Error error;
    const auto operation = printOperationWithSettingsError(QVariantMap(), &error);
    if (!operation) {
        presentError(error);
        return;
    }
    operation->runOperationModalForWindow(firstWindow());
}

std::shared_ptr<QXPrintOperation> QXPlatformDocument::printOperationWithSettingsError(const QVariantMap& settings, platform::Error* error)
{
    (void)settings;
    // Printing is refused unless a subclass overrides this; printDocument then shows this message
    // as an alert.
    platform::setError(error, kQXDocumentErrorDomain, -1, QStringLiteral("Print error"));
    return nullptr;
}
