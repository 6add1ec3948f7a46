/*
 * Shows a document's low-resolution render and keeps it current as the document is edited. Binding
 * a document subscribes to processor state changes and asks for a first render; a later change in
 * that document's processor asks for another. A render answers through a completion handler, which
 * makes a QImage and hands it to the main thread, where the view stores it and repaints. The
 * callbacks hold weak pointers, so a shared_ptr must own the controller before setMainModel runs,
 * and an answer that outlives the controller is dropped.
 */
#include "app/Application/UserStories/Main/QXLowResPreviewController.h"

#include "app/Application/Document/QXDocument.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/ImageProcessing/Processor/QXIPProcessParams.h"
#include "core/ImageProcessing/Processor/QXImageProcessorNotifications.h"
#include "platform/MainThread.h"

#include <QPainter>

QXLowResPreviewView::QXLowResPreviewView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QXLowResPreviewView"));
    // Qt no longer erases the background first, so paintEvent has to fill the whole rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QXLowResPreviewView::setImage(const QImage& image)
{
    image_ = image;
    update();
}

QRect QXLowResPreviewView::imageRect() const
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return QRect();
    // Small images are enlarged too. A 400x300 image in a 200x200 view becomes 200x150, and
    // centring puts its top at y = 25.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect rect(QPoint(0, 0), fitted);
    rect.moveCenter(QRect(QPoint(0, 0), size()).center());
    return rect;
}

void QXLowResPreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x26, 0x27, 0x2a));
    if (!image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(imageRect(), image_);
    }
}

QXLowResPreviewController::QXLowResPreviewController()
    : view_(new QXLowResPreviewView)
{
}

QXLowResPreviewController::~QXLowResPreviewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    delete view_.data();
}

void QXLowResPreviewController::setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel)
{
    const auto document = std::dynamic_pointer_cast<QXDocument>(mainModel);
    // A null model gets past this test, so it still drops the observer and blanks the view.
    if (document == document_.lock() && document)
        return;
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    document_ = document;
    if (view_)
        view_->setImage(QImage());
    if (!document)
        return;
    // Every edit of the processor renders the image again.
    platform::NotificationCenter::defaultCenter().addObserver(kQXImageProcessorStateDidChange, nullptr,
        [weak = weak_from_this(), doc = std::weak_ptr<QXDocument>(document)](const platform::Notification& note) {
            const auto self = weak.lock();
            const auto current = doc.lock();
            if (!self || !current || !current->imageProcessor())
                return;
            // The observer is added without an object, so changes of other processors arrive here
            // too. The document's processor is looked up on delivery, which keeps the match right
            // after it is replaced.
            if (note.object.identity() != platform::NotificationObject::identityOf(current->imageProcessor().get()))
                return;
            platform::performOnMainThread([weak] {
                if (const auto again = weak.lock())
                    again->reloadImage();
            }, false);
        },
        this);
    reloadImage();
}

void QXLowResPreviewController::reloadImage()
{
    const auto document = document_.lock();
    const auto processor = document ? document->kordProcessor() : nullptr;
    if (!processor)
        return;
    std::weak_ptr<QXLowResPreviewController> weak = weak_from_this();
    processor->processLowResWithCompletionHandler(
        [weak](const QXImageHandle& image, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&, const QString&) {
            // An empty result leaves the previous picture in place.
            if (!image)
                return;
            const QImage bitmap = image->CGImage();
            platform::performOnMainThread([weak, bitmap] {
                if (const auto self = weak.lock(); self && self->view_)
                    self->view_->setImage(bitmap);
            }, false);
        });
}
