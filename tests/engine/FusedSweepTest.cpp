// Per-pixel effects run as kernels inside the renderer's row sweep, alone and with the layers
// around them, must give exactly what their whole-image render gives.

#include "EngineTestImages.h"
#include "ImageFixtures.h"

#include "engine/effects/BasicEffects.h"
#include "engine/ImageProcessor.h"
#include "engine/effects/ColorEffects.h"
#include "engine/effects/FocusBlur.h"
#include "engine/effects/LUT.h"
#include "engine/effects/SunRays.h"
#include "engine/effects/TextureOverlay.h"
#include "engine/effects/ToneEffects.h"
#include "engine/effects/ToneMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

using namespace kord;
using namespace kord::test;

namespace {

// Hides the kernel of an effect, so that the renderer takes the whole-image path.
class WholeImageEffect : public Effect {
public:
    explicit WholeImageEffect(Effect::Ptr inner) : Effect(inner->id(), {}), m_inner(std::move(inner)) { }
    Ptr copy() const override { return std::make_shared<WholeImageEffect>(m_inner->copy()); }
    int margin(const EffectRenderContext& context) const override { return m_inner->margin(context); }
    bool isIdentity() const override { return m_inner->isIdentity(); }
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override
    {
        return m_inner->render(input, inRect, output, outRect, context);
    }

private:
    Effect::Ptr m_inner;
};

// A small LUT in this test's temporary folder.
std::string lutFile()
{
    const auto dir = std::filesystem::temp_directory_path();
    const auto p = dir / "fused-sweep.cube";
    if (!std::filesystem::exists(p)) {
        std::filesystem::create_directories(dir);
        std::ofstream out(p);
        const int n = 9;
        out << "LUT_3D_SIZE " << n << "\n";
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r)
                    out << std::pow(r / 8.f, 0.8f) << " " << (g / 8.f) * 0.9f + 0.05f * (b / 8.f) << " "
                        << std::pow(b / 8.f, 1.2f) << "\n";
    }
    return p.string();
}

// A small PNG texture in this test's temporary folder.
std::string textureFile()
{
    const auto p = std::filesystem::temp_directory_path() / "fused-sweep-texture.png";
    if (!std::filesystem::exists(p)) {
        fixtures::ImageSpecFixture spec;
        spec.format = "png";
        spec.pattern = [](int x, int y, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = ((x / 4 + y / 4) % 2) ? 0.8f : 0.2f; };
        fixtures::writeImage(p.string(), spec);
    }
    return p.string();
}

// Every parameter `share` of the way from its default to its maximum, with the data the
// effect needs; the develop effect's Clarity, lens and transform stay at their defaults so
// that it remains per-pixel.
Effect::Ptr makeEffect(const std::string& id, float share)
{
    auto effect = EffectFactory::instance().makeEffectWithID(id);
    auto params = effect->getCurrentParameters();
    std::set<std::string> spatial = {"Clarity"};
    if (auto develop = std::dynamic_pointer_cast<DevelopEffect>(effect))
        for (const auto& g : develop->groups())
            if (std::string(g.name) != "Adjust")
                for (int i = g.first; i < g.first + g.count; ++i)
                    spatial.insert(params[std::size_t(i)].id());
    for (auto& p : params)
        if (!spatial.count(p.id()))
            p.setValue(p.defaultValue() + share * (p.max() - p.defaultValue()));
    if (id == CurveEffectID)
        for (int i = 0; i < 4; ++i)
            params[std::size_t(i)].setOptionalData(std::vector<float> {0.5f, 0.f, 0.f, 0.4f, 0.5f, 1.f, 1.f});
    if (id == ToneCurveEffectID)
        params[0].setOptionalData(std::vector<float> {0.f, 0.f, 0.3f, 0.45f, 1.f, 1.f});
    if (id == LUTMappingEffectID)
        params[std::size_t(effect->parameterIndex("Texture"))].setOptionalData(lutFile());
    if (id == TextureOverlayEffectID)
        params[std::size_t(effect->parameterIndex("Texture"))].setOptionalData(textureFile());
    effect->setParameters(params);
    return effect;
}

// Effects that read neighbours: the named ones, and any that asks for a margin at the
// settings above.
const std::set<std::string>& neighbourhoodEffects()
{
    static const std::set<std::string> ids = [] {
        std::set<std::string> found = {GaussianBlurEffectID, HDRToneMappingEffectID, SunLightRaysEffectID, FocusBlurEffectID};
        for (const auto& id : EffectFactory::instance().supportedEffects())
            if (makeEffect(id, 0.3f)->margin({1.f, {131, 77}, nullptr}) > 0)
                found.insert(id);
        return found;
    }();
    return ids;
}

std::vector<std::string> perPixelEffects()
{
    std::vector<std::string> ids;
    for (const auto& id : EffectFactory::instance().supportedEffects())
        if (!neighbourhoodEffects().count(id))
            ids.push_back(id);
    return ids;
}

// A pattern with the values that take other branches: black, negatives, far highlights,
// pure primaries.
ImageDataRGBPtr makePicture()
{
    auto image = makePattern(131, 77);
    const PixelRGBf special[] = {{0.f, 0.f, 0.f}, {-0.2f, 0.1f, 0.3f}, {40.f, 12.f, 3.f}, {1.f, 0.f, 0.f},
        {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}, {0.5f, 0.5f, 0.5f}, {2.f, 2.f, 2.f}};
    for (int i = 0; i < 8; ++i)
        for (int y = 30; y < 34; ++y)
            image->at(10 + 13 * i, y) = special[i];
    return image;
}

