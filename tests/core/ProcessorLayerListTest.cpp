/*
 * Drives the processor's ordered layer list through its public calls (create, add, move,
 * duplicate, remove, merge, stamp, apply) and checks the outcome from several sides. A typical
 * test builds a fixture, makes one call, settles, then compares the model's list, the names of the
 * history steps and, through engineFollowsModel, the engine's own layers. Positions count from 0
 * at the bottom, so a higher index lies above a lower one. Notification recorders are created
 * after the fixture is set up, so that their counts belong to the call under test. Merging answers
 * through a callback, which has to arrive before the fixture is settled and the list is read.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Effects/QXSharpenParameters.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/Settings/QXLayerSettings.h"
#include "engine/effects/BasicEffects.h"

#include <QCoreApplication>
#include <QThread>
#include <QTransform>

#include <cmath>

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

// An adjustment layer whose exposure effect doubles the picture `stops` times.
QXKordLayerHandle exposureLayer(float stops)
{
    // The parameter list is a local variable, so the changed value takes effect through
    // setParameters. Two stops mean a factor of 2 x 2 = 4, which the merge test relies on to
    // notice a layer that should not have been rendered.
    auto layer = engineAdjustmentLayer(0, {}, {kord::ExposureEffectID});
    auto effect = layer->effectAtIndex(0);
    auto parameters = effect->getCurrentParameters();
    parameters.at(0).setValue(stops);
    effect->setParameters(parameters);
    return layer;
}

// The shared layer-list fixture, with the information of the last history step.
struct ListFixture : LayerListFixture {
    using LayerListFixture::LayerListFixture;
    // Needs at least one history step, because last() must not be called on an empty list. A step
    // without additional info gives an invalid QVariant, whose text is empty.
    QVariant lastStepInfo() const
    {
        return history.manager->historyDictsArray().last().toMap().value("additionalInfo");
    }
};

// A missing key gives a default-constructed set, so a wrong key shows up as a failed comparison
// and not as a crash.
QXIndexSet indexesIn(const platform::Notification& notification, const QString& key)
{
    return notification.userInfo.value(key).value<QXIndexSet>();
}

} // namespace

TEST(ProcessorLayerList, NumberedNamesContinueAfterTheHighestInUse)
{
    // One row: the names already in the list, the base name asked for, the number to use when no
    // existing name matches, and the full name that should come back.
    struct Case {
        QStringList existing;
        QString base;
        std::uint64_t start;
        QString expected;
    };
    // Only "base, space, number" counts as a numbered name. With 1 and 3 in use the answer is 4,
    // not the free 2, and both "x" and "5" without the space are passed over, which leaves the
    // start number. The start is also no offset: "photo.jpg 2" with start 2 gives 3.
    const Case cases[] = {
        {{}, "Adjustment Layer", 1, "Adjustment Layer 1"},
        {{"Adjustment Layer 1", "Adjustment Layer 3"}, "Adjustment Layer", 1, "Adjustment Layer 4"},
        {{"Adjustment Layer x", "Adjustment Layer 2"}, "Adjustment Layer", 1, "Adjustment Layer 3"},
        {{"Adjustment Layer x"}, "Adjustment Layer", 1, "Adjustment Layer 1"},
        {{"Adjustment Layer5"}, "Adjustment Layer", 1, "Adjustment Layer 1"},
        {{}, "photo.jpg", 2, "photo.jpg 2"},
        {{"photo.jpg 2"}, "photo.jpg", 2, "photo.jpg 3"},
    };
    for (const Case& c : cases) {
        // Each row gets its own processor with exactly as many layers as it has names, so a number
        // from an earlier row cannot raise the result of a later one.
        ListFixture f(int(c.existing.size()));
        for (qsizetype i = 0; i < c.existing.size(); ++i)
            f.at(i)->setName(c.existing.at(i));
        // The joined names label the failing row, as the rows share this one expectation.
        EXPECT_EQ(f.processor->incrementedLayerNameStartIndex(c.base, c.start), c.expected) << c.existing.join(",").toStdString();
    }
}

TEST(ProcessorLayerList, CreatingAndAddingRegisterPostAndKeepTheEngineInStep)
{
    ListFixture f(2);
    NotificationRecorder added(kQXImageProcessorLayersListDidChange);
    auto layer = f.processor->createLayer();
    ASSERT_TRUE(layer);
    f.settle();
    EXPECT_EQ(layer->name(), "Adjustment Layer 1");
    EXPECT_EQ(f.history.names().last(), "New Adjustment Layer: Adjustment Layer 1");
    EXPECT_EQ(f.processor->layers().last(), layer);
    ASSERT_EQ(added.count(), 1);
    // The fixture's two layers hold positions 0 and 1, so the appended one is announced as 2.
    EXPECT_EQ(indexesIn(added.notifications().at(0), kQXImageProcessorAddedLayersIndexes), (QXIndexSet {2}));
    EXPECT_TRUE(f.engineFollowsModel());

    // A picture layer made from an image is numbered from 2 and shares the picture's copy.
    auto picture = f.processor->createOriginalImageLayerAtIndexWithImageName(1, QStringLiteral("beach.jpg"));
    ASSERT_TRUE(picture);
    f.settle();
    EXPECT_EQ(picture->name(), "beach.jpg 2");
    // Inserting at 1 pushes the layers from there upward by one, unlike createLayer, which
    // appended.
    EXPECT_EQ(f.processor->layers().indexOf(picture), 1);
    EXPECT_EQ(f.history.names().last(), "New Original Image Layer: beach.jpg 2");
    EXPECT_TRUE(f.engineFollowsModel());

    // The count appends; one beyond it does nothing and posts nothing.
    const int before = added.count();
    auto extra = QXIPLayerFactory::layer();
    // The list holds four layers by now: 5 is refused, and 4, used next for the same layer,
    // appends. A refused layer is therefore still free to be added.
    f.processor->addLayerToIndex(extra, f.processor->layers().size() + 1);
    EXPECT_FALSE(f.processor->layers().contains(extra));
    EXPECT_EQ(added.count(), before);
    f.processor->addLayerToIndex(extra, f.processor->layers().size());
    EXPECT_EQ(f.processor->layers().last(), extra);
    EXPECT_EQ(added.count(), before + 1);
    EXPECT_TRUE(f.engineFollowsModel());

    // A sharpening layer of level 0 is none and no step.
    const int steps = int(f.history.names().size());
    EXPECT_FALSE(f.processor->createSharpenLayerWithLevelAtIndex(0, 0));
    EXPECT_EQ(f.history.names().size(), steps);
}

TEST(ProcessorLayerList, MovingRegistersThePositionFromOneAndMovesTheEngineLayer)
{
    ListFixture f(4);
    auto moved = f.at(0);
    NotificationRecorder arranged(kQXImageProcessorLayersArrangementDidChange);
    // The index is the place the layer has after the move, not a gap counted before it is taken
    // out. Layer 1 going to 2 gives 2, 3, 1, 4; counting gaps in the old list would give 2, 1, 3,
    // 4.
    f.processor->moveLayerToIndex(moved, 2);
    f.settle();
    EXPECT_EQ(f.names(), (QStringList {"Layer 2", "Layer 3", "Layer 1", "Layer 4"}));
    EXPECT_EQ(f.history.names().last(), "Layer 1: Moved To Position");
    // History shows positions counted from one and as text, so index 2 is stored as "3".
    EXPECT_EQ(f.lastStepInfo().toString(), "3");
    EXPECT_EQ(arranged.count(), 1);
    EXPECT_TRUE(f.engineFollowsModel());

    // The opposite direction, top to bottom, where the other three layers shift up and not down.
    f.processor->moveLayerToIndex(f.at(3), 0);
    f.settle();
    EXPECT_EQ(f.names(), (QStringList {"Layer 4", "Layer 2", "Layer 3", "Layer 1"}));
    EXPECT_TRUE(f.engineFollowsModel());
    // The active layer survives a move and the marks follow its new position.
    EXPECT_EQ(f.processor->activeLayer(), f.at(0));
    // Layer 4 was active at position 3, with everything below it active too. Now that it is at 0,
    // the layers above it have to lose their mark, which position 1 stands for.
    EXPECT_TRUE(f.at(0)->isActive());
    EXPECT_FALSE(f.at(1)->isActive());
}

TEST(ProcessorLayerList, DuplicateLandsAboveIsActiveAndKeepsItsTransform)
{
    ListFixture f(3);
    auto source = f.at(1);
    source->addLayer(QXIPLayerFactory::layer()); // one filter layer inside
    // QTransform applies the later scale to a point first: (2, 2) becomes (1, 1) and then lands on
    // (4, 3). Using both a shift and a scale means that losing either part, or swapping their
    // order, is noticed.
    const QTransform placed = QTransform::fromTranslate(3, 2).scale(0.5, 0.5);
    source->setAffineTransform(placed);
    f.settle();
    ASSERT_TRUE(source->affineTransform());
    // Read after settling, so that the transform set on the model has reached the engine layer.
    // The check that follows keeps the dereference further down valid.
    const kord::ImageTransformSettings sourceSettings = source->cppLayer()->transformSettings();
    ASSERT_TRUE(sourceSettings.transform);

    NotificationRecorder added(kQXImageProcessorLayersListDidChange);
    f.processor->duplicateLayer(source);
    f.settle();
    ASSERT_EQ(f.processor->layers().size(), 4);
    auto copy = f.at(2);
    EXPECT_EQ(copy->name(), "Copy of Layer 2");
    // The copy needs an engine layer of its own; with a shared one, an edit to the copy would
    // change the source as well.
    EXPECT_NE(copy->cppLayer(), source->cppLayer());
    EXPECT_EQ(f.processor->activeLayer(), copy);
    EXPECT_EQ(f.history.names().last(), "Layer 2: Duplicated");
    ASSERT_EQ(added.count(), 1);
    // The source sits at 1, so the copy takes 2 and the former layer 2 moves to 3.
    EXPECT_EQ(indexesIn(added.notifications().at(0), kQXImageProcessorAddedLayersIndexes), (QXIndexSet {2}));
    // Same placement in the engine and in the model, and the filter layer came along.
    const auto copied = copy->cppLayer()->transformSettings().transform;
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, *sourceSettings.transform);
    ASSERT_TRUE(copy->affineTransform());
    // The model's transforms are compared element by element with a small relative tolerance,
    // whereas the engine's values above have to be equal.
    EXPECT_TRUE(qFuzzyCompare(*copy->affineTransform(), *source->affineTransform()));
    EXPECT_EQ(copy->subLayers().size(), 1);
    EXPECT_TRUE(f.engineFollowsModel());

    // A layer outside the list is not copied.
    const int steps = int(f.history.names().size());
    f.processor->duplicateLayer(QXIPLayerFactory::layer());
    EXPECT_EQ(f.processor->layers().size(), 4);
    EXPECT_EQ(f.history.names().size(), steps);
}

TEST(ProcessorLayerList, RemovingMovesTheActiveLayerDownAndClearsTheEditedLayer)
{
    struct Case {
        int active;
        int expectedActive; // position after the removal
    };
    // Removing position 3 hands the active role to the layer below, at 2. Removing position 0
    // leaves nothing below, so the layer that slides down into 0 takes over.
    for (const Case c : {Case {3, 2}, Case {0, 0}}) {
        ListFixture f(5);
        auto removed = f.at(c.active);
        f.processor->setActiveLayer(removed);
        f.processor->setEditedLayer(removed);
        // Activating and editing are finished before the recorder exists, so the single
        // notification counted below is the one for the removal.
        f.settle();
        NotificationRecorder list(kQXImageProcessorLayersListDidChange);
        f.processor->removeLayer(removed);
        f.settle();
        EXPECT_FALSE(f.processor->layers().contains(removed));
        // The lookup runs on the shortened list, so the expected position is the one after the
        // removal.
        EXPECT_EQ(f.processor->activeLayer(), f.at(c.expectedActive)) << c.active;
        EXPECT_FALSE(f.processor->editedLayer());
        EXPECT_TRUE(f.history.names().contains(QStringLiteral("%1: Deleted").arg(removed->name())));
        ASSERT_EQ(list.count(), 1);
        // The set names the position the layer held before it went, which is what an observer
        // needs to drop its own row.
        EXPECT_EQ(indexesIn(list.notifications().at(0), kQXRemovedLayersIndexes), (QXIndexSet {c.active}));
        EXPECT_TRUE(f.engineFollowsModel());
    }

    // The last remaining layer stays.
    ListFixture one(1);
    one.processor->removeLayer(one.at(0));
    one.processor->removeLastLayer();
    EXPECT_EQ(one.processor->layers().size(), 1);
}

TEST(ProcessorLayerList, LayersUpToTheActiveOneTakePartInRendering)
{
    ListFixture f(5);
    f.processor->setActiveLayer(f.at(2));
    f.settle();
    EXPECT_EQ(f.history.names().last(), "Layer 3: Activated");
    for (int i = 0; i < 5; ++i) {
        // With position 2 active, 0 to 2 are marked and 3 and 4 are not; the active layer itself
        // is included.
        EXPECT_EQ(f.at(i)->isActive(), i <= 2) << i;
        // The engine's flag is read on the processor's own queue, after work already placed there.
        // The synchronous form lets the block capture locals by reference.
        f.processor->performOnImageProcessingQueueSync([&] { EXPECT_EQ(f.at(i)->cppLayer()->isEnabled(), i <= 2) << i; }, true);
    }

    // Without an active layer every layer is active.
    auto loose = QXKordProcessor::makeWithKordProcessor(engineProcessor({}));
    ASSERT_FALSE(loose->activeLayer());
    const QXLayerList added {QXIPLayerFactory::layer(), QXIPLayerFactory::layer()};
    for (const auto& layer : added) {
        loose->addLayer(layer);
        // The marks are cleared by hand so that the validation below has something to restore;
        // otherwise the check could pass without it doing anything.
        layer->setActive(false);
    }
    loose->validateActiveLayerAndSkipStateDidChangeNotification(true);
    for (const auto& layer : added)
        EXPECT_TRUE(layer->isActive());
    // This processor was made without the fixture, so its queue is drained here before the local
    // variable goes out of scope.
    drain(*loose->imageProcessingQueue());
}

TEST(ProcessorLayerList, LastTextureLayerSkipsAdjustmentAndDisabledPictureLayers)
{
    // From the bottom: picture, adjustment, picture, adjustment. The search starts at the active
    // layer and goes down, so from 3 it tries 2, then 0, and ends at the initial layer when
    // neither picture is enabled.
    ListFixture f(0, {engineImageLayer(), engineAdjustmentLayer(0), engineImageLayer(), engineAdjustmentLayer(0)});
    const auto lowPicture = f.at(0);
    const auto highPicture = f.at(2);
    f.processor->setActiveLayer(f.at(3));
    EXPECT_EQ(f.processor->getLastTextureLayer(), highPicture);
    highPicture->setEnabled(false);
    EXPECT_EQ(f.processor->getLastTextureLayer(), lowPicture);
    lowPicture->setEnabled(false);
    EXPECT_EQ(f.processor->getLastTextureLayer(), f.processor->initialLayer());
    // The active layer now lies below highPicture, which is still disabled, so only lowPicture can
    // be found.
    f.processor->setActiveLayer(f.at(1));
    lowPicture->setEnabled(true);
    EXPECT_EQ(f.processor->getLastTextureLayer(), lowPicture);
}

TEST(ProcessorLayerList, MergeRendersOnlyTheRangeAndWhatLiesBelow)
{
    // 0 plain, 1 range, 2 gap (two stops), 3 range, 4 above the range (two stops).
    ListFixture f(0, {engineAdjustmentLayer(0), engineAdjustmentLayer(0), exposureLayer(2), engineAdjustmentLayer(0), exposureLayer(2)});
    const auto bottom = f.at(0);
    const auto gap = f.at(2);
    const auto above = f.at(4);
    const int steps = int(f.history.names().size());

    std::shared_ptr<QXIPLayer> merged;
    // Kept apart from the layer pointer because an empty pointer is also a possible answer;
    // waiting on the pointer alone could not tell "no image" from "not yet answered".
    bool answered = false;
    f.processor->mergeLayersWithIndexesLeaveStateCompletion({1, 3}, QXKordProcessor::QXMergeModeSelected,
        [&](const std::shared_ptr<QXIPLayer>& layer) {
            merged = layer;
            answered = true;
        });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    f.settle();
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->name(), "Merged Layer 4");
    // Two of five layers go and one comes, which leaves four. The result takes the place of the
    // lowest merged layer, so the gap ends up above it.
    EXPECT_EQ(f.processor->layers(), (QXLayerList {bottom, merged, gap, above}));
    // The gap is kept out of the render but must come back enabled afterwards.
    EXPECT_TRUE(gap->isEnabled());
    EXPECT_EQ(f.processor->activeLayer(), merged);
    EXPECT_EQ(f.history.names().size(), steps + 1); // only the activation
    EXPECT_TRUE(f.engineFollowsModel());

    // Neither the gap nor the layer above brightened the merged picture.
    auto picture = std::dynamic_pointer_cast<QXIPImageLayer>(merged);
    ASSERT_TRUE(picture);
    auto data = picture->cppSourceImage()->imageData();
    ASSERT_TRUE(data);
    const auto pixel = data->at(data->width() / 2, data->height() / 2);
    // The grey of the picture has to come through unchanged. A single two-stop layer would turn
    // 0.5 into 2, or 1 if clipped, far outside the tolerance.
    EXPECT_NEAR(pixel.g, 0.5f, 0.02f);
}

TEST(ProcessorLayerList, StampKeepsEveryLayerAndAddsAboveTheLayerBelow)
{
    ListFixture f(4);
    const QXLayerList before = f.processor->layers();
    std::shared_ptr<QXIPLayer> stamped;
    bool answered = false;
    // Same call as a merge but in stamp mode: the two layers of the range stay, and four layers
    // become five.
    f.processor->mergeLayersWithIndexesLeaveStateCompletion({1, 2}, QXKordProcessor::QXMergeModeStamp,
        [&](const std::shared_ptr<QXIPLayer>& layer) {
            stamped = layer;
            answered = true;
        });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    f.settle();
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->name(), "Stamped Layer");
    // The stamp goes in at 1, the lowest position of the range, so it lies below the layers it was
    // made from.
    EXPECT_EQ(f.processor->layers(), (QXLayerList {before.at(0), stamped, before.at(1), before.at(2), before.at(3)}));
    EXPECT_TRUE(f.engineFollowsModel());
}

TEST(ProcessorLayerList, MergeWithoutARenderedImageKeepsTheLayers)
{
    // No picture under the edit: the render gives no image.
    auto engine = std::make_shared<kord::ImageProcessor>();
    for (int i = 0; i < 4; ++i)
        engine->addLayer(engineAdjustmentLayer(0));
    auto processor = QXKordProcessor::makeWithKordProcessor(engine);
    const QXLayerList before = processor->layers();
    // Four engine layers give three in the list, because the bottom one becomes the processor's
    // initial layer and is not listed.
    ASSERT_EQ(before.size(), 3);
    // Sets a known starting state, so that the check on the gap at the end shows it was restored.
    for (const auto& layer : before)
        layer->setEnabled(true);
    bool answered = false;
    // Starts with a real layer, so an empty pointer at the end can only have come from the
    // callback.
    std::shared_ptr<QXIPLayer> merged = QXIPLayerFactory::layer();
    processor->mergeLayersWithIndexesLeaveStateCompletion({0, 2}, QXKordProcessor::QXMergeModeSelected,
        [&](const std::shared_ptr<QXIPLayer>& layer) {
            merged = layer;
            answered = true;
        });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(merged);
    EXPECT_EQ(processor->layers(), before);
    EXPECT_TRUE(before.at(1)->isEnabled()); // the gap is back
    EXPECT_FALSE(processor->showMask());
    drain(*processor->imageProcessingQueue());
}

TEST(ProcessorLayerList, ASynchronisationThatCannotFinishGivesUpAndReports)
{
    ListFixture f(2);
    NotificationRecorder failed(kQXImageProcessorLayersValidationDidFail);
    // A layer that never got an engine layer of its own.
    auto broken = QXIPLayerFactory::newLayerOfClass(QXLayerClass::IPLayer);
    f.processor->addLayer(broken);
    // The time limit grows with the retry constant: 0.2 s for each retry plus five more such
    // spans. Ten retries, for instance, would allow 3 seconds.
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; },
        std::chrono::milliseconds(int(1000 * 0.2 * (QXKordProcessor::kKordLayersValidationRetries + 5)))));
    // No retry is pending any more: nothing else is reported.
    heliant::test::spinEventLoop(std::chrono::milliseconds(600));
    EXPECT_EQ(failed.count(), 1);
    // The layers below the broken one are in step.
    drain(*f.processor->imageProcessingQueue());
    // The engine also counts the initial layer at index 0, so model position 1 is engine index 2.
    // The broken layer, added last, is absent from the count.
    EXPECT_EQ(f.engine->getLayersCount(), 3u);
    EXPECT_EQ(f.engine->layerAtIndex(2), f.at(1)->cppLayer());
}

TEST(ProcessorLayerList, ApplyLayersAddsOneLayerHoldingThem)
{
    ListFixture f(1);
    const QXLayerList filters {QXIPLayerFactory::layer(), QXIPLayerFactory::layer()};
    f.processor->applyLayers(filters);
    f.settle();
    ASSERT_EQ(f.processor->layers().size(), 2);
    // The lists compare layer handles, so the new layer must hold these very objects in the given
    // order, not copies of them.
    EXPECT_EQ(f.processor->layers().last()->subLayers(), filters);
    EXPECT_TRUE(f.engineFollowsModel());
}

TEST(ProcessorLayerList, LimitsAndSharpeningLayers)
{
    ListFixture f(1);
    EXPECT_TRUE(f.processor->canAddNewFilters());
    const auto limit = QXLayerSettings::settings()->maxLayersCount();
    // Keeps the loop below short: it adds real layers until the limit is reached.
    ASSERT_LT(limit, 100u);
    while (std::uint64_t(f.processor->layers().size()) < limit) {
        EXPECT_TRUE(f.processor->canAddNewLayers());
        f.processor->addLayer(QXIPLayerFactory::layer());
    }
    EXPECT_FALSE(f.processor->canAddNewLayers());

    // A second fixture, because the first one is now full.
    ListFixture s(1);
    // The level comes first and the index second: level 2, placed at the bottom of the list.
    auto sharpen = s.processor->createSharpenLayerWithLevelAtIndex(2, 0);
    ASSERT_TRUE(sharpen);
    s.settle();
    EXPECT_EQ(s.processor->layers().first(), sharpen);
    EXPECT_EQ(s.history.names().last(), "New Adjustment Layer: Adjustment Layer 1");
    ASSERT_EQ(sharpen->effects().size(), 1);
    const auto effect = sharpen->effects().first();
    EXPECT_EQ(effect->identifier(), "KORDSharpenEffect");
    const auto values = QXSharpenParameters::sharpenParametersForLevelIsRAW(2, false);
    // The effect's parameters are reached by position, so this order (amount, radius, masking,
    // dehalo) is part of what is checked.
    const double expected[] = {values->amount, values->radius, values->masking, values->dehalo};
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(effect->parameters().at(i)->value(), expected[i]) << i;
    EXPECT_TRUE(s.engineFollowsModel());
}
