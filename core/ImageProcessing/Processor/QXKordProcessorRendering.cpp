/*
 * Turns a request for a region, size, colour space and depth into rendered images. The entry
 * points fill a parameter object, cancel the earlier operation of their own kind and pass the
 * request to one builder. The builder either answers at once from the caches or returns an
 * operation, which the entry point must queue. That operation calls renderStep() to drive the
 * engine, then a delivery step fills the caches and calls the completion. Cache keys are strings
 * built from the request and the layer state, so a setting that changes the picture has to be part
 * of its key.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/Categories/AffineTransformAddition.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <cmath>

namespace {

// Applies to each cache separately, so previews, thumbnails and original regions can hold five
// objects each.
constexpr std::size_t kResultCacheLimit = 5;

void answerEmpty(const QXIPProcessCompletion& completion)
{
    if (completion)
        completion(nullptr, nullptr, nullptr, QRectF(), QSizeF(), QString());
}

// Seventeen significant digits are enough to tell any two different doubles apart, so two
// rectangles that differ slightly do not share a cache key.
QString number(double value)
{
    return QString::number(value, 'g', 17);
}

QString rectText(const QRectF& rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

QString sizeText(const QSizeF& size)
{
    return QStringLiteral("{%1, %2}").arg(number(size.width()), number(size.height()));
}

// Creates the cache on first use. The mutex covers only the creation and the copy of the pointer;
// what callers then do with the cache happens outside it.
std::shared_ptr<QXKordCache> makeCache(std::mutex& mutex, std::shared_ptr<QXKordCache>& slot)
{
    std::lock_guard lock(mutex);
    if (!slot) {
        slot = std::make_shared<QXKordCache>();
        slot->setCountLimit(kResultCacheLimit);
    }
    return slot;
}

} // namespace

std::shared_ptr<QXKordCache> QXKordProcessor::previewsCache() { return makeCache(cachesMutex_, previewsCache_); }
std::shared_ptr<QXKordCache> QXKordProcessor::thumbnailsCache() { return makeCache(cachesMutex_, thumbnailsCache_); }
std::shared_ptr<QXKordCache> QXKordProcessor::originalRoiCache() { return makeCache(cachesMutex_, originalRoiCache_); }

// Limits the longer side to 1700 and never enlarges. For 6000 x 4000 the scale is min(1, 0.283,
// 0.425) = 0.283, giving 1700 x 1133; 800 x 600 stays as it is. A size with a zero or negative
// side gives a default QSizeF, which Qt treats as invalid.
QSizeF QXKordProcessor::lowResFitSizeForSize(const QSizeF& size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return QSizeF();
    const float scale = std::min(1.0f, float(std::min(1700.0 / size.width(), 1700.0 / size.height())));
    return QSizeF(std::round(float(size.width() * double(scale))), std::round(float(size.height() * double(scale))));
}

std::shared_ptr<QXIPImage> QXKordProcessor::obtainOriginalRoiFromLayerForQuickPreviewModeCompare(const QXKordLayerHandle& layer,
    bool, bool)
{
    std::shared_ptr<QXIPImage> image;
    // Waits for the queue, because the block writes its result into a local variable by reference.
    performOnImageProcessingQueueSync([&image, layer] {
        // The cast below does not check the type at run time, so the kind has to be tested first.
        // Any other kind of layer leaves the result null.
        if (kordLayerKind(layer) != int(kord::LayerKind::Image))
            return;
        auto working = std::static_pointer_cast<kord::ImageLayer>(layer)->getWorkingImage();
        // Wraps a copy, so the returned image does not share its pixels with the engine's working
        // image.
        if (working)
            image = QXIPImage::initWithImageDataColorspaceDepthShouldClampImageData(working->copy(), 0, 16, true);
    },
        true);
    return image;
}

// MARK: building

std::shared_ptr<QXIPProcessOperation> QXKordProcessor::operationForProcessImageWithParamsCompletionHandler(
    const std::shared_ptr<QXIPProcessParams>& params, QXIPProcessCompletion completion)
{
    // A null return from this method means the completion has already been called, on the caller's
    // thread, and there is nothing to queue. That holds for a request that cannot be rendered as
    // well as for one answered from the caches.
    if (!initialLayer_ || !params || params->rect.isEmpty()) {
        answerEmpty(completion);
        return nullptr;
    }
    // While a layer is being edited, previews and thumbnails are neither looked up nor stored. The
    // cache of original regions is used regardless.
    const bool useCache = !editedLayer_ && !isLocalCacheDisabled();

    // The key is built in two parts because the thumbnail shows no particular region: its key uses
    // the flags alone, so one thumbnail serves requests for different rectangles and sizes.
    const QString regionPart = QStringLiteral("%1:%2").arg(rectText(params->rect), sizeText(params->fitSize));
    QString flagsPart = QString::number(params->colorspace);
    flagsPart += QStringLiteral(":%1").arg(params->depth);
    if (params->applyCrop) {
        flagsPart += QStringLiteral(":1");
        // A hash of the crop goes into the key only when cropping is asked for, so editing the
        // crop does not discard images rendered without it.
        if (cropDescription_ && !cropDescription_->isIdentity())
            flagsPart += QStringLiteral(":%1").arg(md5(plistSerialization(cropDescription_->cropDescriptionDictionary())));
    }
    // These switches change what is drawn. They are joined in a fixed order, because the key holds
    // bare numbers without names.
    for (int value : {int(params->orientation), int(params->disableShowMask), int(params->disableHotPixels),
             int(params->disableColdPixels), int(overlayPixelsType())})
        flagsPart += QStringLiteral(":%1").arg(value);
    const QString requestKey = QStringLiteral("%1_%2").arg(regionPart, flagsPart);

    QString previewKey, thumbnailKey;
    std::shared_ptr<QXImageProtocol> cachedImage, cachedThumbnail;
    bool renderNeeded = true;
    if (useCache) {
        // The crop is already covered by the flags part, so the state ID is asked for without it.
        const QString stateID = stateIDWithCropInfo(false);
        previewKey = QStringLiteral("Preview_%1:%2").arg(stateID, requestKey);
        thumbnailKey = QStringLiteral("Thumbnail_%1:%2").arg(stateID, flagsPart);
        cachedImage = previewsCache()->cachedObjectForKeyAs<QXImageProtocol>(previewKey);
        cachedThumbnail = thumbnailsCache()->cachedObjectForKeyAs<QXImageProtocol>(thumbnailKey);
        // Preview and thumbnail come from the same render, so if one is missing the engine has to
        // run again.
        renderNeeded = !cachedImage || !cachedThumbnail;
    }

    // The original region has a key of its own without the state ID, so it can survive edits that
    // do not affect it. It depends on the request, the initial layer's transform and, where there
    // are nested sublayers, the state of the innermost one and the quick preview mode.
    QString roiKey = QStringLiteral("OriginalRoi_%1").arg(requestKey);
    if (const auto transform = initialLayer_->affineTransform())
        roiKey = QStringLiteral("%1_%2").arg(roiKey, md5(plistSerialization(AffineTransformAddition::dictionary(*transform))));
    const QXLayerList firstSublayers = initialLayer_->subLayers();
    if (!firstSublayers.isEmpty() && !firstSublayers.first()->subLayers().isEmpty()) {
        auto innermost = std::dynamic_pointer_cast<QXIPLayer>(firstSublayers.first()->subLayers().first());
        roiKey = QStringLiteral("%1_%2_%3").arg(roiKey, innermost ? innermost->stateHash() : QString(), isQuickPreviewMode() ? QStringLiteral("quickPreivew_YES") : QStringLiteral("quickPreview_NO"));
    }
    std::shared_ptr<QXImageProtocol> cachedRoi = originalRoiCache()->cachedObjectForKeyAs<QXImageProtocol>(roiKey);

    const bool needed = renderNeeded || (params->obtainOriginalRoi && !cachedRoi);
    const bool lowRes = isLowResMode();
    // Computed when the request is made and handed to the completion, so the caller can tell which
    // state the picture belongs to. In low-res mode it is left empty.
    const QString stateHash = lowRes ? QString() : stateHashWithCropInfo(params->applyCrop);
    if (!needed) {
        if (completion)
            completion(cachedImage, cachedThumbnail, params->obtainOriginalRoi ? cachedRoi : nullptr, params->rect,
                params->fitSize, stateHash);
        return nullptr;
    }

    // The modes are read now and captured by value, so switching them while the operation waits in
    // the queue does not change what it renders.
    const bool quickPreview = isQuickPreviewMode();
    const bool exportMode = isExportMode();
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // The operation's own lambda needs to refer to the operation, which does not exist yet. This
    // holder is filled after construction, and it is weak so that the operation does not keep
    // itself alive.
    auto weakOperation = std::make_shared<std::weak_ptr<QXIPProcessOperation>>();
    auto operation = std::make_shared<QXIPProcessOperation>([weakSelf, weakOperation, params, completion, useCache, previewKey, thumbnailKey,
                                                                roiKey, cachedImage, cachedThumbnail, cachedRoi, stateHash, lowRes,
                                                                quickPreview, exportMode](QXIPProcessOperation& operation) {
        auto self = weakSelf.lock();
        // Leaves before the processing counter is raised, so there is nothing to lower again. An
        // operation cancelled before it starts does not call the completion.
        if (!self || operation.isCancelled())
            return;
        platform::performOnMainThread([weakSelf] {
            if (auto again = weakSelf.lock())
                again->increaseProcessingCounter();
        },
            false);

        std::shared_ptr<QXImageProtocol> image = cachedImage;
        std::shared_ptr<QXImageProtocol> thumbnail = cachedThumbnail;
        bool failed = false;
        if (!operation.isCancelled()) {
            std::shared_ptr<QXIPImage> rendered;
            // Only an engine error counts as failure. A render that produced no image reports
            // success with a null image.
            failed = !self->renderStep(&operation, *params, lowRes, exportMode, quickPreview, rendered);
            image = rendered;
            if (!failed && !thumbnail) {
                // The engine's thumbnail belongs to its latest render, so it is read right after a
                // successful one. A thumbnail found in the cache is kept and not made again.
                auto made = QXIPImage::initWithImageDataShouldClampImageData(self->lastResultThumbnail(), params->clampResult);
                if (made && params->applyOrientation && params->orientation != 1)
                    made->applyOrientation(int(params->orientation));
                thumbnail = made;
            }
            // A cached thumbnail is dropped too, so a failed request does not deliver half a
            // result.
            if (failed)
                thumbnail = nullptr;
        }
        // The delivery step captures the flag itself, not its value, so a cancellation that
        // arrives between rendering and delivery is still noticed.
        const QXKordInterruptionFlagHandle flag = operation.processingInterrupted();
        std::shared_ptr<QXImageProtocol> sourceRegion;
        if (params->obtainOriginalRoi && !flag->load()) {
            sourceRegion = cachedRoi;
            if (!sourceRegion) {
                auto engine = self->cppProcessor();
                // The engine's layer 0 supplies the unedited picture for comparison. With no
                // layers, the region stays null.
                if (engine && engine->getLayersCount() > 0)
                    sourceRegion = self->obtainOriginalRoiFromLayerForQuickPreviewModeCompare(engine->layerAtIndex(0), quickPreview, true);
            }
        }
        // Runs once per executed operation, in place or on the main thread. It stores results
        // before calling the completion, so a new request made from inside the callback can
        // already be answered from the caches.
        auto delivery = [weakSelf, weakOperation, params, completion, useCache, previewKey, thumbnailKey, roiKey, image,
                            thumbnail, sourceRegion, stateHash, failed, flag] {
            auto self = weakSelf.lock();
            if (flag->load() || failed) {
                // Interrupted or failed: nothing is kept, and the caller sees no images.
                answerEmpty(completion);
            } else {
                // If the processor is gone, only the storing is skipped; the caller still receives
                // the images.
                if (self) {
                    if (sourceRegion)
                        self->originalRoiCache()->cacheObjectForKey(sourceRegion, roiKey);
                    if (useCache) {
                        if (image)
                            self->previewsCache()->cacheObjectForKey(image, previewKey);
                        if (thumbnail)
                            self->thumbnailsCache()->cacheObjectForKey(thumbnail, thumbnailKey);
                    }
                }
                auto operation = weakOperation->lock();
                // An operation can be told to keep quiet: its results have been cached above, but
                // the caller is not called.
                const bool silenced = operation && operation->cancelCompletion();
                if (!silenced && completion)
                    completion(image, thumbnail, sourceRegion, params->rect, params->fitSize, stateHash);
            }
            // The increment was posted to the main thread; the decrement follows it there, so
            // a delivery on the processing queue cannot run ahead of it.
            if (!self)
                return;
            if (params->runCallbackInBackground)
                platform::performOnMainThread([weakSelf] {
                    if (auto again = weakSelf.lock())
                        again->decreaseProcessingCounter();
                },
                    false);
            else
                self->decreaseProcessingCounter();
        };
        // A background callback runs directly on the operation's thread. Otherwise it goes to the
        // main thread, and for a request that is not async the operation waits there until the
        // callback has returned.
        if (params->runCallbackInBackground)
            delivery();
        else
            platform::performOnMainThread(delivery, !params->isAsync);
    });
    *weakOperation = operation;
    // Set before the operation is returned, so the priority is in place by the time the caller
    // queues it.
    if (isWorkInBackground())
        operation->setQualityOfService(platform::QualityOfService::Background);
    return operation;
}

// Renders one region, borrowing the engine's display switches and putting them back afterwards.
// Returns false only when the engine threw; a missing engine or an empty result returns true with
// a null image.
bool QXKordProcessor::renderStep(QXIPProcessOperation* operation, const QXIPProcessParams& params, bool lowRes, bool exportMode,
    bool quickPreview, std::shared_ptr<QXIPImage>& image)
{
    image = nullptr;
    auto engine = cppProcessor();
    if (!engine)
        return true;
    // When a crop applies, the region is measured inside the cropped picture, so the limits are
    // the crop's width and height and not the full canvas.
    kord::_Size<int> canvas = engine->canvasSize();
    const kord::CropDescription crop = engine->getCropDescription();
    if (params.applyCrop && !(crop == kord::CropDescriptionNone))
        canvas = {crop.rect.width, crop.rect.height};
    kord::_Rect<float> region = kord::rectRoiFromCGRect(
        {params.rect.x(), params.rect.y(), params.rect.width(), params.rect.height()}, canvas);
    const float cw = float(canvas.width), ch = float(canvas.height);
    // Cuts the region down to the canvas. On a 100 x 80 canvas, {90, 70, 20, 20} becomes {90, 70,
    // 10, 10}. A region that lies wholly outside becomes all zeros instead of getting a negative
    // size.
    if (!(region.x >= 0 && region.y >= 0 && region.x + region.width <= cw && region.y + region.height <= ch)) {
        const float left = std::max(region.x, 0.f), right = std::min(region.x + region.width, cw);
        const float top = std::max(region.y, 0.f), bottom = std::min(region.y + region.height, ch);
        if (right - left <= 0 || bottom - top <= 0)
            region = {0, 0, 0, 0};
        else
            region = {left, top, right - left, bottom - top};
    }

    // The mask layer is held here while it is off the engine, so it stays alive and can be put
    // back after the render.
    kord::BaseLayer::Ptr showMaskLayer;
    if (params.disableShowMask) {
        showMaskLayer = engine->getShowMaskLayer();
        engine->setShowMaskLayer(nullptr);
    }
    // Both values are saved whether or not they get changed, so restoring them below needs no
    // conditions.
    const bool hot = engine->getShowHotPixels();
    const bool cold = engine->getShowColdPixels();
    if (params.disableHotPixels)
        engine->setShowHotPixels(false);
    if (params.disableColdPixels)
        engine->setShowColdPixels(false);

    kord::ImageProcessorSettings settings;
    settings.roi = region;
    settings.updateRect = kord::RectZero;
    // The fit size is cut to whole pixels: 1133.9 becomes 1133.
    settings.fitWidth = int(params.fitSize.width());
    settings.fitHeight = int(params.fitSize.height());
    settings.applyCrop = params.applyCrop;
    settings.lowRes = lowRes;
    settings.useCache = !params.disableCache;
    settings.exportMode = exportMode;
    settings.quickPreview = quickPreview;
    // The engine shares the operation's flag, so cancelling can stop a render that is already
    // running. Without an operation there is no flag to raise.
    settings.interruptionFlag = operation ? operation->processingInterrupted() : nullptr;
    bool thrown = false;
    // Exceptions are caught here so that the mask and hot and cold pixel switches below are
    // restored on that path too.
    try {
        engine->startProcessing(settings);
    } catch (const std::exception& error) {
        thrown = true;
        QX_LOG(QStringLiteral("render failed: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        thrown = true;
        QX_LOG(QStringLiteral("render failed"));
    }
    // After a failure the engine still holds an older result: it is not this render's.
    const QXKordImageDataHandle result = thrown ? nullptr : lastResult();

    // Done before any of the returns below; otherwise one request's switches would leak into the
    // next render.
    if (params.disableShowMask)
        engine->setShowMaskLayer(showMaskLayer);
    engine->setShowHotPixels(hot);
    engine->setShowColdPixels(cold);

    if (thrown)
        return false;
    if (!result)
        return true;
    // The requested colour space counts only in export mode. In other modes the image is tagged
    // with the one that matches the profile of the engine's result.
    const int colorSpace = exportMode ? params.colorspace : QXKordHelper::colorSpaceForColorProfileType(result->colorProfileType());
    image = QXIPImage::initWithImageDataColorspaceDepthShouldClampImageData(result, colorSpace, params.depth, params.clampResult);
    if (image && params.applyOrientation && params.orientation != 1)
        image->applyOrientation(int(params.orientation));
    return true;
}

// MARK: entry points

void QXKordProcessor::processImageWithParamsCompletion(const std::shared_ptr<QXIPProcessParams>& params,
    QXIPProcessCompletion completion)
{
    // Only the newest region request matters, so the one before it is cancelled before its
    // replacement is built.
    if (auto previous = processImageRectOperation())
        previous->cancel();
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // Filled once the operation exists, so the completion below can recognise its own operation.
    // If the answer comes straight from the caches, the completion runs while this is still empty
    // and leaves the slot alone.
    auto tracked = std::make_shared<std::weak_ptr<QXIPProcessOperation>>();
    auto operation = operationForProcessImageWithParamsCompletionHandler(params,
        [weakSelf, tracked, completion](const QXImageHandle& image, const QXImageHandle& thumbnail, const QXImageHandle& region,
            const QRectF& rect, const QSizeF& fitSize, const QString& hash) {
            if (completion)
                completion(image, thumbnail, region, rect, fitSize, hash);
            auto self = weakSelf.lock();
            auto mine = tracked->lock();
            // The slot is cleared only if it still holds this operation. A newer request may have
            // taken it, and clearing it then would make that one impossible to cancel.
            if (self && mine && self->processImageRectOperation() == mine)
                self->setProcessImageRectOperation(nullptr);
        });
    *tracked = operation;
    // Stored before the operation is queued, so a very quick completion already finds it in the
    // slot. After a cached answer this stores null, which also removes the cancelled predecessor.
    setProcessImageRectOperation(operation);
    if (!operation)
        return;
    addProcessOperation(operation);
    if (params && !params->isAsync)
        operation->waitUntilFinished();
}

namespace {

// Shared settings for the region calls: the crop is applied and the result clamped. Fields not set
// here keep the values from defaultParams().
std::shared_ptr<QXIPProcessParams> regionParams(const QRectF& rect, const QSizeF& fitSize, int colorspace, int depth,
    bool obtainOriginalRoi, bool async, unsigned orientation)
{
    auto params = QXIPProcessParams::defaultParams();
    params->rect = rect;
    params->fitSize = fitSize;
    params->colorspace = colorspace;
    params->depth = depth;
    params->obtainOriginalRoi = obtainOriginalRoi;
    params->applyCrop = true;
    params->orientation = orientation;
    params->isAsync = async;
    params->clampResult = true;
    return params;
}

} // namespace

void QXKordProcessor::processImageRectFitSizeAsyncCompletionHandler(const QRectF& rect, const QSizeF& fitSize, bool async,
    QXIPProcessCompletion completion)
{
    processImageRectFitSizeColorspaceDepthObtainOriginalRoiAsyncCompletionHandler(rect, fitSize, 0, 16, false, async,
        std::move(completion));
}

void QXKordProcessor::processImageRectFitSizeObtainOriginalRoiAsyncCompletionHandler(const QRectF& rect, const QSizeF& fitSize,
    bool obtainOriginalRoi, bool async, QXIPProcessCompletion completion)
{
    processImageRectFitSizeColorspaceDepthObtainOriginalRoiAsyncCompletionHandler(rect, fitSize, 0, 16, obtainOriginalRoi, async,
        std::move(completion));
}

// The shorter overloads end here with colour space 0 and depth 16. The orientation is read from
// the processor at the time of the call.
void QXKordProcessor::processImageRectFitSizeColorspaceDepthObtainOriginalRoiAsyncCompletionHandler(const QRectF& rect,
    const QSizeF& fitSize, int colorspace, int depth, bool obtainOriginalRoi, bool async, QXIPProcessCompletion completion)
{
    processImageWithParamsCompletion(
        regionParams(rect, fitSize, colorspace, depth, obtainOriginalRoi, async, unsigned(orientation())), std::move(completion));
}

void QXKordProcessor::processImageRectFitSizeCompletionHandler(const QRectF& rect, const QSizeF& fitSize,
    QXIPProcessCompletion completion)
{
    auto params = QXIPProcessParams::defaultParams();
    params->rect = rect;
    params->fitSize = fitSize;
    params->colorspace = 1;
    // Turns off the engine's cache for this render. The preview and thumbnail caches in this class
    // do not look at this flag and can still answer.
    params->disableCache = true;
    // A rendered result arrives on the operation's thread. An answer from the caches is given on
    // the caller's thread before this method returns.
    params->runCallbackInBackground = true;
    params->orientation = unsigned(orientation());
    params->isAsync = true;
    processImageWithParamsCompletion(params, std::move(completion));
}

void QXKordProcessor::processLowResWithCompletionHandler(QXIPProcessCompletion completion)
{
    processLowResAndClampResultAsyncCompletion(false, true, std::move(completion));
}

void QXKordProcessor::processLowResAndClampResultWithCompletionHandler(QXIPProcessCompletion completion)
{
    processLowResAndClampResultAsyncCompletion(true, true, std::move(completion));
}

void QXKordProcessor::processLowResWithCompletionHandlerAsync(QXIPProcessCompletion completion, bool async)
{
    processLowResAndClampResultAsyncCompletion(false, async, std::move(completion));
}

// Renders the whole picture, reduced to the low-res limit, at 8 bits and together with its
// original region. The three methods above differ only in the clamp and async values they pass.
void QXKordProcessor::processLowResAndClampResultAsyncCompletion(bool clamp, bool async, QXIPProcessCompletion completion)
{
    if (auto previous = processLowResOperation())
        previous->cancel();
    // The request applies the crop, so its rectangle must have the crop's size. It starts at 0, 0
    // because the region is measured from the corner of the cropped picture.
    const QSizeF size = cropDescription_ && !cropDescription_->isIdentity() ? cropDescription_->cropRect().size() : canvasSize();
    auto params = QXIPProcessParams::defaultParams();
    params->rect = QRectF(QPointF(0, 0), size);
    params->fitSize = lowResFitSizeForSize(size);
    params->depth = 8;
    params->applyCrop = true;
    params->orientation = unsigned(orientation());
    params->obtainOriginalRoi = true;
    params->clampResult = clamp;
    auto operation = operationForProcessImageWithParamsCompletionHandler(params, std::move(completion));
    setProcessLowResOperation(operation);
    // The completion has already been called, so there is nothing to queue or wait for.
    if (!operation)
        return;
    addProcessOperation(operation);
    if (!async)
        operation->waitUntilFinished();
}

// Measures the full canvas even when a crop is set, and returns without waiting for the render.
void QXKordProcessor::processOriginalLowResAndClampResultWithCompletionHandler(QXIPProcessCompletion completion)
{
    if (auto previous = processOriginalLowResOperation())
        previous->cancel();
    const QSizeF size = canvasSize();
    auto params = QXIPProcessParams::defaultParams();
    params->rect = QRectF(QPointF(0, 0), size);
    params->fitSize = lowResFitSizeForSize(size);
    params->clampResult = true;
    params->orientation = unsigned(orientation());
    auto operation = operationForProcessImageWithParamsCompletionHandler(params, std::move(completion));
    setProcessOriginalLowResOperation(operation);
    if (operation)
        addProcessOperation(operation);
}

// Passes the picture's own size, cropped if a crop is set, as the target, so the result is not
// scaled down.
void QXKordProcessor::processFullSizeImageWithColorspaceDepthCompletionHandler(int colorspace, int depth,
    QXIPProcessCompletion completion)
{
    const QSizeF size = cropDescription_ && !cropDescription_->isIdentity() ? cropDescription_->cropRect().size() : canvasSize();
    processFullSizeImageWithColorspaceNewSizeDepthCompletionHandler(colorspace, size, depth, std::move(completion));
}

// The four false values keep the mask, the hot and cold pixels and the engine's cache as they are;
// the final true makes the request async.
void QXKordProcessor::processFullSizeImageWithColorspaceNewSizeDepthCompletionHandler(int colorspace, const QSizeF& newSize,
    int depth, QXIPProcessCompletion completion)
{
    processFullSizeImageWithColorspaceNewSizeDepthDisableShowMaskDisableHotPixelsDisableColdPixelsDisableCacheAsyncCompletionHandler(
        colorspace, newSize, depth, false, false, false, false, true, std::move(completion));
}

// The rectangle covers the whole cropped picture while newSize sets the size to fit it into, so
// this call can scale. It does not wait for the operation itself: passing false for async makes
// the operation wait for the main thread to finish the callback.
void QXKordProcessor::processFullSizeImageWithColorspaceNewSizeDepthDisableShowMaskDisableHotPixelsDisableColdPixelsDisableCacheAsyncCompletionHandler(
    int colorspace, const QSizeF& newSize, int depth, bool disableShowMask, bool disableHotPixels, bool disableColdPixels,
    bool disableCache, bool async, QXIPProcessCompletion completion)
{
    const QSizeF size = cropDescription_ && !cropDescription_->isIdentity() ? cropDescription_->cropRect().size() : canvasSize();
    // Full-size renders have a slot of their own, so starting one cancels an earlier full-size
    // render but leaves region and low-res requests running.
    if (auto previous = processFullSizeOperaiton())
        previous->cancel();
    auto params = QXIPProcessParams::defaultParams();
    params->rect = QRectF(QPointF(0, 0), size);
    params->fitSize = newSize;
    params->colorspace = colorspace;
    params->depth = depth;
    params->applyCrop = true;
    params->orientation = unsigned(orientation());
    params->disableShowMask = disableShowMask;
    params->disableHotPixels = disableHotPixels;
    params->disableColdPixels = disableColdPixels;
    params->disableCache = disableCache;
    params->isAsync = async;
    auto operation = operationForProcessImageWithParamsCompletionHandler(params, std::move(completion));
    setProcessFullSizeOperaiton(operation);
    if (operation)
        addProcessOperation(operation);
}
