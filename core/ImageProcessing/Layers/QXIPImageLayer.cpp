/*
 * Ties a layer to a picture: it builds an engine image layer from a decoded image or a file and
 * derives the EXIF summary, the develop sublayer and small previews from it. The init calls set
 * the defaults and then configure, and configuring ends by taking the picture's size into the base
 * layer. The cached EXIF summary decides whether the picture counts as RAW and which default
 * camera profile is looked up. update() drops that cache and refreshes the develop layer from a
 * newly made candidate. Engine list changes and preview renders go through the parent's processing
 * queue when there is one.
 */
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"

#include "core/ImageProcessing/CameraProfiles/QXDCPHelper.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Processor/QXIPProcessOperation.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "platform/MainThread.h"
#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "core/Utils/QXImageEffectID.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"

#include <QFileInfo>

namespace {

// The shared reader as a layer field, without taking ownership of it.
std::shared_ptr<QXImageReader> sharedReaderHandle()
{
    // The empty deleter matters because the layer drops this handle right after reading; a default
    // deleter would then destroy the shared reader.
    return std::shared_ptr<QXImageReader>(&QXImageReader::sharedReader(), [](QXImageReader*) {});
}

} // namespace

bool QXIPImageLayer::initWithImage(const QXKordImageHandle& image)
{
    // The defaults have to come first: they install an adjustment engine layer, which
    // configureWithImage() then replaces with the image layer.
    if (!image || !initWithDefaultSettings())
        return false;
    return configureWithImage(image);
}

bool QXIPImageLayer::configureWithImage(const QXKordImageHandle& image)
{
    if (!image)
        return false;
    // Has to run while the old engine layer is still in place, since setCppLayer() below replaces
    // the handle that leads to the old picture.
    saveImageOrTexture();
    const QXKordLayerHandle previous = cppLayer();
    auto engineLayer = std::make_shared<kord::ImageLayer>(image);
    setCppLayer(engineLayer);
    if (previous && processor()) {
        // The index is looked up inside the queue block, together with the change that relies on
        // it. Removing first and inserting at the same index keeps the order: [A, old, B] becomes
        // [A, B] and then [A, new, B]. The call waits, so the swap is done before the notification
        // below goes out. A previous layer that is not in the engine's list leaves the list
        // unchanged.
        performOnParentProcessingQueueBlockSync([engine = processor(), previous, engineLayer] {
            const std::ptrdiff_t index = engine->layerIndex(previous);
            if (index < 0)
                return;
            engine->removeLayer(previous);
            engine->addLayer(engineLayer, std::size_t(index));
        },
            true);
    }
    const kord::_Size<int> size = image->size();
    takeImageOfSize(size.width, size.height);
    mainThredPostNotificationName(kQXLayerDidConfigureWithImageNotification, notificationObject());
    return true;
}

bool QXIPImageLayer::initWithImageData(const QXKordImageDataHandle& data)
{
    if (!data)
        return false;
    return initWithImage(std::make_shared<kord::Image>(data));
}

QXKordImageLayerHandle QXIPImageLayer::imageLayer() const
{
    auto layer = cppLayer();
    // The kind check is what makes the static cast valid. A layer that still has the adjustment
    // engine layer from its defaults answers null here.
    return kordLayerKind(layer) == int(kord::LayerKind::Image) ? std::static_pointer_cast<kord::ImageLayer>(layer) : nullptr;
}

QXKordImageHandle QXIPImageLayer::cppSourceImage() const
{
    auto layer = imageLayer();
    return layer ? layer->getSourceImage() : nullptr;
}

std::uint32_t QXIPImageLayer::loadState() const
{
    auto layer = imageLayer();
    return layer ? layer->getLoadState() : 0;
}

bool QXIPImageLayer::isRaw() const
{
    // The cast lets a const query fill the EXIF cache, so the first call can be the one that reads
    // metadata from the file.
    auto* self = const_cast<QXIPImageLayer*>(this);
    const auto info = self->exifInfo();
    return info && info->isRaw();
}

