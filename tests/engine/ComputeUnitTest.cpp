/*
 * Tests the compute units that keep a working image, a preview and a thumbnail for one source
 * picture. Settings go in through setTransform, images are rendered when asked for, and the tests
 * check which of them survive a change of settings and which are dropped. Changed areas are
 * gathered until an update rectangle is read, which resets it. Image units add a process mask for
 * canvas parts the picture doesn't reach, and mask units work on a mask instead of a picture.
 */
#include "engine/ComputeUnit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kord;

namespace {

using RGBUnit = ImageDataComputeUnit<ImageDataRGB, ImageDataRGB>;
using ConstRGBUnit = ImageDataComputeUnit<ImageDataRGB, const ImageDataRGB>;

// Red holds the column and green the row, so a rendered pixel tells which source place it came
// from. Blue jumps irregularly: (3, 2) gives 27 % 11 = 5.
ImageDataRGB::Ptr ramp(int w, int h)
{
    auto img = ImageDataRGB::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img->at(x, y) = {float(x), float(y), float((x * 7 + y * 3) % 11)};
    return img;
}

// Left out, the region and the output size stay empty, which is enough for tests that look at
// sizes or the preview.
ImageTransformSettings canvas(int w, int h, _Rect<float> roi = {}, _Size<int> finalSize = {})
{
    ImageTransformSettings s;
    s.canvasSize = {w, h};
    s.roi = roi;
    s.finalSize = finalSize;
    return s;
}

} // namespace

TEST(ComputeUnit, ThumbnailAndPreviewSizes)
{
    struct Case {
        int w, h;
        _Size<int> thumb, preview;
    };
    // The preview's longer side is 500 in all three cases, even when that enlarges: 400x300 grows
    // by 1.25 to 500x375. Thumbnails are not enlarged this way, and a 2x2 canvas gives an empty
    // size.
    for (const Case& c : {Case {400, 300, {100, 75}, {500, 375}}, Case {1000, 1000, {120, 120}, {500, 500}},
             Case {2, 2, {0, 0}, {500, 500}}}) {
        RGBUnit unit(ramp(8, 8));
        unit.setTransform(canvas(c.w, c.h));
        EXPECT_EQ(unit.getThumbnailSize(), c.thumb) << c.w;
        EXPECT_EQ(unit.getPreviewSize(), c.preview) << c.w;
    }
    // With a crop the crop rectangle is the canvas.
    RGBUnit unit(ramp(8, 8));
    auto s = canvas(1000, 1000);
    // The crop has the 400x300 shape of the first case above, so its thumbnail must be the same
    // 100x75.
    s.crop = {0.f, {0, 0, 400, 300}};
    unit.setTransform(s);
    EXPECT_EQ(unit.getThumbnailSize(), (_Size<int> {100, 75}));
}

TEST(ComputeUnit, WorkingImageFollowsTheSettingsAndSurvivesEqualOnes)
{
    auto src = ramp(200, 100);
    RGBUnit unit(src);
    unit.setTransform(canvas(200, 100, {20.f, 10.f, 100.f, 50.f}, {50, 25}));
    auto first = unit.workingImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), (_Size<int> {50, 25}));
    EXPECT_NEAR(first->at(0, 0).r, 20.5f, 1e-4f); // mean of source columns 20 and 21
    // A first render counts as a change of the whole image.
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), (_Rect<int> {0, 0, 50, 25}));
    unit.setTransform(canvas(200, 100, {20.f, 10.f, 100.f, 50.f}, {50, 25}));
    // Compares pointers: setting equal settings again must keep the very same image instead of
    // rendering it anew.
    EXPECT_EQ(unit.workingImage(), first);
    // A new output size resizes the kept image; a new region drops it.
    unit.setTransform(canvas(200, 100, {20.f, 10.f, 100.f, 50.f}, {100, 50}));
    ASSERT_TRUE(unit.hasWorkingImage());
    EXPECT_EQ(unit.workingImage()->size(), (_Size<int> {100, 50}));
    // Moving the region by a single pixel is enough to make the kept image useless.
    unit.setTransform(canvas(200, 100, {21.f, 10.f, 100.f, 50.f}, {100, 50}));
    EXPECT_FALSE(unit.hasWorkingImage());

    // Through a whole-pixel translation the pixels arrive exactly.
    auto s = canvas(200, 100, {0.f, 0.f, 200.f, 100.f}, {200, 100});
    // The picture moves by (5, 3), so output pixel (15, 13) shows source pixel (10, 10). Pixel (2,
    // 2) would need source (-3, -1), which doesn't exist, and stays 0.
    s.setTransform(AffineTransform::makeTranslation(5.f, 3.f));
    unit.setTransform(s);
    auto moved = unit.workingImage();
    EXPECT_EQ(moved->at(15, 13).r, 10.f);
    EXPECT_EQ(moved->at(15, 13).g, 10.f);
    EXPECT_EQ(moved->at(2, 2).r, 0.f); // no picture there
    // Affine settings without a transform render nothing instead of raising.
    s.transform.reset();
    unit.setTransform(s);
    std::shared_ptr<ImageDataRGB> blank;
    EXPECT_NO_THROW(blank = unit.workingImage());
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->at(15, 13).r, 0.f);
}

