/*
 * Exercises the clone and stamp brush and the luminosity mask on small generated pictures. The
 * brush tests pair a clone point with a stamp point, paint dabs at positions relative to the
 * picture, then compare the controller's full result with the source pixel by pixel. Update
 * rectangles are drained between steps, because reading one resets it and a leftover would mix
 * into the next check. The later tests reach the same controller, and the masks, through an image
 * processor, where clamping of the render and the masks of image layers come into play.
 */
#include "EngineTestImages.h"

#include "engine/ImageProcessor.h"
#include "engine/Layer.h"
#include "engine/Resample.h"
#include "engine/masks/LuminosityMask.h"
#include "engine/retouch/CloneAndStampController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kord;

namespace {

constexpr int kW = 160, kH = 100;

// The seed is fixed, so each run sees the same pixels and a failure can be repeated. Noise is used
// because neighbouring pixels differ: a copy that lands one pixel off fails the exact comparisons,
// which a flat or smooth picture would let through.
std::shared_ptr<const ImageDataRGB> noiseImage(int w = kW, int h = kH)
{
    auto img = ImageDataRGB::create(w, h);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img->at(x, y) = {u(rng), u(rng), u(rng)};
    return img;
}

// Compares without tolerance, so it suits pixels that must have been copied untouched. A NaN
// channel makes a pixel unequal even to itself.
bool samePixel(const PixelRGBf& a, const PixelRGBf& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Finds the smallest box around the differing pixels by widening an inverted box, which starts
// with its left edge at the width and its right edge at -1. A right edge still at -1 means no
// pixel differed, hence RectZero. The +1 turns inclusive edges into a size: columns 31 to 49 give
// a width of 19. Image b is read at a's coordinates, so it must be at least as large.
_Rect<int> changedBox(const ImageDataRGB& a, const ImageDataRGB& b)
{
    int l = a.width(), t = a.height(), r = -1, bt = -1;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!samePixel(a.at(x, y), b.at(x, y))) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                bt = std::max(bt, y);
            }
    return r < 0 ? RectZero : _Rect<int> {l, t, r - l + 1, bt - t + 1};
}

// Divides by the default picture size, so it fits only the 160x100 pictures; the 800x600 test
// below divides by its own sides.
_Point<float> rel(float x, float y) { return {x / kW, y / kH}; }

} // namespace

TEST(CloneStamp, CanvasPointsOfBothKindsMapToTheSamePixel)
{
    struct Case {
        float x, y;
        int ex, ey;
    };
    // All five rows fit floor(x) and 99 - floor(y) for a height of 100. So y = 20.5 and y = 20
    // both give row 79, where a plain floor(100 - y) would put 20 on row 80. The last row shows
    // that points off the canvas come out as negative pixels and are not clamped.
    for (const Case& c : {Case {10.5f, 20.5f, 10, 79}, Case {10.5f, 20.f, 10, 79}, Case {0.f, 0.f, 0, 99},
             Case {159.99f, 99.99f, 159, 0}, Case {-0.5f, 100.5f, -1, -1}}) {
        EXPECT_EQ(enginePixelFromBottomLeft({c.x, c.y}, 100), (_Point<int> {c.ex, c.ey})) << c.x << "," << c.y;
    }
    // A canvas offset of whole pixels is the same offset in the image (y turned over).
    for (float fy : {0.f, 0.25f, 0.5f, 0.999f}) {
        // Both points carry the same fraction, so it must cancel out. Rows 40 and 47 from the
        // bottom become 59 and 52, a difference of +7, while x keeps its sign: 30 - 12 = 18.
        _Point<int> a = enginePixelFromBottomLeft({30.f + fy, 40.f + fy}, 100);
        _Point<int> b = enginePixelFromBottomLeft({12.f + fy, 47.f + fy}, 100);
        EXPECT_EQ(a.x - b.x, 18);
        EXPECT_EQ(a.y - b.y, 7);
    }
}

