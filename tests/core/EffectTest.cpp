/*
 * Checks effects and their parameters as a model kept in step with engine effects: creation by
 * identifier, hashing, value and data pushes, presets, change notices, mirroring and copying. A
 * setter changes the model at once and pushes the value to the engine through the processor's
 * queue; an effect without a processor pushes directly. Tests on the fixture therefore drain the
 * queue before they read engine values, while tests on loose effects read them straight away. The
 * highlights effect with its four parameters serves as the sample throughout, and parameters are
 * mostly addressed by position.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Parameters/QXIPParameter.h"
#include "engine/effects/BasicEffects.h"
#include "engine/effects/ToneEffects.h"

#include <QDir>
#include <QFile>

#include <typeinfo>

#include <gtest/gtest.h>

using namespace spine;

namespace {

const QString kHighlights = QString::fromStdString(kord::HighlightsEffectID);

// A processor whose only adjustment layer holds one highlights effect (four parameters).
struct HighlightsFixture {
    // Declared before the processor on purpose: members are destroyed in reverse order, so the
    // history outlives the processor that uses it.
    HistoryFixture history;
    std::shared_ptr<QXKordProcessor> processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0, {}, {kord::HighlightsEffectID})}));
    std::shared_ptr<QXIPEffect> effect;
    HighlightsFixture()
    {
        processor->setHistoryManager(history.manager);
        // The layer name shows up in what the tests read later, such as the history step "Preset
        // Tone: Activated" and the effect's full name.
        processor->layers().at(0)->setName("Tone");
        // value(0) gives a null pointer for an empty list where at(0) would stop the program, so a
        // test can assert on the effect itself.
        effect = processor->layers().at(0)->effects().value(0);
    }
    // The body runs before the members are destroyed, so pushes still waiting in the queue finish
    // while the effect and processor exist.
    ~HighlightsFixture() { drain(*processor->imageProcessingQueue()); }
};

} // namespace

TEST(Effect, CreationFallsBackFromRawVariantsAndFailsForUnknownIdentifiers)
{
    auto raw = QXIPEffectsProvider::createEffectWithIdentifier("KORDRawHighlightsEffect");
    ASSERT_TRUE(raw);
    // The engine has no RAW kind of highlights, so the request ends at the plain effect, and the
    // model reports the identifier it really got, not the one asked for.
    EXPECT_EQ(raw->identifier(), kHighlights);
    EXPECT_EQ(raw->cppEffect()->id(), kord::HighlightsEffectID);
    EXPECT_FALSE(QXIPEffectsProvider::createEffectWithIdentifier("KORDNoSuchEffect"));
    EXPECT_FALSE(QXIPEffectsProvider::createEffectWithCppEffectForLayerType(nullptr, 0));

    auto develop = QXIPEffectsProvider::createEffectWithIdentifier(QString::fromStdString(kord::DevelopCommonEffectRawID));
    ASSERT_TRUE(develop);
    // The RAW develop effect gives the plain develop identifier for presets, so both kinds look up
    // presets under one name.
    EXPECT_EQ(develop->idForPreset(), QString::fromStdString(kord::DevelopCommonEffectID));
    EXPECT_EQ(raw->idForPreset(), kHighlights);
}

TEST(Effect, ParametersMirrorTheEngineTableAndTheLayerTypeChoosesTheClasses)
{
    auto effect = QXIPEffectsProvider::createEffectWithIdentifier(kHighlights);
    ASSERT_EQ(effect->parameters().size(), 4);
    auto first = effect->parameters().at(0);
    EXPECT_EQ(first->identifier(), "Highlights");
    EXPECT_EQ(first->name(), "Highlights");
    EXPECT_DOUBLE_EQ(first->minValue(), -100.0);
    EXPECT_DOUBLE_EQ(first->maxValue(), 100.0);
    EXPECT_EQ(first->parent(), std::shared_ptr<QXParentProtocol>(effect));
    // typeid compares the exact class; a dynamic cast would also accept a subclass and miss a
    // wrong choice.
    EXPECT_EQ(typeid(*effect), typeid(QXIPEffect));
    EXPECT_EQ(typeid(*first), typeid(QXIPParameter));
    EXPECT_FALSE(effect->hasChanges());

    auto ignoring = QXIPEffectsProvider::createEffectWithIdentifierForLayerWithType(kHighlights, QXLayerTypeIgnoreDisabling);
    // The layer type selects the class of the effect and of its parameters together.
    EXPECT_EQ(typeid(*ignoring), typeid(QXIgnoreDisablingEffect));
    EXPECT_EQ(typeid(*ignoring->parameters().at(0)), typeid(QXIgnoreDisablingParameter));
    EXPECT_EQ(QXIPEffectsProvider::effectClassForLayerType(2), QXEffectClass::IPEffect);

    // An image layer gives its picture as the effect's context.
    auto image = QXIPLayerFactory::layerWithImageData(std::make_shared<kord::ImageDataRGB>(4, 4));
    auto withImage = QXIPEffectsProvider::createEffectWithIdentifierForLayer(kHighlights, image);
    ASSERT_TRUE(withImage && withImage->cppEffect()->parametersContext());
    // Compares pointers: the context refers to the layer's own picture and not to a copy.
    EXPECT_EQ(withImage->cppEffect()->parametersContext()->originalImage, image->cppSourceImage());
}

TEST(Effect, EqualStatesHashEqualAndEachChangedParameterChangesTheHash)
{
    auto make = [] { return QXIPEffectsProvider::createEffectWithIdentifier(kHighlights); };
    auto effect = make();
    EXPECT_EQ(effect->hash(), make()->hash());
    effect->parameters().at(1)->setValue(12.5);
    EXPECT_TRUE(effect->hasChanges());
    auto same = make();
    same->parameters().at(1)->setValue(12.5);
    EXPECT_EQ(same->hash(), effect->hash());

    // A change of any one parameter shows, and so does the same value at another position.
    const std::uint64_t base = effect->hash();
    for (qsizetype i = 0; i < effect->parameters().size(); ++i) {
        auto changed = make();
        changed->parameters().at(1)->setValue(12.5);
        auto parameter = changed->parameters().at(i);
        parameter->setValue(parameter->value() + 1);
        EXPECT_NE(changed->hash(), base) << i;
    }
    auto moved = make();
    // The same 12.5 at position 2 instead of 1 must hash differently, so the hash cannot be a
    // plain sum of the values.
    moved->parameters().at(2)->setValue(12.5);
    EXPECT_NE(moved->hash(), base);
}

TEST(Effect, EachChangeIsOneQueuedPushAndThePushesApplyInOrder)
{
    HighlightsFixture f;
    ASSERT_TRUE(f.effect);
    auto queue = f.processor->imageProcessingQueue();
    {
        // Holds the queue so that pushes pile up and can be counted. It has to leave scope before
        // the drain below, which would otherwise wait on a blocked queue.
        QueueBlocker blocker(*queue);
        f.effect->parameters().at(0)->setValue(10);
        f.effect->parameters().at(0)->setValue(10); // unchanged: no push
        f.effect->parameters().at(1)->setValue(-20);
        EXPECT_EQ(queue->operationCount(), 3); // the blocker and two pushes
        // The model already holds 10, but the engine keeps 0 until the queued push runs.
        EXPECT_FLOAT_EQ(f.effect->cppEffect()->parameterValue(0), 0.f);
    }
    ASSERT_TRUE(drain(*queue));
    EXPECT_FLOAT_EQ(f.effect->cppEffect()->parameterValue(0), 10.f);
    EXPECT_FLOAT_EQ(f.effect->cppEffect()->parameterValue(1), -20.f);
}

TEST(Effect, OptionalDataReachesTheEngineByKind)
{
    auto effect = QXIPEffectsProvider::createEffectWithIdentifier(kHighlights); // no queue: pushes run at once
    auto parameter = effect->parameters().at(0);
    // Reads the engine again at each call, because each push below replaces the data.
    const auto engineData = [&] { return effect->cppEffect()->parameters().at(0).optionalData(); };

    // Kind 3 reads the list as alternating names and maps. "first" pairs with the map holding key
    // 1, and "second" has no map after it.
    parameter->setOptionalDataOfType(makeOptionalData(QVariantList {"first", QVariantMap {{"key", 1}}, "second"}), 3);
    using Pairs = std::vector<std::pair<std::string, std::map<std::string, float>>>;
    ASSERT_TRUE(std::holds_alternative<Pairs>(engineData()));
    const Pairs pairs = std::get<Pairs>(engineData());
    ASSERT_EQ(pairs.size(), 1u); // the trailing name is dropped
    EXPECT_EQ(pairs[0].first, "first");
    EXPECT_FLOAT_EQ(pairs[0].second.at("key"), 1.f);

    // Kind 1 turns a list of numbers into a float vector, replacing the pairs stored before.
    parameter->setOptionalDataOfType(makeOptionalData(QVariantList {0.25, 0.5}), 1);
    EXPECT_EQ(std::get<std::vector<float>>(engineData()), (std::vector<float> {0.25f, 0.5f}));
    // Data that does not fit its kind still clears the old values: 0.25 and 0.5 are gone and an
    // empty float vector is left.
    parameter->setOptionalDataOfType(makeOptionalData("not a list"), 3); // only the cleared data arrives
    EXPECT_TRUE(std::get<std::vector<float>>(engineData()).empty());
    parameter->setOptionalDataOfType(makeOptionalData("/x/y/paper.jpg"), 4); // no history: as given
    EXPECT_EQ(std::get<std::string>(engineData()), "/x/y/paper.jpg");
}

TEST(Effect, TexturePathsReachTheEngineAsTheHistoryCopy)
{
    HighlightsFixture f;
    const QString source = QDir(heliant::test::makeTempDir()).filePath("paper.jpg");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file needs to exist for the history to copy it, but its contents need not be a real
        // picture.
        file.write("jpeg");
    }
    f.effect->parameters().at(0)->setOptionalDataOfType(makeOptionalData(source), 4);
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    // std::get throws if the engine holds another kind of data, so this line also checks that a
    // string arrived.
    const QString pushed = QString::fromStdString(std::get<std::string>(f.effect->cppEffect()->parameters().at(0).optionalData()));
    EXPECT_NE(pushed, source);
    // The engine is given the copy inside the history's resources, so it does not depend on the
    // user's source file.
    EXPECT_TRUE(pushed.startsWith(f.history.manager->resourcesPath()));
    EXPECT_TRUE(QFile::exists(pushed));
}

TEST(Effect, PresetsPutEveryParameterToItsDefaultThenThePresetValues)
{
    HighlightsFixture f;
    for (const auto& parameter : f.effect->parameters())
        parameter->setValue(5);
    auto preset = std::make_shared<QXEffectPreset>();
    // Names one of the four parameters, so the other three show what activation does to values a
    // preset leaves out.
    preset->setParameters({{"Shadows", 40}});
    f.effect->setPresets({preset});
    f.history.pass();
    f.effect->activatePreset(std::make_shared<QXEffectPreset>()); // not one of the effect's
    // A preset that was never given to setPresets is ignored, and the earlier 5 stays.
    EXPECT_DOUBLE_EQ(f.effect->parameters().at(0)->value(), 5);
    f.effect->activatePreset(preset);
    // Highlights goes from 5 to its default 0 because the preset does not mention it; Shadows, at
    // position 2, ends at 40.
    EXPECT_DOUBLE_EQ(f.effect->parameters().at(0)->value(), 0);
    EXPECT_DOUBLE_EQ(f.effect->parameters().at(2)->value(), 40);
    EXPECT_TRUE(f.history.names().contains("Preset Tone: Activated"));
}

TEST(Effect, ChangesAreRelayedWithTheEffectIdentifierAndAnnounced)
{
    HighlightsFixture f;
    // Created before the change, since a notification sent earlier would not be recorded.
    NotificationRecorder changed(kQXEffectParameterDidChange);
    auto parameter = f.effect->parameters().at(3);
    parameter->setValue(7);
    // The notice arrives later on the main thread, so the test has to wait for it and cannot check
    // the count directly.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return changed.count() == 1; }));
    EXPECT_TRUE(changed.allOnMainThread());
    EXPECT_EQ(changed.notifications().first().userInfo.value(kQXChangedParameterUserInfoKey).value<std::shared_ptr<QXEffectParameterProtocol>>(),
        parameter);
    EXPECT_EQ(f.effect->fullName(), "Tone");
    // The first part of the path selects a parameter by identifier and the rest names its
    // property. A path without a parameter, such as "name" below, reads the effect itself.
    EXPECT_EQ(f.effect->valueForKeyPath("Blacks.value").toDouble(), 7.0);
    EXPECT_FALSE(f.effect->valueForKeyPath("Nothing.value").isValid());
    f.effect->setName("Highlights");
    EXPECT_EQ(f.effect->valueForKeyPath("name").toString(), "Highlights");
}

TEST(Effect, MirroringAnotherEffect)
{
    auto source = QXIPEffectsProvider::createEffectWithIdentifier(kHighlights);
    auto mirror = QXIPEffectsProvider::createEffectWithIdentifier(kHighlights);
    source->parameters().at(0)->setValue(30);
    // Copies the present values at once and then follows later changes of the source.
    EXPECT_TRUE(mirror->syncWithEffect(source));
    EXPECT_DOUBLE_EQ(mirror->parameters().at(0)->value(), 30);
    EXPECT_TRUE(mirror->syncWithEffect(source)); // already mirrored
    source->parameters().at(1)->setValue(-4);
    // Later changes may arrive after the setter returns, so this waits for the value.
    EXPECT_TRUE(heliant::test::waitUntil([&] { return mirror->parameters().at(1)->value() == -4; }));

    auto other = QXIPEffectsProvider::createEffectWithIdentifier(QString::fromStdString(kord::ExposureEffectID));
    EXPECT_FALSE(mirror->syncWithEffect(other));
    // A refused effect also ends the earlier mirroring: the first source is no longer kept.
    EXPECT_FALSE(mirror->syncEffect());
    EXPECT_FALSE(mirror->syncWithEffect(nullptr));
}

TEST(Effect, CopyingMatchesByPositionAndSkipsMismatchedGroups)
{
    auto source = QXIPEffectsProvider::createEffectWithIdentifier(kHighlights);
    auto target = QXIPEffectsProvider::createEffectWithIdentifier(kHighlights);
    source->parameters().at(2)->setValue(11);
    // The source has one tab group and the target none, so the groups cannot be matched; the
    // parameter values and the preset identifier are copied all the same.
    source->setTabGroups({std::make_shared<QXIPEffectParametersGroup>()});
    source->setSelectedPresetId("Custom");
    target->copyParamsFromEffect(*source);
    EXPECT_DOUBLE_EQ(target->parameters().at(2)->value(), 11);
    EXPECT_EQ(target->selectedPresetId(), "Custom");

    target->parameters().at(0)->setDoNotReset(true);
    target->parameters().at(0)->setValue(3);
    source->parameters().at(0)->setFillFromPreset(true);
    target->copyParamsFromEffect(*source);
    // The source holds 0 here, yet the target keeps 3 with these two flags set.
    EXPECT_DOUBLE_EQ(target->parameters().at(0)->value(), 3); // kept
    target->resetParams();
    // doNotReset holds the 3 through a reset, while position 2 goes from the copied 11 back to 0.
    EXPECT_DOUBLE_EQ(target->parameters().at(0)->value(), 3);
    EXPECT_DOUBLE_EQ(target->parameters().at(2)->value(), 0);
}
