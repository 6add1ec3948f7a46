/*
 * Checks the rules that effects share and the arithmetic of exposure, Gaussian blur and the tone
 * curve. Effects come from the factory by id; a test takes a copy of the parameters, edits it and
 * hands it back with setParameters, since editing the copy alone leaves the effect as it was.
 * Whole pictures are rendered through run, while render and renderRows are called directly where
 * the rectangles themselves are under test. Expected values are worked out by hand or come from a
 * second render path.
 */
#include "EngineTestImages.h"

#include "engine/effects/BasicEffects.h"
#include "engine/Effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

using namespace kord;
using namespace kord::test;

TEST(EffectFactory, MakesEveryRegisteredEffectAndRefusesUnknownIds)
{
    auto& factory = EffectFactory::instance();
    auto ids = factory.supportedEffects();
    // Looking for three known ids first keeps the loop below from passing on an empty list.
    for (const auto& id : {ExposureEffectID, GaussianBlurEffectID, ToneCurveEffectID})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    // A set drops duplicates, so it is smaller than the list if an id occurs twice.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "an id registered twice";
    for (const auto& id : ids) {
        auto effect = factory.makeEffectWithID(id);
        ASSERT_TRUE(effect) << id;
        EXPECT_EQ(effect->id(), id);
        std::set<std::string> names;
        for (const auto& p : effect->parameters()) {
            EXPECT_FALSE(p.id().empty()) << id;
            // Callers look parameters up by id, so two with the same id in one effect would make
            // one of them unreachable that way.
            EXPECT_TRUE(names.insert(p.id()).second) << id << " has two parameters " << p.id();
            // The range must not be empty, but the default may lie on either end of it.
            EXPECT_LT(p.min(), p.max()) << id << " " << p.id();
            EXPECT_LE(p.min(), p.defaultValue()) << id << " " << p.id();
            EXPECT_LE(p.defaultValue(), p.max()) << id << " " << p.id();
            EXPECT_EQ(p.value(), p.defaultValue());
        }
    }
    // The factory answers an unknown id with null, whereas the makeEffect helper throws, also for
    // a parameter name the effect lacks.
    EXPECT_FALSE(factory.makeEffectWithID("NoSuchEffect"));
    EXPECT_THROW(makeEffect("NoSuchEffect"), std::invalid_argument);
    EXPECT_THROW(makeEffect(ExposureEffectID, {{"NoSuchParameter", 1.f}}), std::invalid_argument);
    EXPECT_EQ(makeEffect(ExposureEffectID, {{"exposure", 99.f}})->parameterValue(0), 10.f); // limited to the range
}

TEST(Effect, SetParametersClampsAndKeepsOptionalData)
{
    auto effect = EffectFactory::instance().makeEffectWithID(ExposureEffectID);
    auto params = effect->getCurrentParameters();
    params[0].setValue(1000.f);
    params[0].setOptionalData(std::string("note"));
    ASSERT_TRUE(effect->setParameters(params));
    EXPECT_EQ(effect->parameterValue(0), params[0].max());
    EXPECT_EQ(std::get<std::string>(effect->parameters()[0].optionalData()), "note");
    // NaN cannot be clamped to either end of the range, so the effect falls back to the default
    // value.
    params[0].setValue(NAN);
    effect->setParameters(params);
    EXPECT_EQ(effect->parameterValue(0), params[0].defaultValue());
    EXPECT_FALSE(effect->setParameters({})); // wrong count changes nothing
    EXPECT_TRUE(Parameter().optionalData().index() == 0 && !Parameter().hasOptionalData());
    // Copies are independent.
    auto copy = effect->copy();
    // The copy was taken while the effect held its default, so a change to 2 must show in the
    // effect alone.
    params[0].setValue(2.f);
    effect->setParameters(params);
    EXPECT_NE(copy->parameterValue(0), effect->parameterValue(0));
}

namespace {

// Renders the whole input in one call, with the same rectangle for input and output. Scale and
// canvas are explicit because the blur derives its width from them. A failed render is recorded as
// a test failure, but the output is still returned.
ImageDataRGBPtr run(const Effect& effect, const ImageDataRGBPtr& input, float scale, Size canvas)
{
    EffectRenderContext context {scale, canvas, nullptr};
    auto out = ImageDataRGB::create(input->width(), input->height());
    EXPECT_TRUE(effect.render(*input, input->rect(), *out, input->rect(), context));
    return out;
}

} // namespace

