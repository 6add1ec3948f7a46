#pragma once

// The platform's document over Qt: a file URL and type, the edited flag, window
// controllers, reading from a file or package, and saving through a temporary sibling
// that is renamed over the target, so a failed save leaves the old file whole.

#include "app/Application/Document/QXFileWrapper.h"
#include "app/Application/Document/QXDocumentPanels.h"
#include "platform/Error.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

class QPrinter;
class QWidget;
class QXPlatformDocument;

enum QXSaveOperationType : std::uint64_t {
    QXSaveOperation = 0,
    QXSaveAsOperation = 1,
    QXSaveToOperation = 2,
};

inline const QString kQXDocumentErrorDomain = QStringLiteral("QXDocument");

// The window controller of a document window, as the document sees it.
class QXWindowControllerProtocol {
public:
    virtual ~QXWindowControllerProtocol() = default;
    virtual QWidget* window() const = 0;
    // The controller holds the document weakly; null detaches it.
    virtual void setDocument(const std::shared_ptr<QXPlatformDocument>& document) = 0;
    virtual void synchronizeWindowTitleWithDocumentName() = 0;
    virtual void showWindow() { }
    virtual void close() { }
};

// The page set-up of a print, in points; the imageable bounds lie inside the paper.
struct QXPrintInfo {
    QSizeF paperSize;
    QRectF imageablePageBounds; // origin at the bottom left of the paper
    double leftMargin = 0, rightMargin = 0, topMargin = 0, bottomMargin = 0;
    bool horizontallyCentered = false;
    bool verticallyCentered = false;
    int horizontalPagination = 0; // 1: fit
    int verticalPagination = 0;
    // The paper and imageable area of a printer's current page layout.
    static QXPrintInfo fromPrinter(const QPrinter& printer);
};

// A print of one image with its page set-up: the dialog, then the image painted on the page.
class QXPrintOperation {
public:
    QXPrintOperation(QImage image, QXPrintInfo printInfo);
    const QImage& image() const { return image_; }
    const QXPrintInfo& printInfo() const { return printInfo_; }
    bool photoJobStyle() const { return photoJobStyle_; }
    void setPhotoJobStyle(bool on) { photoJobStyle_ = on; }
    bool showsOrientationOption() const { return showsOrientationOption_; }
    void setShowsOrientationOption(bool on) { showsOrientationOption_ = on; }
    // Paints the image into the printer's page, scaled to fit inside the margins and centred
    // as the print info says. False when the printer cannot be painted on.
    bool printToPrinter(QPrinter& printer) const;
    // Runs the print dialog through the document presenter and then prints.
    bool runOperationModalForWindow(QWidget* window);

private:
    QImage image_;
    QXPrintInfo printInfo_;
    bool photoJobStyle_ = false;
    bool showsOrientationOption_ = false;
};

class QXPlatformDocument : public std::enable_shared_from_this<QXPlatformDocument> {
public:
    QXPlatformDocument();
    virtual ~QXPlatformDocument();
    QXPlatformDocument(const QXPlatformDocument&) = delete;
    QXPlatformDocument& operator=(const QXPlatformDocument&) = delete;

    QUrl fileURL() const { return fileURL_; }
    virtual void setFileURL(const QUrl& url) { fileURL_ = url; }
    QString fileType() const { return fileType_; }
    void setFileType(const QString& type) { fileType_ = type; }
    // The set name, else the file URL's last component, else "Untitled".
    virtual QString displayName() const;
    virtual void setDisplayName(const QString& name);
    virtual bool isDocumentEdited() const { return false; }
    // The file-name extension for a type: the first declared one ("hlx" for the package).
    virtual QString fileNameExtensionForTypeSaveOperation(const QString& type, QXSaveOperationType operation) const;

    // MARK: windows
    QList<std::shared_ptr<QXWindowControllerProtocol>> windowControllers() const { return windowControllers_; }
    virtual void makeWindowControllers() { }
    virtual void addWindowController(const std::shared_ptr<QXWindowControllerProtocol>& controller);
    virtual void removeWindowController(const std::shared_ptr<QXWindowControllerProtocol>& controller);
    virtual void showWindows();
    // Detaches the window controllers and leaves the shared document controller.
    virtual void close();

    // MARK: reading
    // Reads the file or package folder at the URL into a wrapper and hands it on; a zip
    // archive is extracted into a temporary folder first. Sets the file URL and type on success.
    virtual bool readFromURLOfTypeError(const QUrl& url, const QString& type, platform::Error* error);
    // A regular file goes to readFromDataOfTypeError; the base reads no folder.
    virtual bool readFromFileWrapperOfTypeError(const std::shared_ptr<QXFileWrapper>& wrapper, const QString& type,
        platform::Error* error);
    virtual bool readFromDataOfTypeError(const QByteArray& data, const QString& type, platform::Error* error);

    // MARK: writing
    // The contents to write; the base has none.
    virtual std::shared_ptr<QXFileWrapper> fileWrapperOfTypeError(const QString& type, platform::Error* error);
    // Builds the contents, writes them to a temporary sibling of the URL and renames that
    // over the URL; what was at the URL stays whole until the rename and comes back when
    // the rename fails.
    virtual bool writeToURLOfTypeError(const QUrl& url, const QString& type, platform::Error* error);
    using SaveCompletion = std::function<void(const platform::Error& error)>;
    // Writes; on success a save or save-as takes the URL and type and clears the edited state
    // (documentDidSave). The completion gets the error (null on success).
    virtual void saveToURLOfTypeForSaveOperationCompletionHandler(const QUrl& url, const QString& type,
        QXSaveOperationType operation, SaveCompletion completion);
    // Saves at the file URL, or asks for one through the save panel when there is none.
    virtual void saveDocument();
    // Asks for a URL through the save panel (prepared by prepareSavePanel) and saves there.
    virtual void saveDocumentAs();
    virtual bool prepareSavePanel(QXSavePanelRequest& panel);
    // Called after a save or save-as has written; the base does nothing.
    virtual void documentDidSave() { }
    // Shows a failed save to the user.
    virtual void presentError(const platform::Error& error);
    platform::Error lastSaveError() const { return lastSaveError_; }

    // MARK: printing
    QXPrintInfo& printInfo() { return printInfo_; }
    void setPrintInfo(const QXPrintInfo& info) { printInfo_ = info; }
    // Makes the print operation and runs it; an error is presented.
    virtual void printDocument();
    virtual std::shared_ptr<QXPrintOperation> printOperationWithSettingsError(const QVariantMap& settings, platform::Error* error);
    virtual bool shouldChangePrintInfo(const QXPrintInfo& info) { (void)info; return true; }

protected:
    // The window of the first window controller, else null.
    QWidget* firstWindow() const;

private:
    QUrl fileURL_;
    QString fileType_;
    QString displayName_;
    QList<std::shared_ptr<QXWindowControllerProtocol>> windowControllers_;
    QXPrintInfo printInfo_;
    platform::Error lastSaveError_;
};
