/*
 * Renders synthetic pictures through the lens and geometry effects and compares the pixels with a
 * known answer: a formula, OpenCV, or another render of the same picture. A grid of dark lines
 * shows how far lines bend. A ramp whose colours hold their own coordinates tells, after
 * rendering, which source point an output pixel read. Positions are pixel centres, x + 0.5, and
 * lens radii are in half diagonals from the picture's centre; the expected maps rest on both
 * conventions.
 */
#include "EngineTestImages.h"

#include "engine/effects/LensCorrection.h"
#include "engine/effects/ToneEffects.h"
#include "engine/effects/Transform.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace kord;
using namespace kord::test;

namespace {

// Dark lines every `pitch` pixels (Gaussian profile) on a bright ground, at continuous
// position (x, y).
float gridValue(double x, double y, double pitch)
{
    // d is the distance to the nearest multiple of the pitch, so the lines repeat without end,
    // also for negative v. With pitch 40, v = 41.5 gives d = 1.5, one standard deviation, and a
    // line strength of exp(-0.5) = 0.61.
    auto line = [&](double v) {
        const double d = v - pitch * std::round(v / pitch);
        return std::exp(-d * d / (2 * 1.5 * 1.5));
    };
    // The stronger line wins instead of the sum, which keeps a crossing at 0.2, as dark as the
    // middle of a single line.
    return float(1.0 - 0.8 * std::max(line(x), line(y)));
}

// The grid as a lens with k1 < 0 (barrel) shows it: the pixel at distorted radius r_d shows
// the ideal point at r_u, r_d = r_u (1 + k1 r_u^2), radii in half diagonals.
ImageDataRGBPtr barrelGrid(int w, int h, double k1, double pitch)
{
    auto image = ImageDataRGB::create(w, h);
    const double cx = 0.5 * w, cy = 0.5 * h, f = 0.5 * std::hypot(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x + 0.5 - cx) / f, dy = (y + 0.5 - cy) / f, rd = std::hypot(dx, dy);
            // Newton's method solves ru (1 + k1 ru^2) = rd, starting from rd. With k1 = -0.1 the
            // corner, rd = 1, settles near ru = 1.153: the barrel picture shows points beyond the
            // ideal frame, which gridValue can supply because it has no borders.
            double ru = rd;
            for (int i = 0; i < 20; ++i)
                ru -= (ru * (1 + k1 * ru * ru) - rd) / (1 + 3 * k1 * ru * ru);
            // At the exact centre both radii are 0 and the ratio would be 0 / 0, so the factor is
            // set to 1.
            const double k = rd > 0 ? ru / rd : 1.0;
            const float v = gridValue(cx + dx * k * f, cy + dy * k * f, pitch);
            image->at(x, y) = {v, v, v};
        }
    return image;
}

// Centroid of the darkness of the vertical line nearest `x0` in each row of [y0, y1) away
// from the horizontal lines: the spread of these positions (0 for a straight line) and
// their mean.
void lineSpread(const ImageDataRGB& image, int x0, int y0, int y1, double pitch, double& spread, double& mean)
{
    double lo = 1e9, hi = -1e9, sum = 0;
    int rows = 0;
    for (int y = y0; y < y1; ++y) {
        const double v = y + 0.5;
        // Near a horizontal line its darkness fills the whole window and would pull the centroid
        // towards x0. At pitch 40 the row at 31.5 is used, being 8.5 away from 40, and the one at
        // 32.5 is not.
        if (std::fabs(v - pitch * std::round(v / pitch)) < 8)
            continue;
        double m = 0, mx = 0;
        // The pixel centres run from x0 - 9.5 to x0 + 9.5, even about x0; a line has to stay
        // inside this window to be weighed whole. The cut at 0.95 gives the bright ground no
        // weight.
        for (int x = x0 - 10; x < x0 + 10; ++x) {
            const double d = std::max(0.0, 0.95 - image.at(x, y).g);
            m += d;
            mx += d * (x + 0.5);
        }
        // A single row without darkness counts as position 0 and widens the spread to about x0, so
        // a line lost in some rows does not pass unnoticed.
        const double c = m > 0 ? mx / m : 0;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
        sum += c;
        ++rows;
    }
    spread = hi - lo;
    mean = sum / std::max(1, rows);
}

