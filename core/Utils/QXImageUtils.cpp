/*
 * Answers questions about image files, such as size, type, depth and metadata, and makes
 * thumbnails, bitmaps and encoded copies. Pixels of GIF and BMP are read through Qt; other formats
 * go to the engine's file readers, which want a path, so an image given as bytes is first put into
 * a temporary file. Thumbnail methods try a cheap source first and fall back to costlier ones,
 * with a null image as the signal to go on. On the way, pixels mostly travel as 8-bit RGB with a
 * colour space attached, are turned upright and then shrunk to fit, but not enlarged. TIFF output
 * also passes through a temporary file before it is returned as bytes.
 */
#include "core/Utils/QXImageUtils.h"

#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "engine/Parallel.h"
#include "engine/io/CameraProfiles.h"
#include "engine/io/ColorSpace.h"
#include "engine/io/Exif.h"
#include "engine/io/ImageFile.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ImageWriter.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryFile>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The format a file name of these bytes should carry for the native readers.
QString extensionForBytes(const QByteArray& data)
{
    // The two byte orders of TIFF. The length is given because both marks contain a zero byte, at
    // which a plain C string would end.
    if (data.startsWith(QByteArray("MM\0*", 4)) || data.startsWith(QByteArray("II*\0", 4)))
        return QStringLiteral("tif");
    if (data.startsWith("\xFF\xD8"))
        return QStringLiteral("jpg");
    if (data.startsWith("\x89PNG"))
        return QStringLiteral("png");
    // Bytes of another kind give no extension, and openNative() then gives up without making a
    // file.
    return {};
}

// The source as a file for the engine's readers: bytes go through a temporary file.
struct NativeInput {
    std::string path;
    // Owns the temporary file, which is deleted with this object. The object must therefore
    // outlive every use of path; for a source that has a path of its own this stays null.
    std::unique_ptr<QTemporaryFile> file;
    kord::RasterInfo info;
    // Set only when the format was recognized and the header could be read; info means nothing
    // before that.
    bool ok = false;
};

// Opens no pixels, just finds the format and reads the header into info. Callers check ok before
// they use anything else.
NativeInput openNative(const QXImageSource& source)
{
    NativeInput native;
    native.path = source.path().toStdString();
    if (native.path.empty()) {
        const QString extension = extensionForBytes(source.data());
        const QString folder = platform::temporaryDirectory();
        if (extension.isEmpty() || folder.isEmpty())
            return native;
        native.file = std::make_unique<QTemporaryFile>(
            QDir(folder).filePath(QStringLiteral("qximage-XXXXXX.") + extension));
        // The flush matters: the engine opens the file by its name and would miss bytes that still
        // sit in Qt's write buffer.
        if (!native.file->open() || native.file->write(source.data()) != source.data().size() || !native.file->flush())
            return native;
        native.path = native.file->fileName().toStdString();
    }
    native.ok = !kord::imageFileFormat(native.path).empty() && kord::probeImageFile(native.path, native.info).ok();
    return native;
}

// The orientation a file's EXIF (else its container) gives; 1 when none.
int orientationOf(const NativeInput& native)
{
    kord::ZantrowExifData exif;
    kord::readExifFromFile(native.path, exif);
    // An EXIF value of 0 counts as absent: EXIF 0 with container 6 gives 6. An EXIF value out of
    // range is not replaced by the container's, so 9 gives 1.
    const int o = exif.orientation ? exif.orientation : native.info.orientation;
    return o >= 1 && o <= 8 ? o : 1;
}

// Formats the engine's files do not read; JPEG and PNG go through the engine, which refuses
// damaged files.
bool isQtReadable(QImageReader& reader)
{
    const QByteArray format = reader.format();
    return format == "gif" || format == "bmp";
}

