/*
 * Runs the colour and tone effects on small synthetic pictures and checks what they do to single
 * pixels. The usual path is to make an effect with a few parameter values, render it on a flat,
 * ramp or pattern picture, and compare the result with a known value, with the input, or with the
 * same effect applied in another way. One shared list of effect ids drives the tests that must
 * hold for the whole family: registration, defaults, the layer stack and non-finite input. Others
 * compare a pixel rendered in a row with the same pixel rendered alone, and a region with a crop
 * of the whole. Curves and lookup tables reach an effect as optional data on a parameter, so those
 * tests read the parameter list, change it and set it back.
 */
#include "EngineTestImages.h"

#include "engine/effects/ColorEffects.h"
#include "engine/effects/LUT.h"
#include "engine/effects/ToneEffects.h"
#include "engine/effects/ToneMapping.h"
#include "engine/io/WhiteBalance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

using namespace kord;
using namespace kord::test;
using kord::effects::luminance;

namespace {

// The white balance effects take their default temperature and tint from the metadata of the
// original image, so the context needs a real image to carry them. The tint is in the metadata's
// own unit, not in the percent that the effect's Tint parameter uses.
std::shared_ptr<EffectParametersContext> contextShotAt(float temperature, float tint)
{
    ImageMetadata metadata;
    metadata.exif.asShotTemperature = temperature;
    metadata.exif.asShotTint = tint;
    auto context = std::make_shared<EffectParametersContext>();
    context->originalImage = std::make_shared<Image>(makeFlat(8, 8, {0.5f, 0.5f, 0.5f}), metadata);
    return context;
}

// An id added here goes through four tests at once. It must be registered, need no margin and
// change nothing at its defaults, render the same in a layer as alone, and keep non-finite pixels
// local. An effect that is monochrome by nature also needs to join the exception in
// DefaultsChangeNoPixel.
const std::vector<std::string> kFilterEffects = {HDRToneMappingEffectID, DevelopCommonEffectID, DevelopCommonEffectRawID,
    WhiteBalanceEffectID, RawWhiteBalanceEffectID, HighlightsEffectID, HighlightsEffectHDRID, CurveEffectID,
    LUTMappingEffectID, SplitToningEffectID, BiColorEffectID, PhotoFilterEffectID, BlackWhiteEffectID, BWChannelsEffectID,
    ColorEffectID};

} // namespace

TEST(FilterEffects, EveryEffectIsRegisteredAndTheDevelopGroupsSpanItsTable)
{
    const auto ids = EffectFactory::instance().supportedEffects();
    for (const auto& id : kFilterEffects)
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    // A negative index is the answer for a name the effect does not have, so code that indexes
    // with the result must know that the name exists.
    EXPECT_LT(makeEffect(DevelopCommonEffectID)->parameterIndex("Texture"), 0); // camera profiles are RAW only
    // The develop effect's first group is the lens group, its last the transform group.
    auto develop = std::static_pointer_cast<DevelopEffect>(makeEffect(DevelopCommonEffectRawID));
    // Each group is a range in the parameter table, given by its first index and its count. The
    // last check makes the third range end exactly at the table's end, so a parameter appended
    // after the transform group without enlarging its count fails here.
    auto groups = develop->groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(develop->parameters()[std::size_t(groups[0].first)].id(), "DefringeOn");
    EXPECT_EQ(develop->parameters()[std::size_t(groups[2].first)].id(), "Vertical");
    EXPECT_EQ(groups[2].first + groups[2].count, int(develop->parameters().size()));
}

