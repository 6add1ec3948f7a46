// The creative and local effects: vignette, graduated filters, bi-colour split, sun rays,
// texture overlay, focus-area blur, dodge and burn, black-and-white whites and blacks.

#include "EngineTestImages.h"
#include "ImageFixtures.h"

#include "engine/ImageProcessor.h"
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
#include <fstream>
#include <unistd.h>

using namespace kord;
using namespace kord::test;
using kord::effects::luminance;

namespace {

// A 64x64 PNG texture: white on the left half, black on the right; its path.
const std::string& halfWhiteTexture()
{
    // The static local writes the file once per process and keeps the path alive, so the returned
    // reference stays valid. The process id in the name keeps test runs going on at the same time
    // from overwriting each other's file.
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

// The texture path is not a number, so it can't be given in the list makeEffect takes. The
// parameters are fetched, the entry found by name gets the path as its optional data, and the list
// is set back as a whole; without setParameters the effect would not see the change.
Effect::Ptr withTexture(Effect::Ptr effect, const std::string& path)
{
    auto p = effect->getCurrentParameters();
    p[std::size_t(effect->parameterIndex("Texture"))].setOptionalData(path);
    effect->setParameters(p);
    return effect;
}

// Holds a factory rather than an effect, so that each test builds its own and no state passes
// between tests.
struct EffectCase {
    const char* name;
    std::function<Effect::Ptr()> make; // a setting that changes pixels
    float previewMean, previewMax; // tolerance of the 1/4 preview against the downscaled full render
};

// Lists the effects with settings strong enough to change the picture, for the region and preview
// tests. The HDR gradient with blend 0 and the half-white texture have hard edges; at a quarter of
// the size such an edge can fall differently within a pixel, so their largest difference may reach
// 0.6 while the mean must stay small. A new effect belongs here with tolerances of its own.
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

// Effects whose defaults must return any picture unchanged. Black-and-white is not among them: it
// takes the colour out even at its defaults, so the test below checks it on a grey.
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
        // Asks for a difference of exactly 0, so an effect at its defaults may not even add
        // rounding errors.
        EXPECT_EQ(compareImages(*renderEffect(*effect, picture), *picture).max, 0.f) << id;
    }
    auto blackWhite = makeEffect(BlackWhiteEffectID);
    auto grey = makeFlat(8, 8, {0.3f, 0.3f, 0.3f});
    EXPECT_LE(compareImages(*renderEffect(*blackWhite, grey), *grey).max, 1e-5f);
}

