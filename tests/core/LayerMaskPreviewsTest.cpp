// The pictures a mask hands to the preview canvas while it is painted, and the stroke
// announcement that follows them.

#include "MaskTestSupport.h"

#include "core/ImageProcessing/Image/QXImageProtocol.h"

#include <gtest/gtest.h>

using namespace masks;

namespace {

// Holds one callback call as plain values. The picture is reduced to whether there was one, so the
// log keeps no image alive and its entries compare easily.
struct Delivery {
    QString kind;
    bool hasImage = false;
    QRectF roi;
    QSizeF size;
    QRectF changed;
};

// Installs the three callbacks, each recording into `log` in the order of delivery.
void recordPreviews(QXLayerMask& mask, std::vector<Delivery>& log)
{
    // Makes one callback per kind. The kind is copied into it but the log is held by reference, so
    // the log has to outlive the last delivery; the tests settle the queue before reading it.
    auto recorder = [&log](const QString& kind) {
        return [&log, kind](const std::shared_ptr<QXImageProtocol>& image, const QRectF& roi, const QSizeF& size,
                   const QRectF& changed) { log.push_back({kind, bool(image), roi, size, changed}); };
    };
    mask.setUpdatePreviewCallback(recorder("rendered"));
    mask.setUpdateMaskPreviewCallback(recorder("mask"));
    mask.setUpdateLowResMaskPreviewCallback(recorder("lowres"));
}

// Counts the notifications whose change type is a stroke. Creating or loading a mask may post the
// same notification with another type, and those add 0.
int strokeAnnouncements(const spine::NotificationRecorder& recorder)
{
    int n = 0;
    for (const auto& note : recorder.notifications())
        n += note.userInfo.value(kQXLayerMaskChangeType) == kQXLayerMaskStroke ? 1 : 0;
    return n;
}

} // namespace

TEST(LayerMaskPreviews, ABatchThatChangesTheMaskDeliversItsPicturesThenAnnouncesTheStroke)
{
    MaskFixture f;
    f.layer->createMask();
    f.mask->setRoi(QRectF(0, 0, 40, 30));
    f.mask->setSize(QSizeF(40, 30));
    std::vector<Delivery> log;
    recordPreviews(*f.mask, log);
    spine::NotificationRecorder changes(kQXLayerMaskDidChangeNotification);

    f.mask->beginStrokeUpdatePreview(true);
    f.settle();
    // An assertion rather than an expectation, because the lines below index into the log and
    // would read past its end if nothing had arrived.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "rendered");
    EXPECT_TRUE(log[0].hasImage);
    EXPECT_TRUE(log[0].changed.isNull()) << "the whole region at the beginning";

    f.mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness({0.5, 0.5}, 0.1, 100, 0);
    f.settle();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].kind, "mask");
    EXPECT_EQ(log[2].kind, "rendered");
    EXPECT_EQ(log[3].kind, "lowres");
    // Covers entries 1 and 2, the mask and rendered pictures, which carry the region set above.
    // Entry 3 is the low-resolution one and is checked apart.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(log[i].hasImage) << log[i].kind.toStdString();
        EXPECT_EQ(log[i].roi, QRectF(0, 0, 40, 30));
        EXPECT_EQ(log[i].size, QSizeF(40, 30));
    }
    EXPECT_EQ(log[3].size, QSizeF()) << "the low-resolution update names no region";
    EXPECT_EQ(strokeAnnouncements(changes), 1);
    f.mask->endStroke();
}

TEST(LayerMaskPreviews, NoCallbacksOrNothingVisibleMeansNoPicturesAndNoAnnouncement)
{
    MaskFixture f;
    f.layer->createMask();
    f.mask->setRoi(QRectF(0, 0, 40, 30));
    f.mask->setSize(QSizeF(40, 30));
    spine::NotificationRecorder changes(kQXLayerMaskDidChangeNotification);
    f.mask->beginStroke();
    f.mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness({0.5, 0.5}, 0.1, 100, 0);
    f.settle();
    EXPECT_EQ(strokeAnnouncements(changes), 0);
    // The relative point (0.5, 0.5) on the 40 by 30 mask is pixel (20, 15), so drawing is shown to
    // go on without callbacks.
    EXPECT_GT(f.engineMask()->at(20, 15), 0.f) << "the point is still drawn";
    f.mask->endStroke();

    MaskFixture g;
    g.layer->createMask();
    g.mask->setRoi(QRectF(0, 0, 10, 10)); // the bottom left corner
    g.mask->setSize(QSizeF(10, 10));
    // What changed before drawing began (the new mask) was read by the canvas's region preview.
    g.queue().sync([&g] { g.layer->cppLayer()->getWorkingMaskUpdateRect(); });
    std::vector<Delivery> log;
    recordPreviews(*g.mask, log);
    spine::NotificationRecorder gChanges(kQXLayerMaskDidChangeNotification);
    g.mask->beginStroke();
    // On a 40 pixel wide mask 0.9 is x = 36, well to the right of the region that ends at 10, and
    // the brush is far too small to reach back into it.
    g.mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness({0.9, 0.9}, 0.03, 100, 0);
    g.settle();
    EXPECT_TRUE(log.empty()) << log.size() << " deliveries for a change outside the region";
    EXPECT_EQ(strokeAnnouncements(gChanges), 0);
    g.mask->endStroke();
}

TEST(LayerMaskPreviews, LowResolutionUpdateWithoutAMaskAndEngineSizes)
{
    MaskFixture f;
    // Starts with a non-null rectangle, so that the null check at the end proves the call
    // overwrote it.
    QRectF changed(1, 2, 3, 4);
    std::shared_ptr<QXImageProtocol> image;
    f.queue().sync([&] { image = f.mask->obtainLowResMaskPreviewUpdate(&changed); });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSizeF(500, 500));
    EXPECT_TRUE(changed.isNull());

    // The fractions are cut off, not rounded: rounding would give 100 and 51.
    EXPECT_EQ(QXLayerMask::kordSizeFromSize({99.9, 50.5}), (kord::_Size<int> {99, 50}));
}