std::shared_ptr<QXExifInfo> QXIPImageLayer::exifInfo()
{
    if (exifInfo_)
        return exifInfo_;
    const QXKordImageHandle image = cppSourceImage();
    // A null answer is not cached, so a call made after the picture has arrived tries again.
    if (!image || !image->source())
        return nullptr;
    kord::ZantrowExifData exif = image->source()->exif();
    const QString source = sourceTextureURL();
    if (!source.isEmpty() && exif.isoSpeed < 0 && exif.fNumber < 0 && exif.focalLength != 0) {
        const QUrl url(source);
        exif = QXImageReader::readZantrowExif(url.isLocalFile() ? url.toLocalFile() : source);
    }
    exifInfo_ = QXImageReader::exifInfoFromZantrowExif(exif);
    return exifInfo_;
}

std::shared_ptr<QXIPLayer> QXIPImageLayer::makeDevelopLayerCandidate()
{
    // The candidate is returned without being inserted: developLayer() inserts it, while update()
    // just copies values from it. shared_from_this() requires that a shared_ptr already owns this
    // layer.
    return QXIPEffectsProvider::sharedEffectsProvider()->makeAdjustmentLayerWithIdentifierForSuperlayer(
        kQXDevelopAdjustmentLayerIdentifier, std::static_pointer_cast<QXIPLayer>(shared_from_this()));
}

std::shared_ptr<QXIPLayer> QXIPImageLayer::developLayer()
{
    if (auto existing = QXIPLayer::developLayer())
        return existing;
    auto manager = historyManager();
    // Hiding and inserting the candidate both register steps, hence the switch. It is turned back
    // on below even when no candidate could be made.
    if (manager)
        manager->setDisableHistoryRegistration(true);
    auto candidate = makeDevelopLayerCandidate();
    if (candidate) {
        applyDefaultDcpToDevelopLayer(candidate);
        candidate->setHidden(true);
        insertLayerAtIndex(candidate, 0);
    }
    if (manager)
        manager->setDisableHistoryRegistration(false);
    return candidate;
}

std::shared_ptr<QXEffectParameterProtocol> QXIPImageLayer::dcpParamFromDevelopLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (!layer)
        return nullptr;
    // The RAW develop sits on the develop layer itself or on one of its sublayers.
    QXLayerList holders {layer};
    // The layer's own effects are searched first, then those of its direct sublayers; deeper
    // levels are not visited.
    holders.append(layer->subLayers());
    for (const auto& holder : holders) {
        for (const auto& effect : holder->effects()) {
            if (effect->identifier() != QXImageEffectID::developCommonRaw())
                continue;
            for (const auto& parameter : effect->parameters())
                if (parameter->identifier() == QStringLiteral("Texture"))
                    return parameter;
            // The first matching effect ends the search, even if it has no "Texture" parameter.
            return nullptr;
        }
    }
    return nullptr;
}

namespace {

QString profilePath(const std::shared_ptr<QXEffectParameterProtocol>& parameter)
{
    const QXOptionalData data = parameter ? parameter->optionalData() : nullptr;
    return data ? data->toMap().value(QXParameterOptionalDataPathKey).toString() : QString();
}

} // namespace

void QXIPImageLayer::applyDefaultDcpToDevelopLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    auto parameter = dcpParamFromDevelopLayer(layer);
    if (!parameter || !profilePath(parameter).isEmpty())
        return;
    const auto info = exifInfo();
    const QVariant profile = QXDCPHelper::getDefaultDcpInfoForCameraNameModel(info ? info->cameraName() : QString(),
        info ? info->cameraModel() : QString());
    // An empty lookup result leaves the parameter without a path, which hasCorvaneDefaultDCP()
    // then reports as the built-in profile.
    if (profile.isValid() && !profile.toMap().isEmpty())
        parameter->setOptionalDataOfType(makeOptionalData(profile), QXParameterOptionalDataTypePathInfo);
}

bool QXIPImageLayer::hasCorvaneDefaultDCP()
{
    // True also when there is no develop layer or no profile parameter. Asking can create the
    // develop layer, since developLayer() makes it on demand.
    return profilePath(dcpParamFromDevelopLayer(developLayer())).isEmpty();
}

void QXIPImageLayer::removeLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    // Keeping the hidden layer in slot 0 means developLayer() finds it again instead of building
    // another. A develop layer in another slot, or one on a picture that is not RAW, takes the
    // ordinary removal below.
    if (layer && layer->isDevelopLayer() && isRaw() && !subLayers().isEmpty() && subLayers().first() == layer) {
        registerStep(QStringLiteral("%1: Deleted").arg(layer->name()));
        layer->resetAll();
        layer->setHidden(true);
        return;
    }
    QXIPLayer::removeLayer(layer);
}

