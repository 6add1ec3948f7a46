/*
 * Checks how QXIPImage objects are built from float data, masks or finished bitmaps, and what is
 * derived from them. Two kinds of identity carry much of the meaning: an equal QImage::cacheKey
 * shows that the same pixel buffer was handed out again, and an equal shared pointer shows that
 * the same object or data came back. Tiles, crops and orientation round trips are compared through
 * samePixels with positionImage, whose colours encode their coordinates, so a shifted or mirrored
 * result shows up. Each test builds its own objects, and those that start threads wait for them
 * before their locals go away.
 */
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Image/QXKordHelper.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <numbers>

namespace {

// First differing pixel of two 8-bit images, for the failure message.
::testing::AssertionResult samePixels(const QImage& a, const QImage& b, int tolerance = 0)
{
    // Sizes must agree first: the loop takes its bounds from a and reads b at the same
    // coordinates, which QImage::pixel needs to be valid.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.width() << "x" << a.height() << " and " << b.width()
                                             << "x" << b.height();
    // Channels are compared one by one as 8-bit values, so a tolerance of 2 accepts 100 against
    // 102 but not against 103. The scan runs row by row and stops at the first mismatch. std::hex
    // comes after the coordinates, which therefore print in decimal.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qRed(a.pixel(x, y)) - qRed(b.pixel(x, y))) > tolerance
                || std::abs(qGreen(a.pixel(x, y)) - qGreen(b.pixel(x, y))) > tolerance
                || std::abs(qBlue(a.pixel(x, y)) - qBlue(b.pixel(x, y))) > tolerance
                || std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > tolerance)
                return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << "): " << std::hex
                                                     << a.pixel(x, y) << " vs " << b.pixel(x, y);
    return ::testing::AssertionSuccess();
}

// An object made this way has a bitmap but no float data, so results derived from it must come
// from the bitmap.
std::shared_ptr<QXIPImage> positionObject(int width = 6, int height = 4)
{
    return QXIPImage::initWithCGImage(fixtures::positionImage(width, height));
}

} // namespace

TEST(ImageObject, MakesItsBitmapLazilyAndOnce)
{
    // AdobeRGB rather than the default sRGB makes the expected code 2, where sRGB data gives 1 in
    // the clamp test.
    const auto data = fixtures::rampData(5, 3, kord::ImageDataColorProfileType::AdobeRGB);
    // Null data and default-constructed data are both refused with an empty pointer, so callers
    // must test the result before use.
    EXPECT_FALSE(QXIPImage::initWithImageData({}));
    EXPECT_FALSE(QXIPImage::initWithImageData(std::make_shared<kord::ImageDataRGB>()));
    const auto image = QXIPImage::initWithImageData(data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->colorSpaceCode(), 2);
    EXPECT_EQ(image->depth(), 16);
    EXPECT_EQ(image->size(), QSizeF(5, 3));
    EXPECT_EQ(image->imageData(), data); // shared, not copied
    EXPECT_EQ(image->floatImageData(), &data->data()->r);
    EXPECT_FALSE(image->isMask());

    const QImage first = image->CGImage();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.format(), QImage::Format_RGBX64);
    // QImage copies keep their cache key while they share pixels, so this tells the stored bitmap
    // from a new one that merely looks the same.
    EXPECT_EQ(image->CGImage().cacheKey(), first.cacheKey());
    const QImage fresh = image->CGImageWithColorspaceDepth(0, 8);
    EXPECT_EQ(fresh.size(), QSize(5, 3));
    EXPECT_NE(fresh.cacheKey(), image->CGImageWithColorspaceDepth(0, 8).cacheKey()); // new each time
    EXPECT_TRUE(QXIPImage::initWithCGImage(first)->CGImageWithColorspaceDepth(0, 8).isNull()); // no data
}

