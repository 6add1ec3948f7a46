/*
 * Checks the conversions between float image data, display bitmaps and two file forms, raw float
 * and compressed. Small images with known values go through QXKordHelper, and the results are
 * compared as exact component lists or bit for bit. Damaged, cut or oversized input has to give a
 * null image, an empty byte array or an empty name instead of a partial result. The tests share no
 * state; the one that writes to disk works in a temp directory.
 */
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/ImageProcessing/KordStartup/QXKordService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using kord::ImageDataColorProfileType;
using kord::PixelRGBf;

namespace {

// Flattens the bitmap into one list, row by row, four components a pixel. Rows are fetched through
// constScanLine because QImage may pad them. Formats other than RGBX64 are read as one byte per
// component, so they must have four 8-bit channels. A 2 x 1 image gives 8 numbers.
std::vector<int> components(const QImage& image)
{
    std::vector<int> values;
    for (int y = 0; y < image.height(); ++y) {
        if (image.format() == QImage::Format_RGBX64) {
            const auto* row = reinterpret_cast<const quint16*>(image.constScanLine(y));
            values.insert(values.end(), row, row + image.width() * 4);
        } else {
            const uchar* row = image.constScanLine(y);
            values.insert(values.end(), row, row + image.width() * 4);
        }
    }
    return values;
}

// Uses memcmp because a NaN is unequal to itself, yet a copied one has the same bits; 0 and -0
// differ here. The sizes are compared first, so that a's byte count also fits b's buffer.
bool sameBits(const kord::ImageDataRGB& a, const kord::ImageDataRGB& b)
{
    return a.width() == b.width() && a.height() == b.height()
        && std::memcmp(a.data(), b.data(), a.byteCount()) == 0;
}

} // namespace

TEST(ImageDataFiles, ColorSpaceCodesAndProfileTypesMap)
{
    // Codes 0 to 4 name one profile type each; 9 and -1 lie outside that range and fall to Other.
    const std::pair<int, ImageDataColorProfileType> codeToType[] = {
        {0, ImageDataColorProfileType::Generic}, {1, ImageDataColorProfileType::sRGB},
        {2, ImageDataColorProfileType::AdobeRGB}, {3, ImageDataColorProfileType::ProPhotoRGB},
        {4, ImageDataColorProfileType::DisplayP3}, {9, ImageDataColorProfileType::Other},
        {-1, ImageDataColorProfileType::Other}};
    for (const auto& [code, type] : codeToType)
        EXPECT_EQ(QXKordHelper::colorProfileTypeForColorSpace(code), type) << code;
    // Indexed by the enumerator's number, so reordering ImageDataColorProfileType breaks this
    // table. Four of the eight types answer 0, Generic among them; the other three have no code of
    // their own.
    const int typeToCode[] = {1, 0, 0, 3, 2, 0, 4, 0};
    for (int type = 0; type < 8; ++type)
        EXPECT_EQ(QXKordHelper::colorSpaceForColorProfileType(ImageDataColorProfileType(type)), typeToCode[type]) << type;
    // Code to type and back loses nothing for 0 to 4. The other direction does, as several types
    // share code 0.
    for (int code = 0; code <= 4; ++code)
        EXPECT_EQ(QXKordHelper::colorSpaceForColorProfileType(QXKordHelper::colorProfileTypeForColorSpace(code)), code);
    EXPECT_TRUE(QXKordHelper::cgColorSpaceForQXImageColorSpace(1).isValid());
    EXPECT_FALSE(QXKordHelper::cgColorSpaceForQXImageColorSpace(9).isValid());
}

