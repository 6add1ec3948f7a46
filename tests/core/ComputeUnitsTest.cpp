/*
 * Checks the sizes, rectangle mapping and change tracking of the compute units, which turn a
 * source image and transform settings into a working image, a preview and a thumbnail. A test
 * builds a source with ramp() and settings with canvas(), passes the settings to setTransform and
 * then reads images or rectangles. The pending update rectangle is state inside the unit: changes
 * add to it and reading clears it, so the order of the checks matters.
 */
#include "core/ImageProcessing/ComputeUnits/QXComputeUnits.h"

#include <gtest/gtest.h>

#include <string>

using namespace kord;

namespace {

// Red holds x and green holds y, unscaled, so a pixel's value tells where it came from.
ImageDataRGB::Ptr ramp(int w, int h)
{
    auto img = ImageDataRGB::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img->at(x, y) = {float(x), float(y), 1.f};
    return img;
}

ImageTransformSettings canvas(int w, int h, _Rect<float> roi = {}, _Size<int> finalSize = {})
{
    ImageTransformSettings s;
    s.canvasSize = {w, h};
    s.roi = roi;
    s.finalSize = finalSize;
    return s;
}

// A template, so that the same table runs against each unit type. Sizes follow the canvas, not the
// 8 x 8 source. The longer preview side is 500 even for a 2 x 2 canvas. The thumbnails fit a
// quarter of the canvas held to 120: 400 gives 100, 1000 gives 120 and 2 gives 0. An empty canvas
// gives empty sizes.
template<class Unit>
void expectSizes(Unit& unit, const char* member)
{
    struct Case {
        int w, h;
        _Size<int> thumbnail, preview;
    };
    for (const Case& c : {Case {400, 300, {100, 75}, {500, 375}}, Case {300, 400, {75, 100}, {375, 500}},
             Case {1000, 1000, {120, 120}, {500, 500}}, Case {2, 2, {0, 0}, {500, 500}}, Case {0, 0, {0, 0}, {0, 0}}}) {
        unit.setTransform(canvas(c.w, c.h));
        EXPECT_EQ(unit.getThumbnailSize(), c.thumbnail) << member << " " << c.w << "x" << c.h;
        EXPECT_EQ(unit.getPreviewSize(), c.preview) << member << " " << c.w << "x" << c.h;
        EXPECT_EQ(unit.getPreviewRoi(), (_Rect<float> {0.f, 0.f, float(c.w), float(c.h)})) << member;
    }
}

} // namespace

TEST(ComputeUnits, EveryMemberSizesItsThumbnailAndPreviewAlike)
{
    QXImageDataComputeUnit rgb(ramp(8, 8));
    expectSizes(rgb, "rgb");
    QXConstImageDataComputeUnit constant(ramp(8, 8));
    expectSizes(constant, "const");
    QXMaskComputeUnit mask(_Size<int> {8, 8});
    expectSizes(mask, "mask");
    QXImageComputeUnit image(std::make_shared<Image>(ramp(8, 8)));
    expectSizes(image, "image");

    // The made images have those sizes.
    QXImageDataComputeUnit unit(ramp(400, 300));
    unit.setTransform(canvas(400, 300));
    ASSERT_TRUE(unit.thumbnail());
    EXPECT_EQ(unit.thumbnail()->size(), (_Size<int> {100, 75}));
    ASSERT_TRUE(unit.preview());
    EXPECT_EQ(unit.preview()->size(), (_Size<int> {500, 375}));
    EXPECT_EQ(unit.getPreviewUpdateRect(), (_Rect<int> {0, 0, 500, 375}));
}

