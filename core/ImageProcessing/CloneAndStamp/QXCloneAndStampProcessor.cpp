/*
 * Runs clone and erase strokes on a picture through an engine controller and reports the results
 * to callbacks on the main thread. Calls record steps in a history list and queue blocks for the
 * controller, which depends on those blocks running in the order they were added. Stroke points
 * also wait in a second list, from which they go to the controller in batches. Undo and restore do
 * not reverse anything: they build a new controller and replay the recorded steps. Callers use a
 * bottom-left origin and the engine a top-left one, so points and rects are flipped at this
 * border.
 */
#include "core/ImageProcessing/CloneAndStamp/QXCloneAndStampProcessor.h"

#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "engine/retouch/CloneAndStampController.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"

#include <QDateTime>

namespace {
// These keys are written into the saved history states, so renaming one makes older states lose
// that value on replay.
const QString kAbsolutePointX = QStringLiteral("absolutePointX");
const QString kAbsolutePointY = QStringLiteral("absolutePointY");
const QString kRelativePointX = QStringLiteral("relativePointX");
const QString kRelativePointY = QStringLiteral("relativePointY");
const QString kRelativeBrushRadius = QStringLiteral("relativeBrushRadius");
const QString kOpacity = QStringLiteral("opacity");
const QString kSoftness = QStringLiteral("softness");
const QString kDate = QStringLiteral("date");
// Which way the stroke painted: 1 erase (the unedited pixels back), otherwise clone.
const QString kBrushMode = QStringLiteral("brushMode");

// Tests all four numbers, unlike QRectF::isNull, which looks at the size alone. Only the exact
// zero rect stands for "the whole picture".
bool isZeroRect(const QRectF& rect)
{
    return rect.x() == 0 && rect.y() == 0 && rect.width() == 0 && rect.height() == 0;
}

// A missing key gives 0. Going through QVariant also accepts another number type, as a property
// list may give back.
float number(const QVariantMap& step, const QString& key)
{
    return step.value(key).toFloat();
}

// Relative points run from 0 to 1 with y upwards, and the engine counts y downwards: (0.25, 0.2)
// becomes (0.25, 0.8).
kord::_Point<float> strokePoint(const QVariantMap& step)
{
    return {number(step, kRelativePointX), 1.f - number(step, kRelativePointY)};
}

// Opacity and softness arrive as percentages, so 50 becomes 0.5. The radius is already relative
// and passes unchanged.
kord::BrushSetting brushSetting(float radius, float opacity, float softness)
{
    return kord::BrushSetting {radius, opacity / 100.f, softness / 100.f};
}

// Results leave the queue through here. Waiting for the main thread at this point would deadlock
// whenever that thread is itself waiting for the queue, as in setHistoryBrushStack.
void onMain(std::function<void()> block)
{
    platform::performOnMainThread(std::move(block), false);
}
} // namespace

std::shared_ptr<QXCloneAndStampProcessor> QXCloneAndStampProcessor::initWithImageDataProcessMask(
    const std::shared_ptr<const kord::ImageDataRGB>& imageData, const std::shared_ptr<const kord::MaskImage>& processMask)
{
    if (!imageData || imageData->isEmpty()) {
        QX_LOG(QStringLiteral("no picture to clone from"));
        return nullptr;
    }
    auto copy = imageData->copy(kord::RectZero);
    if (!copy) {
        QX_LOG(QStringLiteral("no memory for the picture's copy"));
        return nullptr;
    }
    // Works on the private copy, so the caller's picture is left as it was.
    copy->clamp();
    // A shared_ptr must own the object before configureCloneAndStamp runs, because that uses
    // weak_from_this. Called from the constructor, the weak pointer would be empty and no
    // controller would be made.
    auto processor = std::shared_ptr<QXCloneAndStampProcessor>(new QXCloneAndStampProcessor());
    processor->originalImageData_ = std::move(copy);
    processor->processMask_ = processMask;
    processor->configureCloneAndStamp();
    return processor;
}

