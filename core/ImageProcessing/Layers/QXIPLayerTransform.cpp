/*
 * Places a layer's image on the canvas and translates between two conventions: the engine's y-down
 * transforms and the application's y-up QTransform. Setters register a step and change the layer's
 * fields first, then write the engine layer's transform settings in a block for the parent's
 * processing queue. The getters that read engine data wait for that queue. In both directions the
 * conversion needs the canvas height and the source image height.
 */
#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "frameworks/QXAdditions.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <cmath>

namespace {

// (x, y) -> (x, height - y): between y-down and y-up coordinates of the same height.
QTransform flipInHeight(double height)
{
    return QTransform(1, 0, 0, -1, 0, height);
}

QTransform fromKord(const kord::AffineTransform& e)
{
    // QTransform takes m11, m12, m21, m22 and computes x' = m11 * x + m21 * y + dx. The engine's b
    // and c therefore change places here, and toKord changes them back.
    return QTransform(e.a, e.c, e.b, e.d, e.tx, e.ty);
}

kord::AffineTransform toKord(const QTransform& t)
{
    return {float(t.m11()), float(t.m21()), float(t.m12()), float(t.m22()), float(t.dx()), float(t.dy())};
}

// Gives 0 for a layer that is not an image or has no source. The kind is tested first because
// static_pointer_cast makes no check of its own.
int sourceHeightOf(const QXKordLayerHandle& layer)
{
    if (kordLayerKind(layer) != int(kord::LayerKind::Image))
        return 0;
    auto source = std::static_pointer_cast<kord::ImageLayer>(layer)->getSourceImage();
    return source ? source->size().height : 0;
}

} // namespace

// A texture point (y up) goes to its own y-down pixels, through the engine transform onto the
// canvas, and back to the canvas' y-up coordinates. Both flips are their own inverses.
QTransform QXIPLayer::applicationTransformFromKord(const kord::AffineTransform& transform, double canvasHeight,
    double sourceHeight)
{
    const QTransform flip = flipInHeight(canvasHeight);
    const QTransform shift = QTransform::fromTranslate(0, canvasHeight - sourceHeight);
    // QTransform products apply the left factor first. With canvas height 100, source height 40
    // and an identity engine transform, y = 0 goes to 60, then 40, stays 40, and ends at 60: the
    // image sits at the top of the canvas.
    return shift * flip * fromKord(transform) * flip;
}

kord::AffineTransform QXIPLayer::kordTransformFromApplication(const QTransform& transform, double canvasHeight,
    double sourceHeight)
{
    const QTransform flip = flipInHeight(canvasHeight);
    const QTransform shift = QTransform::fromTranslate(0, canvasHeight - sourceHeight);
    // The same product undoes the other conversion. Shift and flip together map y to sourceHeight
    // - y, which is its own inverse, as is the last flip, so both cancel and leave the engine
    // transform.
    return toKord(shift * flip * transform * flip);
}

