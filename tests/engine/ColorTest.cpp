/*
 * Covers colour profiles and the conversion of pixel buffers between them. Profile types are
 * turned into colour spaces and their ICC data is read back. Float pixels are sent to wider colour
 * spaces and home again, which shows that values above 1 and outside the target's gamut survive.
 * Eight-bit pixels and refused arguments have their own checks.
 */
#include "engine/io/ColorSpace.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kord;

TEST(Color, EveryNamedProfileTypeHasAColourSpace)
{
    for (int type : {0, 1, 2, 3, 4, 5, 6}) {
        auto space = createColorSpace(type);
        ASSERT_TRUE(space) << type;
        EXPECT_FALSE(space->iccData().empty());
        // The ICC data a space hands out must be complete enough to build a space from again.
        EXPECT_TRUE(ColorSpace::fromIcc(space->iccData().data(), space->iccData().size()));
    }
    EXPECT_FALSE(createColorSpace(7));
    EXPECT_FALSE(createColorSpace(-1));
    // The length 13 is the text without its terminating zero. Data that is no profile gives an
    // empty result.
    EXPECT_FALSE(ColorSpace::fromIcc("not a profile", 13));
}

TEST(Color, FloatTransformsKeepHdrValuesAndRoundTrip)
{
    using T = ImageDataColorProfileType;
    // Four pixels: white, a bright one with red at 4, pure green and a mid grey.
    const float src[] = {1.f, 1.f, 1.f, 4.f, 0.5f, 0.25f, 0.f, 1.f, 0.f, 0.18f, 0.18f, 0.18f};
    for (T target : {T::AdobeRGB, T::ProPhotoRGB, T::DisplayP3}) {
        SCOPED_TRACE(int(target));
        float there[12], back[12];
        ASSERT_TRUE(colorTransformIpp(src, there, T::sRGB, target, ColorElementRGBFloat, {4, 1}));
        ASSERT_TRUE(colorTransformIpp(there, back, target, T::sRGB, ColorElementRGBFloat, {4, 1}));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(there[i], 1.f, 2e-3f); // white stays white
        // The tolerance grows with the value, so the channel at 4 may be off by 0.008 while those
        // up to 1 stay within 0.002.
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(back[i], src[i], 2e-3f * std::max(1.f, src[i]));
        EXPECT_GT(there[3], 2.f); // above 1 is not clipped
    }
    // sRGB green is inside Adobe RGB; Adobe's green is outside sRGB (negative red).
    float adobeGreen[3] = {0.f, 1.f, 0.f};
    // Source and destination are the same buffer, so the conversion has to read a whole pixel
    // before writing it.
    ASSERT_TRUE(colorTransformIpp(adobeGreen, adobeGreen, T::AdobeRGB, T::sRGB, ColorElementRGBFloat, {1, 1}));
    EXPECT_LT(adobeGreen[0], -0.3f);
    // Types 1, 2 and 5 share sRGB's primaries.
    float same[3] = {0.3f, 0.6f, 0.9f};
    ASSERT_TRUE(colorTransformIpp(same, same, T::Generic, T::sRGB, ColorElementRGBFloat, {1, 1}));
    EXPECT_FLOAT_EQ(same[1], 0.6f);
    EXPECT_FALSE(colorTransformIpp(same, same, T::Other, T::sRGB, ColorElementRGBFloat, {1, 1}));
    EXPECT_FALSE(colorTransformIpp(same, same, T::sRGB, T::AdobeRGB, 9, {1, 1}));
}

TEST(Color, EightBitTransformsUseEncodedValues)
{
    const std::uint8_t white[3] = {255, 255, 255};
    std::uint8_t out[3];
    ASSERT_TRUE(colorTransformIpp(white, out, ImageDataColorProfileType::sRGB, ImageDataColorProfileType::ProPhotoRGB,
        ColorElementRGB8, {1, 1}));
    // White must stay white up to two steps of rounding.
    for (auto v : out)
        EXPECT_GE(v, 253);
}
