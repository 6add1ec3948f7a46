/*
 * Holds the state of tools that work on one effect, and models that relay changes of an effect or
 * a processor. The settings classes share a base that keeps weak references to effect and layer
 * and looks parameters up by identifier; derived classes mostly add named accessors for those
 * lookups. The models keep a weak reference together with an observer token, and the two are
 * replaced together. Since nothing here owns an effect, layer or processor, the getters can return
 * null at any time after the owner lets go.
 */
#pragma once

#include "core/ImageProcessing/Effects/QXImageEffectProtocol.h"
#include "core/ImageProcessing/Layers/QXLayerProtocol.h"
#include "frameworks/QXAbstractModel.h"
#include "platform/NotificationCenter.h"

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A forward declaration is enough here, because the header only passes and holds smart pointers to
// it.
class QXImageProcessorProtocol;

// Inline constants give posters and observers one shared definition across translation units.
inline const QString kQXVignetteOffsetNotification = QStringLiteral("kQXVignetteOffsetNotification");
inline const QString kQXPipetHotSpotNotification = QStringLiteral("kQXPipetHotSpotNotification");

using QXParameterDictionary = QHash<QString, std::shared_ptr<QXEffectParameterProtocol>>;

// The settings of a filter tuned on the image: its effect and the layer that carries it.
// The application state keeps the current one while its tuning mode lasts.
class QXFilterSettings {
public:
    virtual ~QXFilterSettings() = default;

    // The returned pointer keeps the effect alive while the caller holds it; test it before use.
    std::shared_ptr<QXImageEffectProtocol> effect() const { return effect_.lock(); }
    // Call this before the first paramDict(), which fixes the dictionary for the life of the
    // object.
    void setEffect(const std::shared_ptr<QXImageEffectProtocol>& effect) { effect_ = effect; }
    std::shared_ptr<QXLayerProtocol> layer() const { return layer_.lock(); }
    void setLayer(const std::shared_ptr<QXLayerProtocol>& layer) { layer_ = layer; }

    // The effect's parameters by identifier, read once: later changes of the list are not seen.
    const QXParameterDictionary& paramDict();

protected:
    std::shared_ptr<QXEffectParameterProtocol> parameterNamed(const QString& identifier)
    {
        // An unknown identifier gives a null pointer, because QHash::value() falls back to a
        // default-constructed value.
        return paramDict().value(identifier);
    }

private:
    std::weak_ptr<QXImageEffectProtocol> effect_;
    std::weak_ptr<QXLayerProtocol> layer_;
    // Unset means not read yet, which differs from a read that found no parameters. The entries
    // are shared pointers, so the parameters can outlive the effect.
    std::optional<QXParameterDictionary> paramDict_;
};

// Adjustable gradient and bi-colour: rotation, shifts and blend.
class QXAdjustableGradientSettings : public QXFilterSettings {
public:
    // These accessors are not const because the first lookup may fill the dictionary. Each returns
    // null when the effect lacks that parameter.
    std::shared_ptr<QXEffectParameterProtocol> rotation() { return parameterNamed(QStringLiteral("Rotation")); }
    std::shared_ptr<QXEffectParameterProtocol> horizontalShift() { return parameterNamed(QStringLiteral("HorizontalShift")); }
    std::shared_ptr<QXEffectParameterProtocol> verticalShift() { return parameterNamed(QStringLiteral("VerticalShift")); }
    std::shared_ptr<QXEffectParameterProtocol> blend() { return parameterNamed(QStringLiteral("Blend")); }
};

// A type of its own with the same identifiers, so code can tell the two tools apart by type.
class QXBiColorSettings : public QXAdjustableGradientSettings { };

class QXSunLightRaysSettings : public QXFilterSettings {
public:
    // The shifts have other identifiers here than in the gradient settings: "X" and "Y".
    std::shared_ptr<QXEffectParameterProtocol> horizontalShift() { return parameterNamed(QStringLiteral("X")); }
    std::shared_ptr<QXEffectParameterProtocol> verticalShift() { return parameterNamed(QStringLiteral("Y")); }
};

class QXVignetteSettings : public QXFilterSettings {
public:
    QPointF offset() const { return offset_; }
    // Posts kQXVignetteOffsetNotification with the effect as sender.
    void setOffset(const QPointF& offset);
    // The effect's "CropMode", or the largest integer when it has none.
    std::int64_t cropMode() const;

private:
    QPointF offset_;
};

class QXPipetSettings : public QXFilterSettings {
public:
    QPointF hotSpot() const { return hotSpot_; }
    // Posts kQXPipetHotSpotNotification after storing, so a handler reads the new point.
    void setHotSpot(const QPointF& point);
    QColor hotSpotColor() const { return hotSpotColor_; }
    // Unlike the hot spot, the colour is stored without a notification.
    void setHotSpotColor(const QColor& colour) { hotSpotColor_ = colour; }
    std::uint64_t imageViewLastMode() const { return imageViewLastMode_; }
    void setImageViewLastMode(std::uint64_t mode) { imageViewLastMode_ = mode; }

private:
    QPointF hotSpot_;
    QColor hotSpotColor_;
    std::uint64_t imageViewLastMode_ = 0;
};

// The base is virtual so that one observer can implement several such protocols and still have a
// single base object. The empty bodies let it override only what it needs.
class QXActiveFilterModelObservingProtocol : public virtual QXAbstractModelObservingProtocol {
public:
    // The inline "class" declares the model's name ahead of its definition below.
    virtual void topBottomEffectDidChange(class QXActiveFilterModel*) { }
    virtual void topBottomParamDidChange(class QXActiveFilterModel*) { }
};

// The effect the top and bottom tool strips tune.
class QXActiveFilterModel : public QXAbstractModel {
public:
    ~QXActiveFilterModel() override;
    std::shared_ptr<QXImageEffectProtocol> topBottomEffect() const { return effect_.lock(); }
    void setTopBottomEffect(const std::shared_ptr<QXImageEffectProtocol>& effect);

private:
    std::weak_ptr<QXImageEffectProtocol> effect_;
    // Belongs to the subscription on effect_; replace it only together with that pointer.
    platform::ObserverToken token_;
};

class QXImageOrientationModelObservingProtocol : public virtual QXAbstractModelObservingProtocol {
public:
    virtual void imageOrientationDidChange() { }
};

// The orientation of a processor's image, for the tool strips.
class QXImageOrientationModel : public QXAbstractModel {
public:
    ~QXImageOrientationModel() override;
    std::shared_ptr<QXImageProcessorProtocol> processor() const { return processor_.lock(); }
    void setProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor);
    // Read from the processor at each call, never cached; 0 without a processor.
    std::uint64_t orientation() const;

private:
    std::weak_ptr<QXImageProcessorProtocol> processor_;
    platform::ObserverToken token_;
};