TEST(CreativeEffects, RegionsEqualTheCropOfTheFullRender)
{
    auto picture = makePattern(160, 120);
    const EffectRenderContext context {1.f, picture->size(), nullptr};
    // One region in the upper left corner, one in the interior and one that ends exactly at the
    // lower right corner (150 + 10 = 160, 100 + 20 = 120). The margin is cut off in a different
    // way for each of them.
    const Rect regions[] = {{0, 0, 50, 40}, {70, 45, 60, 50}, {150, 100, 10, 20}};
    for (const auto& c : changingCases()) {
        auto effect = c.make();
        // Without this an effect that does nothing would pass the comparison.
        ASSERT_FALSE(effect->isIdentity()) << c.name;
        auto full = renderEffect(*effect, picture);
        for (const Rect& out : regions) {
            // The input is the output rectangle grown by what the effect needs around it, then cut
            // to the picture. With a margin of 8, {70, 45, 60, 50} would become {62, 37, 76, 66}.
            // A margin reported too small shows up as differences along the region's edges.
            const Rect in = out.outset(effect->margin(context)).intersected(picture->rect());
            auto input = picture->copy(in);
            auto region = ImageDataRGB::create(out.width, out.height);
            // Both rectangles are in picture pixels, so the effect can tell where the region lies
            // and where its output starts within the larger input.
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
        // The pixels are 80x60, but the scale of 0.25 and the full canvas size are passed along.
        // Effects have to use these to shrink lengths given in full-size pixels; a blur radius
        // used unscaled would come out four times too wide.
        auto preview = renderEffect(*effect, small, 0.25f, picture->size());
        const auto d = compareImages(*preview, *full, c.previewMax);
        EXPECT_LT(d.mean, c.previewMean) << c.name << ": " << d.describe();
        EXPECT_LE(d.max, c.previewMax) << c.name << ": " << d.describe();
    }
}

TEST(CreativeEffects, GraduatedFiltersChangeTheirOwnPartOnly)
{
    // Top exposure -1 stop with a narrow transition: at rotation 0 the top quarter loses one
    // stop and the bottom quarter is untouched; at 180 the two swap; at 90 (counter-clockwise)
    // the top part lies on the left.
    auto picture = makeFlat(80, 80, {0.4f, 0.3f, 0.2f});
    struct Turn {
        float rotation;
        Rect darkened, untouched;
    };
    // The tested strips leave out the middle 40 pixels, where the transition runs, so the
    // comparisons can be strict.
    const Turn turns[] = {
        {0.f, {0, 0, 80, 20}, {0, 60, 80, 20}},
        {180.f, {0, 60, 80, 20}, {0, 0, 80, 20}},
        {90.f, {0, 0, 20, 80}, {60, 0, 20, 80}},
    };
    for (const auto& id : {AdjustableGraduatedEffectID, AdjustableGraduatedEffectHDRID, ToolGraduatedNaturalDensityEffectID})
        for (const auto& turn : turns) {
            auto effect = makeEffect(id, {{"TopExposure", -1.f}, {"Blend", 20.f}, {"Rotation", turn.rotation}});
            auto out = renderEffect(*effect, picture);
            const auto untouched = compareImages(*out->copy(turn.untouched), *picture->copy(turn.untouched));
            EXPECT_LE(untouched.max, 1e-6f) << id << " at " << turn.rotation;
            auto half = picture->copy(turn.darkened);
            // One stop less light is half the linear value: 0.4, 0.3 and 0.2 must become 0.2, 0.15
            // and 0.1.
            for (int y = 0; y < half->height(); ++y)
                for (int x = 0; x < half->width(); ++x)
                    half->at(x, y) = half->at(x, y) * 0.5f;
            const auto darkened = compareImages(*out->copy(turn.darkened), *half);
            EXPECT_LE(darkened.max, 1e-4f) << id << " at " << turn.rotation << ": " << darkened.describe();
        }
    // The centre line follows VerticalShift (percent from the top): at 75 the upper half is dark.
    auto low = makeEffect(AdjustableGraduatedEffectID, {{"TopExposure", -1.f}, {"Blend", 10.f}, {"VerticalShift", 75.f}});
    auto out = renderEffect(*low, picture);
    // At 75 percent of 80 rows the centre line is row 60. Row 50 lies above it and is halved to
    // 0.2, row 70 lies below and keeps 0.4.
    EXPECT_NEAR(out->at(40, 50).r, 0.2f, 1e-4f);
    EXPECT_NEAR(out->at(40, 70).r, 0.4f, 1e-6f);
}

TEST(CreativeEffects, VignetteOffsetsMoveTheCentre)
{
    // On a flat picture the least darkened pixel is the vignette's centre: Offset X 100 is the
    // right edge, Offset Y 100 the bottom edge.
    const int w = 120, h = 80;
    auto picture = makeFlat(w, h, {0.5f, 0.5f, 0.5f});
    struct Case {
        float x, y;
    };
    // Covers the middle, both directions of each axis and one mixed case, so a swapped axis or a
    // wrong sign is caught.
    const Case cases[] = {{0.f, 0.f}, {50.f, 0.f}, {-50.f, 0.f}, {0.f, 50.f}, {0.f, -50.f}, {40.f, -60.f}};
    for (const auto& c : cases) {
        auto effect = makeEffect(VignetteEffectID, {{"Amount", 100.f}, {"Vignette Size", 0.f}, {"Offset X", c.x}, {"Offset Y", c.y}});
        auto out = renderEffect(*effect, picture);
        // The brightest value is searched for first because the centre is a plateau of equal
        // pixels and not a single point.
        float top = 0.f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                top = std::max(top, out->at(x, y).g);
        // Centre of the untouched plateau.
        double sx = 0, sy = 0, n = 0;
        // Averages the centres of all pixels within 1e-6 of the brightest. This finds the middle
        // only as long as the plateau is not cut off by the picture's edge, which would pull the
        // average inwards.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (out->at(x, y).g >= top - 1e-6f)
                    sx += x + 0.5, sy += y + 0.5, n += 1;
        // Offset 50 on a width of 120 gives 60 * 1.5 = 90. For y, an offset of -60 on a height of
        // 80 gives 40 * 0.4 = 16.
        EXPECT_NEAR(sx / n, w * 0.5f * (1.f + c.x / 100.f), 1.f) << c.x << "," << c.y;
        EXPECT_NEAR(sy / n, h * 0.5f * (1.f + c.y / 100.f), 1.f) << c.x << "," << c.y;
        // Picks the corner on the side opposite to the offset; without an offset all corners are
        // equally far away and the lower right one is used.
        EXPECT_LT(out->at(c.x > 0.f ? 0 : w - 1, c.y > 0.f ? 0 : h - 1).g, 0.25f) << "the far corner darkens";
    }
}

TEST(CreativeEffects, UnreadableTextureIsAnErrorNamingTheFileAndChangesNothing)
{
    const auto dir = std::filesystem::temp_directory_path();
    const std::string missing = (dir / ("creative-missing-" + std::to_string(getpid()) + ".png")).string();
    const std::string damaged = (dir / ("creative-damaged-" + std::to_string(getpid()) + ".png")).string();
    {
        // The inner block closes the stream, which writes the data out before the effect tries to
        // read the file.
        std::ofstream out(damaged, std::ios::binary);
        // The file starts with a genuine PNG signature, so it can be taken for a PNG by its first
        // bytes and fail only on what follows.
        out << "\x89PNG\r\n\x1a\n this is not a picture";
    }
    auto picture = makePattern(40, 30);
    for (const auto& path : {missing, damaged}) {
        auto effect = withTexture(makeEffect(TextureOverlayEffectID, {{"Amount", 100.f}}), path);
        // The cast relies on makeEffect returning a TextureOverlayEffect for this id;
        // textureStatus is not part of the general Effect interface used elsewhere here.
        auto& overlay = static_cast<TextureOverlayEffect&>(*effect);
        const Status status = overlay.textureStatus();
        EXPECT_FALSE(status.ok()) << path;
        EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
        // Pins the code for the missing file alone. For the damaged one the value is compared with
        // itself, so any error code will do.
        EXPECT_EQ(status.code(), path == missing ? StatusCode::NotFound : status.code());
        // Amount is 100, so it is the unreadable texture alone that turns the effect into one that
        // does nothing.
        EXPECT_TRUE(effect->isIdentity());
        EXPECT_EQ(compareImages(*renderEffect(*effect, picture), *picture).max, 0.f) << path;
    }
    std::filesystem::remove(damaged);
    // A readable one is fine and acts.
    auto good = withTexture(makeEffect(TextureOverlayEffectID, {{"Amount", 100.f}}), halfWhiteTexture());
    EXPECT_TRUE(static_cast<TextureOverlayEffect&>(*good).textureStatus().ok());
    // The counterpart to the failing paths: the same amount with a readable file has to act.
    EXPECT_FALSE(good->isIdentity());
}

TEST(CreativeEffects, TextureCoversThePictureAndFlips)
{
    // White on the left half of the texture lightens the left of the picture; FlipH swaps.
    auto picture = makeFlat(64, 48, {0.2f, 0.2f, 0.2f});
    for (const bool flip : {false, true}) {
        auto effect = withTexture(makeEffect(TextureOverlayEffectID, {{"Amount", 100.f}, {"FlipH", flip ? 10.f : 0.f}}),
            halfWhiteTexture());
        auto out = renderEffect(*effect, picture);
        // Both samples are at mid height and well away from column 32, where white meets black, so
        // smoothing at that edge can't affect them.
        const float left = out->at(8, 24).g, right = out->at(56, 24).g;
        // The picture is 0.2 throughout, so above means lightened by the white half and below
        // means darkened by the black one. With the flip the two sides trade places.
        EXPECT_GT(flip ? right : left, 0.2f) << flip;
        EXPECT_LT(flip ? left : right, 0.2f) << flip;
    }
}

TEST(CreativeEffects, BlackWhiteWhitesAndBlacksMoveTheirEnds)
{
    auto dark = makeFlat(4, 4, {0.02f, 0.02f, 0.02f});
    auto bright = makeFlat(4, 4, {0.8f, 0.8f, 0.8f});
    // The pictures are flat, so one pixel stands for the whole result.
    auto level = [](const Effect& e, const ImageDataRGBPtr& p) { return renderEffect(e, p)->at(1, 1).g; };
    auto plain = makeEffect(BlackWhiteEffectID);
    auto whites = makeEffect(BlackWhiteEffectID, {{"Whites", 60.f}});
    auto blacks = makeEffect(BlackWhiteEffectID, {{"Blacks", -60.f}});
    EXPECT_GT(level(*whites, bright), level(*plain, bright) * 1.05f);
    // The tolerance is relative to the plain result. The dark tone may drift by a fifth of its
    // small value, while the bright tone has to rise by more than 5 percent.
    EXPECT_NEAR(level(*whites, dark), level(*plain, dark), 0.2f * level(*plain, dark));
    EXPECT_LT(level(*blacks, dark), level(*plain, dark) * 0.95f);
    // The mirror image for Blacks: the dark tone must fall by more than 5 percent and the bright
    // one has to stay within 5 percent.
    EXPECT_NEAR(level(*blacks, bright), level(*plain, bright), 0.05f * level(*plain, bright));
}

TEST(CreativeEffects, SunRaysComeFromTheSunAndDarkShapesShadeThem)
{
    // A bright sky over a dark ground, the sun high in the middle, a dark post in the sky on
    // the left: the ground below open sky gets more light than the ground behind the post.
    const int w = 160, h = 120;
    auto picture = makeFlat(w, h, {0.05f, 0.05f, 0.05f});
    // The sky fills rows 0 to 59. The post takes columns 30 to 49 from row 20 down to the ground,
    // so open sky remains above it.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < w; ++x)
            picture->at(x, y) = (x >= 30 && x < 50 && y >= 20) ? PixelRGBf {0.02f, 0.02f, 0.02f} : PixelRGBf {0.9f, 0.9f, 0.9f};
    auto effect = makeEffect(SunLightRaysEffectID, {{"Amount", 100.f}, {"X", 50.f}, {"Y", 10.f}, {"Number", 0.f}});
    auto out = renderEffect(*effect, picture);
    // Looks at the light added and not at the result, because the compared places could start from
    // different brightness.
    auto added = [&](int x, int y) { return out->at(x, y).g - picture->at(x, y).g; };
    EXPECT_GT(added(80, 70), 0.f);
    // Behind the post, on the line from the sun (80, 12) through the post's middle (40, 40).
    const float behind = added(20, 54 + 0), open = added(140, 54);
    EXPECT_LT(behind, 0.8f * open) << behind << " vs " << open;
    // Warm rays: more red than blue.
    const PixelRGBf p = out->at(80, 70);
    // The ground is 0.05 in all channels; taking it off both sides leaves the added light.
    EXPECT_GT(p.r - 0.05f, p.b - 0.05f);
}

TEST(CreativeEffects, FocusBlurKeepsTheAreaSharpAndBlursOutside)
{
    auto picture = makeFlat(120, 120, {0.2f, 0.2f, 0.2f});
    // Draws a chequerboard with squares of 2x2 pixels. Such fine detail is flattened by even a
    // small blur, so contrast is a clear measure of it.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x / 2 + y / 2) % 2)
                picture->at(x, y) = {0.8f, 0.8f, 0.8f};
    // The spread between the darkest and brightest green in an 8x8 block. The block must fit into
    // the picture, so with 120 pixels x0 and y0 may be at most 112.
    auto contrast = [](const ImageDataRGB& img, int x0, int y0) {
        float lo = 1e9f, hi = -1e9f;
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < x0 + 8; ++x)
                lo = std::min(lo, img.at(x, y).g), hi = std::max(hi, img.at(x, y).g);
        return hi - lo;
    };
    auto effect = makeEffect(FocusBlurEffectID, {{"Radius", 3.f}});
    // The origin is relative: 0.25 * 120 = 30 from the left, and 0.75 from the bottom is 30 from
    // the top. The block checked at {26, 26, 8, 8} is centred on that point, and the one at (100,
    // 100) lies far outside the outer radius.
    static_cast<FocusBlurEffect&>(*effect).setFocusArea({{"kQXFocusBlurUserInfoInnerRadiusKey", 0.15f},
        {"kQXFocusBlurUserInfoOuterRadiusKey", 0.3f}, {"kQXFocusBlurUserInfoRelativeOriginXKey", 0.25f},
        {"kQXFocusBlurUserInfoRelativeOriginYKey", 0.75f}}); // y from the bottom: the upper left
    auto out = renderEffect(*effect, picture);
    // The sharp area must be copied exactly; a blur with a tiny radius would already fail here.
    EXPECT_EQ(compareImages(*out->copy({26, 26, 8, 8}), *picture->copy({26, 26, 8, 8})).max, 0.f);
    EXPECT_LT(contrast(*out, 100, 100), 0.1f * contrast(*picture, 100, 100));
    // Inverted: the area blurs and the outside stays.
    auto inverted = effect->copy();
    // Passes the inverted flag alone. The checks below hold only if copy() carries the earlier
    // area over and setFocusArea leaves the values it isn't given as they were.
    static_cast<FocusBlurEffect&>(*inverted).setFocusArea({{"kQXFocusBlurUserInfoInvertedKey", 1.f}});
    auto swapped = renderEffect(*inverted, picture);
    EXPECT_LT(contrast(*swapped, 26, 26), 0.1f * contrast(*picture, 26, 26));
    EXPECT_EQ(compareImages(*swapped->copy({100, 100, 8, 8}), *picture->copy({100, 100, 8, 8})).max, 0.f);
}