// Qt maps the EXIF orientation onto these flags.
bool transformSwapsSides(QImageIOHandler::Transformations transformation)
{
    // The flag is a bit that the 270 degree turn and both mirrored quarter turns contain as well,
    // so one test covers the four cases in which width and height swap.
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// Stored samples to 8 bits as the file holds them (floats clamped to 0..1, no curve).
std::uint8_t toCode8(const kord::Raster& raster, std::size_t i)
{
    switch (raster.info.type) {
    case kord::SampleType::UInt8: return raster.pixels[i];
    case kord::SampleType::UInt16: {
        // Copied out because the pixels are a plain byte buffer, which need not be aligned for
        // wider types; i counts samples, not bytes.
        std::uint16_t v;
        std::memcpy(&v, raster.pixels.data() + i * 2, 2);
        // Rounds to the nearest code: 128 gives 0, 129 gives 1, and 32768 gives 128. The largest
        // sum, 65535 * 255 + 32767, stays well within 32 bits.
        return std::uint8_t((std::uint32_t(v) * 255u + 32767u) / 65535u);
    }
    case kord::SampleType::Float: {
        float v;
        std::memcpy(&v, raster.pixels.data() + i * 4, 4);
        // The comparison with 0 is false for NaN, which so becomes 0. Rounds to nearest: 0.5 gives
        // 127.5 and then 128.
        return std::uint8_t(std::lround((v > 0.f ? (v < 1.f ? v : 1.f) : 0.f) * 255.f));
    }
    }
    return 0;
}

// Decodes, converts to 8-bit RGB, attaches the colour space, turns upright if asked and shrinks to
// fit, in that order. Any failure gives a null image.
QImage readNativeFile(const NativeInput& native, double maxSide, bool withTransform)
{
    kord::Raster raster;
    kord::RasterReadOptions options;
    // Bounds the size of the raster the engine may decode.
    options.maxPixels = kord::ImageReader::kMaxPixels;
    if (native.info.format == "jpeg") {
        // The smallest DCT scaling that still covers the fitted size.
        const int longSide = std::max(native.info.width, native.info.height);
        // No more than the image itself has, so a large maxSide does not ask for an enlargement.
        const int wanted = int(std::ceil(std::min<double>(longSide, maxSide)));
        for (int d : {8, 4, 2}) {
            // Tries the strongest reduction first, with sizes rounded up. For a long side of 6000
            // and a wanted 1000, 8 gives 750, too small, and 4 gives 1500, which is taken. If even
            // 2 is too small, the image is decoded in full.
            if ((longSide + d - 1) / d >= wanted) {
                options.scaleDenominator = d;
                break;
            }
        }
    }
    if (!kord::readImageFile(native.path, raster, options).ok())
        return {};
    const int w = raster.info.width, h = raster.info.height;
    QImage image(w, h, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < h; ++y) {
        // Fetched per row, since QImage pads its rows to a multiple of four bytes while the
        // raster's samples are indexed without gaps.
        uchar* dst = image.scanLine(y);
        const std::size_t base = std::size_t(y) * w * 3;
        for (std::size_t i = 0; i < std::size_t(w) * 3; ++i)
            dst[i] = toCode8(raster, base + i);
    }
    QColorSpace space;
    if (!raster.info.icc.empty())
        space = QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(raster.info.icc.data()),
            qsizetype(raster.info.icc.size())));
    // An absent or unusable profile means sRGB, so that later conversions have a space to start
    // from.
    image.setColorSpace(space.isValid() ? space : QColorSpace(QColorSpace::SRgb));
    if (withTransform)
        image = QXImageUtils::imageByApplyingOrientationReversed(image, orientationOf(native), false);
    const QSizeF fitted = QXImageUtils::convertSizeToFitSize(image.size(), QSizeF(maxSide, maxSide));
    // The lower limit of 1 keeps very narrow images alive: 4000 x 2 fitted to 100 gives 100 x
    // 0.05, whose height rounds to 0 and would leave nothing to scale to.
    if (fitted.toSize() != image.size())
        image = image.scaled(fitted.toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Chooses between Qt and the engine. A path takes precedence over bytes, which Qt reads through a
// buffer that has to live as long as the reader.
QImage readNative(const QXImageSource& source, double maxSide, bool withTransform)
{
    if (maxSide < 1)
        return {};
    QBuffer buffer;
    QImageReader reader;
    if (source.path().isEmpty()) {
        buffer.setData(source.data());
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        reader.setFileName(source.path());
    }
    if (reader.canRead() && isQtReadable(reader)) {
        const QSize stored = reader.size();
        // Checked before decoding, from the size in the header. The first factor is widened to 64
        // bits so that the product cannot overflow an int.
        if (!stored.isValid() || std::int64_t(stored.width()) * stored.height() > kord::ImageReader::kMaxPixels)
            return {};
        // Worked out from the stored size, before any turning. As the bounds are square, swapping
        // the sides later does not break the fit.
        const QSizeF fitted = QXImageUtils::convertSizeToFitSize(stored, QSizeF(maxSide, maxSide));
        reader.setAutoTransform(withTransform);
        if (fitted.toSize() != stored)
            reader.setScaledSize(fitted.toSize().expandedTo(QSize(1, 1)));
        QImage image = reader.read();
        if (!image.isNull() && !image.colorSpace().isValid())
            image.setColorSpace(QColorSpace::SRgb);
        return image;
    }
    // Kept in a local variable so that a temporary file exists until the pixels have been read.
    NativeInput native = openNative(source);
    return native.ok ? readNativeFile(native, maxSide, withTransform) : QImage();
}

// Turns a metadata entry into a variant: text trimmed, a single number as an integer or a double,
// a short series as Exiv2's text. An invalid variant tells the caller to leave the entry out.
QVariant propertyValue(const Exiv2::Exifdatum& d)
{
    const Exiv2::TypeId type = d.typeId();
    if (type == Exiv2::asciiString)
        return QString::fromStdString(d.toString()).trimmed();
    if (d.count() == 1) {
        switch (type) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
            return qint64(d.toLong());
        case Exiv2::unsignedRational:
        case Exiv2::signedRational:
        case Exiv2::tiffFloat:
        case Exiv2::tiffDouble:
            return double(d.toFloat());
        default: break;
        }
    }
    if (d.count() > 16 || type == Exiv2::undefined)
        return {}; // blobs (profiles, maker notes) stay out
    // Reached by series of up to 16 values, such as the three rationals of a GPS latitude, which
    // become text like "52/1 30/1 0/1".
    return QString::fromStdString(d.toString());
}

