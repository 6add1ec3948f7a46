/*
 * Samples white balance from a picked colour or point, moves layer masks through a named
 * pasteboard, and turns full renders into new image layers for denoising and erasing. Work on the
 * engine goes through the image processing queue: short reads block the caller, while renders and
 * mask replacement are queued. Results that change the layer list hop to the main thread, where
 * layer positions are looked up afresh. Erasing needs an edited layer with a painted mask, which
 * makeNewEraseLayer prepares; applyEraseCompletionError then renders the picture without that
 * layer, inpaints the masked area and inserts the outcome.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "core/ImageProcessing/Processor/QXImageProcessorNotifications.h"
#include "core/ImageProcessing/Retouch/QXMaskClipboard.h"
#include "engine/ComputeUnit.h"
#include "engine/ImageProcessor.h"
#include "engine/MemoryManager.h"
#include "engine/io/WhiteBalance.h"
#include "engine/retouch/Inpaint.h"
#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"
#include "frameworks/QXWCropDescription.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"

#include <cmath>

namespace {
// Upper limit for total mask pixels divided by zero-valued ones; 2 means at least half of the mask
// must be zero for an erase to go ahead.
constexpr float kEraseAcceptanceRatio = 2.0f;
constexpr int kInpaintMethod = 1;
constexpr float kInpaintParameter = 0.5f;

// Shared by the denoise and erase renders, which need full resolution output with the crop applied
// rather than a cached or preview image. The size is the one to fit into, so callers read the real
// dimensions from the result.
kord::ImageProcessorSettings renderSettings(const kord::_Size<int>& size)
{
    kord::ImageProcessorSettings settings;
    settings.fitWidth = size.width;
    settings.fitHeight = size.height;
    settings.applyCrop = true;
    settings.lowRes = false;
    settings.useCache = false;
    settings.exportMode = true;
    settings.quickPreview = false;
    return settings;
}

// A full render's result copied, or none.
kord::ImageDataRGBPtr renderCopy(kord::ImageProcessor& engine, const kord::_Size<int>& size)
{
    // An exception from the engine becomes a logged null, so callers have a single failure test
    // and the code after their call still runs.
    try {
        engine.startProcessing(renderSettings(size));
    } catch (const std::exception& error) {
        QX_LOG(QStringLiteral("render failed: %1").arg(QString::fromUtf8(error.what())));
        return nullptr;
    }
    // The copy lets callers clear the engine's cache straight afterwards and hand the pixels to
    // another thread.
    auto result = engine.getLastResult();
    return result ? result->copy(kord::RectZero) : nullptr;
}

// The engine image layer's source image, or none.
kord::Image::Ptr sourceImageOf(const std::shared_ptr<QXIPLayer>& layer)
{
    auto cpp = layer ? layer->cppLayer() : nullptr;
    if (!cpp || cpp->kind() != kord::LayerKind::Image)
        return nullptr;
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(cpp);
    return image ? image->getSourceImage() : nullptr;
}

// A missing description counts as no crop, the same as an identity one.
bool hasCrop(const std::shared_ptr<QXWCropDescription>& crop)
{
    return crop && !crop->isIdentity();
}
} // namespace

// MARK: white balance

void QXKordProcessor::getTemperatureTintForPickedPointColor(float* temperature, float* tint, const QColor& color)
{
    auto layer = getLastTextureLayer();
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    const float r = float(color.redF()), g = float(color.greenF()), b = float(color.blueF());
    // The block writes through the caller's raw pointers, which is valid because sync does not
    // return until it has run. Without a source image both outputs keep their old values.
    imageProcessingQueue()->sync([weakSelf, layer, r, g, b, temperature, tint] {
        auto self = weakSelf.lock();
        auto image = self ? sourceImageOf(layer) : nullptr;
        if (!image)
            return;
        // Set before the call so that both hold defined numbers whatever the lookup finds; the
        // picked colour is then judged relative to them.
        float defaultTemperature = 6500.0f, defaultTint = 0.0f;
        kord::getDefaultTemperatureTint(*image, defaultTemperature, defaultTint);
        kord::grfx_temperature_tint_for_picked_point(r, g, b, defaultTemperature, defaultTint, temperature, tint);
    });
}

// Maps a view point to a pixel of the last texture layer's source image and samples there. Returns
// false when the image or engine is missing or the point falls outside the image.
bool QXKordProcessor::getTemperatureTintForPickedPoint(float* temperature, float* tint, double x, double y)
{
    // Nothing to sample is a miss: the outputs stay as they were.
    bool inside = false;
    auto layer = getLastTextureLayer();
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->sync([weakSelf, layer, x, y, temperature, tint, &inside] {
        auto self = weakSelf.lock();
        auto image = self ? sourceImageOf(layer) : nullptr;
        auto engine = self ? self->cppProcessor() : nullptr;
        if (!image || !engine)
            return;
        const kord::CropDescription crop = engine->getCropDescription();
        // The vertical axis is flipped before mapping, measured against the crop's height when
        // there is one. With a height of 1000, y = 200 becomes 800.
        const float height = crop.isNone() ? float(engine->canvasSize().height) : float(crop.rect.height);
        const kord::_Point<float> canvasPoint {float(x), height - float(y)};
        const kord::_Point<float> mapped
            = layer->cppLayer()->transformSettings().transformPointToImageCoordinateSystem(canvasPoint);
        // Rounding comes before the range test, so the test sees the index that will be used. In
        // an image 4000 wide, 3999.4 gives 3999 and passes, while 3999.5 gives 4000 and is
        // rejected.
        int px = int(std::round(mapped.x));
        int py = int(std::round(mapped.y));
        const kord::_Size<int> size = image->size();
        inside = px >= 0 && px < size.width && py >= 0 && py < size.height;
        if (!inside)
            return;
        const kord::ImageMetadata metadata = image->metadata();
        auto data = image->imageData(kord::SizeZero, kord::RectF {}, true);
        if (!data)
            return;
        // The pixel data may come in another size than the image reports, so the index is scaled
        // to it: 3000 of 4000 becomes 750 in data 1000 wide.
        if (data->size() != size) {
            px = int(std::round(float(px) * float(data->width()) / float(size.width)));
            py = int(std::round(float(py) * float(data->height()) / float(size.height)));
        }
        kord::getTemperatureTintForPickedPoint(data, metadata, {px, py}, temperature, tint);
    });
    return inside;
}

void QXKordProcessor::cleanMemory()
{
    // Returns before the cleaning has happened. The block captures nothing, so it does not depend
    // on this processor still existing.
    imageProcessingQueue()->async([] { kord::MemoryManager::instance().clean(); });
}

// MARK: mask clipboard

namespace {
// The name comes from the history manager's identificator, so copying, querying and pasting meet
// on the same pasteboard as long as that identificator stays the same.
std::shared_ptr<QXNamedPasteboard> maskPasteboard(const std::shared_ptr<QXHistoryManagerProtocol>& manager)
{
    return QXNamedPasteboard::pasteboardWithName(manager ? manager->identificator() : QString());
}
} // namespace

void QXKordProcessor::copyMaskFromLayer(const std::shared_ptr<QXIPLayer>& given)
{
    // An explicit layer wins, then the edited one, then the active one; pasteMaskToLayer uses the
    // same order.
    auto layer = given ? given : (editedLayer_ ? editedLayer_ : activeLayer_);
    auto cpp = layer ? layer->cppLayer() : nullptr;
    if (!cpp)
        return;
    kord::MaskImage::Ptr copy;
    // The mask is duplicated on the queue, so the serialising below works on its own object and
    // not on the one the layer holds.
    imageProcessingQueue()->sync([cpp, &copy] {
        if (auto mask = cpp->mask())
            copy = std::make_shared<kord::MaskImage>(*mask);
    });
    // Leaving before clearContents means that copying from a layer without a painted mask keeps
    // what was on the pasteboard.
    if (!copy || copy->isEmpty())
        return;
    auto pasteboard = maskPasteboard(historyManager());
    pasteboard->clearContents();
    const QByteArray data = maskClipboardData(*copy);
    if (!pasteboard->setDataForType(data, QXPasteboardTypeImageAlphaData))
        QX_LOG(QStringLiteral("[%1 setData:<%2 bytes> forType:QXPasteboardTypeImageAlphaData] == NO")
                   .arg(pasteboard->name())
                   .arg(data.size()));
}

bool QXKordProcessor::canReadMaskFromPasteboard()
{
    // Checks the type only and decodes nothing, so a true answer does not promise a usable mask;
    // pasteMaskToLayer does its own check.
    return maskPasteboard(historyManager())->hasType(QXPasteboardTypeImageAlphaData);
}

void QXKordProcessor::pasteMaskToLayer(const std::shared_ptr<QXIPLayer>& given)
{
    auto layer = given ? given : (editedLayer_ ? editedLayer_ : activeLayer_);
    if (!layer)
        return;
    const QByteArray data = maskPasteboard(historyManager())->dataForType(QXPasteboardTypeImageAlphaData);
    kord::MaskImage::Ptr mask = maskFromClipboardData(data);
    // Bail out before the history entry, so a failed paste adds no undo step. An empty pasteboard
    // is an ordinary case and stays silent; undecodable data is logged.
    if (!mask) {
        if (!data.isEmpty())
            QX_LOG(QStringLiteral("the mask clipboard holds no usable mask (%1 bytes)").arg(data.size()));
        return;
    }
    // Registered before the layer is touched, so the history step precedes the change it covers.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("%1: Mask Pasted").arg(layer->name()));
    layer->setState(nullptr);
    auto maskObject = layer->layerMask();
    // The recorded strokes and history name belong to the mask being replaced, so they are dropped
    // and any drawing in progress is ended before the new mask goes in.
    if (maskObject) {
        maskObject->setBrushStack(QVariantList());
        maskObject->setHistoryMaskName(QString());
        maskObject->finishDrawing();
    }
    // The engine mask is set on the queue and only then is the main thread asked to save and
    // refresh, so both steps see the pasted mask. Layer and mask are held strongly until that is
    // done.
    imageProcessingQueue()->async([layer, mask, maskObject] {
        if (auto cpp = layer->cppLayer())
            cpp->setMask(mask);
        platform::performOnMainThread([maskObject] {
            if (maskObject) {
                maskObject->saveMaskForce(true);
                maskObject->updateMask();
            }
        },
            false);
    });
}

// MARK: denoise and erase

void QXKordProcessor::applyDenoiseCompletion(const std::shared_ptr<QXKordProcessor>& source, QXLayerCompletion completion)
{
    // With no source the completion runs at once, on the calling thread, instead of later on the
    // main thread.
    if (!source) {
        if (completion)
            completion(nullptr);
        return;
    }
    // Weak references keep a queued render from prolonging the life of either processor.
    std::weak_ptr<QXKordProcessor> weakSource = source;
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    source->imageProcessingQueue()->async([weakSource, weakSelf, completion] {
        auto source = weakSource.lock();
        auto engine = source ? source->cppProcessor() : nullptr;
        if (!engine)
            return;
        const kord::_Size<int> size = engine->canvasSize();
        kord::ImageDataRGBPtr data = renderCopy(*engine, size);
        engine->clearCache();
        platform::performOnMainThread([weakSelf, data, completion] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // Looked up after the render, on the main thread, because the list or the active layer
            // may have changed meanwhile. An active layer at index 2 puts the new one at 3.
            const qsizetype active = self->activeLayer_ ? self->layers_.indexOf(self->activeLayer_) : -1;
            std::shared_ptr<QXIPImageLayer> layer = data ? QXIPLayerFactory::layerWithImageData(data) : nullptr;
            if (!layer || active < 0) {
                // Without a picture or a place for it the list stays as it is.
                QX_LOG(active < 0 ? QStringLiteral("denoise: no active layer in the list")
                                  : QStringLiteral("denoise: the render gave no picture"));
                if (completion)
                    completion(nullptr);
                return;
            }
            layer->setName(QXSLocalization::localizedStringForKeyComment(QStringLiteral("Denoise layer")));
            self->addLayerToIndex(layer, active + 1);
            self->activeLayer_ = layer;
            self->editedLayer_ = layer;
            layer->setActive(true);
            self->setNeedsDisplayWithInfo(QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorActiveLayerDidChange}});
            mainThredPostNotificationName(kQXImageProcessorActiveLayerDidChange, self->notificationObject());
            if (hasCrop(self->cropDescription_))
                layer->setTextureScaleMode(1);
            if (completion)
                completion(layer);
        },
            false);
    });
}

// Each path ends on the main thread with one decrease of the processing counter, matching the
// increase at the start. The error handler serves a too large selection and a failed inpainting; a
// null completion serves a missing mask, a failed render, failed allocation or a vanished erase
// layer.
void QXKordProcessor::applyEraseCompletionError(QXLayerCompletion completion, QXErrorMessageHandler error)
{
    auto self = shared_from_this(); // kept until the completion or the error has run
    // Taken at the time of the call, so selecting another layer while the work waits in the queue
    // does not change what is erased.
    auto eraseLayer = editedLayer_;
    imageProcessingQueue()->async([self, eraseLayer, completion, error] {
        self->increaseProcessingCounter();
        const QString title = QXSLocalization::localizedStringForKeyComment(QStringLiteral("Erase can't be done"));
        const QString message = QXSLocalization::localizedStringForKeyComment(
            QStringLiteral("Sorry, but selected area is too large to be removed. Please select smaller objects."));
        auto report = [self, error, title, message] {
            platform::performOnMainThread([self, error, title, message] {
                if (error)
                    error(title, message);
                self->decreaseProcessingCounter();
            },
                false);
        };
        auto nothing = [self, completion](const QString& why) {
            QX_LOG(why);
            platform::performOnMainThread([self, completion] {
                if (completion)
                    completion(nullptr);
                self->decreaseProcessingCounter();
            },
                false);
        };

        auto engine = self->cppProcessor();
        auto cpp = eraseLayer ? eraseLayer->cppLayer() : nullptr;
        kord::MaskImage::Ptr mask = cpp ? cpp->mask() : nullptr;
        if (!engine || !cpp || !mask || mask->isEmpty()) {
            nothing(QStringLiteral("erase: no erase layer with a mask"));
            return;
        }
        const std::size_t zeros = mask->zeroPixelsCount();
        // Testing for no zeros first avoids a division by zero. With 1000 pixels, 500 zeros give
        // 2.0 and pass, while 400 give 2.5 and are refused; whole-number division would turn that
        // 2.5 into 2 and let it through.
        if (zeros == 0 || float(mask->pixelCount()) / float(zeros) > kEraseAcceptanceRatio) {
            report();
            return;
        }

        const kord::CropDescription crop = engine->getCropDescription();
        const kord::_Size<int> canvas = engine->canvasSize();
        // With a crop the render is fitted to the crop's size, since the settings apply the crop;
        // otherwise the whole canvas is used.
        const kord::_Size<int> size = crop.isNone() ? canvas : kord::_Size<int> {crop.rect.width, crop.rect.height};
        // The erase layer must not take part in the picture to be inpainted. It is switched back
        // on before the result is tested, so a failed render does not leave it disabled.
        cpp->setEnabled(false);
        kord::ImageDataRGBPtr picture = renderCopy(*engine, size);
        cpp->setEnabled(true);
        if (!picture) {
            nothing(QStringLiteral("erase: the render gave no picture"));
            return;
        }

        // The mask goes through the same canvas, crop and final size as the picture, so that the
        // two line up for inpainting. The final size is read from the rendered picture, not from
        // the size requested.
        kord::MaskComputeUnit unit(std::make_shared<kord::MaskImage>(*mask));
        kord::ImageTransformSettings settings;
        settings.canvasSize = canvas;
        settings.roi = {0.f, 0.f, float(size.width), float(size.height)};
        settings.finalSize = picture->size();
        settings.crop = crop;
        unit.setTransform(settings);
        kord::MaskImage::Ptr working = unit.workingImage();
        engine->clearCache();
        auto output = kord::ImageDataRGB::create(picture->width(), picture->height(), picture->colorProfileType());
        if (!working || !output) {
            nothing(QStringLiteral("erase: no memory for the inpainting"));
            return;
        }

        // Held weakly so that the inpainting does not keep a removed layer alive; the last step
        // checks whether it still exists and is listed.
        std::weak_ptr<QXIPLayer> weakEraseLayer = eraseLayer;
        // Inpainting runs on a global queue, leaving the image processing queue free for other
        // work in the meantime.
        platform::runOnGlobalQueue([self, picture, output, working, weakEraseLayer, completion, report, nothing] {
            int status = 0;
            // Captures nothing and receives the processor through the context pointer, which stays
            // valid because the enclosing block holds self. The main-thread update takes only a
            // weak reference.
            auto progress = [](float fraction, void* context) {
                auto* processor = static_cast<QXKordProcessor*>(context);
                std::weak_ptr<QXKordProcessor> weak = processor->weak_from_this();
                platform::performOnMainThread([weak, fraction] {
                    if (auto p = weak.lock())
                        p->updateProgress(double(fraction));
                },
                    false);
            };
            const int answer = kord::inpaint_image(*picture, *output, *working, kInpaintMethod, kInpaintParameter,
                &self->inpaintCancel_, progress, &status, self.get());
            if (answer == kord::InpaintFailed) {
                report();
                return;
            }
            platform::performOnMainThread([self, output, weakEraseLayer, completion, nothing] {
                auto eraseLayer = weakEraseLayer.lock();
                // The result takes the erase layer's own index: an erase layer at 3 moves to 4 and
                // the new picture sits at 3.
                const qsizetype position = eraseLayer ? self->layers_.indexOf(eraseLayer) : -1;
                std::shared_ptr<QXIPImageLayer> layer = QXIPLayerFactory::layerWithImageData(output);
                if (!layer || position < 0) {
                    QX_LOG(position < 0 ? QStringLiteral("erase: the erase layer left the list")
                                        : QStringLiteral("erase: no layer of the result"));
                    if (completion)
                        completion(nullptr);
                    self->decreaseProcessingCounter();
                    return;
                }
                layer->setName(QXSLocalization::localizedStringForKeyComment(QStringLiteral("Erased image layer")));
                // Notifications are muted while the layer is added and activated, then a single
                // list change carrying the new index is posted. If they were already off, they
                // stay off and nothing is posted here.
                const bool notify = self->notify_;
                if (notify)
                    self->setNotify(false);
                self->addLayerToIndex(layer, position);
                self->activeLayer_ = layer;
                self->editedLayer_ = layer;
                layer->setActiveAndSkipStateDidChangeNotification(true, true);
                if (notify) {
                    self->setNotify(true);
                    self->notificationQueue()->queueNotificationWithInfoNonReplaceable(
                        QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorLayersListDidChange}}, true);
                    mainThredPostNotificationName(kQXImageProcessorLayersListDidChange, self->notificationObject(),
                        {{kQXImageProcessorAddedLayersIndexes, QVariant::fromValue(QXIndexSet {qint64(position)})}});
                }
                if (hasCrop(self->cropDescription_))
                    layer->setTextureScaleMode(1);
                if (completion)
                    completion(layer);
                self->decreaseProcessingCounter();
            },
                false);
        });
    });
}

// Sets up an empty mask for painting and makes its layer the edited one, which is the layer
// applyEraseCompletionError works on. The brush controller is created last, once the layer is
// edited and active.
void QXKordProcessor::makeNewEraseLayer()
{
    auto layer = createLayer();
    if (!layer)
        return;
    layer->createMask();
    if (auto mask = layer->layerMask())
        mask->clearMaskWithNextDelete(false);
    layer->setName(QXSLocalization::localizedStringForKeyComment(QStringLiteral("Erase")));
    setEditedLayer(layer);
    setShowMask(true);
    setActiveLayer(layer);
    if (auto mask = layer->layerMask())
        mask->createBrushController();
}

// Empties the mask for a fresh start without creating a layer. It takes the last layer in the
// list, so the erase layer has to be there when this is called; an empty list is left alone.
void QXKordProcessor::clearEraseLayer()
{
    if (layers_.isEmpty())
        return;
    auto layer = layers_.last();
    if (auto mask = layer->layerMask())
        mask->clearMaskWithNextDelete(false);
    layer->markMaskDidChange();
    setShowMask(true);
    activeLayer_ = layer;
    editedLayer_ = layer;
}