// Source coordinates as colours: red is x, green is y of the pixel centre.
ImageDataRGBPtr coordinateRamp(int w, int h)
{
    // Interpolating a linear ramp gives the interpolated position itself, so red and green of a
    // rendered pixel say where it was read. Blue is 1 everywhere and drops once black from outside
    // the picture is mixed in, which marks pixels whose coordinates mean nothing.
    auto image = ImageDataRGB::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->at(x, y) = {x + 0.5f, y + 0.5f, 1.f};
    return image;
}

// Renders outRect from just the pixels the effect asks for: the rectangle grown by margin() and
// clipped to the picture. If margin() reports too little, the result differs from a full render,
// and the caller's comparison shows it. The context keeps the size of the whole picture, since the
// geometry is centred on that and not on the region.
ImageDataRGBPtr renderRegion(const Effect& effect, const ImageDataRGB& picture, const _Rect<int>& outRect)
{
    const EffectRenderContext context {1.f, picture.size(), nullptr};
    const _Rect<int> inRect = outRect.outset(effect.margin(context)).intersected(picture.rect());
    auto in = picture.copy(inRect);
    auto out = ImageDataRGB::create(outRect.width, outRect.height);
    EXPECT_TRUE(effect.render(*in, inRect, *out, outRect, context));
    return out;
}

// Lens and transform settings together, so that one render passes through distortion, vignette,
// keystone, rotation, scale and offset.
const std::vector<std::pair<std::string, float>> kDevelopGeometry = {
    {"Distortion", 30.f}, {"Vignette", 40.f}, {"Vertical", 35.f}, {"Rotate", 4.f}, {"Scale", 110.f}, {"OffsetX", 10.f}};

} // namespace

// An effect without settings has to be neutral in three ways: it reports itself as identity, needs
// no neighbouring pixels, and its render differs by exactly 0, not merely by rounding.
TEST(LensCorrection, RegisteredAndNeutralByDefault)
{
    auto picture = makePattern(96, 64);
    for (const auto& id : {LensCorrectionEffectID, DevelopCommonEffectID, DevelopCommonEffectRawID}) {
        auto effect = makeEffect(id);
        ASSERT_TRUE(effect) << id;
        EXPECT_TRUE(effect->isIdentity()) << id;
        EXPECT_EQ(effect->margin({1.f, picture->size(), nullptr}), 0) << id;
        EXPECT_EQ(compareImages(*renderEffect(*effect, picture), *picture).max, 0.f) << id;
    }
    // Without a lens profile or an image to measure, the automatic corrections change nothing.
    EXPECT_TRUE(makeEffect(LensCorrectionEffectID, {{"AutoLensCorrectionOn", 1.f}, {"ChromaticAberrationOn", 1.f}})->isIdentity());
    // The base image is null until a context is set; after that it is the context's own original
    // image, as the last check compares pointers and not pixels.
    auto lens = std::static_pointer_cast<LensCorrectionEffect>(makeEffect(LensCorrectionEffectID));
    EXPECT_FALSE(lens->getBaseImage());
    auto context = std::make_shared<EffectParametersContext>();
    context->originalImage = std::make_shared<Image>(picture);
    lens->setParametersContext(context);
    EXPECT_EQ(lens->getBaseImage(), context->originalImage);
}

