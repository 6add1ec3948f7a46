#include "core/ImageProcessing/Layers/QXIPImageLayer.h"

bool QXIPImageLayer::initWithImage(const QXKordImageHandle& image)
{
    if (!image || !initWithDefaultSettings())
        return false;
    setCppLayer(std::make_shared<kord::ImageLayer>(image));
    return true;
}

bool QXIPImageLayer::initWithImageData(const QXKordImageDataHandle& data)
{
    if (!data)
        return false;
    return initWithImage(std::make_shared<kord::Image>(data));
}

QXKordImageLayerHandle QXIPImageLayer::imageLayer() const
{
    auto layer = cppLayer();
    return kordLayerKind(layer) == int(kord::LayerKind::Image) ? std::static_pointer_cast<kord::ImageLayer>(layer) : nullptr;
}

QXKordImageHandle QXIPImageLayer::cppSourceImage() const
{
    auto layer = imageLayer();
    return layer ? layer->getSourceImage() : nullptr;
}

std::uint32_t QXIPImageLayer::loadState() const
{
    auto layer = imageLayer();
    return layer ? layer->getLoadState() : 0;
}

bool QXIPImageLayer::isRaw() const
{
    const QXKordImageHandle image = cppSourceImage();
    return image && image->source() && image->source()->exif().isRaw;
}
