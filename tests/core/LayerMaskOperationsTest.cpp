// The layer's mask operations: switching, creating, replacing, reading and testing the engine
// mask, its fitted size, the coloured mask picture and the region preview.

#include "MaskTestSupport.h"

#include "common/TestSupport.h"

#include "core/ImageProcessing/Image/QXImageProtocol.h"
#include "core/ImageProcessing/Masks/QXIPMask.h"

#include <QCoreApplication>

#include <atomic>

#include <gtest/gtest.h>

using namespace masks;

namespace {

// Builds a mask with one 32-bit float per pixel: 40 x 30 gives 1200 floats in 4800 bytes. The
// buffer starts uninitialised, so the fill has to cover all w * h values.
std::shared_ptr<QXIPMask> uniformMask(int w, int h, float value)
{
    QByteArray bytes(qsizetype(w) * h * 4, Qt::Uninitialized);
    auto* v = reinterpret_cast<float*>(bytes.data());
    std::fill(v, v + w * h, value);
    return std::make_shared<QXIPMask>(bytes, QSizeF(w, h));
}

} // namespace

TEST(LayerMaskOperations, SwitchingTheMask)
{
    MaskFixture f;
    spine::NotificationRecorder switched(QXLayerMaskDidChangeEnabledStateNotification);
    // Setting the current value again must post no notification and add no history entry.
    f.layer->setMaskEnabled(f.layer->maskEnabled());
    f.settle();
    EXPECT_EQ(switched.count(), 0);
    EXPECT_TRUE(f.history.names().isEmpty());

    // Derived from the current state, so the test holds whichever state the fixture starts in.
    const bool wanted = !f.layer->maskEnabled();
    f.layer->setMaskEnabled(wanted);
    f.settle();
    EXPECT_EQ(switched.count(), 1);
    EXPECT_EQ(f.history.names(), QStringList {wanted ? "Layer 1: Mask Enabled" : "Layer 1: Mask Disabled"});
    // Starts as the opposite of the expected value, so the check fails if the block on the queue
    // doesn't store a result. The engine flag is read on the processing queue, where it is in step
    // with earlier queued changes.
    bool engineUses = !wanted;
    f.queue().sync([&] { engineUses = f.layer->cppLayer()->isUseMask(); });
    EXPECT_EQ(engineUses, wanted);
}

TEST(LayerMaskOperations, CreatingReplacingAndReadingTheMask)
{
    MaskFixture f;
    f.layer->createMask();
    ASSERT_TRUE(f.engineMask()) << "createMask returns after the engine mask exists";
    EXPECT_EQ(f.engineMask()->size(), (kord::_Size<int> {40, 30}));

    MaskFixture g;
    {
        // While the queue is held, the engine mask can't be made there, so a true hasMask() must
        // come from the layer's own state. The scope has to close before settle(), which needs the
        // queue to run again.
        spine::QueueBlocker busy(g.queue());
        g.layer->createMaskAndFillWithSync(1.0, false);
        EXPECT_TRUE(g.layer->hasMask()) << "at once, before the engine mask";
    }
    g.settle();
    // A fill of 1.0 leaves no zero pixel, which shows that the queued fill reached the engine.
    EXPECT_EQ(g.engineMask()->zeroPixelsCount(), 0u);

    auto plain = uniformMask(40, 30, 0.25f);
    QByteArray values = plain->buffer();
    // Rows are 40 values wide, so index 41 is 1 * 40 + 1, the pixel at x 1, y 1 that is read from
    // the engine below. One differing pixel off the diagonal's start also reveals a shifted copy.
    reinterpret_cast<float*>(values.data())[41] = 0.75f;
    plain->setBuffer(values);
    bool called = false;
    f.layer->applyMaskWithCallback(plain, [&called] { called = true; });
    f.settle();
    EXPECT_TRUE(called);
    auto back = f.layer->getMask();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), QSizeF(40, 30));
    EXPECT_EQ(back->buffer(), values);
    EXPECT_EQ(f.engineMask()->at(1, 1), 0.75f);

    called = false;
    // The buffer is filled but the width is 0. Such a mask is ignored, yet the callback still
    // runs, so a caller waiting for it isn't left hanging.
    f.layer->applyMaskWithCallback(std::make_shared<QXIPMask>(values, QSizeF(0, 30)), [&called] { called = true; });
    f.settle();
    EXPECT_TRUE(called);
    EXPECT_EQ(f.engineMask()->at(1, 1), 0.75f) << "a mask without a size changes nothing";

    spine::NotificationRecorder changed(kQXLayerMaskDidChangeNotification, std::shared_ptr<QXLayerMaskProtocol>(f.mask));
    called = false;
    // A default-constructed mask, unlike the zero-width one above, removes the engine mask and
    // clears hasMask().
    f.layer->applyMaskWithCallback(std::make_shared<QXIPMask>(), [&called] { called = true; });
    f.settle();
    EXPECT_TRUE(called);
    EXPECT_FALSE(f.engineMask());
    EXPECT_FALSE(f.layer->hasMask());
    // At least one report is required; the exact number is left open.
    EXPECT_GE(changed.count(), 1);
    EXPECT_FALSE(f.layer->getMask()) << "no mask: none";
}