TEST(ImageDataFiles, FloatDataBecomesExact8And16BitBitmaps)
{
    // Color space 0 asks for no conversion, so the results can be worked out by hand. The source
    // has three channels; the fourth of each pixel is filled with the maximum, 255 or 65535.
    const auto data = fixtures::imageData(2, 1, {{1.0f, 0.5f, 0.0f}, {0.25f, 1.0f, 1.0f}});
    const QImage eight = QXKordHelper::createCGImageWithColorspaceDepth(data, 0, 8);
    ASSERT_FALSE(eight.isNull());
    EXPECT_EQ(eight.format(), QImage::Format_RGBX8888);
    // The integer part: 0.5 × 255 = 127.5 and 0.25 × 255 = 63.75.
    EXPECT_EQ(components(eight), (std::vector<int> {255, 127, 0, 255, 63, 255, 255, 255}));
    EXPECT_TRUE(eight.colorSpace().isValid());

    const QImage sixteen = QXKordHelper::createCGImageWith(data);
    ASSERT_FALSE(sixteen.isNull());
    EXPECT_EQ(sixteen.format(), QImage::Format_RGBX64);
    // Cut, not rounded, as at 8 bits: 0.5 x 65535 = 32767.5 gives 32767 and 0.25 x 65535 =
    // 16383.75 gives 16383.
    EXPECT_EQ(components(sixteen), (std::vector<int> {65535, 32767, 0, 65535, 16383, 65535, 65535, 65535}));
}

TEST(ImageDataFiles, OutOfRangeValuesAreClampedEvenWithoutConversion)
{
    // Converting a NaN or an out-of-range float to an integer is undefined in C++, so values must
    // be brought into 0..1 before the cast. NaN fails both comparisons of an ordinary clamp and
    // needs its own treatment; here it becomes 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto data = fixtures::imageData(2, 1, {{-0.5f, 1.5f, nan}, {inf, -inf, 0.999f}});
    // The last green and blue show the two ends: -inf gives 0, and 0.999 lies inside the range, so
    // it is only cut: 0.999 x 255 = 254.745 gives 254. At 16 bits 65469.465 gives 65469.
    EXPECT_EQ(components(QXKordHelper::createCGImageWithColorspaceDepth(data, 0, 8)),
        (std::vector<int> {0, 255, 0, 255, 255, 0, 254, 255}));
    EXPECT_EQ(components(QXKordHelper::createCGImageWithColorspaceDepth(data, 0, 16)),
        (std::vector<int> {0, 65535, 0, 65535, 65535, 0, 65469, 65535}));
}

TEST(ImageDataFiles, BitmapsConvertOnlyToAnotherProfileType)
{
    // The data is tagged sRGB, so code 1 asks for the type it already has: the components must
    // equal those of code 0, while the bitmap still carries the sRGB color space.
    const auto data = fixtures::imageData(2, 1, {{1.0f, 0.0f, 0.0f}, {0.2f, 0.4f, 0.6f}}, ImageDataColorProfileType::sRGB);
    const QImage plain = QXKordHelper::createCGImageWithColorspaceDepth(data, 0, 16);
    const QImage sameType = QXKordHelper::createCGImageWithColorspaceDepth(data, 1, 16);
    EXPECT_EQ(components(plain), components(sameType));
    EXPECT_EQ(sameType.colorSpace(), QXKordHelper::cgColorSpaceForQXImageColorSpace(1));

    // Code 2 differs from the tag, so the components must change too. A bitmap merely relabelled
    // as Adobe RGB would pass the color space check and show wrong colors.
    const QImage adobe = QXKordHelper::createCGImageWithColorspaceDepth(data, 2, 16);
    ASSERT_FALSE(adobe.isNull());
    EXPECT_NE(components(adobe), components(plain));
    EXPECT_EQ(adobe.colorSpace(), QXKordHelper::cgColorSpaceForQXImageColorSpace(2));
    // Pure sRGB red in Adobe RGB: red below 1, green and blue clamped at 0 or above.
    const auto* red = reinterpret_cast<const quint16*>(adobe.constScanLine(0));
    // The bounds are wide enough for either transfer curve: 0.715 x 65535 is about 46860, and a
    // gamma-encoded value lies higher but still below the maximum.
    EXPECT_LT(red[0], 65535);
    EXPECT_GT(red[0], 40000); // linear light: about 0.715
    EXPECT_LT(red[1], 2000);
    EXPECT_LT(red[2], 2000);
}