TEST(ComputeUnit, PreviewGoesWithTheTransformKindTransformOrCrop)
{
    RGBUnit unit(ramp(100, 80));
    auto s = canvas(100, 80);
    unit.setTransform(s);
    auto preview = unit.preview();
    ASSERT_TRUE(preview);
    EXPECT_FALSE(unit.getPreviewUpdateRect().isEmpty());
    // Leaves a mark on purpose, so that the empty rectangle after the crop change shows the mark
    // was dropped together with the preview.
    unit.markPreviewUpdatedInRect({1, 1, 2, 2});
    s.roi = {0.f, 0.f, 50.f, 50.f}; // region only: the preview stays
    unit.setTransform(s);
    EXPECT_EQ(unit.preview(), preview);
    s.crop = {0.1f, {10, 10, 50, 40}};
    unit.setTransform(s);
    EXPECT_EQ(unit.getPreviewUpdateRect(), RectZero);
    // The old preview is still held by this test, so a new one can't get the same address and the
    // pointer comparison is reliable.
    EXPECT_NE(unit.preview(), preview);
}

TEST(ComputeUnit, SourceChangesRenderOnlyTheirRectangle)
{
    auto src = ramp(100, 100);
    RGBUnit unit(src);
    unit.setTransform(canvas(100, 100, {0.f, 0.f, 100.f, 100.f}, {50, 50}));
    auto working = unit.workingImage();
    // Made just so that its removal by the source change can be seen below.
    unit.thumbnail();
    unit.getWorkingImageUpdateRect();
    for (int y = 10; y < 15; ++y)
        for (int x = 10; x < 15; ++x)
            src->at(x, y) = {100.f, 100.f, 100.f};
    unit.updateWorkingImage(src, {10, 10, 5, 5});
    // At half size the source range 10 to 15 becomes 5 to 7.5. The expected range 4 to 8 covers it
    // with some room, since pixels beside the change may also take in changed source pixels.
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), (_Rect<int> {4, 4, 4, 4}));
    EXPECT_FALSE(unit.hasThumbnail());
    RGBUnit fresh(src);
    fresh.setTransform(canvas(100, 100, {0.f, 0.f, 100.f, 100.f}, {50, 50}));
    // Compares the image obtained before the change, which must have been patched in place, with
    // one rendered from scratch.
    auto expected = fresh.workingImage();
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_NEAR(working->at(x, y).r, expected->at(x, y).r, 1e-4f) << x << "," << y;

    // Rectangles outside the source, or a source of another size, are ignored.
    unit.updateWorkingImage(src, {-1, 0, 5, 5});
    // This rectangle starts inside but ends at 103, past the 100 px source; it is ignored as a
    // whole and not clipped.
    unit.updateWorkingImage(src, {98, 98, 5, 5});
    unit.updateWorkingImage(ramp(10, 10), {0, 0, 5, 5});
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), RectZero);

    unit.markWorkingImageUpdatedInRect({0, 0, 10, 10});
    unit.markWorkingImageUpdatedInRect({20, 20, 5, 5});
    // Marks are joined into one bounding box: 0 to 10 and 20 to 25 give 0 to 25, including the gap
    // between them.
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), (_Rect<int> {0, 0, 25, 25}));
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), RectZero);

    // A copy has the settings only.
    RGBUnit copy(unit);
    EXPECT_FALSE(copy.image());
    EXPECT_EQ(copy.imageTransformSettings(), unit.imageTransformSettings());
}