TEST(FilterEffects, DefaultsChangeNoPixel)
{
    auto picture = makePattern(48, 32);
    for (const auto& id : kFilterEffects) {
        auto effect = makeEffect(id);
        ASSERT_TRUE(effect);
        // Scale 1 with the canvas as large as the picture. A margin of 0 means that an effect at
        // its defaults asks for no pixels around the region it renders.
        EffectRenderContext context {1.f, picture->size(), nullptr};
        EXPECT_EQ(effect->margin(context), 0) << id;
        if (id == BlackWhiteEffectID || id == BWChannelsEffectID) {
            // Monochrome by nature: at the defaults a grey picture stays as it is.
            auto grey = makeFlat(8, 8, {0.3f, 0.3f, 0.3f});
            EXPECT_LT(compareImages(*renderEffect(*effect, grey), *grey).max, 1e-6f) << id;
            continue;
        }
        // The flag and the render are checked separately: the flag says that nothing would change,
        // and the zero tolerance demands that rendering returns the same floats bit for bit in
        // value, not merely close ones.
        EXPECT_TRUE(effect->isIdentity()) << id;
        auto diff = compareImages(*renderEffect(*effect, picture), *picture);
        EXPECT_EQ(diff.max, 0.f) << id << " " << diff.describe();
    }
    // With an as-shot white the white balance defaults follow it and still change nothing.
    for (const auto& id : {WhiteBalanceEffectID, DevelopCommonEffectRawID}) {
        auto effect = makeEffect(id, {}, contextShotAt(4100.f, 9.f));
        // The as-shot white moves the parameter's default and not just its value, so a picture
        // shot at 4100 K starts at 4100 and still counts as unchanged. The as-shot tint of 9 has
        // to be mapped to percent before it can be compared with the parameter.
        EXPECT_FLOAT_EQ(effect->parameters()[std::size_t(effect->parameterIndex("Temperature"))].defaultValue(), 4100.f);
        EXPECT_NEAR(effect->parameterValue(std::size_t(effect->parameterIndex("Tint"))), grfx_map_tint_percents(9.f, true), 1e-5f);
        EXPECT_TRUE(effect->isIdentity()) << id;
        EXPECT_EQ(compareImages(*renderEffect(*effect, picture), *picture).max, 0.f) << id;
    }
}

