/*
 * Checks the tone mapper on scenes whose brightness range is far wider than a display's. Synthetic
 * patches and edges are rendered whole and read back at chosen points, either as 8-bit levels or
 * as stops, to show that steps stay distinct, that highlights do not clip and that edges get no
 * rim. The last test renders a region and the whole with the original picture in the effect's
 * context, and expects both to agree.
 */
#include "EngineTestImages.h"

#include "engine/effects/ToneMapping.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kord;
using namespace kord::test;
using kord::effects::luminance;
using kord::effects::srgbEncode;

namespace {

// Sets three parameters by name and leaves the others at their defaults. The whole list is read,
// changed and set back, because setParameters takes the full set.
Effect::Ptr toneMapper(float amount, float smartTone = 0.f, float structure = 0.f)
{
    auto effect = EffectFactory::instance().makeEffectWithID(HDRToneMappingEffectID);
    auto p = effect->getCurrentParameters();
    p[std::size_t(effect->parameterIndex("Amount"))].setValue(amount);
    p[std::size_t(effect->parameterIndex("Smart Tone"))].setValue(smartTone);
    p[std::size_t(effect->parameterIndex("Structure"))].setValue(structure);
    effect->setParameters(p);
    return effect;
}

// Gives the level a display file would hold: linear 0.01 encodes to about 0.1 and gives 25.
// Anything at or above 1 gives 255, which is how the tests recognise clipping.
int to8bit(float linear) { return int(std::lround(std::clamp(srgbEncode(linear), 0.f, 1.f) * 255.f)); }

} // namespace

// Fifteen patches, one stop apart (14 stops from the darkest to the brightest).
TEST(ToneMapping, FourteenStopSceneKeepsEveryStepIn8Bit)
{
    constexpr int patches = 15, patchWidth = 40, height = 60;
    auto scene = ImageDataRGB::create(patches * patchWidth, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < scene->width(); ++x) {
            // The integer division makes the exponent the patch number, so every pixel of a patch
            // has the same value. Patch 14 is 0.01 * 16384 = 163.84.
            const float v = 0.01f * std::exp2(float(x / patchWidth)); // 0.01 .. 164
            scene->at(x, y) = {v, v * 0.9f, v * 0.8f};
        }
    for (float smart : {0.f, 50.f}) {
        auto out = renderEffect(*toneMapper(100.f, smart), scene);
        int previous = -1;
        for (int i = 0; i < patches; ++i) {
            // Reads the centre of the patch, 20 columns from its borders, so that the transition
            // to a neighbour has little influence.
            const int level = to8bit(luminance(out->at(i * patchWidth + patchWidth / 2, height / 2)));
            // Each patch must be at least three levels above the one before, and even the
            // brightest must stay below 255.
            EXPECT_GE(level, previous + 3) << "patch " << i << " smart tone " << smart;
            EXPECT_LT(level, 255) << "patch " << i << " clips";
            previous = level;
        }
    }
    // Without compression the same scene clips: the test needs the tone mapper.
    auto plain = renderEffect(*toneMapper(0.f, 0.f, 1.f), scene);
    EXPECT_EQ(to8bit(luminance(plain->at(14 * patchWidth + 20, 30))), 255);
}

// A hard edge of 8 stops: each side stays flat up to the edge (no bright or dark rim).
TEST(ToneMapping, HardEdgeGivesNoHalo)
{
    constexpr int width = 400, height = 100;
    auto scene = ImageDataRGB::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // 2 to the power of -4 on the left and 4 on the right, hence the 8 stops.
            const float v = x < width / 2 ? 0.0625f : 16.f;
            scene->at(x, y) = {v, v, v};
        }
    for (float structure : {0.f, 60.f}) {
        auto out = renderEffect(*toneMapper(100.f, 50.f, structure), scene);
        // Each side's own level is taken 20 pixels from the outer end, 180 or so from the edge.
        // The logarithm turns ratios into stops, so one tolerance suits the dark and the bright
        // side alike.
        const float darkFar = std::log2(luminance(out->at(20, 50))), brightFar = std::log2(luminance(out->at(width - 20, 50)));
        EXPECT_GT(brightFar - darkFar, 3.f) << "the edge keeps its contrast";
        // Tolerance: 0.1 stop (about 7 % in linear light) anywhere up to one pixel from the edge.
        float worst = 0.f;
        for (int x = 0; x < width; ++x) {
            // Skips only column 200, the first bright one. Column 199, the last dark one, is still
            // checked.
            if (std::abs(x - width / 2) < 1)
                continue;
            const float l = std::log2(luminance(out->at(x, 50)));
            worst = std::max(worst, std::abs(l - (x < width / 2 ? darkFar : brightFar)));
        }
        EXPECT_LT(worst, 0.1f) << "structure " << structure;
    }
}

TEST(ToneMapping, StatisticsComeFromTheOriginalPictureWhenKnown)
{
    auto picture = makePattern(200, 150);
    // A very bright corner, far from the region rendered below, gives the whole picture statistics
    // that a crop without it would not have.
    for (auto& p : std::vector<PixelRGBf*> {&picture->at(0, 0)})
        *p = {40.f, 40.f, 40.f};
    auto effect = toneMapper(100.f, 50.f);
    auto context = std::make_shared<EffectParametersContext>();
    context->originalImage = std::make_shared<Image>(picture);
    effect->setParametersContext(context);
    // A region render of the middle now uses the same curve as the whole.
    EffectRenderContext rc {1.f, picture->size(), nullptr};
    const int m = effect->margin(rc);
    auto whole = ImageDataRGB::create(picture->width(), picture->height());
    ASSERT_TRUE(effect->render(*picture, picture->rect(), *whole, picture->rect(), rc));
    const _Rect<int> outRect {80, 60, 30, 20};
    // Grows the output rectangle by the margin but cuts it at the picture's borders. With a margin
    // of 100, x starts at 0 instead of -20 and the right side ends at 200 instead of 210. Width
    // and height follow in the next statement because they depend on the cut corner.
    const _Rect<int> inRect {std::max(0, outRect.x - m), std::max(0, outRect.y - m), 0, 0};
    _Rect<int> in = {inRect.x, inRect.y, std::min(picture->width(), outRect.x + outRect.width + m) - inRect.x,
        std::min(picture->height(), outRect.y + outRect.height + m) - inRect.y};
    auto part = picture->copy(in);
    auto out = ImageDataRGB::create(outRect.width, outRect.height);
    ASSERT_TRUE(effect->render(*part, in, *out, outRect, rc));
    // The tolerance can be this tight because both renders draw their statistics from the same
    // original.
    auto diff = compareImages(*out, *whole->copy(outRect), 1e-4f);
    EXPECT_LT(diff.max, 1e-4f) << diff.describe();
}
