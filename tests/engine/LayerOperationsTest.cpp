#include "EngineTestImages.h"

#include "engine/ImageProcessor.h"
#include "engine/effects/BasicEffects.h"
#include "engine/effects/DetailEffects.h"
#include "engine/masks/BrushController.h"

#include <gtest/gtest.h>

using namespace kord;
using namespace kord::test;

namespace {

std::shared_ptr<AdjustmentLayer> adjustment(unsigned level, std::vector<Effect::Ptr> effects)
{
    auto layer = std::make_shared<AdjustmentLayer>(0);
    layer->setLevel(level);
    for (auto& e : effects)
        layer->addEffect(e);
    return layer;
}

ImageDataRGBPtr render(ImageProcessor& p, bool crop = false)
{
    ImageProcessorSettings s;
    s.useCache = false;
    s.applyCrop = crop;
    p.startProcessing(s);
    return p.getLastResult();
}

// Picture, then four top-level layers: exposure; blur (screen, 70 %) with a masked child
// curve; exposure under a horizontal ramp mask; blur (soft light).
ImageProcessor::Ptr makeStack(const ImageDataRGBPtr& picture)
{
    auto p = makeProcessor(picture);
    p->addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 0.5f}})}));
    auto blur = adjustment(1, {makeEffect(GaussianBlurEffectID, {{"radius", 2.f}})});
    blur->setBlendMode(BlendModeType::Screen);
    blur->setOpacity(0.7f);
    p->addLayer(blur);
    p->addLayer(adjustment(2, {makeEffect(ExposureEffectID, {{"exposure", -1.f}})}));
    auto ramp = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
    ramp->createMaskWithSize(picture->size(), 0.f);
    auto mask = ramp->mask();
    for (int y = 0; y < mask->height(); ++y)
        for (int x = 0; x < mask->width(); ++x)
            mask->at(x, y) = float(x) / mask->width();
    ramp->setUseMask(true);
    p->addLayer(ramp);
    auto late = adjustment(1, {makeEffect(GaussianBlurEffectID, {{"radius", 1.f}})});
    late->setBlendMode(BlendModeType::SoftLight);
    p->addLayer(late);
    return p;
}

std::vector<BaseLayer::Ptr> layersOf(const ImageProcessor& p)
{
    std::vector<BaseLayer::Ptr> list;
    for (std::size_t i = 0; i < p.getLayersCount(); ++i)
        list.push_back(p.layerAtIndex(i));
    return list;
}

void expectSamePixels(const ImageDataRGB& a, const ImageDataRGB& b)
{
    ASSERT_EQ(a.size(), b.size());
    auto d = compareImages(a, b, 1e-5f);
    EXPECT_LE(d.max, 1e-5f) << d.describe();
}

} // namespace

TEST(LayerOperations, MergingAContiguousRunKeepsThePixelsAndTheOtherLayers)
{
    auto p = makeStack(makePattern(48, 36));
    auto before = render(*p);
    ASSERT_TRUE(before);
    auto old = layersOf(*p); // 0 picture, 1 exposure, 2 blur, 3 its child, 4 ramp, 5 late

    // The blur (with its child) and the ramp go; the layer above stays on top.
    auto merged = p->mergeLayersWithIndexes({2, 4});
    ASSERT_TRUE(merged);
    auto now = layersOf(*p);
    EXPECT_EQ(now, (std::vector<BaseLayer::Ptr> {old[0], old[1], merged, old[5]}));
    EXPECT_EQ(merged->level(), old[2]->level());
    EXPECT_EQ(merged->getSourceImage()->size(), p->canvasSize());
    EXPECT_FALSE(merged->hasMask());
    auto after = render(*p);
    ASSERT_TRUE(after);
    expectSamePixels(*after, *before);

    // Down to the picture, under a turned crop: the picture stays below the merged layer,
    // which covers the whole canvas, so the cropped render is the same too.
    p->setCropDescription({12.f, {6, 4, 30, 22}});
    auto croppedBefore = render(*p, true);
    ASSERT_TRUE(croppedBefore);
    auto all = p->mergeLayersWithIndexes({0, 1, 2, 3});
    ASSERT_TRUE(all);
    EXPECT_EQ(layersOf(*p), (std::vector<BaseLayer::Ptr> {old[0], all}));
    EXPECT_EQ(all->getSourceImage()->size(), p->canvasSize());
    expectSamePixels(*render(*p), *before);
    expectSamePixels(*render(*p, true), *croppedBefore);
}