TEST(FilterEffects, KnownInputsAndOutputs)
{
    // Curve points are in sRGB-encoded values while pixels are linear. The point (0.5, 0.25)
    // therefore takes the linear value of encoded 0.5, about 0.214, to that of encoded 0.25, about
    // 0.051.
    const float grey = effects::srgbDecode(0.5f);
    struct Case {
        const char* name;
        Effect::Ptr effect;
        PixelRGBf in, expected;
        float tolerance;
    };
    auto curve = makeEffect(CurveEffectID);
    auto p = curve->getCurrentParameters();
    // The data is one leading power followed by x, y pairs: here power 0.5 and the points (0, 0),
    // (0.5, 0.25) and (1, 1). Parameter 0 holds the curve that acts on all three channels; 1 to 3
    // hold those for red, green and blue.
    p[0].setOptionalData(std::vector<float> {0.5f, 0.f, 0.f, 0.5f, 0.25f, 1.f, 1.f});
    curve->setParameters(p);
    const float quarter = effects::srgbDecode(0.25f);
    // One stop of exposure doubles linear values, so 0.1 becomes 0.2. In the tone mapper 3 becomes
    // 6, which also shows that values above 1 are not cut off.
    const std::vector<Case> cases = {
        {"develop exposure +1", makeEffect(DevelopCommonEffectID, {{"Exposure", 1.f}}), {0.1f, 0.2f, 0.4f}, {0.2f, 0.4f, 0.8f}, 1e-5f},
        {"tone mapper exposure +1", makeEffect(HDRToneMappingEffectID, {{"Exposure", 1.f}}), {0.1f, 0.2f, 3.f}, {0.2f, 0.4f, 6.f}, 1e-4f},
        {"curve through (0.5, 0.25)", curve, {grey, grey, grey}, {quarter, quarter, quarter}, 2e-4f},
        {"curve keeps black", curve, {0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 1e-6f},
        {"curve keeps white", curve, {1.f, 1.f, 1.f}, {1.f, 1.f, 1.f}, 5e-4f},
        {"black and white of grey", makeEffect(BlackWhiteEffectID, {{"Red", 100.f}}), {0.4f, 0.4f, 0.4f}, {0.4f, 0.4f, 0.4f}, 1e-5f},
        {"photo filter keeps grey's luminance", makeEffect(PhotoFilterEffectID, {{"Amount", 50.f}}), {0.5f, 0.5f, 0.5f},
            {-1.f, -1.f, -1.f}, 0.f},
    };
    for (const auto& c : cases) {
        auto out = renderEffect(*c.effect, makeFlat(2, 2, c.in));
        const PixelRGBf o = out->at(1, 1);
        // A negative expected red marks a case without fixed output values. Only its luminance and
        // its warm cast are checked, with a tolerance written here, so the case's own tolerance of
        // 0 is not used.
        if (c.expected.r < 0.f) {
            EXPECT_NEAR(luminance(o), luminance(c.in), 1e-5f) << c.name;
            EXPECT_GT(o.r, o.b) << c.name; // warm by default
            continue;
        }
        EXPECT_NEAR(o.r, c.expected.r, c.tolerance) << c.name;
        EXPECT_NEAR(o.g, c.expected.g, c.tolerance) << c.name;
        EXPECT_NEAR(o.b, c.expected.b, c.tolerance) << c.name;
    }
}

TEST(FilterEffects, CurveSplineFollowsTheCurveView)
{
    struct Case {
        // The curve's data, the number of steps n, and the n + 1 table entries expected at x = i /
        // n.
        std::vector<float> data;
        int n;
        std::vector<double> expected;
    };
    // The power bends even a curve of two points: at 0.5 it is a straight line, at 0 the entry for
    // x = 0.25 rises to 0.75, and at 1 the entry for x = 0.75 falls to 0.25. Outside the outermost
    // points the curve stays level: with points at x = 0.25 and 0.75 and n = 8, entries 0 to 2 are
    // 0.1 and entries 6 to 8 are 0.9. In the clamped case (-1, -3) and (2, 1) act as (0, 0) and
    // (1, 1).
    const std::vector<Case> cases = {
        {{0.5f, 0, 0, 1, 1}, 4, {0, 0.25, 0.5, 0.75, 1}},
        {{0.f, 0, 0, 1, 1}, 4, {0, 0.75, 0.75, 1, 1}},
        {{1.f, 0, 0, 1, 1}, 4, {0, 0, 0, 0.25, 1}},
        {{0.5f, 0, 0, 0.5f, 0.75f, 1, 1}, 4, {0, 0.421875, 0.75, 0.921875, 1}},
        {{0.5f, 0.25f, 0.1f, 0.75f, 0.9f}, 8, {0.1, 0.1, 0.1, 0.3, 0.5, 0.7, 0.9, 0.9, 0.9}},
        {{0.5f, 0.75f, 0.9f, 0.25f, 0.1f}, 8, {0.1, 0.1, 0.1, 0.3, 0.5, 0.7, 0.9, 0.9, 0.9}}, // any order
        {{0.5f, -1.f, -3.f, 2.f, 1.f}, 4, {0, 0.25, 0.5, 0.75, 1}}, // clamped
    };
    for (const auto& c : cases) {
        SplineCurve curve;
        ASSERT_TRUE(SplineCurve::fromData(c.data, curve));
        auto t = curve.table(c.n);
        // Stops on a wrong size, because the loop below indexes the expected values by the table's
        // length.
        ASSERT_EQ(t.size(), c.expected.size());
        for (std::size_t i = 0; i < t.size(); ++i)
            EXPECT_NEAR(t[i], c.expected[i], 1e-6) << "case " << (&c - cases.data()) << " index " << i;
    }
    SplineCurve bad;
    EXPECT_FALSE(SplineCurve::fromData({0.5f, 0.f, 0.f}, bad)); // one point
    EXPECT_FALSE(SplineCurve::fromData({0.f, 0.f, 1.f, 1.f}, bad)); // no power
    // The red curve alone changes only red; damaged data leaves the effect an identity.
    auto effect = makeEffect(CurveEffectID);
    auto p = effect->getCurrentParameters();
    // Linear 0.2 is about 0.48 encoded, close to the point that is lifted from 0.5 to 0.7, so red
    // rises clearly while green keeps its value.
    p[1].setOptionalData(std::vector<float> {0.5f, 0.f, 0.f, 0.5f, 0.7f, 1.f, 1.f});
    effect->setParameters(p);
    auto out = renderEffect(*effect, makeFlat(1, 1, {0.2f, 0.2f, 0.2f}));
    EXPECT_GT(out->at(0, 0).r, 0.25f);
    EXPECT_FLOAT_EQ(out->at(0, 0).g, 0.2f);
    p[1].setOptionalData(std::vector<float> {NAN, 1.f});
    effect->setParameters(p);
    EXPECT_TRUE(effect->isIdentity());
}

// Each channel's curve reaches its own channel wherever the pixel sits in a row (rows are
// worked on several pixels at a time, tails one by one), and the other channels pass exactly.
TEST(FilterEffects, ChannelCurvesActOnTheirChannelAtEveryRowPosition)
{
    // Lifts encoded 0.5 to 0.7 and leaves both ends in place, so a value that the curve touches
    // comes out larger.
    const std::vector<float> lift {0.5f, 0.f, 0.f, 0.5f, 0.7f, 1.f, 1.f};
    auto row = ImageDataRGB::create(11, 1);
    // Red stays in the shadows, green in the midtones, and blue falls from 2 to 0.5, so it covers
    // values above 1 as well. Pixel 5 has a negative blue, which its own curve must hand through.
    for (int x = 0; x < 11; ++x)
        row->at(x, 0) = {0.02f * float(x + 1), 0.3f + 0.05f * float(x), x == 5 ? -0.1f : 2.f - 0.15f * float(x)};
    for (int channel = 1; channel <= 3; ++channel) {
        auto effect = makeEffect(CurveEffectID);
        auto p = effect->getCurrentParameters();
        // Parameter 1 is the red curve while red is index 0 in the arrays below, hence the channel
        // - 1 in the comparison.
        p[std::size_t(channel)].setOptionalData(lift);
        effect->setParameters(p);
        auto out = renderEffect(*effect, row);
        for (int x = 0; x < 11; ++x) {
            const PixelRGBf in = row->at(x, 0), o = out->at(x, 0);
            const PixelRGBf alone = renderEffect(*effect, makeFlat(1, 1, in))->at(0, 0);
            const float ins[3] = {in.r, in.g, in.b}, outs[3] = {o.r, o.g, o.b}, single[3] = {alone.r, alone.g, alone.b};
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(outs[c], single[c]) << "channel curve " << channel << " pixel " << x << " channel " << c;
                // Two kinds of value must come out exactly as they went in: channels without a
                // curve, and zero or negative values even in the channel that has one.
                if (c != channel - 1 || !(ins[c] > 0.f))
                    EXPECT_EQ(outs[c], ins[c]) << "channel curve " << channel << " pixel " << x << " channel " << c;
                else
                    EXPECT_GT(outs[c], ins[c]) << "channel curve " << channel << " pixel " << x;
            }
        }
    }
}