TEST(CreativeEffects, DodgeLightensAndBurnDarkensSparingTheirEnds)
{
    auto mid = makeFlat(4, 4, {0.18f, 0.18f, 0.18f});
    auto bright = makeFlat(4, 4, {0.9f, 0.9f, 0.9f});
    auto dark = makeFlat(4, 4, {0.01f, 0.01f, 0.01f});
    // Measures the change in stops: the binary logarithm of output over input, so +1 is twice the
    // light and -1 half. It needs an input above 0.
    auto gain = [](const Effect& e, const ImageDataRGBPtr& p) { return std::log2(renderEffect(e, p)->at(1, 1).g / p->at(1, 1).g); };
    auto dodge = makeEffect(DodgeBurnEffectID, {{"Lighten", 50.f}});
    auto burn = makeEffect(DodgeBurnEffectID, {{"Darken", 50.f}});
    EXPECT_GT(gain(*dodge, mid), 0.5f);
    // Dodging lifts the bright tone by less than 0.7 of what the mid tone gets, so highlights are
    // spared.
    EXPECT_LT(gain(*dodge, bright), 0.7f * gain(*dodge, mid));
    EXPECT_LT(gain(*burn, mid), -0.5f);
    // Both values are negative, so greater means darkened less: if mid grey loses 1 stop, the dark
    // tone may lose less than 0.7.
    EXPECT_GT(gain(*burn, dark), 0.7f * gain(*burn, mid));
}

