/*
 * Checks the state a layer keeps by itself, without rendering a stack: limits in the setters, the
 * changed-area rectangles of its mask, the working mask and preview derived from that mask, and
 * what a copy shares with its original. The rectangle checks depend on call order, because reading
 * one clears it.
 */
#include "EngineTestImages.h"

#include "engine/effects/BasicEffects.h"
#include "engine/Layer.h"

#include <gtest/gtest.h>

using namespace kord;
using namespace kord::test;

TEST(Layer, SettersLimitValues)
{
    AdjustmentLayer layer(0);
    EXPECT_TRUE(layer.isAdjustmentLayer());
    EXPECT_EQ(int(layer.kind()), 2);
    layer.setOpacity(3.f);
    EXPECT_EQ(layer.opacity(), 1.f);
    layer.setEffectAmount(-1.f);
    EXPECT_EQ(layer.getEffectAmount(), 0.f);
    // A value outside the known modes falls back to Normal instead of being stored.
    layer.setBlendMode(BlendModeType(99));
    EXPECT_EQ(layer.blendMode(), BlendModeType::Normal);
    layer.setTag("2");
    EXPECT_TRUE(layer.isTagPresent("2"));
    EXPECT_FALSE(layer.isTagPresent("3"));
}

TEST(Layer, MaskUpdateRectsAccumulateAndResetOnRead)
{
    AdjustmentLayer layer(0);
    // A negative size is refused and leaves the layer without a mask.
    EXPECT_FALSE(layer.createMaskWithSize({-4, 4}, 1.f));
    EXPECT_FALSE(layer.hasMask());
    ASSERT_TRUE(layer.createMaskWithSize({100, 50}, 0.5f));
    // Creating the mask marks all of it as changed; the first read returns that area and clears
    // it, so the second returns zero.
    EXPECT_EQ(layer.getWorkingMaskUpdateRect(), (Rect {0, 0, 100, 50}));
    EXPECT_EQ(layer.getWorkingMaskUpdateRect(), RectZero);
    layer.setNeedReblend(true, {10, 10, 5, 5});
    layer.setNeedReblend(true, {30, 20, 5, 5});
    // The two areas merge into their bounding box: x from 10 to 35 and y from 10 to 25, so 25 x
    // 15.
    EXPECT_EQ(layer.getWorkingMaskUpdateRect(), (Rect {10, 10, 25, 15}));
    // The preview keeps its own area, untouched by the reads above, so it still covers the whole
    // mask from its creation.
    EXPECT_EQ(layer.getMaskPreviewUpdateRect(), (Rect {0, 0, 100, 50}));
    layer.removeMask();
    EXPECT_FALSE(layer.mask());
    EXPECT_FALSE(layer.workingMask());
}

TEST(Layer, WorkingMaskFollowsTheTransformSettings)
{
    AdjustmentLayer layer(0);
    std::vector<float> values(40 * 20, 0.f);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x)
            values[y * 40 + x] = 1.f;
    layer.setMask(MaskImage(values, {40, 20}));
    auto same = layer.workingMask();
    ASSERT_TRUE(same);
    EXPECT_EQ(same->size(), (Size {40, 20}));
    ImageTransformSettings s;
    s.canvasSize = {40, 20};
    // The crop takes x from 10 to 30 and is halved to 10 x 10, so the mask's edge at x = 20 lands
    // at x = 5. Working pixel 1 samples near x = 13, which is 0, and pixel 8 near x = 27, which is
    // 1.
    s.crop = {0.f, {10, 0, 20, 20}};
    s.finalSize = {10, 10};
    layer.setTransformSettings(s);
    auto working = layer.workingMask();
    ASSERT_TRUE(working);
    EXPECT_EQ(working->size(), (Size {10, 10}));
    EXPECT_NEAR(working->at(1, 5), 0.f, 1e-5f);
    EXPECT_NEAR(working->at(8, 5), 1.f, 1e-5f);
    // The preview keeps the full mask's size and ignores the crop.
    auto preview = layer.maskPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size(), (Size {40, 20})); // already within 500 x 500
}

TEST(Layer, CopiesAreDeep)
{
    AdjustmentLayer layer(0);
    layer.addEffect(EffectFactory::instance().makeEffectWithID(ExposureEffectID));
    layer.createMaskWithSize({4, 4}, 0.f);
    layer.setLevel(2);
    auto copy = std::static_pointer_cast<AdjustmentLayer>(layer.copy());
    EXPECT_EQ(copy->level(), 2u);
    EXPECT_NE(copy->effectAtIndex(0), layer.effectAtIndex(0));
    EXPECT_EQ(copy->effectAtIndex(0)->id(), ExposureEffectID);
    copy->mask()->fill(1.f);
    EXPECT_EQ(layer.mask()->at(0, 0), 0.f);
    EXPECT_TRUE(layer.removeEffect(layer.effectAtIndex(0)));
    EXPECT_EQ(copy->effectsCount(), 1u);

    ImageLayer image(std::make_shared<Image>(makeFlat(6, 3, {1.f, 1.f, 1.f})));
    EXPECT_EQ(image.getLoadState(), 3u);
    EXPECT_EQ(image.getWorkingImage()->size(), (Size {6, 3}));
    auto imageCopy = image.copy();
    EXPECT_TRUE(imageCopy->isImageLayer());
    // Unlike masks and effects, the source image is shared: both layers hold the same pointer.
    EXPECT_EQ(std::static_pointer_cast<ImageLayer>(imageCopy)->getSourceImage(), image.getSourceImage());
}
