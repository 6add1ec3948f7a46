#pragma once

#include "core/ImageProcessing/Engine/QXKordHandles.h"
#include "core/ImageProcessing/Layers/QXLayerProtocol.h"

#include <QString>

#include <memory>

class QXIPEffect;
class QXIPLayer;
class QXImageProcessorProtocol;

// The effect classes, chosen by the layer type.
enum class QXEffectClass { IPEffect, IgnoreDisablingEffect };

// The effects catalogue's factory: effects of the right class for a layer type, with or
// without the original image as the effect's context. Answers null when the engine makes no
// effect for the identifier.
class QXIPEffectsProvider {
public:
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
};
