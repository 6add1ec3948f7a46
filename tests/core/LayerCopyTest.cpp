/*
 * Checks the ways one layer can take over another's state: a full copy, a transfer by position, a
 * transfer by identifier, a live link, and sharing the engine processor. Loose layers come from
 * the helpers below and are compared directly, while layers wrapped by a processor may have work
 * waiting on its queue, so those tests drain the queue before they look. Values are moved off
 * their defaults first, so that a copied value can be told from one that was never touched.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "engine/effects/BasicEffects.h"
#include "engine/effects/ToneEffects.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

const QString kExposure = QString::fromStdString(kord::ExposureEffectID);
const QString kHighlights = QString::fromStdString(kord::HighlightsEffectID);

// A plain layer holding new effects of the identifiers, outside any processor.
std::shared_ptr<QXIPLayer> layerWithEffects(const QStringList& identifiers)
{
    auto layer = QXIPLayerFactory::layer();
    for (const QString& identifier : identifiers)
        layer->addEffect(QXIPEffectsProvider::createEffectWithIdentifier(identifier));
    return layer;
}

// Such a layer arrives with its own effects, and the develop layer with sublayers as well, which
// is why the tests read parameters from it without adding anything.
std::shared_ptr<QXIPLayer> catalogueLayer(const QString& identifier)
{
    return QXIPEffectsProvider::sharedEffectsProvider()->makeAdjustmentLayerWithIdentifier(identifier);
}

// The layer must have an effect at the index and that effect at least one parameter; neither
// access checks for an empty list.
std::shared_ptr<QXEffectParameterProtocol> firstParameter(const std::shared_ptr<QXIPLayer>& layer, qsizetype effect = 0)
{
    return layer->effects().at(effect)->parameters().first();
}

// A value inside the parameter's range and off its default.
double offDefault(const std::shared_ptr<QXEffectParameterProtocol>& parameter, double fraction)
{
    // With a default of 0 and a maximum of 100, a fraction of 0.25 gives 25. The result differs
    // from the default only while the maximum lies above it and the fraction is not zero.
    return parameter->defaultValue() + (parameter->maxValue() - parameter->defaultValue()) * fraction;
}

// Keeps the list order, so comparing the result checks the order of the layers as well as their
// kinds.
QStringList identifiersOf(const QXLayerList& layers)
{
    QStringList identifiers;
    for (const auto& layer : layers)
        identifiers << layer->identifier();
    return identifiers;
}

} // namespace

TEST(LayerCopy, EffectByEffectCopyStopsAtTheShorterList)
{
    const struct {
        const char* what;
        QStringList source, target;
    } cases[] = {
        {"target with fewer effects", {kExposure, kHighlights}, {kExposure}},
        {"target with more effects", {kExposure}, {kExposure, kHighlights}},
        {"same shape", {kExposure, kHighlights}, {kExposure, kHighlights}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = layerWithEffects(c.source);
        auto target = layerWithEffects(c.target);
        // The exposure effect stands first in both lists of every case, so its value must arrive
        // whatever the lengths are.
        const double wanted = offDefault(firstParameter(source), 0.5);
        firstParameter(source)->setValue(wanted);
        source->setAmount(0.4);
        source->setName("Source");
        target->copyParamsFromLayer(source);
        EXPECT_DOUBLE_EQ(firstParameter(target)->value(), wanted);
        // The copy neither adds nor removes effects: a target with one effect still has one after
        // copying from a source with two.
        EXPECT_EQ(target->effects().size(), c.target.size());
        // Amount and name belong to the layer itself and are taken over even where the effect
        // lists differ in length.
        EXPECT_DOUBLE_EQ(target->amount(), 0.4);
        EXPECT_EQ(target->name(), "Source");
    }
}

TEST(LayerCopy, OrdinaryLayerTakesNewSublayersDevelopLayerKeepsItsOwn)
{
    // Ordinary target: its sublayers are replaced by new ones of the source's kinds.
    auto source = QXIPLayerFactory::layer();
    auto exposure = catalogueLayer("ExposureAdjustmentLayer");
    const double wanted = offDefault(firstParameter(exposure), 0.25);
    firstParameter(exposure)->setValue(wanted);
    source->addLayer(exposure);
    source->addLayer(catalogueLayer("CurvesAdjustmentLayer"));
    auto target = QXIPLayerFactory::layer();
    // Held in a variable so that the test can still ask for this very object after the copy has
    // replaced the list.
    auto old = catalogueLayer("ColorAdjustmentLayer");
    target->addLayer(old);

    target->copyParamsFromLayer(source);
    EXPECT_EQ(identifiersOf(target->subLayers()), QStringList({"ExposureAdjustmentLayer", "CurvesAdjustmentLayer"}));
    // The value arrives in a new object. Sharing the source's sublayer instead would make later
    // edits of one layer show in the other.
    EXPECT_NE(target->subLayers().first(), exposure);
    EXPECT_DOUBLE_EQ(firstParameter(target->subLayers().first())->value(), wanted);
    EXPECT_FALSE(target->subLayers().contains(old));

    // Develop target: same objects, values where position and identifier match.
    auto developSource = catalogueLayer(kQXDevelopAdjustmentLayerIdentifier);
    auto developTarget = catalogueLayer(kQXDevelopAdjustmentLayerIdentifier);
    // A copy of the list of pointers taken before the transfer; comparing it afterwards proves
    // that the same objects are still there, in the same order.
    const auto ownSublayers = developTarget->subLayers();
    const double developValue = offDefault(firstParameter(developSource), 0.3);
    firstParameter(developSource)->setValue(developValue);
    // Changing a parameter one level down shows that the copy goes on into the sublayers and does
    // not stop at the develop layer's own effects.
    const double lensValue = offDefault(firstParameter(developSource->subLayers().first()), 0.6);
    firstParameter(developSource->subLayers().first())->setValue(lensValue);
    developTarget->copyParamsFromLayer(developSource);
    EXPECT_EQ(developTarget->subLayers(), ownSublayers);
    EXPECT_DOUBLE_EQ(firstParameter(developTarget)->value(), developValue);
    EXPECT_DOUBLE_EQ(firstParameter(developTarget->subLayers().first())->value(), lensValue);
}

// Records every step name as it is asked for, before any window merges them.
class RecordingHistoryManager : public QXHistoryManager {
public:
    QStringList asked;
    void registerHistoryWithActionName(const QString& name) override
    {
        asked << name;
        QXHistoryManager::registerHistoryWithActionName(name);
    }
};

TEST(LayerCopy, SourceWithoutTextureLeavesTheTargetsTextureAndMakesNoTextureStep)
{
    auto manager = std::make_shared<RecordingHistoryManager>();
    auto delegate = std::make_shared<HistoryTestDelegate>();
    manager->setDelegate(delegate);
    // Both layers are at level 0, so they are siblings in the processor: the first is the target,
    // the second the source, which has no texture.
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(0)}));
    processor->setHistoryManager(manager);
    auto target = processor->layers().at(0);
    auto source = processor->layers().at(1);
    const QString path = fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath("t.jpg"), 60, 60, {});
    // Atomic because the completion block may run on another thread than the waiting test.
    std::atomic<int> calls {0};
    target->setTextureFromURLCompletionBlock(QUrl::fromLocalFile(path), [&calls](bool, unsigned) { ++calls; });
    // The block holds a reference to `calls`, so the test waits for it before going on. Draining
    // afterwards lets work that the load has queued finish before the texture address is read.
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    const QString texture = target->textureURL();
    ASSERT_FALSE(texture.isEmpty());
    // Loading the texture can ask for steps of its own; they are dropped here so that the loop at
    // the end sees just those of the copy.
    manager->asked.clear();

    target->copyParamsFromLayer(source);
    // The copy may leave work on the queue, and a late texture change or step would be missed
    // without this.
    drain(*processor->imageProcessingQueue());
    EXPECT_EQ(target->textureURL(), texture);
    for (const QString& name : manager->asked)
        EXPECT_FALSE(name.startsWith("Add texture")) << name.toStdString();
}

TEST(LayerCopy, TransfersByPositionAndByIdentifier)
{
    HistoryFixture history;
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0)}));
    processor->setHistoryManager(history.manager);
    auto target = processor->layers().first();
    target->addEffect(QXIPEffectsProvider::createEffectWithIdentifier(kExposure));
    target->addLayer(catalogueLayer("ExposureAdjustmentLayer"));
    target->addLayer(catalogueLayer("CurvesAdjustmentLayer"));
    // The queue is emptied and the history passed before the names are taken, here and at the end,
    // so that both lists are read under the same conditions and differ only by what the transfers
    // add.
    drain(*processor->imageProcessingQueue());
    history.pass();
    const QStringList steps = history.names();

    // By position: a different effect count changes nothing, down the tree too.
    auto mismatch = layerWithEffects({kExposure, kHighlights});
    mismatch->addLayer(catalogueLayer("ExposureAdjustmentLayer"));
    mismatch->addLayer(catalogueLayer("CurvesAdjustmentLayer"));
    firstParameter(mismatch)->setValue(offDefault(firstParameter(mismatch), 0.5));
    // The sublayers of the two trees match in kind and order, yet they must stay untouched as
    // well: the wrong effect count at the top stops the whole transfer.
    firstParameter(mismatch->subLayers().first())->setValue(offDefault(firstParameter(mismatch->subLayers().first()), 0.5));
    mismatch->setAmount(0.3);
    target->applyParamsFromLayer(mismatch);
    EXPECT_DOUBLE_EQ(firstParameter(target)->value(), firstParameter(target)->defaultValue());
    EXPECT_DOUBLE_EQ(firstParameter(target->subLayers().first())->value(), firstParameter(target->subLayers().first())->defaultValue());

    auto same = layerWithEffects({kExposure});
    same->addLayer(catalogueLayer("ExposureAdjustmentLayer"));
    same->addLayer(catalogueLayer("CurvesAdjustmentLayer"));
    // One value for the layer's own effect and one for its first sublayer, so the check covers
    // both levels of the tree.
    const double top = offDefault(firstParameter(same), 0.5), below = offDefault(firstParameter(same->subLayers().first()), 0.7);
    firstParameter(same)->setValue(top);
    firstParameter(same->subLayers().first())->setValue(below);
    same->setAmount(0.3);
    target->applyParamsFromLayer(same);
    EXPECT_DOUBLE_EQ(firstParameter(target)->value(), top);
    EXPECT_DOUBLE_EQ(firstParameter(target->subLayers().first())->value(), below);
    EXPECT_DOUBLE_EQ(target->amount(), 0.3);

    // By identifier: what the source lacks is reset; the order does not matter.
    auto look = layerWithEffects({kHighlights});
    // The exposure sublayer stands second in the look but first in the target. Matching by
    // position would pair it with the color layer; matching by identifier has to find it.
    auto lookExposure = catalogueLayer("ExposureAdjustmentLayer");
    const double fromLook = offDefault(firstParameter(lookExposure), 0.2);
    firstParameter(lookExposure)->setValue(fromLook);
    look->addLayer(catalogueLayer("ColorAdjustmentLayer"));
    look->addLayer(lookExposure);
    look->setAmount(0.8);
    target->updateParamsFromLayer(look);
    // The target's exposure effect still held `top` from the transfer before. The look has only a
    // highlights effect, so exposure goes back to its default.
    EXPECT_DOUBLE_EQ(firstParameter(target)->value(), firstParameter(target)->defaultValue());
    EXPECT_DOUBLE_EQ(firstParameter(target->subLayers().first())->value(), fromLook);
    EXPECT_DOUBLE_EQ(target->amount(), 0.8);

    drain(*processor->imageProcessingQueue());
    history.pass();
    EXPECT_EQ(history.names(), steps); // neither transfer is a history step
}

TEST(LayerCopy, SyncedLayerFollowsItsSourceUntilRelinked)
{
    auto source = catalogueLayer("ExposureAdjustmentLayer");
    auto mirror = catalogueLayer("ExposureAdjustmentLayer");
    source->setAmount(0.6);
    // Linking takes over the source's values at once, so the amount is checked without waiting.
    ASSERT_TRUE(mirror->syncWithLayer(source));
    EXPECT_DOUBLE_EQ(mirror->amount(), 0.6);

    source->setAmount(0.2);
    source->setEffectsAmount(0.5);
    // Toggled rather than set to a fixed value, so that there is a change to follow whatever the
    // layer started with.
    source->setEnabled(!source->isEnabled());
    source->setBlendMode(QXBlendMode::blendModeWithIdentifier("Multiply"));
    // Later changes may arrive with a delay, hence the waits. Comparing doubles exactly is fine
    // here because the values are handed over, not calculated.
    ASSERT_TRUE(waitUntil([&] { return mirror->amount() == 0.2 && mirror->effectsAmount() == 0.5; }));
    ASSERT_TRUE(waitUntil([&] { return mirror->isEnabled() == source->isEnabled(); }));
    ASSERT_TRUE(waitUntil([&] { return mirror->blendMode()->identifier() == "Multiply"; }));

    // The same source again links nothing new and takes no values.
    mirror->setAmount(0.9);
    EXPECT_TRUE(mirror->syncWithLayer(source));
    EXPECT_DOUBLE_EQ(mirror->amount(), 0.9);

    // A new source: the old one is no longer followed.
    auto other = catalogueLayer("ExposureAdjustmentLayer");
    ASSERT_TRUE(mirror->syncWithLayer(other));
    source->setAmount(0.1);
    // That nothing happens cannot be waited for as a condition, so the event loop runs for 50 ms
    // to give a leftover link to the old source time to show itself.
    heliant::test::spinEventLoop(std::chrono::milliseconds(50));
    // The mirror took this amount when it was linked to the new source; 0.1 here would mean that
    // it still follows the old one.
    EXPECT_DOUBLE_EQ(mirror->amount(), other->amount());

    // Shapes that differ do not link.
    EXPECT_FALSE(mirror->syncWithLayer(nullptr));
    EXPECT_FALSE(catalogueLayer(kQXDevelopAdjustmentLayerIdentifier)->syncWithLayer(source));
    EXPECT_FALSE(layerWithEffects({kExposure, kHighlights})->syncWithLayer(source));
}

TEST(LayerCopy, EngineProcessorIsTakenOnlyFromALayerOfTheSameClass)
{
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0)}));
    auto source = processor->layers().first();
    // Without a processor on the source, the check on the image layer below would pass without
    // proving anything.
    ASSERT_TRUE(source->processor());

    auto same = QXIPLayerFactory::layer();
    same->copyProcessorFromLayer(source);
    EXPECT_EQ(same->processor(), source->processor());

    // An image layer is of another class than the adjustment layer it copies from, so the call
    // must leave it without a processor.
    auto image = QXIPLayerFactory::imageLayer();
    image->copyProcessorFromLayer(source);
    EXPECT_FALSE(image->processor());
    // Finishes queued work while the processor and its layers still exist.
    drain(*processor->imageProcessingQueue());
}