QXCloneAndStampProcessor::~QXCloneAndStampProcessor()
{
    // Queued blocks hold the processor weakly, so waiting work does not keep it alive. The test
    // avoids creating a queue just to cancel it.
    if (queue_)
        queue_->cancelAllOperations();
}

platform::OperationQueue& QXCloneAndStampProcessor::queue()
{
    if (!queue_)
        queue_ = std::make_unique<platform::OperationQueue>(QStringLiteral("QXCloneAndStampProcessor"));
    return *queue_;
}

// Queues a block that may use controller_ without a null test, since it is skipped when the
// processor or its controller is gone. finish() is called even then, because
// processStrokeStackIfNeeded holds back new batches while an operation is unfinished. When start()
// answers false, neither the block nor finish() runs.
QXCloneAndStampProcessor::Operation QXCloneAndStampProcessor::addOperation(std::function<void(QXCloneAndStampProcessor&)> block)
{
    auto operation = std::make_shared<QXMaskOperation>();
    std::weak_ptr<QXCloneAndStampProcessor> weakSelf = weak_from_this();
    queue().async([operation, weakSelf, block = std::move(block)] {
        if (!operation->start())
            return;
        if (auto self = weakSelf.lock())
            if (self->controller_)
                block(*self);
        operation->finish();
    });
    return operation;
}

// Drops outstanding work and starts again with a new controller, blank points and the controller's
// own brush mode. It blocks until the queue is empty, so it must not be called from a block on
// that queue. The history list is left for the caller to handle.
void QXCloneAndStampProcessor::configureCloneAndStamp()
{
    queue().cancelAllOperations();
    // The handles are cleared too, so that the next stroke batch does not wait for an operation of
    // the old controller.
    for (Operation* operation : {&previewOperation_, &strokeOperation_, &getFullLowResOperation_, &resultOperation_}) {
        if (*operation)
            (*operation)->cancel();
        operation->reset();
    }
    std::weak_ptr<QXCloneAndStampProcessor> weakSelf = weak_from_this();
    // Queued directly and not through addOperation, which would skip the block while there is no
    // controller yet. Being on the queue, it replaces the old controller only after a block that
    // is still running.
    queue().async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->controller_ = std::make_shared<kord::CloneAndStampController>(self->originalImageData_, self->processMask_);
            self->controller_->setProcessMask(self->processMask_);
        }
    });
    queue().waitUntilAllOperationsAreFinished();
    if (!controller_)
        return;

    // With the queue drained, the controller can be read from this thread.
    const kord::_Size<int> size = controller_->getCanvasSize();
    canvasSize_ = QSizeF(size.width, size.height);
    // The setters ignore a point equal to the current one, so a replay needs this reset to pass
    // its first points on to the new controller.
    clonePoint_ = stampPoint_ = QPointF(0, 0);
    eraseMode_ = controller_->getBrushMode() == kord::BrushMode::Erase;

    // Serves the unedited picture for comparison. Its canvas size is set once here;
    // obtainOriginalForRoiSize changes just the region and the output size.
    originalImageComputeUnit_ = std::make_shared<QXConstImageDataComputeUnit>(originalImageData_);
    kord::ImageTransformSettings settings;
    settings.canvasSize = size;
    originalImageComputeUnit_->setTransform(settings);
}

// Only painted points count. A history of a clone point, a stroke begin and a stroke end alone
// gives false, as it changed no pixels.
bool QXCloneAndStampProcessor::enoughChangesForApply() const
{
    for (const QVariant& step : historyBrushStack_)
        if (step.toMap().value(kQXMaskStepID).toString() == kQXMaskBrushAtPoint)
            return true;
    return false;
}

void QXCloneAndStampProcessor::registerHistory(const QString& name)
{
    if (historyManager_)
        historyManager_->registerHistoryWithActionName(name);
}

