#include "core/ImageProcessing/Layers/QXIPImageLayer.h"

#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "platform/Log.h"

#include <QFileInfo>

namespace {

// The shared reader as a layer field, without taking ownership of it.
std::shared_ptr<QXImageReader> sharedReaderHandle()
{
    return std::shared_ptr<QXImageReader>(&QXImageReader::sharedReader(), [](QXImageReader*) {});
}

} // namespace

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

bool QXIPImageLayer::initWithURL(const QUrl& url)
{
    if (!initWithDefaultSettings())
        return false;
    return configureWithImageAtURL(url);
}

bool QXIPImageLayer::configureWithImageAtURL(const QUrl& url)
{
    return configureWithImageAtURLFastRawPreview(url, QXImageReader::sharedReader().isFastRawPreview());
}

bool QXIPImageLayer::configureWithImageAtURLFastRawPreview(const QUrl& url, bool fastRawPreview)
{
    return configureWithImageAtURLPrecachedJpgURLFastRawPreview(url, QUrl(), fastRawPreview);
}

bool QXIPImageLayer::configureWithImageAtURLPrecachedJpgURLFastRawPreview(const QUrl& url, const QUrl& precachedJpgURL,
                                                                           bool fastRawPreview)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    auto& reader = QXImageReader::sharedReader();
    setImageReader(sharedReaderHandle());
    kord::Image::Ptr image;
    if (!precachedJpgURL.isEmpty())
        image = reader.readImageWithPathPrecachedJpgPath(path, precachedJpgURL.toLocalFile());
    else
        image = reader.readImageWithPathFastRawPreview(path, fastRawPreview);
    setImageReader(nullptr);
    if (!image || image->isEmpty()) {
        QX_LOG(QStringLiteral("Couldn't read image at path: %1").arg(path));
        return false;
    }
    setCppLayer(std::make_shared<kord::ImageLayer>(image));
    const kord::_Size<int> size = image->size();
    takeImageOfSize(size.width, size.height);
    setTextureURLDirectly(url.toString());
    return true;
}
