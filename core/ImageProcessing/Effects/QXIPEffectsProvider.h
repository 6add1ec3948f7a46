#pragma once

#include "core/ImageProcessing/Engine/QXKordHandles.h"
#include "core/ImageProcessing/Layers/QXLayerProtocol.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QXIPEffect;
class QXIPLayer;
class QXImageProcessorProtocol;

inline const QString kQXEffectsInfoResource = QStringLiteral("EffectsInfo");
inline const QString kQXTextureOverlayAdjustmentLayerIdentifier = QStringLiteral("TextureOverlayAdjustmentLayer");

// The catalogue's side of the provider: adjustment layers and effects made from entries.
class QXEffectsProviderProtocol {
public:
    virtual ~QXEffectsProviderProtocol() = default;
    virtual std::shared_ptr<QXIPEffect> makeEffectWithEffectInfo(const QVariantMap& info) = 0;
    virtual std::shared_ptr<QXIPEffect> makeEffectWithEffectInfoForLayer(const QVariantMap& info,
        const std::shared_ptr<QXIPLayer>& layer)
        = 0;
    virtual std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifier(const QString& identifier) = 0;
    virtual std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierForSuperlayer(const QString& identifier,
        const std::shared_ptr<QXIPLayer>& superlayer)
        = 0;
    virtual std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierForSuperlayerDuplicateFromLayer(
        const QString& identifier, const std::shared_ptr<QXIPLayer>& superlayer, const std::shared_ptr<QXIPLayer>& duplicate)
        = 0;
    virtual void addEffectToLayer(const std::shared_ptr<QXIPEffect>& effect, const std::shared_ptr<QXIPLayer>& layer) = 0;
    virtual QVariantList effectsInfo() = 0;
    // With `subLayers` given the entry's own nested layers are not made.
    virtual std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierSubLayersForSuperlayer(
        const QString& identifier, const std::optional<QXLayerList>& subLayers, const std::shared_ptr<QXIPLayer>& superlayer)
        = 0;
};

// The effect classes, chosen by the layer type.
enum class QXEffectClass { IPEffect,
    IgnoreDisablingEffect };

// The effects catalogue's factory: effects of the right class for a layer type, with or
// without the original image as the effect's context. Answers null when the engine makes no
// effect for the identifier.
class QXIPEffectsProvider : public QXEffectsProviderProtocol {
public:
    // The process's provider over the bundle's catalogue, made once.
    static std::shared_ptr<QXIPEffectsProvider> sharedEffectsProvider();
    // A provider over the catalogue file at `path` (the bundle's when empty).
    explicit QXIPEffectsProvider(const QString& path = QString());

    // Catalogue
    std::shared_ptr<QXIPEffect> makeEffectWithEffectInfo(const QVariantMap& info) override
    {
        return makeEffectWithEffectInfoForLayer(info, nullptr);
    }
    std::shared_ptr<QXIPEffect> makeEffectWithEffectInfoForLayer(const QVariantMap& info,
        const std::shared_ptr<QXIPLayer>& layer) override;
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifier(const QString& identifier) override
    {
        return makeAdjustmentLayerWithIdentifierSubLayersForSuperlayerDuplicateFromLayer(identifier, std::nullopt, nullptr, nullptr);
    }
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierForSuperlayer(const QString& identifier,
        const std::shared_ptr<QXIPLayer>& superlayer) override
    {
        return makeAdjustmentLayerWithIdentifierSubLayersForSuperlayerDuplicateFromLayer(identifier, std::nullopt, superlayer, nullptr);
    }
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierForSuperlayerDuplicateFromLayer(
        const QString& identifier, const std::shared_ptr<QXIPLayer>& superlayer, const std::shared_ptr<QXIPLayer>& duplicate) override
    {
        return makeAdjustmentLayerWithIdentifierSubLayersForSuperlayerDuplicateFromLayer(identifier, std::nullopt, superlayer, duplicate);
    }
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierDuplicateFromLayer(const QString& identifier,
        const std::shared_ptr<QXIPLayer>& duplicate)
    {
        return makeAdjustmentLayerWithIdentifierSubLayersForSuperlayerDuplicateFromLayer(identifier, std::nullopt, nullptr, duplicate);
    }
    void addEffectToLayer(const std::shared_ptr<QXIPEffect>& effect, const std::shared_ptr<QXIPLayer>& layer) override;
    // The categories, each with its "AdjustmentLayers" identifiers replaced by their entries.
    QVariantList effectsInfo() override;
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierSubLayersForSuperlayer(const QString& identifier,
        const std::optional<QXLayerList>& subLayers,
        const std::shared_ptr<QXIPLayer>& superlayer) override
    {
        return makeAdjustmentLayerWithIdentifierSubLayersForSuperlayerDuplicateFromLayer(identifier, subLayers, superlayer, nullptr);
    }
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithIdentifierSubLayersForSuperlayerDuplicateFromLayer(
        const QString& identifier, const std::optional<QXLayerList>& subLayers, const std::shared_ptr<QXIPLayer>& superlayer,
        const std::shared_ptr<QXIPLayer>& duplicate);
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithInfoDict(const QVariantMap& info)
    {
        return makeAdjustmentLayerWithInfoDictSubLayersForSuperlayerDuplicateFromLayer(info, std::nullopt, nullptr, nullptr);
    }
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithInfoDictForSuperlayerDuplicateFromLayer(const QVariantMap& info,
        const std::shared_ptr<QXIPLayer>& superlayer, const std::shared_ptr<QXIPLayer>& duplicate)
    {
        return makeAdjustmentLayerWithInfoDictSubLayersForSuperlayerDuplicateFromLayer(info, std::nullopt, superlayer, duplicate);
    }
    // Every form of building ends here. The effects are made for the superlayer; the RAW
    // choice and the variant keys follow the layer being duplicated, else the superlayer.
    std::shared_ptr<QXIPLayer> makeAdjustmentLayerWithInfoDictSubLayersForSuperlayerDuplicateFromLayer(const QVariantMap& info,
        const std::optional<QXLayerList>& subLayers, const std::shared_ptr<QXIPLayer>& superlayer,
        const std::shared_ptr<QXIPLayer>& duplicate);
    // Depth first through the entries and their "Sublayers"; empty when none has it.
    static QVariantMap layerInfoWithIdentifierInSublayers(const QString& identifier, const QVariantList& sublayers);
    // The value of `key` + "RAW" for a RAW layer, else of `key` + "IMG" without a layer or for
    // a layer that is no adjustment layer, else of `key`.
    static QVariant objectForKeyInDictionaryForLayer(const QString& key, const QVariantMap& info,
        const std::shared_ptr<QXIPLayer>& layer);
    QVariantMap infoPlist();
    QVariantMap adjustmentLayers();
    // The entry of an identifier: a top-level one, else one nested anywhere; empty when none.
    QVariantMap layerInfoWithIdentifier(const QString& identifier);

