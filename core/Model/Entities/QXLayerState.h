/*
 * Declares the state object that stands between a layer and its saved dictionary. A state is
 * obtained through one of the static makers, can be altered through the setters or updateWithInfo,
 * and is then applied with updateLayer or written with serialize. The setters only store values;
 * no layer changes until the state is applied. Sub-states form a tree of the same class, and
 * reading, writing and hashing walk through it. Identifier and amount are inherited, so they are
 * missing from the fields below.
 */
#pragma once

#include "core/ImageProcessing/Layers/QXLayerStateModelProtocol.h"
#include "core/Model/Entities/QXPreset.h"

class QXImageProcessorProtocol;

// Posted at the end of updateLayer with the updated layer as its object. Being inline, the
// constant is one shared object for all sources that include it.
inline const QString kQXLayerDidUpdateStateNotification = QStringLiteral("kQXLayerDidUpdateStateNotification");

// A snapshot of one layer and, recursively, of its sublayers: settings, effects with their
// parameter values, texture and mask references. The history writes and restores it through
// its dictionary form. A captured state holds the layer's own effect objects, so its
// dictionary reflects their values when it is serialised.
class QXLayerState : public QXPreset, public QXLayerStateModelProtocol, public std::enable_shared_from_this<QXLayerState> {
public:
    // Gives an empty state with the field defaults below. The static makers construct this way and
    // then run one of the init methods.
    QXLayerState() = default;

    static std::shared_ptr<QXLayerState> stateWithLayer(const std::shared_ptr<QXIPLayer>& layer);
    // Sub-states are made from new layers of the entries' kinds, then the dictionary is read
    // into them by position.
    static std::shared_ptr<QXLayerState> stateWithDicForLayer(const QVariantMap& dictionary, const std::shared_ptr<QXIPLayer>& superlayer);
    // The top-level keys only: no sub-states, no effects.
    static std::shared_ptr<QXLayerState> stateWithoutSublayersAndEffectsFromInfo(const QVariantMap& dictionary);

    // Capture.
    void initWithLayer(const std::shared_ptr<QXIPLayer>& layer);
    void initWithDicForLayer(const QVariantMap& dictionary, const std::shared_ptr<QXIPLayer>& superlayer)
    {
        // The superlayer is needed only to make the adjustment layers from which the sub-states
        // come; the other values are read from the dictionary alone.
        initWithDicForLayerSkipSublayersAndEffects(dictionary, superlayer, false);
    }
    void initWithDicForLayerSkipSublayersAndEffects(const QVariantMap& dictionary, const std::shared_ptr<QXIPLayer>& superlayer, bool skip);
    void initWithoutSublayersAndEffectsFromInfo(const QVariantMap& dictionary)
    {
        // No superlayer is needed, because with skip set no sublayers are made.
        initWithDicForLayerSkipSublayersAndEffects(dictionary, nullptr, true);
    }
    // A state dictionary without a superlayer.
    bool initWithDic(const QVariantMap& dictionary) override
    {
        initWithDicForLayer(dictionary, nullptr);
        // Succeeds for any dictionary, even an empty one, since missing keys fall back to
        // defaults.
        return true;
    }

    // Not a pure read of the state: for a raw layer it may insert a develop sub-state, and loading
    // a texture clears adjustTransform_.
    void updateLayer(const std::shared_ptr<QXIPLayer>& layer) override;
    void updateTextureOfLayer(const std::shared_ptr<QXIPLayer>& layer) override;
    // Meant for a state that already has its sub-states and effects: entries find their target by
    // identifier, so the saved order may differ from the present one.
    void updateWithInfo(const QVariantMap& info) override { updateWithInfoSkipSublayersAndEffectsRemap(info, false, true); }
    // With skip, sub-states and effects are left alone and only the top-level keys are read. remap
    // chooses between matching by identifier and by position, and is passed down to the
    // sub-states.
    void updateWithInfoSkipSublayersAndEffectsRemap(const QVariantMap& info, bool skip, bool remap);
    // Depends on the content and the layer UUID. The state's identifier and the preset UUID are
    // kept out of the serialised data.
    QString stateHash() const override;
    QVariantMap serializeWithoutIdentifiers(bool withoutIdentifiers) const override;
    QVariantMap serialize() const override { return serializeWithoutIdentifiers(false); }

    std::shared_ptr<QXLayerState> subLayerStateForIdentifier(const QString& layerIdentifier) const;
    // Needs the exact identifier, so "KORDRawX" does not find "KORDX". Returns null when nothing
    // matches.
    std::shared_ptr<QXIPEffect> effectForIdentifier(const QString& identifier) const;

    // Rescales `transform` in place from the preferred canvas size to `fromSize`: the scale
    // (unless `skipScale`) and the translation follow the ratio of the two sizes.
    static void updateTransformWithPreferedSizeFromSizeSkipScale(std::optional<QTransform>& transform, const QSizeF& preferredSize,
        const QSizeF& fromSize, bool skipScale);