// Collects size, depth and orientation from the engine's header and the tags from Exiv2, sorted
// into TIFF, EXIF and GPS dictionaries. No value means that the engine could not open the file;
// missing tags alone are no failure.
std::optional<QVariantMap> nativeProperties(const QString& path)
{
    const auto source = QXImageSource::createWithPath(path);
    if (!source)
        return std::nullopt;
    NativeInput native = openNative(*source);
    if (!native.ok)
        return std::nullopt;
    QVariantMap properties;
    QVariantMap tiff;
    QVariantMap exif;
    QVariantMap gps;
    properties.insert(kQXImagePropertyPixelWidth, native.info.width);
    properties.insert(kQXImagePropertyPixelHeight, native.info.height);
    // Bits per sample, not per pixel: 8 for an ordinary RGB file.
    properties.insert(kQXImagePropertyDepth, int(kord::sampleSize(native.info.type) * 8));
    if (native.info.orientation >= 1 && native.info.orientation <= 8) {
        // Stored at the top level and in the TIFF dictionary alike. This is the header's value; an
        // orientation tag found by Exiv2 replaces both further down.
        properties.insert(kQXImagePropertyOrientation, native.info.orientation);
        tiff.insert(kQXImagePropertyOrientation, native.info.orientation);
    }
    try {
        auto image = Exiv2::ImageFactory::open(native.path);
        image->readMetadata();
        for (const Exiv2::Exifdatum& d : image->exifData()) {
            const QString name = QString::fromStdString(d.tagName());
            const std::string group = d.groupName();
            if (name.startsWith(QLatin1String("0x")))
                continue; // tags Exiv2 does not know
            const QVariant value = propertyValue(d);
            if (!value.isValid())
                continue;
            // Three groups are kept; tags of others, such as those that describe an embedded
            // thumbnail, are dropped.
            if (group == "Photo")
                exif.insert(name, value);
            else if (group == "GPSInfo")
                gps.insert(name, value);
            else if (group == "Image") {
                if (name == kQXImagePropertyOrientation)
                    properties.insert(name, value);
                tiff.insert(name, value);
            }
        }
    } catch (const std::exception&) {
        // A file Exiv2 cannot parse still has its size and depth.
    }
    // Empty dictionaries are left out here, so the presence of a key tells that there are tags
    // under it.
    if (!tiff.isEmpty())
        properties.insert(kQXImagePropertyTIFFDictionary, tiff);
    if (!exif.isEmpty())
        properties.insert(kQXImagePropertyExifDictionary, exif);
    if (!gps.isEmpty())
        properties.insert(kQXImagePropertyGPSDictionary, gps);
    return properties;
}

// 8-bit RGB bytes of the data, clamped to 0..1.
QByteArray rgbBytesFromImageData(const kord::ImageDataRGB& data)
{
    QByteArray bytes(qsizetype(data.pixelCount()) * 3, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    const int width = data.width();
    // Each worker writes the rows of its own range, and a row's place follows from y alone, so the
    // shared buffer needs no lock.
    kord::parallelRows(data.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const kord::PixelRGBf* src = data.row(y);
            uchar* dst = out + std::size_t(y) * width * 3;
            for (int x = 0; x < width; ++x) {
                const float v[3] = {src[x].r, src[x].g, src[x].b};
                for (int c = 0; c < 3; ++c)
                    *dst++ = uchar((v[c] > 0.f ? (v[c] < 1.f ? v[c] : 1.f) : 0.f) * 255.f); // integer part; NaN gives 0
            }
        }
    });
    return bytes;
}

