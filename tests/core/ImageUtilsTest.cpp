/*
 * Checks the QXImageUtils functions that measure, describe, shrink, turn, convert and store
 * pictures. Inputs are small JPEGs with a chosen orientation, position-coded images and
 * hand-picked float pixels, so expected sizes and colours can be worked out by hand. A rule that
 * runs through the tests is that stored and shown geometry differ: size functions and thumbnails
 * follow the orientation, while the property dictionary gives stored widths. Failures are expected
 * as null images, empty values or empty handles, and one test changes the process environment and
 * has to put it back.
 */
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/Utils/QXImageUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The side lengths are those stored in the file; the orientation is just a tag beside them. The
// make and ISO tags give the file both a main and an EXIF directory.
QString orientedJpeg(int orientation, int width = 40, int height = 30)
{
    fixtures::ExifFixture exif;
    exif.orientation = orientation;
    exif.make = QStringLiteral("Testmaker");
    exif.iso = 100;
    return fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("o%1.jpg").arg(orientation)),
        width, height, exif);
}

} // namespace

TEST(ImageUtils, SizesShrinkToFitAndNeverGrow)
{
    struct Case {
        QSizeF size, bounds, expected;
    };
    // The smaller of the two side ratios scales both sides: 4000 x 3000 into 1000 x 1000 uses 0.25
    // and gives 1000 x 750. A ratio above 1 is not applied, so 500 x 400 stays.
    const Case cases[] = {
        {{4000, 3000}, {1000, 1000}, {1000, 750}},
        {{3000, 4000}, {1000, 1000}, {750, 1000}},
        {{500, 400}, {1000, 1000}, {500, 400}},
        {{2000, 2000}, {1000, 1000}, {1000, 1000}},
        {{1000, 500}, {1000, 1000}, {1000, 500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXImageUtils::convertSizeToFitSize(c.size, c.bounds), c.expected)
            << c.size.width() << "x" << c.size.height();
}

TEST(ImageUtils, OrientedJpegIsSizedAsItShows)
{
    const QString turned = orientedJpeg(6);
    // Stored as 40 x 30 with a quarter turn, the picture shows as 30 x 40. Both size functions
    // must agree on that.
    EXPECT_EQ(QXImageUtils::getImageSizeNatively(turned), QSizeF(30, 40));
    EXPECT_EQ(QXImageUtils::sizeForImageWithPath(turned), QSizeF(30, 40));
    // Orientation 3 is a half turn, which leaves the sides in place.
    const QString upright = orientedJpeg(3);
    EXPECT_EQ(QXImageUtils::getImageSizeNatively(upright), QSizeF(40, 30));
    EXPECT_EQ(QXImageUtils::getImageSizeNatively(QStringLiteral("/no/such.jpg")), QSizeF());
    EXPECT_FALSE(QXImageUtils::isRawImage(turned));
    EXPECT_FALSE(QXImageUtils::isDngImage(turned));
    EXPECT_TRUE(QXImageUtils::canOpenImageAtURL(QUrl::fromLocalFile(turned)));
    EXPECT_EQ(QXImageUtils::colorDepthAtPath(turned), 8);
    float temperature = 0, tint = 0;
    // A plain JPEG has no temperature and tint to give, and the function says so by returning
    // false.
    EXPECT_FALSE(QXImageUtils::getTemperatureAndTintForImageAtPath(&temperature, &tint, turned));
    EXPECT_EQ(QXImageUtils::exifInfoForImageAtPath(turned)->orientation(), 6);
}

TEST(ImageUtils, ImageTypesAndExifBlocks)
{
    const QString dir = heliant::test::makeTempDir();
    const QString jpeg = orientedJpeg(1);
    const QString png = fixtures::writePng(QDir(dir).filePath(QStringLiteral("p.png")), fixtures::positionImage(5, 4));
    EXPECT_EQ(QXImageUtils::imageTypeAtPath(jpeg), kQXImageTypeJPEG);
    EXPECT_EQ(QXImageUtils::imageTypeAtPath(png), kQXImageTypePNG);
    // The type of a missing file is an empty string even though its name ends in .jpg.
    EXPECT_EQ(QXImageUtils::imageTypeAtPath(QDir(dir).filePath(QStringLiteral("missing.jpg"))), QStringLiteral(""));

    const auto exif = QXImageUtils::exifDataForImageAtPath(jpeg);
    ASSERT_TRUE(exif);
    // The block begins with the TIFF header, so the "Exif" prefix of the JPEG segment has been
    // removed.
    EXPECT_TRUE(exif->startsWith(QByteArray("II*\0", 4)));
    const auto none = QXImageUtils::exifDataForImageAtPath(png);
    // Two outcomes must be kept apart: a readable file without EXIF gives a handle to an empty
    // block, and a missing file gives no handle.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(QXImageUtils::exifDataForImageAtPath(QDir(dir).filePath(QStringLiteral("missing.jpg"))));
}

TEST(ImageUtils, PropertiesForWritingLoseTheOrientation)
{
    const QString jpeg = orientedJpeg(6);
    const auto properties = QXImageUtils::imagePropertiesAtPath(jpeg);
    ASSERT_TRUE(properties);
    // The width is the stored 40, although the picture shows 30 wide.
    EXPECT_EQ(properties->value(kQXImagePropertyPixelWidth).toInt(), 40);
    // These properties go along with pixels that may already be upright. An orientation left at
    // the top level or in the TIFF dictionary would make a viewer turn the picture a second time.
    EXPECT_FALSE(properties->contains(kQXImagePropertyOrientation));
    ASSERT_TRUE(properties->contains(kQXImagePropertyTIFFDictionary));
    EXPECT_FALSE(properties->value(kQXImagePropertyTIFFDictionary).toMap().contains(kQXImagePropertyOrientation));
    EXPECT_FALSE(properties->value(kQXImagePropertyExifDictionary).toMap().contains(kQXImagePropertyExifColorSpace));

    const auto metadata = QXImageUtils::metadataWithPath(jpeg);
    ASSERT_TRUE(metadata);
    // Unlike the property dictionary, this metadata keeps an orientation entry, set to 1 although
    // the file says 6.
    EXPECT_EQ(metadata->value(kQXImagePropertyTIFFDictionary).toMap().value(kQXImagePropertyOrientation).toInt(), 1);
    const QVariantMap compression {{kQXImagePropertyTIFFDictionary, QVariantMap {{kQXImagePropertyTIFFCompression, 5}}}};
    // The given properties reach inside the nested TIFF dictionary, so the caller's compression
    // value is found there afterwards.
    const auto withCompression = QXImageUtils::metadataWithPathProperties(jpeg, compression);
    EXPECT_EQ(withCompression->value(kQXImagePropertyTIFFDictionary).toMap().value(kQXImagePropertyTIFFCompression).toInt(), 5);

    EXPECT_FALSE(QXImageUtils::imagePropertiesAtPath(QStringLiteral("/no/such.jpg")));
    EXPECT_FALSE(QXImageUtils::metadataWithPath(QStringLiteral("/no/such.jpg")));
    EXPECT_FALSE(QXImageUtils::imageSourceForImageAtPath(QString()));
}

TEST(ImageUtils, ThumbnailChains)
{
    // Stored as 160 x 120 with a quarter turn, so the upright picture is 120 x 160.
    const QString jpeg = orientedJpeg(6, 160, 120);
    // Natively: both sides below the request is no thumbnail.
    EXPECT_TRUE(QXImageUtils::createCGImageNativelySize(jpeg, 200).isNull());
    const QImage native = QXImageUtils::createCGImageNativelySize(jpeg, 80);
    // The longer side goes from 160 to 80, and the shorter follows from 120 to 60.
    EXPECT_EQ(native.size(), QSize(60, 80)); // upright and fitted
    // The four routes must agree on the outcome, here 48 x 64. A height above the width shows that
    // the orientation was applied, because the stored picture is wider than high.
    for (const QImage& thumb : {QXImageUtils::thumbnailJPEGFromImageAtPathSize(jpeg, 64),
             QXImageUtils::thumbCGImageWithPathMaxSide(jpeg, 64), QXImageUtils::createCGImageQuicklySize(jpeg, 64),
             QXImageUtils::createCGImageHardlySize(jpeg, 64)}) {
        ASSERT_FALSE(thumb.isNull());
        EXPECT_EQ(std::max(thumb.width(), thumb.height()), 64);
        EXPECT_GT(thumb.height(), thumb.width());
    }
    const QByteArray tiff = QXImageUtils::thumbnailJPEGDataFromImageAtPathSize(jpeg, 64);
    // Despite the function's name the data is TIFF; either byte order is accepted.
    EXPECT_TRUE(tiff.startsWith(QByteArray("II*\0", 4)) || tiff.startsWith(QByteArray("MM\0*", 4)));
    EXPECT_FALSE(QXImageUtils::thumbnailDataQuicklySize(jpeg, 32).isEmpty());
    EXPECT_FALSE(QXImageUtils::thumbnailDataHardlySize(jpeg, 32).isEmpty());
    EXPECT_TRUE(QXImageUtils::thumbnailJPEGFromImageAtPathSize(QStringLiteral("/no/such.jpg"), 64).isNull());
}

// A JPEG cut short (its header intact) gives no picture on any path, rather than grey rows.
TEST(ImageUtils, DamagedJpegGivesNoPicture)
{
    const QString jpeg = orientedJpeg(1, 320, 240);
    QFile file(jpeg);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Half of the file is cut off its end. The size and the EXIF block stand near the front and
    // remain, so a function that checks only the header would still accept the file.
    ASSERT_TRUE(file.resize(file.size() / 2));
    // Closed before the checks, so the functions open the file in its shortened state.
    file.close();
    EXPECT_TRUE(QXImageUtils::createCGImageNativelySize(jpeg, 64).isNull());
    EXPECT_TRUE(QXImageUtils::createCGImageHardlySize(jpeg, 64).isNull());
    EXPECT_TRUE(QXImageUtils::thumbnailJPEGFromImageAtPathSize(jpeg, 64).isNull());
    EXPECT_TRUE(QXImageUtils::createCGImageFromImageSourceSize(QXImageSource::createWithPath(jpeg), 64).isNull());
}

TEST(ImageUtils, ThumbnailDataRoundTripsThroughTiff)
{
    // The second pixel lies partly outside 0 to 1, which shows how storing in 8 bits treats such
    // values.
    auto data = fixtures::imageData(3, 1, {{0.f, 0.5f, 1.f}, {1.5f, -1.f, 0.25f}, {0.2f, 0.4f, 0.6f}});
    const QByteArray tiff = QXImageUtils::thumbnailDataFromImageData(data);
    ASSERT_FALSE(tiff.isEmpty());
    // The limit of 100 is larger than the picture, which must keep its 3 x 1 pixels.
    const QImage back = QXImageUtils::createCGImageFromThumbnailDataSize(tiff, 100);
    ASSERT_EQ(back.size(), QSize(3, 1));
    // 0.5 x 255 is 127.5 and becomes 127, since the fraction is cut off and not rounded.
    EXPECT_EQ(back.pixelColor(0, 0), QColor(0, 127, 255)); // integer parts
    // 1.5 and -1 are clamped to 255 and 0, while 0.25 x 255 = 63.75 becomes 63.
    EXPECT_EQ(back.pixelColor(1, 0), QColor(255, 0, 63));
    EXPECT_EQ(back.pixelColor(2, 0), QColor(51, 102, 153));
    EXPECT_TRUE(QXImageUtils::thumbnailDataFromImageData({}).isEmpty());
    EXPECT_TRUE(QXImageUtils::createCGImageFromThumbnailDataSize(QByteArray("nonsense"), 100).isNull());
}

TEST(ImageUtils, OrientationReversedUndoesIt)
{
    const QImage image = fixtures::positionImage(5, 3);
    // Orientation 1 hands back the same pixels: the equal cache key shows that nothing was copied.
    EXPECT_EQ(QXImageUtils::imageByApplyingOrientationReversed(image, 1, false).cacheKey(), image.cacheKey());
    // 6 and 8 are quarter turns in opposite directions, so undoing one equals applying the other.
    EXPECT_EQ(QXImageUtils::imageByApplyingOrientationReversed(image, 6, true),
        QXImageUtils::imageByApplyingOrientationReversed(image, 8, false));
    // Comparing whole images covers sizes as well as pixels. The sides 5 and 3 differ, so a swap
    // that is not undone fails too.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QImage there = QXImageUtils::imageByApplyingOrientationReversed(image, orientation, false);
        EXPECT_EQ(QXImageUtils::imageByApplyingOrientationReversed(there, orientation, true), image) << orientation;
    }
    // Transpose (5) puts stored pixel (x, y) at (y, x); transverse (7) at (h-1-y, w-1-x).
    EXPECT_EQ(QXImageUtils::imageByApplyingOrientationReversed(image, 5, false).pixelColor(2, 4), fixtures::positionColor(4, 2));
    // With w = 5 and h = 3, stored pixel (4, 2) lands at (3 - 1 - 2, 5 - 1 - 4) = (0, 0).
    EXPECT_EQ(QXImageUtils::imageByApplyingOrientationReversed(image, 7, false).pixelColor(0, 0), fixtures::positionColor(4, 2));
}

TEST(ImageUtils, ConvertsBitmapsToASizeSpaceAndDepth)
{
    const QImage image = fixtures::positionImage(8, 6);
    // The arguments after the size are the colour space code and the bits per channel; 16 bits
    // select the 64-bit format.
    const QImage deep = QXImageUtils::cgImageFromCGImageSizeColorSpaceDepth(image, QSizeF(4, 3), 1, 16);
    EXPECT_EQ(deep.size(), QSize(4, 3));
    EXPECT_EQ(deep.format(), QImage::Format_RGBA64_Premultiplied);
    EXPECT_TRUE(deep.colorSpace().isValid());
    // A depth of 12 or a space code of 9 gives a null image instead of falling back to a supported
    // value.
    EXPECT_TRUE(QXImageUtils::cgImageFromCGImageSizeColorSpaceDepth(image, QSizeF(4, 3), 1, 12).isNull());
    EXPECT_TRUE(QXImageUtils::cgImageFromCGImageSizeColorSpaceDepth(image, QSizeF(4, 3), 9, 8).isNull());
}

TEST(ImageUtils, TemporaryPicturesAnswerFailure)
{
    const QImage image = fixtures::positionImage(8, 6);
    const QString path = QXImageUtils::saveImageToTempDirectoryWithType(image, kQXImageTypeJPEG);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith(QStringLiteral(".jpeg")));
    EXPECT_TRUE(QFileInfo(path).isFile());
    // Saving the same picture twice must give two paths, so an earlier result is not overwritten.
    EXPECT_NE(QXImageUtils::saveImageToTempDirectoryWithType(image, kQXImageTypeJPEG), path);
    EXPECT_TRUE(QFileInfo(QXImageUtils::saveImageToTempDirectoryWithType(image, kQXImageTypeTIFF)).isFile());

    EXPECT_TRUE(QXImageUtils::saveImageToTempDirectoryWithType(QImage(), kQXImageTypePNG).isEmpty());
    // A null image and an unknown type both answer with an empty path.
    EXPECT_TRUE(QXImageUtils::saveImageToTempDirectoryWithType(image, QStringLiteral("public.unknown")).isEmpty());
    // The variable belongs to the whole process, so its value is kept here and put back at the end
    // for the tests that follow.
    const QByteArray tmp = qgetenv("TMPDIR");
    // A temporary folder that cannot be made: its parent is a plain file.
    QFile blocker(heliant::test::containerDir() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("TMPDIR", (blocker.fileName() + QStringLiteral("/folder")).toUtf8());
    // An EXPECT rather than an ASSERT, since leaving the test here would skip the line that
    // restores TMPDIR.
    EXPECT_TRUE(QXImageUtils::saveImageToTempDirectoryWithType(image, kQXImageTypePNG).isEmpty());
    qputenv("TMPDIR", tmp);
}

TEST(ImageUtils, CameraProfileNames)
{
    // Letters become lower case, and spaces and hyphens disappear, so differently written names
    // can be compared.
    EXPECT_EQ(QXImageUtils::canonizeDcpName(QStringLiteral("Nikon D800 Camera-Landscape")), QStringLiteral("nikond800cameralandscape"));
    EXPECT_FALSE(QXImageUtils::dcpSynonymsForName(QString()));
    const auto names = QXImageUtils::dcpSynonymsForName(QStringLiteral("canoneos550d"));
    ASSERT_TRUE(names);
    // The names are given in canonical form, and the one asked for comes first in the list. A null
    // name gives no list.
    EXPECT_EQ(*names, (QStringList {QStringLiteral("canoneos550d"), QStringLiteral("canoneosrebelt2i"), QStringLiteral("canoneoskissx4")}));
    // A missing source file is answered with false.
    EXPECT_FALSE(QXImageUtils::extractDcpFromDngAndSaveAtPath(QStringLiteral("/no/such.dng"),
        heliant::test::makeTempDir() + QStringLiteral("/out.dcp")));
}
