/*
 * Checks how model layers are wrapped around engine layers and how they behave inside a tree of
 * parents. TreeFixture supplies a flat engine list whose level numbers encode the nesting, and
 * wrapping one entry together with the engine processor makes the layer build its sublayers from
 * that list. Later tests follow the parent chain upwards to find the processor, join names and
 * report changes. Engine work goes to the processor's image queue when there is a processor, so
 * tests drain that queue before they read engine state back.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "engine/effects/BasicEffects.h"

#include <QDir>
#include <QFile>

#include <thread>

#include <gtest/gtest.h>

using namespace spine;

namespace {

// Wraps the engine list image, A(1), B(2), C(3), D(2), E(1) under a processor.
struct TreeFixture {
    std::vector<QXKordLayerHandle> levels {engineAdjustmentLayer(1), engineAdjustmentLayer(2), engineAdjustmentLayer(3),
        engineAdjustmentLayer(2), engineAdjustmentLayer(1)};
    QXKordProcessorHandle engine = engineProcessor(levels);
    std::shared_ptr<QXKordProcessor> processor = QXKordProcessor::make();
    std::shared_ptr<QXIPLayer> wrap(std::size_t index)
    {
        return QXIPLayerFactory::layerWithCppLayerParentCppProcessor(levels.at(index), processor, engine);
    }
};

} // namespace

TEST(Layer, WrappingReadsTheTreeFromTheEngineLevels)
{
    TreeFixture f;
    auto a = f.wrap(0);
    ASSERT_TRUE(a);
    // The levels that follow A are 2, 3, 2, 1. B and D at level 2 become its children, C at level
    // 3 goes under B, and E at level 1 ends the scan.
    ASSERT_EQ(a->subLayers().size(), 2);
    auto b = a->subLayers().at(0), d = a->subLayers().at(1);
    EXPECT_EQ(b->cppLayer(), f.levels[1]);
    EXPECT_EQ(d->cppLayer(), f.levels[3]);
    ASSERT_EQ(b->subLayers().size(), 1);
    EXPECT_EQ(b->subLayers().at(0)->cppLayer(), f.levels[2]);
    EXPECT_TRUE(d->subLayers().isEmpty());
    EXPECT_EQ(b->parent(), std::shared_ptr<QXParentLayerProtocol>(a));

    QXLayerList order = a->kordWaySublayers();
    // A itself is part of the list, so the order is A, B, C, D and C sits at index 2.
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order.at(2)->cppLayer(), f.levels[2]); // depth-first, parent before children
    EXPECT_TRUE(f.wrap(4)->subLayers().isEmpty()); // the last layer of the list

    // Without an engine processor there is nothing to scan.
    auto alone = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(f.levels[0], f.processor, nullptr);
    EXPECT_TRUE(alone->subLayers().isEmpty());

    // A wrapped layer reads its flags but is not active and has no identifier, name or level.
    EXPECT_FALSE(a->isActive());
    EXPECT_TRUE(a->identifier().isNull());
    EXPECT_TRUE(a->name().isNull());
    EXPECT_EQ(a->level(), 0u);
    EXPECT_TRUE(a->isEnabled());
    EXPECT_DOUBLE_EQ(a->amount(), 1.0);
}

TEST(Layer, WrappedEffectsBecomeModelEffectsOfTheLayer)
{
    auto cppLayer = engineAdjustmentLayer(0, {}, {kord::ExposureEffectID, kord::GaussianBlurEffectID});
    auto layer = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(cppLayer, nullptr, nullptr);
    ASSERT_EQ(layer->effects().size(), 2);
    EXPECT_EQ(layer->effects().at(1)->identifier(), QString::fromStdString(kord::GaussianBlurEffectID));
    // Pointer equality: the model effect refers to the engine's own effect, and the two lists keep
    // the same order.
    EXPECT_EQ(layer->effects().at(0)->cppEffect(), cppLayer->effectAtIndex(0));
    EXPECT_EQ(layer->effects().at(0)->parent(), std::shared_ptr<QXParentProtocol>(layer));
}

TEST(Layer, WithoutAProcessorWorkRunsAtOnceOnTheCallingThread)
{
    auto layer = QXIPLayerFactory::layer();
    for (bool sync : {true, false}) {
        std::thread::id ranOn;
        // The id is compared right after the call. A block posted for later would leave ranOn at
        // its default value, so this also proves that sync = false runs inline here.
        layer->performOnParentProcessingQueueBlockSync([&] { ranOn = std::this_thread::get_id(); }, sync);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    layer->setLevel(3);
    EXPECT_EQ(layer->cppLayer()->level(), 3u);
}

TEST(Layer, InsideAProcessorWorkRunsOnItsQueueInlineWhenAlreadyThere)
{
    TreeFixture f;
    auto a = f.wrap(0);
    auto queue = f.processor->imageProcessingQueue();
    // Atomic because the block writes it on the queue while the test thread reads it.
    std::atomic<bool> onQueue {false};
    a->performOnParentProcessingQueueBlockSync([&] { onQueue = queue->isCurrent(); }, true);
    EXPECT_TRUE(onQueue.load());

    // Already on the queue: inline even when not told to wait.
    std::vector<int> order;
    // The outer block occupies the queue. If the nested call were posted instead of run inline, 2
    // would be pushed before 1.
    f.processor->performOnImageProcessingQueueSync([&] {
        a->performOnParentProcessingQueueBlockSync([&] { order.push_back(1); }, false);
        order.push_back(2);
    },
        true);
    EXPECT_EQ(order, (std::vector<int> {1, 2}));

    {
        // Holds the queue until the end of this scope, so the level change cannot reach the engine
        // before the check below.
        QueueBlocker blocker(*queue);
        a->setLevel(5); // queued, not waited for
        EXPECT_NE(a->cppLayer()->level(), 5u);
    }
    // The blocker is gone by now; draining lets the queued change run before the level is read.
    ASSERT_TRUE(drain(*queue));
    EXPECT_EQ(a->cppLayer()->level(), 5u);
}

TEST(Layer, AncestryTests)
{
    TreeFixture f;
    auto a = f.wrap(0);
    auto b = a->subLayers().at(0);
    auto c = b->subLayers().at(0);
    // Null never counts as an ancestor, while a layer does belong to itself.
    EXPECT_FALSE(c->belongsTo(nullptr));
    EXPECT_TRUE(c->belongsTo(c));
    EXPECT_TRUE(c->belongsTo(a));
    EXPECT_FALSE(a->belongsTo(c));
    // The argument's chain is the one searched: A is found above C, but C is not found above A.
    EXPECT_TRUE(a->isEqualToLayerOrItsAncestors(c));
    EXPECT_FALSE(c->isEqualToLayerOrItsAncestors(a));
    // currentProcessor climbs through B and A to the processor. parentProcessor looks at the
    // direct parent, which for C is the layer B, so it answers null.
    EXPECT_EQ(c->currentProcessor(), std::shared_ptr<QXImageProcessorProtocol>(f.processor));
    EXPECT_FALSE(c->parentProcessor());
    EXPECT_EQ(a->parentProcessor(), std::shared_ptr<QXImageProcessorProtocol>(f.processor));

    // B gets no parent but still the engine list, so it has C as a sublayer while the climb from C
    // ends at a layer.
    auto orphan = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(f.levels[1], nullptr, f.engine);
    EXPECT_FALSE(orphan->currentProcessor());
    EXPECT_FALSE(orphan->subLayers().at(0)->currentProcessor()); // topmost parent is a layer
}

TEST(Layer, FullNameJoinsTheNamesUpTheTree)
{
    TreeFixture f;
    auto plain = QXIPLayerFactory::layer();
    plain->setName("Named");
    EXPECT_TRUE(plain->fullName().isNull()); // no effect list yet

    // The engine effect gives the wrapper an effect list, without which the full name stays null
    // as above.
    auto top = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(engineAdjustmentLayer(0, {}, {kord::ExposureEffectID}),
        f.processor, nullptr);
    auto sub = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(engineAdjustmentLayer(0, {}, {kord::ExposureEffectID}),
        top, nullptr);
    sub->setName("Sub");
    EXPECT_EQ(sub->fullName(), "Sub"); // the parent's full name is nil
    top->setName("Top");
    EXPECT_EQ(sub->fullName(), "Sub Top");
    // An empty own name is left out together with its separating space, giving "Top" and not "
    // Top".
    sub->setName("");
    EXPECT_EQ(sub->fullName(), "Top");
}

TEST(Layer, ChangeReportsTravelUpAndAnnounceEffectChangesOnLayers)
{
    TreeFixture f;
    auto a = f.wrap(0);
    auto b = a->subLayers().at(0);
    // Set beforehand so the test can see that an amount change further down the tree clears it.
    a->setPresetUUID("look");
    NotificationRecorder onA(kQXLayerEffectDidChanged, platform::NotificationObject(a.get()));
    NotificationRecorder onB(kQXLayerEffectDidChanged, platform::NotificationObject(b.get()));
    NotificationRecorder states(kQXImageProcessorStateDidChange);
    const QVariantMap opacity {{kQXChangeTypeStateInfoKey, kQXImageLayerAmountDidChange}, {kQXImageLayerAmountDidChange, 0.5},
        {kQXProcessingSyncNotifyKey, true}};
    // B receives the report about its child and posts once on itself, then passes it up. A posts
    // once in turn, and the processor posts the state change last in the chain.
    b->childDidChangeStateInfo(b->subLayers().at(0), opacity); // C's opacity
    EXPECT_EQ(onB.count(), 1);
    EXPECT_EQ(onA.count(), 1);
    EXPECT_TRUE(a->presetUUID().isNull());
    ASSERT_EQ(states.count(), 1); // the processor was told, with the top-level layer
    EXPECT_EQ(states.notifications().first().userInfo, opacity);

    // A top-level layer's own report posts nothing on it: its parent is the processor.
    a->setPresetUUID("look");
    // A null child makes this A's own report. The processor still posts its state change, so that
    // count rises to 2 while both layer counts stay at 1.
    a->childDidChangeStateInfo(nullptr, {{kQXChangeTypeStateInfoKey, kQXImageLayerEnableStateDidChange}, {kQXImageLayerEnableStateDidChange, true}, {kQXProcessingSyncNotifyKey, true}});
    EXPECT_EQ(a->presetUUID(), "look"); // an enable change keeps the look
    EXPECT_EQ(onA.count(), 1);
    EXPECT_EQ(onB.count(), 1);
    EXPECT_EQ(states.count(), 2);
}

TEST(Layer, SetParentCarriesTheHistoryTextureOverOrDropsIt)
{
    // Two histories with separate resource folders, and a third processor without any history.
    HistoryFixture first, second;
    auto one = QXKordProcessor::make(), two = QXKordProcessor::make(), bare = QXKordProcessor::make();
    one->setHistoryManager(first.manager);
    two->setHistoryManager(second.manager);
    // A readable copy: naming it loads it into the layer.
    const QString texture = "paper.floatdata";
    ASSERT_TRUE(fixtures::writeFile(QDir(first.manager->resourcesPath()).filePath(texture),
        fixtures::rawFloatFile(*fixtures::rampData(60, 60))));
    auto layer = QXIPLayerFactory::layer();
    layer->setParent(one);
    layer->setHistoryTextureName(texture);
    layer->setParent(one); // same parent: nothing happens
    EXPECT_EQ(layer->historyTextureName(), texture);
    layer->setParent(two);
    EXPECT_EQ(layer->historyTextureName(), texture);
    // The name is looked up in the current history's folder, so the file has to be copied along
    // when the layer moves.
    EXPECT_TRUE(QFile::exists(QDir(second.manager->resourcesPath()).filePath(texture)));
    layer->setParent(bare); // no history there: the name goes, the picture stays
    EXPECT_TRUE(layer->historyTextureName().isNull());
    EXPECT_FALSE(layer->isAdjustmentLayer());
}

// The engine layer has a single enabled flag, which is on just when the model layer is both
// enabled and active.
TEST(Layer, EnabledAndActiveMeetInTheEngineLayer)
{
    EditFixture f;
    auto queue = f.processor->imageProcessingQueue();
    f.layer->setActive(true);
    f.history.pass();
    f.layer->setEnabled(false);
    ASSERT_TRUE(drain(*queue));
    EXPECT_FALSE(f.layer->cppLayer()->isEnabled());
    EXPECT_EQ(f.history.names(), QStringList {"Layer 1: Disabled"});
    f.history.pass();
    f.layer->setEnabled(true);
    ASSERT_TRUE(drain(*queue));
    EXPECT_TRUE(f.layer->cppLayer()->isEnabled());
    // The layer is still enabled here, so it is the lost active state alone that turns the engine
    // layer off.
    f.layer->setActiveAndSkipStateDidChangeNotification(false, true);
    ASSERT_TRUE(drain(*queue));
    EXPECT_FALSE(f.layer->cppLayer()->isEnabled());
}