// Null when the buffer is shorter than width * height * 3; a longer one is accepted and its rest
// ignored.
QImage bitmapFromRGB(const QByteArray& rgb, int width, int height, const QColorSpace& space)
{
    if (width <= 0 || height <= 0 || rgb.size() < qsizetype(width) * height * 3)
        return {};
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    // Copied row by row, because the input has no padding while the image's rows may.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), rgb.constData() + qsizetype(y) * width * 3, std::size_t(width) * 3);
    // An invalid space leaves the image untagged rather than assuming sRGB.
    if (space.isValid())
        image.setColorSpace(space);
    return image;
}

// Shrinks to fit maxSide and leaves an image that already fits as it is. A limit below 1 gives a
// null image.
QImage fittedTo(QImage image, double maxSide)
{
    if (image.isNull() || maxSide < 1)
        return {};
    const QSizeF fitted = QXImageUtils::convertSizeToFitSize(image.size(), QSizeF(maxSide, maxSide));
    if (fitted.toSize() != image.size())
        image = image.scaled(fitted.toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The bitmap as TIFF bytes; empty on failure.
QByteArray tiffBytes(const QImage& source, kord::TiffCompression compression, int quality = 100)
{
    if (source.isNull())
        return {};
    const QString folder = platform::temporaryDirectory();
    if (folder.isEmpty())
        return {};
    // The writer below is told of three 8-bit channels, so other layouts are converted first and
    // an alpha channel is lost.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("qxtiff-XXXXXX.tif")));
    if (!file.open())
        return {};
    // Closed so that the writer can open the file by name. The name stays reserved, and the file
    // is removed when this object goes out of scope.
    file.close();
    const std::string path = file.fileName().toStdString();
    kord::ImageWriteOptions options;
    options.tiffCompression = compression;
    options.quality = quality;
    const QByteArray icc = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
    options.icc.assign(icc.begin(), icc.end());
    // Borrows the pixels of image, which must stay alive until the writer returns. The stride is
    // passed on because of the padding of the rows.
    const kord::RasterView view {image.width(), image.height(), 3, kord::SampleType::UInt8, image.constBits(),
        std::size_t(image.bytesPerLine())};
    if (!kord::writeTiff(path, view, options).ok())
        return {};
    QFile written(file.fileName());
    // Read through a second file object, and before the return deletes the temporary file.
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

} // namespace

// MARK: image source

QXImageSource::Ptr QXImageSource::createWithPath(const QString& path)
{
    // A source holds either a path or bytes. Readers tell the two apart by whether the path is
    // empty, which is why an empty one is refused here, along with folders and missing files.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    auto source = std::make_shared<QXImageSource>();
    source->path_ = path;
    return source;
}

QXImageSource::Ptr QXImageSource::createWithData(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    auto source = std::make_shared<QXImageSource>();
    source->data_ = data;
    return source;
}

// MARK: file questions

QSizeF QXImageUtils::sizeForImageWithPath(const QString& path)
{
    // Camera RAW files other than DNG go straight to the engine. The remaining ones are asked
    // natively first and reach the engine only if that gives no usable size.
    QSizeF size;
    if (!isRawImage(path) || isDngImage(path))
        size = getImageSizeNatively(path);
    if (size.width() <= 0 || size.height() <= 0) {
        const kord::_Size<int> engineSize = kord::ImageReader::instance().getImageSize(path.toStdString());
        size = QSizeF(engineSize.width, engineSize.height);
    }
    return size;
}

// Gives the size as displayed, not as stored: 6000 x 4000 with orientation 6 comes back as 4000 x
// 6000. An empty size means that the file could not be read.
QSizeF QXImageUtils::getImageSizeNatively(const QString& path)
{
    QImageReader reader(path);
    if (reader.canRead() && isQtReadable(reader)) {
        QSize size = reader.size();
        if (!size.isValid())
            return {};
        if (transformSwapsSides(reader.transformation()))
            size.transpose();
        return QSizeF(size);
    }
    const auto source = QXImageSource::createWithPath(path);
    if (!source)
        return {};
    NativeInput native = openNative(*source);
    if (!native.ok)
        return {};
    QSizeF size(native.info.width, native.info.height);
    // Orientations 5 to 8 contain a quarter turn, so the sides swap.
    if (orientationOf(native) >= 5)
        size.transpose();
    return size;
}

bool QXImageUtils::isRawImage(const QString& path)
{
    return kord::ImageReader::instance().isRawImageFile(path.toStdString());
}

bool QXImageUtils::isDngImage(const QString& path)
{
    return kord::ImageReader::instance().isDngImageFile(path.toStdString());
}

bool QXImageUtils::canOpenImageAtURL(const QUrl& url)
{
    return kord::ImageReaderObjCHelper::canOpenImageAtURL(url.toString().toStdString());
}

int QXImageUtils::colorDepthAtPath(const QString& path)
{
    return kord::ImageReader::instance().getColorDepth(path.toStdString());
}

// Goes by content: JPEG and PNG are settled by Qt, the rest by the engine's header, with Qt's
// format name as a last resort. An empty string means unknown.
QString QXImageUtils::imageTypeAtPath(const QString& path)
{
    const auto source = QXImageSource::createWithPath(path);
    if (!source)
        return QStringLiteral("");
    QImageReader reader(path);
    if (reader.canRead()) {
        if (reader.format() == "jpeg")
            return kQXImageTypeJPEG;
        if (reader.format() == "png")
            return kQXImageTypePNG;
    }
    NativeInput native = openNative(*source);
    if (!native.ok) {
        // Asked only after the engine's header reader has failed, for RAW files whose container it
        // does not open.
        if (isRawImage(path))
            return isDngImage(path) ? kQXImageTypeDNG : kQXImageTypeCameraRaw;
        if (reader.canRead())
            return QStringLiteral("public.") + QString::fromLatin1(reader.format());
        return QStringLiteral("");
    }
    const std::string format = native.info.format;
    if (format == "jpeg")
        return kQXImageTypeJPEG;
    if (format == "png")
        return kQXImageTypePNG;
    // DNG and many RAW formats are TIFF containers, so the format alone does not decide. DNG is
    // tested first to give it its own type.
    if (format == "tiff")
        return isDngImage(path) ? kQXImageTypeDNG : isRawImage(path) ? kQXImageTypeCameraRaw
                                                                     : kQXImageTypeTIFF;
    if (format == "openexr")
        return kQXImageTypeOpenEXR;
    if (format == "hdr")
        return kQXImageTypeRadiance;
    if (format == "webp")
        return kQXImageTypeWebP;
    if (format == "heif")
        return kQXImageTypeHEIC;
    return QStringLiteral("public.") + QString::fromStdString(format);
}

bool QXImageUtils::getTemperatureAndTintForImageAtPath(float* temperature, float* tint, const QString& path)
{
    return kord::ImageReader::instance().getTemperatureAndTint(path.toStdString(), temperature, tint);
}

std::shared_ptr<QXExifInfo> QXImageUtils::exifInfoForImageAtPath(const QString& path)
{
    return QXImageReader::exifInfoForImageAtPath(path);
}

std::optional<QByteArray> QXImageUtils::exifDataForImageAtPath(const QString& path)
{
    const auto block = kord::getBinaryExif(path.toStdString());
    if (!block)
        return std::nullopt;
    // Copies the bytes, so the result does not depend on the engine's block.
    return QByteArray(reinterpret_cast<const char*>(block->data()), qsizetype(block->size()));
}

// The properties without orientation, at both places it is stored, and without the EXIF colour
// space. The TIFF dictionary is present in the result even if it is empty, while the EXIF one
// appears only if there were tags.
std::optional<QVariantMap> QXImageUtils::imagePropertiesAtPath(const QString& path)
{
    std::optional<QVariantMap> properties = nativeProperties(path);
    if (!properties)
        return std::nullopt;
    properties->remove(kQXImagePropertyOrientation);
    QVariantMap tiff = properties->value(kQXImagePropertyTIFFDictionary).toMap();
    tiff.remove(kQXImagePropertyOrientation);
    properties->insert(kQXImagePropertyTIFFDictionary, tiff);
    if (properties->contains(kQXImagePropertyExifDictionary)) {
        QVariantMap exif = properties->value(kQXImagePropertyExifDictionary).toMap();
        exif.remove(kQXImagePropertyExifColorSpace);
        properties->insert(kQXImagePropertyExifDictionary, exif);
    }
    return properties;
}

// Leaves the orientation in, unlike the two variants around it.
std::optional<QVariantMap> QXImageUtils::propertiesOfImageAtPath(const QString& path)
{
    return nativeProperties(path);
}

// Drops the top-level orientation and states 1 in the TIFF dictionary, so pixels that were already
// turned upright are not turned again by a reader of this metadata.
std::optional<QVariantMap> QXImageUtils::metadataWithPath(const QString& path)
{
    std::optional<QVariantMap> metadata = nativeProperties(path);
    if (!metadata)
        return std::nullopt;
    metadata->remove(kQXImagePropertyOrientation);
    QVariantMap tiff = metadata->value(kQXImagePropertyTIFFDictionary).toMap();
    tiff.insert(kQXImagePropertyOrientation, 1);
    metadata->insert(kQXImagePropertyTIFFDictionary, tiff);
    return metadata;
}

// Takes a single value from the given properties, the TIFF compression; everything else comes from
// the file.
std::optional<QVariantMap> QXImageUtils::metadataWithPathProperties(const QString& path, const QVariantMap& properties)
{
    std::optional<QVariantMap> metadata = metadataWithPath(path);
    if (!metadata)
        return std::nullopt;
    const QVariantMap givenTiff = properties.value(kQXImagePropertyTIFFDictionary).toMap();
    if (givenTiff.contains(kQXImagePropertyTIFFCompression)) {
        QVariantMap tiff = metadata->value(kQXImagePropertyTIFFDictionary).toMap();
        tiff.insert(kQXImagePropertyTIFFCompression, givenTiff.value(kQXImagePropertyTIFFCompression));
        metadata->insert(kQXImagePropertyTIFFDictionary, tiff);
    }
    return metadata;
}

QXImageSource::Ptr QXImageUtils::imageSourceForImageAtPath(const QString& path)
{
    // Only a null path is logged. An empty one that is not null goes on and is refused by
    // createWithPath() without a message.
    if (path.isNull()) {
        QX_LOG(QStringLiteral("[NSURL fileURLWithPath:%1]").arg(path));
        return {};
    }
    return QXImageSource::createWithPath(path);
}

// MARK: camera-profile names

QString QXImageUtils::canonizeDcpName(const QString& name)
{
    std::string text = name.toStdString();
    kord::CamerasProfiles::canonizeName(text);
    return QString::fromStdString(text);
}

// No value for an empty name, but an empty list for a name without synonyms.
std::optional<QStringList> QXImageUtils::dcpSynonymsForName(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    QStringList names;
    // Taken by value because canonizeName() changes its argument in place.
    for (std::string other : kord::CamerasProfiles::getAlsoKnownAsNames(name.toStdString())) {
        kord::CamerasProfiles::canonizeName(other);
        if (!other.empty())
            names.append(QString::fromStdString(other));
    }
    return names;
}

bool QXImageUtils::extractDcpFromDngAndSaveAtPath(const QString& dngPath, const QString& destination)
{
    return kord::extractDngCameraProfile(dngPath.toStdString(), destination.toStdString());
}

// MARK: thumbnails

QImage QXImageUtils::thumbCGImageWithPathMaxSide(const QString& path, double maxSide)
{
    // Written as a negation so that NaN is refused as well; "maxSide < 1" would let it through.
    if (!(maxSide >= 1))
        return {};
    // Limited while still a double, since converting a value beyond the range of int is undefined.
    const int side = int(std::min<double>(maxSide, kord::kMaxImageSide));
    const auto native = kord::ImageReader::instance().getThumbnailQuicklyNative(path.toStdString(),
        kord::_Size<int> {-1, side}, nullptr, kord::makeInterruptionFlag());
    // The buffer's length is checked against the stated size because the image below reads
    // straight from it.
    if (native && native->width > 0 && native->height > 0
        && native->rgba.size() >= std::size_t(native->width) * native->height * 4) {
        QImage image(native->rgba.data(), native->width, native->height, native->width * 4, QImage::Format_RGBA8888);
        // The first image merely points into the buffer of native, which is gone after the return;
        // the copy owns its pixels.
        QImage copy = image.copy();
        copy.setColorSpace(QColorSpace::SRgb);
        return copy;
    }
    // Null also when the file gives less than maxSide on both sides, and then the engine's slow
    // way below is tried.
    QImage image = createCGImageNativelySize(path, maxSide);
    if (!image.isNull())
        return image;
    QX_LOG(QStringLiteral("Hardly: %1").arg(path));
    return createCGImageHardlySize(path, maxSide);
}

// Tries the engine's quick way, then the native reader, then the engine's slow way, and stops at
// the first image. Files ending in "dcr" or "mef" skip the native step.
QImage QXImageUtils::thumbnailJPEGFromImageAtPathSize(const QString& path, double maxSide)
{
    QImage image = createCGImageQuicklySize(path, maxSide);
    const QString extension = QFileInfo(path).suffix().toLower();
    if (image.isNull() && extension != QLatin1String("dcr") && extension != QLatin1String("mef"))
        image = createCGImageNativelySize(path, maxSide);
    if (image.isNull())
        image = createCGImageHardlySize(path, maxSide);
    return image;
}

// The bytes are a TIFF file with JPEG compression inside, not a JPEG file, so a reader has to
// expect a TIFF header.
QByteArray QXImageUtils::thumbnailJPEGDataFromImageAtPathSize(const QString& path, double maxSide)
{
    return tiffBytes(thumbnailJPEGFromImageAtPathSize(path, maxSide), kord::TiffCompression::Jpeg, 100);
}

QImage QXImageUtils::newCGImageThumbnailFromImageSourceMaxPixelSizeWithTransformCanUseExistingThumbnail(
    const QXImageSource::Ptr& source, double maxPixelSize, bool withTransform, bool canUseExistingThumbnail)
{
    Q_UNUSED(canUseExistingThumbnail); // thumbnails are always made from the image
    if (!source)
        return {};
    return readNative(*source, maxPixelSize, withTransform);
}

QImage QXImageUtils::createCGImageFromImageSourceSize(const QXImageSource::Ptr& source, double maxSide)
{
    return newCGImageThumbnailFromImageSourceMaxPixelSizeWithTransformCanUseExistingThumbnail(source, maxSide, true, false);
}

namespace {

QImage bitmapFromThumbnailData(const kord::ImageDataRGBPtr& data, double maxSide)
{
    if (!data || data->isEmpty())
        return {};
    const QImage image = bitmapFromRGB(rgbBytesFromImageData(*data), data->width(), data->height(),
        QXKordHelper::colorSpaceForProfileType(data->colorProfileType()));
    return fittedTo(image, maxSide);
}

// Shared by the bitmap and the data variants. Null stands for any failure, and the size is merely
// a request: callers that need an exact fit apply it themselves.
kord::ImageDataRGBPtr engineThumbnail(const QString& path, double requestedSide, bool quickly)
{
    if (!(requestedSide >= 1))
        return {};
    const int maxSide = int(std::min<double>(requestedSide, kord::kMaxImageSide));
    auto& reader = kord::ImageReader::instance();
    const auto flag = kord::makeInterruptionFlag();
    try {
        // The quick request leaves the first number of the size at -1 and the slow one the second,
        // so each limits a single side.
        if (quickly)
            return reader.getThumbnailQuickly(path.toStdString(), kord::_Size<int> {-1, int(maxSide)}, nullptr, flag);
        return reader.getThumbnailHardly(path.toStdString(), kord::_Size<int> {int(maxSide), -1}, nullptr, flag);
    } catch (...) {
        // Exceptions end here, so a file the engine cannot handle leads to the caller's next
        // fallback.
        return {};
    }
}

} // namespace

QImage QXImageUtils::createCGImageQuicklySize(const QString& path, double maxSide)
{
    return bitmapFromThumbnailData(engineThumbnail(path, maxSide, true), maxSide);
}

QImage QXImageUtils::createCGImageHardlySize(const QString& path, double maxSide)
{
    return bitmapFromThumbnailData(engineThumbnail(path, maxSide, false), maxSide);
}

// Refuses an image smaller than asked on both sides: for maxSide 256, 160 x 120 gives null while
// 256 x 170 passes. Callers take the null as a sign to try the engine.
QImage QXImageUtils::createCGImageNativelySize(const QString& path, double maxSide)
{
    QImage image = createCGImageFromImageSourceSize(imageSourceForImageAtPath(path), maxSide);
    if (!image.isNull() && image.width() < maxSide && image.height() < maxSide)
        return {};
    return image;
}

QImage QXImageUtils::createCGImageFromThumbnailDataSize(const QByteArray& data, double maxSide)
{
    return createCGImageFromImageSourceSize(QXImageSource::createWithData(data), maxSide);
}

// Encodes the engine's thumbnail in the size it comes in, without the fitting that
// createCGImageQuicklySize() adds.
QByteArray QXImageUtils::thumbnailDataQuicklySize(const QString& path, double maxSide)
{
    return thumbnailDataFromImageData(engineThumbnail(path, maxSide, true));
}

QByteArray QXImageUtils::thumbnailDataHardlySize(const QString& path, double maxSide)
{
    return thumbnailDataFromImageData(engineThumbnail(path, maxSide, false));
}

QByteArray QXImageUtils::thumbnailDataFromImageData(const kord::ImageDataRGBPtr& data)
{
    if (!data || data->isEmpty())
        return {};
    return tiffDataFromBitmapRGBWidthHeightColorSpace(rgbBytesFromImageData(*data), data->width(), data->height(),
        QXKordHelper::colorSpaceForProfileType(data->colorProfileType()));
}

QByteArray QXImageUtils::tiffDataFromBitmapRGBWidthHeightColorSpace(const QByteArray& rgb, int width, int height,
    const QColorSpace& colorSpace)
{
    return tiffBytes(bitmapFromRGB(rgb, width, height, colorSpace), kord::TiffCompression::None);
}

// MARK: bitmaps

QSizeF QXImageUtils::convertSizeToFitSize(const QSizeF& size, const QSizeF& bounds)
{
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return size;
    const double rw = size.width() / bounds.width();
    const double rh = size.height() / bounds.height();
    if (std::max(rw, rh) < 1)
        return size;
    if (rw > rh)
        return QSizeF(bounds.width(), size.height() / rw);
    return QSizeF(size.width() / rh, bounds.height());
}

QImage QXImageUtils::imageByApplyingOrientationReversed(const QImage& image, int orientation, bool reversed)
{
    // Mirrors (2, 4), the half turn (3), the transpose (5) and the transverse (7) undo
    // themselves; only the quarter turns swap.
    if (reversed) {
        if (orientation == 6)
            orientation = 8;
        else if (orientation == 8)
            orientation = 6;
    }
    // Clockwise on screen, because the y axis of an image points down.
    const QTransform clockwise = QTransform().rotate(90);
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    // A clockwise turn followed by a left-right mirror equals a transpose; case 7 mirrors top to
    // bottom instead, which gives the transverse. Swapping the order of the two steps would
    // exchange the results.
    case 5: return image.transformed(clockwise).mirrored(true, false);
    case 6: return image.transformed(clockwise);
    case 7: return image.transformed(clockwise).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(-90));
    // Covers 1 as well as values outside 1 to 8, which leave the image as it is.
    default: return image;
    }
}

