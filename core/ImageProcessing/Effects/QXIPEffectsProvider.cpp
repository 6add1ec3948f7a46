#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include <atomic>
#include <typeinfo>

namespace {
std::atomic<bool> replaceIntoRawID {false};
}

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
