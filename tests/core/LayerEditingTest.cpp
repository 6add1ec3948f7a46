// Layer setters (history step, engine push, notification, report), resets, and the sublayer and
// effect lists with their index sets.

#include "SpineTestSupport.h"

#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/Model/Entities/QXLayerState.h"
#include "engine/effects/BasicEffects.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace spine;

namespace {

// The two lists run in parallel: the info at an index belongs to the name at the same index.
// Neither method calls the base class, so steps are only written down and none is merged or
// dropped.
class RecordingHistory : public QXHistoryManager {
public:
    QStringList names;
    QVariantList infos;
    void registerHistoryWithActionName(const QString& name) override
    {
        names << name;
        // A step without info still adds an invalid entry; otherwise the infos would slip against
        // the names.
        infos << QVariant();
    }
    void registerHistoryWithActionNameAdditionalInfo(const QString& name, const QVariant& info) override
    {
        names << name;
        infos << info;
    }
    void clear()
    {
        names.clear();
        infos.clear();
    }
};

// A parent outside any processor: engine calls run at once, steps and reports are recorded.
class RecordingParent : public QXParentLayerProtocol {
public:
    std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
    // Reports in the order they came in, taken from the "did change" call alone; the "will change"
    // call is ignored.
    QList<QVariantMap> reports;

    void childWillChangeStateInfo(const std::shared_ptr<QXStateChild>&, const QVariantMap&) override { }
    void childDidChangeStateInfo(const std::shared_ptr<QXStateChild>&, const QVariantMap& info) override { reports << info; }
    std::shared_ptr<platform::OperationQueue> parentProcessingQueue() const override { return nullptr; }
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const override { return history; }
    // Step names are expected to begin with the layer's own name, as in "Layer 1: Opacity", so the
    // parent adds no name of its own.
    QString fullName() const override { return QString(); }
    void childInvalidated(const std::shared_ptr<QXStateChild>&) override { }
    void layerDidToggleEnabled(const std::shared_ptr<QXLayerProtocol>&, bool) override { }
    void layerDidChangeEffectAtIndex(const std::shared_ptr<QXLayerProtocol>&, std::size_t) override { }
    void layerEffectDidChangeModifyingState(const std::shared_ptr<QXLayerProtocol>&, bool) override { }

    // Gives an empty string both before the first report and for a report without the kind key, as
    // the effect list sends.
    QString lastKind() const { return reports.isEmpty() ? QString() : reports.last().value(kQXChangeTypeStateInfoKey).toString(); }
};

// A workspace with fixed layers. Its display name is the same whatever the identifier, so the step
// for selecting it reads "Workspace Landscape: Selected".
class Workspace : public QXWorkspaceModelProtocol {
public:
    Workspace(const QString& identifier, const QXLayerList& layers) : identifier_(identifier), layers_(layers) { }
    QString identifier() const override { return identifier_; }
    QString localizedName() const override { return QStringLiteral("Landscape"); }
    QXLayerList subLayers() const override { return layers_; }

private:
    QString identifier_;
    QXLayerList layers_;
};

// A snapshot that leaves the layer as it is when applied.
class Snapshot : public QXLayerState {
public:
    void updateLayer(const std::shared_ptr<QXIPLayer>&) override { }
    void updateTextureOfLayer(const std::shared_ptr<QXIPLayer>&) override { }
};

// The name is set while the layer has no parent, so naming leaves no step in the recorded history.
std::shared_ptr<QXIPLayer> namedLayer(const QString& name, const QString& identifier = QString())
{
    auto layer = QXIPLayerFactory::layer();
    layer->setName(name);
    layer->setIdentifier(identifier);
    return layer;
}

// The layer is created and named before it gets its parent, which means a new fixture starts with
// an empty history and no rename step. Parent and layer are both owned here and live as long as
// the fixture.
struct Fixture {
    std::shared_ptr<RecordingParent> parent = std::make_shared<RecordingParent>();
    std::shared_ptr<QXIPLayer> layer = namedLayer(QStringLiteral("Layer 1"));
    Fixture() { layer->setParent(parent); }
    // On an empty history the index is -1, for which QList::value returns an empty string instead
    // of failing.
    QString lastStep() const { return parent->history->names.value(parent->history->names.size() - 1); }
    QString lastInfo() const { return parent->history->infos.value(parent->history->infos.size() - 1).toString(); }
};

// Returns an empty set when the key is absent, so a missing entry fails a comparison with a filled
// set instead of stopping the test.
QXIndexSet indexesIn(const platform::Notification& n, const QString& key)
{
    return n.userInfo.value(key).value<QXIndexSet>();
}

QStringList namesOf(const QXLayerList& layers)
{
    QStringList names;
    for (const auto& layer : layers)
        names << layer->name();
    return names;
}

} // namespace

