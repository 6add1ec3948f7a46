// The layer's mask operations: switching, creating, replacing and reading the engine mask,
// and the mask pictures of the layers panel and the preview.

#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Masks/QXDodgeBurnDispatchGroup.h"
#include "core/ImageProcessing/Masks/QXIPMask.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"

#include <QPainter>

#include <cmath>
#include <cstring>

namespace {
// Side of the square box that the whole-mask preview is fitted into, in pixels.
constexpr int kOverlayPreviewSide = 500;

// Scales an image to fit inside a box with its proportions kept; the tighter side decides. 4000 x
// 3000 in 500 x 500 gives s = min(0.125, 0.167) and so 500 x 375. Small images are scaled up as
// well. A side that would round to 0 becomes 1, and an empty image gives an empty size.
kord::_Size<int> fittedSize(const QSizeF& fit, const kord::_Size<int>& image)
{
    if (image.width <= 0 || image.height <= 0)
        return {};
    const float s = std::min(float(fit.width()) / float(image.width), float(fit.height()) / float(image.height));
    return {std::max(1, int(std::lround(s * float(image.width)))), std::max(1, int(std::lround(s * float(image.height))))};
}

std::uint8_t alphaOf(float v)
{
    const float a = v * 255.f;
    // Written as a negated comparison so that NaN also ends up as 0 and never reaches the integer
    // cast. Values in between are truncated: 0.5 gives 127.5 and then 127.
    if (!(a > 0.f))
        return 0;
    return a >= 255.f ? 255 : std::uint8_t(int(a));
}
} // namespace

// Creates the mask object on first use, even for a layer without an engine mask, so the result is
// never null. The layer has to be owned by a shared_ptr by then: otherwise the mask gets a null
// parent, and it is kept that way because later calls return the same object.
std::shared_ptr<QXLayerMask> QXIPLayer::layerMask() const
{
    if (!mask_) {
        mask_ = std::make_shared<QXLayerMask>();
        mask_->setParent(std::const_pointer_cast<QXIPLayer>(weak_from_this().lock()));
    }
    return mask_;
}

std::shared_ptr<QXLayerMaskProtocol> QXIPLayer::mask() const
{
    return layerMask();
}

void QXIPLayer::setMaskEnabled(bool enabled)
{
    if (enabled == maskEnabled_)
        return;
    // Registered while the layer still has its old flag and snapshot; both change only below.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(
            (enabled ? QStringLiteral("%1: Mask Enabled") : QStringLiteral("%1: Mask Disabled")).arg(name_));
    // Drops the cached snapshot, so the next state() call builds one with the new flag.
    setState(nullptr);
    maskEnabled_ = enabled;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    // The engine is switched on the processing queue without waiting, and the main thread is told
    // only afterwards, so listeners hear of the change once the engine has been set. Both steps
    // hold the layer weakly and do nothing if it has gone in the meantime.
    performOnParentProcessingQueueBlockSync([weakSelf, enabled] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (auto layer = self->cppLayer())
            layer->setUseMask(enabled);
        performMainThreadBlock([weakSelf] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (auto parent = self->parent())
                parent->childDidChangeStateInfo(self, {});
            mainThredPostNotificationName(QXLayerMaskDidChangeEnabledStateNotification, self->notificationObject());
        });
    },
        false);
}

void QXIPLayer::createMaskAndFillWithSync(double fill, bool sync)
{
    // Set right away, before the engine mask exists. With sync false, a caller can see hasMask_
    // true while the creation is still queued, and it stays true if there is no engine layer or
    // processor to create the mask with.
    hasMask_ = true;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, fill] {
        auto self = weakSelf.lock();
        auto layer = self ? self->cppLayer() : nullptr;
        auto engine = self ? self->processor() : nullptr;
        if (layer && engine)
            layer->createMaskWithSize(engine->canvasSize(), float(fill));
    },
        sync);
}

void QXIPLayer::resetHistoryForMask()
{
    // The layer's snapshot goes first, then the mask's own state, so neither keeps describing the
    // mask as it was.
    setState(nullptr);
    layerMask()->resetState();
}