// The per-pixel effects work on several pixels at a time: in a row longer than a batch, each
// pixel's result is the one it gets alone.
TEST(FilterEffects, PerPixelEffectsGiveEachPixelItsOwnResultWhereverItSits)
{
    const auto dir = std::filesystem::temp_directory_path();
    std::filesystem::create_directories(dir);
    const std::string lutPath = (dir / "row-positions.cube").string();
    {
        // The inner block closes the stream, so the table is completely written before the effect
        // is given its path.
        std::ofstream out(lutPath);
        out << "LUT_3D_SIZE 5\n";
        // In a .cube file red runs fastest and blue slowest, so red has to be the innermost loop.
        // Size 5 gives 125 lines, with inputs at 0, 0.25, 0.5, 0.75 and 1.
        for (int b = 0; b < 5; ++b)
            for (int g = 0; g < 5; ++g)
                for (int r = 0; r < 5; ++r)
                    out << std::pow(r / 4.f, 0.7f) << " " << g / 4.f * 0.8f + b / 40.f << " " << std::sqrt(b / 4.f) << "\n";
    }
    std::vector<Effect::Ptr> effects = {makeEffect(SplitToningEffectID, {{"HighlightsSaturation", 60.f}, {"ShadowsSaturation", 40.f}}),
        makeEffect(BlackWhiteEffectID, {{"Red", 80.f}, {"Blue", -60.f}, {"Contrast", 30.f}}),
        makeEffect(ColorEffectID, {{"HueRed", 50.f}, {"SaturationGreen", -70.f}, {"LuminanceBlue", 40.f}}),
        makeEffect(LUTMappingEffectID, {{"Contrast", 20.f}, {"Saturation", 30.f}, {"Zoom", 10.f}})};
    auto params = effects.back()->getCurrentParameters();
    // The table's path is optional data and not a number, so it cannot go in with the values given
    // to makeEffect.
    params[std::size_t(effects.back()->parameterIndex("Texture"))].setOptionalData(lutPath);
    effects.back()->setParameters(params);
    // Without a loaded table the comparison below would say nothing about the table lookup, so the
    // test stops here.
    ASSERT_TRUE(static_cast<const LUTMappingEffect&>(*effects.back()).lut());
    auto curve = makeEffect(CurveEffectID);
    params = curve->getCurrentParameters();
    // Sets the common curve and the green one together, so that one channel passes through two
    // curves.
    params[0].setOptionalData(std::vector<float> {0.4f, 0.f, 0.05f, 0.5f, 0.6f, 1.f, 0.95f});
    params[2].setOptionalData(std::vector<float> {0.6f, 0.f, 0.f, 0.3f, 0.2f, 1.f, 1.f});
    curve->setParameters(params);
    effects.push_back(curve);

    constexpr int width = 71; // a batch, then a tail that is not a whole vector
    auto row = ImageDataRGB::create(width, 1);
    for (int x = 0; x < width; ++x) {
        const float t = float(x) / width;
        // The three channels vary at different rates: red wraps round at 1.3, green swings between
        // 0 and 1, and blue climbs to almost 3 with an exact zero at every ninth pixel. Neighbours
        // thus differ, and a result written to the wrong position shows.
        row->at(x, 0) = {std::fmod(t * 7.f, 1.3f), 0.5f * (1.f + std::sin(float(x))), x % 9 == 0 ? 0.f : t * t * 3.f};
    }
    for (const auto& effect : effects) {
        auto out = renderEffect(*effect, row);
        for (int x = 0; x < width; ++x) {
            // The single-pixel render is the reference and the comparison is exact, so the batched
            // and the one-by-one arithmetic must round alike, not just agree closely.
            const PixelRGBf o = out->at(x, 0), alone = renderEffect(*effect, makeFlat(1, 1, row->at(x, 0)))->at(0, 0);
            EXPECT_EQ(o.r, alone.r) << effect->id() << " pixel " << x;
            EXPECT_EQ(o.g, alone.g) << effect->id() << " pixel " << x;
            EXPECT_EQ(o.b, alone.b) << effect->id() << " pixel " << x;
        }
        // An effect that left the row alone would pass the comparison above for nothing, so each
        // has to change some value by more than 0.001.
        EXPECT_GT(compareImages(*out, *row).max, 1e-3f) << effect->id() << " changed nothing";
    }
}