TEST(LayerEditing, AmountsRegisterTheirPercentPushToTheEngineAndReport)
{
    // The two percent texts differ in rounding: for 0.996 the opacity is cut to +99 while the
    // filters amount is rounded to +100. Positive values carry a plus sign, and zero has no sign.
    struct Case {
        double value;
        const char* opacity;
        const char* filters;
    };
    for (Case c : {Case {0.996, "+99", "+100"}, Case {0.0, "0", "0"}, Case {-0.25, "-25", "-25"}, Case {0.5, "+50", "+50"}}) {
        SCOPED_TRACE(c.value);
        // A new fixture for each value keeps the counts of steps and notifications from adding up
        // over the loop.
        Fixture f;
        NotificationRecorder amount(kQXImageLayerAmountDidChange, platform::NotificationObject(f.layer.get()));
        // Snapshot and look are both set before the amount changes, so that the checks below can
        // tell which of the two the change clears.
        f.layer->setState(std::make_shared<Snapshot>());
        f.layer->setPresetUUID(QStringLiteral("look"));
        f.layer->setAmount(c.value);
        EXPECT_FALSE(f.layer->cachedState()); // the snapshot is dropped, the look kept
        EXPECT_EQ(f.layer->presetUUID(), QStringLiteral("look"));
        EXPECT_EQ(f.lastStep(), QStringLiteral("Layer 1: Opacity"));
        EXPECT_EQ(f.lastInfo(), QLatin1String(c.opacity));
        EXPECT_FLOAT_EQ(f.layer->cppLayer()->opacity(), std::clamp(float(c.value), 0.f, 1.f)); // the engine's range
        EXPECT_EQ(amount.count(), 1);
        EXPECT_EQ(f.parent->lastKind(), kQXImageLayerAmountDidChange);
        // The report carries the value as it was given: -0.25 stays -0.25 here, while the engine
        // layer gets 0.
        EXPECT_EQ(f.parent->reports.last().value(kQXImageLayerAmountDidChange).toDouble(), c.value);

        f.layer->setEffectsAmount(c.value);
        EXPECT_EQ(f.lastStep(), QStringLiteral("Layer 1: Filters Amount"));
        EXPECT_EQ(f.lastInfo(), QLatin1String(c.filters));
        EXPECT_FLOAT_EQ(f.layer->cppLayer()->getEffectAmount(), std::clamp(float(c.value), 0.f, 1.f));
        // A change of the filters amount marks its report with the sync key.
        EXPECT_TRUE(f.parent->reports.last().value(kQXProcessingSyncNotifyKey).toBool());

        // The same value again does nothing.
        const auto steps = f.parent->history->names.size();
        const auto reports = f.parent->reports.size();
        f.layer->setAmount(c.value);
        f.layer->setEffectsAmount(c.value);
        EXPECT_EQ(f.parent->history->names.size(), steps);
        EXPECT_EQ(f.parent->reports.size(), reports);
        EXPECT_EQ(amount.count(), 1);
    }

    // The dodge and burn overlay calls its opacity its amount, and a reset brings it back.
    Fixture f;
    // The identifier alone decides the word in the step: the same setter registered "Opacity" for
    // the plain layer above.
    f.layer->setIdentifier(kQXDodgeBurnOverlayLayerIdentifier);
    f.layer->setAmount(0.4);
    EXPECT_EQ(f.lastStep(), QStringLiteral("Layer 1: Amount"));
    f.layer->resetEffects();
    EXPECT_DOUBLE_EQ(f.layer->amount(), 1.0);
    // Looked for anywhere in the history, which leaves open whether the reset registers further
    // steps after this one.
    EXPECT_TRUE(f.parent->history->names.contains(QStringLiteral("Layer 1: Reset")));
}