TEST(LayerOperations, MergingAroundAGapLeavesTheGapOutAndKeepsItIfEnabled)
{
    auto picture = makePattern(40, 30);
    for (bool gapEnabled : {true, false}) {
        SCOPED_TRACE(gapEnabled ? "enabled gap" : "disabled gap");
        auto p = makeStack(picture);
        auto old = layersOf(*p);
        old[2]->setEnabled(gapEnabled);

        // What the merged layer must hold: the stack up to the ramp without the blur block.
        auto reference = makeStack(picture);
        reference->layerAtIndex(2)->setEnabled(false);
        reference->removeLayer(reference->layerAtIndex(5));
        auto expected = render(*reference);

        auto merged = p->mergeLayersWithIndexes({1, 4});
        ASSERT_TRUE(merged);
        expectSamePixels(*merged->getSourceImage()->imageData(), *expected);
        if (gapEnabled) {
            EXPECT_EQ(layersOf(*p), (std::vector<BaseLayer::Ptr> {old[0], merged, old[2], old[3], old[5]}));
            EXPECT_TRUE(old[2]->isEnabled());
        } else {
            EXPECT_EQ(layersOf(*p), (std::vector<BaseLayer::Ptr> {old[0], merged, old[5]}));
        }
    }
}

TEST(LayerOperations, AMergeThatCannotBeMadeLeavesTheStack)
{
    auto p = makeStack(makePattern(24, 18));
    auto old = layersOf(*p);
    // Not top-level layers, past the end, no layers, another mode.
    EXPECT_FALSE(p->mergeLayersWithIndexes({3}));
    EXPECT_FALSE(p->mergeLayersWithIndexes({1, 9}));
    EXPECT_FALSE(p->mergeLayersWithIndexes({}));
    EXPECT_FALSE(p->mergeLayersWithIndexes({1, 2}, 0));
    EXPECT_EQ(layersOf(*p), old);

    // A layer that cannot be rendered: no image, nothing removed.
    auto broken = std::make_shared<ImageLayer>(std::make_shared<Image>(makeFlat(24, 18, {1.f, 0.f, 0.f})));
    broken->setLevel(1);
    auto settings = broken->transformSettings();
    settings.transformKind = 1; // affine, but no transform
    broken->setTransformSettings(settings);
    p->addLayer(broken, 5);
    old = layersOf(*p);
    EXPECT_FALSE(p->mergeLayersWithIndexes({4, 5}));
    EXPECT_EQ(layersOf(*p), old);

    // An empty processor has nothing to render.
    ImageProcessor empty;
    EXPECT_FALSE(empty.mergeLayersWithIndexes({0}));
    EXPECT_EQ(empty.getLayersCount(), 0u);
}

