#pragma once

#include "core/ImageProcessing/Engine/QXKordHandles.h"
#include "core/ImageProcessing/Layers/QXBlendMode.h"
#include "core/ImageProcessing/Layers/QXLayerProtocol.h"
#include "core/ImageProcessing/Layers/QXLayerStateModelProtocol.h"
#include "core/ImageProcessing/Layers/QXLensCorrectionSettingsProtocol.h"
#include "core/ImageProcessing/Layers/QXWorkspaceModelProtocol.h"
#include "core/ImageProcessing/Masks/QXLayerMaskProtocol.h"
#include "frameworks/QXWCropDescription.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QUrl>

#include <functional>

#include <memory>
#include <mutex>
#include <optional>

class QXImageProcessorProtocol;
class QXImageProtocol;
class QXLayerMask;
class QXMaskOperation;
class QXMaskProtocol;
class QXImageReader;

inline const QString kQXDevelopAdjustmentLayerIdentifier = QStringLiteral("DevelopAdjustmentLayer");
inline const QString kQXDodgeBurnAdjustmentLayerIdentifier = QStringLiteral("DodgeBurnAdjustmentLayer");
inline const QString kQXDodgeBurnOverlayLayerIdentifier = QStringLiteral("DodgeBurnOverlayLayer");
inline const QString kQXSerializationOptionsSaveDCPKey = QStringLiteral("kQXSerializationOptionsSaveDCPKey");

inline const QString kQXLayerDidChangeNameNotification = QStringLiteral("kQXLayerDidChangeNameNotification");
inline const QString QXLayerWorkspaceDidChangeNotification = QStringLiteral("QXLayerWorkspaceDidChangeNotification");
inline const QString QXLayerPresetDidSet = QStringLiteral("QXLayerPresetDidSet");
inline const QString QXLayerPresetDidReset = QStringLiteral("QXLayerPresetDidReset");
inline const QString kQXLayerDidConfigureWithImageNotification = QStringLiteral("kQXLayerDidConfigureWithImageNotification");
inline const QString QXLayerDidAddTextureNotification = QStringLiteral("QXLayerDidAddTextureNotification");
inline const QString QXLayerDidDeleteTextureNotification = QStringLiteral("QXLayerDidDeleteTextureNotification");
inline const QString QXEffectListDidChangeSublayersNotification = QStringLiteral("QXEffectListDidChangeSublayersNotification");
inline const QString kQXLayerDidChangeScaleTextureNotification = QStringLiteral("kQXLayerDidChangeScaleTextureNotification");
inline const QString kQXLayerDidChangeTransformNotification = QStringLiteral("kQXLayerDidChangeTransformNotification");

inline const QString kQXLayerDidChangeLensCorrectionSettingsNotification = QStringLiteral("kQXLayerDidChangeLensCorrectionSettingsNotification");

// Texture scale modes: how a texture follows the canvas (or the crop) when it is fitted.
enum QXTextureScaleMode : std::uint64_t {
    QXTextureScaleModeFree = 0,
    QXTextureScaleModeStretch = 1,
    QXTextureScaleModeFill = 2,
    QXTextureScaleModeFit = 3,
};

// One layer of an edit over one engine layer, with its sublayers and effects. The tree and
// the engine's flat list correspond depth-first: a sublayer's level is its parent's plus one.
// Parents hold children; a layer holds its parent weakly.
class QXIPLayer : public QXLayerProtocol, public std::enable_shared_from_this<QXIPLayer> {
public:
    QXIPLayer() = default;
    ~QXIPLayer() override;
    QXIPLayer(const QXIPLayer&) = delete;
    QXIPLayer& operator=(const QXIPLayer&) = delete;

    // A new adjustment layer over a new engine adjustment layer. False when it fails.
    virtual bool initWithDefaultSettings();
    // Over an existing engine layer: flags, effects and sublayers are read from the engine
    // (the reads wait for the processing queue). Only the factory calls it.
    bool initWithCPPLayerParentCppProcessor(const QXKordLayerHandle& layer, const std::shared_ptr<QXParentLayerProtocol>& parent,
        const QXKordProcessorHandle& processor);