TEST(LayerEditing, BlendModeReachesTheEngineAndStaysModifiedUntilAReset)
{
    Fixture f;
    NotificationRecorder posted(kQXImageLayerBlendModeDidChange, platform::NotificationObject(f.layer.get()));
    auto multiply = QXBlendMode::blendModeWithIdentifier(QStringLiteral("Multiply"));
    auto normal = QXBlendMode::blendModeWithIdentifier(kQXBlendModeNormal);
    // Both records must exist: setting a null blend mode does nothing, so a failed lookup would
    // mislead the checks below.
    ASSERT_TRUE(multiply && normal);
    f.layer->setBlendMode(multiply);
    EXPECT_EQ(f.lastStep(), QStringLiteral("Layer 1: Blend"));
    EXPECT_EQ(f.lastInfo(), QStringLiteral("Multiply"));
    EXPECT_EQ(f.layer->cppLayer()->blendMode(), kord::BlendModeType::Multiply);
    EXPECT_TRUE(f.layer->blendModeModified());
    EXPECT_EQ(f.parent->lastKind(), kQXImageLayerBlendModeDidChange);
    // Guards the access to the last notification, which needs a non-empty list. The exact number
    // of posts is left open.
    ASSERT_GE(posted.count(), 1);
    const auto info = posted.notifications().last().userInfo;
    EXPECT_EQ(info.value(QStringLiteral("blend")).value<std::shared_ptr<QXBlendMode>>(), multiply);
    EXPECT_TRUE(info.contains(QStringLiteral("adjustment layer")));

    // The current record while modified: nothing.
    const auto steps = f.parent->history->names.size();
    f.layer->setBlendMode(multiply);
    // A null record is ignored too, and registers no step.
    f.layer->setBlendMode(nullptr);
    EXPECT_EQ(f.parent->history->names.size(), steps);

    // "Normal" keeps the flag; a record the engine has no type for leaves the engine's blend.
    f.layer->setBlendMode(normal);
    EXPECT_TRUE(f.layer->blendModeModified());
    EXPECT_EQ(f.layer->cppLayer()->blendMode(), kord::BlendModeType::Normal);
    f.layer->setBlendMode(std::make_shared<QXBlendMode>(QStringLiteral("Dissolve"), QStringLiteral("Dissolve")));
    EXPECT_EQ(f.layer->blendMode()->identifier(), QStringLiteral("Dissolve"));
    EXPECT_EQ(f.layer->cppLayer()->blendMode(), kord::BlendModeType::Normal);

    // Gives the full reset an amount to bring back, next to the blend mode that is already
    // changed.
    f.layer->setAmount(0.3);
    f.layer->resetAll();
    EXPECT_FALSE(f.layer->blendModeModified());
    EXPECT_EQ(f.layer->blendMode()->identifier(), kQXBlendModeNormal);
    EXPECT_DOUBLE_EQ(f.layer->amount(), 1.0);

    // While not modified the current record runs again (the engine is set once more).
    Fixture g;
    // This layer is new and its blend mode has not been modified, so setting the very same record
    // still registers a step, unlike on the modified layer above.
    auto current = g.layer->blendMode();
    g.layer->setBlendMode(current);
    EXPECT_EQ(g.lastStep(), QStringLiteral("Layer 1: Blend"));
}

