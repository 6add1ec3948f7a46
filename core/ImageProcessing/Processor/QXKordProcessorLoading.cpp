/*
 * Reads a picture from a URL, installs it as the processor's initial layer, and hands out the
 * unedited images made from it. The main load path alternates between two places: the file is read
 * on the image processing queue, the model is changed on the main thread, the low-res image and
 * thumbnail are made back on the queue, and the result is announced on the main thread. Each step
 * locks a weak pointer again, so a processor that has gone away ends the chain. The loading layer
 * and the low-res images are shared between threads and sit behind their own mutexes.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "frameworks/QXServices.h"
#include "platform/MainThread.h"

#include <cmath>

namespace {

// Reports "no result" in the shape of a normal answer: null images, a null rectangle and an empty
// hash. A missing callback is skipped.
void answerEmpty(const QXIPProcessCompletion& completion)
{
    if (completion)
        completion(nullptr, nullptr, nullptr, QRectF(), QSizeF(), QString());
}

} // namespace

QString QXKordProcessor::initialLayerDefaultName() const
{
    return QXSLocalization::localizedStringForKeyComment(QStringLiteral("Original Image"));
}

// The pointer is copied while the lock is held, so the caller keeps its own reference even if a
// new load replaces the layer a moment later.
std::shared_ptr<QXIPLayer> QXKordProcessor::loadingLayer() const
{
    std::lock_guard lock(loadingMutex_);
    return loadingLayer_;
}

void QXKordProcessor::setLoadingLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    std::lock_guard lock(loadingMutex_);
    loadingLayer_ = layer;
}

void QXKordProcessor::loadImageFromURLCompletionHandler(const QUrl& url, QXIPProcessCompletion completion)
{
    loadImageFromURLsCompletionHandler({url}, std::move(completion));
}

// The fast raw choice is taken from the shared reader when the call is made; changing that setting
// later does not affect a load already started.
void QXKordProcessor::loadImageFromURLsCompletionHandler(const QList<QUrl>& urls, QXIPProcessCompletion completion)
{
    loadImageFromURLsUseFastRawCompletionHandler(urls, QXImageReader::sharedReader().isFastRawPreview(), std::move(completion));
}

void QXKordProcessor::loadImageFromURLsUseFastRawCompletionHandler(const QList<QUrl>& urls, bool useFastRaw,
    QXIPProcessCompletion completion)
{
    loadImageFromURLsUseFastRawLoadInitialInMainCompletionHandler(urls, useFastRaw, true, std::move(completion));
}

void QXKordProcessor::loadImageFromURLsUseFastRawLoadInitialInMainCompletionHandler(const QList<QUrl>& urls, bool useFastRaw,
    bool loadInitialInMain, QXIPProcessCompletion completion)
{
    loadImageFromURLsPrecachedJpgURLsUseFastRawLoadInitialInMainCompletionHandler(urls, {}, useFastRaw, loadInitialInMain,
        std::move(completion));
}

// The model (initial layer, canvas size, list) changes and is announced on the main thread
// whatever `loadInitialInMain` says: observers and the layer list are main-thread only.
void QXKordProcessor::loadImageFromURLsPrecachedJpgURLsUseFastRawLoadInitialInMainCompletionHandler(const QList<QUrl>& urls,
    const QList<QUrl>& precachedJpgURLs, bool useFastRaw, bool loadInitialInMain, QXIPProcessCompletion completion)
{
    Q_UNUSED(loadInitialInMain);
    clearMemory();
    auto layer = std::static_pointer_cast<QXIPImageLayer>(QXIPLayerFactory::imageLayer());
    // Published before the queue step is posted, so loadingLayer() already returns this layer
    // while the file is being read.
    setLoadingLayer(layer);
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();

    performOnImageProcessingQueueSync([weakSelf, layer, urls, precachedJpgURLs, useFastRaw, completion] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        bool ok = false;
        {
            // The scope object lives just as long as these braces, so the processor's reading
            // settings cover this read and not the steps that follow.
            const QXImageReadingSettings::Scope reading(self->readingSettings());
            ok = self->configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(layer, urls, precachedJpgURLs, useFastRaw);
        }
        const QXKordImageHandle source = layer->cppSourceImage();
        // Without a picture there is no size to give the canvas, so the load ends here with an
        // empty answer, delivered on the main thread like a successful one.
        if (!layer->imageLayer() || !source) {
            platform::performOnMainThread([completion] { answerEmpty(completion); }, false);
            return;
        }
        // Taken here and captured by value, so the main-thread step does not have to go back to
        // the source image.
        const kord::_Size<int> size = source->size();
        platform::performOnMainThread([weakSelf, layer, ok, size, completion] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // Set ahead of setInitialLayer(), which posts a notification: its observers then see
            // the new picture's canvas size, not the previous one.
            self->setCanvasSize(QSizeF(size.width, size.height));
            if (!ok)
                return;
            layer->setName(self->initialLayerDefaultName());
            // Drops the previous picture's image. originalLowResImage() returns a stored image
            // without checking which layer it came from, so the queue step below would otherwise
            // deliver the old picture.
            self->setOriginalLowResImage(nullptr);
            self->setInitialLayer(layer);
            // Back to the queue for the image work. originalLowResImage() makes its own waiting
            // call to the same queue from inside this block, so that call has to run in place when
            // it is already on the queue.
            self->performOnImageProcessingQueueSync([weakSelf, layer, completion] {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                std::shared_ptr<QXImageProtocol> lowRes = self->originalLowResImage();
                std::shared_ptr<QXImageProtocol> thumbnail = self->getOriginalThumbnail();
                platform::performOnMainThread([weakSelf, layer, lowRes, thumbnail, completion] {
                    auto self = weakSelf.lock();
                    if (!self)
                        return;
                    // Either the picture itself becomes the active layer, or it stays underneath
                    // and a newly created layer takes the edits. The variant that skips the
                    // notification is used because the did-load notification follows at once.
                    if (self->useInitialLayerAsFirst())
                        self->setActiveLayerAndSkipStateDidChangeNotification(layer, true);
                    else
                        self->setActiveLayerAndSkipStateDidChangeNotification(self->createLayer(), true);
                    platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorImageDidLoad,
                        self->notificationObject());
                    // A cancelled read can still leave a usable source image and get this far, so
                    // the processor is marked invalid while the completion still receives what was
                    // loaded.
                    if (layer->readImageCanceled())
                        self->setInvalid(true);
                    // Cleared before the completion runs, so a callback that asks for
                    // loadingLayer() gets null and can start another load.
                    self->setLoadingLayer(nullptr);
                    if (completion)
                        completion(lowRes, thumbnail, nullptr, QRectF(), QSizeF(), QString());
                },
                    false);
            },
                false);
        },
            false);
    },
        false);
}

// Runs on the calling thread with no queue hop. If no layer could be made, the initial layer that
// was there stays in place.
void QXKordProcessor::initWithURL(const QUrl& url)
{
    if (auto layer = loadImageFromURL(url))
        setInitialLayer(layer);
}

// Builds the layer and makes it active but does not install it as the initial layer; initWithURL()
// does that. activeLayer_ is assigned directly, so it becomes null when the load fails.
std::shared_ptr<QXIPImageLayer> QXKordProcessor::loadImageFromURL(const QUrl& url)
{
    std::shared_ptr<QXIPImageLayer> layer;
    {
        const QXImageReadingSettings::Scope reading(readingSettings());
        layer = QXIPLayerFactory::layerWithUrl(url);
    }
    activeLayer_ = layer;
    if (layer)
        layer->setName(initialLayerDefaultName());
    setOriginalLowResImage(nullptr);
    return layer;
}

// One layer holds one picture, so the first URL and the first precached JPEG URL are used and
// further entries are ignored. An empty list of precached files is passed on as an empty QUrl; an
// empty list of pictures gives false.
bool QXKordProcessor::configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(const std::shared_ptr<QXIPImageLayer>& layer,
    const QList<QUrl>& urls, const QList<QUrl>& precachedJpgURLs, bool fastRawPreview)
{
    if (!layer || urls.isEmpty())
        return false;
    return layer->configureWithImageAtURLPrecachedJpgURLFastRawPreview(urls.first(),
        precachedJpgURLs.isEmpty() ? QUrl() : precachedJpgURLs.first(), fastRawPreview);
}

bool QXKordProcessor::configureInitialLayerWithURLsFastRawPreview(const std::shared_ptr<QXIPImageLayer>& layer,
    const QList<QUrl>& urls, bool fastRawPreview)
{
    return configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(layer, urls, {}, fastRawPreview);
}

// Fast raw preview is fixed to true here, whereas loadImageFromURLsCompletionHandler() asks the
// shared reader.
bool QXKordProcessor::configureInitialLayerWithURLs(const std::shared_ptr<QXIPImageLayer>& layer, const QList<QUrl>& urls)
{
    return configureInitialLayerWithURLsFastRawPreview(layer, urls, true);
}

// Swaps the bottom picture and keeps the layer list in step. Passing the layer already installed
// does nothing: no notification, no new load state. Passing null removes the current one. The
// processor must be owned by a shared_ptr, because the layer receives shared_from_this() as its
// parent.
void QXKordProcessor::setInitialLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (layer == initialLayer_)
        return;
    // The local copy keeps the old layer alive until it has been taken out of the list and
    // compared with the active layer.
    auto previous = initialLayer_;
    initialLayer_ = layer;
    if (layer) {
        layer->setProcessor(cppProcessor());
        layer->setParent(shared_from_this());
        if (useInitialLayerAsFirst())
            layers_.insert(0, layer);
    }
    // With the initial layer used as first, a list [A, x] that receives B becomes [B, A, x] above
    // and [B, x] here. The active layer is reset only if it was the removed one, so an active x
    // stays active.
    if (previous && layers_.removeAll(previous) > 0 && activeLayer_ == previous)
        activeLayer_ = nullptr;
    doKordLayersValidation();
    updateLoadStateFromLayer(layer);
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorIninitialLayerUpdated, notificationObject());
}

// Shifts the layer's state by one so that 0 can mean "nothing known". Layer states 0 to 3 become 1
// to 4, and 4 or more becomes 0. No layer gives 0, while a layer that is not an image layer counts
// as state 0 and gives 1.
void QXKordProcessor::updateLoadStateFromLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    auto image = std::dynamic_pointer_cast<QXIPImageLayer>(layer);
    if (!layer) {
        setLoadedImageState(0);
        return;
    }
    const std::uint32_t state = image ? image->loadState() : 0;
    setLoadedImageState(state <= 3 ? state + 1 : 0);
}

// Shortens layers_ directly and posts no notification, so code that follows the list learns
// nothing from this call. An empty list is left alone.
void QXKordProcessor::forceRemoveLastLayer()
{
    if (!layers_.isEmpty())
        layers_.removeLast();
}

// Cancels pending work first, then passes through the processing queue before touching the model
// on the main thread, so the clearing lines up behind steps already queued there.
void QXKordProcessor::clearAndPrepareForReuse()
{
    cancelProcessingQueue();
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    performOnImageProcessingQueueSync([weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        platform::performOnMainThread([weakSelf] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            while (!self->layers_.isEmpty())
                self->forceRemoveLastLayer();
            self->setCanvasSize(QSizeF(0, 0));
            self->setLoadingLayer(nullptr);
            self->setInitialLayer(nullptr);
        },
            false);
    },
        false);
}

// MARK: unedited images

// The lock is not held across the hop to the queue: a main thread waiting for the queue
// while holding it would deadlock against a queued step that asks for the same image.
std::shared_ptr<QXIPImage> QXKordProcessor::originalLowResImage()
{
    {
        // First look, under a short lock, so that a stored image is returned without a trip to the
        // queue.
        std::lock_guard lock(lowResMutex_);
        if (originalLowResImage_)
            return originalLowResImage_;
    }
    QXKordImageDataHandle data;
    // The block writes to a local variable by reference, so the call must wait; true asks for
    // that.
    performOnImageProcessingQueueSync([this, &data] { data = originalImageForPreview(); }, true);
    if (!data)
        return nullptr;
    auto image = QXIPImage::initWithImageDataShouldClampImageData(data, true);
    // Another thread may have stored an image while the lock was released. The first one stored
    // wins, so both callers end up sharing the same object.
    std::lock_guard lock(lowResMutex_);
    if (!originalLowResImage_)
        originalLowResImage_ = image;
    return originalLowResImage_;
}

void QXKordProcessor::setOriginalLowResImage(const std::shared_ptr<QXIPImage>& image)
{
    std::lock_guard lock(lowResMutex_);
    originalLowResImage_ = image;
}

// Asks the engine afresh on each call, with no cache and no hop to the queue. Without an engine
// the result is null.
std::shared_ptr<QXIPImage> QXKordProcessor::getOriginalThumbnail()
{
    auto engine = cppProcessor();
    return engine ? QXIPImage::initWithImageData(engine->getOriginalThumbnail()) : nullptr;
}

// Fits the original inside a box, keeping its proportions and never enlarging it. A 6000 x 4000
// canvas in a 1500 x 1500 box gives ratios 4 and 2.67; the larger one rules, so the target is 1500
// x 1000. A canvas smaller than the box on both sides is returned at its own size.
std::shared_ptr<QXIPImage> QXKordProcessor::imageFittingSize(const QSizeF& size)
{
    const QXKordImageHandle original = originalImage();
    if (!original || size.width() <= 0 || size.height() <= 0)
        return nullptr;
    const QSizeF canvas = canvasSize();
    const double rx = canvas.width() / size.width();
    const double ry = canvas.height() / size.height();
    QXKordImageDataHandle data;
    if (std::max(rx, ry) < 1) {
        data = original->imageData(kord::SizeZero, kord::RectF {}, true);
    } else {
        // The side with the larger ratio is taken from the box exactly and the other is divided by
        // that same ratio. If the target equals the canvas, the resize is skipped.
        const QSizeF target = rx > ry ? QSizeF(size.width(), canvas.height() / rx) : QSizeF(canvas.width() / ry, size.height());
        if (target == canvas)
            data = original->imageData(kord::SizeZero, kord::RectF {}, true);
        else if (auto resized = original->resize({int(target.width()), int(target.height())}, kord::RectF {}, true))
            data = resized->imageData(kord::SizeZero, kord::RectF {}, true);
    }
    return data ? QXIPImage::initWithImageDataShouldClampImageData(data, true) : nullptr;
}

// The stored copy is returned without comparing crops, so a change of crop must be followed by
// clearing it through setOriginalCroppedLowResImage(). With no crop or an identity crop, the
// result is the same object as the plain low-res image.
std::shared_ptr<QXImageProtocol> QXKordProcessor::originalCroppedLowResImage()
{
    {
        std::lock_guard lock(lowResMutex_);
        if (originalCroppedLowResImage_)
            return originalCroppedLowResImage_;
    }
    std::shared_ptr<QXImageProtocol> image = originalLowResImage();
    if (image && cropDescription_ && !cropDescription_->isIdentity())
        image = image->imageWithCropRectCropAngle(lowResRect(), cropDescription_->rotation());
    std::lock_guard lock(lowResMutex_);
    originalCroppedLowResImage_ = image;
    return image;
}

void QXKordProcessor::setOriginalCroppedLowResImage(const std::shared_ptr<QXImageProtocol>& image)
{
    std::lock_guard lock(lowResMutex_);
    originalCroppedLowResImage_ = image;
}

// Does the whole load on the processing queue, and the completion is called there too, not on the
// main thread. A picture that cannot be read gives the completion a null image.
void QXKordProcessor::loadImageAtURLFitSizeCompletion(const QUrl& url, const QSizeF& fitSize,
    std::function<void(const std::shared_ptr<QXIPImage>&)> completion)
{
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    performOnImageProcessingQueueSync([weakSelf, url, fitSize, completion] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto layer = std::static_pointer_cast<QXIPImageLayer>(QXIPLayerFactory::imageLayer());
        self->setLoadingLayer(layer);
        std::shared_ptr<QXIPImage> image;
        const QXImageReadingSettings::Scope reading(self->readingSettings());
        if (layer->configureWithImageAtURL(url)) {
            self->setInitialLayer(layer);
            if (auto engine = self->cppProcessor())
                engine->addLayer(layer->cppLayer(), 0);
            // Must come before imageFittingSize(), which works out its ratios from canvasSize().
            self->setCanvasSize(QSizeF(layer->width(), layer->height()));
            image = self->imageFittingSize(fitSize);
        }
        if (completion)
            completion(image);
    },
        false);
}

void QXKordProcessor::applyNewCanvasImageFromURLCompletion(const QUrl& url, std::function<void(bool)> completion)
{
    // Saved before the canvas is reset, because the old size is needed later to scale the layer's
    // offset.
    const QSizeF oldSize = canvasSize();
    setCanvasSize(QSizeF(0, 0));
    auto layer = std::static_pointer_cast<QXIPImageLayer>(QXIPLayerFactory::imageLayer());
    setLoadingLayer(layer);
    // A strong reference, unlike the other loads: the processor stays alive until both steps have
    // run, so the completion is called on success and on failure.
    auto self = shared_from_this();
    performOnImageProcessingQueueSync([self, layer, url, oldSize, completion] {
        bool ok = false;
        {
            const QXImageReadingSettings::Scope reading(self->readingSettings());
            ok = self->configureInitialLayerWithURLs(layer, {url});
        }
        platform::performOnMainThread([self, layer, ok, oldSize, completion] {
            self->setOriginalLowResImage(nullptr);
            if (ok) {
                // Read from the outgoing layer before setInitialLayer() replaces it. If that layer
                // had no transform, the new one is given none either.
                std::optional<QTransform> transform;
                if (auto initial = self->initialLayer())
                    transform = initial->affineTransform();
                self->setInitialLayer(layer);
                if (transform) {
                    // The move follows the picture's size; the scale stays.
                    const QSizeF newSize = self->canvasSize();
                    // Going from a width of 4000 to 2000 gives a factor of 0.5, so an offset of
                    // 100 becomes 50. An old side of zero would divide by zero, so its factor is 1
                    // and the offset is kept.
                    const double fx = oldSize.width() > 0 ? newSize.width() / oldSize.width() : 1;
                    const double fy = oldSize.height() > 0 ? newSize.height() / oldSize.height() : 1;
                    const QTransform& t = *transform;
                    transform = QTransform(t.m11(), t.m12(), t.m21(), t.m22(), t.dx() * fx, t.dy() * fy);
                }
                layer->setAffineTransform(transform);
            }
            if (completion)
                completion(ok);
            self->setLoadingLayer(nullptr);
        },
            false);
    },
        false);
}