// Redraws the image at exactly the given size, so the aspect ratio changes if the sizes differ in
// shape. The depth is in bits per channel; any other than 8, 16 or 32 gives a null image.
QImage QXImageUtils::cgImageFromCGImageSizeColorSpaceDepth(const QImage& image, const QSizeF& size, int colorSpace, int depth)
{
    const QSize pixels = size.toSize();
    if (image.isNull() || pixels.isEmpty())
        return {};
    QImage::Format format;
    switch (depth) {
    case 8: format = QImage::Format_RGBA8888_Premultiplied; break;
    case 16: format = QImage::Format_RGBA64_Premultiplied; break;
    case 32: format = QImage::Format_RGBA32FPx4_Premultiplied; break;
    default: return {};
    }
    const QColorSpace space = QXKordHelper::cgColorSpaceForQXImageColorSpace(colorSpace);
    if (!space.isValid())
        return {};
    QImage source = image;
    // Converted before drawing, since the painter copies numbers without regard to colour spaces.
    // An untagged source is taken to be in the target space already.
    if (source.colorSpace().isValid() && source.colorSpace() != space)
        source.convertToColorSpace(space);
    QImage result(pixels, format);
    if (result.isNull())
        return {};
    // A new QImage has undefined content, which would show through wherever the source is
    // transparent.
    result.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is tagged and returned; an active
        // painter would still hold it.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), pixels), source);
    }
    result.setColorSpace(space);
    return result;
}