// The line at x = 40 is 120 pixels, or 0.6 half diagonals, left of the centre. The barrel grid
// shows it at 160 - 120 * 0.964 = 44.3 in the middle row and near 46.8 at the top of the measured
// rows, a spread above 2. The mean is checked as well as the spread, because a line can be
// straight and still stand in the wrong place.
TEST(LensCorrection, KnownDistortionStraightensABarrelGrid)
{
    // Distortion 40 removes k1 = -0.1 of barrel distortion.
    const int w = 320, h = 240;
    auto distorted = barrelGrid(w, h, -0.1, 40.0);
    auto corrected = renderEffect(*makeEffect(LensCorrectionEffectID, {{"Distortion", 40.f}}), distorted);
    double spreadIn, meanIn, spreadOut, meanOut;
    lineSpread(*distorted, 40, 30, 210, 40.0, spreadIn, meanIn);
    lineSpread(*corrected, 40, 30, 210, 40.0, spreadOut, meanOut);
    EXPECT_GT(spreadIn, 2.0);
    EXPECT_LT(spreadOut, 0.25);
    EXPECT_NEAR(meanOut, 40.0, 0.25);
    // The same for the develop layer's lens group.
    auto develop = renderEffect(*makeEffect(DevelopCommonEffectID, {{"Distortion", 40.f}}), distorted);
    EXPECT_LT(compareImages(*develop, *corrected).max, 1e-6f);
}

TEST(LensCorrection, GeometryMatchesOpenCvUndistort)
{
    const int w = 300, h = 200;
    auto ramp = coordinateRamp(w, h);
    // The value maps to k1 as -0.25 * value / 100, so 60 gives -0.15, just as 40 gives the -0.1 of
    // the barrel grid.
    const double k1 = -0.25 * 0.6, f = 0.5 * std::hypot(w, h);
    auto ours = renderEffect(*makeEffect(LensCorrectionEffectID, {{"Distortion", 60.f}}), ramp);
    // The Mat wraps the ramp's own memory without copying, so the ramp has to outlive it and its
    // rows must follow each other without padding.
    cv::Mat src(h, w, CV_32FC3, ramp->row(0)), dst;
    // OpenCV puts pixel centres on whole numbers, half a pixel below the x + 0.5 used here, hence
    // the - 0.5 on the centre. With the half diagonal as focal length, OpenCV's normalised radius
    // equals the radius in half diagonals and k1 means the same to both.
    const cv::Matx33d camera(f, 0, 0.5 * w - 0.5, 0, f, 0.5 * h - 0.5, 0, 0, 1);
    cv::undistort(src, dst, camera, cv::Vec4d(k1, 0, 0, 0));
    double worst = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            const auto& o = ours->at(x, y);
            const auto& c = dst.at<cv::Vec3f>(y, x);
            if (o.b < 1.f || c[2] < 0.999f) // reads outside the picture
                continue;
            worst = std::max({worst, std::fabs(double(o.r) - c[0]), std::fabs(double(o.g) - c[1])});
        }
    EXPECT_LT(worst, 0.1);
}

// A part of a picture and a reduced copy of it both have to agree with the full render. The cases
// mix geometry with settings for tone and fringes, and each must report a margin above 0, so that
// the regions really depend on pixels around them.
TEST(LensCorrection, RegionsAndPreviewsMatchTheFullRender)
{
    auto pattern = makePattern(400, 300);
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>> cases = {
        {LensCorrectionEffectID, {{"Distortion", -50.f}, {"Vignette", 60.f}, {"Vignette Midpoint", 30.f}}},
        {LensCorrectionEffectID, {{"Distortion", 40.f}, {"DefringeOn", 1.f}}},
        {DevelopCommonEffectID, kDevelopGeometry},
        {DevelopCommonEffectRawID, {{"Horizontal", -40.f}, {"Aspect", 30.f}, {"Clarity", 50.f}, {"Exposure", 0.5f}}},
    };
    for (const auto& [id, values] : cases) {
        auto effect = makeEffect(id, values);
        const std::string label = id + " " + values.front().first;
        EXPECT_GT(effect->margin({1.f, pattern->size(), nullptr}), 0) << label;
        auto whole = renderEffect(*effect, pattern);
        // One region lies inside and two in opposite corners (330 + 70 = 400, 250 + 50 = 300),
        // where the border cuts the margin off and the edge must still come out as in the full
        // render.
        for (const _Rect<int> r : {_Rect<int> {150, 110, 90, 70}, _Rect<int> {0, 0, 60, 40}, _Rect<int> {330, 250, 70, 50}}) {
            auto region = renderRegion(*effect, *pattern, r);
            EXPECT_LT(compareImages(*region, *whole->copy(r)).max, 1e-5f) << label << " at " << r.x << "," << r.y;
        }
        // A preview at a quarter of the size: the effect on the fitted picture equals the
        // fitted full render, up to resampling.
        auto small = pattern->resize({100, 75});
        auto preview = renderEffect(*effect, small, 0.25f, pattern->size());
        auto fitted = whole->resize({100, 75});
        // Four pixels on each side are left out (4 + 92 = 96 of 100, 4 + 67 = 71 of 75), because
        // resampling before the effect and after it meet the border differently.
        auto diff = compareImages(*preview->copy({4, 4, 92, 67}), *fitted->copy({4, 4, 92, 67}), 0.1f);
        EXPECT_LT(diff.mean, 0.02) << label << " " << diff.describe();
    }
}