// For absolute points, which are canvas pixels with a bottom-left origin, unlike the 0 to 1 stroke
// points.
kord::_Point<int> QXCloneAndStampProcessor::enginePointFromPoint(const QPointF& point, double canvasHeight)
{
    return kord::enginePixelFromBottomLeft({float(point.x()), float(point.y())}, int(canvasHeight));
}

void QXCloneAndStampProcessor::setClonePoint(const QPointF& point)
{
    if (point == clonePoint_)
        return;
    // Comes before the step is appended and the point changes, so a state saved during this call
    // does not yet contain the new step.
    registerHistory(QStringLiteral("Clone point updated"));
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXCloneStepSetClonePoint},
        {kAbsolutePointX, float(point.x())}, {kAbsolutePointY, float(point.y())}});
    clonePoint_ = point;
    const kord::_Point<int> enginePoint = enginePointFromPoint(point, canvasSize_.height());
    addOperation([enginePoint](QXCloneAndStampProcessor& self) { self.controller_->setClonePoint(enginePoint); });
    // Posted right away on the caller's thread; the controller may not have taken the point from
    // the queue yet.
    platform::NotificationCenter::defaultCenter().postNotificationName(QXCloneAndStampClonePointUpdated, this);
}

void QXCloneAndStampProcessor::setStampPoint(const QPointF& point)
{
    if (point == stampPoint_)
        return;
    registerHistory(QStringLiteral("Brush stroke with new Stamp point"));
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXCloneStepSetStampPoint},
        {kAbsolutePointX, float(point.x())}, {kAbsolutePointY, float(point.y())}});
    // Kept in the caller's coordinates, as in the history step; only the copy for the controller
    // is flipped.
    stampPoint_ = point;
    const kord::_Point<int> enginePoint = enginePointFromPoint(point, canvasSize_.height());
    addOperation([enginePoint](QXCloneAndStampProcessor& self) { self.controller_->setStampPoint(enginePoint); });
    platform::NotificationCenter::defaultCenter().postNotificationName(QXCloneAndStampStampPointUpdated, this);
}

// Switching the mode is not a history step of its own. beginStroke records the mode with each
// stroke, which is how a replay gets it back.
void QXCloneAndStampProcessor::setEraseMode(bool erase)
{
    eraseMode_ = erase;
    applyEraseModeToController();
}

void QXCloneAndStampProcessor::applyEraseModeToController()
{
    const kord::BrushMode mode = eraseMode_ ? kord::BrushMode::Erase : kord::BrushMode::Paint;
    // Goes through the queue so that strokes added earlier still paint in the mode they were made
    // with.
    addOperation([mode](QXCloneAndStampProcessor& self) { self.controller_->setBrushMode(mode); });
}

// Opens a stroke; its points and then endStroke must follow. The history gets the begin step
// before any point, the order in which a replay hands them to the controller.
void QXCloneAndStampProcessor::beginStroke()
{
    registerHistory(QStringLiteral("Brush stroke"));
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskBeginStroke}, {kBrushMode, eraseMode_ ? 1 : 0}});
    addOperation([](QXCloneAndStampProcessor& self) { self.controller_->beginStroke(); });
    platform::NotificationCenter::defaultCenter().postNotificationName(QXCloneAndStampBeginDraw, this);
}

void QXCloneAndStampProcessor::endStroke()
{
    // Points still waiting must be queued before the controller's endStroke, or they would arrive
    // after their stroke has closed. The history already has them, because updates append there at
    // once.
    processStrokeStack();
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskEndStroke}});
    addOperation([](QXCloneAndStampProcessor& self) { self.controller_->endStroke(); });
}

// Builds the form shared by the waiting list, the history and the saved state. The point is stored
// unflipped and opacity and softness as percentages; conversion happens when the step is handed to
// the controller.
QVariantMap QXCloneAndStampProcessor::strokePointInfoForRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point,
    double radius, double opacity, double softness) const
{
    return QVariantMap {{kQXMaskStepID, kQXMaskBrushAtPoint}, {kRelativePointX, float(point.x())},
        {kRelativePointY, float(point.y())}, {kRelativeBrushRadius, float(radius)}, {kOpacity, float(opacity)},
        {kSoftness, float(softness)}, {kDate, QDateTime::currentDateTime()}};
}