TEST(LayerEditing, NameEnabledActiveHiddenAndWorkspace)
{
    Fixture f;
    NotificationRecorder renamed(kQXLayerDidChangeNameNotification, platform::NotificationObject(f.layer.get()));
    f.layer->setName(QStringLiteral("Sky"));
    // The step carries the old name and its info the new one, so it has to be registered before
    // the name changes.
    EXPECT_EQ(f.lastStep(), QStringLiteral("Layer 1: Rename"));
    EXPECT_EQ(f.lastInfo(), QStringLiteral("Sky"));
    EXPECT_EQ(renamed.count(), 1);
    // A rename is posted as a notification but not reported to the parent.
    EXPECT_TRUE(f.parent->reports.isEmpty());
    f.layer->updateNameWithPrefix(QStringLiteral("Copy of"));
    // Prefix and old name are joined with one space, and this is the name that the later steps
    // carry.
    EXPECT_EQ(f.layer->name(), QStringLiteral("Copy of Sky"));

    NotificationRecorder lookSet(QXLayerPresetDidSet, platform::NotificationObject(f.layer.get()));
    NotificationRecorder lookReset(QXLayerPresetDidReset, platform::NotificationObject(f.layer.get()));
    f.layer->setPresetUUID(QStringLiteral("look"));
    // Resetting the state also drops the look, and the drop has its own notification, separate
    // from the one for setting it.
    f.layer->resetState();
    EXPECT_EQ(lookSet.count(), 1);
    EXPECT_EQ(lookReset.count(), 1);
    EXPECT_TRUE(f.layer->presetUUID().isEmpty());

    NotificationRecorder enabled(kQXImageLayerEnableStateDidChange, platform::NotificationObject(f.layer.get()));
    f.layer->setEnabled(false);
    EXPECT_EQ(f.lastStep(), QStringLiteral("Copy of Sky: Disabled"));
    EXPECT_FALSE(f.layer->cppLayer()->isEnabled());
    EXPECT_EQ(f.parent->lastKind(), kQXImageLayerEnableStateDidChange);
    f.layer->setEnabled(true);
    EXPECT_TRUE(f.layer->cppLayer()->isEnabled());
    const auto reports = f.parent->reports.size();
    f.layer->setActiveAndSkipStateDidChangeNotification(false, true);
    EXPECT_FALSE(f.layer->cppLayer()->isEnabled());
    EXPECT_EQ(f.parent->reports.size(), reports); // told to skip the report, but posted
    // Three changes in all: off, on, and off again by the call that skips the report.
    EXPECT_EQ(enabled.count(), 3);

    // Hiding a sublayer posts with the parent layer as object.
    auto child = namedLayer(QStringLiteral("Glow"));
    // The child reaches the recorded history through this layer, so its steps can be read from the
    // same fixture.
    f.layer->addLayer(child);
    // Created after the child was added, so that the insertion is not counted.
    NotificationRecorder sublayers(QXLayerDidChangeSublayersNotification, platform::NotificationObject(f.layer.get()));
    child->setHidden(true);
    EXPECT_EQ(f.lastStep(), QStringLiteral("Glow: Deleted"));
    EXPECT_EQ(sublayers.count(), 1);
    // Hiding registers a step called "Deleted", but the sublayer stays in the full list and leaves
    // only the visible one. That is why showing it again can bring back the same object.
    EXPECT_TRUE(f.layer->visibleLayers().isEmpty());
    EXPECT_EQ(f.layer->subLayers().size(), 1);
    child->setHidden(false);
    EXPECT_EQ(f.lastStep(), QStringLiteral("Glow: Added Filter"));

    // Workspaces: a new one sets its layers; another object of the same identifier is ignored;
    // clearing registers nothing but posts.
    NotificationRecorder workspaces(QXLayerWorkspaceDidChangeNotification, platform::NotificationObject(f.layer.get()));
    auto a = namedLayer(QStringLiteral("A")), b = namedLayer(QStringLiteral("B"));
    auto landscape = std::make_shared<Workspace>(QStringLiteral("landscape"), QXLayerList {a, b});
    f.layer->setWorkspace(landscape);
    EXPECT_EQ(f.lastStep(), QStringLiteral("Workspace Landscape: Selected"));
    // The workspace's layers replace the whole list, so the child added before is gone.
    EXPECT_EQ(namesOf(f.layer->subLayers()), (QStringList {"A", "B"}));
    EXPECT_EQ(f.layer->workspace(), landscape);
    // This workspace has no layers, so accepting it would empty the list. It is judged by its
    // identifier, not by its address or content.
    f.layer->setWorkspace(std::make_shared<Workspace>(QStringLiteral("landscape"), QXLayerList {}));
    EXPECT_EQ(f.layer->workspace(), landscape);
    EXPECT_EQ(workspaces.count(), 1);
    const auto steps = f.parent->history->names.size();
    f.layer->setWorkspace(nullptr);
    EXPECT_EQ(f.parent->history->names.size(), steps);
    EXPECT_EQ(workspaces.count(), 2);
    EXPECT_FALSE(f.layer->workspace());
}

