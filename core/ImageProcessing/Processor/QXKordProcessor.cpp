/*
 * Runs one document's layer stack against the engine and sends engine work to a processing queue
 * made on first use. Changes from child layers arrive in childDidChangeStateInfo, which drops
 * caches, brings the engine's layer list in step and hands the change to the notification queue.
 * Engine updates come the other way, from the callback set in init to update on the main thread.
 * The engine handle, queue, tracked operations, processing counter and canvas size have a mutex
 * each. init needs an object that already has a shared owner.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>

#include <cmath>

QXKordProcessor::~QXKordProcessor()
{
    QObject::disconnect(terminateConnection_);
    // A waiting gate block owns its gate but not the processor, so with the processor gone nobody
    // could open it and the queue would stay blocked.
    releaseSuspendGate();
    reset();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    cancelScheduledOperation(this, QStringLiteral("doKordLayersValidation"));
}

void QXKordProcessor::init()
{
    cppProcessor_ = std::make_shared<kord::ImageProcessor>();
    // weak_from_this works only once a shared pointer owns the processor, which is not yet so in
    // its constructor. The weak reference keeps the engine's callback from holding the engine's
    // own owner alive.
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    cppProcessor_->setUpdateCallback([weakSelf] {
        if (auto self = weakSelf.lock())
            self->update();
    });
    setCanvasSize(QSizeF(0, 0));
    localCacheDisabled_.store(false);
    setNotify(true);
    if (auto* application = QCoreApplication::instance()) {
        // The connection belongs to the application object, which outlives processors, so its
        // handle is kept for the destructor to disconnect.
        terminateConnection_ = QObject::connect(application, &QCoreApplication::aboutToQuit, application, [weakSelf] {
            if (auto self = weakSelf.lock())
                self->applicationWillTerminate();
        });
    }
    QXComputeUnitsManager::sharedManager().registerComputeUnit(this);
}

// Builds the layer objects, crop and active layer from an engine that already has them. A null
// engine is logged and changes nothing.
void QXKordProcessor::initWithKordProcessor(const QXKordProcessorHandle& engine)
{
    if (!engine) {
        QX_LOG(QStringLiteral("no engine processor to wrap"));
        return;
    }
    {
        std::lock_guard lock(engineMutex_);
        cppProcessor_ = engine;
    }
    const kord::CropDescription crop = engine->getCropDescription();
    // Without an engine crop cropDescription_ is left as it was. Otherwise the engine's rectangle
    // is converted with its canvas size before it is stored.
    if (!(crop == kord::CropDescriptionNone)) {
        const kord::_Size<int> canvas = engine->canvasSize();
        const kord::_Rect<double> rect = kord::cgRectFromRectROI(
            {double(crop.rect.x), double(crop.rect.y), double(crop.rect.width), double(crop.rect.height)}, canvas);
        auto description = std::make_shared<QXWCropDescription>();
        description->setRotation(crop.angle);
        description->setCropRect(QRectF(rect.x, rect.y, rect.width, rect.height));
        cropDescription_ = description;
    }
    std::shared_ptr<QXParentLayerProtocol> self = shared_from_this();
    const std::size_t count = engine->getLayersCount();
    for (std::size_t i = 0; i < count; ++i) {
        auto cppLayer = engine->layerAtIndex(i);
        // Only top-level engine layers get a layer object here. For engine levels 0, 0, 1, 0 the
        // indexes 0, 1 and 3 are wrapped: 0 becomes the initial layer and joins layers_ only if
        // useInitialLayerAsFirst says so, while 1 and 3 always join.
        if (!cppLayer || cppLayer->level() != 0)
            continue;
        auto layer = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(cppLayer, self, engine);
        if (!layer)
            continue;
        if (i == 0) {
            initialLayer_ = layer;
            if (useInitialLayerAsFirst())
                layers_.append(layer);
        } else {
            layers_.append(layer);
        }
    }
    // Nobody observes a processor being made: the top layer becomes active silently.
    if (!layers_.isEmpty()) {
        activeLayer_ = layers_.last();
        validateActiveLayerAndSkipStateDidChangeNotification(true);
    }
}

// Goes by position because the two processors hold different layer objects. When the source's
// active layer is not in its list, or this list is too short, the present active layer stays.
void QXKordProcessor::takeActiveLayerIndexFrom(const QXKordProcessor& source)
{
    const qsizetype index = source.layers_.indexOf(source.activeLayer_);
    if (index >= 0 && index < layers_.size())
        activeLayer_ = layers_.at(index);
}

QString QXKordProcessor::description() const
{
    return QStringLiteral("<QXKordProcessor: 0x%1>").arg(quintptr(this), 0, 16);
}

platform::NotificationObject QXKordProcessor::notificationObject()
{
    return qxNotificationObject<QXImageProcessorProtocol>(this);
}

// MARK: processing queue

std::shared_ptr<platform::OperationQueue> QXKordProcessor::imageProcessingQueue()
{
    // Creation is under the lock, so threads asking at the same time get the same queue.
    std::lock_guard lock(queueMutex_);
    if (!imageProcessingQueue_)
        imageProcessingQueue_ = std::make_shared<platform::OperationQueue>(QStringLiteral("ipq_%1").arg(description()));
    return imageProcessingQueue_;
}

// Work already on the previous queue stays there. After a null queue the next imageProcessingQueue
// call makes a new one.
void QXKordProcessor::setImageProcessingQueue(const std::shared_ptr<platform::OperationQueue>& queue)
{
    std::lock_guard lock(queueMutex_);
    imageProcessingQueue_ = queue;
}

std::shared_ptr<platform::OperationQueue> QXKordProcessor::parentProcessingQueue() const
{
    // The cast is needed because reading the queue may create it.
    return const_cast<QXKordProcessor*>(this)->imageProcessingQueue();
}

void QXKordProcessor::performOnImageProcessingQueueSync(std::function<void()> block, bool sync)
{
    if (!block)
        return;
    auto queue = imageProcessingQueue();
    if (sync)
        queue->sync(std::move(block)); // inline when already on the queue
    else
        queue->async(std::move(block));
}

void QXKordProcessor::addProcessOperation(const std::shared_ptr<QXIPProcessOperation>& operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(operationsMutex_);
        // The list holds weak references. A block dropped by a queue cancel never removes its own
        // entry, so expired ones are swept here.
        std::erase_if(queuedProcessOperations_, [](const auto& entry) { return entry.expired(); });
        queuedProcessOperations_.push_back(operation);
    }
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // The block owns the operation and starts it even if the processor has gone. A cancelled
    // operation is started too: it skips its work but is marked finished, which wakes its waiters.
    imageProcessingQueue()->async([weakSelf, operation] {
        operation->start();
        if (auto self = weakSelf.lock()) {
            std::lock_guard lock(self->operationsMutex_);
            std::erase_if(self->queuedProcessOperations_, [&operation](const auto& entry) {
                auto held = entry.lock();
                return !held || held == operation;
            });
        }
    });
}

// MARK: cancellation

void QXKordProcessor::cancelImageProcessingOperations()
{
    std::lock_guard lock(operationsMutex_);
    // Cancelling the operation only stops a block that has not started; a render already in the
    // engine is reached through the interruption flag, so both are set. The handle is then
    // dropped, so a later cancel does not touch the same operation again.
    for (auto* tracked : {&processLowResOperation_, &processOriginalLowResOperation_, &processImageRectOperation_,
             &processFullSizeOperaiton_}) {
        if (*tracked) {
            (*tracked)->cancel();
            (*tracked)->processingInterrupted()->cancel();
            tracked->reset();
        }
    }
}

void QXKordProcessor::cancelProcessingQueue()
{
    cancelImageProcessingOperations();
    if (auto loading = loadingLayer())
        loading->setReadImageCanceled(true);
    // Queued work that has not started never runs (a queued suspend gate with it); then the
    // queue is resumed, so it takes new work at once.
    imageProcessingQueue()->cancelAllOperations();
    // This comes after the queue's cancel: opened earlier, the gate would let the work waiting
    // behind it start.
    releaseSuspendGate();
}

// Reaches the operations queued through addProcessOperation, not just the four tracked ones, but
// leaves their interruption flags alone.
void QXKordProcessor::cancelProcessingOperationsAndCompletions()
{
    std::lock_guard lock(operationsMutex_);
    for (const auto& entry : queuedProcessOperations_) {
        if (auto operation = entry.lock()) {
            // The completion is switched off before the cancel, so code that sees the operation
            // cancelled also sees that it must not answer.
            operation->setCancelCompletion(true);
            operation->cancel();
        }
    }
}

// Suspends by occupying the queue with a waiting block. Work queued before the gate still runs,
// and a synchronous call from another thread waits until the gate opens.
void QXKordProcessor::setSuspendProcessing(bool suspend)
{
    if (!suspend) {
        releaseSuspendGate();
        return;
    }
    std::shared_ptr<SuspendGate> gate;
    {
        std::lock_guard lock(queueMutex_);
        // Suspends do not add up: after two of them a single resume opens the queue.
        if (suspendGate_)
            return;
        gate = suspendGate_ = std::make_shared<SuspendGate>();
    }
    // The gate holds the queue: what is queued behind it waits until it opens.
    imageProcessingQueue()->async([gate] {
        std::unique_lock lock(gate->mutex);
        // Testing the flag covers a gate opened before this block began, which would otherwise
        // wait for a signal already sent.
        gate->released.wait(lock, [&gate] { return gate->open; });
    });
}

void QXKordProcessor::releaseSuspendGate()
{
    std::shared_ptr<SuspendGate> gate;
    {
        std::lock_guard lock(queueMutex_);
        // Taking the gate out under the lock leaves it to one caller to open, and lets the next
        // suspend make a fresh one.
        gate.swap(suspendGate_);
    }
    if (!gate)
        return;
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->released.notify_all();
}

void QXKordProcessor::cancelImageReader()
{
    QXImageReader::sharedReader().cancelAll();
}

void QXKordProcessor::cancelWithCompletionHandler(std::function<void()> completion)
{
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // The report is queued after the cancel, so the cancel cannot drop it. A processor that
    // has gone meanwhile does not answer.
    performMainThreadBlock([weakSelf, completion] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->cancelProcessingQueue();
        self->imageProcessingQueue()->async([weakSelf, completion] {
            if (weakSelf.expired())
                return;
            if (completion)
                completion();
        });
    });
}

void QXKordProcessor::applicationWillTerminate()
{
    cancelProcessingQueue();
}

// MARK: processing state

void QXKordProcessor::increaseProcessingCounter()
{
    // The lock covers the count and the status together; otherwise two threads could post start
    // and end in an order that does not match the count.
    std::lock_guard lock(counterMutex_);
    processingCounter_.fetch_add(1);
    validateProcessingStatus();
}

void QXKordProcessor::decreaseProcessingCounter()
{
    std::lock_guard lock(counterMutex_);
    // An unmatched decrease is ignored, since the unsigned count would wrap round from zero to its
    // largest value.
    if (processingCounter_.load() == 0)
        return;
    processingCounter_.fetch_sub(1);
    validateProcessingStatus();
}

// Stores the count only; processing_ is not updated and nothing is posted.
void QXKordProcessor::setProcessingCounter(std::uint64_t counter)
{
    std::lock_guard lock(counterMutex_);
    processingCounter_.store(counter);
}

void QXKordProcessor::validateProcessingStatus()
{
    setProcessing(processingCounter_.load() != 0);
}

void QXKordProcessor::setProcessing(bool processing)
{
    // Only a real change posts. Counts of 0, 1, 2, 1, 0 give one start at the first step and one
    // end at the last.
    if (processing_.exchange(processing) == processing)
        return;
    mainThredPostNotificationName(processing ? QXImageProcessorDidStartProcessingNotification
                                             : QXImageProcessorDidEndProcessingNotification,
        notificationObject());
}

std::shared_ptr<QXIPProcessOperation> QXKordProcessor::processLowResOperation() const
{
    // The handle is copied under the lock because a cancel may reset it from another thread; the
    // copy keeps the operation alive for the caller.
    std::lock_guard lock(operationsMutex_);
    return processLowResOperation_;
}

void QXKordProcessor::setProcessLowResOperation(const std::shared_ptr<QXIPProcessOperation>& operation)
{
    std::lock_guard lock(operationsMutex_);
    // Replacing the handle does not cancel the operation it held, and
    // cancelImageProcessingOperations no longer reaches that one. The other three setters work the
    // same way.
    processLowResOperation_ = operation;
}

std::shared_ptr<QXIPProcessOperation> QXKordProcessor::processOriginalLowResOperation() const
{
    std::lock_guard lock(operationsMutex_);
    return processOriginalLowResOperation_;
}

void QXKordProcessor::setProcessOriginalLowResOperation(const std::shared_ptr<QXIPProcessOperation>& operation)
{
    std::lock_guard lock(operationsMutex_);
    processOriginalLowResOperation_ = operation;
}

std::shared_ptr<QXIPProcessOperation> QXKordProcessor::processImageRectOperation() const
{
    std::lock_guard lock(operationsMutex_);
    return processImageRectOperation_;
}

void QXKordProcessor::setProcessImageRectOperation(const std::shared_ptr<QXIPProcessOperation>& operation)
{
    std::lock_guard lock(operationsMutex_);
    processImageRectOperation_ = operation;
}

std::shared_ptr<QXIPProcessOperation> QXKordProcessor::processFullSizeOperaiton() const
{
    std::lock_guard lock(operationsMutex_);
    return processFullSizeOperaiton_;
}

void QXKordProcessor::setProcessFullSizeOperaiton(const std::shared_ptr<QXIPProcessOperation>& operation)
{
    std::lock_guard lock(operationsMutex_);
    processFullSizeOperaiton_ = operation;
}

// MARK: memory

void QXKordProcessor::clearMemory()
{
    previewsCache()->removeAllObjects();
    thumbnailsCache()->removeAllObjects();
    originalRoiCache()->removeAllObjects();
    setOriginalLowResImage(nullptr);
    setOriginalCroppedLowResImage(nullptr);
    // A zero size means not known, so the next canvasSize call asks the engine again.
    setCanvasSize(QSizeF(0, 0));
    clearKordCache();
}

void QXKordProcessor::clearKordCache()
{
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // The engine is cleared on its queue, behind renders already waiting there, and the caller
    // does not wait for it.
    imageProcessingQueue()->async([weakSelf] {
        if (auto self = weakSelf.lock())
            if (auto engine = self->cppProcessor())
                engine->clearCache();
    });
    mainThredPostNotificationName(kQXImageProcessorDidClearKordCache, notificationObject());
}

void QXKordProcessor::reset()
{
    // An initial layer that is also in layers_ is reset twice, so a layer's reset has to allow for
    // that.
    if (initialLayer_)
        initialLayer_->reset();
    for (const auto& layer : layers_)
        layer->reset();
}

// MARK: geometry

QSizeF QXKordProcessor::canvasSize()
{
    {
        std::lock_guard lock(canvasMutex_);
        if (canvasSize_ != QSizeF(0, 0))
            return canvasSize_;
    }
    kord::_Size<int> size {};
    // The canvas lock is not held during this wait: queue work that itself needs the canvas size
    // would otherwise block for good. The locals can be captured by reference because the call is
    // synchronous.
    performOnImageProcessingQueueSync([&size, this] {
        if (auto engine = cppProcessor())
            size = engine->canvasSize();
    },
        true);
    std::lock_guard lock(canvasMutex_);
    canvasSize_ = QSizeF(size.width, size.height);
    return canvasSize_;
}

void QXKordProcessor::setCanvasSize(const QSizeF& size)
{
    std::lock_guard lock(canvasMutex_);
    canvasSize_ = size;
}

QSizeF QXKordProcessor::imageSize()
{
    // An identity crop counts as no crop, and the full canvas size is used.
    if (cropDescription_ && !cropDescription_->isIdentity())
        return cropDescription_->cropRect().size();
    return canvasSize();
}

int QXKordProcessor::imageWidth() const
{
    auto result = lastResult();
    return result ? result->width() : 0;
}

int QXKordProcessor::imageHeight() const
{
    auto result = lastResult();
    return result ? result->height() : 0;
}

QSizeF QXKordProcessor::lowResSize()
{
    const QSizeF canvas = canvasSize();
    // Fractions are cut off, so the result never exceeds the scaled canvas. At a scale of 0.25 a
    // canvas of 4001 by 3001 gives 1000 by 750.
    return QSizeF(std::floor(canvas.width() * lowResScale()), std::floor(canvas.height() * lowResScale()));
}

QRectF QXKordProcessor::lowResRect() const
{
    if (!cropDescription_)
        return QRectF();
    const QRectF rect = cropDescription_->cropRect();
    // Position and size are rounded down separately, so the far edge can fall short of the scaled
    // one: at a scale of 0.5, x 3 and width 3 become 1 and 1, ending at 2 where the exact edge is
    // 3. Without a crop description the rectangle is empty.
    return QRectF(std::floor(rect.x() * lowResScale()), std::floor(rect.y() * lowResScale()),
        std::floor(rect.width() * lowResScale()), std::floor(rect.height() * lowResScale()));
}

std::uint64_t QXKordProcessor::orientation()
{
    std::uint64_t expected = 0;
    // Zero stands for not set and becomes 1 on the first read; the exchange leaves a value set
    // meanwhile by another thread alone.
    orientation_.compare_exchange_strong(expected, 1);
    return orientation_.load();
}

std::shared_ptr<QXWCropDescription> QXKordProcessor::cropDescription() const
{
    return cropDescription_;
}

void QXKordProcessor::setCropDescriptionSilent(const std::shared_ptr<QXWCropDescription>& crop)
{
    cropDescription_ = crop;
    // The cropped low-resolution picture belongs to the previous crop, so it goes with it. No
    // notification is sent.
    setOriginalCroppedLowResImage(nullptr);
}

// MARK: engine access

QXKordProcessorHandle QXKordProcessor::cppProcessor() const
{
    // The caller gets its own handle, so the engine stays alive for it even if
    // initWithKordProcessor swaps in another one.
    std::lock_guard lock(engineMutex_);
    return cppProcessor_;
}

QXKordImageHandle QXKordProcessor::originalImage() const
{
    auto engine = cppProcessor();
    return engine ? engine->getOriginalImage() : nullptr;
}

QXKordImageDataHandle QXKordProcessor::originalImageForPreview() const
{
    auto engine = cppProcessor();
    return engine ? engine->getOriginalImageWithRawDevelop(false, true) : nullptr;
}

QXKordImageDataHandle QXKordProcessor::lastResult() const
{
    auto engine = cppProcessor();
    return engine ? engine->getLastResult() : nullptr;
}

QXKordImageDataHandle QXKordProcessor::lastResultThumbnail() const
{
    auto engine = cppProcessor();
    return engine ? engine->getLastResultThumbnail() : nullptr;
}

void QXKordProcessor::update()
{
    // The block keeps the processor alive until it has run.
    auto self = shared_from_this();
    platform::performOnMainThread([self] {
        // The caches are emptied and the load state refreshed before anything is posted, so
        // observers that react at once do not meet old results.
        self->previewsCache()->removeAllObjects();
        self->thumbnailsCache()->removeAllObjects();
        self->originalRoiCache()->removeAllObjects();
        if (auto image = std::dynamic_pointer_cast<QXIPImageLayer>(self->initialLayer_))
            image->update();
        self->updateLoadStateFromLayer(self->initialLayer_);
        platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorDidUpdate, self->notificationObject());
        self->setNeedsDisplayWithInfo(QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorLoadStateDidChangeNotification}});
    },
        false);
}

// MARK: layers

void QXKordProcessor::setActiveLayerAndSkipStateDidChangeNotification(const std::shared_ptr<QXIPLayer>& layer, bool skip)
{
    // Null, a layer outside the list and the layer already active are ignored, with no history
    // entry and no notification.
    if (!layer || !layers_.contains(layer) || activeLayer_ == layer)
        return;
    // The history entry is registered while the previous layer is still the active one.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("%1: Activated").arg(layer->name()));
    activeLayer_ = layer;
    // If a layer is being edited, editing follows the active layer, with null passed for one that
    // cannot be edited. If none is, activation does not start editing.
    if (editedLayer_)
        setEditedLayer(canEditLayer(layer) ? layer : nullptr);
    validateActiveLayerAndSkipStateDidChangeNotification(skip);
    setNeedsDisplayWithInfo(QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorActiveLayerDidChange}});
    mainThredPostNotificationName(kQXImageProcessorActiveLayerDidChange, notificationObject());
}

void QXKordProcessor::setEditedLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (layer == editedLayer_ || !canEditLayer(layer))
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.postNotificationName(kQXImageProcessorEditedLayerWillChange, notificationObject());
    // Drawing is finished while editedLayer_ still names the old layer, so the strokes end on the
    // layer they were made on.
    finishDrawing();
    editedLayer_ = layer;
    center.postNotificationName(kQXImageProcessorEditedLayerDidChange, notificationObject());
}

// Brings the engine's flat layer list in step with the layer tree. It keeps the part at the start
// that already matches, removes the rest and adds the wanted layers from there. With A, B, C, D in
// the engine and A, C, D wanted, A stays, B, C and D are removed, then C and D are added.
void QXKordProcessor::doKordLayersValidation()
{
    if (!initialLayer_)
        return;
    QXLayerList sequence;
    // An initial layer kept outside layers_ still goes first in the engine. The sequence is
    // gathered on the calling thread, so the queue block works on its own copy and does not read
    // layers_.
    if (!layers_.contains(initialLayer_))
        sequence.append(initialLayer_->kordWaySublayers());
    for (const auto& layer : layers_)
        sequence.append(layer->kordWaySublayers());
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, sequence] {
        auto self = weakSelf.lock();
        auto engine = self ? self->cppProcessor() : nullptr;
        if (!engine)
            return;
        const std::size_t count = engine->getLayersCount();
        const std::size_t length = std::size_t(sequence.size());
        std::size_t i = 0;
        while (i < count && i < length && engine->layerAtIndex(i) == sequence.at(qsizetype(i))->cppLayer())
            ++i;
        // As i cannot exceed length, this holds only when both lists are equally long and match.
        // With 2 engine layers and 3 wanted, a full match of the first 2 goes on to add the third.
        if (i == count && count >= length) {
            self->kordLayersValidationFailures_.store(0);
            return;
        }
        // Each removal moves the next layer down to index i. A refused removal ends the loop,
        // which would otherwise never finish.
        while (engine->getLayersCount() > i)
            if (!engine->removeLayer(engine->layerAtIndex(i)))
                break;
        for (std::size_t j = i; j < length; ++j) {
            auto cppLayer = sequence.at(qsizetype(j))->cppLayer();
            if (!cppLayer) {
                QX_LOG(QStringLiteral("KORD LAYERS VALIDATION FAILED"));
                // A layer that never gets an engine layer must not keep the retries going.
                const int failures = self->kordLayersValidationFailures_.fetch_add(1) + 1;
                // With a limit of 3, the first three failures in a row each schedule another try
                // and the fourth gives up. The count then starts again from zero for later
                // validations.
                if (failures > kKordLayersValidationRetries) {
                    QX_LOG(QStringLiteral("KORD LAYERS VALIDATION GAVE UP after %1 retries").arg(kKordLayersValidationRetries));
                    self->kordLayersValidationFailures_.store(0);
                    mainThredPostNotificationName(kQXImageProcessorLayersValidationDidFail, self->notificationObject());
                    return;
                }
                // The retry gathers the sequence afresh, so it takes in layer changes made since.
                // Layers added before the missing one stay in the engine and count as matching
                // next time.
                platform::performOnMainThread([weakSelf] {
                    if (auto again = weakSelf.lock())
                        again->scheduleKordLayersValidation();
                },
                    false);
                return;
            }
            engine->addLayer(cppLayer, SIZE_MAX);
        }
        self->kordLayersValidationFailures_.store(0);
    });
}

void QXKordProcessor::scheduleKordLayersValidation()
{
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // The name must equal the one the destructor cancels.
    scheduleOperationAfterDelay(this, QStringLiteral("doKordLayersValidation"), 0.2, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->doKordLayersValidation();
    });
}

// MARK: state notifications

std::shared_ptr<QXNotificationQueue> QXKordProcessor::notificationQueue()
{
    // Made on first use because shared_from_this needs an owned processor. The sender is held
    // weakly, so the queue does not keep its owner alive.
    if (!notificationQueue_)
        notificationQueue_ = QXNotificationQueue::initWithNotificationNameSender(
            kQXImageProcessorStateDidChange, std::weak_ptr<QXImageProcessorProtocol>(shared_from_this()));
    return notificationQueue_;
}

void QXKordProcessor::setNeedsDisplayWithInfo(const QXNotificationQueue::Info& info)
{
    notificationQueue()->queueNotificationWithInfo(info);
}

void QXKordProcessor::setNotify(bool notify)
{
    if (notify == notify_)
        return;
    // While this is off, childDidChangeStateInfo passes no changes on either; its cache, editing
    // and engine list work still runs.
    notify_ = notify;
    notificationQueue()->setAllowsSendingNotifications(notify);
}

void QXKordProcessor::forcePostStateNotifications()
{
    notificationQueue()->forcePostDefferedNotifications();
}

void QXKordProcessor::setPostStateNotificationsSuspended(bool suspended)
{
    notificationQueue()->setSuspended(suspended);
}

// Joins the layer hashes, the active layer's index, an optional crop hash and the orientation with
// colons. Layers hashing to a and b, an initial layer i outside the list, b active, no crop and
// orientation 1 give a:b:i:1:1.
QString QXKordProcessor::stateHashWithCropInfo(bool cropInfo)
{
    QXLayerList stack = layers_;
    if (!useInitialLayerAsFirst() && initialLayer_)
        stack.append(initialLayer_);
    QString key;
    for (const auto& layer : stack)
        key += key.isEmpty() ? layer->stateHash() : QStringLiteral(":%1").arg(layer->stateHash());
    if (activeLayer_) {
        const qsizetype index = layers_.indexOf(activeLayer_);
        // The index makes the key differ when only the active layer changes.
        if (index >= 0)
            key += QStringLiteral(":%1").arg(index);
    }
    if (cropInfo && cropDescription_)
        key += QStringLiteral(":%1").arg(md5(plistSerialization(cropDescription_->cropDescriptionDictionary())));
    // orientation() turns an unset value into 1, so unset and 1 share a key.
    key += QStringLiteral(":%1").arg(orientation());
    return key;
}

QString QXKordProcessor::stateIDWithCropInfo(bool cropInfo)
{
    // Adds the two pixel display switches as 0 or 1: the hash a:b:i:1:1 with hot pixels shown and
    // cold ones not gives a:b:i:1:1:1:0.
    return QStringLiteral("%1:%2:%3").arg(stateHashWithCropInfo(cropInfo)).arg(int(showHotPixels_)).arg(int(showColdPixels_));
}

// MARK: parent side

void QXKordProcessor::childWillChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info)
{
    Q_UNUSED(child);
    // Only a layer state change that asks for progress goes further, and only if progress is not
    // already on.
    if (info.value(kQXChangeTypeStateInfoKey).toString() != QXLayerDidChangeStateNotification
        || !info.value(QXLayerDidChangeStateNeedProgress).toBool() || needProgressForChangingState())
        return;
    auto manager = historyManager();
    if (!manager || !manager->applyingHistoryLevel())
        return;
    // Set before the post, so that further layers changing in the same restore do not announce it
    // again.
    setNeedProgressForChangingState(true);
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorHardStateStartChangeNotification,
        notificationObject());
}

// Acts on a child's change in a fixed order: editing and caches first, then the engine's layer
// list, and the state notification last, so observers hear of it after the processor's own state
// is settled.
void QXKordProcessor::childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info)
{
    const QString kind = info.value(kQXChangeTypeStateInfoKey).toString();
    if (kind == QXLayerDidChangeSublayersNotification) {
        if (info.value(kQXRemoveLayerKey).toBool()) {
            // The cast gives null for a missing entry or another kind of layer, hence the tests of
            // removed below.
            auto removed = std::dynamic_pointer_cast<QXIPLayer>(info.value(kQXModifyedLayer).value<std::shared_ptr<QXLayerProtocol>>());
            if (removed && removed->identifier() == kQXDevelopAdjustmentLayerIdentifier)
                clearMemory();
            // Editing also ends when the edited layer goes away as part of a removed parent.
            if (editedLayer_ && removed && editedLayer_->belongsTo(removed))
                setEditedLayer(nullptr);
        } else if (editedLayer_) {
            // For other list changes the edited layer may be named singly or within a list; either
            // one ends editing.
            bool modified = info.value(kQXModifyedLayer).value<std::shared_ptr<QXLayerProtocol>>() == editedLayer_;
            for (const QVariant& entry : info.value(kQXModifyedLayers).toList())
                modified = modified || entry.value<std::shared_ptr<QXLayerProtocol>>() == editedLayer_;
            if (modified)
                setEditedLayer(nullptr);
        }
    }
    if (kind == kQXImageLayerPositionDidChange) {
        // A layer outside the list (the initial layer) has no index to announce.
        const qsizetype index = layers_.indexOf(std::dynamic_pointer_cast<QXIPLayer>(child));
        if (index >= 0)
            mainThredPostNotificationName(kQXImageProcessorFiltersArrangementDidChange, notificationObject(),
                {{QXSublayersIndexes, QVariant::fromValue(QXIndexSet {qint64(index)})}});
    }
    // The presence of the key decides, not its value, and only the previews are dropped.
    if (info.contains(kQXLayerMaskSettingsDidChange))
        previewsCache()->removeAllObjects();
    if (kind == QXLayerDidChangeSublayersNotification)
        doKordLayersValidation();
    // A change marked for sync notification is posted at once; others wait in the notification
    // queue.
    if (notify_) {
        if (info.value(kQXProcessingSyncNotifyKey).toBool())
            notificationQueue()->forcePostNotificationWithInfo(info);
        else
            setNeedsDisplayWithInfo(info);
    }
}

void QXKordProcessor::childInvalidated(const std::shared_ptr<QXStateChild>& child)
{
    Q_UNUSED(child);
    // One invalid child marks the whole processor invalid.
    setInvalid(true);
}
