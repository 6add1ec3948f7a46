/*
 * Moves a layer's picture between files, the history store and the engine layer. textureURL_ and
 * historyTextureName_ record where the picture came from, and isAdjustmentLayer_ tells whether the
 * layer has one. A load from a URL reads the image and converts the engine layer in a block for
 * the parent's processing queue, then updates the layer's fields and reports the result from a
 * block sent to the main thread. Undo and redo go through
 * updateHistoryTextureNameWithTextureScale, which borrows the image of another layer or reads the
 * saved copy. The queued blocks hold weak pointers and do nothing to a layer that has gone.
 */
#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "core/Services/QXExifReader.h"
#include "core/Utils/QXImageUtils.h"
#include "engine/ImageCompressorProxy.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

#include <cstring>

namespace {

// Written by saveImageOrTexture and tested by readHistoryImage. Both must use the same suffix, or
// a compressed file would be parsed as a raw header with pixels.
const QString kCompressedImageExtension = QStringLiteral("kordcompressedimagedata");

QString localPath(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isLocalFile() ? parsed.toLocalFile() : url;
}

QVariantMap progressInfo()
{
    return {{kQXChangeTypeStateInfoKey, QXLayerDidChangeStateNotification}, {QXLayerDidChangeStateNeedProgress, true}};
}

// The file's pixels: a compressed engine image, or width, height (little-endian int32) and
// the float RGB buffer, trusted only up to the buffer's size.
kord::ImageDataRGBPtr readHistoryImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    // The suffix alone picks the format; the content is not probed.
    if (QFileInfo(path).suffix() == kCompressedImageExtension)
        return kord::ImageCompressorProxy::uncompress(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            std::size_t(bytes.size()));
    // The two dimensions take 8 bytes, so anything shorter has no complete header.
    if (bytes.size() < 8)
        return nullptr;
    qint32 width = 0, height = 0;
    std::memcpy(&width, bytes.constData(), 4);
    std::memcpy(&height, bytes.constData() + 4, 4);
    width = qFromLittleEndian(width);
    height = qFromLittleEndian(height);
    // 2^28 is 268,435,456 pixels, so 16384 x 16384 just passes. The product is taken in 64 bits
    // because two large 32-bit sides would overflow before the comparison.
    constexpr qint64 kMaxPixels = qint64(1) << 28;
    if (width <= 0 || height <= 0 || qint64(width) * height > kMaxPixels)
        return nullptr;
    auto data = std::make_shared<kord::ImageDataRGB>(width, height, kord::ImageDataColorProfileType(2));
    const std::size_t capacity = std::size_t(width) * std::size_t(height) * sizeof(kord::PixelRGBf);
    // Copies the smaller of the two sizes: extra bytes in a long file are ignored, and a short
    // file fills only the start of the buffer.
    std::memcpy(data->data(), bytes.constData() + 8, std::min(capacity, std::size_t(bytes.size() - 8)));
    return data;
}

} // namespace

// Gives the history a copy of the texture that outlives the current one. The manager's cache of
// the source file is tried first; only if that yields no path is the engine's source image
// compressed into the resources folder.
void QXIPLayer::saveImageOrTexture()
{
    auto manager = historyManager();
    // A name that is already set means the copy exists, so repeated calls write nothing new.
    if (!manager || isAdjustmentLayer() || !historyTextureName_.isEmpty())
        return;
    if (!textureURL_.isEmpty() && !manager->updateCacheTextureWithPath(localPath(textureURL_)).isEmpty())
        return;
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(cppLayer());
    auto source = image ? image->getSourceImage() : nullptr;
    auto data = source ? source->imageData(kord::SizeZero, kord::RectF {}, true) : nullptr;
    if (!data)
        return;
    const std::vector<std::uint8_t> bytes = kord::ImageCompressorProxy::compress(data);
    const QString name = QStringLiteral("%1.%2").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        kCompressedImageExtension);
    const QString path = QDir(manager->resourcesPath()).filePath(name);
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves no
    // partial file under the final name.
    QSaveFile file(path);
    if (bytes.empty() || !file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())
        || !file.commit()) {
        QX_LOG(QStringLiteral("cannot write the history copy %1").arg(path));
        return;
    }
    // Set only after the commit, so a failed write leaves the name empty and a later call can try
    // again.
    historyTextureName_ = name;
    if (textureURL_.isEmpty())
        textureURL_ = QUrl::fromLocalFile(path).toString();
}