namespace {

// Renders the whole layer stack and returns the result. The default empty region and fit ask for
// the full picture at its own size. The cache is off, so successive calls with other regions are
// computed on their own; otherwise a region might be cut from an earlier full render and the
// comparison would show nothing.
ImageDataRGBPtr renderStack(ImageProcessor& p, RectF roi = {}, Size fit = {})
{
    ImageProcessorSettings s;
    s.roi = roi;
    s.fitWidth = fit.width;
    s.fitHeight = fit.height;
    s.useCache = false;
    p.startProcessing(s);
    return p.getLastResult();
}

// Wraps one effect in a layer of its own. The effect is moved in, so callers that want the same
// effect in two layers have to make it twice.
std::shared_ptr<AdjustmentLayer> layerOf(Effect::Ptr effect)
{
    auto layer = std::make_shared<AdjustmentLayer>(0);
    layer->setLevel(1);
    layer->addEffect(std::move(effect));
    return layer;
}

} // namespace

TEST(CreativeEffects, InTheLayerStackARegionIsTheCropOfTheFullRender)
{
    // The renderer hands the whole-picture effects their margin: a region of the picture
    // equals the same part of the full render, and a fitted render the downscaled one.
    auto picture = makePattern(160, 120);
    for (const auto& c : changingCases()) {
        auto p = makeProcessor(picture);
        p->addLayer(layerOf(c.make()));
        auto full = renderStack(*p);
        ASSERT_TRUE(full) << c.name;
        // The odd origin (37, 21) and size don't line up with round block sizes, so errors in
        // offsets or margins show.
        auto region = renderStack(*p, {37.f, 21.f, 70.f, 41.f});
        ASSERT_TRUE(region) << c.name;
        const auto d = compareImages(*region, *full->copy({37, 21, 70, 41}), 1e-5f);
        EXPECT_LE(d.max, 1e-5f) << c.name << ": " << d.describe();
        auto fitted = renderStack(*p, {}, {40, 40});
        ASSERT_TRUE(fitted) << c.name;
        // The reference takes the size of the result, because a 160x120 picture doesn't have the
        // square shape of the 40x40 box it is fitted into.
        const auto f = compareImages(*fitted, *full->resize(fitted->size()), c.previewMax);
        // Allows twice the mean of the direct preview test and leaves the largest difference
        // unchecked, since here the renderer also does the downscaling.
        EXPECT_LT(f.mean, 2.f * c.previewMean) << c.name << ": " << f.describe();
    }
}