namespace {

// Parameter values from a layer of the same build, position by position where identifiers
// match, through the sublayers; `override` false keeps the values the user changed.
void copyDevelopParams(const std::shared_ptr<QXIPLayer>& target, const std::shared_ptr<QXIPLayer>& source, bool override)
{
    const QXLayerList ownLayers = target->subLayers(), theirLayers = source->subLayers();
    // Pairs are formed by position and are not searched for: with own sublayers [A, B, C] and
    // source [A, C], A is copied, B and C differ at position 1, and the last C has no partner.
    for (qsizetype i = 0; i < std::min(ownLayers.size(), theirLayers.size()); ++i)
        if (ownLayers.at(i) && theirLayers.at(i) && ownLayers.at(i)->identifier() == theirLayers.at(i)->identifier())
            copyDevelopParams(ownLayers.at(i), theirLayers.at(i), override);
    const QXEffectList ownEffects = target->effects(), theirEffects = source->effects();
    for (qsizetype i = 0; i < std::min(ownEffects.size(), theirEffects.size()); ++i)
        if (ownEffects.at(i) && theirEffects.at(i) && ownEffects.at(i)->identifier() == theirEffects.at(i)->identifier())
            ownEffects.at(i)->copyParamsFromEffectOverrideNonDefault(*theirEffects.at(i), override);
}

} // namespace

// A fresh develop layer from the catalogue brings its ranges and defaults; the user's
// values, the hidden flag and the look stay, and no history step is made.
void QXIPImageLayer::update()
{
    // Dropped so that the default profile chosen at the end is looked up with metadata of the
    // current image.
    exifInfo_.reset();
    // This call belongs before registration is switched off below, because developLayer() switches
    // registration back on after making a missing layer.
    auto develop = developLayer();
    if (!develop)
        return;
    const bool wasHidden = develop->hidden();
    auto manager = historyManager();
    if (manager)
        manager->setDisableHistoryRegistration(true);
    // Parameter changes reported to a layer can clear its look through resetState(), so the
    // identifier is kept here and put back after the copy.
    const QString look = presetUUID();
    if (auto candidate = makeDevelopLayerCandidate())
        copyDevelopParams(develop, candidate, false);
    develop->updateEffectParametersContextWithOriginalImage(cppSourceImage());
    develop->setHidden(wasHidden);
    if (presetUUID() != look)
        setPresetUUID(look);
    if (manager)
        manager->setDisableHistoryRegistration(false);
    applyDefaultDcpToDevelopLayer(develop);
}

bool QXIPImageLayer::initWithURL(const QUrl& url)
{
    if (!initWithDefaultSettings())
        return false;
    return configureWithImageAtURL(url);
}

bool QXIPImageLayer::configureWithImageAtURL(const QUrl& url)
{
    return configureWithImageAtURLFastRawPreview(url, QXImageReader::sharedReader().isFastRawPreview());
}

bool QXIPImageLayer::configureWithImageAtURLFastRawPreview(const QUrl& url, bool fastRawPreview)
{
    return configureWithImageAtURLPrecachedJpgURLFastRawPreview(url, QUrl(), fastRawPreview);
}

bool QXIPImageLayer::configureWithImageAtURLPrecachedJpgURLFastRawPreview(const QUrl& url, const QUrl& precachedJpgURL,
    bool fastRawPreview)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    auto& reader = QXImageReader::sharedReader();
    // The layer holds the reader just for the duration of the read; the handle is released before
    // the result is checked, so a failed read releases it too.
    setImageReader(sharedReaderHandle());
    kord::Image::Ptr image;
    if (!precachedJpgURL.isEmpty())
        image = reader.readImageWithPathPrecachedJpgPath(path, precachedJpgURL.toLocalFile());
    else
        image = reader.readImageWithPathFastRawPreview(path, fastRawPreview);
    setImageReader(nullptr);
    if (!image || image->isEmpty()) {
        QX_LOG(QStringLiteral("Couldn't read image at path: %1").arg(path));
        return false;
    }
    // Reached once the image is known to be good. The returns above leave the engine layer, the
    // size and the texture URL as they were.
    setCppLayer(std::make_shared<kord::ImageLayer>(image));
    const kord::_Size<int> size = image->size();
    takeImageOfSize(size.width, size.height);
    setTextureURLDirectly(url.toString());
    return true;
}

