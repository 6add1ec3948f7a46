/*
 * Checks the pixel blend modes in two ways. Tables of grey values and a few coloured pixels pin
 * down expected results, including bases above 1. Then long runs compare `blendRow` with
 * `blendPixels` mixed by hand, across the modes, several opacities, with and without a mask, into
 * a separate buffer and in place. The weight of a pixel is opacity times its mask value, or
 * opacity alone without a mask, and it moves the result from base to blended colour.
 */
#include "engine/BlendModes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace kord;

namespace {

struct BlendCase {
    BlendModeType mode;
    // `expected` is the value after mixing by `opacity`: Multiply of 0.5 and 0.4 gives 0.2, and at
    // opacity 0.5 the result is 0.5 + (0.2 - 0.5) * 0.5 = 0.35.
    float base, blend, opacity, expected;
};

PixelRGBf grey(float v) { return {v, v, v}; }

} // namespace

TEST(BlendModes, SeparableModesOnGreys)
{
    // Several rows fix what happens where the usual formula breaks down. ColorBurn with blend 0
    // would divide by zero and gives 0. Screen of 2 and 0.5 would be 1 - (1 - 2) * (1 - 0.5) =
    // 1.5, yet the bright base stays 2; the ColorBurn base 1.5 and the SoftLight base 1.8 are kept
    // in the same way.
    const BlendCase cases[] = {
        {BlendModeType::Normal, 0.2f, 0.8f, 1.f, 0.8f},
        {BlendModeType::Normal, 0.2f, 0.8f, 0.5f, 0.5f},
        {BlendModeType::Normal, 0.2f, 0.8f, 0.f, 0.2f},
        {BlendModeType::Multiply, 0.5f, 0.4f, 1.f, 0.2f},
        {BlendModeType::Multiply, 2.f, 3.f, 1.f, 6.f},
        {BlendModeType::Multiply, 0.5f, 0.4f, 0.5f, 0.35f},
        {BlendModeType::ColorBurn, 0.5f, 0.5f, 1.f, 0.f},
        {BlendModeType::ColorBurn, 0.8f, 0.5f, 1.f, 0.6f},
        {BlendModeType::ColorBurn, 0.5f, 0.f, 1.f, 0.f},
        {BlendModeType::ColorBurn, 1.5f, 0.2f, 1.f, 1.5f},
        {BlendModeType::Screen, 0.5f, 0.5f, 1.f, 0.75f},
        {BlendModeType::Screen, 2.f, 0.5f, 1.f, 2.f},
        {BlendModeType::Overlay, 0.25f, 0.5f, 1.f, 0.25f},
        {BlendModeType::Overlay, 0.75f, 0.5f, 1.f, 0.75f},
        {BlendModeType::Overlay, 0.25f, 1.f, 1.f, 0.5f},
        {BlendModeType::SoftLight, 0.5f, 0.5f, 1.f, 0.5f},
        {BlendModeType::SoftLight, 0.25f, 1.f, 1.f, 0.5f},
        {BlendModeType::SoftLight, 0.5f, 0.f, 1.f, 0.25f},
        {BlendModeType::SoftLight, 1.8f, 0.f, 1.f, 1.8f},
        {BlendModeType::Darken, 0.3f, 0.6f, 1.f, 0.3f},
        {BlendModeType::HardLight, 0.5f, 0.25f, 1.f, 0.25f},
        {BlendModeType::HardLight, 0.5f, 0.75f, 1.f, 0.75f},
        {BlendModeType::Lighten, 0.3f, 1.6f, 1.f, 1.6f},
        {BlendModeType::Difference, 0.3f, 1.f, 1.f, 0.7f},
        {BlendModeType::Difference, 2.f, 0.5f, 0.5f, 1.75f},
        {BlendModeType::Subtract, 0.8f, 0.3f, 1.f, 0.5f},
        {BlendModeType::Subtract, 0.3f, 0.8f, 1.f, 0.f},
        // On greys the luminance modes take the lightness of one side.
        {BlendModeType::Luminosity, 0.2f, 0.7f, 1.f, 0.7f},
        {BlendModeType::Color, 0.2f, 0.7f, 1.f, 0.2f},
        {BlendModeType::Hue, 0.4f, 0.9f, 1.f, 0.4f},
    };
    for (const auto& c : cases) {
        PixelRGBf base = grey(c.base), blend = grey(c.blend), out;
        blendRow(c.mode, &base, &blend, &out, 1, c.opacity, nullptr);
        EXPECT_NEAR(out.r, c.expected, 1e-5f) << "mode " << int(c.mode) << " base " << c.base << " blend " << c.blend
                                              << " opacity " << c.opacity;
        EXPECT_NEAR(out.g, c.expected, 1e-5f);
    }
}