TEST(FilterEffects, WhiteBalanceNeutralisesTheChosenLight)
{
    for (const auto& id : {WhiteBalanceEffectID, RawWhiteBalanceEffectID, DevelopCommonEffectID}) {
        // A grey card lit by 3200 K light in a picture balanced for 6500 K: made by the
        // inverse adaptation, then checked to be warm.
        auto makeCard = makeEffect(WhiteBalanceEffectID, {{"Temperature", 6500.f}}, contextShotAt(3200.f, 0.f));
        auto card = renderEffect(*makeCard, makeFlat(2, 2, {0.4f, 0.4f, 0.4f}));
        ASSERT_GT(card->at(0, 0).r, 1.3f * card->at(0, 0).b);
        auto effect = makeEffect(id, {{"Temperature", 3200.f}}, contextShotAt(6500.f, 0.f));
        const PixelRGBf o = renderEffect(*effect, card)->at(0, 0);
        // Ratios to green measure the cast on its own. Brightness gets the much wider tolerance of
        // 0.03 on the card's 0.4.
        EXPECT_NEAR(o.r / o.g, 1.f, 2e-3f) << id;
        EXPECT_NEAR(o.b / o.g, 1.f, 2e-3f) << id;
        EXPECT_NEAR(o.g, 0.4f, 0.03f) << id;
    }
    // Tint: a positive tint (green light corrected) takes green away.
    auto tint = makeEffect(WhiteBalanceEffectID, {{"Tint", 40.f}});
    const PixelRGBf o = renderEffect(*tint, makeFlat(1, 1, {0.3f, 0.3f, 0.3f}))->at(0, 0);
    EXPECT_LT(o.g, std::min(o.r, o.b));
}