TEST(CloneStamp, IntegerOffsetCopiesExactlyAndBlendsBySoftnessAtTheEdge)
{
    auto src = noiseImage();
    CloneAndStampController c(src);
    EXPECT_EQ(c.getCanvasSize(), (_Size<int> {kW, kH}));
    struct Case {
        _Point<int> clone, stamp;
    };
    // The offsets are (70, 20) and (-50, -40), so both signs are covered. The second dab reads
    // around (20, 30), which overlaps the area the first dab painted; comparing with src therefore
    // also shows that cloning takes the unedited pixels and not earlier paint.
    for (const Case& k : {Case {{110, 60}, {40, 40}}, Case {{20, 30}, {70, 70}}}) {
        c.setClonePoint(k.clone);
        c.setStampPoint(k.stamp);
        const int ox = k.clone.x - k.stamp.x, oy = k.clone.y - k.stamp.y;
        // Taken anew for each case, since the controller keeps the first dab and the second one
        // blends over that state.
        auto before = c.getFullResult();
        const float cx = k.stamp.x + 0.5f, cy = k.stamp.y + 0.5f;
        c.beginStroke();
        // The first brush value is a fraction of the 100 px side, so 0.2 gives 20 px. The last is
        // the softness: 0.5 leaves the inner half of the radius fully covered.
        EXPECT_TRUE(c.addStrokePoint(rel(cx, cy), {0.2f, 1.f, 0.5f})); // radius 20 px, hard to 10 px
        c.endStroke();
        auto after = c.getFullResult();
        int exact = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Distances run between pixel centres, which is why the dab was placed at the
                // stamp pixel plus 0.5.
                float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
                const PixelRGBf& got = after->at(x, y);
                const PixelRGBf& from = src->at(x + ox, y + oy);
                const PixelRGBf& base = before->at(x, y);
                if (d <= 10.f) {
                    // A whole-pixel offset needs no interpolation, so inside the hard core the
                    // copy has to be bit-exact.
                    ASSERT_TRUE(samePixel(got, from)) << x << "," << y;
                    ++exact;
                } else if (d >= 20.f) {
                    ASSERT_TRUE(samePixel(got, base)) << x << "," << y;
                } else {
                    // In the soft ring the result moves from the old pixel to the cloned one by
                    // the brush weight: 0 would keep base, 1 would give from.
                    float a = brushProfile(d, 20.f, 0.5f);
                    ASSERT_NEAR(got.g, base.g + (from.g - base.g) * a, 1e-5f) << x << "," << y;
                }
            }
        // A disc of radius 10 holds about 314 pixels, so this makes sure the exact branch really
        // ran over the whole core.
        EXPECT_GT(exact, 300);
    }
}

TEST(CloneStamp, EraseModeAndCancelPutBackTheUneditedPixels)
{
    auto src = noiseImage();
    CloneAndStampController c(src);
    c.setClonePoint({100, 50});
    c.setStampPoint({50, 50});
    c.beginStroke();
    c.addStrokePoint(rel(40.f, 50.f), {0.1f, 1.f, 0.f});
    c.addStrokePoint(rel(70.f, 50.f), {0.1f, 1.f, 0.f});
    c.endStroke();
    auto painted = c.getFullResult();
    EXPECT_NE(changedBox(*src, *painted), RectZero);

    // A cancelled stroke leaves the result as it was.
    c.beginStroke();
    c.addStrokePoint(rel(20.f, 20.f), {0.3f, 0.5f, 0.5f});
    EXPECT_TRUE(c.cancelStroke());
    // Compared with painted and not with src: cancelling has to drop the open stroke but keep the
    // finished one before it.
    EXPECT_EQ(changedBox(*painted, *c.getFullResult()), RectZero);

    c.setBrushMode(BrushMode::Erase);
    c.beginStroke();
    // Hard 15 px erase dabs every 2 px overlap so far that no gap is left: halfway between two
    // centres they still reach almost 15 px up and down, more than the 10 px of the painted dabs.
    // From x = 30 to 80 they cover both painted ends, so the result must equal the source exactly.
    for (float x = 30.f; x <= 80.f; x += 2.f)
        c.addStrokePoint(rel(x, 50.f), {0.15f, 1.f, 0.f});
    c.endStroke();
    EXPECT_EQ(changedBox(*src, *c.getFullResult()), RectZero);
}