TEST(ComputeUnits, SourceRectanglesMapToOutputRectangles)
{
    QXImageDataComputeUnit unit(ramp(100, 100));
    unit.setTransform(canvas(100, 100, {0.f, 0.f, 100.f, 100.f}, {50, 50}));
    struct Case {
        _Rect<int> source, working;
    };
    // The output is half the canvas, so source 10 to 15 covers 5 to 7.5, and the expected 4 to 8
    // leaves a margin for pixels that blend with their neighbours. At the far edge the result is
    // cut to the output, and a rectangle wholly outside gives RectZero.
    for (const Case& c : {Case {{10, 10, 5, 5}, {4, 4, 4, 4}}, Case {{0, 0, 100, 100}, {0, 0, 50, 50}},
             Case {{98, 98, 2, 2}, {48, 48, 2, 2}}, Case {{200, 200, 5, 5}, RectZero}})
        EXPECT_EQ(unit.workingRectForRect(c.source), c.working) << c.source.x;
    // 100 x 100 canvas: the preview is 500 x 500.
    EXPECT_EQ(unit.previewRectForRect({10, 10, 5, 5}), (_Rect<int> {45, 45, 35, 35}));

    // A change marks the working rectangle; marks gather; a read resets.
    unit.workingImage();
    // The first rendering counts as a change of the whole output; reading it here clears it for
    // the next check.
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), (_Rect<int> {0, 0, 50, 50}));
    unit.updateWorkingImage(unit.image(), {10, 10, 5, 5});
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), (_Rect<int> {4, 4, 4, 4}));
    unit.markWorkingImageUpdatedInRect({0, 0, 10, 10});
    unit.markWorkingImageUpdatedInRect({20, 20, 5, 5});
    // Marks gather into one bounding rectangle, which also covers the unmarked area between the
    // two.
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), (_Rect<int> {0, 0, 25, 25}));
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), RectZero);

    // Changes outside the source, with a negative origin or of another size are ignored.
    unit.updateWorkingImage(unit.image(), {-1, 0, 5, 5});
    // 96 + 5 = 101 goes one pixel past the 100 wide source, and the change is dropped whole, not
    // clipped.
    unit.updateWorkingImage(unit.image(), {96, 0, 5, 5});
    unit.updateWorkingImage(ramp(50, 50), {0, 0, 5, 5});
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), RectZero);
}

TEST(ComputeUnits, AnUpdateWithoutASourceIsIgnored)
{
    QXImageDataComputeUnit unit;
    unit.setTransform(canvas(20, 20, {0.f, 0.f, 20.f, 20.f}, {20, 20}));
    // Output is captured because the message searched for below would be the only sign that an
    // update without a source had got too far.
    testing::internal::CaptureStdout();
    unit.updateWorkingImage(ramp(20, 20), {0, 0, 5, 5});
    unit.updatePreview(ramp(20, 20), {0, 0, 5, 5});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Should not be here."), std::string::npos);
    EXPECT_FALSE(unit.image()); // the data is not taken as a source
    EXPECT_EQ(unit.getWorkingImageUpdateRect(), RectZero);
    EXPECT_FALSE(unit.workingImage());

    // A copy takes the settings only.
    QXImageDataComputeUnit source(ramp(20, 20));
    source.setTransform(canvas(20, 20, {0.f, 0.f, 20.f, 20.f}, {10, 10}));
    QXImageDataComputeUnit copy(source);
    EXPECT_FALSE(copy.image());
    EXPECT_EQ(copy.imageTransformSettings(), source.imageTransformSettings());
    copy.updateWorkingImage(source.image(), {0, 0, 4, 4});
    EXPECT_FALSE(copy.image());
}

TEST(ComputeUnits, AffineSettingsWithoutATransformRenderNothing)
{
    auto settings = canvas(40, 30, {0.f, 0.f, 40.f, 30.f}, {40, 30});
    settings.transformKind = 1; // no transform given
    QXImageDataComputeUnit unit(ramp(40, 30));
    unit.setTransform(settings);
    std::shared_ptr<ImageDataRGB> working, preview, thumbnail, whole;
    ASSERT_NO_THROW({
        working = unit.workingImage();
        preview = unit.preview();
        thumbnail = unit.thumbnail();
        whole = unit.transformedImage();
    });
    for (const auto& image : {working, preview, thumbnail, whole}) {
        ASSERT_TRUE(image);
        // The ramp's red at the far corner is 39, so 0 shows that nothing was drawn, although the
        // images themselves are still made.
        EXPECT_EQ(image->at(image->width() - 1, image->height() - 1).r, 0.f);
    }
    ASSERT_NO_THROW(unit.updateWorkingImage(unit.image(), {0, 0, 10, 10}));

    // The engine-image unit asks for a process mask and renders it the same way.
    QXImageComputeUnit image(std::make_shared<Image>(ramp(40, 30)));
    ASSERT_NO_THROW(image.setTransform(settings));
    ASSERT_NO_THROW(image.getWorkingProcessMask());
    ASSERT_NO_THROW(image.workingImage());
}