void QXCloneAndStampProcessor::updateAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
    double opacity, double softness)
{
    const QVariantMap step = strokePointInfoForRelativePointRelativeBrushRadiusOpacitySoftness(point, radius, opacity, softness);
    // Two lists with different lives: strokeStack_ holds points the controller has not been given
    // yet, historyBrushStack_ the full record.
    strokeStack_.append(step);
    historyBrushStack_.append(step);
    processStrokeStackIfNeeded();
}

// Keeps one batch under way at a time. Points that arrive meanwhile gather in strokeStack_, so a
// slow engine gets larger batches and fewer picture updates instead of a growing queue.
void QXCloneAndStampProcessor::processStrokeStackIfNeeded()
{
    if (strokeOperation_ && !strokeOperation_->isFinished() && !strokeOperation_->isCancelled())
        return;
    const QVariantList batch = QXLayerMask::takeStrokeBatch(strokeStack_);
    if (batch.isEmpty())
        return;
    strokeOperation_ = strokeOperationForProcessStrokePointsUpdatePreview(batch, true);
    // The next batch goes once this one is done.
    std::weak_ptr<QXCloneAndStampProcessor> weakSelf = weak_from_this();
    // Queued behind the batch, then passed on to the main thread, where the lists and the
    // operation handle are used. The chain ends when a call finds no points left.
    queue().async([weakSelf] {
        onMain([weakSelf] {
            if (auto self = weakSelf.lock())
                self->processStrokeStackIfNeeded();
        });
    });
}

// Hands over all waiting points at once, without regard to a batch still running; the queue keeps
// them behind it. Used where later work must see every point.
void QXCloneAndStampProcessor::processStrokeStack()
{
    if (strokeStack_.isEmpty())
        return;
    const QVariantList points = strokeStack_;
    strokeStack_.clear();
    processStrokePointsUpdatePreview(points, true);
}

void QXCloneAndStampProcessor::processStrokePointsUpdatePreview(const QVariantList& points, bool updatePreview)
{
    strokeOperationForProcessStrokePointsUpdatePreview(points, updatePreview);
}

QXCloneAndStampProcessor::Operation QXCloneAndStampProcessor::strokeOperationForProcessStrokePointsUpdatePreview(
    const QVariantList& points, bool updatePreview)
{
    // Callbacks, region and size are copied on the calling thread, so the block works with the
    // values of this moment even if they change before it runs.
    ResultCallback result = resultCallback_;
    PreviewCallback preview = previewCallback_;
    const QRectF roi = roi_;
    const QSizeF size = size_;
    return addOperation([points, result, preview, roi, size, updatePreview](QXCloneAndStampProcessor& self) {
        auto& controller = *self.controller_;
        bool changed = false;
        for (const QVariant& value : points) {
            const QVariantMap step = value.toMap();
            const kord::BrushSetting setting
                = brushSetting(number(step, kRelativeBrushRadius), number(step, kOpacity), number(step, kSoftness));
            // addStrokePoint must stay on the left of the ||. The other way round, the first point
            // that changes something would stop the rest from being added.
            changed = controller.addStrokePoint(strokePoint(step), setting) || changed;
        }
        // A replay passes updatePreview as false: the points still reach the controller, but no
        // image is made for each batch.
        if (!changed || !updatePreview || (!result && !preview))
            return;
        std::shared_ptr<QXIPImage> image;
        QRectF updateRect;
        if (result) {
            // An update of the whole output comes back as QRectF(), which
            // obtainUpdateForRoiSizeUpdateRect and the callback take as "everything".
            updateRect = updateRectFromKord(controller.getWorkingImageUpdateRect(), size);
            image = self.obtainUpdateForRoiSizeUpdateRect(roi, size, updateRect);
        }
        std::shared_ptr<QXIPImage> previewImage;
        QRectF previewRect;
        if (preview) {
            const kord::_Rect<int> rect = controller.getPreviewUpdateRect();
            if (auto data = controller.getPreview()) {
                // Flipped with the preview's own size, which need not be the output size used for
                // the result.
                previewRect = updateRectFromKord(rect, QSizeF(data->width(), data->height()));
                previewImage = QXIPImage::initWithImageData(data->copy(kord::RectZero));
            }
        }
        // Either image can be null when the controller has no data, so the callbacks have to
        // accept that.
        onMain([result, preview, image, roi, size, updateRect, previewImage, previewRect] {
            if (result)
                result(image, roi, size, updateRect);
            if (preview)
                preview(previewImage, previewRect);
        });
    });
}