TEST(ImageDataFiles, BitmapsRefuseEmptyDataAndOtherDepths)
{
    // Refused in turn: an unsupported depth, a code without a color space, a null pointer and an
    // object that holds no pixels. The last two are separate cases, as a null check alone would
    // let the empty object through.
    const auto data = fixtures::rampData(4, 3);
    EXPECT_TRUE(QXKordHelper::createCGImageWithColorspaceDepth(data, 0, 32).isNull());
    EXPECT_TRUE(QXKordHelper::createCGImageWithColorspaceDepth(data, 9, 8).isNull());
    EXPECT_TRUE(QXKordHelper::createCGImageWithColorspaceDepth({}, 0, 8).isNull());
    EXPECT_TRUE(QXKordHelper::createCGImageWithColorspaceDepth(std::make_shared<kord::ImageDataRGB>(), 0, 8).isNull());
}

TEST(ImageDataFiles, MaskBitmapsAreRed)
{
    // With no mask the whole area counts as masked: opaque red in the size asked for.
    const QImage opaque = QXKordHelper::createCGImageWithMaskDataSize({}, QSize(3, 2));
    ASSERT_EQ(opaque.size(), QSize(3, 2));
    EXPECT_EQ(opaque.format(), QImage::Format_RGBA32FPx4_Premultiplied);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(opaque.pixelColor(x, y), QColor(255, 0, 0, 255));

    // A mask value m becomes the premultiplied pixel (m, 0, 0, m), which is pure red at opacity m.
    // So 0.25 is stored as 0.25, 0, 0, 0.25 and not as 1, 0, 0, 0.25.
    auto mask = kord::ImageDataF::create(2, 1);
    mask->data()[0] = 0.25f;
    mask->data()[1] = 1.0f;
    const QImage shown = QXKordHelper::createCGImageWithMaskDataSize(mask, QSize(9, 9));
    ASSERT_EQ(shown.size(), QSize(2, 1)); // the mask's own size wins
    const auto* px = reinterpret_cast<const float*>(shown.constScanLine(0));
    EXPECT_EQ((std::vector<float>(px, px + 8)), (std::vector<float> {0.25f, 0, 0, 0.25f, 1, 0, 0, 1}));
    EXPECT_TRUE(QXKordHelper::createCGImageWithMaskDataSize({}, QSize(0, 5)).isNull());
}

TEST(ImageDataFiles, RawFloatFilesRoundTrip)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values above 1, below 0, NaN and a tiny 1e-8 show that reading does not clamp the floats;
    // that happens only when a bitmap is made.
    const auto data = fixtures::imageData(2, 2, {{0.f, 0.5f, 1.f}, {2.5f, -1.f, nan}, {1e-8f, 3.f, 0.25f}, {7.f, 8.f, 9.f}});
    const QByteArray file = fixtures::rawFloatFile(*data);
    // An 8-byte header, then 2 x 2 pixels of three 4-byte floats: 4 x 12 = 48.
    ASSERT_EQ(file.size(), 8 + 48);
    const auto image = QXKordHelper::kordImagePtrFromKordimagedata(file);
    ASSERT_TRUE(image);
    EXPECT_TRUE(sameBits(*image->source()->data(), *data)); // copied unchanged
    EXPECT_EQ(image->colorProfileType(), ImageDataColorProfileType::Generic);
    EXPECT_EQ(QXKordHelper::colorSpaceForColorProfileType(image->colorProfileType()), 0);
}

