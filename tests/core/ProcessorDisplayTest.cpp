/*
 * Drives the display side of a processor (orientation, crop, pixel switches, looks, edited layer)
 * and checks where each change lands: in the engine, in the layer model, in the history and in the
 * posted notifications. A test usually sets a value on the processor, calls settle() to empty the
 * processing queue and give the history its pass, and only then reads the engine or the step
 * names. Notification counts are often read before settle(), which pins down that the processor
 * posts them during the call itself.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"

#include <gtest/gtest.h>

using namespace spine;

namespace {

// An 8 x 6 picture with one adjustment layer, loaded, with a history.
struct DisplayFixture : EditFixture {
    // State 4 lets commands through. With state 1, as a later test shows, rotateFlip leaves the
    // orientation alone, so tests built on this fixture would see no change.
    DisplayFixture() { processor->setLoadedImageState(4); }
    void settle()
    {
        // The queue is emptied first so that the history's pass comes after the queued work. A
        // drain that reports false fails the test instead of letting it read half-finished state.
        EXPECT_TRUE(drain(*processor->imageProcessingQueue()));
        history.pass();
    }
};

// The image size is fixed to the fixture's 8 x 6 canvas, so rectangles passed in are in that
// canvas's units.
std::shared_ptr<QXWCropDescription> crop(const QRectF& rect, double rotation)
{
    auto made = std::make_shared<QXWCropDescription>();
    made->setCropRect(rect);
    made->setRotation(rotation);
    made->setImageSize(QSizeF(8, 6));
    return made;
}

} // namespace

TEST(ProcessorDisplay, RotateAndMirrorFollowTheOrientationTable)
{
    // The states are EXIF orientations. Command 0 turns counterclockwise, 1 clockwise, 2 mirrors
    // left to right and 3 top to bottom. A mirror acts on the picture as displayed, after its
    // current turn: 6 is a quarter turn clockwise, and mirroring that left to right gives the
    // transposition, 5.
    const struct {
        std::uint64_t from, command, to;
    } cases[] = {
        {1, 1, 6},
        {6, 1, 3},
        {3, 1, 8},
        {8, 1, 1}, // clockwise cycle
        {1, 0, 8},
        {8, 0, 3},
        {3, 0, 6},
        {6, 0, 1}, // and back
        {1, 2, 2},
        {2, 2, 1},
        {6, 2, 5},
        {5, 3, 8},
        {7, 3, 6},
        {4, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.command);
        // A new fixture for each row keeps the history empty, so the one expected step can only
        // come from this row's command.
        DisplayFixture f;
        // The starting orientation is set silently, before the recorder exists, so that it adds
        // neither a step nor a count.
        f.processor->setOrientationSilent(c.from);
        NotificationRecorder changed(kQXImageProcessorImageOrientationDidChange);
        f.processor->rotateFlip(c.command);
        EXPECT_EQ(f.processor->orientation(), c.to);
        EXPECT_EQ(changed.count(), 1);
        f.settle();
        EXPECT_EQ(f.engine->orientation(), int(c.to));
        EXPECT_EQ(f.history.names(), QStringList {"Change Orientation"});
        EXPECT_EQ(f.layer->imageOrientation(), c.to);
    }
}

TEST(ProcessorDisplay, OrientationChangesThatAreIgnored)
{
    DisplayFixture f;
    NotificationRecorder changed(kQXImageProcessorImageOrientationDidChange);
    // Valid orientations run from 1 to 8, so 9 and 0 are just outside either end.
    f.processor->setOrientation(9);
    f.processor->setOrientation(0);
    for (std::uint64_t command : {4ull, 99ull})
        f.processor->rotateFlip(command);
    f.settle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(f.history.names().isEmpty());
    EXPECT_EQ(f.processor->orientation(), 1u);

    // The same orientation is no step; while registration is closed a command is dropped.
    f.processor->setOrientation(1);
    f.settle();
    EXPECT_TRUE(f.history.names().isEmpty());
    f.history.manager->registerHistoryWithActionName(QStringLiteral("Other"));
    // No settle() stands between the registration and this command: the history must not have had
    // its pass yet, or the command would no longer meet a closed registration.
    f.processor->rotateFlip(1);
    EXPECT_EQ(f.processor->orientation(), 1u);

    // Before a picture is loaded commands do nothing.
    DisplayFixture fresh;
    fresh.processor->setLoadedImageState(1);
    fresh.processor->rotateFlip(1);
    EXPECT_EQ(fresh.processor->orientation(), 1u);
}

TEST(ProcessorDisplay, AFreshProcessorTakesOrientationOneAsAStep)
{
    DisplayFixture f;
    NotificationRecorder changed(kQXImageProcessorImageOrientationDidChange);
    // This is the first orientation call on the processor, and it counts as a change even though
    // orientation() reads 1 elsewhere without one.
    f.processor->setOrientation(1);
    EXPECT_EQ(changed.count(), 1);
    f.settle();
    EXPECT_EQ(f.history.names(), QStringList {"Change Orientation"});
}

TEST(ProcessorDisplay, CropReachesLayersAndEngineAndClears)
{
    DisplayFixture f;
    NotificationRecorder willChange(kQXImageProcessorCropDescriptionWillChange);
    NotificationRecorder didChange(kQXImageProcessorCropDescriptionDidChange);
    NotificationRecorder restore(kQXImageProcessorWillRestoreFromCropState);
    // Starting from Fit makes the later change to Free visible; the crop is what has to cause it.
    f.layer->setTextureScaleModeAdjustTransform(QXTextureScaleModeFit, false);
    f.history.pass();

    // (2, 1) 4 x 3 with y up on a 6-high canvas is (2, 2) with y down.
    f.processor->setCropDescription(crop(QRectF(2, 1, 4, 3), 0.25));
    f.settle();
    // The flipped y is 6 - (1 + 3) = 2, while x and the size carry over. The angle 0.25 is exact
    // in a float, so the narrowing from double does not upset the equality.
    EXPECT_EQ(f.engine->getCropDescription(), (kord::CropDescription {0.25f, {2, 2, 4, 3}}));
    EXPECT_EQ(willChange.count(), 1);
    EXPECT_EQ(didChange.count(), 1);
    ASSERT_TRUE(f.layer->cropDescription());
    EXPECT_TRUE(f.layer->cropDescription()->isEqual(*crop(QRectF(2, 1, 4, 3), 0.25)));
    // The texture stays where it is.
    EXPECT_EQ(f.layer->textureScaleMode(), QXTextureScaleModeFree);
    EXPECT_EQ(f.history.names().last(), "Crop: Apply");

    // An equal crop is nothing.
    const auto steps = f.history.names().size();
    f.processor->setCropDescription(crop(QRectF(2, 1, 4, 3), 0.25));
    f.settle();
    EXPECT_EQ(f.history.names().size(), steps);
    EXPECT_EQ(didChange.count(), 1);

    f.processor->setCropDescription(nullptr);
    f.settle();
    EXPECT_EQ(restore.count(), 1);
    // Clearing announces itself through the restore notification instead, so this count still
    // stands at the one from the first crop.
    EXPECT_EQ(willChange.count(), 1);
    EXPECT_TRUE(f.engine->getCropDescription().isNone());
    EXPECT_FALSE(f.layer->cropDescription());

    // An identity crop is kept but the engine shows the whole canvas.
    f.processor->setCropDescription(crop(QRectF(0, 0, 8, 6), 0));
    f.settle();
    EXPECT_TRUE(f.processor->cropDescription());
    EXPECT_TRUE(f.engine->getCropDescription().isNone());
}

TEST(ProcessorDisplay, SwitchesReachTheEngineOnlyWhenTheyChange)
{
    DisplayFixture f;
    NotificationRecorder clipping(kQXImageProcessorShowClippingDidChange);
    NotificationRecorder mask(kQXImageProcessorMaskVisibilityDidChange);

    f.processor->setShowHotPixels(false);
    f.processor->setShowColdPixels(false);
    f.processor->setShowMask(false);
    EXPECT_EQ(clipping.count(), 0);
    EXPECT_EQ(mask.count(), 0);

    f.processor->setShowHotPixels(true);
    f.processor->setShowColdPixels(true);
    f.processor->setShowMask(true);
    f.settle();
    // Hot and cold pixels share one notification, so switching both on gives two; the mask has its
    // own.
    EXPECT_EQ(clipping.count(), 2);
    EXPECT_EQ(mask.count(), 1);
    EXPECT_TRUE(f.engine->getShowHotPixels());
    EXPECT_TRUE(f.engine->getShowColdPixels());
    EXPECT_TRUE(f.processor->showMask());

    const struct {
        std::uint64_t type;
        int engine;
    } overlays[] = {{2, 2}, {1, 1}, {5, 0}, {0, 0}};
    for (const auto& o : overlays) {
        SCOPED_TRACE(o.type);
        f.processor->setOverlayPixelsType(o.type);
        f.settle();
        EXPECT_EQ(f.processor->overlayPixelsType(), o.type);
        EXPECT_EQ(f.engine->getOverlayPixelsType(), o.engine);
    }
}

TEST(ProcessorDisplay, ALookGoesToTheGivenLayerOrTheActiveOne)
{
    DisplayFixture f;
    const QXLayerList look = {QXIPLayerFactory::layer(), QXIPLayerFactory::layer()};
    f.processor->applyPresetWithLayersPresetUUIDOnLayer(look, QStringLiteral("look-1"), f.layer);
    EXPECT_EQ(f.layer->subLayers(), look);
    EXPECT_EQ(f.layer->presetUUID(), "look-1");

    f.processor->setActiveLayerAndSkipStateDidChangeNotification(f.layer, false);
    ASSERT_EQ(f.processor->activeLayer(), f.layer);
    // A null layer means the active one. The empty list replaces the two sublayers of the first
    // look, which proves that this call reached the same layer.
    f.processor->applyPresetWithLayersPresetUUIDOnLayer({}, QStringLiteral("look-2"), nullptr);
    EXPECT_TRUE(f.layer->subLayers().isEmpty());
    EXPECT_EQ(f.layer->presetUUID(), "look-2");
}

namespace {

// A processor that lets no layer be painted.
class LockedProcessor : public QXKordProcessor {
public:
    LockedProcessor() = default;
    bool canEditLayer(const std::shared_ptr<QXIPLayer>&) const override { return false; }
};

} // namespace

TEST(ProcessorDisplay, TheEditedLayerChangesOnlyWhereTheProcessorAllowsIt)
{
    auto engine = engineProcessor({engineAdjustmentLayer(0)});
    auto locked = QXKordProcessor::makeWithKordProcessor<LockedProcessor>(engine);
    NotificationRecorder will(kQXImageProcessorEditedLayerWillChange);
    // The refusal has to come before the first notification, otherwise observers would prepare for
    // a change that never happens.
    locked->setEditedLayer(locked->layers().value(0));
    EXPECT_FALSE(locked->editedLayer());
    EXPECT_EQ(will.count(), 0);

    DisplayFixture f;
    NotificationRecorder did(kQXImageProcessorEditedLayerDidChange);
    f.processor->setEditedLayer(f.layer);
    // Setting the layer already being edited posts nothing. The recorder made for the locked
    // processor is still counting, and the single will-change it reports comes from this fixture.
    f.processor->setEditedLayer(f.layer);
    EXPECT_EQ(f.processor->editedLayer(), f.layer);
    EXPECT_EQ(will.count(), 1);
    EXPECT_EQ(did.count(), 1);
    drain(*locked->imageProcessingQueue());
}
