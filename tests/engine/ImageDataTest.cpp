/*
 * Pins down what the float image and mask classes promise: which calls copy and which share
 * pixels, how unusable input is answered, and how resizing, clamping, affine placement and mask
 * union treat values. Small synthetic images give results that can be worked out by hand, and
 * compareImages reports the differences where rounding is allowed. Unusable sizes and regions
 * outside the image yield a null pointer that the caller has to check.
 */
#include "EngineTestImages.h"

#include "engine/Image.h"
#include "engine/ImageData.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kord;
using namespace kord::test;

TEST(ImageData, CopyOfARectAndOfTheWhole)
{
    auto image = makePattern(20, 10);
    auto part = image->copy({5, 2, 4, 3});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), (Size {4, 3}));
    EXPECT_EQ(part->at(0, 0), image->at(5, 2));
    EXPECT_EQ(part->at(3, 2), image->at(8, 4));
    // A zero rectangle stands for the whole image. The write below then shows that the copy owns
    // its pixels.
    auto whole = image->copy(RectZero);
    EXPECT_EQ(compareImages(*whole, *image).max, 0.f);
    whole->at(0, 0) = {9.f, 9.f, 9.f};
    EXPECT_NE(image->at(0, 0), whole->at(0, 0));
    EXPECT_FALSE(image->copy({30, 30, 5, 5})); // outside
}

TEST(ImageData, ClampLimitsToUnitRangeAndDropsNaN)
{
    auto image = makeFlat(2, 1, {-1.f, 0.5f, 3.f});
    // Infinities go to the nearer end of the range, while NaN, which has none, becomes 0.
    image->at(1, 0) = {NAN, INFINITY, -INFINITY};
    image->clamp();
    EXPECT_EQ(image->at(0, 0), (PixelRGBf {0.f, 0.5f, 1.f}));
    EXPECT_EQ(image->at(1, 0), (PixelRGBf {0.f, 1.f, 0.f}));
}

TEST(ImageData, ResizeAveragesAreasAndKeepsFlatColour)
{
    // A 1-pixel checkerboard shrunk by 2 is its mean everywhere.
    auto checker = ImageDataRGB::create(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            checker->at(x, y) = ((x + y) % 2) ? PixelRGBf {1.f, 0.f, 2.f} : PixelRGBf {0.f, 1.f, 0.f};
    auto half = checker->resize({32, 16});
    ASSERT_TRUE(half);
    // Each 2 x 2 block holds two pixels of each colour, so blue averages (0 + 2) / 2 = 1.
    auto expected = makeFlat(32, 16, {0.5f, 0.5f, 1.f});
    auto d = compareImages(*half, *expected, 1e-5f);
    EXPECT_LT(d.max, 1e-5f) << d.describe();

    // Odd ratios and enlarging keep a flat colour exactly (weights sum to 1).
    auto flat = makeFlat(37, 23, {0.25f, 1.5f, 0.75f});
    for (Size s : {Size {11, 7}, Size {100, 61}, Size {37, 23}}) {
        auto r = flat->resize(s);
        ASSERT_TRUE(r);
        auto e = makeFlat(s.width, s.height, {0.25f, 1.5f, 0.75f});
        EXPECT_LT(compareImages(*r, *e).max, 1e-5f) << s.width;
    }
    EXPECT_FALSE(flat->resize({0, 5}));
}

TEST(ImageData, AffineCopyPlacesPixels)
{
    auto src = makePattern(16, 16);
    auto dst = makeFlat(40, 40, {0.f, 0.f, 0.f});
    // The empty rectangle selects the whole source. Shifted by (10, 5), its 16 x 16 pixels fill x
    // 10 to 25 and y 5 to 20, so (9, 5) and (26, 20) lie just outside.
    src->copyAffineTransformedTo(*dst, {}, AffineTransform::makeTranslation(10.f, 5.f));
    EXPECT_EQ(dst->at(10, 5), src->at(0, 0));
    EXPECT_EQ(dst->at(25, 20), src->at(15, 15));
    EXPECT_EQ(dst->at(9, 5), (PixelRGBf {0.f, 0.f, 0.f})); // outside the source: untouched
    EXPECT_EQ(dst->at(26, 20), (PixelRGBf {0.f, 0.f, 0.f}));
}

TEST(ImageData, AbsurdSizesAreRefused)
{
    EXPECT_FALSE(ImageDataRGB::create(-1, 5));
    // 2^20 * 2^20 is 2^40 pixels, too many for a 32-bit count, though each side fits an int.
    EXPECT_FALSE(ImageDataRGB::create(1 << 20, 1 << 20));
    EXPECT_FALSE(MaskImage::create({0, 10}));
}

TEST(MaskImage, UnionAndZeroCount)
{
    MaskImage a(std::vector<float> {0.f, 0.5f, 0.f, 1.f}, {2, 2});
    MaskImage b(std::vector<float> {0.2f, 0.f, 0.f}, {2, 2}); // last value missing: 0
    EXPECT_EQ(a.zeroPixelsCount(), 2u);
    a.unionWithMask(b);
    EXPECT_FLOAT_EQ(a.at(0, 0), 0.2f);
    EXPECT_FLOAT_EQ(a.at(1, 0), 0.5f);
    EXPECT_FLOAT_EQ(a.at(1, 1), 1.f);
    // Only (0, 1) is zero in both masks, so the count falls from 2 to 1.
    EXPECT_EQ(a.zeroPixelsCount(), 1u);
}

TEST(Image, ImageDataAtFullSizeAndFitted)
{
    auto data = makePattern(200, 100);
    Image image(data);
    EXPECT_EQ(image.imageData(SizeZero, RectF {}, true), data); // shared, no copy
    auto copy = image.imageData(SizeZero, RectF {}, false);
    EXPECT_NE(copy, data);
    EXPECT_EQ(compareImages(*copy, *data).max, 0.f);
    // A small fit goes through the pyramid and still matches a direct resize closely.
    auto small = image.imageData({50, 25});
    auto direct = data->resize({50, 25});
    ASSERT_TRUE(small && direct);
    auto d = compareImages(*small, *direct);
    EXPECT_LT(d.mean, 0.01) << d.describe();
    auto region = image.imageData(SizeZero, {10.f, 20.f, 30.f, 40.f});
    ASSERT_TRUE(region);
    // Regions are given in full-size pixels, so the result's origin is source pixel (10, 20).
    EXPECT_EQ(region->at(0, 0), data->at(10, 20));
    EXPECT_FALSE(Image().imageData());
}
