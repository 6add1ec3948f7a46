/*
 * Keeps one document of the shell from creation through image loading to closing. makeUntitled
 * links the application state back to the document, then setURL starts an asynchronous load whose
 * completion handler marks it loaded, posts a notification and reports through changed. The
 * handler holds the document weakly and looks at closed_, which close sets, so a late result is
 * dropped.
 */
#include "app/Application/UserStories/Main/QXShellDocument.h"

#include "app/Application/UserStories/Main/QXMainViewController.h"
#include "app/Service/Services/QXDocumentNotifications.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "platform/Log.h"

#include <QFileInfo>

std::shared_ptr<QXShellDocument> QXShellDocument::makeUntitled()
{
    auto document = std::shared_ptr<QXShellDocument>(new QXShellDocument);
    // The delegate is set here because no shared pointer to the document exists while its
    // constructor runs.
    document->appState_->setDelegate(document);
    return document;
}

QXShellDocument::QXShellDocument()
    : appState_(std::make_shared<QXHelAppStateService>())
{
}

QXShellDocument::~QXShellDocument() = default;

bool QXShellDocument::isDocumentEdited() const
{
    return false;
}

QString QXShellDocument::displayName() const
{
    // A valid file URL wins over the image path. It loses its last suffix, so "a.b.ext" shows as
    // "a.b", while an image keeps its suffix.
    if (fileURL_.isValid())
        return QFileInfo(fileURL_.toLocalFile()).completeBaseName();
    if (!originalImagePath_.isEmpty())
        return QFileInfo(originalImagePath_).fileName();
    return QString();
}

platform::NotificationObject QXShellDocument::documentNotificationObject() const
{
    // With several base classes, pointers to one document can differ by base type; the cast fixes
    // which address is passed.
    return platform::NotificationObject(static_cast<const QXWindowDocumentProtocol*>(this));
}

platform::NotificationObject QXShellDocument::historyNotificationObject() const
{
    return platform::NotificationObject();
}

std::shared_ptr<QXMainViewController> QXShellDocument::mainViewController()
{
    // Made on first use and kept, so later calls return the same controller.
    if (!mainViewController_)
        mainViewController_ = std::make_shared<QXMainViewController>();
    return mainViewController_;
}

void QXShellDocument::setURL(const QUrl& url)
{
    originalImagePath_ = url.toLocalFile();
    processor_ = QXKordProcessor::make();
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    center.postNotificationName(QXDocumentNotifications::loadStarted(), documentNotificationObject());
    appState_->transitStartWithRelease(QXModeHand);
    // A weak pointer lets the document go while its load is still running.
    std::weak_ptr<QXShellDocument> weak = weak_from_this();
    processor_->loadImageFromURLsUseFastRawLoadInitialInMainCompletionHandler({url}, false, true,
        [weak](const QXImageHandle& image, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&, const QString&) {
            const auto self = weak.lock();
            if (!self || self->closed_)
                return;
            if (!image) {
                QX_LOG(QStringLiteral("the image could not be read: %1").arg(self->originalImagePath_));
                return;
            }
            self->loaded_ = true;
            platform::NotificationCenter::defaultCenter().postNotificationName(QXDocumentNotifications::loadCompleted(),
                self->documentNotificationObject());
            self->changed();
        });
    changed();
}

bool QXShellDocument::readFromPackageAtURL(const QUrl&)
{
    return false;
}

bool QXShellDocument::readFromZippedDocumentAtURL(const QUrl&)
{
    return false;
}

bool QXShellDocument::readHostDocumentData(const QByteArray&, const QString&)
{
    return false;
}

bool QXShellDocument::canClose()
{
    return true;
}

void QXShellDocument::close()
{
    // Set before cancelling, so a completion that arrives during or after the cancel finds the
    // document closed.
    closed_ = true;
    if (processor_)
        processor_->cancelProcessingQueue();
}

void QXShellDocument::save() { }
void QXShellDocument::saveAs() { }
void QXShellDocument::exportImage() { }
void QXShellDocument::print() { }
bool QXShellDocument::canUndo() const { return false; }
bool QXShellDocument::canRedo() const { return false; }
void QXShellDocument::undo() { }
void QXShellDocument::redo() { }

void QXShellDocument::cancelProcessingQueue()
{
    if (processor_)
        processor_->cancelProcessingQueue();
}

void QXShellDocument::changed()
{
    // The handler is optional; without one a change is silent.
    if (onChange_)
        onChange_();
}