// The first request for the bitmap comes from eight threads at once. If two of them rendered it
// separately, their cache keys would differ.
TEST(ImageObject, BitmapIsMadeOnceUnderConcurrentUse)
{
    const auto image = QXIPImage::initWithImageData(fixtures::rampData(64, 64));
    std::atomic<qint64> keys[8];
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it. The image and the
        // key array are captured by reference, so the threads must end before this scope does.
        threads.emplace_back(QThread::create([&, i] { keys[i] = image->CGImage().cacheKey(); }));
        threads.back()->start();
    }
    // All keys are written once the waits return; reading them earlier could compare a slot that
    // its thread has not filled.
    for (auto& t : threads)
        t->wait();
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(keys[i].load(), keys[0].load());
}

TEST(ImageObject, ClampRequestIsAppliedOnFirstUseToACopy)
{
    // Three channels lie outside 0 to 1: 1.5 must become 1, -0.5 must become 0 and 2.0 must become
    // 1. The values in between must pass unchanged.
    const auto data = fixtures::imageData(2, 1, {{1.5f, -0.5f, 0.5f}, {0.25f, 2.0f, 1.0f}});
    const auto image = QXIPImage::initWithImageDataShouldClampImageData(data, true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->colorSpaceCode(), 1); // sRGB data
    const auto clamped = image->imageData();
    ASSERT_TRUE(clamped);
    // Clamping goes into separate data, since the caller still holds the original and may need its
    // out-of-range values.
    EXPECT_NE(clamped, data);
    EXPECT_EQ(clamped->at(0, 0), (kord::PixelRGBf {1.f, 0.f, 0.5f}));
    EXPECT_EQ(clamped->at(1, 0), (kord::PixelRGBf {0.25f, 1.f, 1.f}));
    EXPECT_EQ(data->at(0, 0).r, 1.5f); // the given data is untouched
    EXPECT_EQ(image->imageData(), clamped); // clamped once
}

TEST(ImageObject, MaskFloatsGoOnceItsBitmapExists)
{
    auto mask = kord::ImageDataF::create(3, 2, kord::ImageDataColorProfileType::sRGB, 0.5f);
    // The size passed in is a fallback: the mask's own 3 x 2 wins over 10 x 10 here, while the
    // object without mask data below takes the 4 x 3 it is given.
    const auto image = QXIPImage::initWithMaskDataSize(mask, QSizeF(10, 10));
    EXPECT_TRUE(image->isMask());
    EXPECT_EQ(image->size(), QSizeF(3, 2));
    EXPECT_EQ(image->floatImageData(), mask->data());
    const QImage bitmap = image->CGImage();
    ASSERT_EQ(bitmap.size(), QSize(3, 2));
    // Making the bitmap drops the object's float pointer, so code that needs the mask floats has
    // to fetch them before calling CGImage.
    EXPECT_EQ(image->floatImageData(), nullptr);
    EXPECT_EQ(image->CGImage().cacheKey(), bitmap.cacheKey());

    const auto empty = QXIPImage::initWithMaskDataSize({}, QSizeF(4, 3));
    EXPECT_EQ(empty->size(), QSizeF(4, 3));
    // (3, 2) is the last pixel of the 4 x 3 bitmap; without mask data it is plain red.
    EXPECT_EQ(empty->CGImage().pixelColor(3, 2), QColor(255, 0, 0));
}