// Computes the engine transform that centres the image in the canvas, or in the crop if there is
// one. It touches the engine layer directly, so it is called from blocks given to the processing
// queue.
void QXIPLayer::adjustTransformForScaleModeApplyOriginalOrientation(std::uint64_t mode, bool applyOriginalOrientation)
{
    auto layer = cppLayer();
    auto engine = processor();
    if (!engine || kordLayerKind(layer) != int(kord::LayerKind::Image))
        return;
    auto source = std::static_pointer_cast<kord::ImageLayer>(layer)->getSourceImage();
    const kord::_Size<int> sourceSize = source ? source->size() : kord::SizeZero;
    if (sourceSize.isEmpty())
        return;

    const kord::CropDescription crop = engine->getCropDescription();
    kord::_Size<int> target = engine->canvasSize();
    // With a crop, the fit is worked out in the crop's own size, and the inverse of the crop
    // transform is appended at the end to get back to the canvas.
    if (!crop.isNone())
        target = crop.rect.size();
    const int orientation = engine->orientation();
    // Orientations above 4 include a quarter turn, so a 4000 x 3000 source is measured as 3000 x
    // 4000.
    const bool swapped = applyOriginalOrientation && orientation > 4;
    const double ew = swapped ? sourceSize.height : sourceSize.width;
    const double eh = swapped ? sourceSize.width : sourceSize.height;

    // A 4000 x 3000 image on a 1000 x 1000 target gives 0.25 and 0.333. Fill takes 0.333 for both
    // axes, fit takes 0.25, and other modes keep the two values and stretch.
    double sx = target.width / ew;
    double sy = target.height / eh;
    if (mode == QXTextureScaleModeFill)
        sx = sy = std::max(sx, sy);
    else if (mode == QXTextureScaleModeFit)
        sx = sy = std::min(sx, sy);

    // The scaled size is rounded before centring, so offsets are whole or half pixels. In the fit
    // example it is 1000 x 750, with offsets 0 and 125; fill gives 1333 x 1000 and an x offset of
    // -166.5.
    const long ow = std::lround(ew * sx);
    const long oh = std::lround(eh * sy);
    const float tx = float((target.width - ow) * 0.5);
    const float ty = float((target.height - oh) * 0.5);
    kord::AffineTransform fitted = kord::AffineTransform::makeScale(float(sx), float(sy))
                                       .appending(kord::AffineTransform::makeTranslation(tx, ty));

    kord::ImageTransformSettings settings = layer->transformSettings();
    settings.orientation = orientation;
    // The orientation goes in front of the scale because the scale was computed for the turned
    // size.
    if (applyOriginalOrientation)
        fitted.prepend(settings.transformForOrientation(float(sourceSize.width), float(sourceSize.height)));
    // The crop's own transform is invertible (a turn and two moves).
    if (auto uncrop = crop.getAffineTransform().inverted())
        fitted.append(*uncrop);
    settings.setTransform(fitted);
    layer->setTransformSettings(settings);
}

// Without adjustTransform only the mode and its notification change. Otherwise the new transform
// is computed in the queue block and passed by value to the main thread, which stores it and
// notifies.
void QXIPLayer::setTextureScaleModeAdjustTransformApplyOriginalOrientation(std::uint64_t mode, bool adjustTransform,
    bool applyOriginalOrientation)
{
    if (mode == textureScaleMode_)
        return;
    registerStep(QStringLiteral("%1: Texture Scale Mode Changed").arg(name_));
    setState(nullptr);
    textureScaleMode_ = mode;
    if (!adjustTransform) {
        mainThredPostNotificationName(kQXLayerDidChangeScaleTextureNotification, notificationObject());
        return;
    }
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, mode, applyOriginalOrientation] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->adjustTransformForScaleModeApplyOriginalOrientation(mode, applyOriginalOrientation);
        const QTransform transform = self->getAffineTransformFromCppLayer();
        platform::performOnMainThread([weakSelf, transform] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // The engine layer already holds this transform, so only the field is brought up to
            // date.
            self->affineTransform_ = transform;
            mainThredPostNotificationName(kQXLayerDidChangeScaleTextureNotification, self->notificationObject());
            mainThredPostNotificationName(kQXLayerDidChangeTransformNotification, self->notificationObject());
            self->reportChange({{kQXChangeTypeStateInfoKey, kQXLayerDidChangeTransformNotification}});
            self->setState(nullptr);
        },
            false);
    },
        false);
}

// Reads the settings on the queue and converts them after the wait. A layer without a transform
// counts as identity.
QTransform QXIPLayer::getAffineTransformFromCppLayer()
{
    kord::ImageTransformSettings settings;
    int sourceHeight = 0;
    auto layer = cppLayer();
    // The block writes to local variables by reference, so the call has to wait; otherwise they
    // could be gone when it runs.
    performOnParentProcessingQueueBlockSync([&settings, &sourceHeight, layer] {
        if (!layer)
            return;
        settings = layer->transformSettings();
        sourceHeight = sourceHeightOf(layer);
    },
        true);
    return applicationTransformFromKord(settings.transform.value_or(kord::AffineTransform::identity()),
        settings.canvasSize.height, sourceHeight);
}