TEST(Transform, ZeroIsIdentityAndRotationMatchesTheAnalyticMap)
{
    const EffectRenderContext context {1.f, {240, 160}, nullptr};
    EXPECT_TRUE(effects::TransformSettings {}.outputToSource(context).isIdentity());
    auto ramp = coordinateRamp(240, 160);
    auto rotated = renderEffect(*makeEffect(DevelopCommonEffectID, {{"Rotate", 10.f}}), ramp);
    const double a = 10.0 * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a), cx = 120, cy = 80;
    int checked = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            // Clockwise by 10 degrees: output p reads the source at centre + R^T (p - centre).
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            // For the offset (0, -40) this reads (120 - 40 * 0.174, 80 - 40 * 0.985) = (113.1,
            // 40.6): above the centre the output shows what was further left, so the picture has
            // turned clockwise.
            const double sx = cx + c * px + s * py, sy = cy - s * px + c * py;
            const auto& o = rotated->at(x, y);
            // Reads within 3 pixels of the border are not compared, as interpolation there may
            // take in black. More than 1 pixel outside, the output is expected to be exactly 0.
            if (sx < 3 || sy < 3 || sx > 237 || sy > 157) {
                if (sx < -1 || sy < -1 || sx > 241 || sy > 161) {
                    EXPECT_EQ(o.b, 0.f) << x << "," << y; // outside the picture: black
                }
                continue;
            }
            ASSERT_NEAR(o.r, sx, 0.01) << x << "," << y;
            ASSERT_NEAR(o.g, sy, 0.01) << x << "," << y;
            ++checked;
        }
    // Keeps the test from passing on a handful of comparisons: of 38,400 pixels more than 20,000
    // must have been checked.
    EXPECT_GT(checked, 20000);
}