std::shared_ptr<AdjustmentLayer> adjustment(std::vector<Effect::Ptr> effects)
{
    auto layer = std::make_shared<AdjustmentLayer>(0);
    layer->setLevel(1);
    for (auto& e : effects)
        layer->addEffect(std::move(e));
    return layer;
}

// Exposure, the effect masked at 70 % amount in Soft Light, a tone curve, blur then the
// effect, the effect in Multiply, a disabled layer and the effect once more. `wrap` hides the
// kernels of the effects under test.
ImageProcessor::Ptr makeStack(const ImageDataRGBPtr& picture, const std::string& id, bool wrap)
{
    auto effect = [&](float share) -> Effect::Ptr {
        auto e = makeEffect(id, share);
        return wrap ? std::make_shared<WholeImageEffect>(e) : e;
    };
    auto p = makeProcessor(picture);
    p->addLayer(adjustment({makeEffect(ExposureEffectID, 0.02f)}));
    auto masked = adjustment({effect(0.3f)});
    masked->createMaskWithSize(picture->size(), 0.f);
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x)
            masked->mask()->at(x, y) = float(x) / float(picture->width());
    masked->setUseMask(true);
    masked->setEffectAmount(0.7f);
    masked->setBlendMode(BlendModeType::SoftLight);
    masked->setOpacity(0.8f);
    p->addLayer(masked);
    p->addLayer(adjustment({makeEffect(ToneCurveEffectID, 1.f)}));
    p->addLayer(adjustment({makeEffect(GaussianBlurEffectID, 0.01f), effect(0.6f)}));
    auto multiply = adjustment({effect(0.15f)});
    multiply->setBlendMode(BlendModeType::Multiply);
    p->addLayer(multiply);
    auto disabled = adjustment({makeEffect(ExposureEffectID, -0.2f)});
    disabled->setEnabled(false);
    p->addLayer(disabled);
    p->addLayer(adjustment({effect(0.45f), makeEffect(ExposureEffectID, -0.05f)}));
    return p;
}

ImageDataRGBPtr render(ImageProcessor& p, RectF roi, Size fit, bool cache)
{
    ImageProcessorSettings s;
    s.roi = roi;
    s.fitWidth = fit.width;
    s.fitHeight = fit.height;
    s.useCache = cache;
    p.startProcessing(s);
    return p.getLastResult();
}

} // namespace

TEST(FusedSweep, EveryEffectButTheNeighbourhoodOnesHasAKernel)
{
    for (const auto& id : EffectFactory::instance().supportedEffects()) {
        auto effect = makeEffect(id, 0.3f);
        EXPECT_FALSE(effect->isIdentity()) << id;
        EXPECT_EQ(makePixelKernel(*effect) != nullptr, !neighbourhoodEffects().count(id)) << id;
    }
    // Clarity needs neighbours.
    auto develop = makeEffect(DevelopCommonEffectID, 0.3f);
    auto params = develop->getCurrentParameters();
    params[std::size_t(develop->parameterIndex("Clarity"))].setValue(20.f);
    develop->setParameters(params);
    EXPECT_EQ(makePixelKernel(*develop), nullptr);
}

TEST(FusedSweep, KernelsInTheSweepEqualTheWholeImageRender)
{
    const auto picture = makePicture();
    struct Case {
        const char* name;
        RectF roi;
        Size fit;
    };
    const Case cases[] = {
        {"full", {}, {}},
        {"region", {17.f, 9.f, 70.f, 41.f}, {}},
        {"fitted", {}, {60, 60}},
    };
    for (const auto& id : perPixelEffects()) {
        auto fused = makeStack(picture, id, false);
        auto whole = makeStack(picture, id, true);
        for (const auto& c : cases) {
            // Without the cache consecutive per-pixel layers share one sweep; with it each
            // layer has its own; the wrapped stack renders the effects on whole images.
            auto expected = render(*whole, c.roi, c.fit, true);
            ASSERT_TRUE(expected) << id << " " << c.name;
            for (bool cache : {false, true}) {
                auto actual = render(*fused, c.roi, c.fit, cache);
                ASSERT_TRUE(actual) << id << " " << c.name;
                ASSERT_EQ(actual->size(), expected->size());
                const auto diff = compareImages(*actual, *expected);
                EXPECT_EQ(diff.max, 0.f) << id << " " << c.name << (cache ? " cached: " : " fused: ") << diff.describe();
            }
        }
    }
}

TEST(FusedSweep, RunsOfLayersGiveTheResultOfOneLayerAtATime)
{
    // A longer run of per-pixel layers, rendered once fused and once layer by layer.
    const auto picture = makePicture();
    auto p = makeProcessor(picture);
    const std::string ids[] = {ColorEffectID, SplitToningEffectID, BiColorEffectID, BlackWhiteEffectID, LUTMappingEffectID};
    for (int i = 0; i < 5; ++i) {
        auto layer = adjustment({makeEffect(ids[i], 0.2f + 0.1f * float(i))});
        layer->setOpacity(0.5f + 0.1f * float(i));
        if (i == 2)
            layer->setBlendMode(BlendModeType::Color);
        p->addLayer(layer);
    }
    auto fused = render(*p, {5.f, 3.f, 100.f, 60.f}, {}, false);
    auto single = render(*p, {5.f, 3.f, 100.f, 60.f}, {}, true);
    ASSERT_TRUE(fused && single);
    const auto diff = compareImages(*fused, *single);
    EXPECT_EQ(diff.max, 0.f) << diff.describe();
}