TEST(BlendModes, NonSeparableModesKeepLuminanceAndHue)
{
    const PixelRGBf red {0.8f, 0.1f, 0.1f}, grey50 {0.5f, 0.5f, 0.5f};
    // Rec. 709 weights; they must match those `blendPixels` uses, or equal luminance there would
    // not read as equal here.
    auto lum = [](PixelRGBf p) { return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b; };
    PixelRGBf color = blendPixels(BlendModeType::Color, grey50, red);
    EXPECT_NEAR(lum(color), 0.5f, 1e-4f);
    EXPECT_GT(color.r, color.g);
    // `red` has a luminance of about 0.249, so reaching 0.5 means the pixel is lifted while red
    // still leads.
    PixelRGBf luminosity = blendPixels(BlendModeType::Luminosity, red, grey50);
    EXPECT_NEAR(lum(luminosity), 0.5f, 1e-4f);
    EXPECT_GT(luminosity.r, luminosity.g);
    PixelRGBf hue = blendPixels(BlendModeType::Hue, PixelRGBf {0.2f, 0.6f, 0.2f}, red);
    EXPECT_NEAR(lum(hue), lum(PixelRGBf {0.2f, 0.6f, 0.2f}), 1e-4f);
    EXPECT_GT(hue.r, hue.g);
    // Bright HDR luminance is not clipped to 1.
    EXPECT_NEAR(lum(blendPixels(BlendModeType::Luminosity, red, PixelRGBf {3.f, 3.f, 3.f})), 3.f, 1e-3f);
}

TEST(BlendModes, MaskWeightsEachPixel)
{
    PixelRGBf base[3] = {grey(0.f), grey(0.f), grey(0.f)}, blend[3] = {grey(1.f), grey(1.f), grey(1.f)}, out[3];
    const float mask[3] = {0.f, 0.25f, 1.f};
    for (int m = 0; m < kBlendModeCount; ++m) {
        blendRow(BlendModeType(m), base, blend, out, 3, 1.f, mask);
        EXPECT_EQ(out[0], grey(0.f)) << "mode " << m; // weight 0 keeps the base in every mode
    }
    blendRow(BlendModeType::Normal, base, blend, out, 3, 0.5f, mask);
    // Opacity and mask multiply: 0.5 * 0.25 = 0.125 of the way from 0 to 1.
    EXPECT_FLOAT_EQ(out[1].r, 0.125f);
    EXPECT_FLOAT_EQ(out[2].r, 0.5f);
}

// A row is blended several pixels at a time; each of its pixels must come out exactly as the
// single-pixel blend mixed by its weight does, special values included.
TEST(BlendModes, RowsEqualTheirPixelsBlendedOneByOne)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {0.f, 0.1f, 0.25f, 0.3f, 0.5f, 0.7f, 1.f, 1.5f, 7.f, -0.2f, -3.f, 1e30f, inf, -inf, nan};
    const int n = 23; // five steps of four pixels and three left over
    std::vector<PixelRGBf> base(n), blend(n), out(n), inPlace(n);
    std::vector<float> mask(n);
    const int count = int(std::size(values));
    // Bits are compared so that -0 and 0 count as different; any two NaNs count as equal, because
    // their payload is not fixed by the arithmetic.
    auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); };
    for (int m = 0; m < kBlendModeCount; ++m)
        for (int shift = 0; shift < count; ++shift)
            for (float opacity : {1.f, 0.6f, 0.f}) {
                for (int i = 0; i < n; ++i) {
                    base[i] = {values[(i + shift) % count], values[(3 * i + 1) % count], values[(5 * i + shift + 2) % count]};
                    blend[i] = {values[(7 * i + 3) % count], values[(i + 2 * shift) % count], values[(2 * i + 5) % count]};
                    // Every fourth pixel gets weight 0 beside neighbours that may not. The % 9
                    // keeps to the finite, non-negative values 0 to 7, so weights reach 7 / 1.5,
                    // above 1.
                    mask[i] = i % 4 == 1 ? 0.f : values[(i + shift) % 9] / 1.5f;
                }
                for (const float* rowMask : {static_cast<const float*>(nullptr), static_cast<const float*>(mask.data())}) {
                    const BlendModeType mode = BlendModeType(m);
                    blendRow(mode, base.data(), blend.data(), out.data(), n, opacity, rowMask);
                    // Copied afresh because the in-place call overwrites its own base, and each
                    // pixel must be read before it is written.
                    inPlace = base;
                    blendRow(mode, inPlace.data(), blend.data(), inPlace.data(), n, opacity, rowMask);
                    for (int i = 0; i < n; ++i) {
                        const float w = rowMask ? opacity * rowMask[i] : opacity;
                        const PixelRGBf a = base[i], c = blendPixels(mode, a, blend[i]);
                        // The operations follow one fixed order because rounding decides the last
                        // bit, and `same` compares bits.
                        PixelRGBf e = {a.r + (c.r - a.r) * w, a.g + (c.g - a.g) * w, a.b + (c.b - a.b) * w};
                        // With weight 0 the formula is not neutral: an infinite c gives (inf - a)
                        // * 0 = NaN. The other modes must therefore return the base itself, while
                        // Normal is held to the formula.
                        if (w == 0.f && mode != BlendModeType::Normal)
                            e = a;
                        const bool ok = same(out[i].r, e.r) && same(out[i].g, e.g) && same(out[i].b, e.b);
                        EXPECT_TRUE(ok) << "mode " << m << " pixel " << i << " opacity " << opacity << " mask " << (rowMask != nullptr)
                                        << ": " << out[i].r << "," << out[i].g << "," << out[i].b << " expected " << e.r << ","
                                        << e.g << "," << e.b;
                        EXPECT_TRUE(same(inPlace[i].r, out[i].r) && same(inPlace[i].g, out[i].g) && same(inPlace[i].b, out[i].b))
                            << "mode " << m << " in place, pixel " << i;
                    }
                }
            }
}