TEST(LayerOperations, MigratingTheBrushStackKeepsTheRenderAndEmptiesTheStack)
{
    constexpr int W = 80, H = 60;
    auto p = makeProcessor(makePattern(W, H));
    auto layer = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
    layer->setUseMask(true);
    p->addLayer(layer);
    const MaskSetting setting {50.f, 40.f};
    {
        BrushController brush(layer, {W, H});
        brush.setMaskSetting(setting);
        brush.addStrokePoint({0.3f, 0.5f}, 0.2f, 1.f, 0.f);
        brush.forceDensityFeatherApplying();
    }
    ASSERT_FALSE(layer->brushStack().isEmpty());
    EXPECT_EQ(layer->brushStack().setting, setting);
    EXPECT_EQ(layer->brushStack().painted->at(24, 30), 1.f);
    EXPECT_NEAR(layer->mask()->at(24, 30), 0.5f, 1e-3f);
    const MaskImage shown = *layer->mask();

    // A later controller with the same setting goes on from the painted values: the density
    // is not applied a second time, and painting over the stroke stays at half.
    {
        BrushController brush(layer, {W, H});
        brush.setMaskSetting(setting);
        EXPECT_EQ(layer->mask()->at(24, 30), shown.at(24, 30));
        brush.addStrokePoint({0.3f, 0.5f}, 0.1f, 1.f, 0.f);
        brush.forceDensityFeatherApplying();
        EXPECT_NEAR(layer->mask()->at(24, 30), 0.5f, 1e-3f);
    }
    // A copy of the layer carries its own stack.
    auto copy = layer->copy();
    ASSERT_FALSE(copy->brushStack().isEmpty());
    EXPECT_NE(copy->brushStack().painted, layer->brushStack().painted);

    auto before = render(*p);
    const MaskImage beforeMask = *layer->mask();
    EXPECT_TRUE(p->migrateBrushStackToLayerMask());
    EXPECT_TRUE(layer->brushStack().isEmpty());
    auto after = render(*p);
    expectSamePixels(*after, *before);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_NEAR(layer->mask()->at(x, y), beforeMask.at(x, y), 1e-6f) << x << "," << y;
    EXPECT_FALSE(p->migrateBrushStackToLayerMask());

    // A mask set from outside replaces the painting, and the stack with it.
    {
        BrushController brush(copy, {W, H});
        brush.setMaskSetting(setting);
        brush.addStrokePoint({0.7f, 0.5f}, 0.1f, 1.f, 0.f);
    }
    ASSERT_FALSE(copy->brushStack().isEmpty());
    copy->setMask(MaskImage({W, H}, 0.25f));
    EXPECT_TRUE(copy->brushStack().isEmpty());
}

TEST(LayerOperations, TheSharpenLayerSitsAtItsIndexAmongTheTopLevelLayers)
{
    const SharpenValues values {25.f, 30.f, 40.f, 35.f};
    auto p = makeStack(makePattern(32, 24));
    auto old = layersOf(*p); // 0 picture, 1 exposure, 2 blur, 3 its child, 4 ramp, 5 late

    auto layer = p->createSharpenLayerWithLevel(2, 4, values);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layersOf(*p), (std::vector<BaseLayer::Ptr> {old[0], old[1], old[2], old[3], layer, old[4], old[5]}));
    EXPECT_EQ(layer->level(), old[4]->level());
    ASSERT_EQ(layer->effectsCount(), 1u);
    auto effect = layer->effectAtIndex(0);
    EXPECT_EQ(effect->id(), "KORDSharpenEffect");
    auto parameters = effect->getCurrentParameters();
    const float expected[4] = {25.f, 30.f, 40.f, 35.f};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(parameters[i].value(), expected[i]) << i;
    EXPECT_FALSE(layer->hasMask());
    // It sharpens: the render differs from the one without it.
    auto with = render(*p);
    p->removeLayer(layer);
    auto without = render(*p);
    EXPECT_GT(compareImages(*with, *without).max, 1e-3f);

    // Past the end appends, at the top-level layers' level.
    auto top = p->createSharpenLayerWithLevel(1, SIZE_MAX, values);
    ASSERT_TRUE(top);
    EXPECT_EQ(p->layerAtIndex(p->getLayersCount() - 1), top);
    EXPECT_EQ(top->level(), old[5]->level());

    // Level 0, inside a block, below the picture: nothing.
    const auto now = layersOf(*p);
    EXPECT_FALSE(p->createSharpenLayerWithLevel(0, 1, values));
    EXPECT_FALSE(p->createSharpenLayerWithLevel(3, 3, values));
    EXPECT_FALSE(p->createSharpenLayerWithLevel(3, 0, values));
    EXPECT_EQ(layersOf(*p), now);
}