TEST(ComputeUnit, TransformedImageFillsAndCentresTheCanvas)
{
    std::shared_ptr<const ImageDataRGB> src = ramp(100, 50);
    ConstRGBUnit unit(src);
    unit.setTransform(canvas(100, 50));
    auto same = unit.transformedImage();
    ASSERT_TRUE(same);
    EXPECT_NE(same.get(), src.get()); // a constant source is copied, not handed out
    EXPECT_EQ(same->at(40, 20).r, 40.f);
    // Drops the kept images so that the next result is rendered for the new canvas.
    unit.clearCache();
    unit.setTransform(canvas(50, 50)); // scale 1: the middle 50 columns
    auto centred = unit.transformedImage();
    ASSERT_EQ(centred->size(), (_Size<int> {50, 50}));
    // Filling 50x50 from 100x50 takes the larger of the scales 0.5 and 1. Half of the columns are
    // then too many, 25 on either side, so the first output column is source column 25.
    EXPECT_NEAR(centred->at(0, 0).r, 25.f, 1e-4f);
}

TEST(ComputeUnit, ImageUnitMakesAProcessMaskWhenTheCanvasLeavesThePicture)
{
    auto image = std::make_shared<Image>(ramp(100, 100));
    ImageComputeUnit unit(image);
    auto s = canvas(100, 100, {0.f, 0.f, 100.f, 100.f}, {100, 100});
    // Under the identity the picture covers the whole canvas, so no mask is needed and none is
    // made.
    s.setTransform(AffineTransform::identity());
    unit.setTransform(s);
    EXPECT_FALSE(unit.processMaskUnit());
    EXPECT_FALSE(unit.getWorkingProcessMask());
    // Moves the middle to the origin, turns by 0.3 radians and moves back, so the picture turns
    // about its centre. The centre stays covered (mask 1) while the canvas corners are uncovered
    // (mask 0).
    s.setTransform(AffineTransform::makeTranslation(-50.f, -50.f).appending(AffineTransform::makeRotation(0.3f)).appending(AffineTransform::makeTranslation(50.f, 50.f)));
    unit.setTransform(s);
    ASSERT_TRUE(unit.processMaskUnit());
    auto mask = unit.getWorkingProcessMask();
    ASSERT_TRUE(mask);
    EXPECT_NEAR(mask->at(50, 50), 1.f, 1e-6f);
    EXPECT_EQ(mask->at(0, 0), 0.f); // a corner the turned picture does not reach
    EXPECT_EQ(unit.getLoadState(), Image::Complete);
    EXPECT_EQ(unit.distortionCorrectionType(), 0);
    EXPECT_EQ(unit.workingImage()->size(), (_Size<int> {100, 100}));

    // Masks: a unit made from a size owns a mask of it.
    MaskComputeUnit masks(_Size<int> {40, 30});
    ASSERT_TRUE(masks.image());
    EXPECT_EQ(masks.image()->size(), (_Size<int> {40, 30}));
    // Copying a mask unit shares the mask, whereas the copied picture unit above came without its
    // image.
    MaskComputeUnit shared(masks);
    EXPECT_EQ(shared.image(), masks.image());

    EXPECT_EQ(roiForWorkingRoi({10.f, 20.f, 5.f, 5.f}, CropDescriptionNone), (_Rect<float> {10.f, 20.f, 5.f, 5.f}));
    _Rect<float> r = roiForWorkingRoi({10.f, 20.f, 5.f, 5.f}, CropDescription {0.f, {5, 5, 50, 50}});
    // With angle 0 the crop's origin is simply subtracted: 10 - 5 = 5 and 20 - 5 = 15.
    EXPECT_NEAR(r.x, 5.f, 1e-4f);
    EXPECT_NEAR(r.y, 15.f, 1e-4f);
}
