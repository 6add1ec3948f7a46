#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include <atomic>
#include <cmath>
#include <typeinfo>

namespace {
std::atomic<bool> replaceIntoRawID {false};

// Straight lines through (-100, min), (0, default) and (100, max).
double piecewiseLinearPosition(double value, double minVal, double maxVal, double defVal, bool reverse)
{
    if (!reverse) {
        const double span = value < 0 ? defVal - minVal : maxVal - defVal;
        return defVal + span * value / 100.0;
    }
    const double span = value < defVal ? defVal - minVal : maxVal - defVal;
    return span == 0 ? 0.0 : 100.0 * (value - defVal) / span;
}
} // namespace

bool QXIPEffectsProvider::replaceEffectIDIntoRawID()
{
    return replaceIntoRawID.load();
}

void QXIPEffectsProvider::setReplaceEffectIDIntoRawID(bool replace)
{
    replaceIntoRawID.store(replace);
}

QXEffectClass QXIPEffectsProvider::effectClassForLayerType(QXLayerType type)
{
    return type == QXLayerTypeIgnoreDisabling ? QXEffectClass::IgnoreDisablingEffect : QXEffectClass::IPEffect;
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::newEffectOfClass(QXEffectClass effectClass)
{
    if (effectClass == QXEffectClass::IgnoreDisablingEffect)
        return std::make_shared<QXIgnoreDisablingEffect>();
    return std::make_shared<QXIPEffect>();
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifier(const QString& identifier)
{
    return createEffectWithIdentifierForLayerWithType(identifier, QXLayerTypeDefault);
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayerWithType(const QString& identifier,
                                                                                           QXLayerType type)
{
    auto effect = newEffectOfClass(effectClassForLayerType(type));
    return effect->initWithIdentifier(identifier) ? effect : nullptr;
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayerWithTypeOriginalImage(
    const QString& identifier, QXLayerType type, const QXKordImageHandle& image)
{
    if (!image)
        return createEffectWithIdentifierForLayerWithType(identifier, type);
    auto effect = newEffectOfClass(effectClassForLayerType(type));
    return effect->initWithIdentifierOriginalImage(identifier, image) ? effect : nullptr;
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayer(const QString& identifier,
                                                                                   const std::shared_ptr<QXIPLayer>& layer)
{
    if (!layer)
        return createEffectWithIdentifierForLayerWithType(identifier, QXLayerTypeDefault);
    const QXLayerType type = QXIPLayerFactory::layerTypeForLayerClass(*layer);
    if (typeid(*layer) == typeid(QXIPImageLayer))
        return createEffectWithIdentifierForLayerWithTypeOriginalImage(
            identifier, type, static_cast<const QXIPImageLayer&>(*layer).cppSourceImage());
    return createEffectWithIdentifierForLayerWithType(identifier, type);
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayerWithTypeProcessor(
    const QString& identifier, QXLayerType type, const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    if (auto kordProcessor = std::dynamic_pointer_cast<QXKordProcessor>(processor))
        return createEffectWithIdentifierForLayerWithTypeOriginalImage(identifier, type, kordProcessor->originalImage());
    return createEffectWithIdentifierForLayerWithType(identifier, type);
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithCppEffectForLayerType(const QXKordEffectHandle& effect,
                                                                                      QXLayerType type)
{
    auto made = newEffectOfClass(effectClassForLayerType(type));
    return made->initWithCppEffect(effect) ? made : nullptr;
}

double QXIPEffectsProvider::nonlinearNormalizeValue(double value, double minVal, double maxVal, double defVal, bool reverse)
{
    const double below = defVal - minVal;
    const double above = maxVal - defVal;
    const double f = minVal + maxVal - 2.0 * defVal;
    // At the midpoint the curve flattens into the straight line (f -> 0, r -> 1).
    if (!(below > 0 && above > 0) || std::abs(f) <= 1e-9 * (maxVal - minVal))
        return piecewiseLinearPosition(value, minVal, maxVal, defVal, reverse);
    const double r = above / below;
    const double g = above * below;
    if (!reverse)
        return g / f * (std::pow(r, value / 100.0) - 1.0) + defVal;
    const double argument = f * (value - defVal) / g + 1.0;
    if (!(argument > 0))
        return piecewiseLinearPosition(value, minVal, maxVal, defVal, reverse);
    return 100.0 * std::log(argument) / std::log(r);
}

double QXIPEffectsProvider::linearNormalizeValue(double value, double minVal, double maxVal, double defVal, bool reverse)
{
    if (!reverse) {
        if (value < 0)
            return minVal == 0 ? defVal : minVal + (defVal - minVal) * (value - minVal) / (0 - minVal);
        return maxVal == 0 ? defVal : defVal + (maxVal - defVal) * value / maxVal;
    }
    if (value < defVal)
        return defVal == minVal ? 0.0 : minVal + (0 - minVal) * (value - minVal) / (defVal - minVal);
    return maxVal == defVal ? 0.0 : (value - defVal) * maxVal / (maxVal - defVal);
}