TEST(LayerEditing, SublayerInsertionsWithTheirIndexSets)
{
    Fixture f;
    NotificationRecorder posted(QXLayerDidChangeSublayersNotification, platform::NotificationObject(f.layer.get()));

    // Three at once on an empty list: one notification naming 0, 1 and 2; an empty array: nothing.
    f.layer->addLayers({namedLayer("A"), namedLayer("B"), namedLayer("C")});
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(indexesIn(posted.notifications().last(), QXAddedSublayersIndexes), (QXIndexSet {0, 1, 2}));
    EXPECT_EQ(f.parent->lastKind(), QXLayerDidChangeSublayersNotification);
    // The workspace holds the sublayers the list already has, and the count below stays at 1, so
    // setting it posts no sublayer change. It is set to show that adding an empty array does not
    // clear it.
    f.layer->setWorkspace(std::make_shared<Workspace>(QStringLiteral("w"), f.layer->subLayers()));
    f.layer->addLayers({});
    EXPECT_EQ(posted.count(), 1);
    EXPECT_TRUE(f.layer->workspace()); // untouched

    // Beyond the end appends, and the notification names the clamped position.
    f.layer->insertLayerAtIndex(namedLayer("D"), 99);
    EXPECT_EQ(f.lastStep(), QStringLiteral("D: Added Filter"));
    EXPECT_EQ(indexesIn(posted.notifications().last(), QXAddedSublayersIndexes), QXIndexSet {3});

    // Behind a given layer; behind one that is not in the list appends; a develop layer goes first.
    f.layer->addLayerAfterLayer(namedLayer("E"), f.layer->subLayers().at(0));
    // Unlike the empty array before, a real insertion clears the workspace, since the list no
    // longer matches it.
    EXPECT_FALSE(f.layer->workspace());
    f.layer->addLayerAfterLayer(namedLayer("F"), namedLayer("stranger"));
    f.layer->addLayerAfterLayer(namedLayer("Develop", kQXDevelopAdjustmentLayerIdentifier), f.layer->subLayers().at(2));
    EXPECT_EQ(namesOf(f.layer->subLayers()), (QStringList {"Develop", "A", "E", "B", "C", "D", "F"}));
    EXPECT_EQ(indexesIn(posted.notifications().last(), QXAddedSublayersIndexes), QXIndexSet {0});

    // Each new sublayer is a child one level down, with the parent's engine processor.
    for (const auto& sublayer : f.layer->subLayers()) {
        EXPECT_EQ(sublayer->parent(), std::shared_ptr<QXParentLayerProtocol>(f.layer));
        // The fixture's layer is at level 0. The engine layer keeps a level of its own, which has
        // to follow.
        EXPECT_EQ(sublayer->level(), 1u);
        EXPECT_EQ(sublayer->cppLayer()->level(), 1u);
    }

    // A subtree inserted at once gets its levels all the way down.
    auto outer = namedLayer("outer"), middle = namedLayer("middle"), inner = namedLayer("inner");
    // Built from the inside out, so the inner layers already have levels when the subtree moves.
    // Before the insertion into the top layer, outer, middle and inner are at 0, 1 and 2;
    // afterwards they must be at 1, 2 and 3.
    middle->addLayer(inner);
    outer->addLayer(middle);
    auto top = namedLayer("top");
    top->insertLayerAtIndex(outer, 0);
    EXPECT_EQ(outer->level(), 1u);
    EXPECT_EQ(middle->level(), 2u);
    ASSERT_EQ(middle->subLayers().size(), 1);
    EXPECT_EQ(inner->level(), 3u);
    EXPECT_EQ(inner->parent(), std::shared_ptr<QXParentLayerProtocol>(middle));
    // Counts the whole subtree: the top layer has one direct sublayer but three engine layers
    // below it.
    EXPECT_EQ(top->cppSublayersCount(), 3u);
}

