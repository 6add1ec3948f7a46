// The creative and local effects: vignette, graduated filters, bi-colour split, sun rays,
// texture overlay, focus-area blur, dodge and burn, black-and-white whites and blacks.

#include "EngineTestImages.h"
#include "ImageFixtures.h"

#include "engine/effects/ColorEffects.h"
#include "engine/effects/DodgeBurn.h"
#include "engine/effects/FocusBlur.h"
#include "engine/effects/Graduated.h"
#include "engine/effects/SunRays.h"
#include "engine/effects/TextureOverlay.h"
#include "engine/effects/Vignette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>

using namespace kord;
using namespace kord::test;
using kord::effects::luminance;

namespace {

// A 64x64 PNG texture: white on the left half, black on the right; its path.
const std::string& halfWhiteTexture()
{
    static const std::string path = [] {
        fixtures::ImageSpecFixture spec;
        spec.width = spec.height = 64;
        spec.format = "png";
        spec.pattern = [](int x, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = x < 32 ? 1.f : 0.f; };
        const auto file = std::filesystem::temp_directory_path() / ("creative-texture-" + std::to_string(getpid()) + ".png");
        return fixtures::writeImage(file.string(), spec);
    }();
    return path;
}

Effect::Ptr withTexture(Effect::Ptr effect, const std::string& path)
{
    auto p = effect->getCurrentParameters();
    p[std::size_t(effect->parameterIndex("Texture"))].setOptionalData(path);
    effect->setParameters(p);
    return effect;
}

struct EffectCase {
    const char* name;
    std::function<Effect::Ptr()> make;   // a setting that changes pixels
    float previewMean, previewMax;       // tolerance of the 1/4 preview against the downscaled full render
};

std::vector<EffectCase> changingCases()
{
    return {
        {"vignette", [] { return makeEffect(VignetteEffectID, {{"Amount", 80.f}, {"Inner Light", 30.f}, {"Offset X", 20.f}, {"Offset Y", -30.f}}); }, 0.01f, 0.05f},
        {"square vignette", [] { return makeEffect(VignetteEffectID, {{"Amount", 60.f}, {"Roundness", -70.f}, {"DarkMode", 0.f}}); }, 0.01f, 0.05f},
        {"adjustable gradient", [] { return makeEffect(AdjustableGraduatedEffectID, {{"TopExposure", -1.f}, {"BottomContrast", 40.f}, {"Rotation", 30.f}}); }, 0.01f, 0.08f},
        {"HDR gradient", [] { return makeEffect(AdjustableGraduatedEffectHDRID, {{"TopSaturation", 50.f}, {"Blend", 0.f}}); }, 0.01f, 0.6f},
        {"top & bottom", [] { return makeEffect(ToolGraduatedNaturalDensityEffectID, {{"TopExposure", 1.f}, {"BottomExposure", -1.f}}); }, 0.01f, 0.08f},
        {"bi-colour", [] { return makeEffect(BiColorEffectID, {{"TopColorEnabled", 10.f}, {"BottomColorEnabled", 10.f}, {"Rotation", -20.f}}); }, 0.01f, 0.05f},
        {"sun rays", [] { return makeEffect(SunLightRaysEffectID, {{"Amount", 80.f}, {"X", 30.f}, {"Y", 90.f}}); }, 0.01f, 0.08f},
        {"texture", [] { return withTexture(makeEffect(TextureOverlayEffectID, {{"Amount", 70.f}, {"Zoom", 20.f}, {"FlipV", 10.f}}), halfWhiteTexture()); }, 0.02f, 0.6f},
        {"focus blur", [] { return makeEffect(FocusBlurEffectID, {{"Radius", 2.f}, {"Tilt", 0.4f}, {"AspectRatio", 0.6f}}); }, 0.02f, 0.15f},
        {"dodge", [] { return makeEffect(DodgeBurnEffectID, {{"Lighten", 60.f}}); }, 0.01f, 0.08f},
        {"burn", [] { return makeEffect(DodgeBurnEffectID, {{"Darken", 60.f}}); }, 0.01f, 0.08f},
    };
}

const std::string kCreativeIds[] = {VignetteEffectID, AdjustableGraduatedEffectID, AdjustableGraduatedEffectHDRID,
    ToolGraduatedNaturalDensityEffectID, SunLightRaysEffectID, TextureOverlayEffectID, FocusBlurEffectID, DodgeBurnEffectID};

} // namespace

TEST(CreativeEffects, RegisteredAndTheirDefaultsChangeNothing)
{
    const auto ids = EffectFactory::instance().supportedEffects();
    auto picture = makePattern(60, 40);
    for (const auto& id : kCreativeIds) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        auto effect = makeEffect(id);
        EXPECT_TRUE(effect->isIdentity()) << id;
        EXPECT_EQ(compareImages(*renderEffect(*effect, picture), *picture).max, 0.f) << id;
    }
    // A texture that cannot be read changes nothing either.
    auto missing = withTexture(makeEffect(TextureOverlayEffectID, {{"Amount", 100.f}}), "/nonexistent/texture.png");
    EXPECT_TRUE(missing->isIdentity());
    EXPECT_EQ(compareImages(*renderEffect(*missing, picture), *picture).max, 0.f);
}

TEST(CreativeEffects, RegionsEqualTheCropOfTheFullRender)
{
    auto picture = makePattern(160, 120);
    const EffectRenderContext context {1.f, picture->size(), nullptr};
    const Rect regions[] = {{0, 0, 50, 40}, {70, 45, 60, 50}, {150, 100, 10, 20}};
    for (const auto& c : changingCases()) {
        auto effect = c.make();
        ASSERT_FALSE(effect->isIdentity()) << c.name;
        auto full = renderEffect(*effect, picture);
        for (const Rect& out : regions) {
            const Rect in = out.outset(effect->margin(context)).intersected(picture->rect());
            auto input = picture->copy(in);
            auto region = ImageDataRGB::create(out.width, out.height);
            ASSERT_TRUE(effect->render(*input, in, *region, out, context)) << c.name;
            const auto d = compareImages(*region, *full->copy(out), 1e-5f);
            EXPECT_LE(d.max, 1e-5f) << c.name << " at " << out.x << "," << out.y << ": " << d.describe();
        }
    }
}

TEST(CreativeEffects, QuarterPreviewMatchesTheDownscaledFullRender)
{
    auto picture = makePattern(320, 240);
    auto small = picture->resize({80, 60});
    for (const auto& c : changingCases()) {
        auto effect = c.make();
        auto full = renderEffect(*effect, picture)->resize({80, 60});
        auto preview = renderEffect(*effect, small, 0.25f, picture->size());
        const auto d = compareImages(*preview, *full, c.previewMax);
        EXPECT_LT(d.mean, c.previewMean) << c.name << ": " << d.describe();
        EXPECT_LE(d.max, c.previewMax) << c.name << ": " << d.describe();
    }
}
