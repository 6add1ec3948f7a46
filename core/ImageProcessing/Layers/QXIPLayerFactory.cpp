/*
 * Makes layer objects and translates between a layer type, its class value and a live object. The
 * calls that start from a type, a model layer or an engine layer all end in newLayerOfClass
 * followed by an init call, while the calls that start from an image create a QXIPImageLayer
 * directly. A failed init becomes a null result, so callers have to test what they receive.
 */
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"

#include "core/Helpers/QXCoreHelpers.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"
#include "core/ImageProcessing/Layers/QXIgnoreDisablingLayer.h"

std::shared_ptr<QXIPLayer> QXIPLayerFactory::newLayerOfClass(QXLayerClass layerClass)
{
    switch (layerClass) {
    case QXLayerClass::IgnoreDisablingLayer:
        return std::make_shared<QXIgnoreDisablingLayer>();
    case QXLayerClass::IPLayerFirst:
        return std::make_shared<QXIPLayerFirst>();
    case QXLayerClass::IPImageLayer:
        return std::make_shared<QXIPImageLayer>();
    case QXLayerClass::IPLayer:
        break;
    }
    // Reached for IPLayer and for any value outside the enum, so the result is never null.
    return std::make_shared<QXIPLayer>();
}

QXLayerClass QXIPLayerFactory::layerClassForLayerType(QXLayerType type)
{
    switch (type) {
    case QXLayerTypeIgnoreDisabling:
        return QXLayerClass::IgnoreDisablingLayer;
    case QXLayerTypeFirst:
        return QXLayerClass::IPLayerFirst;
    case QXLayerTypeImage:
        return QXLayerClass::IPImageLayer;
    // The mapping loses information here: type 4 becomes IPLayer, and layerTypeForLayerClass turns
    // that back into QXLayerTypeDefault, not 4.
    default:
        return QXLayerClass::IPLayer;
    }
}

QXLayerType QXIPLayerFactory::layerTypeForLayerClass(QXLayerClass layerClass)
{
    switch (layerClass) {
    case QXLayerClass::IgnoreDisablingLayer:
        return QXLayerTypeIgnoreDisabling;
    case QXLayerClass::IPLayerFirst:
        return QXLayerTypeFirst;
    case QXLayerClass::IPImageLayer:
        return QXLayerTypeImage;
    case QXLayerClass::IPLayer:
        break;
    }
    return QXLayerTypeDefault;
}

QXLayerType QXIPLayerFactory::layerTypeForLayerClass(const QXIPLayer& layer)
{
    if (dynamic_cast<const QXIgnoreDisablingLayer*>(&layer))
        return QXLayerTypeIgnoreDisabling;
    if (dynamic_cast<const QXIPImageLayer*>(&layer))
        return QXLayerTypeImage;
    if (dynamic_cast<const QXIPLayerFirst*>(&layer))
        return QXLayerTypeFirst;
    // A plain QXIPLayer, or a subclass outside the three families tested above, counts as the
    // default type.
    return QXLayerTypeDefault;
}

std::shared_ptr<QXIPLayer> QXIPLayerFactory::layerWithLayerType(QXLayerType type)
{
    auto layer = newLayerOfClass(layerClassForLayerType(type));
    // The init call is virtual, so a QXIPLayerFirst gets its engine tag here.
    return layer->initWithDefaultSettings() ? layer : nullptr;
}

std::shared_ptr<QXIPLayer> QXIPLayerFactory::layerWithClassOfLayer(const QXIPLayer& layer)
{
    // Only the kind is taken over: effects, mask and state of the given layer are not passed on.
    return layerWithLayerType(layerTypeForLayerClass(layer));
}

std::shared_ptr<QXIPImageLayer> QXIPLayerFactory::layerWithKordImage(const QXKordImageHandle& image)
{
    auto layer = std::make_shared<QXIPImageLayer>();
    return layer->initWithImage(image) ? layer : nullptr;
}

std::shared_ptr<QXIPImageLayer> QXIPLayerFactory::layerWithUrl(const QUrl& url)
{
    auto layer = std::make_shared<QXIPImageLayer>();
    return layer->initWithURL(url) ? layer : nullptr;
}

std::shared_ptr<QXIPImageLayer> QXIPLayerFactory::layerWithImageData(const QXKordImageDataHandle& data)
{
    auto layer = std::make_shared<QXIPImageLayer>();
    return layer->initWithImageData(data) ? layer : nullptr;
}

std::shared_ptr<QXIPLayer> QXIPLayerFactory::layerWithCppLayerParentCppProcessor(const QXKordLayerHandle& cppLayer,
    const std::shared_ptr<QXParentLayerProtocol>& parent,
    const QXKordProcessorHandle& processor)
{
    if (!cppLayer)
        return nullptr;
    QXLayerType type = QXLayerTypeDefault;
    // Writes to the local type through a reference, which holds because the function does not go
    // on until the read has run.
    auto read = [&type, cppLayer] {
        switch (kordLayerKind(cppLayer)) {
        case int(kord::LayerKind::Adjustment):
            // The first tag found wins, so a layer tagged both "3" and "1" gets type 3. With none
            // of the four tags the type stays QXLayerTypeDefault.
            for (QXLayerType n : {4u, 3u, 2u, 1u}) {
                if (cppLayer->isTagPresent(QXCoreHelpers::layerTagForLayerType(n).toStdString())) {
                    type = n;
                    break;
                }
            }
            break;
        case int(kord::LayerKind::Image):
            type = QXLayerTypeImage;
            break;
        default:
            break;
        }
    };
    // Without a parent, or with a parent that has no queue, there is nothing to wait for and the
    // read runs on the calling thread.
    if (auto queue = parent ? parent->parentProcessingQueue() : nullptr)
        queue->sync(read);
    else
        read();
    auto layer = newLayerOfClass(layerClassForLayerType(type));
    return layer->initWithCPPLayerParentCppProcessor(cppLayer, parent, processor) ? layer : nullptr;
}