std::shared_ptr<QXIPProcessOperation> QXIPImageLayer::imageLayerPreviewFitToSizeCompletionBlock(const QSizeF& fitSize,
    std::function<void(const std::shared_ptr<QXIPImage>&)> completion)
{
    // Canvas, crop and reading settings are taken now, on the calling thread, and captured by
    // value, so later changes to the document do not alter a queued preview.
    auto processor = parentProcessor();
    const QSizeF canvasF = processor ? processor->canvasSize() : QSizeF();
    const kord::_Size<int> canvas {int(canvasF.width()), int(canvasF.height())};
    kord::CropDescription crop = kord::CropDescriptionNone;
    if (processor) {
        if (auto description = processor->cropDescription(); description && !description->isIdentity()) {
            const QRectF rect = description->cropRect();
            // The crop rectangle is converted to canvas pixels and rounded to whole ones, so a
            // left edge at 10.5 becomes 11.
            const kord::_Rect<float> roi = kord::rectRoiFromCGRect({rect.x(), rect.y(), rect.width(), rect.height()}, canvas);
            crop.rect = {int(std::lround(roi.x)), int(std::lround(roi.y)), int(std::lround(roi.width)), int(std::lround(roi.height))};
            crop.angle = float(description->rotation());
        }
    }
    const auto kordProcessor = std::dynamic_pointer_cast<QXKordProcessor>(processor);
    // The processor's reading settings come before the current ones, and the shared reader's flag
    // counts just when the chosen settings leave applyRawDevelop unset.
    const bool readerDevelops = (kordProcessor ? kordProcessor->readingSettings() : QXImageReadingSettings::current())
                                    .applyRawDevelop.value_or(QXImageReader::sharedReader().isApplyRawDevelop());
    // A waiting operation does not keep the layer alive; if the layer is gone by then, the
    // completion receives null.
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    auto operation = std::make_shared<QXIPProcessOperation>([weakSelf, canvas, crop, fitSize, readerDevelops,
                                                                completion](QXIPProcessOperation&) {
        std::shared_ptr<QXIPImage> preview;
        auto self = std::static_pointer_cast<QXIPImageLayer>(weakSelf.lock());
        auto engineLayer = self ? self->imageLayer() : nullptr;
        if (engineLayer && self->processor() && fitSize.width() > 0 && fitSize.height() > 0) {
            kord::ImageTransformSettings settings = engineLayer->transformSettings();
            settings.canvasSize = canvas;
            settings.crop = crop;
            const bool cropped = !crop.isNone();
            const double w = cropped ? crop.rect.width : canvas.width;
            const double h = cropped ? crop.rect.height : canvas.height;
            if (w > 0 && h > 0) {
                // The smaller ratio keeps the proportions: 4000x3000 into 200x200 gives min(0.05,
                // 0.067) = 0.05, hence 200x150. The scale is not capped at 1, so a picture smaller
                // than the fit size is enlarged.
                const double scale = std::min(fitSize.width() / w, fitSize.height() / h);
                settings.roi = {0.f, 0.f, float(w), float(h)};
                settings.finalSize = {int(std::lround(w * scale)), int(std::lround(h * scale))};
                if (!cropped && !settings.transform)
                    settings.setTransform(kord::AffineTransform::identity());
                // The preview settings go onto a copy, which leaves the transform settings of the
                // live engine layer alone.
                auto copy = std::static_pointer_cast<kord::ImageLayer>(engineLayer->copy());
                copy->setTransformSettings(settings);
                // When the reader has already applied the RAW develop, the working image is taken
                // as it is; otherwise the develop is requested here.
                auto data = readerDevelops ? copy->getWorkingImage() : copy->getWorkingImageWithRawDevelop();
                preview = QXIPImage::initWithImageDataShouldClampImageData(data, true);
            }
        }
        // Posted without waiting, and also when no preview was made, so a caller can rely on the
        // completion to end its waiting state once the operation's block has run.
        platform::performOnMainThread([completion, preview] {
            if (completion)
                completion(preview);
        },
            false);
    });
    if (auto queue = parentProcessingQueue())
        queue->async([operation] { operation->start(); });
    else
        operation->start();
    return operation;
}