    // Configuration of a new effect from its entry (before it belongs to a layer).
    void updateEffectWithEffectInfoForLayer(const std::shared_ptr<QXIPEffect>& effect, const QVariantMap& info,
        const std::shared_ptr<QXIPLayer>& layer);
    static QVariantList obtainColorsFromColorsInfo(const QVariantList& colors);

    // Effects made for RAW layers take the "KORDRaw" variant of their identifier.
    static bool replaceEffectIDIntoRawID();
    static void setReplaceEffectIDIntoRawID(bool replace);

    static QXEffectClass effectClassForLayerType(QXLayerType type);
    // A new, uninitialised effect of the class.
    static std::shared_ptr<QXIPEffect> newEffectOfClass(QXEffectClass effectClass);

    static std::shared_ptr<QXIPEffect> createEffectWithIdentifier(const QString& identifier);
    static std::shared_ptr<QXIPEffect> createEffectWithIdentifierForLayerWithType(const QString& identifier, QXLayerType type);
    static std::shared_ptr<QXIPEffect> createEffectWithIdentifierForLayerWithTypeOriginalImage(const QString& identifier,
        QXLayerType type,
        const QXKordImageHandle& image);
    // An image layer itself (not a subclass) gives its source image as the context.
    static std::shared_ptr<QXIPEffect> createEffectWithIdentifierForLayer(const QString& identifier,
        const std::shared_ptr<QXIPLayer>& layer);
    static std::shared_ptr<QXIPEffect> createEffectWithIdentifierForLayerWithTypeProcessor(
        const QString& identifier, QXLayerType type, const std::shared_ptr<QXImageProcessorProtocol>& processor);
    // Around an engine effect that a layer read back from the engine holds.
    static std::shared_ptr<QXIPEffect> createEffectWithCppEffectForLayerType(const QXKordEffectHandle& effect, QXLayerType type);

    // Slider position (-100..100) to value (minVal..maxVal) on an exponential curve through
    // (-100, min), (0, default) and (100, max); `reverse` maps a value to its position. A
    // default at the midpoint or not strictly inside the range gives the straight lines
    // through the same three points, as does a value beyond the curve's reach.
    static double nonlinearNormalizeValue(double value, double minVal, double maxVal, double defVal, bool reverse);
    // Position (minVal..maxVal, default at position 0) to value (minVal..maxVal), a straight
    // line on each side of the default; `reverse` maps a value to its position. A side of
    // zero length answers the default (or position 0).
    static double linearNormalizeValue(double value, double minVal, double maxVal, double defVal, bool reverse);

private:
    std::shared_ptr<QXIPEffect> makeEffectForNewLayer(const QVariantMap& info, const std::shared_ptr<QXIPLayer>& superlayer,
        QXLayerType newLayerType);

    QString path_;
    std::recursive_mutex mutex_;
    std::optional<QVariantList> effectsInfo_;
    std::optional<QVariantMap> dictLayersInfo_;
    QVariantMap infoPlist_;
};