    // Engine links
    QXKordLayerHandle cppLayer() const;
    QXKordProcessorHandle processor() const;
    void setProcessor(const QXKordProcessorHandle& processor);
    std::uint64_t level() const { return level_; }
    // Stores the level and sets it on the engine layer without waiting.
    void setLevel(std::uint64_t level);
    // Detaches the tree from the engine processor.
    void reset();

    // Tree
    QXLayerList subLayers() const override { return subLayers_; }
    QXLayerList& mutableSubLayers() { return subLayers_; }
    QXEffectList effects() const override { return effects_.value_or(QXEffectList()); }
    bool belongsTo(const std::shared_ptr<QXLayerProtocol>& layer) const override;
    bool isEqualToLayerOrItsAncestors(const std::shared_ptr<QXLayerProtocol>& layer) const override;
    // The receiver and the kordWaySublayers of each sublayer: the engine order of the subtree.
    QXLayerList kordWaySublayers();
    std::shared_ptr<QXImageProcessorProtocol> parentProcessor() const;
    std::shared_ptr<QXImageProcessorProtocol> currentProcessor() const;
    bool isDevelopLayer() const { return identifier_ == kQXDevelopAdjustmentLayerIdentifier; }
    bool isDevelopLayerOrDescendant() const;
    bool isDodgeBurnLayer() const { return identifier_ == kQXDodgeBurnAdjustmentLayerIdentifier; }
    bool isDodgeBurnOverlayLayer() const { return identifier_ == kQXDodgeBurnOverlayLayerIdentifier; }

    void performOnParentProcessingQueueBlockSync(std::function<void()> block, bool sync) override;