TEST(ImageDataFiles, RawFloatFilesOfWrongOrAbsurdSizesAreRefused)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The payload must match the header exactly: 2 x 2 needs 48 bytes, so 47 and 49 both fail.
    // Matching sizes are not enough, since 0 x 2 needs 0 bytes and gets them; the zero side has to
    // be refused for itself. 65536 x 65536 is 2^32 pixels, which wraps to 0 in 32-bit arithmetic,
    // so the product means nothing until the sides are bounded.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header cut", QByteArray(7, '\1')},
        {"zero width", fixtures::rawFloatFile(0, 2, 0)},
        {"negative height", fixtures::rawFloatFile(2, -2, 48)},
        {"payload one byte short", fixtures::rawFloatFile(2, 2, 47)},
        {"payload one byte long", fixtures::rawFloatFile(2, 2, 49)},
        {"header only of a huge image", fixtures::rawFloatFile(1 << 30, 1 << 30, 0)},
        {"side beyond the limit", fixtures::rawFloatFile(kord::kMaxImageSide + 1, 1, 12)},
        {"size overflowing 32 bits", fixtures::rawFloatFile(65536, 65536, 12)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(QXKordHelper::kordImagePtrFromKordimagedata(c.bytes)) << c.name;
}

TEST(ImageDataFiles, CompressedFilesRoundTripEveryBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto data = fixtures::rampData(17, 5, ImageDataColorProfileType::ProPhotoRGB);
    // Values that a clamping or lossy codec would change; the bitwise comparison covers the NaN
    // too.
    data->at(3, 2) = {4.5f, -0.25f, nan};
    const auto image = std::make_shared<kord::Image>(data, kord::ImageMetadata {});
    const QByteArray compressed = QXKordHelper::compressedImageDataForImage(image);
    ASSERT_FALSE(compressed.isEmpty());
    const auto decoded = QXKordHelper::kordImagePtrFromKordcompressedimagedata(compressed);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(sameBits(*decoded->source()->data(), *data));
    EXPECT_EQ(decoded->colorProfileType(), ImageDataColorProfileType::ProPhotoRGB);

    // A copy is damaged, since the intact bytes are cut short below. XOR with a nonzero value is
    // sure to change the byte, and that one change must lead to a refusal, not to wrong pixels.
    QByteArray damaged = compressed;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5A);
    EXPECT_FALSE(QXKordHelper::kordImagePtrFromKordcompressedimagedata(damaged));
    EXPECT_FALSE(QXKordHelper::kordImagePtrFromKordcompressedimagedata(compressed.left(40)));
    EXPECT_FALSE(QXKordHelper::kordImagePtrFromKordcompressedimagedata(QByteArray("plain text")));
    EXPECT_TRUE(QXKordHelper::compressedImageDataForImage({}).isEmpty());
    EXPECT_TRUE(QXKordHelper::compressedImageDataForImage(std::make_shared<kord::Image>()).isEmpty());
}

TEST(ImageDataFiles, RawFloatFileCompressesBesideItself)
{
    const QString dir = heliant::test::makeTempDir();
    const auto data = fixtures::rampData(6, 4);
    const QString source = QDir(dir).filePath(QStringLiteral("texture.kordimagedata"));
    ASSERT_TRUE(fixtures::writeFile(source, fixtures::rawFloatFile(*data)));

    // The answer is a bare file name, to be joined with the source's directory before opening. An
    // empty string means failure.
    const QString name = QXKordService::compressKordimagedataAtPath(source);
    ASSERT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".kordcompressedimagedata")));
    QFile written(QDir(dir).filePath(name));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto decoded = QXKordHelper::kordImagePtrFromKordcompressedimagedata(written.readAll());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(sameBits(*decoded->source()->data(), *data));

    const QString broken = QDir(dir).filePath(QStringLiteral("broken.kordimagedata"));
    ASSERT_TRUE(fixtures::writeFile(broken, fixtures::rawFloatFile(6, 4, 10)));
    // 6 x 4 pixels need 288 bytes and this file holds 10. The count is taken after the broken
    // source is written, so an equal count at the end shows that neither failed call left an
    // output file behind.
    const int filesBefore = int(QDir(dir).entryList(QDir::Files).size());
    EXPECT_TRUE(QXKordService::compressKordimagedataAtPath(broken).isEmpty());
    EXPECT_TRUE(QXKordService::compressKordimagedataAtPath(QDir(dir).filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), filesBefore);
}