TEST(Effects, ExposureScalesByPowersOfTwo)
{
    auto effect = EffectFactory::instance().makeEffectWithID(ExposureEffectID);
    auto p = effect->getCurrentParameters();
    p[0].setValue(1.f);
    effect->setParameters(p);
    // One stop doubles each channel, so 0.25, 1 and 2 become 0.5, 2 and 4; results above 1 must
    // not be clipped.
    auto out = run(*effect, makeFlat(4, 4, {0.25f, 1.f, 2.f}), 1.f, {4, 4});
    EXPECT_EQ(out->at(2, 2), (PixelRGBf {0.5f, 2.f, 4.f}));
}

TEST(Effects, BlurKeepsFlatAreasAndSpreadsAStep)
{
    auto effect = EffectFactory::instance().makeEffectWithID(GaussianBlurEffectID);
    // The radius is a percentage of the 48 px side: 3 gives 1.44 px and 10 gives 4.8 px, one value
    // for each blur algorithm.
    for (float radius : {3.f, 10.f}) { // sigma 1.4 px: direct kernel; 4.8 px: box cascade
        auto p = effect->getCurrentParameters();
        p[0].setValue(radius);
        effect->setParameters(p);
        // Kernel weights must add up to 1, at the picture's borders too, or a flat colour would
        // shift. The 1.2 also shows that values above 1 survive.
        auto flat = run(*effect, makeFlat(64, 48, {0.3f, 1.2f, 0.f}), 1.f, {64, 48});
        EXPECT_LT(compareImages(*flat, *makeFlat(64, 48, {0.3f, 1.2f, 0.f})).max, 1e-5f) << radius;
        auto step = makeFlat(64, 48, {0.f, 0.f, 0.f});
        // Columns 32 to 63 become white, which puts the edge between columns 31 and 32.
        for (int y = 0; y < 48; ++y)
            for (int x = 32; x < 64; ++x)
                step->at(x, y) = {1.f, 1.f, 1.f};
        auto blurred = run(*effect, step, 1.f, {64, 48});
        EXPECT_NEAR(blurred->at(31, 20).r + blurred->at(32, 20).r, 1.f, 0.02f) << radius; // symmetric about the edge
        // An unblurred step also adds up to 1 across the edge, so these two bounds prove that
        // blurring took place.
        EXPECT_GT(blurred->at(31, 20).r, 0.05f);
        EXPECT_LT(blurred->at(32, 20).r, 0.95f);
    }
}

TEST(Effects, BlurStrengthFollowsTheRenderScale)
{
    auto effect = EffectFactory::instance().makeEffectWithID(GaussianBlurEffectID);
    auto& blur = static_cast<GaussianBlurEffect&>(*effect);
    // The canvas is the size of the full picture in both contexts; only the scale tells the
    // quarter-size preview apart.
    EffectRenderContext full {1.f, {4000, 3000}, nullptr}, quarter {0.25f, {4000, 3000}, nullptr};
    EXPECT_FLOAT_EQ(blur.sigma(full), 30.f); // 1 % of 3000
    // 30 px at full size times 0.25, so a preview looks as soft as the final picture.
    EXPECT_FLOAT_EQ(blur.sigma(quarter), 7.5f);
    EXPECT_GT(blur.margin(full), blur.margin(quarter));
    EXPECT_GE(blur.margin(full), 30);
}