void QXCloneAndStampProcessor::previewAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
    double opacity, double softness)
{
    // Queues the points still waiting first, so the brush preview is drawn over the finished
    // strokes.
    processStrokeStack();
    // Replaces a preview that is still waiting, as only the latest brush position matters. Nothing
    // goes into the history, so a preview is not replayed.
    if (previewOperation_)
        previewOperation_->cancel();
    ResultCallback result = resultCallback_;
    const kord::_Point<float> enginePoint {float(point.x()), 1.f - float(point.y())};
    const kord::BrushSetting setting = brushSetting(float(radius), float(opacity), float(softness));
    const QRectF roi = roi_;
    const QSizeF size = size_;
    previewOperation_ = addOperation([result, enginePoint, setting, roi, size](QXCloneAndStampProcessor& self) {
        self.controller_->preview(enginePoint, setting);
        if (!result)
            return;
        const QRectF updateRect = updateRectFromKord(self.controller_->getWorkingImageUpdateRect(), size);
        auto image = self.obtainUpdateForRoiSizeUpdateRect(roi, size, updateRect);
        onMain([result, image, roi, size, updateRect] { result(image, roi, size, updateRect); });
    });
}

void QXCloneAndStampProcessor::cancelPreview()
{
    ResultCallback result = resultCallback_;
    const QRectF roi = roi_;
    const QSizeF size = size_;
    // Queued behind earlier previews, so it takes effect after them. The region it changed is then
    // sent like any other partial update.
    addOperation([result, roi, size](QXCloneAndStampProcessor& self) {
        self.controller_->cancelPreview();
        if (!result)
            return;
        const QRectF updateRect = updateRectFromKord(self.controller_->getWorkingImageUpdateRect(), size);
        auto image = self.obtainUpdateForRoiSizeUpdateRect(roi, size, updateRect);
        onMain([result, image, roi, size, updateRect] { result(image, roi, size, updateRect); });
    });
}

// Sends the whole result, the unedited picture and the preview again. A newer call cancels an
// older one, since each covers everything.
void QXCloneAndStampProcessor::updateResult()
{
    if (resultOperation_)
        resultOperation_->cancel();
    ResultCallback result = resultCallback_;
    OriginalCallback original = originalCallback_;
    PreviewCallback preview = previewCallback_;
    const QRectF roi = roi_;
    const QSizeF size = size_;
    resultOperation_ = addOperation([result, original, preview, roi, size](QXCloneAndStampProcessor& self) {
        auto image = self.obtainUpdateForRoiSizeUpdateRect(roi, size, QRectF());
        auto unedited = self.obtainOriginalForRoiSize(roi, size);
        // A copy: the controller keeps changing its preview on this queue.
        auto previewData = self.controller_->getPreview();
        auto previewImage = previewData ? QXIPImage::initWithImageData(previewData->copy(kord::RectZero)) : nullptr;
        // Both rects are read and dropped: the callbacks below get QRectF(), so no partial region
        // is needed.
        self.controller_->getWorkingImageUpdateRect();
        self.controller_->getPreviewUpdateRect();
        onMain([result, original, preview, image, unedited, previewImage, roi, size] {
            if (result)
                result(image, roi, size, QRectF());
            if (original)
                original(unedited, roi, size);
            if (preview)
                preview(previewImage, QRectF());
        });
    });
}

