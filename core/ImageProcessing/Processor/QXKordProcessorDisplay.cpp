/*
 * Changes how the picture is shown (orientation, crop, clipping and overlay display, mask
 * visibility) and offers a few layer helpers. Setters return early when nothing changes, then
 * update the processor's own state at once. Where the engine is involved, its update is queued on
 * the image processing queue, so it may lag behind what the getters report. Observers learn of
 * changes through notifications, and most setters also ask for a redraw.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <array>

namespace {

// The new orientation by command (row) and current orientation (column; 0 is no orientation).
constexpr std::array<std::array<std::uint64_t, 9>, 4> rotateFlipMatrix {{
    {0, 8, 5, 6, 7, 4, 1, 2, 3}, // quarter turn counter-clockwise
    {0, 6, 7, 8, 5, 2, 3, 4, 1}, // quarter turn clockwise
    {0, 2, 1, 4, 3, 6, 5, 8, 7}, // mirror left to right
    {0, 4, 3, 2, 1, 8, 7, 6, 5}, // mirror top to bottom
}};

} // namespace

void QXKordProcessor::setOrientation(std::uint64_t orientation)
{
    if (orientation < 1 || orientation > 8) {
        QX_LOG(QStringLiteral("Orientation should be integer in range 1..8"));
        return;
    }
    if (orientation == orientation_.load())
        return;
    // Registered while the old orientation is still in place, and only for a real change, so
    // repeated calls add no entries.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("Change Orientation"));
    orientation_.store(orientation);
    if (initialLayer_)
        initialLayer_->setImageOrientation(orientation);
    for (const auto& layer : layers_)
        layer->setImageOrientation(orientation);
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, orientation] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (auto engine = self->cppProcessor())
            engine->setOrientation(int(orientation));
        // The redraw is requested from inside the queued operation, after the engine has its new
        // orientation. The notification at the end of the method doesn't wait for that, so its
        // observers can count on the processor's and layers' orientation but not on the engine's.
        platform::performOnMainThread([weakSelf] {
            if (auto self = weakSelf.lock())
                self->setNeedsDisplayWithInfo(
                    QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorImageOrientationDidChange}});
        },
            false);
    });
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorImageOrientationDidChange,
        notificationObject());
}

// Looks up the resulting orientation and leaves the change to setOrientation(). For example,
// command 1 at orientation 1 gives 6, and command 2 after that gives 5. While history registration
// is disabled, the command is ignored.
void QXKordProcessor::rotateFlip(std::uint64_t command)
{
    if (command >= rotateFlipMatrix.size())
        return;
    if (loadedImageState() <= 1)
        return;
    if (auto manager = historyManager(); manager && manager->disableHistoryRegistration())
        return;
    const std::uint64_t current = orientation();
    // The matrix has columns 0 to 8 only; a larger value would read past the end of the row.
    if (current > 8)
        return;
    setOrientation(rotateFlipMatrix[command][current]);
}

// A null crop removes the current one. Crops are compared by content as well as by pointer, so an
// equal description in a new object causes no history entry, notification or redraw.
void QXKordProcessor::setCropDescription(const std::shared_ptr<QXWCropDescription>& crop)
{
    if (crop == cropDescription_ || (crop && cropDescription_ && cropDescription_->isEqual(*crop)))
        return;
    setOriginalCroppedLowResImage(nullptr);
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("Crop: Apply"));
    // Sent before cropDescription_ changes, so observers can still read the old crop; the matching
    // notification below follows once the processor and its layers hold the new one.
    mainThredPostNotificationName(crop ? kQXImageProcessorCropDescriptionWillChange : kQXImageProcessorWillRestoreFromCropState,
        notificationObject());
    cropDescription_ = crop;
    if (initialLayer_)
        initialLayer_->setCropDescription(crop);
    for (const auto& layer : layers_)
        layer->setCropDescription(crop);
    // The crop travels with the operation: later changes queue their own after it.
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, crop] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto engine = self->cppProcessor();
        if (!engine)
            return;
        // No crop and a crop that changes nothing are the same to the engine, though
        // cropDescription_ keeps the difference.
        if (!crop || crop->isIdentity()) {
            engine->setCropDescription(kord::CropDescriptionNone);
            return;
        }
        const QSizeF canvas = self->canvasSize();
        const QRectF rect = crop->cropRect();
        const kord::_Rect<float> region = kord::rectRoiFromCGRect({rect.x(), rect.y(), rect.width(), rect.height()},
            {int(canvas.width()), int(canvas.height())});
        // The conversions to int cut off fractions, so a region width of 99.6 becomes 99.
        engine->setCropDescription(kord::CropDescription {
            float(crop->rotation()), {int(region.x), int(region.y), int(region.width), int(region.height)}});
    });
    mainThredPostNotificationName(kQXImageProcessorCropDescriptionDidChange, notificationObject());
    setNeedsDisplayWithInfo(std::nullopt);
}

// Changes only the flag and tells observers; unlike the pixel display setters, it queues no engine
// work and requests no redraw itself.
void QXKordProcessor::setShowMask(bool show)
{
    if (show == showMask_.load())
        return;
    showMask_.store(show);
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorMaskVisibilityDidChange,
        notificationObject());
}

void QXKordProcessor::setShowHotPixels(bool show)
{
    if (show == showHotPixels_)
        return;
    showHotPixels_ = show;
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // Queued before the redraw is requested, so on a queue that runs in order the new flag reaches
    // the engine ahead of work queued by that request.
    imageProcessingQueue()->async([weakSelf, show] {
        if (auto self = weakSelf.lock())
            if (auto engine = self->cppProcessor())
                engine->setShowHotPixels(show);
    });
    setNeedsDisplay();
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorShowClippingDidChange,
        notificationObject());
}

void QXKordProcessor::setShowColdPixels(bool show)
{
    if (show == showColdPixels_)
        return;
    showColdPixels_ = show;
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, show] {
        if (auto self = weakSelf.lock())
            if (auto engine = self->cppProcessor())
                engine->setShowColdPixels(show);
    });
    setNeedsDisplay();
    // The same notification as for hot pixels, so an observer has to read both flags to learn
    // which one changed.
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorShowClippingDidChange,
        notificationObject());
}

void QXKordProcessor::setOverlayPixelsType(std::uint64_t type)
{
    if (type == overlayPixelsType_.load())
        return;
    overlayPixelsType_.store(type);
    // Types other than 1 and 2 reach the engine as 0, while overlayPixelsType_ keeps the value
    // given: type 7 is stored as 7 and sent as 0.
    const int engineType = type == 2 ? 2 : type == 1 ? 1
                                                     : 0;
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, engineType] {
        if (auto self = weakSelf.lock())
            if (auto engine = self->cppProcessor())
                engine->setOverlayPixelsType(engineType);
    });
    setNeedsDisplay();
}

void QXKordProcessor::finishDrawing()
{
    if (!editedLayer_)
        return;
    if (auto mask = editedLayer_->mask())
        mask->finishDrawing();
}

void QXKordProcessor::applyPresetWithLayersPresetUUIDOnLayer(const QXLayerList& layers, const QString& presetUUID,
    const std::shared_ptr<QXIPLayer>& layer)
{
    // The given layer takes precedence; the active layer is the fallback, and without either
    // nothing is applied.
    auto target = layer ? layer : activeLayer();
    if (!target)
        return;
    target->setLayers(layers);
    target->setPresetUUID(presetUUID);
}

bool QXKordProcessor::migrateBrushStackToLayerMask()
{
    bool migrated = false;
    // Iterates over a copy of the list, so a change to layers_ during migration can't disturb the
    // loop. The migration call stands left of ||, because on the right it would be skipped for the
    // layers after the first success.
    for (const auto& layer : QXLayerList(layers_))
        migrated = (layer && layer->migrateBrushStackToMask()) || migrated;
    return migrated;
}

std::shared_ptr<QXExifInfo> QXKordProcessor::exifInfo() const
{
    // The cast yields null both for a missing initial layer and for one that isn't an image layer,
    // so callers get null in either case.
    auto image = std::dynamic_pointer_cast<QXIPImageLayer>(initialLayer_);
    return image ? image->exifInfo() : nullptr;
}