TEST(FilterEffects, ToneZonesActOnTheirOwnTones)
{
    // Display ramps run from black to white in 2.2-encoded steps, scene-referred ones over
    // ten stops around mid grey.
    auto makeRamp = [](bool scene) {
        auto ramp = ImageDataRGB::create(256, 1);
        for (int x = 0; x < 256; ++x) {
            // The scene ramp runs from 0.18 / 32, about 0.0056, to 0.18 * 32 = 5.76. The display
            // ramp runs from 0 to 1.
            const float v = scene ? 0.18f * std::exp2(10.f * x / 255.f - 5.f) : std::pow(x / 255.f, 2.2f);
            ramp->at(x, 0) = {v, v, v};
        }
        return ramp;
    };
    struct Case {
        const char* param;
        float value;
        // 1 means brighter, -1 darker and 0 unchanged to within 2 percent.
        int darkSign, brightSign; // expected direction in the lower and upper fifth
    };
    for (const auto& id : {HighlightsEffectID, HighlightsEffectHDRID, DevelopCommonEffectID}) {
        for (const Case& c : {Case {"Highlights", -100.f, 0, -1}, Case {"Shadows", 100.f, 1, 0}, Case {"Blacks", -100.f, -1, 0},
                 Case {"Whites", 100.f, 0, 1}}) {
            auto ramp = makeRamp(id == HighlightsEffectHDRID);
            auto out = renderEffect(*makeEffect(id, {{c.param, c.value}}), ramp);
            float previous = -1.f;
            for (int x = 0; x < 256; ++x) {
                const float in = ramp->at(x, 0).g, o = out->at(x, 0).g;
                // Input rises along the ramp, so output that falls would swap the order of tones.
                // Starting from -1 lets the first pixel pass.
                EXPECT_GE(o, previous) << id << " " << c.param << " stays monotone at " << x;
                previous = o;
                EXPECT_NEAR(o, out->at(x, 0).r, 1e-5f + 1e-5f * o);
                // Checks columns 9 to 49 and 201 to 244. The extreme ends and the midtones get
                // sign 2, which matches no branch, so there only the order and the neutral grey
                // are tested.
                const bool dark = x > 8 && x<50, bright = x> 200 && x < 245;
                const int sign = dark ? c.darkSign : bright ? c.brightSign
                                                            : 2;
                if (sign == 0) {
                    EXPECT_NEAR(o, in, 0.02f * in + 1e-4f) << id << " " << c.param << " at " << x;
                } else if (sign == 1) {
                    EXPECT_GT(o, in) << id << " " << c.param << " at " << x;
                } else if (sign == -1) {
                    EXPECT_LT(o, in) << id << " " << c.param << " at " << x;
                }
            }
        }
    }
}