// The full result is computed on the queue after all earlier strokes, and the layer is made on the
// main thread. Without data the completion gets null; if the operation is cancelled before it
// starts, the completion may not be called.
void QXCloneAndStampProcessor::createResultingLayerWithCompletion(LayerCompletion completion)
{
    if (getFullLowResOperation_)
        getFullLowResOperation_->cancel();
    getFullLowResOperation_ = addOperation([completion](QXCloneAndStampProcessor& self) {
        kord::ImageDataRGBPtr data = self.controller_->getFullResult(false);
        onMain([completion, data] {
            std::shared_ptr<QXIPImageLayer> layer = data ? QXIPLayerFactory::layerWithImageData(data) : nullptr;
            if (completion)
                completion(layer);
        });
    });
}

// Flips a region on the canvas: with a canvas height of 100, y 10 and height 30 become y 100 - 10
// - 30 = 60.
kord::_Rect<float> QXCloneAndStampProcessor::kordRoiFromRoi(const QRectF& roi) const
{
    return {float(roi.x()), float(canvasSize_.height() - roi.y() - roi.height()), float(roi.width()), float(roi.height())};
}

// Turns an engine rect into a bottom-left one. In a 200 x 100 output, (10, 20, 30, 40) becomes y
// 100 - 20 - 40 = 40, and (0, 0, 200, 100) becomes QRectF() for "everything".
QRectF QXCloneAndStampProcessor::updateRectFromKord(const kord::_Rect<int>& rect, const QSizeF& outputSize)
{
    const int width = int(outputSize.width());
    const int height = int(outputSize.height());
    if (rect.x == 0 && rect.y == 0 && rect.width == width && rect.height == height)
        return QRectF();
    return QRectF(rect.x, height - rect.y - rect.height, rect.width, rect.height);
}

// The way back from updateRectFromKord: in a 200 x 100 output, (10, 40, 30, 40) becomes y 20
// again. The zero rect stays zero, and fractions are cut off.
kord::_Rect<int> QXCloneAndStampProcessor::kordUpdateRectFromRect(const QRectF& rect, const QSizeF& size)
{
    if (isZeroRect(rect))
        return kord::RectZero;
    return {int(rect.x()), int(size.height() - rect.y() - rect.height()), int(rect.width()), int(rect.height())};
}

// Uses the controller without a null test, so it belongs inside an addOperation block. Null means
// the controller gave no data.
std::shared_ptr<QXIPImage> QXCloneAndStampProcessor::obtainUpdateForRoiSizeUpdateRect(const QRectF& roi, const QSizeF& size,
    const QRectF& updateRect)
{
    const kord::_Size<int> outputSize {int(size.width()), int(size.height())};
    auto data = controller_->getLastResult(kordRoiFromRoi(roi), outputSize, kordUpdateRectFromRect(updateRect, size));
    return data ? QXIPImage::initWithImageData(data) : nullptr;
}

std::shared_ptr<QXIPImage> QXCloneAndStampProcessor::obtainOriginalForRoiSize(const QRectF& roi, const QSizeF& size)
{
    if (!originalImageComputeUnit_)
        return nullptr;
    // Starts from the present settings to keep the canvas size set by configureCloneAndStamp.
    kord::ImageTransformSettings settings = originalImageComputeUnit_->imageTransformSettings();
    settings.roi = kordRoiFromRoi(roi);
    settings.finalSize = {int(size.width()), int(size.height())};
    originalImageComputeUnit_->setTransform(settings);
    auto data = originalImageComputeUnit_->workingImage();
    return data ? QXIPImage::initWithImageData(data) : nullptr;
}