TEST(CreativeEffects, DodgeAndBurnActWhereTheirMasksArePainted)
{
    // Dodge painted on the left half, burn on the top half of a flat grey.
    auto picture = makeFlat(40, 40, {0.18f, 0.18f, 0.18f});
    auto p = makeProcessor(picture);
    auto dodge = layerOf(makeEffect(DodgeBurnEffectID, {{"Lighten", 50.f}}));
    auto burn = layerOf(makeEffect(DodgeBurnEffectID, {{"Darken", 50.f}}));
    // Both masks start at 0 and are painted with hard edges, which splits the picture into four
    // quadrants: dodge alone, burn alone, both and neither.
    MaskImage left(40, 40, 0.f), top(40, 40, 0.f);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            left.at(x, y) = x < 20 ? 1.f : 0.f;
            top.at(x, y) = y < 20 ? 1.f : 0.f;
        }
    dodge->setMask(left);
    // The mask is set and switched on in separate calls, and the test makes both for each layer.
    dodge->setUseMask(true);
    burn->setMask(top);
    burn->setUseMask(true);
    p->addLayer(dodge);
    p->addLayer(burn);
    auto out = renderStack(*p);
    ASSERT_TRUE(out);
    EXPECT_NEAR(out->at(30, 30).g, 0.18f, 1e-5f); // neither
    // From 0.18 to 0.25 is close to half a stop, in line with the gain at mid grey asked for in
    // the dodge test above.
    EXPECT_GT(out->at(10, 30).g, 0.25f); // dodged
    EXPECT_LT(out->at(30, 10).g, 0.12f); // burnt
    // The burn works on the already dodged value, so the two need not cancel exactly; hence the
    // wide tolerance.
    EXPECT_NEAR(out->at(10, 10).g, 0.18f, 0.05f); // both, about even
}