TEST(FilterEffects, SpatialEffectsRenderRegionsLikeTheWhole)
{
    auto picture = makePattern(160, 120);
    for (auto effect : {makeEffect(DevelopCommonEffectID, {{"Clarity", 80.f}, {"Exposure", 0.3f}}),
             makeEffect(HDRToneMappingEffectID, {{"Amount", 100.f}, {"Structure", 50.f}})}) {
        const Size canvas = picture->size();
        EffectRenderContext context {1.f, canvas, nullptr};
        const int m = effect->margin(context);
        EXPECT_GT(m, 0) << effect->id();
        auto whole = renderEffect(*effect, picture);
        const _Rect<int> outRect {70, 50, 40, 30};
        // The effect reads up to its margin beyond each side of the output, so the input is the
        // output rectangle grown by m all round. Both rectangles are in canvas coordinates, and
        // the context keeps the size of the whole canvas.
        const _Rect<int> inRect {outRect.x - m, outRect.y - m, outRect.width + 2 * m, outRect.height + 2 * m};
        ASSERT_GE(inRect.x, 0);
        auto in = picture->copy(inRect);
        auto out = ImageDataRGB::create(outRect.width, outRect.height);
        ASSERT_TRUE(effect->render(*in, inRect, *out, outRect, context));
        auto expected = whole->copy(outRect);
        // Statistics come from the region too; without a context they differ slightly.
        EXPECT_LT(compareImages(*out, *expected).max, effect->id() == HDRToneMappingEffectID ? 0.05f : 1e-4f)
            << effect->id() << " " << compareImages(*out, *expected, 1e-4f).describe();
    }
}

TEST(FilterEffects, RenderInTheLayerStack)
{
    auto picture = makePattern(64, 48);
    for (const auto& id : kFilterEffects) {
        auto effect = makeEffect(id);
        auto params = effect->getCurrentParameters();
        // A parameter with default 0 and maximum 100 gets 30. The step follows each range, so the
        // values stay valid whatever the effect's units are.
        for (auto& p : params) // somewhere between default and maximum
            p.setValue(p.defaultValue() + 0.3f * (p.max() - p.defaultValue()));
        effect->setParameters(params);
        auto processor = makeProcessor(picture);
        auto layer = std::make_shared<AdjustmentLayer>(0);
        layer->setLevel(1);
        layer->addEffect(effect);
        processor->addLayer(layer);
        ImageProcessorSettings settings;
        // The result is read straight after this call, so the test counts on processing being
        // finished when it returns.
        processor->startProcessing(settings);
        auto result = processor->getLastResult();
        ASSERT_TRUE(result) << id;
        // The same effect rendered without layers is the reference, so a difference points to the
        // processor and not to the effect's own arithmetic.
        auto direct = renderEffect(*effect, picture);
        EXPECT_LT(compareImages(*result, *direct).max, 1e-4f) << id << " " << compareImages(*result, *direct, 1e-4f).describe();
    }
}

// Infinite and NaN pixels (scene-referred data may hold them) neither crash an effect nor
// spread to pixels far away.
TEST(FilterEffects, NonFinitePixelsStayLocal)
{
    auto picture = makePattern(96, 64);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Covers one infinite channel, a wholly infinite pixel, negative infinity, NaN alone, and NaN
    // together with infinity.
    const PixelRGBf bad[] = {{inf, 0.2f, 0.1f}, {inf, inf, inf}, {-inf, 0.3f, 0.3f}, {nan, 0.5f, 0.2f}, {0.1f, nan, inf}};
    for (int i = 0; i < 5; ++i)
        picture->at(3 + i, 2) = bad[i];
    for (const auto& id : kFilterEffects) {
        auto effect = makeEffect(id);
        auto params = effect->getCurrentParameters();
        for (auto& p : params)
            p.setValue(p.defaultValue() + 0.3f * (p.max() - p.defaultValue()));
        effect->setParameters(params);
        auto out = renderEffect(*effect, picture);
        // The bad pixels lie at columns 3 to 7 of row 2, so this one is more than 80 columns and
        // 58 rows away. Pixels near them may be affected; only this distant one must stay finite.
        const PixelRGBf far = out->at(90, 60);
        EXPECT_TRUE(std::isfinite(far.r) && std::isfinite(far.g) && std::isfinite(far.b)) << id;
    }
}
