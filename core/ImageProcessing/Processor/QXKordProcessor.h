#pragma once

#include "core/ImageProcessing/Engine/QXKordHandles.h"
#include "core/ImageProcessing/History/QXHistoryManagerDelegate.h"
#include "core/ImageProcessing/Layers/QXLayerStateModelProtocol.h"
#include "core/ImageProcessing/Processor/QXIPProcessOperation.h"
#include "core/ImageProcessing/Processor/QXIPProcessParams.h"
#include "core/ImageProcessing/Processor/QXImageReadingSettings.h"
#include "core/ImageProcessing/Processor/QXKordCache.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "core/ImageProcessing/Processor/QXNotificationQueue.h"
#include "frameworks/QXComputeUnitsManager.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// The image processor of one document: one engine processor, the layer tree above it, one
// serial processing queue "ipq_..." on which every engine call runs, and the notification
// queue that announces state changes on the main thread. Made only through make().
class QXIPImage;
class QXIPImageLayer;
class QXExifInfo;
class QXIPMask;
class QXCloneAndStampProcessor;

class QXKordProcessor : public QXImageProcessorProtocol,
                        public QXComputeUnit,
                        public QXHistoryManagerDelegate,
                        public std::enable_shared_from_this<QXKordProcessor> {
public:
    // A processor over a new engine processor, with the engine's update callback installed.
    template<class T = QXKordProcessor>
    static std::shared_ptr<T> make()
    {
        auto processor = std::shared_ptr<T>(new T());
        processor->init();
        return processor;
    }
    // A processor whose initial layer is the picture read now from the file (none when the
    // file cannot be read).
    template<class T = QXKordProcessor>
    static std::shared_ptr<T> makeWithURL(const QUrl& url)
    {
        auto processor = make<T>();
        processor->initWithURL(url);
        return processor;
    }
    // Over an existing engine processor, shared: its top-level layers are wrapped (index 0
    // becomes the initial layer) and the upper one is active. No update callback is installed.
    template<class T = QXKordProcessor>
    static std::shared_ptr<T> makeWithKordProcessor(const QXKordProcessorHandle& engine)
    {
        auto processor = make<T>();
        processor->initWithKordProcessor(engine);
        return processor;
    }
    // An independent copy: a deep copy of the source's engine processor, wrapped.
    template<class T = QXKordProcessor>
    static std::shared_ptr<T> makeWithImageProcessor(QXKordProcessor& source)
    {
        auto processor = makeWithKordProcessor<T>(std::make_shared<kord::ImageProcessor>(*source.cppProcessor()));
        processor->takeActiveLayerIndexFrom(source);
        return processor;
    }

    ~QXKordProcessor() override;
    QXKordProcessor(const QXKordProcessor&) = delete;
    QXKordProcessor& operator=(const QXKordProcessor&) = delete;

    // Processing queue
    std::shared_ptr<platform::OperationQueue> imageProcessingQueue();
    void setImageProcessingQueue(const std::shared_ptr<platform::OperationQueue>& queue);
    void performOnImageProcessingQueueSync(std::function<void()> block, bool sync) override;
    // Runs the block at once on the calling thread.
    void performBlock(const std::function<void()>& block)
    {
        if (block)
            block();
    }
    // Queues a render; cancelProcessingOperationsAndCompletions finds it while it waits or runs.
    void addProcessOperation(const std::shared_ptr<QXIPProcessOperation>& operation);

    // Cancellation
    void cancelProcessingQueue() override;
    void cancelImageProcessingOperations() override;
    void cancelProcessingOperationsAndCompletions() override;
    // While suspended, queued work waits; the running operation finishes.
    void setSuspendProcessing(bool suspend) override;
    void cancelImageReader() override;
    // Cancels on the main thread, then reports on the processing queue behind what was queued.
    void cancelWithCompletionHandler(std::function<void()> completion) override;
    void applicationWillTerminate();

    // Processing counter: exact under concurrent changes; the start and end notifications
    // are posted on the main thread.
    void increaseProcessingCounter() override;
    void decreaseProcessingCounter() override;
    void validateProcessingStatus();
    bool isProcessing() const override { return processing_.load(); }
    void setProcessing(bool processing);
    std::uint64_t processingCounter() const { return processingCounter_.load(); }
    void setProcessingCounter(std::uint64_t counter);
    bool isInvalid() const override { return invalid_.load(); }
    void setInvalid(bool invalid) { invalid_.store(invalid); }

    // Switches
    bool isLocalCacheDisabled() const override { return localCacheDisabled_.load(); }
    void setLocalCacheDisabled(bool disabled) override { localCacheDisabled_.store(disabled); }
    bool isLowResMode() const override { return lowResMode_.load(); }
    void setLowResMode(bool on) override { lowResMode_.store(on); }
    bool isQuickPreviewMode() const override { return quickPreviewMode_.load(); }
    void setQuickPreviewMode(bool on) override { quickPreviewMode_.store(on); }
    bool isProcessorCacheEnabled() const override { return processorCacheEnabled_.load(); }
    void setProcessorCacheEnabled(bool on) override { processorCacheEnabled_.store(on); }
    bool isExportMode() const override { return exportMode_.load(); }
    void setExportMode(bool on) override { exportMode_.store(on); }
    bool isWorkInBackground() const { return workInBackground_.load(); }
    void setWorkInBackground(bool on) { workInBackground_.store(on); }
    bool needProgressForChangingState() const { return needProgressForChangingState_.load(); }
    void setNeedProgressForChangingState(bool need) { needProgressForChangingState_.store(need); }

    // Tracked renders
    std::shared_ptr<QXIPProcessOperation> processLowResOperation() const;
    void setProcessLowResOperation(const std::shared_ptr<QXIPProcessOperation>& operation);
    std::shared_ptr<QXIPProcessOperation> processOriginalLowResOperation() const;
    void setProcessOriginalLowResOperation(const std::shared_ptr<QXIPProcessOperation>& operation);
    std::shared_ptr<QXIPProcessOperation> processImageRectOperation() const;
    void setProcessImageRectOperation(const std::shared_ptr<QXIPProcessOperation>& operation);
    std::shared_ptr<QXIPProcessOperation> processFullSizeOperaiton() const;
    void setProcessFullSizeOperaiton(const std::shared_ptr<QXIPProcessOperation>& operation);

    // Memory
    void clearMemory() override;
    void clearKordCache() override;
    // Detaches every layer from the engine processor.
    void reset();

    // Geometry
    QSizeF canvasSize() override;
    void setCanvasSize(const QSizeF& size);
    QSizeF imageSize() override;
    int imageWidth() const;
    int imageHeight() const;
    static constexpr double lowResScale() { return 0.3; }
    QSizeF lowResSize();
    QRectF lowResRect() const;
    std::uint64_t orientation() override;
    void setOrientationSilent(std::uint64_t orientation) override { orientation_.store(orientation); }
    std::shared_ptr<QXWCropDescription> cropDescription() const override;
    // Stores the crop; the engine and the notifications follow with the display settings.
    void setCropDescriptionSilent(const std::shared_ptr<QXWCropDescription>& crop);
    void setOriginalCroppedLowResImage(const std::shared_ptr<QXImageProtocol>& image);
    bool showHotPixels() const override { return showHotPixels_; }
    void setShowHotPixelsSilent(bool show) { showHotPixels_ = show; }
    bool showColdPixels() const override { return showColdPixels_; }
    void setShowColdPixelsSilent(bool show) { showColdPixels_ = show; }

    // Display settings. Fields change at once; the engine follows on the processing queue.
    // An orientation outside 1..8 is logged and ignored.
    void setOrientation(std::uint64_t orientation);
    // Commands: 0 quarter turn counter-clockwise, 1 clockwise, 2 mirror left to right,
    // 3 mirror top to bottom; other commands are ignored.
    void rotateFlip(std::uint64_t command);
    // None or an identity crop shows the whole canvas.
    void setCropDescription(const std::shared_ptr<QXWCropDescription>& crop);
    bool showMask() const { return showMask_.load(); }
    void setShowMask(bool show);
    void setShowHotPixels(bool show);
    void setShowColdPixels(bool show);
    // 0 none, 1 and 2 the two pixel overlays; the engine gets 0 for any other value.
    std::uint64_t overlayPixelsType() const { return overlayPixelsType_.load(); }
    void setOverlayPixelsType(std::uint64_t type);
    // Ends the painting on the edited layer's mask.
    void finishDrawing();
    // Gives a look's layers and its UUID to `layer`, or to the active layer when none.
    virtual void applyPresetWithLayersPresetUUIDOnLayer(const QXLayerList& layers, const QString& presetUUID,
        const std::shared_ptr<QXIPLayer>& layer);
    // Stores every top-level layer's pending mask strokes as mask files (all layers are
    // asked); true when one of them stored something.
    bool migrateBrushStackToLayerMask();
    // The EXIF record of the picture; none before one is loaded.
    std::shared_ptr<QXExifInfo> exifInfo() const;

    // Engine access (on the caller's thread)
    QXKordProcessorHandle cppProcessor() const;
    QXKordImageHandle originalImage() const;
    virtual QXKordImageDataHandle originalImageForPreview() const;
    QXKordImageDataHandle lastResult() const;
    QXKordImageDataHandle lastResultThumbnail() const;

    // Hooks of the flavours
    // The reading switches of this processor's flavour; unset ones follow the process.
    const QXImageReadingSettings& readingSettings() const { return readingSettings_; }
    void setReadingSettings(const QXImageReadingSettings& settings) { readingSettings_ = settings; }
    virtual bool useInitialLayerAsFirst() const { return false; }
    virtual bool canEditLayer(const std::shared_ptr<QXIPLayer>&) const { return true; }
    virtual void updateProgress(double) { }

    // Engine update: the main-thread half of the engine's callback.
    void update();

    // Layers
    QXLayerList layers() const override { return layers_; }
    QXLayerList& mutableLayers() { return layers_; }
    std::shared_ptr<QXIPLayer> initialLayer() const override { return initialLayer_; }
    // Makes the layer the bottom of the edit (the previous one leaves the list) and
    // announces it at once on the calling thread; nothing when it already is.
    virtual void setInitialLayer(const std::shared_ptr<QXIPLayer>& layer);
    bool isLoaded() const { return initialLayer_ != nullptr; }
    // 0 none (or an unknown engine state), 1..4 the image layer's load state 0..3 plus one.
    std::uint32_t loadedImageState() const { return loadedImageState_.load(); }
    void setLoadedImageState(std::uint32_t state) { loadedImageState_.store(state); }
    void updateLoadStateFromLayer(const std::shared_ptr<QXIPLayer>& layer);
    std::shared_ptr<QXIPLayer> loadingLayer() const;
    void setLoadingLayer(const std::shared_ptr<QXIPLayer>& layer);
    // A new plain adjustment layer on top of the list.
    std::shared_ptr<QXIPLayer> createLayer();
    void addLayerToIndex(const std::shared_ptr<QXIPLayer>& layer, qsizetype index);
    void removeLayer(const std::shared_ptr<QXIPLayer>& layer);
    // Drops the top of the list and nothing else.
    void forceRemoveLastLayer();
    std::shared_ptr<QXIPLayer> activeLayer() const override { return activeLayer_; }
    void setActiveLayerAndSkipStateDidChangeNotification(const std::shared_ptr<QXIPLayer>& layer, bool skip);
    std::shared_ptr<QXIPLayer> editedLayer() const override { return editedLayer_; }
    void setEditedLayer(const std::shared_ptr<QXIPLayer>& layer) override;
    // Brings the engine's flat layer list in step with the tree. A layer without an engine
    // layer stops it; it is tried again 0.2 s later, at most kKordLayersValidationRetries
    // times in a row, and then reported (log and kQXImageProcessorLayersValidationDidFail).
    void doKordLayersValidation();
    void scheduleKordLayersValidation();
    static constexpr int kKordLayersValidationRetries = 10;
    int kordLayersValidationFailures() const { return kordLayersValidationFailures_.load(); }

    // Layer list: position 0 is the bottom, next to the initial layer.
    // "<base> <n>" with n one above the highest number in use (at least `start`).
    QString incrementedLayerNameStartIndex(const QString& base, std::uint64_t start) const;
    virtual std::shared_ptr<QXIPLayer> createLayerAtIndex(qsizetype index);
    virtual std::shared_ptr<QXIPLayer> createImageLayerAtIndex(qsizetype index) { return createLayerAtIndexWithType(index, QXLayerTypeDefault); }
    virtual std::shared_ptr<QXIPLayer> createLayerAtIndexWithType(qsizetype index, QXLayerType type);
    // An image layer sharing the initial layer's history texture, named after the image.
    virtual std::shared_ptr<QXIPLayer> createOriginalImageLayerAtIndexWithImageName(qsizetype index, const QString& imageName);
    // None for level 0.
    std::shared_ptr<QXIPLayer> createSharpenLayerWithLevelAtIndex(std::uint64_t level, qsizetype index);
    bool canAddNewLayers() const;
    bool canAddNewFilters() const;
    void addLayer(const std::shared_ptr<QXIPLayer>& layer) { addLayerToIndex(layer, layers_.size()); }
    // `index` must be a position of the list.
    void moveLayerToIndex(const std::shared_ptr<QXIPLayer>& layer, qsizetype index);
    virtual bool canDuplicateLayer(const std::shared_ptr<QXIPLayer>& layer) const;
    // A copy right above the layer, with its transform, made active.
    void duplicateLayer(const std::shared_ptr<QXIPLayer>& layer);
    // The last remaining layer cannot be removed.
    virtual bool canRemoveLayer(const std::shared_ptr<QXIPLayer>& layer) const;
    void removeLastLayer();
    // Merge modes of mergeLayersWithIndexesLeaveStateCompletion.
    enum QXMergeMode : std::uint64_t {
        QXMergeModeSelected = 0,
        QXMergeModeVisible = 1,
        QXMergeModeStamp = 2,
        QXMergeModeRasterize = 3,
    };
    // Renders the range with what lies below it and replaces it by one image layer. A render
    // without an image keeps every layer and answers none. Callers register the history step.
    void mergeLayersWithIndexesLeaveStateCompletion(const QXIndexSet& indexes, std::uint64_t mode,
        std::function<void(const std::shared_ptr<QXIPLayer>&)> completion);
    // The topmost enabled picture layer at or below the active layer, else the initial layer.
    std::shared_ptr<QXIPLayer> getLastTextureLayer() const;
    void setActiveLayer(const std::shared_ptr<QXIPLayer>& layer) { setActiveLayerAndSkipStateDidChangeNotification(layer, false); }
    void validateActiveLayerAndSkipStateDidChangeNotification(bool skip);
    // A new adjustment layer holding the layers, on top.
    void applyLayers(const QXLayerList& layers);

    // History delegate: one "<historyPath>/<uuid>.state" property list per step. Calls from a
    // manager other than the processor's own are refused. A state that cannot be read keeps
    // the live edit and answers nothing.
    void historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    // Deletes the resources no other step names, then the state file.
    void historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid) override;
    // Plain names of files in the resources folder only.
    std::optional<QStringList> historyManagerAllTexturesFromStateUUID(QXHistoryManagerProtocol& manager,
        const QString& uuid) override;
    // The resource names the state file references; a flavour may add its own.
    virtual QStringList allTexturesFromStateUUID(const QString& uuid);
    virtual std::shared_ptr<QXLayerStateModelProtocol> layerStateWithInfoForLayer(const QVariantMap& info,
        const std::shared_ptr<QXIPLayer>& layer) const;
    // The first layer whose current snapshot has the state's identifier.
    static std::shared_ptr<QXIPLayer> findLayerWithStateFromLayers(const std::shared_ptr<QXLayerStateModelProtocol>& state,
        const QXLayerList& layers);

    // State notifications
    std::shared_ptr<QXNotificationQueue> notificationQueue();
    void setNotificationQueue(const std::shared_ptr<QXNotificationQueue>& queue) { notificationQueue_ = queue; }
    void setNeedsDisplay() override { setNeedsDisplayWithInfo(std::nullopt); }
    void setNeedsDisplayWithInfo(const QXNotificationQueue::Info& info);
    bool notify() const override { return notify_; }
    void setNotify(bool notify) override;
    void forcePostStateNotifications() override;
    void setPostStateNotificationsSuspended(bool suspended) override;
    QString stateHashWithCropInfo(bool cropInfo) override;
    QString stateIDWithCropInfo(bool cropInfo) override;

    // Parent side of the layer tree
    void childWillChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) override;
    void childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) override;
    std::shared_ptr<platform::OperationQueue> parentProcessingQueue() const override;
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const override { return historyManager_.lock(); }
    // The processor becomes the manager's delegate; setting the same manager again does nothing.
    void setHistoryManager(const std::weak_ptr<QXHistoryManagerProtocol>& manager) override;
    QString fullName() const override { return QString(); }
    void childInvalidated(const std::shared_ptr<QXStateChild>& child) override;
    void layerDidToggleEnabled(const std::shared_ptr<QXLayerProtocol>&, bool) override { }
    void layerDidChangeEffectAtIndex(const std::shared_ptr<QXLayerProtocol>&, std::size_t) override { }
    void layerEffectDidChangeModifyingState(const std::shared_ptr<QXLayerProtocol>&, bool) override { }

    // Loading. The entries are called on the main thread; the file is read on the processing
    // queue and the model changes and the completion come on the main thread. A file that
    // cannot be read answers once with no images and changes nothing.
    void loadImageFromURLsPrecachedJpgURLsUseFastRawLoadInitialInMainCompletionHandler(const QList<QUrl>& urls,
        const QList<QUrl>& precachedJpgURLs, bool useFastRaw, bool loadInitialInMain, QXIPProcessCompletion completion);
    void loadImageFromURLsUseFastRawLoadInitialInMainCompletionHandler(const QList<QUrl>& urls, bool useFastRaw,
        bool loadInitialInMain, QXIPProcessCompletion completion);
    void loadImageFromURLsUseFastRawCompletionHandler(const QList<QUrl>& urls, bool useFastRaw,
        QXIPProcessCompletion completion);
    void loadImageFromURLsCompletionHandler(const QList<QUrl>& urls, QXIPProcessCompletion completion);
    void loadImageFromURLCompletionHandler(const QUrl& url, QXIPProcessCompletion completion);
    // Reads at once on the calling thread; the layer becomes active but not yet initial.
    std::shared_ptr<QXIPImageLayer> loadImageFromURL(const QUrl& url);
    // The configuration step of a load, on the processing queue: the base reads the first file.
    virtual bool configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(const std::shared_ptr<QXIPImageLayer>& layer,
        const QList<QUrl>& urls, const QList<QUrl>& precachedJpgURLs, bool fastRawPreview);
    bool configureInitialLayerWithURLsFastRawPreview(const std::shared_ptr<QXIPImageLayer>& layer, const QList<QUrl>& urls,
        bool fastRawPreview);
    bool configureInitialLayerWithURLs(const std::shared_ptr<QXIPImageLayer>& layer, const QList<QUrl>& urls);
    // Empties the list without telling the engine, before another load.
    void clearAndPrepareForReuse();
    virtual QString initialLayerDefaultName() const;

    // The unedited picture at preview size, made once per picture.
    std::shared_ptr<QXIPImage> originalLowResImage();
    void setOriginalLowResImage(const std::shared_ptr<QXIPImage>& image);
    std::shared_ptr<QXIPImage> getOriginalThumbnail();
    // The unedited preview inside the crop, made once until the crop changes.
    std::shared_ptr<QXImageProtocol> originalCroppedLowResImage();
    // Reads the file into a new initial layer and answers the unedited image fitted into the
    // size, on the processing queue (null when the file cannot be read).
    void loadImageAtURLFitSizeCompletion(const QUrl& url, const QSizeF& fitSize,
        std::function<void(const std::shared_ptr<QXIPImage>&)> completion);
    // Replaces the picture under the edit, keeping the initial layer's transform with its
    // translation scaled to the new size; the completion comes on the main thread.
    void applyNewCanvasImageFromURLCompletion(const QUrl& url, std::function<void(bool)> completion);
    // The unedited picture fitted into the size, never enlarged.
    std::shared_ptr<QXIPImage> imageFittingSize(const QSizeF& size);

    // Rendering. Every entry answers through the completion, on the main thread unless the
    // request asks for the processing queue; a render of one kind cancels the previous one.
    void processImageWithParamsCompletion(const std::shared_ptr<QXIPProcessParams>& params, QXIPProcessCompletion completion);
    void processImageRectFitSizeAsyncCompletionHandler(const QRectF& rect, const QSizeF& fitSize, bool async,
        QXIPProcessCompletion completion);
    void processImageRectFitSizeObtainOriginalRoiAsyncCompletionHandler(const QRectF& rect, const QSizeF& fitSize,
        bool obtainOriginalRoi, bool async, QXIPProcessCompletion completion);
    void processImageRectFitSizeColorspaceDepthObtainOriginalRoiAsyncCompletionHandler(const QRectF& rect,
        const QSizeF& fitSize, int colorspace, int depth, bool obtainOriginalRoi, bool async, QXIPProcessCompletion completion);
    void processImageRectFitSizeCompletionHandler(const QRectF& rect, const QSizeF& fitSize, QXIPProcessCompletion completion);
    void processLowResWithCompletionHandler(QXIPProcessCompletion completion);
    void processLowResAndClampResultWithCompletionHandler(QXIPProcessCompletion completion);
    void processLowResWithCompletionHandlerAsync(QXIPProcessCompletion completion, bool async);
    void processLowResAndClampResultAsyncCompletion(bool clamp, bool async, QXIPProcessCompletion completion);
    void processOriginalLowResAndClampResultWithCompletionHandler(QXIPProcessCompletion completion);
    void processFullSizeImageWithColorspaceDepthCompletionHandler(int colorspace, int depth, QXIPProcessCompletion completion);
    void processFullSizeImageWithColorspaceNewSizeDepthCompletionHandler(int colorspace, const QSizeF& newSize, int depth,
        QXIPProcessCompletion completion);
    void processFullSizeImageWithColorspaceNewSizeDepthDisableShowMaskDisableHotPixelsDisableColdPixelsDisableCacheAsyncCompletionHandler(
        int colorspace, const QSizeF& newSize, int depth, bool disableShowMask, bool disableHotPixels, bool disableColdPixels,
        bool disableCache, bool async, QXIPProcessCompletion completion);
    // Builds (does not queue) the render of a request; null when it was answered at once.
    std::shared_ptr<QXIPProcessOperation> operationForProcessImageWithParamsCompletionHandler(
        const std::shared_ptr<QXIPProcessParams>& params, QXIPProcessCompletion completion);
    // The low-resolution fit of a W x H picture: 1700 on the longer side, never enlarged.
    static QSizeF lowResFitSizeForSize(const QSizeF& size);
    // The unedited pixels of an engine image layer; null for any other layer.
    virtual std::shared_ptr<QXIPImage> obtainOriginalRoiFromLayerForQuickPreviewModeCompare(const QXKordLayerHandle& layer,
        bool quickPreview, bool compare);

    // Retouching and picking. The pipettes wait for the processing queue; the rest return at
    // once and change the layer list on the main thread.
    // Temperature and tint that make the colour neutral under the image's default white balance.
    void getTemperatureTintForPickedPointColor(float* temperature, float* tint, const QColor& color);
    // The same for the source pixel under the canvas point (y up); NO when the point lies
    // outside the image or there is nothing to sample, and then nothing is written.
    bool getTemperatureTintForPickedPoint(float* temperature, float* tint, double x, double y);
    void cleanMemory();
    // The mask clipboard: the pasteboard named by the history manager's identificator. None as
    // the layer means the edited layer, else the active one.
    void copyMask() { copyMaskFromLayer(nullptr); }
    void copyMaskFromLayer(const std::shared_ptr<QXIPLayer>& layer);
    void pasteMask() { pasteMaskToLayer(nullptr); }
    void pasteMaskToLayer(const std::shared_ptr<QXIPLayer>& layer);
    bool canReadMaskFromPasteboard();
    using QXLayerCompletion = std::function<void(const std::shared_ptr<QXIPLayer>&)>;
    using QXErrorMessageHandler = std::function<void(const QString& title, const QString& message)>;
    // Renders `source` in full and inserts the result right above the active layer.
    void applyDenoiseCompletion(const std::shared_ptr<QXKordProcessor>& source, QXLayerCompletion completion);
    // Inpaints what the edited (erase) layer's mask covers and inserts the result below it.
    void applyEraseCompletionError(QXLayerCompletion completion, QXErrorMessageHandler error);
    void makeNewEraseLayer();
    void clearEraseLayer();
    std::shared_ptr<QXIPLayer> eraseLayer() const { return nullptr; }
    // A clone-and-stamp processor over a full-size render of the cropped canvas, on the main thread.
    void obtainCloneAndStampProcessor(std::function<void(const std::shared_ptr<QXCloneAndStampProcessor>&)> completion);

    // Result caches, five entries each.
    std::shared_ptr<QXKordCache> previewsCache();
    std::shared_ptr<QXKordCache> thumbnailsCache();
    std::shared_ptr<QXKordCache> originalRoiCache();

    // The processor's description, part of its queue's name.
    QString description() const;

    // Mirroring of a source processor: the copy follows the source's layer list, active
    // layer, orientation and cache clearing; what it cannot follow marks it invalid.
    bool syncWithProcessor(const std::shared_ptr<QXKordProcessor>& source);
    std::shared_ptr<QXKordProcessor> syncProcessor() const { return syncProcessor_.lock(); }
    void setSyncProcessor(const std::shared_ptr<QXKordProcessor>& source) { syncProcessor_ = source; }
    void observeNotificationsFromImageProcessor(const std::shared_ptr<QXKordProcessor>& source);
    void stopObservingNotificationsFromImageProcessor(const std::shared_ptr<QXKordProcessor>& source);
    void layersListDidChange(const platform::Notification& notification);
    void activeLayerDidChange(const platform::Notification& notification);
    void imageOrientationDidChange(const platform::Notification& notification);
    void layerArrangementDidChange(const platform::Notification& notification);
    void didClearKordCache(const platform::Notification& notification);

    // Copies and tool processors. The engine work runs on the processing queue; every
    // answer comes asynchronously on the main thread. A processor with nothing loaded
    // answers the copy family with null.
    using ProcessorCompletion = std::function<void(const std::shared_ptr<QXKordProcessor>&)>;
    void obtainCopyAndDisableShowMaskCompletion(bool disableShowMask, ProcessorCompletion completion)
    {
        obtainCopyAndDisableShowMaskUseCacheWorkInBackgroundCompletionSync(disableShowMask, true, true, std::move(completion), false);
    }
    void obtainCopyAndDisableShowMaskCompletionSync(bool disableShowMask, ProcessorCompletion completion, bool sync)
    {
        obtainCopyAndDisableShowMaskUseCacheWorkInBackgroundCompletionSync(disableShowMask, true, true, std::move(completion), sync);
    }
    // With `sync` the caller waits for the engine copy; never call it so on the processing queue.
    void obtainCopyAndDisableShowMaskUseCacheWorkInBackgroundCompletionSync(bool disableShowMask, bool useCache,
        bool workInBackground, ProcessorCompletion completion, bool sync);
    // A copy that follows this processor; null when it cannot.
    void obtainSyncronizedCopy(ProcessorCompletion completion) { obtainSyncronizedCopyUseCacheWorkInBackground(std::move(completion), true, false); }
    void obtainSyncronizedCopyWorkInBackground(ProcessorCompletion completion, bool workInBackground)
    {
        obtainSyncronizedCopyUseCacheWorkInBackground(std::move(completion), true, workInBackground);
    }
    void obtainSyncronizedCopyUseCacheWorkInBackground(ProcessorCompletion completion, bool useCache, bool workInBackground);
    void obtainSyncronizedCopyForExport(ProcessorCompletion completion) { obtainSyncronizedCopyUseCacheWorkInBackground(std::move(completion), false, false); }
    // A processor of this class whose only layer is the flattened render.
    void obtainProcessorWithRasterizedImage(ProcessorCompletion completion);
    // The Rec. 709 luminosity of the uncropped render, limited to 0..1; a newer request
    // drops an older one's answer.
    void obtainLuminosityMask(std::function<void(const std::shared_ptr<QXIPMask>&)> completion);
    // (the layer alone, everything else), both in low-resolution mode; nothing for an
    // adjustment layer or without a completion.
    void obtainImageLayerPreviewAndBackgroundProcessorsForLayer(
        std::function<void(const std::shared_ptr<QXKordProcessor>&, const std::shared_ptr<QXKordProcessor>&)> completion,
        const std::shared_ptr<QXIPLayer>& layer);