TEST(Transform, KeystoneScaleAndOffsetMoveThePictureTheNamedWay)
{
    auto ramp = coordinateRamp(240, 160);
    // The width of source the first and last rows show.
    auto span = [](const ImageDataRGB& image, int y) {
        // Pixels with blue below 0.999 have black mixed into their coordinates and do not count. A
        // widened row shows fewer source columns and so has the smaller span.
        float lo = 1e9f, hi = -1e9f;
        for (int x = 0; x < image.width(); ++x)
            if (image.at(x, y).b > 0.999f) {
                lo = std::min(lo, image.at(x, y).r);
                hi = std::max(hi, image.at(x, y).r);
            }
        return hi - lo;
    };
    auto vertical = renderEffect(*makeEffect(DevelopCommonEffectID, {{"Vertical", 60.f}}), ramp);
    EXPECT_LT(span(*vertical, 0), span(*vertical, 159) - 10.f); // the top is widened
    auto horizontal = renderEffect(*makeEffect(DevelopCommonEffectID, {{"Horizontal", 60.f}}), ramp);
    auto columnSpan = [](const ImageDataRGB& image, int x) {
        float lo = 1e9f, hi = -1e9f;
        for (int y = 0; y < image.height(); ++y)
            if (image.at(x, y).b > 0.999f) {
                lo = std::min(lo, image.at(x, y).g);
                hi = std::max(hi, image.at(x, y).g);
            }
        return hi - lo;
    };
    // The right side is widened; the left one shrinks inside the frame.
    EXPECT_LT(columnSpan(*horizontal, 239), 150.f);
    // The first column at mid height lies left of the shrunken side and is black.
    EXPECT_EQ(horizontal->at(0, 80).b, 0.f);
    // Scale 150 shows the middle two thirds; offsets move the picture right and up.
    auto zoom = renderEffect(*makeEffect(DevelopCommonEffectID, {{"Scale", 150.f}}), ramp);
    // The pixel centre 0.5 reads 120 + (0.5 - 120) / 1.5 = 40.33, a sixth of the width in from the
    // left.
    EXPECT_NEAR(zoom->at(0, 80).r, 120.f - 120.f / 1.5f + 0.5f / 1.5f, 0.01f);
    auto moved = renderEffect(*makeEffect(DevelopCommonEffectID, {{"OffsetX", 40.f}, {"OffsetY", 40.f}}), ramp);
    // An offset of 40 is 0.2 of the picture's side, 48 pixels across and 32 up. The middle pixel
    // then reads (72.5, 112.5), further left and lower, because the picture itself moves right and
    // up.
    EXPECT_NEAR(moved->at(120, 80).r, 120.5f - 0.2f * 240.f, 0.01f);
    EXPECT_NEAR(moved->at(120, 80).g, 80.5f + 0.2f * 160.f, 0.01f);
}

// The stack has to give the same pixels as a direct call of the effect, for the whole picture, a
// region and a preview. One processor serves all three requests for an effect, so a result kept
// from an earlier request would show as a mismatch.
TEST(LensCorrection, RendersInTheLayerStack)
{
    auto picture = makePattern(160, 120);
    for (auto effect : {makeEffect(LensCorrectionEffectID, {{"Distortion", 50.f}, {"Vignette", -30.f}}),
             makeEffect(DevelopCommonEffectID, kDevelopGeometry)}) {
        auto processor = makeProcessor(picture);
        auto layer = std::make_shared<AdjustmentLayer>(0);
        layer->setLevel(1);
        layer->addEffect(effect);
        processor->addLayer(layer);
        ImageProcessorSettings whole;
        processor->startProcessing(whole);
        auto direct = renderEffect(*effect, picture);
        ASSERT_TRUE(processor->getLastResult());
        EXPECT_LT(compareImages(*processor->getLastResult(), *direct).max, 1e-5f) << effect->id();
        // A region of the picture through the stack.
        ImageProcessorSettings part;
        // The region is given in pixels of the full picture, so its result is compared with the
        // same rectangle cut from the direct render.
        part.roi = {40.f, 30.f, 64.f, 48.f};
        processor->startProcessing(part);
        ASSERT_TRUE(processor->getLastResult());
        EXPECT_LT(compareImages(*processor->getLastResult(), *direct->copy({40, 30, 64, 48})).max, 1e-5f) << effect->id();
        // A preview at a quarter: the effect runs at the preview's scale on the fitted picture.
        ImageProcessorSettings preview;
        preview.fitWidth = 40;
        preview.fitHeight = 30;
        processor->startProcessing(preview);
        auto result = processor->getLastResult();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->size(), (Size {40, 30}));
        // The expected preview starts from the processor's own fitted original, so both sides work
        // on the same resampled pixels. The scale 0.25 is 40 / 160.
        auto small = processor->getOriginalImage()->imageData({40, 30}, {}, true);
        auto expected = renderEffect(*effect, small, 0.25f, picture->size());
        EXPECT_LT(compareImages(*result, *expected).max, 1e-4f) << effect->id();
    }
}