void QXIPLayer::applyMaskWithCallback(const std::shared_ptr<QXMaskProtocol>& mask, std::function<void()> callback)
{
    // A null mask and a mask with an empty buffer mean the same: remove the engine mask. The size
    // is checked only when there are pixels to apply.
    const QByteArray buffer = mask ? mask->buffer() : QByteArray();
    const QSizeF size = mask ? mask->size() : QSizeF();
    if (!buffer.isEmpty() && !kord::MaskImage::isValidSize(int(size.width()), int(size.height()))) {
        QX_LOG(QStringLiteral("a mask of %1 x %2 pixels cannot be applied").arg(size.width()).arg(size.height()));
        // A rejected mask leaves the layer untouched, and the callback runs at once on the calling
        // thread. In the normal case it runs later, through the main-thread block below.
        if (callback)
            callback();
        return;
    }
    auto maskObject = layerMask();
    // A stroke in progress is ended before its mask is replaced and the history is reset.
    maskObject->finishDrawing();
    resetHistoryForMask();
    hasMask_ = !buffer.isEmpty();
    auto group = QXDodgeBurnDispatchGroup::shared();
    // Balanced by the leave() at the end of the main-thread block. Any new early return between
    // the two has to call leave() as well, or whoever waits on the shared group waits forever.
    group->enter();
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, buffer, size, callback, group] {
        auto self = weakSelf.lock();
        if (auto layer = self ? self->cppLayer() : nullptr) {
            if (!buffer.isEmpty()) {
                const kord::_Size<int> maskSize {int(size.width()), int(size.height())};
                // The buffer holds raw floats, and the count is rounded down: 10 bytes give 2
                // values and the last 2 bytes are ignored. Copying with memcpy avoids any demand
                // on the alignment of the byte array.
                std::vector<float> values(std::size_t(buffer.size()) / sizeof(float));
                std::memcpy(values.data(), buffer.constData(), values.size() * sizeof(float));
                layer->setMask(kord::MaskImage(values, maskSize));
            } else {
                layer->removeMask();
            }
        }
        performMainThreadBlock([weakSelf, callback, group] {
            // Only the mask update depends on the layer still being alive. The callback and
            // leave() stay outside this test so that they run in either case.
            if (auto self = weakSelf.lock()) {
                auto maskObject = self->layerMask();
                maskObject->saveMask();
                if (self->hasMask_) {
                    maskObject->updateMask();
                } else {
                    // After a removal, the change is reported and posted here directly instead of
                    // going through updateMask().
                    self->reportChange({{kQXLayerMaskDidChangeNotification, true}});
                    mainThredPostNotificationName(kQXLayerMaskDidChangeNotification,
                        platform::NotificationObject(std::shared_ptr<QXLayerMaskProtocol>(maskObject)));
                }
            }
            if (callback)
                callback();
            group->leave();
        });
    },
        false);
}

// Copies the engine mask into a new object, waiting for the processing queue. There are two forms
// of "no mask": null when hasMask_ is false, and an object without a buffer when the flag is set
// but the engine has no mask yet. The byte array makes its own copy, so the result stays valid
// when the engine mask changes.
std::shared_ptr<QXMaskProtocol> QXIPLayer::getMask()
{
    if (!hasMask_)
        return nullptr;
    auto result = std::make_shared<QXIPMask>();
    auto layer = cppLayer();
    performOnParentProcessingQueueBlockSync([layer, result] {
        auto mask = layer ? layer->mask() : nullptr;
        if (!mask)
            return;
        result->setSize(QSizeF(mask->width(), mask->height()));
        result->setBuffer(QByteArray(reinterpret_cast<const char*>(mask->data()), qsizetype(mask->byteCount())));
    },
        true);
    return result;
}

// A mask counts as empty unless at least one value is above 0, so an all-zero mask is empty
// although hasMask_ is true. The scan stops at the first positive value; a mask that really is
// empty is read to its end while the caller waits.
bool QXIPLayer::isMaskEmpty()
{
    if (!hasMask_)
        return true;
    bool empty = true;
    auto layer = cppLayer();
    performOnParentProcessingQueueBlockSync([layer, &empty] {
        auto mask = layer ? layer->mask() : nullptr;
        if (!mask || mask->isEmpty())
            return;
        const float* values = mask->data();
        for (std::size_t i = 0, n = mask->pixelCount(); i < n; ++i)
            if (values[i] > 0.f) {
                empty = false;
                return;
            }
    },
        true);
    return empty;
}

void QXIPLayer::markMaskDidChange()
{
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    // Queued without waiting. Only the engine layer is touched: maskEnabled_ keeps its value and
    // no notification is posted from here.
    performOnParentProcessingQueueBlockSync([weakSelf] {
        auto self = weakSelf.lock();
        if (auto layer = self ? self->cppLayer() : nullptr) {
            layer->setNeedReblend(true);
            layer->setUseMask(true);
            layer->resetMaskCache();
        }
    },
        false);
}