TEST(CloneStamp, HoverPreviewComesAndGoesAndUpdateRectsFollow)
{
    auto src = noiseImage();
    CloneAndStampController c(src);
    c.setClonePoint({120, 30});
    c.setStampPoint({40, 60});
    // Setting the clone and stamp points changes no pixels, so nothing is reported yet.
    EXPECT_EQ(c.getWorkingImageUpdateRect(), RectZero);
    EXPECT_TRUE(c.preview(rel(40.5f, 60.5f), {0.1f, 1.f, 0.f}));
    auto hovered = c.getFullResult();
    _Rect<int> changed = changedBox(*src, *hovered);
    // With softness 0 a pixel whose centre lies exactly 10 px away stays unchanged. Column 31 has
    // its centre 9 px from 40.5 and column 30 exactly 10, so columns 31 to 49 change, 19 in all.
    EXPECT_EQ(changed, (_Rect<int> {31, 51, 19, 19})); // hard 10 px disc around (40.5, 60.5)
    EXPECT_EQ(c.getWorkingImageUpdateRect(), changed);
    // The read before this one reset the rectangle, so a caller must use what it gets the first
    // time.
    EXPECT_EQ(c.getWorkingImageUpdateRect(), RectZero);
    EXPECT_TRUE(c.cancelPreview());
    EXPECT_EQ(changedBox(*src, *c.getFullResult()), RectZero);
    // The return value tells whether there was a hover dab to remove; here it is already gone.
    EXPECT_FALSE(c.cancelPreview());

    // A stroke takes the hover dab away before painting.
    c.preview(rel(100.f, 20.f), {0.1f, 1.f, 0.f});
    // No beginStroke comes first, so a lone stroke point has to paint by itself. The box must
    // match the earlier hover at the same place, with nothing left from the hover at (100, 20).
    c.addStrokePoint(rel(40.5f, 60.5f), {0.1f, 1.f, 0.f});
    EXPECT_EQ(changedBox(*src, *c.getFullResult()), changed);

    // Once a result was asked for, update rects are in its output pixels (half size here).
    c.getLastResult({0.f, 0.f, float(kW), float(kH)}, {kW / 2, kH / 2}, RectZero);
    // Drained so that the check below sees the next dab alone.
    c.getWorkingImageUpdateRect();
    c.addStrokePoint(rel(30.5f, 80.5f), {0.05f, 1.f, 0.f}); // 5 px disc: 26..34, 76..84
    _Rect<int> out = c.getWorkingImageUpdateRect();
    // Halved, columns 26 to 34 become 13 to 17 and rows 76 to 84 become 38 to 42, so the exclusive
    // ends are 18 and 43. The bounds are one-sided because resampling may touch a little more; the
    // width limit of 8 keeps the report from growing to the whole 80 px output.
    EXPECT_LE(out.x, 13);
    EXPECT_GE(out.right(), 18);
    EXPECT_LE(out.y, 38);
    EXPECT_GE(out.bottom(), 43);
    EXPECT_LE(out.width, 8);
}

TEST(CloneStamp, PartialResultsAndThePreviewMatchAFullRender)
{
    auto src = noiseImage(800, 600);
    CloneAndStampController c(src);
    const _Rect<float> region {50.f, 40.f, 300.f, 200.f};
    const _Size<int> size {150, 100};
    auto first = c.getLastResult(region, size, RectZero);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), size);
    // Clears what is pending, so that update holds just the dab painted below.
    c.getWorkingImageUpdateRect();
    c.setClonePoint({300, 200});
    c.setStampPoint({150, 120});
    c.addStrokePoint({150.f / 800, 120.f / 600}, {0.05f, 1.f, 0.3f});
    _Rect<int> update = c.getWorkingImageUpdateRect();
    ASSERT_FALSE(update.isEmpty());
    auto partial = c.getLastResult(region, size, update);
    ImageDataRGB full(size.width, size.height);
    // The reference is made in one pass from the full result. Patching the update rectangle into
    // the kept image must give the same pixels, otherwise a seam would show at the edge of the
    // patch.
    ASSERT_TRUE(resample(*c.getFullResult(), region, full, ResampleQuality::High, nullptr));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            ASSERT_NEAR(partial->at(x, y).r, full.at(x, y).r, 1e-5f) << x << "," << y;
    // The image handed out before is left as it was.
    EXPECT_NE(changedBox(*first, *partial), RectZero);

    auto preview = c.getPreview();
    ASSERT_TRUE(preview);
    // The preview's size is chosen by the controller, so the reference takes it over instead of
    // assuming one.
    ImageDataRGB expected(preview->width(), preview->height());
    ASSERT_TRUE(resample(*c.getFullResult(), {0.f, 0.f, 800.f, 600.f}, expected, ResampleQuality::High, nullptr));
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_NEAR(preview->at(x, y).b, expected.at(x, y).b, 1e-5f) << x << "," << y;
    EXPECT_FALSE(c.getPreviewUpdateRect().isEmpty());
    // Like the working image's rectangle, the preview's is reset by reading it.
    EXPECT_EQ(c.getPreviewUpdateRect(), RectZero);

    // Empty input gives a controller that paints nothing.
    CloneAndStampController none(nullptr);
    EXPECT_FALSE(none.addStrokePoint({0.5f, 0.5f}, {0.1f, 1.f, 0.f}));
    EXPECT_FALSE(none.getFullResult());
}

