#pragma once

// Class operations on image files and bitmaps: sizes, RAW and DNG tests, types, EXIF,
// properties and metadata, white balance, thumbnails through the engine and native readers,
// orientation, conversion and temporary pictures. Bitmaps are QImage; rectangles and
// orientations use image pixels with the origin at the top left.

#include "core/ImageProcessing/Reader/QXExifInfo.h"
#include "engine/ImageData.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

// Type identifiers of image files.
inline const QString kQXImageTypeJPEG = QStringLiteral("public.jpeg");
inline const QString kQXImageTypePNG = QStringLiteral("public.png");
inline const QString kQXImageTypeTIFF = QStringLiteral("public.tiff");
inline const QString kQXImageTypeHEIC = QStringLiteral("public.heic");
inline const QString kQXImageTypeWebP = QStringLiteral("org.webmproject.webp");
inline const QString kQXImageTypeOpenEXR = QStringLiteral("com.ilm.openexr-image");
inline const QString kQXImageTypeRadiance = QStringLiteral("public.radiance");
inline const QString kQXImageTypeDNG = QStringLiteral("com.adobe.raw-image");
inline const QString kQXImageTypeCameraRaw = QStringLiteral("public.camera-raw-image");

// Property dictionary keys (as the file's properties are given).
inline const QString kQXImagePropertyPixelWidth = QStringLiteral("PixelWidth");
inline const QString kQXImagePropertyPixelHeight = QStringLiteral("PixelHeight");
inline const QString kQXImagePropertyDepth = QStringLiteral("Depth");
inline const QString kQXImagePropertyOrientation = QStringLiteral("Orientation");
inline const QString kQXImagePropertyTIFFDictionary = QStringLiteral("{TIFF}");
inline const QString kQXImagePropertyExifDictionary = QStringLiteral("{Exif}");
inline const QString kQXImagePropertyGPSDictionary = QStringLiteral("{GPS}");
inline const QString kQXImagePropertyTIFFCompression = QStringLiteral("Compression");
inline const QString kQXImagePropertyExifColorSpace = QStringLiteral("ColorSpace");

// An opened image file (or image bytes) for the native readers.
class QXImageSource {
public:
    using Ptr = std::shared_ptr<QXImageSource>;
    // Null when nothing readable is there.
    static Ptr createWithPath(const QString& path);
    static Ptr createWithData(const QByteArray& data);

    const QString& path() const { return path_; }
    const QByteArray& data() const { return data_; }

private:
    QString path_;
    QByteArray data_;
};

class QXImageUtils {
public:
    // MARK: file questions

    // As the picture shows (sides swapped for orientations 5..8); zero when nothing tells.
    static QSizeF sizeForImageWithPath(const QString& path);
    static QSizeF getImageSizeNatively(const QString& path);
    static bool isRawImage(const QString& path);
    static bool isDngImage(const QString& path);
    static bool canOpenImageAtURL(const QUrl& url);
    static int colorDepthAtPath(const QString& path);
    // A type identifier (kQXImageType...), "" when the file cannot be opened.
    static QString imageTypeAtPath(const QString& path);
    static bool getTemperatureAndTintForImageAtPath(float* temperature, float* tint, const QString& path);
    static std::shared_ptr<QXExifInfo> exifInfoForImageAtPath(const QString& path);
    // Empty for a file without EXIF, none when the file cannot be read.
    static std::optional<QByteArray> exifDataForImageAtPath(const QString& path);
    // The file's properties for writing: no orientation (top level or "{TIFF}"), a "{TIFF}"
    // dictionary always, "{Exif}" without its colour space. None when unreadable.
    static std::optional<QVariantMap> imagePropertiesAtPath(const QString& path);
    // Every property of the file's first image as read: size, depth, orientation, "{TIFF}",
    // "{Exif}" and "{GPS}". None when unreadable.
    static std::optional<QVariantMap> propertiesOfImageAtPath(const QString& path);
    // The file's metadata with the TIFF orientation 1; none when unreadable.
    static std::optional<QVariantMap> metadataWithPath(const QString& path);
    // The same, with the TIFF compression of `properties` when they hold one.
    static std::optional<QVariantMap> metadataWithPathProperties(const QString& path, const QVariantMap& properties);
    static QXImageSource::Ptr imageSourceForImageAtPath(const QString& path);

    // MARK: camera-profile names

    static QString canonizeDcpName(const QString& name);
    // Canonical other names of the camera, in the engine's order; none for an empty name.
    static std::optional<QStringList> dcpSynonymsForName(const QString& name);
    static bool extractDcpFromDngAndSaveAtPath(const QString& dngPath, const QString& destination);

    // MARK: thumbnails (maximum side in pixels; null when none can be made)

    static QImage thumbCGImageWithPathMaxSide(const QString& path, double maxSide);
    static QImage thumbnailJPEGFromImageAtPathSize(const QString& path, double maxSide);
    // TIFF bytes with JPEG compression; empty on failure.
    static QByteArray thumbnailJPEGDataFromImageAtPathSize(const QString& path, double maxSide);
    static QImage newCGImageThumbnailFromImageSourceMaxPixelSizeWithTransformCanUseExistingThumbnail(
        const QXImageSource::Ptr& source, double maxPixelSize, bool withTransform, bool canUseExistingThumbnail);
    static QImage createCGImageFromImageSourceSize(const QXImageSource::Ptr& source, double maxSide);
    static QImage createCGImageQuicklySize(const QString& path, double maxSide);
    static QImage createCGImageHardlySize(const QString& path, double maxSide);
    // Null also when both sides of the result are below `maxSide`.
    static QImage createCGImageNativelySize(const QString& path, double maxSide);
    static QImage createCGImageFromThumbnailDataSize(const QByteArray& data, double maxSide);
    static QByteArray thumbnailDataQuicklySize(const QString& path, double maxSide);
    static QByteArray thumbnailDataHardlySize(const QString& path, double maxSide);
    // TIFF bytes of the data (clamped to 0..1, 8 bits); empty for empty data.
    static QByteArray thumbnailDataFromImageData(const kord::ImageDataRGBPtr& data);
    static QByteArray tiffDataFromBitmapRGBWidthHeightColorSpace(const QByteArray& rgb, int width, int height,
        const QColorSpace& colorSpace);

    // MARK: bitmaps

    // Shrinks `size` to fit `bounds`, keeping its ratio; never enlarges.
    static QSizeF convertSizeToFitSize(const QSizeF& size, const QSizeF& bounds);
    // The picture turned as EXIF orientation 1..8 says; `reversed` undoes that orientation.
    static QImage imageByApplyingOrientationReversed(const QImage& image, int orientation, bool reversed);
    // The image drawn into a premultiplied RGBA bitmap of `size`, `depth` bits per component
    // (8, 16 or 32) in the code's colour space; null on failure.
    static QImage cgImageFromCGImageSizeColorSpaceDepth(const QImage& image, const QSizeF& size, int colorSpace, int depth);

    // MARK: saving

    // "<temporary folder>/<UUID>.<extension of the type>"; empty when writing failed.
    static QString saveImageToTempDirectoryWithType(const QImage& image, const QString& type);
    // The file extension of a type identifier ("jpeg" for JPEG); empty when unknown.
    static QString extensionForImageType(const QString& type);
};