// Works out the settings for showing the whole picture, or the whole crop if there is one, inside
// the given size. A crop of 2000 x 1000 fitted to 500 x 500 gives a roi of 0, 0, 2000, 1000 and a
// final size of 500 x 250. The settings are a local copy and are not written back to the layer.
// Without a processor or an engine layer they keep their defaults.
kord::ImageTransformSettings QXIPLayer::transformSettinsForFitSizeProcessor(const QSizeF& size,
    const QXKordProcessorHandle& processor)
{
    kord::ImageTransformSettings settings;
    auto layer = cppLayer();
    auto compute = [&settings, layer, processor, size] {
        if (!processor || !layer)
            return;
        settings = layer->transformSettings();
        const kord::CropDescription crop = processor->getCropDescription();
        kord::_Size<int> image = crop == kord::CropDescriptionNone ? settings.canvasSize : crop.rect.size();
        if (image.width <= 0 || image.height <= 0)
            image = processor->canvasSize(); // settings of a layer that was never rendered
        settings.roi = {0.f, 0.f, float(image.width), float(image.height)};
        settings.finalSize = fittedSize(size, image);
        settings.crop = crop;
    };
    // Runs directly when there is no queue or when already on it; from elsewhere it logs a warning
    // and waits.
    auto queue = parentProcessingQueue();
    if (!queue || queue->isCurrent()) {
        compute();
    } else {
        QX_LOG(QStringLiteral("Warning: %1 should be called only on parent processing queue.")
                   .arg(QLatin1String(Q_FUNC_INFO)));
        queue->sync(compute);
    }
    return settings;
}

// Call this on the processing queue: the settings find their own way there, but the preview itself
// is taken from the engine layer on the calling thread.
kord::MaskImage::Ptr QXIPLayer::maskPreviewFittedToSizeProcessor(const QSizeF& size, const QXKordProcessorHandle& processor)
{
    auto layer = cppLayer();
    if (!layer)
        return nullptr;
    return layer->maskPreviewForTransform(transformSettinsForFitSizeProcessor(size, processor));
}

QSizeF QXIPLayer::maskFittedSize(const QSizeF& size)
{
    const kord::ImageTransformSettings settings = transformSettinsForFitSizeProcessor(size, processor());
    return QSizeF(settings.finalSize.width, settings.finalSize.height);
}

void QXIPLayer::getMaskFittedToSizeCompletion(const QSizeF& size, std::function<void(const QSizeF&)> completion)
{
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, size, completion] {
        auto self = weakSelf.lock();
        const QSizeF fitted = self ? self->maskFittedSize(size) : QSizeF();
        // Runs on the processing queue, not on the main thread, and receives an invalid QSizeF if
        // the layer has gone.
        if (completion)
            completion(fitted);
    },
        false);
}

// Paints the mask as the opacity of the foreground colour over the background colour. With white
// on black, a mask value of 0.5 comes out as mid grey. Returns null for a zero side, a missing or
// empty preview, or an image that cannot be allocated.
std::shared_ptr<QXImageProtocol> QXIPLayer::getMaskImageWithBackgroundColorForegroundColorFittedToSize(
    const QColor& background, const QColor& foreground, const QSizeF& size)
{
    if (size.width() == 0 || size.height() == 0)
        return nullptr;
    kord::MaskImage::Ptr preview;
    auto engine = processor();
    // Inline when already on the processing queue: waiting there for a task of the same
    // queue would never return.
    performOnParentProcessingQueueBlockSync([this, &preview, engine, size] {
        if (engine)
            preview = maskPreviewFittedToSizeProcessor(size, engine);
    },
        true);
    if (!preview || preview->isEmpty())
        return nullptr;
    const int w = preview->width(), h = preview->height();
    QImage alpha(w, h, QImage::Format_ARGB32_Premultiplied);
    if (alpha.isNull())
        return nullptr;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(alpha.scanLine(y));
        const float* values = preview->row(y);
        // White with the mask value as alpha. Premultiplied storage scales the colour too, so 0.5
        // is stored as 127 in all four channels.
        for (int x = 0; x < w; ++x)
            line[x] = qPremultiply(qRgba(255, 255, 255, alphaOf(values[x])));
    }
    QImage tinted(w, h, QImage::Format_ARGB32_Premultiplied);
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    if (tinted.isNull() || picture.isNull())
        return nullptr;
    // A new QImage has undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.drawImage(0, 0, alpha);
        // SourceIn keeps the fill only as far as the pixels below are opaque, which swaps the
        // white for the foreground colour and leaves the mask's alpha in place.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), foreground);
    }
    picture.fill(background);
    {
        // The scopes end each painter before its image is read, since an image must not be used
        // elsewhere while a painter is active on it.
        QPainter painter(&picture);
        painter.drawImage(0, 0, tinted);
    }
    return QXIPImage::initWithNSImage(picture);
}