TEST(CreativeEffects, PostCropVignetteFollowsTheCrop)
{
    // A 160x120 flat picture cropped to 80x60 at (60, 20): with "CropMode" 0 the vignette sits
    // in the middle of the crop, with 10 in the middle of the canvas (40, 40 of the crop).
    auto picture = makeFlat(160, 120, {0.5f, 0.5f, 0.5f});
    struct Case {
        float cropMode;
        float cx, cy; // expected centre in the cropped picture
    };
    // The crop's own middle is (40, 30). The canvas centre (80, 60) minus the crop origin (60, 20)
    // is (20, 40) in the cropped picture.
    for (const Case c : {Case {0.f, 40.f, 30.f}, Case {10.f, 20.f, 40.f}}) {
        auto p = makeProcessor(picture);
        p->setCropDescription({0.f, {60, 20, 80, 60}});
        p->addLayer(layerOf(makeEffect(VignetteEffectID, {{"Amount", 100.f}, {"Vignette Size", 0.f}, {"CropMode", c.cropMode}})));
        ImageProcessorSettings settings;
        // The crop description alone belongs to the processor; this flag asks for the cropped
        // picture as output, which the size check below relies on.
        settings.applyCrop = true;
        settings.useCache = false;
        p->startProcessing(settings);
        auto out = p->getLastResult();
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), (Size {80, 60}));
        // Finds the centre as the offset test does: the brightest value first, then the average
        // position of the pixels that reach it.
        float top = 0.f;
        for (int y = 0; y < out->height(); ++y)
            for (int x = 0; x < out->width(); ++x)
                top = std::max(top, out->at(x, y).g);
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < out->height(); ++y)
            for (int x = 0; x < out->width(); ++x)
                if (out->at(x, y).g >= top - 1e-6f)
                    sx += x + 0.5, sy += y + 0.5, n += 1;
        EXPECT_NEAR(sx / n, c.cx, 1.f) << c.cropMode;
        EXPECT_NEAR(sy / n, c.cy, 1.f) << c.cropMode;
    }
}