// An empty value removes the engine transform. Either way the scale mode becomes free, since the
// placement no longer follows from a mode.
void QXIPLayer::setAffineTransform(const std::optional<QTransform>& transform)
{
    if (transform == affineTransform_)
        return;
    registerStep(QStringLiteral("Free Transform Tool: Apply"));
    setState(nullptr);
    affineTransform_ = transform;
    textureScaleMode_ = QXTextureScaleModeFree;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, transform] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto layer = self->cppLayer();
        if (!layer)
            return;
        kord::ImageTransformSettings settings = layer->transformSettings();
        if (transform) {
            double canvasHeight = settings.canvasSize.height;
            // Settings with no canvas size yet would put the flip at height 0, so the engine's
            // canvas height is used instead.
            if (canvasHeight == 0) {
                auto engine = self->processor();
                canvasHeight = engine ? engine->canvasSize().height : 0;
            }
            settings.setTransform(kordTransformFromApplication(*transform, canvasHeight, sourceHeightOf(layer)));
        } else {
            settings.setTransform(std::nullopt);
        }
        // The settings are an edited copy, so the fields not changed here go back as they were.
        layer->setTransformSettings(settings);
    },
        false);
    mainThredPostNotificationName(kQXLayerDidChangeTransformNotification, notificationObject());
    reportChange({{kQXChangeTypeStateInfoKey, kQXLayerDidChangeTransformNotification}});
}

// The processor's size comes first; the size in the layer's own settings is used when there is no
// processor or it reports 0 x 0.
QSizeF QXIPLayer::canvasSize()
{
    if (auto owner = currentProcessor()) {
        const QSizeF size = owner->canvasSize();
        if (size != QSizeF(0, 0))
            return size;
    }
    kord::_Size<int> size {};
    auto layer = cppLayer();
    performOnParentProcessingQueueBlockSync([&size, layer] {
        if (layer)
            size = layer->transformSettings().canvasSize;
    },
        true);
    return QSizeF(size.width, size.height);
}

// Gives 0 x 0 for an adjustment layer or an image layer without a source.
QSizeF QXIPLayer::imageSize()
{
    kord::_Size<int> size {};
    auto layer = cppLayer();
    performOnParentProcessingQueueBlockSync([&size, layer] {
        if (kordLayerKind(layer) != int(kord::LayerKind::Image))
            return;
        if (auto source = std::static_pointer_cast<kord::ImageLayer>(layer)->getSourceImage())
            size = source->size();
    },
        true);
    return QSizeF(size.width, size.height);
}

QRectF QXIPLayer::layerRect() const
{
    if (isAdjustmentLayer_)
        return QRectF();
    return QRectF(0, 0, width_, height_);
}

void QXIPLayer::setCropDescription(const std::shared_ptr<QXWCropDescription>& crop)
{
    // Two separate objects with equal content count as the same crop, which also ends the descent
    // at a sublayer that already has it.
    const bool same = crop == cropDescription_ || (crop && cropDescription_ && crop->isEqual(*cropDescription_));
    if (same)
        return;
    cropDescription_ = crop;
    // Sublayers take the crop before this layer changes its scale mode.
    for (const auto& layer : subLayers_)
        layer->setCropDescription(crop);
    setTextureScaleModeAdjustTransform(QXTextureScaleModeFree, false);
}

// Handled like the crop: an unchanged value stops here, and a new one goes to the sublayers before
// the mode becomes free.
void QXIPLayer::setImageOrientation(std::uint64_t orientation)
{
    if (orientation == imageOrientation_)
        return;
    imageOrientation_ = orientation;
    for (const auto& layer : subLayers_)
        layer->setImageOrientation(orientation);
    setTextureScaleModeAdjustTransform(QXTextureScaleModeFree, false);
}