    // Parent side
    void childWillChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) override;
    void childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) override;
    std::shared_ptr<platform::OperationQueue> parentProcessingQueue() const override;
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const override;
    QString fullName() const override;
    void childInvalidated(const std::shared_ptr<QXStateChild>& child) override;
    void layerDidToggleEnabled(const std::shared_ptr<QXLayerProtocol>&, bool) override { }
    void layerDidChangeEffectAtIndex(const std::shared_ptr<QXLayerProtocol>&, std::size_t) override { }
    void layerEffectDidChangeModifyingState(const std::shared_ptr<QXLayerProtocol>&, bool) override { }

    std::shared_ptr<QXParentLayerProtocol> parent() const override { return parent_.lock(); }
    // Carries the history texture over to the new parent's history.
    void setParent(const std::shared_ptr<QXParentLayerProtocol>& parent) override;

    // Enabled and active: the engine layer is enabled only when both are set.
    void setEnabled(bool enabled) override;
    void setActive(bool active) override { setActiveAndSkipStateDidChangeNotification(active, false); }
    void setActiveAndSkipStateDidChangeNotification(bool active, bool skip) override;
    virtual bool shouldUpdateCppLayerEnabledState() const { return true; }
    void updateCppLayerEnabledState();
    // Drops the snapshot; with `dropLook` also the look (presetUUID).
    void resetState(bool dropLook = true);

    // Plain values
    QString identifier() const override { return identifier_; }
    void setIdentifier(const QString& identifier) override;
    QString name() const override { return name_; }
    // Registers "<old name>: Rename" with the new name as detail, posts the name change.
    void setName(const QString& name) override;
    void updateNameWithPrefix(const QString& prefix);
    QString layerUUID() const override { return layerUUID_; }
    void setLayerUUID(const QString& uuid) override;
    bool isEnabled() const override { return isEnabled_; }
    bool isActive() const override { return isActive_; }
    double amount() const override { return amount_; }
    double effectsAmount() const override { return effectsAmount_; }
    QString historyTextureName() const override { return historyTextureName_; }
    // Brings back the picture of that history copy at its own size (see below).
    void setHistoryTextureName(const QString& name) override { updateHistoryTextureNameWithTextureScale(name, QSizeF()); }
    QString presetUUID() const override { return presetUUID_; }
    // Posts QXLayerPresetDidSet, or QXLayerPresetDidReset for an empty text.
    void setPresetUUID(const QString& uuid) override;
    QXLayerType layerType() const override { return QXLayerTypeDefault; }
    bool hidden() const override { return hidden_; }
    bool maskEnabled() const override { return maskEnabled_; }
    bool isAdjustmentLayer() const override { return isAdjustmentLayer_; }
    void setIsAdjustmentLayer(bool adjustment) override { isAdjustmentLayer_ = adjustment; }
    bool hasMask() const override { return hasMask_; }
    bool readImageCanceled() const { return readImageCanceled_; }
    void setReadImageCanceled(bool canceled) { readImageCanceled_ = canceled; }
    std::shared_ptr<QXWCropDescription> cropDescription() const { return cropDescription_; }
    std::uint64_t imageOrientation() const { return imageOrientation_; }
    // A new crop or orientation of the document, for the layer and its sublayers: the texture
    // stays where it is and its scale mode becomes free.
    void setCropDescription(const std::shared_ptr<QXWCropDescription>& crop);
    void setImageOrientation(std::uint64_t orientation);
    std::shared_ptr<QXLayerProtocol> syncLayer() const { return syncLayer_.lock(); }
    void setSyncLayer(const std::weak_ptr<QXLayerProtocol>& layer) { syncLayer_ = layer; }

    QString stateHash() override;

    // RAW test: an image layer read from a RAW file.
    virtual bool isRaw() const { return false; }
    // The first sublayer when it is the develop layer.
    bool containsDevelop() const;
    virtual std::shared_ptr<QXIPLayer> developLayer();

    // Values with a history step, an engine push, a notification and a report.
    void setAmount(double amount);
    void setEffectsAmount(double amount);
    // The record made on the first read when none is set ("Normal").
    std::shared_ptr<QXBlendMode> blendMode();
    void setBlendMode(const std::shared_ptr<QXBlendMode>& mode);
    std::shared_ptr<QXBlendMode> defaultBlendMode() const { return defaultBlendMode_; }
    void setDefaultBlendMode(const std::shared_ptr<QXBlendMode>& mode) { defaultBlendMode_ = mode; }
    bool blendModeModified() const { return blendModeModified_; }
    void setBlendModeModified(bool modified);
    // With a mask: the stored flag, or always for an adjustment layer.
    bool deleteMaskOnReset() const;
    void setDeleteMaskOnReset(bool remove) { deleteMaskOnReset_ = remove; }
    void setHidden(bool hidden);
    std::shared_ptr<QXWorkspaceModelProtocol> workspace() const { return workspace_; }
    void setWorkspace(const std::shared_ptr<QXWorkspaceModelProtocol>& workspace);
    bool changingWorkspace() const { return changingWorkspace_; }
    void setChangingWorkspace(bool changing) { changingWorkspace_ = changing; }
    // Drops the snapshot of the layer and of every parent layer; keeps the looks.
    void resetStateAscending();
    virtual void setLayers(const QXLayerList& layers);

    // Resets
    void resetAll();
    void resetEffects();
    void resetEffectsAndBlendMode();
    virtual void resetAdjustmentLayers();

    // Sublayers. Inserting only changes the tree; the processor rebuilds the engine list
    // when the report reaches it. Moving moves the engine layer with its block.
    void addLayer(const std::shared_ptr<QXIPLayer>& layer);
    void addLayerAfterLayer(const std::shared_ptr<QXIPLayer>& layer, const std::shared_ptr<QXIPLayer>& previous);
    virtual void addLayers(const QXLayerList& layers);
    void insertLayerAtIndex(const std::shared_ptr<QXIPLayer>& layer, std::size_t index)
    {
        insertLayerAtIndexPostDidChangeNotification(layer, index, true);
    }
    void insertLayerAtIndexPostDidChangeNotification(const std::shared_ptr<QXIPLayer>& layer, std::size_t index, bool post);
    void addLayerAfterLayerPostDidChangeNotification(const std::shared_ptr<QXIPLayer>& layer,
        const std::shared_ptr<QXIPLayer>& previous, bool post);
    void validateSublayersForLayer(const std::shared_ptr<QXIPLayer>& layer);
    virtual void removeLayer(const std::shared_ptr<QXIPLayer>& layer);
    void removeLastLayer();
    void removeAllLayers() { removeAllLayersExceptDevelop(false); }
    void removeAllLayersExceptDevelop(bool keepDevelop);
    // `index` must lie inside the list.
    void moveLayerToIndex(const std::shared_ptr<QXIPLayer>& layer, std::size_t index);
    std::size_t cppSublayersCount() const;
    virtual QXLayerList visibleLayers() const;

    // Effects: inserted into and removed from the engine adjustment layer directly.
    void addEffect(const std::shared_ptr<QXIPEffect>& effect);
    void addEffectToIndex(const std::shared_ptr<QXIPEffect>& effect, std::size_t index);
    void addEffects(const QXEffectList& effects);
    // `index` plus the number of effects must not exceed the list's length.
    void addEffectsFromIndex(const QXEffectList& effects, std::size_t index);
    void removeEffect(const std::shared_ptr<QXIPEffect>& effect);
    void removeAllEffects();
    bool hasEffectList() const { return effects_.has_value(); }

    // Transform and texture fields
    std::uint64_t textureScaleMode() const { return textureScaleMode_; }
    // The engine's transform in platform coordinates; none when the engine layer has none.
    std::optional<QTransform> affineTransform() const { return affineTransform_; }
    QString textureURL() const { return textureURL_; }
    QString sourceTextureURL() const { return sourceTextureURL_; }
    void setSourceTextureURL(const QString& url) { sourceTextureURL_ = url; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Placement of the texture. A new mode is a history step; with `adjustTransform` the
    // texture is fitted on the processing queue and `affineTransform` follows on the main thread.
    void setTextureScaleMode(std::uint64_t mode) { setTextureScaleModeAdjustTransform(mode, true); }
    void setTextureScaleModeAdjustTransform(std::uint64_t mode, bool adjustTransform)
    {
        setTextureScaleModeAdjustTransformApplyOriginalOrientation(mode, adjustTransform, true);
    }
    void setTextureScaleModeAdjustTransformApplyOriginalOrientation(std::uint64_t mode, bool adjustTransform,
        bool applyOriginalOrientation);
    // Fits the texture into the canvas, or the crop rectangle, centred. Processing queue only;
    // nothing unless the engine layer is an image layer of a processor.
    void adjustTransformForScaleMode(std::uint64_t mode) { adjustTransformForScaleModeApplyOriginalOrientation(mode, true); }
    void adjustTransformForScaleModeApplyOriginalOrientation(std::uint64_t mode, bool applyOriginalOrientation);
    // The engine transform (image pixels, y down) in platform coordinates (y up).
    QTransform getAffineTransformFromCppLayer();
    // A hand-set transform (none clears the engine's): a history step, scale mode free.
    void setAffineTransform(const std::optional<QTransform>& transform);
    QSizeF canvasSize();
    QSizeF imageSize();
    QRectF layerRect() const;
    // Engine transform -> platform transform for a canvas of height `canvasHeight` and a source
    // picture of height `sourceHeight`; the reverse undoes it for the same heights.
    static QTransform applicationTransformFromKord(const kord::AffineTransform& transform, double canvasHeight,
        double sourceHeight);
    static kord::AffineTransform kordTransformFromApplication(const QTransform& transform, double canvasHeight,
        double sourceHeight);

    // Mask, snapshot, lens settings and image reader
    // The mask object, made on first use with this layer as its parent.
    std::shared_ptr<QXLayerMaskProtocol> mask() const;
    std::shared_ptr<QXLayerMask> layerMask() const;

    // Mask operations: engine work runs on the processing queue.
    void setMaskEnabled(bool enabled);
    void createMask() { createMaskAndFillWithSync(0.0, true); }
    // hasMask at once; a new engine mask of the canvas size filled with `fill`.
    void createMaskAndFillWithSync(double fill, bool sync);
    // Replaces the engine mask with `mask`, or removes it when `mask` has no buffer.
    void applyMaskWithCallback(const std::shared_ptr<QXMaskProtocol>& mask, std::function<void()> callback);
    // A copy of the engine mask; none without a mask, an empty one without an engine mask.
    std::shared_ptr<QXMaskProtocol> getMask();
    bool isMaskEmpty();
    void markMaskDidChange();
    void resetHistoryForMask();
    // The mask fitted into `size`: background where the mask is 0, foreground where it is 1.
    std::shared_ptr<QXImageProtocol> getMaskImageWithBackgroundColorForegroundColorFittedToSize(const QColor& background,
        const QColor& foreground, const QSizeF& size);
    QSizeF maskFittedSize(const QSizeF& size);
    void getMaskFittedToSizeCompletion(const QSizeF& size, std::function<void(const QSizeF&)> completion);
    kord::MaskImage::Ptr maskPreviewFittedToSizeProcessor(const QSizeF& size, const QXKordProcessorHandle& processor);
    kord::ImageTransformSettings transformSettinsForFitSizeProcessor(const QSizeF& size, const QXKordProcessorHandle& processor);
    // (mask image, region, size, 500 x 500 preview) on the main thread.
    using MaskPreviewHandler = std::function<void(const std::shared_ptr<QXImageProtocol>& mask, const QRectF& roi,
        const QSizeF& size, const std::shared_ptr<QXImageProtocol>& preview)>;
    void obtainMaskPreviewAtRoiSizeCompletionHandler(const QRectF& roi, const QSizeF& size, MaskPreviewHandler handler)
    {
        obtainMaskPreviewAtRoiSizeCompletionHandlerReturnFilledIfMaskAbsent(roi, size, std::move(handler), true);
    }
    void obtainMaskPreviewAtRoiSizeCompletionHandlerReturnFilledIfMaskAbsent(const QRectF& roi, const QSizeF& size,
        MaskPreviewHandler handler, bool returnFilledIfMaskAbsent);
    QImage debugQuickLookObject();
    // The cached snapshot, captured from the layer tree when there is none.
    std::shared_ptr<QXLayerStateModelProtocol> state();
    // The cached snapshot or none, without capturing.
    std::shared_ptr<QXLayerStateModelProtocol> cachedState() const { return state_; }
    // Applies the snapshot and keeps it, unless it has the kept one's identifier; none only
    // drops the kept one.
    virtual void setState(const std::shared_ptr<QXLayerStateModelProtocol>& state);
    std::shared_ptr<QXLensCorrectionSettingsProtocol> lensCorrectionSettings() const { return lensCorrectionSettings_; }
    void setLensCorrectionSettings(const std::shared_ptr<QXLensCorrectionSettingsProtocol>& settings)
    {
        lensCorrectionSettings_ = settings;
    }
    // Image and texture. Codes of a texture load: 0 loaded, 1 unreadable, 2 narrower or lower
    // than 50 pixels; (false, 0) at once on the calling thread for a missing file. The other
    // answers come on the main thread. A load that fails leaves the layer as it was.
    using TextureCompletion = std::function<void(bool loaded, unsigned code)>;
    static constexpr int kMinimumTextureSide = 50;
    void setTextureFromURLCompletionBlock(const QUrl& url, TextureCompletion completion);
    // Loads the file as the texture unless it already is the texture.
    void setTextureURL(const QUrl& url);
    void setTextureFromURLAdjustTransformApplyOriginalOrientationTextureScaleCompletionBlock(const QUrl& url,
        bool adjustTransform, bool applyOriginalOrientation, const QSizeF& textureScale, TextureCompletion completion);
    void loadTextureSync(const QXKordImageHandle& image, bool sync);
    // On the processing queue: the engine layer becomes an image layer of the image.
    void loadKordTexture(const QXKordImageHandle& image);
    void deleteTexture() { deleteTextureSync(false); }
    void deleteTextureSync(bool sync);
    // Keeps the picture in the history's resources (a cached copy of its file, or a
    // compressed copy of its pixels) so that undo and saved documents can bring it back.
    void saveImageOrTexture();
    // Brings back the picture of a history copy by name; a zero scale keeps its size.
    void updateHistoryTextureNameWithTextureScale(const QString& name, const QSizeF& textureScale);
    // Records the name of a history copy that already holds this picture; nothing is read,
    // so it also holds before the layer has a parent.
    void adoptHistoryTextureName(const QString& name) { historyTextureName_ = name; }
    // Takes the engine image of another layer that holds the same history copy.
    bool loadCppImageFromKord();
    // Lets a snapshot other than the current one (by identifier) apply its texture part;
    // the snapshot is not kept.
    void setTextureState(const std::shared_ptr<QXLayerStateModelProtocol>& state);
    // Hands the unedited picture to every effect of the subtree, sublayers first.
    void updateEffectParametersContextWithOriginalImage(const QXKordImageHandle& image);

    std::shared_ptr<QXImageReader> imageReader() const { return imageReader_; }
    void setImageReader(const std::shared_ptr<QXImageReader>& reader) { imageReader_ = reader; }

    // Copies between layers. The full copy takes the source's flags, values, texture,
    // placement, look, blend mode, sublayers and effects through the setters (with their
    // history steps); `duplicateFrom` is handed to the catalogue for new sublayers.
    void copyProcessorFromLayer(const std::shared_ptr<QXIPLayer>& layer);
    void copyParamsFromLayer(const std::shared_ptr<QXIPLayer>& layer)
    {
        copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(layer, nullptr, true, true);
    }
    void copyParamsFromLayerOverrideNonDefault(const std::shared_ptr<QXIPLayer>& layer, bool override)
    {
        copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(layer, nullptr, true, override);
    }
    void copyParamsFromLayerAdjustTransform(const std::shared_ptr<QXIPLayer>& layer, bool adjustTransform)
    {
        copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(layer, nullptr, adjustTransform, true);
    }
    void copyParamsFromLayerDuplicateFromLayerAdjustTransform(const std::shared_ptr<QXIPLayer>& layer,
        const std::shared_ptr<QXIPLayer>& duplicateFrom, bool adjustTransform)
    {
        copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(layer, duplicateFrom, adjustTransform, true);
    }
    void copyParamsFromLayerDuplicateFromLayer(const std::shared_ptr<QXIPLayer>& layer, const std::shared_ptr<QXIPLayer>& duplicateFrom)
    {
        copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(layer, duplicateFrom, true, true);
    }
    void copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(const std::shared_ptr<QXIPLayer>& layer,
        const std::shared_ptr<QXIPLayer>& duplicateFrom, bool adjustTransform, bool override);
    // Values by position; nothing unless both trees have the same shape. No history step.
    void applyParamsFromLayer(const std::shared_ptr<QXIPLayer>& layer);
    // Values by identifier; what the source lacks is reset. No history step.
    void updateParamsFromLayer(const std::shared_ptr<QXIPLayer>& layer);

    // Mirroring: the layer, its sublayers and effects follow the source's notifications.
    // False when the trees differ; links made below before the mismatch stay.
    bool syncWithLayer(const std::shared_ptr<QXIPLayer>& layer);
    void observeNotificationsFromLayer(const std::shared_ptr<QXIPLayer>& layer);
    void stopObservingNotificationsFromLayer(const std::shared_ptr<QXIPLayer>& layer);
    void layerTransformDidChange(const platform::Notification& notification);
    void layerEnableStateDidChange(const platform::Notification& notification);
    void layerDidChangeSublayers(const platform::Notification& notification);
    void layerDidChangeBlendMode(const platform::Notification& notification);
    void layerDidChangeAmount(const platform::Notification& notification);
    void layerDidChangeEffectsAmount(const platform::Notification& notification);
    void layerMaskDidChange(const platform::Notification& notification);
    void layerLensCorrectionSettingsDidChange(const platform::Notification& notification);

    // Look dictionary of the layers below this one: {"AdjustmentLayers": [...], and
    // "CachedResources": {referenced path: cached copy} when the history holds copies}.
    // Each level reads its own options: entry i of "AdjustmentLayers" selects the i-th visible
    // sublayer, and its "Sublayers" are the options of that layer's own sublayers.
    QVariantMap serializeWithOptions(const QVariantMap& options);
    QVariantMap serialize() { return serializeWithOptions({}); }
    // The same without "CachedResources", which go to `resources` instead.
    QVariantMap serializeWithOptionsCacheResources(const QVariantMap& options, QVariantMap& resources);
    // Every visible layer selected, recursively.
    QVariantMap defaultSerializationOptions() const;
    // Turns pending brush strokes into stored masks, in the whole tree; true when any did.
    bool migrateBrushStackToMask();
    // A mix of the effects' hashes and the sublayers' (hidden ones too).
    std::uint64_t effectsHash() const;
    // Whether an effect or a sublayer (hidden ones too) differs from its defaults.
    bool hasChanges() const;

protected:
    platform::NotificationObject notificationObject();
    std::shared_ptr<QXIPLayer> sharedSelf() { return weak_from_this().lock(); }
    void setCppLayer(const QXKordLayerHandle& layer);
    void reportChange(const QVariantMap& info);
    // The info of a sublayer-list change: posted with the receiver as object and reported.
    void postSublayersChange(const QVariantMap& notificationInfo, const QVariantMap& reportInfo);
    void placeSublayer(const std::shared_ptr<QXIPLayer>& layer, std::size_t index);
    void registerStep(const QString& action, const QString& info = QString());
    // Runs `change` on the engine layer on the parent's processing queue, without waiting; does
    // nothing when the layer or its engine layer is gone by then.
    void changeCppLayerAsync(std::function<void(kord::BaseLayer&)> change);
    // The fields of a layer that now carries an image of that size.
    void takeImageOfSize(int width, int height);
    void setTextureURLDirectly(const QString& url) { textureURL_ = url; }
    // One level of the look dictionary, without the dodge-and-burn default form.
    QVariantMap serializeLevelCacheResources(const QVariantMap& options, QVariantMap& resources);

    bool isEnabled_ = false;
    bool isActive_ = false;

private:
    mutable std::mutex engineMutex_;
    QXKordLayerHandle cppLayer_;
    QXKordProcessorHandle processor_;

    QXLayerList subLayers_;
    std::optional<QXEffectList> effects_;
    bool hasMask_ = false;
    bool maskEnabled_ = false;
    bool isAdjustmentLayer_ = false;
    bool hidden_ = false;
    bool readImageCanceled_ = false;
    QString identifier_;
    QString layerUUID_;
    QString name_;
    std::weak_ptr<QXParentLayerProtocol> parent_;
    double amount_ = 0.0;
    double effectsAmount_ = 0.0;
    QString historyTextureName_;
    std::shared_ptr<QXWCropDescription> cropDescription_;
    std::uint64_t imageOrientation_ = 0;
    QString presetUUID_;
    std::uint64_t level_ = 0;
    bool blendModeModified_ = false;
    bool deleteMaskOnReset_ = false;
    bool changingWorkspace_ = false;
    std::shared_ptr<QXWorkspaceModelProtocol> workspace_;
    std::shared_ptr<QXBlendMode> blendMode_;
    std::shared_ptr<QXBlendMode> defaultBlendMode_;
    std::uint64_t textureScaleMode_ = 0;
    std::optional<QTransform> affineTransform_;
    QString textureURL_;
    QString sourceTextureURL_;
    int width_ = 0;
    int height_ = 0;
    std::weak_ptr<QXLayerProtocol> syncLayer_;
    mutable std::shared_ptr<QXLayerMask> mask_;
    std::shared_ptr<QXMaskOperation> obtainMaskPreviewOperation_;
    std::shared_ptr<QXLayerStateModelProtocol> state_;
    std::shared_ptr<QXLensCorrectionSettingsProtocol> lensCorrectionSettings_;
    std::shared_ptr<QXImageReader> imageReader_;
    QString cachedStateHash_;
};