TEST(LayerMaskOperations, EmptinessOfTheMask)
{
    struct Case {
        float fill;
        float one;
        bool empty;
    };
    // A mask counts as empty when no value is above zero. Negative values therefore stay empty,
    // while a single 0.001 among 1200 zeros is enough to make it non-empty.
    const Case cases[] = {{0.f, 0.f, true}, {-0.5f, -0.1f, true}, {0.f, 0.001f, false}, {1.f, 1.f, false}};
    for (const Case& c : cases) {
        // A new fixture for each case, because the first check needs a layer that has never had a
        // mask.
        MaskFixture f;
        EXPECT_TRUE(f.layer->isMaskEmpty()) << "no mask";
        auto m = uniformMask(40, 30, c.fill);
        QByteArray values = m->buffer();
        reinterpret_cast<float*>(values.data())[7] = c.one;
        m->setBuffer(values);
        f.layer->applyMaskWithCallback(m, nullptr);
        f.settle();
        EXPECT_EQ(f.layer->isMaskEmpty(), c.empty) << c.fill << " with one " << c.one;
    }
}

TEST(LayerMaskOperations, FittedSizes)
{
    MaskFixture f(40, 30);
    f.layer->createMask();
    struct Case {
        QSizeF fit;
        QSizeF want;
    };
    // The 40 x 30 mask keeps its proportions inside the given box. For 100 x 50 the smaller scale
    // is 50 / 30, giving 66.7 x 50, rounded to 67 x 50; for 20 x 100 it is 20 / 40, giving 20 x
    // 15. For 0.1 x 0.1 the result is raised to 1 x 1, so no side becomes zero.
    const Case cases[] = {{{100, 50}, {67, 50}}, {{0.1, 0.1}, {1, 1}}, {{40, 30}, {40, 30}}, {{20, 100}, {20, 15}}};
    for (const Case& c : cases) {
        QSizeF got;
        f.queue().sync([&] { got = f.layer->maskFittedSize(c.fit); });
        EXPECT_EQ(got, c.want) << c.fit.width() << " x " << c.fit.height();
    }
    // Atomic because the completion may run on another thread than the one that reads the flag.
    std::atomic<bool> answered {false};
    f.layer->getMaskFittedToSizeCompletion({100, 50}, [&answered](const QSizeF& size) { answered = size == QSizeF(67, 50); });
    f.settle();
    EXPECT_TRUE(answered);
}

TEST(LayerMaskOperations, ColouredMaskPicture)
{
    MaskFixture f;
    // With no mask yet and a zero width there is no picture, and the result is null.
    EXPECT_FALSE(f.layer->getMaskImageWithBackgroundColorForegroundColorFittedToSize(Qt::black, Qt::white, {0, 20}));

    struct Case {
        float value;
        int grey;
    };
    // Mask values are limited to the range 0 to 1 before colouring, so 1.5 gives 255 and -0.2
    // gives 0. A value of 0.5 falls at 127.5, hence the tolerance of one step below. Between black
    // and white the red channel can stand for the grey level.
    for (const Case c : {Case {1.5f, 255}, Case {-0.2f, 0}, Case {0.5f, 127}}) {
        f.layer->applyMaskWithCallback(uniformMask(40, 30, c.value), nullptr);
        f.settle();
        auto image = f.layer->getMaskImageWithBackgroundColorForegroundColorFittedToSize(Qt::black, Qt::white, {40, 30});
        ASSERT_TRUE(image) << c.value;
        const QImage bitmap = image->CGImage();
        EXPECT_EQ(bitmap.size(), QSize(40, 30));
        EXPECT_NEAR(qRed(bitmap.pixel(20, 15)), c.grey, 1) << c.value;
        EXPECT_EQ(qAlpha(bitmap.pixel(20, 15)), 255);
    }

    // Called on the processing queue itself it answers instead of waiting for itself.
    std::atomic<bool> done {false};
    std::shared_ptr<QXImageProtocol> onQueue;
    // The block captures locals by reference and writes `onQueue` on the queue, so the test may
    // read it only after the drain.
    f.queue().async([&] {
        onQueue = f.layer->getMaskImageWithBackgroundColorForegroundColorFittedToSize(Qt::black, Qt::red, {20, 15});
        done = true;
    });
    ASSERT_TRUE(spine::drain(f.queue()));
    EXPECT_TRUE(done);
    EXPECT_TRUE(onQueue);
}