QImage QXIPLayer::debugQuickLookObject()
{
    auto image = getMaskImageWithBackgroundColorForegroundColorFittedToSize(Qt::black, Qt::white, QSizeF(64, 40));
    return image ? image->CGImage() : QImage();
}

// Delivers two pictures on the main thread: the working mask for the requested region and a small
// preview of the whole mask. A new request cancels the one before it, and a request that can no
// longer start returns without calling the handler, so callers must not count on an answer to each
// call.
void QXIPLayer::obtainMaskPreviewAtRoiSizeCompletionHandlerReturnFilledIfMaskAbsent(const QRectF& roi, const QSizeF& size,
    MaskPreviewHandler handler, bool returnFilledIfMaskAbsent)
{
    Q_UNUSED(returnFilledIfMaskAbsent);
    if (obtainMaskPreviewOperation_)
        obtainMaskPreviewOperation_->cancel();
    // Taken at the time of the call, so a mask added before the queued work runs is not shown by
    // this request.
    const bool hadMask = hasMask_;
    auto operation = std::make_shared<QXMaskOperation>();
    obtainMaskPreviewOperation_ = operation;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    // The member is what keeps a queued operation alive. Once a newer request replaces it, the
    // lock in the older block fails and that block ends early.
    std::weak_ptr<QXMaskOperation> weakOperation = operation;
    auto queue = parentProcessingQueue();
    auto work = [weakSelf, weakOperation, roi, size, handler, hadMask] {
        auto operation = weakOperation.lock();
        if (!operation || !operation->start())
            return;
        auto nothing = [handler, roi, size] {
            if (handler)
                performMainThreadBlock([handler, roi, size] { handler(nullptr, roi, size, nullptr); });
        };
        auto self = weakSelf.lock();
        auto layer = self ? self->cppLayer() : nullptr;
        auto engine = self ? self->processor() : nullptr;
        if (!layer || !engine) {
            nothing();
            return;
        }
        kord::ImageTransformSettings settings = layer->transformSettings();
        const kord::CropDescription crop = engine->getCropDescription();
        const kord::_Size<int> canvas = engine->canvasSize();
        const kord::_Size<int> image = crop == kord::CropDescriptionNone ? canvas : crop.rect.size();
        const kord::_Rect<float> r = kord::rectRoiFromCGRect({roi.x(), roi.y(), roi.width(), roi.height()}, image);
        // Cuts the region to the canvas. On a 4000 x 3000 canvas, a region at -100, 50 of 1000 x
        // 500 has its right edge at 900 and becomes 0, 50, 900, 500.
        const float x0 = std::max(0.f, r.x), y0 = std::max(0.f, r.y);
        const float x1 = std::min(float(canvas.width), r.x + r.width), y1 = std::min(float(canvas.height), r.y + r.height);
        settings.roi = {x0, y0, x1 - x0, y1 - y0};
        settings.finalSize = {int(size.width()), int(size.height())};
        settings.crop = crop;
        // Has to come before the working mask is fetched below, so that the engine layer already
        // holds the new region and size.
        layer->setTransformSettings(settings);
        if (operation->isCancelled()) {
            nothing();
            return;
        }
        kord::MaskImage::Ptr working = layer->hasMask() && hadMask ? layer->workingMask() : nullptr;
        layer->getWorkingMaskUpdateRect();
        kord::MaskImage::Ptr fitted;
        // This preview ignores the requested region: its settings span the whole crop or canvas.
        if (working)
            fitted = self->maskPreviewFittedToSizeProcessor(QSizeF(kOverlayPreviewSide, kOverlayPreviewSide), engine);
        // Copies are passed on because the handler runs later on the main thread, when the queue
        // may already be working on the engine's masks again.
        auto maskImage = QXIPImage::initWithMaskDataSize(working ? working->copy() : nullptr, size);
        layer->getMaskPreviewUpdateRect();
        auto previewImage = QXIPImage::initWithMaskDataSize(fitted ? fitted->copy() : nullptr,
            QSizeF(kOverlayPreviewSide, kOverlayPreviewSide));
        operation->finish();
        if (handler)
            performMainThreadBlock([handler, maskImage, roi, size, previewImage] { handler(maskImage, roi, size, previewImage); });
    };
    if (queue)
        queue->async(std::move(work));
    else
        work();
}