TEST(LayerEditing, SublayerRemovalsKeepTheDevelopLayerFirst)
{
    Fixture f;
    auto develop = namedLayer("Develop", kQXDevelopAdjustmentLayerIdentifier);
    auto a = namedLayer("A"), b = namedLayer("B");
    // The develop layer goes first; the next one follows it.
    f.layer->addLayers({a, develop, b});
    // Step by step: A is placed first, the develop layer then takes position 0 and pushes A back,
    // and B goes right behind the develop layer. The result is therefore not the order of the
    // array.
    EXPECT_EQ(f.layer->subLayers(), (QXLayerList {develop, b, a}));
    NotificationRecorder posted(QXLayerDidChangeSublayersNotification, platform::NotificationObject(f.layer.get()));

    // Not a sublayer: the step, the cleared workspace and look, but no notification.
    f.layer->setWorkspace(std::make_shared<Workspace>(QStringLiteral("w"), f.layer->subLayers()));
    f.layer->setPresetUUID(QStringLiteral("look"));
    f.layer->removeLayer(namedLayer("stranger"));
    EXPECT_EQ(f.lastStep(), QStringLiteral("stranger: Deleted"));
    EXPECT_FALSE(f.layer->workspace());
    EXPECT_TRUE(f.layer->presetUUID().isEmpty());
    EXPECT_EQ(posted.count(), 0);

    f.layer->removeLayer(a);
    ASSERT_EQ(posted.count(), 1);
    const auto removed = posted.notifications().last().userInfo;
    // The set names the position before the removal: with the develop layer and B in front, A
    // stood at 2.
    EXPECT_EQ(indexesIn(posted.notifications().last(), QXSublayersIndexes), QXIndexSet {2});
    EXPECT_TRUE(removed.value(kQXRemoveLayerKey).toBool());
    EXPECT_EQ(removed.value(kQXModifyedLayer).value<std::shared_ptr<QXLayerProtocol>>(), std::shared_ptr<QXLayerProtocol>(a));
    // A removed sublayer must no longer point to its old parent, or its later changes would still
    // be reported there.
    EXPECT_FALSE(a->parent());
    EXPECT_EQ(f.parent->reports.last().value(QXSublayersIndexes).value<QXIndexSet>(), QXIndexSet {2});

    // All but the develop layer: positions 1 and 2 of a develop layer and two filters.
    f.layer->addLayer(namedLayer("C"));
    f.layer->removeAllLayersExceptDevelop(true);
    EXPECT_EQ(indexesIn(posted.notifications().last(), QXSublayersIndexes), (QXIndexSet {1, 2}));
    EXPECT_EQ(posted.notifications().last().userInfo.value(kQXModifyedLayers).toList().size(), 2);
    // When several are removed, the positions appear in the notification but not in the report to
    // the parent, whereas removing a single layer puts them in both.
    EXPECT_FALSE(f.parent->reports.last().contains(QXSublayersIndexes));
    EXPECT_EQ(f.layer->subLayers(), QXLayerList {develop});

    // Unlike the call before, this one takes the develop layer too.
    f.layer->removeAllLayers();
    EXPECT_TRUE(f.layer->subLayers().isEmpty());
    const int count = posted.count();
    f.layer->removeAllLayers(); // an empty list posts nothing
    EXPECT_EQ(posted.count(), count);
}