TEST(ImageObject, BitmapObjectsTakeTheirSizeAndDepth)
{
    EXPECT_FALSE(QXIPImage::initWithCGImage(QImage()));
    // Sixteen bits per channel in the format are what the depth of 16 is read from.
    QImage deep(7, 5, QImage::Format_RGBA64);
    deep.fill(Qt::green);
    const auto image = QXIPImage::initWithCGImage(deep);
    EXPECT_EQ(image->depth(), 16);
    EXPECT_EQ(image->imageWidth(), 7u);
    EXPECT_EQ(image->imageHeight(), 5u);
    EXPECT_EQ(image->colorSpaceCode(), 0);
    // Code 0 matches here and also for the sRGB data at the end of the test, whereas codes 1 and 2
    // have to agree with the image's own code.
    EXPECT_TRUE(image->colorProfileMatchesWithColorSpace(0));
    EXPECT_FALSE(image->colorProfileMatchesWithColorSpace(1));

    // A system image whose bitmap has its own size keeps it unconverted and reports depth 8.
    const auto system = QXIPImage::initWithNSImage(deep);
    EXPECT_EQ(system->CGImage().cacheKey(), deep.cacheKey());
    EXPECT_EQ(system->depth(), 8);
    // A bitmap of twice the pixels of its size is converted to that size.
    QImage retina = fixtures::positionImage(8, 6);
    // With a ratio of 2, the 8 x 6 pixels stand for a size of 4 x 3, which is the size the
    // converted bitmap must have.
    retina.setDevicePixelRatio(2);
    const auto converted = QXIPImage::initWithNSImage(retina);
    EXPECT_EQ(converted->size(), QSizeF(4, 3));
    EXPECT_EQ(converted->CGImage().format(), QImage::Format_RGBA8888_Premultiplied);

    const auto srgb = QXIPImage::initWithImageData(fixtures::rampData(2, 2));
    EXPECT_TRUE(srgb->colorProfileMatchesWithColorSpace(1));
    EXPECT_FALSE(srgb->colorProfileMatchesWithColorSpace(2));
    EXPECT_TRUE(srgb->colorProfileMatchesWithColorSpace(0));
}

TEST(ImageObject, TilesAreExactlyTheRequestedSize)
{
    const auto image = positionObject(6, 4);
    // Asking for the whole image at its own size returns the same object and saves a copy, so a
    // caller must not treat a tile as its private image.
    EXPECT_EQ(image->tileForRectSize(QRectF(0, 0, 6, 4), QSizeF(6, 4)), image);
    const auto tile = image->tileForRectSize(QRectF(2, 1, 3, 2), QSizeF(3, 2));
    ASSERT_TRUE(tile);
    EXPECT_NE(tile, image);
    // Converting to RGBA8888 puts the tile in the fixture's format before comparison. The 3 x 2
    // tile starts at (2, 1), so its first pixel must be the source pixel at that position.
    EXPECT_TRUE(samePixels(tile->CGImage().convertToFormat(QImage::Format_RGBA8888),
        fixtures::positionImage(6, 4).copy(2, 1, 3, 2)));
    const auto scaled = image->tileForRectSize(QRectF(0, 0, 6, 4), QSizeF(3, 2));
    EXPECT_EQ(scaled->size(), QSizeF(3, 2));
    // An enlarged request must not take the shortcut that returns the object itself, although its
    // rectangle covers the whole image.
    EXPECT_NE(image->tileForRectSize(QRectF(0, 0, 6, 4), QSizeF(12, 8)), image);
}

TEST(ImageObject, CropsWithAndWithoutRotation)
{
    const auto image = positionObject(8, 6);
    const auto plain = image->imageWithCropRectCropAngle(QRectF(1, 2, 4, 3), 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), QSizeF(4, 3));
    EXPECT_EQ(std::dynamic_pointer_cast<QXIPImage>(plain)->depth(), 8);
    EXPECT_TRUE(samePixels(plain->CGImage().convertToFormat(QImage::Format_RGBA8888),
        fixtures::positionImage(8, 6).copy(1, 2, 4, 3)));

    // A half turn about the rectangle's centre shows the rectangle upside down.
    const auto turned = image->imageWithCropRectCropAngle(QRectF(2, 2, 4, 2), std::numbers::pi);
    ASSERT_TRUE(turned);
    // The angle is in radians, so pi is the half turn, equal to mirroring both ways. A tolerance
    // of 2 per channel leaves room for rounding when the pixels are resampled.
    EXPECT_TRUE(samePixels(turned->CGImage().convertToFormat(QImage::Format_RGBA8888),
        fixtures::positionImage(8, 6).copy(2, 2, 4, 2).mirrored(true, true), 2));
    // Fractional sides are rounded to whole pixels: 2.6 becomes 3 and 1.4 becomes 1.
    EXPECT_EQ(image->imageWithCropRectCropAngle(QRectF(0, 0, 2.6, 1.4), 0.1)->size(), QSizeF(3, 1));
}