TEST(CreativeEffects, PlacedEffectsMeasureInTheCroppedPicture)
{
    // The editor places gradients and focus areas on the picture as cropped.
    auto picture = makeFlat(160, 120, {0.5f, 0.5f, 0.5f});
    const CropDescription crop {0.f, {60, 20, 80, 60}};
    auto p = makeProcessor(picture);
    p->setCropDescription(crop);
    p->addLayer(layerOf(makeEffect(AdjustableGraduatedEffectID, {{"TopExposure", -1.f}, {"Blend", 0.f}})));
    ImageProcessorSettings settings;
    settings.applyCrop = true;
    settings.useCache = false;
    p->startProcessing(settings);
    auto out = p->getLastResult();
    ASSERT_TRUE(out);
    // Blend 0 gives a hard edge at the middle of the crop's 60 rows. Row 29 loses one stop, 0.5 to
    // 0.25, and row 30 is untouched. Measured on the canvas, the edge would be at row 60, which is
    // row 40 of the crop, and row 30 would be dark too.
    EXPECT_NEAR(out->at(40, 29).g, 0.25f, 1e-4f); // the crop's upper half
    EXPECT_NEAR(out->at(40, 30).g, 0.5f, 1e-6f);

    auto focus = makeEffect(FocusBlurEffectID, {{"Radius", 1.f}, {"InnerRadius", 0.1f}, {"OuterRadius", 0.2f}});
    // The crop goes in as the last member of the context, while the size stays that of the full
    // canvas.
    const EffectRenderContext context {1.f, {160, 120}, nullptr, crop};
    const auto& area = static_cast<const FocusBlurEffect&>(*focus);
    // blurWeight takes canvas coordinates, where the crop's centre is (60 + 40, 20 + 30) = (100,
    // 50). A weight of 0 keeps a pixel sharp and 1 blurs it fully.
    EXPECT_EQ(area.blurWeight(99.5f, 49.5f, context), 0.f); // the crop's centre is sharp
    // The canvas centre (80, 60) is 20 px to the left of the crop's centre and 10 px below it,
    // which already puts it beyond the outer radius.
    EXPECT_EQ(area.blurWeight(79.5f, 59.5f, context), 1.f); // the canvas centre is not
}