TEST(LayerMaskOperations, RegionPreviewKeepsOnlyTheLatestRequest)
{
    MaskFixture f;
    f.layer->createMaskAndFillWithSync(1.0, true);
    int first = 0, second = 0;
    std::shared_ptr<QXImageProtocol> maskImage, previewImage;
    {
        // Both requests are made while the queue is held, so the first is still waiting when the
        // second replaces it. Its handler is then never called, not even with an empty result.
        spine::QueueBlocker busy(f.queue());
        f.layer->obtainMaskPreviewAtRoiSizeCompletionHandler(QRectF(0, 0, 40, 30), QSizeF(20, 15),
            [&first](const auto&, const QRectF&, const QSizeF&, const auto&) { ++first; });
        f.layer->obtainMaskPreviewAtRoiSizeCompletionHandler(QRectF(0, 0, 40, 30), QSizeF(20, 15),
            [&](const auto& mask, const QRectF&, const QSizeF&, const auto& preview) {
                ++second;
                maskImage = mask;
                previewImage = preview;
            });
    }
    f.settle();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    ASSERT_TRUE(maskImage);
    EXPECT_EQ(maskImage->size(), QSizeF(20, 15));
    ASSERT_TRUE(previewImage);

    // A layer without a mask still answers with two pictures: the mask picture has the requested
    // 20 x 15, while the preview is 500 x 500 whatever size was asked for.
    MaskFixture g;
    std::shared_ptr<QXImageProtocol> noMask, noPreview;
    g.layer->obtainMaskPreviewAtRoiSizeCompletionHandler(QRectF(0, 0, 40, 30), QSizeF(20, 15),
        [&](const auto& mask, const QRectF&, const QSizeF&, const auto& preview) {
            noMask = mask;
            noPreview = preview;
        });
    g.settle();
    ASSERT_TRUE(noMask);
    ASSERT_TRUE(noPreview);
    EXPECT_EQ(noMask->size(), QSizeF(20, 15));
    EXPECT_EQ(noPreview->size(), QSizeF(500, 500));
}

TEST(LayerMaskOperations, ADuplicateCarriesTheMaskItsStrokesAndItsSwitch)
{
    MaskFixture f;
    f.layer->createMaskAndFillWithSync(0.0, true);
    f.settle();
    f.stroke({{0.2, 0.5}, {0.7, 0.4}});
    f.settle();
    f.layer->setMaskEnabled(true);
    f.settle();
    const auto painted = f.engineMask();
    ASSERT_TRUE(painted);

    f.processor->duplicateLayer(f.layer);
    f.settle();
    // The duplicate is found at index 1, after the original at index 0.
    auto copy = f.processor->layers().value(1);
    ASSERT_TRUE(copy && copy != f.layer);
    EXPECT_TRUE(copy->hasMask());
    EXPECT_TRUE(copy->maskEnabled());
    EXPECT_EQ(copy->mask()->historyMaskName(), f.mask->historyMaskName());
    EXPECT_EQ(copy->mask()->brushStack(), f.mask->brushStack());
    kord::MaskImage::Ptr copied;
    // The engine mask is copied by value on the queue, so the comparison can run outside it
    // without touching live engine data. The engine layer is fetched by the capture, on the
    // calling thread.
    f.queue().sync([&copied, cpp = copy->cppLayer()] {
        if (cpp && cpp->mask())
            copied = std::make_shared<kord::MaskImage>(*cpp->mask());
    });
    ASSERT_TRUE(copied);
    EXPECT_EQ(firstDifference(copied.get(), painted.get()), "");
}

TEST(LayerMaskOperations, AMirrorRefreshesItsEngineMaskWhenTheSourceMaskChanges)
{
    MaskFixture f;
    f.layer->createMaskAndFillWithSync(0.0, true);
    f.settle();
    auto copy = QXKordProcessor::makeWithImageProcessor(*f.processor);
    auto mirror = copy->layers().value(0);
    ASSERT_TRUE(mirror && mirror->syncWithLayer(f.layer));
    auto engineLayer = mirror->cppLayer();
    ASSERT_TRUE(engineLayer);
    // Switched off on purpose: when the flag is later true, the refresh after the stroke must have
    // set it.
    copy->imageProcessingQueue()->sync([engineLayer] { engineLayer->setUseMask(false); });

    f.stroke({{0.2, 0.5}, {0.6, 0.5}});
    f.settle();
    // The refresh crosses from one processor to the other, so settling the source is not enough
    // and the copy's state is polled.
    EXPECT_TRUE(heliant::test::waitUntil([&] {
        bool used = false;
        copy->imageProcessingQueue()->sync([&used, engineLayer] { used = engineLayer->isUseMask(); });
        return used;
    }));
    spine::drain(*copy->imageProcessingQueue());
}