    // Old lens-correction states of HDR documents: true when the state was migrated and
    // applied to the layer, false when it is not such a state.
    bool migrateForLayer(const std::shared_ptr<QXIPLayer>& layer);
    // These four are the steps of migrateForLayer. They do not change this state, and they return
    // null when the part they look for is absent or a layer cannot be made.
    std::shared_ptr<QXLayerState> lensCorrectionSubState() const;
    std::shared_ptr<QXIPLayer> oldStyleLensCorrectionLayer() const;
    std::shared_ptr<QXLayerState> filtersSubState() const;
    std::shared_ptr<QXIPLayer> createNewStyleLensCorrectionLayerForLayer(const std::shared_ptr<QXIPLayer>& layer) const;
    // Members
    QString name() const override { return name_; }
    void setName(const QString& name) override { name_ = name; }
    QString layerUUID() const override { return layerUUID_; }
    void setLayerUUID(const QString& uuid) override { layerUUID_ = uuid; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool maskEnabled() const override { return maskEnabled_; }
    void setMaskEnabled(bool enabled) override { maskEnabled_ = enabled; }
    // Set only through the setter: it is neither captured, serialised nor reset. For an initial
    // layer, updateLayer does not put an identity in place of a missing transform.
    bool isInitialLayer() const override { return initialLayer_; }
    void setInitialLayer(bool initial) override { initialLayer_ = initial; }
    std::uint64_t textureScaleMode() const override { return textureScaleMode_; }
    void setTextureScaleMode(std::uint64_t mode) override { textureScaleMode_ = mode; }
    // nullopt means that no transform was set, which differs from an identity transform: it is not
    // serialised, and reading then may ask for a fit of the texture.
    std::optional<QTransform> transform() const override { return transform_; }
    void setTransform(const std::optional<QTransform>& transform) override { transform_ = transform; }
    QSizeF preferredCanvasSize() const override { return preferredCanvasSize_; }
    void setPreferredCanvasSize(const QSizeF& size) override { preferredCanvasSize_ = size; }
    QString layerIdentifier() const override { return layerIdentifier_; }
    void setLayerIdentifier(const QString& identifier) override { layerIdentifier_ = identifier; }
    QString blendModeIdentifier() const override { return blendModeIdentifier_; }
    void setBlendModeIdentifier(const QString& identifier) override { blendModeIdentifier_ = identifier; }
    QString texturePath() const override { return texturePath_; }
    void setTexturePath(const QString& path) override { texturePath_ = path; }
    QString historyTextureName() const override { return historyTextureName_; }
    void setHistoryTextureName(const QString& name) override { historyTextureName_ = name; }
    QString historyMaskName() const override { return historyMaskName_; }
    void setHistoryMaskName(const QString& name) override { historyMaskName_ = name; }
    QVariant historyBrushStack() const override { return historyBrushStack_; }
    void setHistoryBrushStack(const QVariant& stack) override { historyBrushStack_ = stack; }
    bool blendModeModified() const override { return blendModeModified_; }
    void setBlendModeModified(bool modified) override { blendModeModified_ = modified; }
    QXLayerStateList subLayersStates() const override { return subLayersStates_; }
    void setSubLayersStates(const QXLayerStateList& states) override { subLayersStates_ = states; }
    QXEffectList effects() const override { return effects_; }
    void setEffects(const QXEffectList& effects) override { effects_ = effects; }
    QString presetUUID() const override { return presetUUID_; }
    void setPresetUUID(const QString& uuid) override { presetUUID_ = uuid; }
    double effectsAmount() const override { return effectsAmount_; }
    void setEffectsAmount(double amount) override { effectsAmount_ = amount; }
    // Derived from the two texture references, so it turns false as soon as both are empty.
    bool isTexture() const override { return !texturePath_.isEmpty() || !historyTextureName_.isEmpty(); }
    bool hidden() const override { return hidden_; }
    void setHidden(bool hidden) override { hidden_ = hidden; }
    // Asks for the texture to be fitted when it is next applied. It is not serialised; reading
    // sets it for a texture path that comes without a transform.
    bool adjustTransform() const override { return adjustTransform_; }
    void setAdjustTransform(bool adjust) override { adjustTransform_ = adjust; }

private:
    void resetToDefaults();
    // Writer and reader of one entry of the effects array. They have to agree on the keys and on
    // the direction of the value mapper: the writer normalises, the reader maps back.
    static QVariantMap effectEntry(const std::shared_ptr<QXIPEffect>& effect);
    static void readEffectEntry(const std::shared_ptr<QXIPEffect>& effect, const QVariantMap& entry);

    QString name_;
    QString layerUUID_;
    QString layerIdentifier_;
    // 0 only until a layer or a dictionary is read; a dictionary without this key gives 1.
    double effectsAmount_ = 0.0;
    bool enabled_ = true;
    bool maskEnabled_ = true;
    std::uint64_t textureScaleMode_ = 0;
    std::optional<QTransform> transform_;
    // The canvas size for which the transform's translation holds. 0 x 0 means unknown: it is not
    // written, and applying the state then does no rescaling.
    QSizeF preferredCanvasSize_ {0, 0};
    QString blendModeIdentifier_;
    bool blendModeModified_ = false;
    // A local path, not a URL, when captured from a layer. A non-empty historyTextureName_ takes
    // precedence, and this file is then not loaded.
    QString texturePath_;
    QString historyTextureName_;
    QString historyMaskName_;
    // Passed through without being looked into. An invalid value means there is none and is not
    // written.
    QVariant historyBrushStack_;
    QString presetUUID_;
    bool hidden_ = false;
    // The order counts: the sub-state at index i is applied to the sublayer at index i.
    QXLayerStateList subLayersStates_;
    // Shared with the layer after a capture, so writing to one of these effects changes the live
    // layer as well.
    QXEffectList effects_;
    bool initialLayer_ = false;
    bool adjustTransform_ = false;
};