// Brings the layer to the texture that a history state names; an empty name stands for no texture.
// The sources are tried in order: another layer's engine image, then the file in the resources
// folder. If neither gives an image, the layer loses its texture.
void QXIPLayer::updateHistoryTextureNameWithTextureScale(const QString& name, const QSizeF& textureScale)
{
    auto manager = historyManager();
    const auto sameText = [](const QString& a, const QString& b) { return (a.isEmpty() && b.isEmpty()) || a == b; };
    bool reload = !sameText(name, historyTextureName_);
    // Equal names are not enough when the layer has a URL. With both names empty but the URL's
    // file cached, the cached path differs from the empty name, so the texture added since then is
    // removed.
    if (!reload && !textureURL_.isEmpty() && manager)
        reload = !sameText(manager->cachedPathForTextureWithPath(localPath(textureURL_)), name);
    if (!reload)
        return;
    // Must be set before loadCppImageFromKord, which searches by this field.
    historyTextureName_ = name;
    textureURL_.clear();
    if (loadCppImageFromKord())
        return;
    kord::ImageDataRGBPtr data;
    if (!name.isEmpty() && manager)
        data = readHistoryImage(QDir(manager->resourcesPath()).filePath(name));
    if (!data) {
        // With the URL cleared above, an empty name sends the layer into the deletion at the end.
        historyTextureName_.clear();
    } else {
        if (auto parentObject = parent())
            parentObject->childWillChangeStateInfo(sharedSelf(), progressInfo());
        // A 4001 x 3000 image scaled by 0.5 and 0.5 becomes 2000 x 1500, as the fraction is cut
        // off. If the resize gives nothing, the full-size data is used.
        if (textureScale.width() > 0 && textureScale.height() > 0) {
            auto resized = data->resize({int(data->width() * textureScale.width()), int(data->height() * textureScale.height())},
                kord::RectZero, true);
            if (resized)
                data = resized;
        }
        loadTextureSync(std::make_shared<kord::Image>(data), true);
    }
    if (historyTextureName_.isEmpty() && textureURL_.isEmpty())
        deleteTextureSync(true);
}

// Reuses the source image of a layer in the same processor that carries the same history name,
// which saves reading and decoding the file again. Returns false when the caller has to read it.
bool QXIPLayer::loadCppImageFromKord()
{
    if (historyTextureName_.isEmpty())
        return false;
    auto processor = currentProcessor();
    if (!processor)
        return false;
    QXLayerList candidates = processor->layers();
    // Appended last, so the ordinary layers are searched before the initial one.
    if (auto initial = processor->initialLayer())
        candidates.append(initial);
    for (const auto& layer : candidates) {
        // This layer already carries the wanted name, so without the first test it could match
        // itself and reload its old image.
        if (layer.get() == this || layer->historyTextureName() != historyTextureName_)
            continue;
        auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer->cppLayer());
        auto source = image ? image->getSourceImage() : nullptr;
        // The search ends at the first match even if it has no image; later layers with the same
        // name are not tried.
        if (!source)
            return false;
        loadTextureSync(source, true);
        return true;
    }
    return false;
}

// A null state, the current one or one with the same identifier is ignored. state_ is not assigned
// here; the state object makes the change through the layer passed to it.
void QXIPLayer::setTextureState(const std::shared_ptr<QXLayerStateModelProtocol>& state)
{
    if (!state || state == state_ || (state_ && state_->identifier() == state->identifier()))
        return;
    state->updateTextureOfLayer(sharedSelf());
}

// Goes down the whole tree of sublayers first, then updates the layer's own effects.
void QXIPLayer::updateEffectParametersContextWithOriginalImage(const QXKordImageHandle& image)
{
    for (const auto& layer : subLayers())
        if (layer)
            layer->updateEffectParametersContextWithOriginalImage(image);
    for (const auto& effect : effects())
        if (effect)
            effect->updateParametersContextWithOriginalImage(image);
}

// The adjustment flag is cleared on the calling thread before the engine work is handed over, so
// it can change ahead of the engine layer when the caller does not wait.
void QXIPLayer::loadTextureSync(const QXKordImageHandle& image, bool sync)
{
    isAdjustmentLayer_ = false;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, image] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->loadKordTexture(image);
        mainThredPostNotificationName(QXLayerDidAddTextureNotification, self->notificationObject());
    },
        sync);
}