TEST(LayerEditing, EffectListsReachTheEngineAdjustmentLayer)
{
    Fixture f;
    // The static cast relies on the factory giving a plain layer an engine adjustment layer; it
    // does no check at run time.
    auto engine = std::static_pointer_cast<kord::AdjustmentLayer>(f.layer->cppLayer());
    EXPECT_FALSE(f.layer->hasEffectList());
    NotificationRecorder posted(QXEffectListDidChangeSublayersNotification, platform::NotificationObject(f.layer.get()));
    auto exposure = QXIPEffectsProvider::createEffectWithIdentifier(QString::fromStdString(kord::ExposureEffectID));
    auto blur = QXIPEffectsProvider::createEffectWithIdentifier(QString::fromStdString(kord::GaussianBlurEffectID));
    auto curve = QXIPEffectsProvider::createEffectWithIdentifier(QString::fromStdString(kord::ToneCurveEffectID));
    // The null entry is skipped on both sides, so blur ends up at index 1, not 2, in the layer and
    // in the engine.
    f.layer->addEffects({exposure, nullptr, blur});
    ASSERT_EQ(f.layer->effects().size(), 2);
    EXPECT_EQ(engine->effectsCount(), 2u);
    EXPECT_EQ(engine->effectAtIndex(1), blur->cppEffect());
    EXPECT_EQ(exposure->parent(), std::shared_ptr<QXParentProtocol>(f.layer));
    EXPECT_EQ(posted.count(), 1);
    // An effect list change is reported to the parent with an empty map, so such a report names no
    // kind.
    EXPECT_TRUE(f.parent->reports.last().isEmpty());

    // The order is now exposure, curve, blur. After the removal of exposure the curve moves up to
    // index 0, and the engine list must shift in the same way.
    f.layer->addEffectToIndex(curve, 1);
    EXPECT_EQ(f.layer->effects().at(1), curve);
    EXPECT_EQ(engine->effectAtIndex(1), curve->cppEffect());
    f.layer->removeEffect(exposure);
    EXPECT_EQ(engine->effectsCount(), 2u);
    EXPECT_EQ(engine->effectAtIndex(0), curve->cppEffect());
    f.layer->removeAllEffects();
    EXPECT_EQ(engine->effectsCount(), 0u);
    EXPECT_TRUE(f.layer->effects().isEmpty());
    // One notification for each of the four calls: adding the array, inserting the curve, removing
    // exposure, and removing all.
    EXPECT_EQ(posted.count(), 4);
}

