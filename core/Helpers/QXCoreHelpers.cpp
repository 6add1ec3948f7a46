/*
 * Checks picture sizes through the engine's shared image reader and turns layer types into tags.
 * Both size checks go through imagePixelSize.
 */
#include "core/Helpers/QXCoreHelpers.h"

#include "engine/io/ImageReader.h"

#include <QFile>

namespace {

constexpr int kMinImageSide = 50;

// The picture's pixel size as shown (zero when it cannot be read).
kord::_Size<int> imagePixelSize(const QString& path)
{
    if (path.isEmpty())
        return {};
    return kord::ImageReader::instance().getImageSize(QFile::encodeName(path).toStdString());
}

} // namespace

bool QXCoreHelpers::validateMinSizeForImagePath(const QString& path)
{
    // A picture that cannot be read has size zero and so fails here as too small.
    const kord::_Size<int> size = imagePixelSize(path);
    return size.width >= kMinImageSide && size.height >= kMinImageSide;
}

bool QXCoreHelpers::validateSizeForImagePaths(const QStringList& paths)
{
    if (paths.size() < 2)
        return true;
    // The first picture is the reference; reading stops at the first one that differs.
    const kord::_Size<int> first = imagePixelSize(paths.first());
    for (qsizetype i = 1; i < paths.size(); ++i)
        if (imagePixelSize(paths.at(i)) != first)
            return false;
    return true;
}

QString QXCoreHelpers::layerTagForLayerType(unsigned long layerType)
{
    return QString::number(layerType);
}