protected:
    QXKordProcessor() = default;
    // The designated initialiser's steps after construction.
    virtual void init();
    void initWithKordProcessor(const QXKordProcessorHandle& engine);
    void initWithURL(const QUrl& url);
    void takeActiveLayerIndexFrom(const QXKordProcessor& source);
    // A new, empty processor of the receiver's class.
    virtual std::shared_ptr<QXKordProcessor> makeProcessorOfSameClass() const { return make<QXKordProcessor>(); }
    // What a copy takes over from its source beyond the engine state.
    virtual void takeCopyStateFrom(const QXKordProcessor&) { }
    platform::NotificationObject notificationObject();

private:
    void reconcileLayerWithInfoAtIndex(const QVariantMap& info, qsizetype index, qint64 activeIndex, const QXLayerList& previous,
        std::shared_ptr<QXLayerStateModelProtocol>& restoredActiveState);
    // False when the engine failed: then there is no image of this render.
    bool renderStep(QXIPProcessOperation* operation, const QXIPProcessParams& params, bool lowRes, bool exportMode,
        bool quickPreview, std::shared_ptr<QXIPImage>& image);
    struct SuspendGate {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
    };
    void releaseSuspendGate();

    std::atomic<std::uint64_t> orientation_ {0};
    mutable std::mutex engineMutex_;
    QXKordProcessorHandle cppProcessor_;
    mutable std::mutex canvasMutex_;
    QSizeF canvasSize_ {0, 0};
    std::atomic<bool> localCacheDisabled_ {false};
    std::shared_ptr<QXWCropDescription> cropDescription_;
    std::shared_ptr<QXIPLayer> initialLayer_;
    std::shared_ptr<QXIPLayer> activeLayer_;
    mutable std::mutex queueMutex_;
    std::shared_ptr<platform::OperationQueue> imageProcessingQueue_;
    QXLayerList layers_;
    bool showHotPixels_ = false;
    bool showColdPixels_ = false;
    std::atomic<bool> showMask_ {false};
    std::atomic<std::uint64_t> overlayPixelsType_ {0};
    bool notify_ = false;
    std::shared_ptr<QXNotificationQueue> notificationQueue_;
    std::shared_ptr<QXIPLayer> editedLayer_;
    std::weak_ptr<QXHistoryManagerProtocol> historyManager_;
    std::atomic<bool> processing_ {false};
    std::atomic<bool> invalid_ {false};
    std::atomic<bool> lowResMode_ {false};
    std::atomic<bool> quickPreviewMode_ {false};
    std::atomic<bool> processorCacheEnabled_ {false};
    std::atomic<bool> exportMode_ {false};
    mutable std::mutex operationsMutex_;
    std::shared_ptr<QXIPProcessOperation> processLowResOperation_;
    std::shared_ptr<QXIPProcessOperation> processOriginalLowResOperation_;
    std::shared_ptr<QXIPProcessOperation> processImageRectOperation_;
    std::shared_ptr<QXIPProcessOperation> processFullSizeOperaiton_;
    std::vector<std::weak_ptr<QXIPProcessOperation>> queuedProcessOperations_;
    std::atomic<bool> needProgressForChangingState_ {false};
    std::mutex counterMutex_;
    std::atomic<std::uint64_t> processingCounter_ {0};
    std::atomic<bool> workInBackground_ {false};
    std::shared_ptr<QXIPLayer> loadingLayer_;
    mutable std::mutex loadingMutex_;
    std::atomic<std::uint32_t> loadedImageState_ {0};
    std::mutex lowResMutex_;
    std::shared_ptr<QXIPImage> originalLowResImage_;
    std::shared_ptr<QXImageProtocol> originalCroppedLowResImage_;
    std::mutex cachesMutex_;
    std::shared_ptr<QXKordCache> previewsCache_;
    std::shared_ptr<QXKordCache> thumbnailsCache_;
    std::shared_ptr<QXKordCache> originalRoiCache_;
    std::shared_ptr<SuspendGate> suspendGate_;
    std::atomic<int> kordLayersValidationFailures_ {0};
    QMetaObject::Connection terminateConnection_;
    std::weak_ptr<QXKordProcessor> syncProcessor_;
    QXImageReadingSettings readingSettings_;
    std::mutex luminosityMutex_;
    std::shared_ptr<std::atomic<bool>> luminosityRequest_;
    volatile char inpaintCancel_ = 0;
};

Q_DECLARE_METATYPE(std::shared_ptr<QXLayerStateModelProtocol>)
