/*
 * Runs a processor as the delegate of its history manager: it saves the edit to a state file per
 * step, restores from such a file, lists the resources a state names and removes states. Tests
 * either call the delegate's operations directly with a uuid, or go through undo and redo, which
 * reach the same restore path. State files are property lists, so several tests read one back,
 * change a key, write it under a new uuid and restore that. After a restore the layer list, the
 * engine's layers, the active layer, the crop and the orientation have to agree again; a restore
 * that fails must leave the edit as it was.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>

#include <typeinfo>

#include <gtest/gtest.h>

using namespace spine;

namespace {

// The shared layer-list fixture under a history of its own name, with the delegate's
// operations and state files at hand.
struct HistoryEdit : LayerListFixture {
    // The layers are named "Layer 1", "Layer 2" and so on, from the bottom of the list; the tests
    // recognise them by these names after a rebuild.
    explicit HistoryEdit(int count) : LayerListFixture(count, {}, QStringLiteral("processor-history-test")) { }

    // The manager finds a state by this name pattern, so a file written here under a made-up uuid
    // can be restored like one it saved itself.
    QString statePath(const QString& uuid) const { return QDir(history.manager->historyPath()).filePath(uuid + ".state"); }
    // A missing or unreadable file gives an empty map, not a failure, so callers have to check the
    // keys they need.
    QVariantMap stateFile(const QString& uuid) const { return platform::readPropertyListFile(statePath(uuid)).toMap(); }
    // Saves the live edit as `uuid` through the delegate and answers the step information.
    std::optional<QVariantMap> save(const QString& uuid)
    {
        // Stays empty if the handler reports failure or has not run by the time the call returns,
        // so a caller's ASSERT_TRUE covers both.
        std::optional<QVariantMap> answer;
        processor->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(*history.manager, uuid,
            [&answer](const std::optional<QVariantMap>& result) { answer = result; });
        return answer;
    }
    std::optional<QVariantMap> restore(const QString& uuid)
    {
        // Filled with a marker beforehand, so that an empty answer can only mean the handler ran
        // and refused. Without it, a handler that was never called would pass for a proper
        // refusal.
        std::optional<QVariantMap> answer = QVariantMap {{"unanswered", true}};
        processor->historyManagerRestoreStateForUUIDCompletionHandler(*history.manager, uuid,
            [&answer](const std::optional<QVariantMap>& result) { answer = result; });
        // Restoring leaves work on the queue. It is drained here so that callers can compare the
        // engine with the model at once.
        settle();
        return answer;
    }
    void undo()
    {
        history.manager->undo();
        settle();
    }
    void redo()
    {
        history.manager->redo();
        settle();
    }
};

QStringList sortedKeys(const QVariantMap& map)
{
    QStringList keys = map.keys();
    keys.sort();
    return keys;
}

} // namespace

TEST(ProcessorHistory, StateFilesHoldTheEditUnderItsKeys)
{
    HistoryEdit f(2);
    // The cast moves the pointer to the processor's delegate base, so the comparison is between
    // two pointers of the same type.
    EXPECT_EQ(f.history.manager->delegate().get(), static_cast<QXHistoryManagerDelegate*>(f.processor.get()));

    // Upright and uncropped: three keys only; the step information adds the state key.
    const auto saved = f.save("plain");
    ASSERT_TRUE(saved);
    const QVariantMap file = f.stateFile("plain");
    EXPECT_EQ(sortedKeys(file), (QStringList {"ActiveLayerIndex", "InitialLayerDictionary", "Layers"}));
    // The index counts from zero: with two layers, 1 is the upper one, "Layer 2".
    EXPECT_EQ(file.value("ActiveLayerIndex").toLongLong(), 1);
    ASSERT_EQ(file.value("Layers").toList().size(), 2);
    EXPECT_EQ(file.value("Layers").toList().at(1).toMap().value("Name").toString(), "Layer 2");
    // The hash includes the crop, so two states that differ in their crop alone do not share a
    // hash.
    EXPECT_EQ(saved->value(kQXHistoryHashKey).toString(), f.processor->stateHashWithCropInfo(true));

    // Turned and cropped: the orientation and the crop join.
    f.processor->setOrientation(6);
    auto crop = std::make_shared<QXWCropDescription>();
    crop->setCropRect(QRectF(1, 1, 4, 3));
    crop->setImageSize(f.processor->canvasSize());
    f.processor->setCropDescription(crop);
    // The queued work of both changes has to be done before the save, which writes the edit as it
    // stands.
    f.settle();
    ASSERT_TRUE(f.save("turned"));
    const QVariantMap turned = f.stateFile("turned");
    EXPECT_EQ(turned.value(kQXHistoryDictionaryOrientationKey).toULongLong(), 6u);
    EXPECT_EQ(turned.value("CropDescription").toMap(), crop->cropDescriptionDictionary());

    // No active layer: the not-found value.
    auto bare = QXKordProcessor::makeWithKordProcessor(engineProcessor({}));
    HistoryFixture other;
    bare->setHistoryManager(other.manager);
    bool answered = false;
    bare->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(*other.manager, "bare",
        [&answered](const std::optional<QVariantMap>& result) { answered = result.has_value(); });
    EXPECT_TRUE(answered);
    const QVariantMap bareFile = platform::readPropertyListFile(QDir(other.manager->historyPath()).filePath("bare.state")).toMap();
    // This is the largest signed 64-bit value, which no real index can reach. It must be read as a
    // 64-bit number; an int could not hold it.
    EXPECT_EQ(bareFile.value("ActiveLayerIndex").toLongLong(), 9223372036854775807LL);
    EXPECT_TRUE(bareFile.value("Layers").toList().isEmpty());
    drain(*bare->imageProcessingQueue());
}

TEST(ProcessorHistory, CallsFromAnotherManagerAreRefused)
{
    HistoryEdit f(1);
    HistoryFixture stranger;
    bool answered = false;
    // Starts as an empty map, which counts as present, so that finding it absent later proves the
    // handler was given a refusal.
    std::optional<QVariantMap> result = QVariantMap {};
    f.processor->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(*stranger.manager, "x",
        [&](const std::optional<QVariantMap>& r) { answered = true, result = r; });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result);
    // The refusal comes before anything is written: the other manager's folder gets no state file.
    EXPECT_FALSE(QFile::exists(QDir(stranger.manager->historyPath()).filePath("x.state")));
    // Reset because the flag is still true from the save, and would hide a restore that never
    // answers.
    answered = false;
    f.processor->historyManagerRestoreStateForUUIDCompletionHandler(*stranger.manager, "x",
        [&](const std::optional<QVariantMap>& r) { answered = true, result = r; });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result);
    // Setting the same manager again keeps the delegate.
    f.history.manager->setDelegate(f.history.delegate);
    // Handing over the manager a second time must not clear the delegate as part of letting go of
    // the old one.
    f.processor->setHistoryManager(f.history.manager);
    EXPECT_EQ(f.history.manager->delegate(), f.history.delegate);
}

TEST(ProcessorHistory, UndoMovesAMovedLayerBackAndRedoMovesItAgain)
{
    HistoryEdit f(3);
    const QXLayerList before = f.processor->layers();
    // The target index counts in the finished list: taking "Layer 1" out leaves 2 and 3, and it
    // then goes in at index 2, behind both.
    f.processor->moveLayerToIndex(f.at(0), 2);
    f.settle();
    EXPECT_EQ(f.names(), (QStringList {"Layer 2", "Layer 3", "Layer 1"}));

    NotificationRecorder bottom(kQXImageProcessorBottomLayersDidChange);
    f.undo();
    EXPECT_EQ(f.processor->layers(), before); // the same layers, moved back, not rebuilt
    EXPECT_GE(bottom.count(), 1); // the layers below the active one changed
    EXPECT_TRUE(f.engineFollowsModel());
    f.redo();
    EXPECT_EQ(f.names(), (QStringList {"Layer 2", "Layer 3", "Layer 1"}));
    // Compares the objects and not the names: redo has to move the existing layer, since a rebuilt
    // one would leave other holders of the layer with a stale object.
    EXPECT_EQ(f.processor->layers().at(2), before.at(0));
    EXPECT_TRUE(f.engineFollowsModel());
}

TEST(ProcessorHistory, RestoringTheShownStepChangesNothing)
{
    HistoryEdit f(3);
    f.processor->setActiveLayer(f.at(2));
    ASSERT_TRUE(f.save("shown"));
    const QXLayerList before = f.processor->layers();
    // The engine handles are kept as well, because a restore could leave the model's layers in
    // place and still replace what lies beneath them.
    QList<QXKordLayerHandle> engineLayers;
    for (const auto& layer : before)
        engineLayers << layer->cppLayer();

    NotificationRecorder active(kQXImageProcessorActiveLayerDidChange);
    NotificationRecorder bottom(kQXImageProcessorBottomLayersDidChange);
    NotificationRecorder did(QXHistoryStateDidRestoreNotification);
    const auto result = f.restore("shown");
    ASSERT_TRUE(result);
    // The answer to a successful restore is the content of the state, not merely a sign of
    // success.
    EXPECT_TRUE(result->contains("Layers"));
    EXPECT_EQ(f.processor->layers(), before);
    for (qsizetype i = 0; i < before.size(); ++i)
        EXPECT_EQ(before.at(i)->cppLayer(), engineLayers.at(i)) << i;
    EXPECT_EQ(active.count(), 0);
    EXPECT_EQ(bottom.count(), 0);
    // The restore is announced once even though nothing changed, so observers can rely on hearing
    // of every successful one tested here.
    ASSERT_EQ(did.count(), 1);
    EXPECT_TRUE(did.notifications().at(0).userInfo.value(kQXHistoryStateKey).value<std::shared_ptr<QXLayerStateModelProtocol>>());
}

TEST(ProcessorHistory, UndoOfAnAddTrimsTheTopAndRedoBringsItBack)
{
    HistoryEdit f(1);
    auto added = f.processor->createLayer();
    f.settle();
    ASSERT_EQ(f.processor->layers().size(), 2);
    f.undo();
    EXPECT_EQ(f.names(), (QStringList {"Layer 1"}));
    EXPECT_TRUE(f.engineFollowsModel());
    f.redo();
    ASSERT_EQ(f.processor->layers().size(), 2);
    // Only the name is compared. Undo took the layer out of the list, so redo may build a new
    // object from the state.
    EXPECT_EQ(f.at(1)->name(), added->name());
    EXPECT_EQ(f.processor->activeLayer(), f.at(0)); // creating does not activate
    EXPECT_TRUE(f.engineFollowsModel());
}

TEST(ProcessorHistory, ATextureLayerAndAnAdjustmentLayerSwapPlaces)
{
    HistoryEdit f(2);
    // One gesture replaces the adjustment layer at 1 by a picture layer.
    auto picture = QXIPLayerFactory::layerWithImageData(fixtures::rampData(24, 18));
    ASSERT_TRUE(picture);
    picture->setName("Picture");
    f.processor->removeLayer(f.at(1));
    f.processor->addLayerToIndex(picture, 1);
    // There is no settle() between the removal and the insertion. Both fall into one history pass
    // and make a single step, which carries the name of the first action.
    f.settle();
    // The step stores the picture under this name. Redo depends on it, since the state file refers
    // to the texture and the layer has to be built from that.
    ASSERT_FALSE(picture->historyTextureName().isEmpty());
    ASSERT_EQ(f.history.names(), (QStringList {"Layer 2: Deleted"}));

    f.undo();
    ASSERT_EQ(f.processor->layers().size(), 2);
    auto adjustment = f.at(1);
    // An exact type check: a picture layer is also a QXIPLayer, so a dynamic cast would accept the
    // wrong kind.
    EXPECT_EQ(typeid(*adjustment), typeid(QXIPLayer));
    EXPECT_TRUE(adjustment->isAdjustmentLayer());
    EXPECT_EQ(adjustment->name(), "Layer 2");
    EXPECT_EQ(kordLayerKind(adjustment->cppLayer()), int(kord::LayerKind::Adjustment));
    EXPECT_TRUE(f.engineFollowsModel());

    // Made only after the undo, so that they count the redo alone.
    NotificationRecorder hardStart(kQXImageProcessorHardStateStartChangeNotification);
    NotificationRecorder hardFinish(kQXImageProcessorHardStateFinishChangeNotification);
    f.redo();
    ASSERT_EQ(f.processor->layers().size(), 2);
    // The texture was read again: the progress of a hard change opens and closes.
    EXPECT_EQ(hardStart.count(), 1);
    // The start is posted during the redo, but the end may come later, so it is waited for instead
    // of being read straight away.
    EXPECT_TRUE(heliant::test::waitUntil([&] { return hardFinish.count() == 1; }));
    EXPECT_FALSE(f.processor->needProgressForChangingState());
    auto restored = f.at(1);
    // A layer cannot change its kind in place. The adjustment layer is therefore replaced by a new
    // object, where a mere move would have kept it.
    EXPECT_NE(restored, adjustment);
    EXPECT_FALSE(restored->isAdjustmentLayer());
    EXPECT_EQ(restored->name(), "Picture");
    EXPECT_EQ(restored->historyTextureName(), picture->historyTextureName());
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(restored->cppLayer());
    ASSERT_TRUE(image);
    // The size of the ramp picture made at the start, which shows that the engine got the stored
    // texture itself and not an empty layer or one of the canvas size.
    EXPECT_EQ(image->getSourceImage()->size(), (kord::_Size<int> {24, 18}));
    EXPECT_TRUE(f.engineFollowsModel());
}

TEST(ProcessorHistory, UndoAndRedoSetAndClearTheCropAndTheOrientation)
{
    HistoryEdit f(1);
    f.processor->setOrientation(6);
    f.settle();
    f.undo();
    EXPECT_EQ(f.processor->orientation(), 1u); // a state without the key is upright
    f.redo();
    EXPECT_EQ(f.processor->orientation(), 6u);
    // Turns the picture upright again, so that the crop below is the only thing that differs
    // between the last two steps.
    f.processor->setOrientation(1);
    f.settle();

    auto crop = std::make_shared<QXWCropDescription>();
    crop->setCropRect(QRectF(2, 1, 4, 4));
    crop->setImageSize(f.processor->canvasSize());
    f.processor->setCropDescription(crop);
    f.settle();
    f.undo();
    EXPECT_FALSE(f.processor->cropDescription());
    // Both sides are checked because the crop is held twice: the processor has the description,
    // the engine its own converted copy.
    EXPECT_TRUE(f.engine->getCropDescription() == kord::CropDescriptionNone);
    f.redo();
    ASSERT_TRUE(f.processor->cropDescription());
    EXPECT_TRUE(f.processor->cropDescription()->isEqual(*crop));
    EXPECT_FALSE(f.engine->getCropDescription() == kord::CropDescriptionNone);

    // A crop stored for another canvas is converted to this one.
    QVariantMap file = f.stateFile(f.history.uuidAt(0));
    // The same crop expressed for a canvas twice as wide and high. Restoring it has to bring back
    // the rectangle at (2, 1) with 4 x 4, together with the live canvas size; a crop taken over
    // unconverted would show the doubled values.
    auto wide = std::make_shared<QXWCropDescription>(crop->convertToImageSize(f.processor->canvasSize() * 2));
    file.insert("CropDescription", wide->cropDescriptionDictionary());
    ASSERT_TRUE(platform::writePropertyListFile(f.statePath("wide"), file, platform::PropertyListFormat::Xml));
    ASSERT_TRUE(f.restore("wide"));
    ASSERT_TRUE(f.processor->cropDescription());
    EXPECT_EQ(f.processor->cropDescription()->cropRect(), crop->cropRect());
    EXPECT_EQ(f.processor->cropDescription()->imageSize(), f.processor->canvasSize());
}

TEST(ProcessorHistory, AStateThatCannotBeReadKeepsTheEdit)
{
    HistoryEdit f(2);
    // A value other than the upright 1, so that a failed restore that reset the orientation on its
    // way would be noticed.
    f.processor->setOrientation(3);
    f.settle();
    f.processor->createLayer();
    f.settle();
    // The text breaks off inside a key, so it is not even well-formed XML.
    ASSERT_TRUE(fixtures::writeFile(f.statePath("damaged"), "<?xml version=\"1.0\"?><plist><dict><key>Layers"));
    QVariantMap wrongTypes = f.stateFile(f.history.uuidAt(0));
    // Here the file itself parses, and only the type under "Layers" is wrong. The types have to be
    // checked before the first layer is touched, or the edit would be left half restored.
    wrongTypes.insert("Layers", QStringLiteral("not a list"));
    ASSERT_TRUE(platform::writePropertyListFile(f.statePath("wrong"), wrongTypes, platform::PropertyListFormat::Xml));
    const QXLayerList before = f.processor->layers();
    // The cases fail at different points: a file that does not parse, one that does not exist, one
    // with a wrong type, and a uuid whose path would lead out of the history folder.
    for (const QString uuid : {"damaged", "missing", "wrong", "../escape", ""}) {
        SCOPED_TRACE(uuid.toStdString());
        EXPECT_FALSE(f.restore(uuid));
        EXPECT_EQ(f.processor->layers(), before);
        EXPECT_EQ(f.processor->orientation(), 3u);
    }

    // Through the manager: the level stays where it was.
    ASSERT_EQ(f.history.names().size(), 2);
    // Takes away the file that the next undo has to read. The manager must then keep its level,
    // because a level that moved without the edit would pair later steps with the wrong state.
    QFile::remove(f.statePath(f.history.uuidAt(1)));
    const auto level = f.history.manager->currentLevelOfHistory();
    f.undo();
    EXPECT_EQ(f.history.manager->currentLevelOfHistory(), level);
    EXPECT_EQ(f.processor->layers(), before);
}

TEST(ProcessorHistory, RemovalDeletesUnsharedResourcesAndAlwaysTheStateFile)
{
    HistoryEdit f(1);
    const QDir resources(f.history.manager->resourcesPath());
    // The folder need not exist yet, as no step has stored a resource; mkpath also succeeds if it
    // does.
    QDir().mkpath(resources.path());
    for (const QString name : {"mine.mask", "shared.mask"})
        ASSERT_TRUE(fixtures::writeFile(resources.filePath(name), "m"));
    // A file beside the resources folder that a hostile state names.
    const QString outside = QDir(f.history.manager->historyPath()).filePath("victim.txt");
    ASSERT_TRUE(fixtures::writeFile(outside, "keep"));

    // The comma expression saves first and then passes on the uuid, so the file exists by the time
    // stateFile reads it.
    QVariantMap base = f.stateFile((f.save("base"), QString("base")));
    // Makes a copy of the saved state with one layer for each name, each of them the first saved
    // layer with that mask. No names give a state with an empty layer list.
    auto withMasks = [&](const QStringList& names) {
        QVariantMap state = base;
        QVariantList layers;
        for (const QString& name : names) {
            QVariantMap layer = base.value("Layers").toList().value(0).toMap();
            layer.insert("HistoryMaskName", name);
            layers.append(layer);
        }
        state.insert("Layers", layers);
        return state;
    };
    // A failed ASSERT inside a lambda leaves only the lambda: the test is marked as failed but
    // runs on.
    auto write = [&](const QString& uuid, const QVariantMap& state) {
        ASSERT_TRUE(platform::writePropertyListFile(f.statePath(uuid), state, platform::PropertyListFormat::Xml));
    };
    write("a", withMasks({"mine.mask", "shared.mask", "../victim.txt"}));
    write("b", withMasks({"shared.mask"}));
    write("c", withMasks({}));
    // The three files are steps of the history, so that each sees the others.
    QVariantList steps;
    for (const QString uuid : {"a", "b", "c"})
        steps.append(QVariantMap {{"uuid", uuid}, {"actionName", uuid}});
    // Replaces the manager's steps with these three. Sharing is judged against the other steps, so
    // files that merely lie in the folder would not be enough.
    f.history.manager->applyHistoryWithNewHistoryDictsArray(steps);

    const auto listed = f.processor->historyManagerAllTexturesFromStateUUID(*f.history.manager, "a");
    ASSERT_TRUE(listed);
    // The name with "../" is left out, since it points outside the resources folder. Removal must
    // respect the same limit, which the check on the outside file below confirms.
    EXPECT_EQ(*listed, (QStringList {"mine.mask", "shared.mask"}));

    // Only "a" names mine.mask, so that file goes with it. Step "b" names shared.mask too, so
    // deleting that one would break a state that can still be restored.
    f.processor->historyManagerRemoveStateForUUID(*f.history.manager, "a");
    EXPECT_FALSE(QFile::exists(resources.filePath("mine.mask")));
    EXPECT_TRUE(QFile::exists(resources.filePath("shared.mask")));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_FALSE(QFile::exists(f.statePath("a")));

    // A state naming no resource is removed as well; so is one whose resources all are shared.
    f.processor->historyManagerRemoveStateForUUID(*f.history.manager, "c");
    EXPECT_FALSE(QFile::exists(f.statePath("c")));
    // This state is written after the steps were applied and is not one of them. Its mask stays
    // because "b" still uses it.
    write("d", withMasks({"shared.mask"}));
    f.processor->historyManagerRemoveStateForUUID(*f.history.manager, "d");
    EXPECT_FALSE(QFile::exists(f.statePath("d")));
    EXPECT_TRUE(QFile::exists(resources.filePath("shared.mask")));
}

namespace {

// A flavour whose list begins with the initial layer.
class FirstLayerProcessor : public QXKordProcessor {
public:
    bool useInitialLayerAsFirst() const override { return true; }
};

} // namespace

TEST(ProcessorHistory, AListWithoutTheInitialLayerIsReadAsIfItBeganWithIt)
{
    HistoryEdit plain(2);
    ASSERT_TRUE(plain.save("plain"));
    // Saved by a processor whose list has no initial layer in front, so "Layer 1" is its first
    // entry.
    QVariantMap file = plain.stateFile("plain");
    // Points at "Layer 1". With the initial layer put in front, the restored index has to become 0
    // + 1 = 1; without that shift the initial layer would become the active one.
    file.insert("ActiveLayerIndex", 0);

    auto processor = QXKordProcessor::makeWithKordProcessor<FirstLayerProcessor>(
        engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(0)}));
    HistoryFixture history;
    processor->setHistoryManager(history.manager);
    // The precondition of the test: this flavour really keeps its initial layer at index 0 before
    // the restore.
    ASSERT_EQ(processor->layers().first(), processor->initialLayer());
    // The initial layer's own snapshot, and a list that does not begin with it.
    file.insert("InitialLayerDictionary", processor->initialLayer()->state()->serialize());
    ASSERT_TRUE(platform::writePropertyListFile(QDir(history.manager->historyPath()).filePath("foreign.state"), file,
        platform::PropertyListFormat::Xml));
    std::optional<QVariantMap> result;
    processor->historyManagerRestoreStateForUUIDCompletionHandler(*history.manager, "foreign",
        [&result](const std::optional<QVariantMap>& r) { result = r; });
    drain(*processor->imageProcessingQueue());
    ASSERT_TRUE(result);
    // The initial layer and the two from the file make three; the layers the engine began with are
    // not added on top.
    ASSERT_EQ(processor->layers().size(), 3);
    EXPECT_EQ(processor->layers().first(), processor->initialLayer());
    EXPECT_EQ(processor->activeLayer(), processor->layers().at(1)); // moved up by one
    EXPECT_EQ(processor->layers().at(1)->name(), "Layer 1");
}