TEST(RetouchProcessor, CloneControllerOverTheClampedRenderAndTheImageLayersMasks)
{
    auto picture = ImageDataRGB::create(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            picture->at(x, y) = {x / 20.f, 0.5f, -0.25f}; // beyond 0..1 on both sides
    auto p = test::makeProcessor(picture);
    EXPECT_FALSE(p->imageLayersProcessMask());

    auto controller = p->obtainCloneAndStampController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->getCanvasSize(), (_Size<int> {40, 30}));
    EXPECT_FALSE(controller->processMask());
    auto full = controller->getFullResult();
    // Red is x / 20, so column 10 gives 0.5 and passes unchanged, while column 35 gives 1.75 and
    // is cut to 1. Blue -0.25 is raised to 0.
    EXPECT_FLOAT_EQ(full->at(10, 5).r, 0.5f);
    EXPECT_EQ(full->at(35, 5).r, 1.f);
    EXPECT_EQ(full->at(35, 5).b, 0.f);

    // Two image layers with masks: their union, in canvas pixels.
    for (int k = 0; k < 2; ++k) {
        auto layer = std::make_shared<ImageLayer>(std::make_shared<Image>(test::makeFlat(40, 30, {0.f, 0.f, 0.f})));
        layer->setLevel(1);
        auto settings = layer->transformSettings();
        // Canvas, region and output size are all 40x30, so a mask pixel and a canvas pixel
        // coincide and the positions set below can be looked up directly.
        settings.canvasSize = {40, 30};
        settings.roi = {0.f, 0.f, 40.f, 30.f};
        settings.finalSize = {40, 30};
        layer->setTransformSettings(settings);
        layer->createMaskWithSize({40, 30}, 0.f);
        // Layer 0 marks (5, 7) with 0.5 and layer 1 marks (25, 7) with 0.75. The spots don't
        // overlap, so the union must hold both values unchanged.
        layer->mask()->at(5 + 20 * k, 7) = 0.5f + 0.25f * k;
        p->addLayer(layer);
    }
    auto mask = p->imageLayersProcessMask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), (_Size<int> {40, 30}));
    EXPECT_FLOAT_EQ(mask->at(5, 7), 0.5f);
    EXPECT_FLOAT_EQ(mask->at(25, 7), 0.75f);
    EXPECT_EQ(mask->at(15, 7), 0.f);
}

TEST(RetouchProcessor, LuminosityMaskWeighsTheChannelsAndStaysInRange)
{
    ImageDataRGB img(4, 1);
    img.at(0, 0) = {1.f, 0.f, 0.f};
    img.at(1, 0) = {0.2f, 0.4f, 0.6f};
    img.at(2, 0) = {3.f, 3.f, 3.f};
    // NaN is expected to end up at 1, like values above the range, so that no NaN gets into a
    // mask.
    img.at(3, 0) = {NAN, 0.f, 0.f};
    auto mask = luminosityMask(img);
    ASSERT_TRUE(mask);
    EXPECT_FLOAT_EQ(mask->at(0, 0), 0.2126f);
    // Comes to about 0.0425 + 0.2861 + 0.0433 = 0.372.
    EXPECT_NEAR(mask->at(1, 0), 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 0.6f, 1e-6f);
    EXPECT_EQ(mask->at(2, 0), 1.f);
    EXPECT_EQ(mask->at(3, 0), 1.f);
    // An image without pixels gives a null mask, which callers have to check for.
    EXPECT_FALSE(luminosityMask(ImageDataRGB {}));

    auto p = test::makeProcessor(test::makeFlat(12, 8, {0.5f, 0.5f, 0.5f}));
    auto fromRender = p->obtainLuminosityMask();
    ASSERT_TRUE(fromRender);
    EXPECT_EQ(fromRender->size(), (_Size<int> {12, 8}));
    // The three weights add up to 1, so a grey keeps its own value.
    EXPECT_NEAR(fromRender->at(3, 3), 0.5f, 1e-5f);
}