// MARK: saving

QString QXImageUtils::extensionForImageType(const QString& type)
{
    // These three types are the ones that can be saved; the empty string for others makes
    // saveImageToTempDirectoryWithType() stop before it writes.
    if (type == kQXImageTypeJPEG)
        return QStringLiteral("jpeg");
    if (type == kQXImageTypePNG)
        return QStringLiteral("png");
    if (type == kQXImageTypeTIFF)
        return QStringLiteral("tiff");
    return {};
}

QString QXImageUtils::saveImageToTempDirectoryWithType(const QImage& image, const QString& type)
{
    const QString extension = extensionForImageType(type);
    const QString folder = platform::temporaryDirectory();
    if (image.isNull() || extension.isEmpty() || folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    // A fresh name per call, so earlier results are not overwritten. The file is not removed here,
    // and whoever receives the path has to delete it.
    const QString path = QDir(folder).filePath(platform::uuidString() + QLatin1Char('.') + extension);
    bool written = false;
    if (type == kQXImageTypeTIFF) {
        const QByteArray bytes = tiffBytes(image, kord::TiffCompression::None);
        written = !bytes.isEmpty() && platform::writeFileAtomically(path, bytes);
    } else {
        QImageWriter writer(path, type == kQXImageTypeJPEG ? QByteArray("jpeg") : QByteArray("png"));
        written = writer.write(image);
        // A failed write may leave part of a file behind. The TIFF branch needs no such step, as
        // it writes atomically.
        if (!written)
            QFile::remove(path);
    }
    if (!written) {
        QX_LOG(QStringLiteral("cannot write %1").arg(path));
        return {};
    }
    return path;
}