TEST(ImageObject, OrientationsTurnTheBitmap)
{
    const auto image = positionObject(6, 4);
    // Orientation 1 changes nothing and returns the object itself; the other value tried here
    // returns a new one.
    EXPECT_EQ(image->imageByApplyingOrientation(1), image);
    const auto turned = image->imageByApplyingOrientation(6);
    ASSERT_TRUE(turned);
    EXPECT_NE(turned, image);
    EXPECT_EQ(turned->size(), QSizeF(4, 6));
    // Orientation 6 turns a quarter clockwise: the stored top-left pixel ends top right.
    EXPECT_EQ(turned->CGImage().pixelColor(3, 0), fixtures::positionColor(0, 0));

    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        // applyOrientation and reverseFromOrientation change the object in place, so each pass
        // starts from a new one.
        const auto object = positionObject(6, 4);
        object->applyOrientation(orientation);
        // Orientations 5 to 8 include a quarter turn or a transposition and swap the sides, making
        // 6 x 4 into 4 x 6; 1 to 4 keep them.
        EXPECT_EQ(object->size(), orientation >= 5 ? QSizeF(4, 6) : QSizeF(6, 4));
        object->reverseFromOrientation(orientation);
        EXPECT_TRUE(samePixels(object->CGImage().convertToFormat(QImage::Format_RGBA8888), fixtures::positionImage(6, 4)));
    }
}

TEST(ImageObject, ResizesFromDataOrBitmap)
{
    const auto fromData = QXIPImage::initWithImageDataColorspaceDepth(fixtures::rampData(8, 6), 0, 8);
    const QImage resized = fromData->resize(QSizeF(4, 3));
    EXPECT_EQ(resized.size(), QSize(4, 3));
    EXPECT_EQ(resized.format(), QImage::Format_RGBX8888);
    EXPECT_EQ(positionObject(6, 4)->resize(QSizeF(3, 2)).size(), QSize(3, 2));
    // A side of zero gives a null image.
    EXPECT_TRUE(fromData->resize(QSizeF(0, 3)).isNull());
}

TEST(ImageObject, ComposesAnotherImageIntoARectangle)
{
    const auto base = positionObject(6, 4);
    QImage patch(2, 2, QImage::Format_RGBA8888);
    patch.fill(Qt::blue);
    // The 2 x 2 patch placed at (1, 1) covers columns and rows 1 to 2. Its two opposite corners
    // must be blue, while (0, 0) and (3, 1), just outside, keep the base colours.
    const auto composed = base->updatedImageWithImageInRect(QXIPImage::initWithCGImage(patch), QRectF(1, 1, 2, 2));
    ASSERT_TRUE(composed);
    const QImage bitmap = composed->CGImage();
    EXPECT_EQ(bitmap.pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(bitmap.pixelColor(2, 2), QColor(Qt::blue));
    EXPECT_EQ(bitmap.pixelColor(0, 0), fixtures::positionColor(0, 0));
    EXPECT_EQ(bitmap.pixelColor(3, 1), fixtures::positionColor(3, 1));
}

TEST(ImageObject, GetImageCallsBackAtOnceOrLaterOffTheMainThread)
{
    const auto made = positionObject(3, 3);
    bool now = false;
    made->getImage([&](const QImage& image) { now = !image.isNull(); });
    // The bitmap already exists, so the completion has run by the time getImage returns and a
    // plain bool is enough.
    EXPECT_TRUE(now);

    const auto lazy = QXIPImage::initWithImageData(fixtures::rampData(16, 16));
    std::atomic<bool> done {false};
    // Starts as true so that the later check passes only if the completion really ran on another
    // thread.
    std::atomic<bool> onMain {true};
    QThread* mainThread = QThread::currentThread();
    lazy->getImage([&](const QImage& image) {
        // onMain is stored before done, because the waiting thread reads it as soon as it sees
        // done.
        onMain = QThread::currentThread() == mainThread;
        done = !image.isNull();
    });
    // The completion writes to locals by reference, so the test has to wait for it before it
    // returns.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(onMain.load());
    lazy->getImage({}); // no completion: nothing
}
