#pragma once

#include "core/ImageProcessing/Layers/QXLayerProtocol.h"
#include "core/Model/Entities/QXPresetModelProtocol.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QVariant>

#include <memory>
#include <optional>

class QXIPLayer;
class QXLayerState;

using QXLayerStateList = QList<std::shared_ptr<QXLayerState>>;

// A serialisable snapshot of a layer tree, as a layer caches it until its next change.
// Equal identifiers mean the same snapshot.
class QXLayerStateModelProtocol : public virtual QXPresetModelProtocol {
public:
    // Applies the whole snapshot to the layer, sublayers and effects included.
    virtual void updateLayer(const std::shared_ptr<QXIPLayer>& layer) = 0;
    // Applies only the texture part of the snapshot to the layer.
    virtual void updateTextureOfLayer(const std::shared_ptr<QXIPLayer>& layer) = 0;
    // Reads a dictionary into this snapshot, matching sub-states and effects by identifier.
    virtual void updateWithInfo(const QVariantMap& info) = 0;
    // The digest of the dictionary form without identifiers.
    virtual QString stateHash() const = 0;
    virtual QVariantMap serializeWithoutIdentifiers(bool withoutIdentifiers) const = 0;

    virtual QString layerUUID() const = 0;
    virtual void setLayerUUID(const QString& uuid) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool maskEnabled() const = 0;
    virtual void setMaskEnabled(bool enabled) = 0;
    virtual bool isInitialLayer() const = 0;
    virtual void setInitialLayer(bool initial) = 0;
    virtual std::uint64_t textureScaleMode() const = 0;
    virtual void setTextureScaleMode(std::uint64_t mode) = 0;
    virtual std::optional<QTransform> transform() const = 0;
    virtual void setTransform(const std::optional<QTransform>& transform) = 0;
    virtual QSizeF preferredCanvasSize() const = 0;
    virtual void setPreferredCanvasSize(const QSizeF& size) = 0;
    virtual QString layerIdentifier() const = 0;
    virtual void setLayerIdentifier(const QString& identifier) = 0;
    virtual QString blendModeIdentifier() const = 0;
    virtual void setBlendModeIdentifier(const QString& identifier) = 0;
    virtual QString texturePath() const = 0;
    virtual void setTexturePath(const QString& path) = 0;
    virtual QString historyTextureName() const = 0;
    virtual void setHistoryTextureName(const QString& name) = 0;
    virtual QString historyMaskName() const = 0;
    virtual void setHistoryMaskName(const QString& name) = 0;
    // The mask's stroke stack in its stored form; invalid when none.
    virtual QVariant historyBrushStack() const = 0;
    virtual void setHistoryBrushStack(const QVariant& stack) = 0;
    virtual bool blendModeModified() const = 0;
    virtual void setBlendModeModified(bool modified) = 0;
    virtual QXLayerStateList subLayersStates() const = 0;
    virtual void setSubLayersStates(const QXLayerStateList& states) = 0;
    virtual QXEffectList effects() const = 0;
    virtual void setEffects(const QXEffectList& effects) = 0;
    virtual QString presetUUID() const = 0;
    virtual void setPresetUUID(const QString& uuid) = 0;
    virtual double effectsAmount() const = 0;
    virtual void setEffectsAmount(double amount) = 0;
    virtual bool isTexture() const = 0;
    virtual bool hidden() const = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool adjustTransform() const = 0;
    virtual void setAdjustTransform(bool adjust) = 0;
    virtual void setName(const QString& name) = 0;
};