TEST(LensCorrection, AutomaticCorrectionsUseTheLensProfileAndTheMeasuredAberration)
{
    const int w = 320, h = 240;
    // The lens profile's distortion equals "Distortion" 40.
    auto distorted = barrelGrid(w, h, -0.1, 40.0);
    ImageMetadata metadata;
    metadata.exif.lensCorrection = std::make_shared<LensCorrectionData>();
    // The profile carries k1 itself, -0.1. It reaches the effect through the metadata of the
    // context's original image, not through a setting.
    metadata.exif.lensCorrection->mapper1 = std::make_shared<LensMapper>(LensMapper {"test", {-0.1f}});
    auto context = std::make_shared<EffectParametersContext>();
    context->originalImage = std::make_shared<Image>(distorted, metadata);
    auto automatic = renderEffect(*makeEffect(LensCorrectionEffectID, {{"AutoLensCorrectionOn", 1.f}}, context), distorted);
    auto manual = renderEffect(*makeEffect(LensCorrectionEffectID, {{"Distortion", 40.f}}), distorted);
    EXPECT_LT(compareImages(*automatic, *manual).max, 1e-5f);

    // Red magnified by 0.3 % about the centre: measured, and lined up again with green.
    auto fringed = ImageDataRGB::create(w, h);
    const double cx = 0.5 * w, cy = 0.5 * h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            const float g = gridValue(x + 0.5, y + 0.5, 24.0);
            // Red at distance r from the centre shows the ideal point at r / 1.003, which shifts
            // it outwards by about 0.6 pixel at the corners (r = 200) and not at all in the
            // centre. Green and blue are equal, so blue must be measured as 1.
            fringed->at(x, y) = {gridValue(cx + px / 1.003, cy + py / 1.003, 24.0), g, g};
        }
    const auto scales = effects::estimateLateralAberration(*fringed);
    // An error of 4e-4 in the scale is 0.08 pixel at the corner, well below the 0.6 that has to be
    // found.
    EXPECT_NEAR(scales.red, 1.003f, 4e-4f);
    EXPECT_NEAR(scales.blue, 1.f, 4e-4f);
    auto fringeContext = std::make_shared<EffectParametersContext>();
    fringeContext->originalImage = std::make_shared<Image>(fringed);
    auto aligned = renderEffect(*makeEffect(LensCorrectionEffectID, {{"ChromaticAberrationOn", 1.f}}, fringeContext), fringed);
    auto misalignment = [&](const ImageDataRGB& image) {
        double sum = 0;
        for (int y = 20; y < h - 20; ++y)
            for (int x = 20; x < w - 20; ++x)
                sum += std::fabs(image.at(x, y).r - image.at(x, y).g);
        return sum;
    };
    EXPECT_LT(misalignment(*aligned), 0.5 * misalignment(*fringed)); // what is left is the resampling of red
}