TEST(LayerEditing, MovingASublayerMovesItsEngineBlock)
{
    // image, Top(0), A(1), A1(2), B(1), B1(2), C(1)
    std::vector<QXKordLayerHandle> list {engineAdjustmentLayer(0), engineAdjustmentLayer(1), engineAdjustmentLayer(2),
        engineAdjustmentLayer(1), engineAdjustmentLayer(2), engineAdjustmentLayer(1)};
    auto engine = engineProcessor(list);
    auto processor = QXKordProcessor::makeWithKordProcessor(engine);
    ASSERT_TRUE(processor);
    // Found through its engine layer and not by position, since the processor's list can also hold
    // the image.
    std::shared_ptr<QXIPLayer> top;
    for (const auto& layer : processor->layers())
        if (layer->cppLayer() == list[0])
            top = layer;
    ASSERT_TRUE(top);
    // A, B and C are the direct sublayers; A1 and B1 sit one level deeper and do not count here.
    ASSERT_EQ(top->subLayers().size(), 3);
    auto a = top->subLayers().at(0);
    a->setName(QStringLiteral("A"));
    NotificationRecorder moved(kQXImageLayerPositionDidChange, platform::NotificationObject(top.get()));

    // Down: A with A1 lands after B's block.
    top->moveLayerToIndex(a, 1);
    // The engine's list is changed on the processing queue, so its order can be read only after
    // the queue has run empty.
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    // Goes through the layers in their first order and gives the present engine index of each, so
    // a number's place in the result tells which layer it belongs to.
    auto order = [&] {
        std::vector<std::ptrdiff_t> at;
        for (const auto& layer : list)
            at.push_back(engine->layerIndex(layer));
        return at;
    };
    // Engine indexes of Top, A, A1, B, B1, C.
    EXPECT_EQ(order(), (std::vector<std::ptrdiff_t> {1, 4, 5, 2, 3, 6}));
    EXPECT_EQ(top->subLayers().at(1), a);
    ASSERT_EQ(moved.count(), 1);
    // The set holds the position the sublayer has after the move.
    EXPECT_EQ(indexesIn(moved.notifications().last(), QXSublayersIndexes), QXIndexSet {1});

    // Up again, to the front.
    top->moveLayerToIndex(a, 0);
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    EXPECT_EQ(order(), (std::vector<std::ptrdiff_t> {1, 2, 3, 4, 5, 6}));

    // Down past two blocks, to the end.
    top->moveLayerToIndex(a, 2);
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    // A has passed B's block of two and C's block of one, so it stands at 5 with A1 at 6, and C
    // has moved up to 4.
    EXPECT_EQ(order(), (std::vector<std::ptrdiff_t> {1, 5, 6, 2, 3, 4}));
    EXPECT_EQ(top->subLayers().last(), a);

    // A move to where it stands changes nothing.
    top->moveLayerToIndex(a, 2);
    // Still the three posts of the moves before.
    EXPECT_EQ(moved.count(), 3);
}

TEST(LayerEditing, WrappingReadsTheEngineLayerValuesBack)
{
    // The values are set on the engine layer before it is wrapped, so the wrapper can only have
    // them by reading them from there.
    auto cpp = engineAdjustmentLayer(0, {}, {kord::ExposureEffectID});
    cpp->setOpacity(0.25f);
    cpp->setEffectAmount(0.5f);
    cpp->setBlendMode(kord::BlendModeType::Screen);
    cpp->setEnabled(false);
    auto layer = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(cpp, nullptr, nullptr);
    ASSERT_TRUE(layer);
    // 0.25 and 0.5 are exact in float and in double, so reading a float back loses nothing and the
    // strict comparison holds.
    EXPECT_DOUBLE_EQ(layer->amount(), 0.25);
    EXPECT_DOUBLE_EQ(layer->effectsAmount(), 0.5);
    // Compares pointers: the wrapper has to find the record that a lookup by identifier returns,
    // not build one of its own.
    EXPECT_EQ(layer->blendMode(), QXBlendMode::blendModeWithIdentifier(QStringLiteral("Screen")));
    // A blend other than normal counts as modified from the start; the image layer below keeps its
    // initial blend and does not.
    EXPECT_TRUE(layer->blendModeModified());
    EXPECT_FALSE(layer->isEnabled());
    EXPECT_FALSE(layer->affineTransform());

    // An image layer's transform: the engine's y-down shift comes back in the canvas's y-up frame.
    auto image = engineImageLayer(8, 6);
    auto settings = image->transformSettings();
    // Canvas and image have the same size, so turning the y axis adds no offset and changes only
    // the sign: a shift of 2 comes back as -2, while x stays 3.
    settings.canvasSize = {8, 6};
    settings.setTransform(kord::AffineTransform::makeTranslation(3, 2));
    image->setTransformSettings(settings);
    auto wrapped = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(image, nullptr, nullptr);
    // Checked first because the lines below go through both pointers.
    ASSERT_TRUE(wrapped && wrapped->affineTransform());
    EXPECT_DOUBLE_EQ(wrapped->affineTransform()->dx(), 3.0);
    EXPECT_DOUBLE_EQ(wrapped->affineTransform()->dy(), -2.0);
    EXPECT_EQ(wrapped->width(), 8);
    EXPECT_EQ(wrapped->height(), 6);
    EXPECT_FALSE(wrapped->blendModeModified());
}