TEST(Effects, ToneCurveFromOptionalData)
{
    auto effect = EffectFactory::instance().makeEffectWithID(ToneCurveEffectID);
    EXPECT_TRUE(effect->isIdentity()); // no curve yet
    auto p = effect->getCurrentParameters();
    // The list holds x, y pairs: (0, 0), (0.5, 0.25) and (1, 1).
    p[0].setOptionalData(std::vector<float> {0.f, 0.f, 0.5f, 0.25f, 1.f, 1.f});
    effect->setParameters(p);
    EXPECT_FALSE(effect->isIdentity());
    auto in = makeFlat(3, 1, {0.f, 0.f, 0.f});
    // The three channels of this pixel sit on the curve's points, so the results can be read off
    // the list: 0.5 must give 0.25.
    in->at(0, 0) = {0.f, 0.5f, 1.f};
    in->at(1, 0) = {0.25f, 0.75f, 2.f};
    in->at(2, 0) = {0.1f, 0.2f, 0.3f};
    auto out = run(*effect, in, 1.f, {3, 1});
    EXPECT_NEAR(out->at(0, 0).r, 0.f, 1e-4f);
    EXPECT_NEAR(out->at(0, 0).g, 0.25f, 1e-4f);
    EXPECT_NEAR(out->at(0, 0).b, 1.f, 1e-4f);
    EXPECT_GT(out->at(1, 0).b, 1.f); // above 1 the curve goes on rising
    // Inputs 0.1, 0.2 and 0.3 fall between points; their order must survive, whatever the
    // interpolation gives exactly.
    EXPECT_LT(out->at(2, 0).r, out->at(2, 0).g);
    EXPECT_LT(out->at(2, 0).g, out->at(2, 0).b);
    // Damaged data (odd count, NaN) is ignored point by point, never a crash.
    p[0].setOptionalData(std::vector<float> {0.f, NAN, 0.5f});
    effect->setParameters(p);
    // The pair (0, NaN) and the lone 0.5 leave no usable point, so the effect is neutral again.
    EXPECT_TRUE(effect->isIdentity());
}

TEST(Effects, RendersRefuseImagesThatDoNotMatchTheirRectangles)
{
    // A per-pixel effect, a neighbourhood effect and a copy: each checks before it reads.
    for (const auto& effect : {makeEffect(ExposureEffectID, {{"exposure", 1.f}}), makeEffect(GaussianBlurEffectID),
             makeEffect(ExposureEffectID)}) {
        EffectRenderContext context {1.f, {16, 16}, nullptr};
        auto input = makeFlat(16, 16, {0.5f, 0.5f, 0.5f});
        auto output = ImageDataRGB::create(8, 8);
        // The rectangle is 8 by 9 but the output image is 8 by 8. Mismatches throw instead of
        // returning false.
        EXPECT_THROW(effect->render(*input, {0, 0, 16, 16}, *output, {0, 0, 8, 9}, context), std::logic_error) << effect->id();
        // The size fits here, but the rectangle reaches to 18 while the input ends at 16.
        EXPECT_THROW(effect->render(*input, {0, 0, 16, 16}, *output, {10, 10, 8, 8}, context), std::logic_error) << effect->id();
        // The input rectangle is one column narrower than the image it describes.
        EXPECT_THROW(effect->render(*input, {0, 0, 15, 16}, *output, {0, 0, 8, 8}, context), std::logic_error) << effect->id();
        // An output rectangle inside the input is valid, even away from the origin.
        EXPECT_TRUE(effect->render(*input, {0, 0, 16, 16}, *output, {4, 4, 8, 8}, context)) << effect->id();
    }
}

TEST(Effects, RowsOfAnEffectThatDoesNotStreamEqualItsRender)
{
    auto input = makePattern(40, 30);
    // The origins differ and neither is zero, so a path that mixes up picture and image
    // coordinates gives other pixels.
    const _Rect<int> inRect {5, 3, 40, 30}, outRect {7, 4, 33, 25};
    EffectRenderContext context {1.f, {60, 40}, nullptr};
    for (const auto& effect : {makeEffect(ExposureEffectID, {{"exposure", 0.7f}}), makeEffect(GaussianBlurEffectID)}) {
        auto expected = ImageDataRGB::create(outRect.width, outRect.height);
        ASSERT_TRUE(effect->render(*input, inRect, *expected, outRect, context));
        // Prefilled with -1, so that a row or pixel the callback does not deliver shows up as a
        // difference.
        auto rows = makeFlat(outRect.width, outRect.height, {-1.f, -1.f, -1.f});
        // The callback gets y and x relative to outRect, which is why they index the rows image
        // directly.
        ASSERT_TRUE(effect->renderRows(*input, inRect, outRect, context, [&](int y, int x, const PixelRGBf* p, int n) {
            std::copy(p, p + n, rows->row(y) + x);
        }));
        EXPECT_EQ(compareImages(*rows, *expected).max, 0.f) << effect->id();
    }
    // One effect of each kind is in the loop above, so renderRows is covered with and without
    // streaming.
    EXPECT_FALSE(makeEffect(ExposureEffectID)->streamsRows());
    EXPECT_TRUE(makeEffect(GaussianBlurEffectID)->streamsRows());
}