TEST(LensCorrection, VignetteAndDefringeActWhereTheyShould)
{
    // "Vignette" brightens (or darkens) the corners by up to a stop and leaves the centre.
    auto grey = makeFlat(200, 150, {0.2f, 0.2f, 0.2f});
    for (float amount : {100.f, -100.f, 50.f}) {
        auto out = renderEffect(*makeEffect(LensCorrectionEffectID, {{"Vignette", amount}}), grey);
        EXPECT_NEAR(out->at(100, 75).g, 0.2f, 1e-6f) << amount;
        // The corner gain is 2^(amount / 100): 0.2 becomes 0.4 at 100, 0.1 at -100 and 0.283 at
        // 50. The centre of pixel (0, 0) falls just short of the true corner, hence the wider
        // limit.
        EXPECT_NEAR(out->at(0, 0).g, 0.2f * std::exp2(amount / 100.f), 0.01f) << amount;
    }
    // A later midpoint keeps more of the picture untouched.
    auto early = renderEffect(*makeEffect(LensCorrectionEffectID, {{"Vignette", 100.f}, {"Vignette Midpoint", 10.f}}), grey);
    auto late = renderEffect(*makeEffect(LensCorrectionEffectID, {{"Vignette", 100.f}, {"Vignette Midpoint", 90.f}}), grey);
    // This pixel is 59.5 of 125 pixels out, about half way to the corner, where the choice of
    // midpoint has to make a visible difference.
    EXPECT_GT(early->at(40, 75).g, late->at(40, 75).g + 0.01f);

    // A purple band beside a hard edge loses its colour; the same purple away from edges keeps it.
    auto picture = makeFlat(120, 40, {0.02f, 0.02f, 0.02f});
    for (int y = 0; y < 40; ++y) {
        for (int x = 60; x < 120; ++x)
            picture->at(x, y) = {1.f, 1.f, 1.f};
        // Columns 58 and 59 are the fringe, directly beside white; column 10 has the same purple
        // with dark ground on both sides.
        picture->at(58, y) = picture->at(59, y) = {0.3f, 0.05f, 0.35f};
        picture->at(10, y) = {0.3f, 0.05f, 0.35f};
    }
    auto clean = renderEffect(*makeEffect(LensCorrectionEffectID, {{"DefringeOn", 1.f}}), picture);
    // The largest channel minus the smallest: 0.35 - 0.05 = 0.3 for the purple, so the fringe has
    // to fall below 0.09 while its luminance stays.
    auto chroma = [](const PixelRGBf& p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}); };
    EXPECT_LT(chroma(clean->at(59, 20)), 0.3f * chroma(picture->at(59, 20)));
    EXPECT_NEAR(effects::luminance(clean->at(59, 20)), effects::luminance(picture->at(59, 20)), 1e-4f);
    // Column 10 lies in this rectangle, so its purple must come through exactly unchanged. The
    // second rectangle is white, 10 pixels and more from the edge.
    EXPECT_EQ(compareImages(*clean->copy({0, 0, 40, 40}), *picture->copy({0, 0, 40, 40})).max, 0.f);
    EXPECT_EQ(compareImages(*clean->copy({70, 0, 50, 40}), *picture->copy({70, 0, 50, 40})).max, 0.f);
}

TEST(Transform, LensAndTransformTogetherFollowTheComposedMap)
{
    // The transform places the lens-corrected picture: output p reads the source at
    // lens(rotation(p)), in one resampling.
    const int w = 240, h = 160;
    auto ramp = coordinateRamp(w, h);
    auto out = renderEffect(*makeEffect(DevelopCommonEffectID, {{"Rotate", 6.f}, {"Distortion", 40.f}}), ramp);
    const double a = 6.0 * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a), cx = 120, cy = 80;
    const double f = 0.5 * std::hypot(w, h), k1 = -0.1;
    int checked = 0;
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 3) {
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            // For p 60 pixels right of the centre, q = (59.67, -6.27), k = 1 - 0.1 * 3600 / 20800
            // = 0.9827 and the source point is (178.6, 73.8). A rotation and a radial factor about
            // the same centre commute, so these positions do not tell the order of the two steps;
            // the frame check does.
            const double qx = c * px + s * py, qy = -s * px + c * py;
            const double k = 1 + k1 * (qx * qx + qy * qy) / (f * f);
            const double sx = cx + qx * k, sy = cy + qy * k;
            // Past the corrected picture's frame the output is black.
            if (std::fabs(qx) > cx - 3 || std::fabs(qy) > cy - 3) {
                if (std::fabs(qx) > cx + 1 || std::fabs(qy) > cy + 1) {
                    EXPECT_EQ(out->at(x, y).b, 0.f) << x << "," << y;
                }
                continue;
            }
            ASSERT_NEAR(out->at(x, y).r, sx, 0.02) << x << "," << y;
            ASSERT_NEAR(out->at(x, y).g, sy, 0.02) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 2000);
}