// Puts the image into the engine layer and stores the handle that the conversion returns. There is
// no return value, so a caller that needs the outcome looks at the kind of cppLayer() afterwards.
void QXIPLayer::loadKordTexture(const QXKordImageHandle& image)
{
    auto engine = processor();
    auto layer = cppLayer();
    if (!image || !layer)
        return;
    if (!engine) {
        // Outside a processor the engine layer is replaced on its own.
        setCppLayer(std::make_shared<kord::ImageLayer>(image));
        return;
    }
    const std::ptrdiff_t index = engine->layerIndex(layer);
    // The engine does not list this layer, so there is no position to convert.
    if (index < 0)
        return;
    // An image layer is turned into an adjustment layer first, so the conversion below starts from
    // the same kind for a first load and for a replacement.
    if (kordLayerKind(layer) == int(kord::LayerKind::Image))
        engine->convertLayerAtIndexToAdjustmentLayer(std::size_t(index));
    if (auto converted = engine->convertLayerAtIndexToImageLayer(std::size_t(index), *image))
        setCppLayer(converted);
}

void QXIPLayer::setTextureURL(const QUrl& url)
{
    // Compared as text because textureURL_ stores url.toString().
    if (url.toString() == textureURL_)
        return;
    setTextureFromURLCompletionBlock(url, nullptr);
}

// The default QSizeF() is -1 x -1, which fails the test for positive scales, so the file is read
// at its own size.
void QXIPLayer::setTextureFromURLCompletionBlock(const QUrl& url, TextureCompletion completion)
{
    setTextureFromURLAdjustTransformApplyOriginalOrientationTextureScaleCompletionBlock(url, true, true, QSizeF(),
        std::move(completion));
}