// Makes the picture match the given steps by replaying them all on a new controller. It blocks
// until the replay is done, so it must not run on the processor's queue. An equal stack changes
// nothing.
void QXCloneAndStampProcessor::setHistoryBrushStack(const QVariantList& stack)
{
    if (stack == historyBrushStack_)
        return;
    // Saved because both the reset and the replayed strokes overwrite the mode; it is put back at
    // the end.
    const bool userErase = eraseMode_;
    configureCloneAndStamp();
    strokeStack_.clear();

    QVariantList pending;
    // Joins neighbouring brush points into one operation. The steps clone point, begin, three
    // points, end give one operation of three points between begin and end.
    auto handOver = [this, &pending] {
        if (pending.isEmpty())
            return;
        processStrokePointsUpdatePreview(pending, false);
        pending.clear();
    };
    for (const QVariant& value : stack) {
        const QVariantMap step = value.toMap();
        const QString id = step.value(kQXMaskStepID).toString();
        if (id == kQXMaskBrushAtPoint) {
            pending.append(step);
            continue;
        }
        // Unknown steps are passed over before handOver, so they do not split a run of points.
        if (id != kQXCloneStepSetClonePoint && id != kQXCloneStepSetStampPoint && id != kQXMaskBeginStroke
            && id != kQXMaskEndStroke)
            continue;
        // Collected points must go first, or they would be painted with the next step's clone
        // point, mode or stroke.
        handOver();
        const QPointF point(number(step, kAbsolutePointX), number(step, kAbsolutePointY));
        if (id == kQXCloneStepSetClonePoint) {
            setClonePoint(point);
        } else if (id == kQXCloneStepSetStampPoint) {
            setStampPoint(point);
        } else if (id == kQXMaskBeginStroke) {
            // The recorded mode must be set before beginStroke. A step without one reads as 0 and
            // paints.
            setEraseMode(step.value(kBrushMode).toInt() == 1);
            beginStroke();
        } else {
            endStroke();
        }
    }
    handOver();
    // The setters and stroke calls above appended their own steps, without the brush points, so
    // the list is replaced by the given one before observers are told.
    historyBrushStack_ = stack;
    setEraseMode(userErase);

    platform::NotificationCenter::defaultCenter().postNotificationName(QXCloneAndStampHistoryUpdated, this);
    queue().waitUntilAllOperationsAreFinished();
    // The replay sent no images for its strokes, so one full update follows.
    updateResult();
}

void QXCloneAndStampProcessor::historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
    const QString& uuid, const QXHistoryStateCompletionHandler& handler)
{
    if (&manager != historyManager_.get())
        return;
    const QVariantMap state {{kQXCloneHistoryBrushStackKey, historyBrushStack_}};
    const QString path = QStringLiteral("%1/%2.%3").arg(manager.historyPath(), uuid, QStringLiteral("state"));
    const bool written = platform::writePropertyListFile(path, state, platform::PropertyListFormat::Binary);
    if (!written)
        QX_LOG(QStringLiteral("cannot write %1").arg(path));
    // The handler gets the state only when the file was written, so a caller does not count on a
    // state that is not on disk.
    if (handler)
        handler(written ? std::optional<QVariantMap>(state) : std::nullopt);
}

void QXCloneAndStampProcessor::historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
    const QString& uuid, const QXHistoryStateCompletionHandler& handler)
{
    if (&manager != historyManager_.get()) {
        if (handler)
            handler(std::nullopt);
        return;
    }
    const QString path = QStringLiteral("%1/%2.%3").arg(manager.historyPath(), uuid, QStringLiteral("state"));
    const QVariant state = uuid.isEmpty() ? QVariant() : platform::readPropertyListFile(path);
    // An unreadable file or an empty uuid ends here, before the present strokes are touched.
    if (state.typeId() != QMetaType::QVariantMap) {
        if (handler)
            handler(std::nullopt);
        return;
    }
    const QVariantMap dictionary = state.toMap();
    // A dictionary without the key gives an empty list, which takes the picture back to its
    // unedited state. The call returns after the replay, so the handler runs with the steps
    // already applied.
    setHistoryBrushStack(dictionary.value(kQXCloneHistoryBrushStackKey).toList());
    if (handler)
        handler(dictionary);
}