// Unlike a plain first load, the layer turns into a texture layer only once the texture is
// in the engine: a first load that fails leaves the adjustment layer whole.
void QXIPLayer::setTextureFromURLAdjustTransformApplyOriginalOrientationTextureScaleCompletionBlock(const QUrl& url,
    bool adjustTransform, bool applyOriginalOrientation, const QSizeF& textureScale, TextureCompletion completion)
{
    const QString relative = url.isLocalFile() ? url.toLocalFile() : url.toString();
    registerStep(QStringLiteral("Add texture %1").arg(QFileInfo(relative).fileName()));
    setState(nullptr);

    QString readPath = relative;
    auto manager = historyManager();
    // Only the first texture of a layer with a parent goes through the history cache. A cached
    // copy is preferred even if the original file is gone; a replacement is read from its own
    // path.
    if (textureURL_.isEmpty() && parent() && manager) {
        QString cached = manager->cachedPathForTextureWithPath(relative);
        if (cached.isEmpty() && QFileInfo::exists(relative))
            cached = manager->updateCacheTextureWithPath(relative);
        if (!cached.isEmpty() && QFileInfo::exists(cached))
            readPath = cached;
    }
    // Leaves before the notifications are suspended or the counter is raised, so nothing has to be
    // undone. The completion gets false with code 0, unlike the codes 1 and 2 of a failed read.
    if (!QFileInfo(readPath).isFile()) {
        if (completion)
            completion(false, 0);
        return;
    }

    if (auto parentObject = parent())
        parentObject->childWillChangeStateInfo(sharedSelf(), progressInfo());
    auto processorObject = currentProcessor();
    // Matched by the resume in the main thread block below; each new early exit after this line
    // has to keep that pair.
    if (processorObject)
        processorObject->setPostStateNotificationsSuspended(true);
    // While a history level is being applied, the caller waits for the queue block, so the next
    // step finds the engine layer converted.
    const bool wait = manager && manager->applyingHistoryLevel();

    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    std::weak_ptr<QXImageProcessorProtocol> weakProcessor = processorObject;
    const QString originalURL = url.toString();
    performOnParentProcessingQueueBlockSync([weakSelf, weakProcessor, readPath, originalURL, textureScale, adjustTransform,
                                                applyOriginalOrientation, completion] {
        if (auto processor = weakProcessor.lock())
            processor->increaseProcessingCounter();
        auto self = weakSelf.lock();
        // Code 1 means no usable image or no image layer afterwards, 2 means an image that is too
        // small, and 0 means success.
        unsigned code = 1;
        bool loaded = false;
        std::optional<QTransform> transform;
        if (self) {
            // A scaled texture is read from a JPEG thumbnail whose longer side is the larger
            // scaled side.
            QString source = readPath;
            QString temporary;
            if (textureScale.width() > 0 && textureScale.height() > 0) {
                const QXExifReader exif(readPath);
                // A 4000 x 3000 file scaled by 0.5 and 0.25 gives 2000 and 750, so the thumbnail's
                // longer side is 2000. A dimension missing from the metadata counts as 0.
                const double w = exif.width().value_or(0) * textureScale.width();
                const double h = exif.height().value_or(0) * textureScale.height();
                const QImage thumbnail = QXImageUtils::thumbCGImageWithPathMaxSide(readPath, std::max(w, h));
                if (!thumbnail.isNull())
                    temporary = QXImageUtils::saveImageToTempDirectoryWithType(thumbnail, kQXImageTypeJPEG);
                // If no thumbnail could be made or saved, the original file is read at full size.
                if (!temporary.isEmpty())
                    source = temporary;
            }
            auto& reader = QXImageReader::sharedReader();
            const auto kordProcessor = std::dynamic_pointer_cast<QXKordProcessor>(weakProcessor.lock());
            // Lives to the end of this block and so spans the read below. Without a
            // QXKordProcessor, default settings are used.
            const QXImageReadingSettings::Scope reading(kordProcessor ? kordProcessor->readingSettings() : QXImageReadingSettings());
            kord::Image::Ptr image = reader.readImageWithPathFastRawPreview(source, false);
            // Removed straight after the read, before the image is judged, so the failing branches
            // leave no temporary file either.
            if (!temporary.isEmpty())
                QFile::remove(temporary);
            if (!image || image->isEmpty()) {
                code = 1;
            } else if (image->size().width < kMinimumTextureSide || image->size().height < kMinimumTextureSide) {
                code = 2;
            } else {
                self->loadKordTexture(image);
                loaded = kordLayerKind(self->cppLayer()) == int(kord::LayerKind::Image);
                code = loaded ? 0 : 1;
            }
            // Stretched over the target, also the texture kept by a failed replacement; an
            // adjustment layer has nothing to place.
            if (adjustTransform && kordLayerKind(self->cppLayer()) == int(kord::LayerKind::Image)) {
                self->adjustTransformForScaleModeApplyOriginalOrientation(QXTextureScaleModeStretch,
                    applyOriginalOrientation);
                // Asks for the processing queue again, and waits, from inside a block given to
                // that queue; the queue helper therefore has to allow nested calls.
                transform = self->getAffineTransformFromCppLayer();
            }
        }
        platform::performOnMainThread([weakSelf, weakProcessor, originalURL, loaded, code, transform, completion] {
            auto processor = weakProcessor.lock();
            if (auto self = weakSelf.lock()) {
                // Only a successful load replaces the recorded source; after a failure the old URL
                // and history name still describe the layer.
                if (loaded) {
                    self->textureURL_ = originalURL;
                    self->historyTextureName_.clear();
                    self->isAdjustmentLayer_ = false;
                    self->developLayer();
                }
                self->textureScaleMode_ = QXTextureScaleModeStretch;
                // Assigned directly, because setAffineTransform would register a second step and
                // switch the scale mode to free.
                if (transform)
                    self->affineTransform_ = transform;
                self->setState(nullptr);
                if (completion)
                    completion(loaded, loaded ? 0 : code);
                if (loaded) {
                    mainThredPostNotificationName(QXLayerDidAddTextureNotification, self->notificationObject());
                    if (auto parentObject = self->parent())
                        parentObject->childDidChangeStateInfo(self, {});
                }
            }
            // Stands outside the check on the layer, so the processor resumes its notifications
            // and lowers its counter even if the layer was destroyed during the load.
            if (processor) {
                processor->setPostStateNotificationsSuspended(false);
                processor->decreaseProcessingCounter();
            }
        },
            false);
    },
        wait);
}

// Turns a texture layer back into an adjustment layer; a layer that is one already returns before
// a step is registered.
void QXIPLayer::deleteTextureSync(bool sync)
{
    if (isAdjustmentLayer())
        return;
    registerStep(QStringLiteral("%1: Delete texture").arg(name_));
    setState(nullptr);
    isAdjustmentLayer_ = true;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto engine = self->processor();
        auto layer = self->cppLayer();
        // Without an engine or an engine layer the index is -1, and only the fields on this side
        // change.
        const std::ptrdiff_t index = engine && layer ? engine->layerIndex(layer) : -1;
        if (index >= 0)
            if (auto converted = engine->convertLayerAtIndexToAdjustmentLayer(std::size_t(index)))
                self->setCppLayer(converted);
    },
        sync);
    // Clears the engine transform and the scale mode, after the conversion on the queue.
    setAffineTransform(std::nullopt);
    if (auto parentObject = parent())
        parentObject->childDidChangeStateInfo(sharedSelf(), {});
    mainThredPostNotificationName(QXLayerDidDeleteTextureNotification, notificationObject());
}
