/*
 * Exercises how layer trees are captured into states, written to dictionaries, read back and
 * applied again. Helpers build small trees from catalogue layers. The tests then compare trees
 * through their dictionaries, their hashes and the values of single fields. A layer keeps the
 * state last captured or applied, so several checks depend on whether that snapshot is still held
 * or was dropped first. Tests that run a processor drain its queue, or wait for a result, before
 * reading what the queued work produces.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/HDR/QXHDRProcessor.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"
#include "core/Model/Entities/QXLayerState.h"
#include "engine/effects/BasicEffects.h"
#include "frameworks/QXAdditions.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace spine;

namespace {

std::shared_ptr<QXIPLayer> catalogueLayer(const QString& identifier)
{
    return QXIPEffectsProvider::sharedEffectsProvider()->makeAdjustmentLayerWithIdentifier(identifier);
}

// Takes the first parameter with a real range, so that an edit can move it away from its default.
// Null entries and parameters whose minimum equals their maximum are passed over, and a null
// result means the layer's own effects offer none; sublayers are not searched.
std::shared_ptr<QXEffectParameterProtocol> firstParameter(const std::shared_ptr<QXIPLayer>& layer)
{
    for (const auto& effect : layer->effects())
        for (const auto& parameter : effect->parameters())
            if (parameter && parameter->maxValue() > parameter->minValue())
                return parameter;
    return nullptr;
}

// A top layer over catalogue layers as the looks build them: an edited exposure layer, a
// hidden white-balance layer and a develop layer with its nested lens sublayer edited too.
std::shared_ptr<QXIPLayer> editedTree()
{
    auto top = QXIPLayerFactory::layer();
    top->setName(QStringLiteral("Top"));
    auto develop = catalogueLayer(kQXDevelopAdjustmentLayerIdentifier);
    auto exposure = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
    auto balance = catalogueLayer(QStringLiteral("WhiteBalanceAdjustmentLayer"));
    // The order of these calls fixes the positions the tests rely on: develop at 0, exposure at 1,
    // white balance at 2.
    top->addLayer(develop);
    top->addLayer(exposure);
    top->addLayer(balance);
    exposure->setAmount(0.3);
    exposure->setEffectsAmount(0.6);
    exposure->setBlendMode(QXBlendMode::blendModeWithIdentifier(QStringLiteral("Multiply")));
    auto parameter = firstParameter(exposure);
    // Halfway from the default to the maximum: a default of 0 and a maximum of 1 would give 0.5.
    // The edit differs from the default as long as the default is below the maximum, so a lost
    // value shows up after the round trip.
    parameter->setValue(parameter->defaultValue() + (parameter->maxValue() - parameter->defaultValue()) / 2);
    exposure->setPresetUUID(QStringLiteral("look-1"));
    balance->setHidden(true);
    balance->setEnabled(false);
    // The lens layer comes with the develop layer and is not added here, which is why it is looked
    // up by position.
    auto lens = develop->subLayers().value(0);
    if (auto lensParameter = lens ? firstParameter(lens) : nullptr)
        lensParameter->setValue(lensParameter->maxValue());
    lens->setName(QStringLiteral("Inner"));
    return top;
}

// Dropping the kept snapshot first makes state() capture the layer as it is now. Without that, a
// layer that has just had a state applied could hand back that very state and the comparison would
// prove nothing. Identifiers are left out because each capture gets a new one. The layer has lost
// its earlier snapshot when this returns.
QVariantMap plainForm(const std::shared_ptr<QXIPLayer>& layer)
{
    layer->setState(nullptr);
    return std::static_pointer_cast<QXLayerState>(layer->state())->serializeWithoutIdentifiers(true);
}

} // namespace

// Readable failure messages for the dictionaries and texts compared here.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to be declared in
// the namespace of the Qt types, which the surrounding macros open when Qt is built with one.
inline void PrintTo(const QVariantMap& map, std::ostream* os)
{
    *os << QJsonDocument::fromVariant(map).toJson(QJsonDocument::Indented).toStdString();
}
QT_END_NAMESPACE

TEST(LayerState, CaptureSerialiseAndApplyReproduceTheTree)
{
    auto source = editedTree();
    auto captured = std::static_pointer_cast<QXLayerState>(source->state());
    const QVariantMap dictionary = captured->serialize();
    // The dictionary survives the property-list form the history writes.
    const QVariant stored = platform::propertyListFromData(platform::propertyListToData(dictionary, platform::PropertyListFormat::Xml));
    // Fatal on failure, since everything below is read from the reloaded dictionary and not from
    // the captured one.
    ASSERT_EQ(stored.toMap(), dictionary);

    auto target = QXIPLayerFactory::layer();
    // No layer is passed, so the state comes from the dictionary alone. The target has no
    // sublayers yet, and setState has to create them from what was read.
    auto read = QXLayerState::stateWithDicForLayer(stored.toMap(), nullptr);
    EXPECT_EQ(read->identifier(), captured->identifier());
    target->setState(read);
    // Has to be checked before plainForm(target) on the next line, which drops the kept snapshot.
    EXPECT_EQ(target->cachedState(), read);
    EXPECT_EQ(plainForm(target), plainForm(source));
    EXPECT_EQ(target->stateHash(), source->stateHash());

    ASSERT_EQ(target->subLayers().size(), 3);
    EXPECT_TRUE(target->containsDevelop());
    const auto exposure = target->subLayers().at(1);
    // Compared as 32-bit floats because amounts are saved in that precision; 0.3 does not come
    // back as the same double.
    EXPECT_FLOAT_EQ(float(exposure->amount()), 0.3f);
    EXPECT_EQ(exposure->blendMode()->identifier(), QStringLiteral("Multiply"));
    EXPECT_EQ(exposure->presetUUID(), QStringLiteral("look-1"));
    // The layer UUID travels with the state, so the source layer and its restored counterpart
    // share it although they are separate objects. The state identifier, in contrast, is new for
    // each capture.
    EXPECT_EQ(exposure->layerUUID(), source->subLayers().at(1)->layerUUID());
    ASSERT_EQ(target->subLayers().at(0)->subLayers().size(), 1);
    EXPECT_EQ(target->subLayers().at(0)->subLayers().at(0)->name(), QStringLiteral("Inner"));
    EXPECT_TRUE(target->subLayers().at(2)->hidden());
    ASSERT_TRUE(firstParameter(exposure));
    EXPECT_FLOAT_EQ(float(firstParameter(exposure)->value()), float(firstParameter(source->subLayers().at(1))->value()));

    // Two captures of one unchanged tree: new identifiers, equal hashes.
    auto first = QXLayerState::stateWithLayer(source);
    auto second = QXLayerState::stateWithLayer(source);
    EXPECT_NE(first->identifier(), second->identifier());
    EXPECT_EQ(first->stateHash(), second->stateHash());
    EXPECT_EQ(source->stateHash(), first->stateHash());
}

// Covers what applying a state does to sublayers the state does not describe, and when setState
// leaves the tree alone.
TEST(LayerState, ApplyingTrimsSublayersButKeepsTheDevelopLayer)
{
    auto three = QXIPLayerFactory::layer();
    for (int i = 0; i < 3; ++i)
        three->addLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
    auto five = QXIPLayerFactory::layer();
    for (int i = 0; i < 5; ++i)
        five->addLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
    // Five sublayers meet a state that lists three, so the surplus two are removed.
    five->setState(QXLayerState::stateWithLayer(three));
    EXPECT_EQ(five->subLayers().size(), 3);

    // A state without sublayers stops at the develop layer.
    auto withDevelop = QXIPLayerFactory::layer();
    withDevelop->addLayer(catalogueLayer(kQXDevelopAdjustmentLayerIdentifier));
    withDevelop->addLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
    withDevelop->addLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
    ASSERT_TRUE(withDevelop->containsDevelop());
    // The applied state comes from an empty layer and lists no sublayers. Both exposure layers go,
    // but the develop layer at position 0 stays, so the count ends at 1 and not at 0.
    withDevelop->setState(QXLayerState::stateWithLayer(QXIPLayerFactory::layer()));
    ASSERT_EQ(withDevelop->subLayers().size(), 1);
    EXPECT_TRUE(withDevelop->subLayers().at(0)->isDevelopLayer());

    // A copy with the kept identifier is not applied; none only drops the kept snapshot.
    auto kept = withDevelop->state();
    // This state lists three sublayers while the layer has one, so a count that stays at 1 shows
    // that nothing was applied.
    auto copy = QXLayerState::stateWithLayer(three);
    copy->setIdentifier(kept->identifier());
    withDevelop->setState(copy);
    EXPECT_EQ(withDevelop->subLayers().size(), 1);
    EXPECT_EQ(withDevelop->cachedState(), kept);
    // Passing null clears the snapshot but does not touch the sublayers. plainForm depends on
    // exactly this.
    withDevelop->setState(nullptr);
    EXPECT_FALSE(withDevelop->cachedState());
    EXPECT_EQ(withDevelop->subLayers().size(), 1);
}

// Each change is made on top of the ones before it, and the key is compared with the key from the
// previous step. A field missing from the key therefore fails under its own name.
TEST(LayerState, ProcessorKeyFollowsEverySavedField)
{
    EditFixture f;
    auto sub = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
    f.layer->addLayer(sub);
    // Adding the sublayer may leave work on the queue, so it is drained before the first key is
    // taken as the starting point.
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    QString key = f.processor->stateIDWithCropInfo(true);
    EXPECT_EQ(f.layer->stateHash(), f.layer->state()->stateHash());

    // The rows run in this order and build on each other: both sublayer edits need the sublayer
    // that the last row removes. A new row must set a value that differs from the current one, or
    // the key rightly stays the same. The "blend mode modified" row, for example, needs the flag
    // to be on when it runs.
    const struct {
        const char* field;
        std::function<void()> change;
    } changes[] = {
        {"amount", [&] { f.layer->setAmount(0.4); }},
        {"effects amount", [&] { f.layer->setEffectsAmount(0.7); }},
        {"enabled", [&] { f.layer->setEnabled(false); }},
        {"name", [&] { f.layer->setName(QStringLiteral("Renamed")); }},
        {"blend mode", [&] { f.layer->setBlendMode(QXBlendMode::blendModeWithIdentifier(QStringLiteral("Multiply"))); }},
        {"blend mode modified", [&] { f.layer->setBlendModeModified(false); }},
        {"layer uuid", [&] { f.layer->setLayerUUID(QStringLiteral("uuid-2")); }},
        {"kind", [&] { f.layer->setIdentifier(QStringLiteral("OtherKind")); }},
        {"parameter", [&] { f.parameter->setValue(f.parameter->value() + 0.25); }},
        {"texture scale mode", [&] { f.layer->setTextureScaleModeAdjustTransform(QXTextureScaleModeFit, false); }},
        {"transform", [&] { f.layer->setAffineTransform(QTransform::fromTranslate(3, 4)); }},
        {"sublayer amount", [&] { sub->setAmount(0.2); }},
        {"sublayer hidden", [&] { sub->setHidden(true); }},
        {"sublayer removed", [&] { f.layer->removeLayer(sub); }},
    };
    for (const auto& c : changes) {
        c.change();
        ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
        const QString now = f.processor->stateIDWithCropInfo(true);
        EXPECT_NE(now, key) << c.field;
        EXPECT_EQ(f.processor->stateIDWithCropInfo(true), now) << c.field; // stable without a change
        // Moves the reference forward, so the next row is measured against this state and not
        // against the first.
        key = now;
    }

    // The look is left out of the key but not out of the saved state, also below the top.
    auto other = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
    // The table's last row removed the earlier sublayer, so this one lands at position 0, where
    // the lookups below read it. Missing entries in those chained lookups give an empty value and
    // not a crash.
    f.layer->addLayer(other);
    const QString before = f.layer->state()->serialize().value("SubLayersStates").toList().value(0).toMap().value("PresetUUID").toString();
    other->setPresetUUID(QStringLiteral("look-3"));
    EXPECT_TRUE(before.isEmpty());
    // The state() call above may have kept a snapshot without a look. This check also shows that
    // such a snapshot is not reused once the look has changed.
    EXPECT_EQ(f.layer->state()->serialize().value("SubLayersStates").toList().value(0).toMap().value("PresetUUID").toString(),
        QStringLiteral("look-3"));
}

TEST(LayerState, ReadingDefaultsTexturesAndSizes)
{
    // Keys that are absent read as a visible, enabled layer at full strength, so a dictionary that
    // lacks them still gives a usable state.
    auto empty = QXLayerState::stateWithoutSublayersAndEffectsFromInfo({});
    EXPECT_FLOAT_EQ(empty->amount(), 1.0f);
    EXPECT_DOUBLE_EQ(empty->effectsAmount(), 1.0);
    EXPECT_TRUE(empty->enabled());
    EXPECT_FALSE(empty->hidden());
    EXPECT_FALSE(empty->isTexture());

    auto amounts = QXLayerState::stateWithoutSublayersAndEffectsFromInfo({{"EffectsAmount", 0.3}, {"Amount", 0.3}});
    // The amount passes through a 32-bit float, so 0.3 comes out as roughly 0.30000001. The
    // comparison is exact and would fail against a plain 0.3.
    EXPECT_EQ(amounts->serialize().value("EffectsAmount").toDouble(), double(0.3f));
    EXPECT_EQ(amounts->serialize().value("Amount").toDouble(), double(0.3f));

    // A history name is taken from a path with the compressed extension, in either letter case,
    // and is just the last component after a slash or a backslash. Other paths give an empty name
    // but still count as textures. The first row also turns adjustTransform off, while the
    // upper-case second row leaves it on.
    const struct {
        const char* path;
        const char* historyName;
        bool adjust;
    } textures[] = {
        {"C:\\Looks\\paper.kordcompressedimagedata", "paper.kordcompressedimagedata", false},
        {"/history/resources/A1.KORDCOMPRESSEDIMAGEDATA", "A1.KORDCOMPRESSEDIMAGEDATA", true},
        {"C:\\Looks\\paper.png", "", true},
        {"/looks/paper.png", "", true},
    };
    for (const auto& t : textures) {
        auto state = QXLayerState::stateWithoutSublayersAndEffectsFromInfo({{"TexturePath", QString::fromUtf8(t.path)}});
        EXPECT_EQ(state->historyTextureName(), QString::fromUtf8(t.historyName)) << t.path;
        EXPECT_EQ(state->adjustTransform(), t.adjust) << t.path;
        EXPECT_TRUE(state->isTexture());
    }
    auto withTransform = QXLayerState::stateWithoutSublayersAndEffectsFromInfo(
        {{"TexturePath", "/looks/paper.png"}, {"Transform", QVariantMap {{"m11", 1}, {"m22", 1}, {"tX", 5}}}, {"PreferredCanvasSize", "{2000, 1000}"}});
    // The same path without a saved transform left adjustTransform on in the table above, so it is
    // the "Transform" entry that turns it off here.
    EXPECT_FALSE(withTransform->adjustTransform());
    // The matrix keys left out of the dictionary read as 0, so m11 = 1, m22 = 1 and tX = 5 make a
    // pure shift of (5, 0).
    EXPECT_EQ(withTransform->transform(), QTransform::fromTranslate(5, 0));
    EXPECT_EQ(withTransform->preferredCanvasSize(), QSizeF(2000, 1000));
    EXPECT_EQ(withTransform->serialize().value("PreferredCanvasSize").toString(), QStringLiteral("{2000, 1000}"));

    // Without identifiers: no "Identifier" or "PresetUUID" at any level, "LayerUUID" kept.
    auto tree = editedTree();
    // editedTree sets a look on the exposure layer only. Setting one here as well means the check
    // has something to find missing both at the top and below it.
    tree->setPresetUUID(QStringLiteral("top-look"));
    const QVariantMap plain = std::static_pointer_cast<QXLayerState>(tree->state())->serializeWithoutIdentifiers(true);
    // Held in a std::function captured by reference, so that the lambda can call itself for each
    // nested level.
    std::function<void(const QVariantMap&)> check = [&](const QVariantMap& level) {
        EXPECT_FALSE(level.contains("Identifier"));
        EXPECT_FALSE(level.contains("PresetUUID"));
        EXPECT_TRUE(level.contains("LayerUUID"));
        for (const QVariant& sub : level.value("SubLayersStates").toList())
            check(sub.toMap());
    };
    check(plain);
    // The full form of the same tree does hold both keys, which shows that their absence above
    // comes from the option and not from an unset field.
    const QVariantMap full = std::static_pointer_cast<QXLayerState>(tree->state())->serialize();
    EXPECT_TRUE(full.contains("Identifier"));
    EXPECT_EQ(full.value("PresetUUID").toString(), QStringLiteral("top-look"));
}

TEST(LayerState, EffectEntriesByPositionAcrossTheRawVariant)
{
    EditFixture f;
    // The captured state works on the layer's own effect objects, so an update made through the
    // state can be read back from f.effect and f.parameter.
    auto state = std::static_pointer_cast<QXLayerState>(f.layer->state());
    const QString identifier = f.effect->identifier();
    ASSERT_TRUE(identifier.startsWith("KORD"));
    // Puts "Raw" behind the four-letter prefix, so "KORDExample" would become "KORDRawExample".
    // The assertion above guards the cut at position 4.
    const QString rawVariant = QStringLiteral("KORDRaw") + identifier.mid(4);
    // With this mapper positions and values differ by a factor of 4, so each path leaves a
    // distinct number: 0.1 read across variants gives 0.4, a position of 0.05 gives 0.2, and a
    // value of 0.15 is written with the position 0.0375.
    f.parameter->setNormalizedValueMapper([](double x, bool reverse) { return reverse ? x / 4 : x * 4; });
    const QString parameterId = f.parameter->identifier();

    // Builds a dictionary with one effect entry at position 0 holding one parameter, so the calls
    // below differ only in the effect identifier and the values.
    const auto dictionary = [&](const QString& effectId, const QVariantMap& values) {
        return QVariantMap {{"EffectsArray", QVariantList {QVariantMap {{"Identifier", effectId}, {"SelectedPresetId", "p-1"}, {"Parameters", QVariantMap {{parameterId, values}}}}}}};
    };
    // Cross-variant by position: "Value" goes through the reverse mapper.
    state->updateWithInfoSkipSublayersAndEffectsRemap(dictionary(rawVariant, {{"Value", 0.1}}), false, false);
    EXPECT_EQ(f.effect->selectedPresetId(), QStringLiteral("p-1"));
    EXPECT_NEAR(f.parameter->value(), 0.4, 1e-6);
    // Same variant: "NormalizedValue" wins and is mapped; a plain "Value" is taken as it is.
    state->updateWithInfoSkipSublayersAndEffectsRemap(dictionary(identifier, {{"Value", 0.9}, {"NormalizedValue", 0.05}}), false, false);
    // 0.05 times 4 is 0.2. Had "Value" been preferred, the result would be 0.9.
    EXPECT_NEAR(f.parameter->value(), 0.2, 1e-6);
    state->updateWithInfoSkipSublayersAndEffectsRemap(dictionary(identifier, {{"Value", 0.15}}), false, false);
    EXPECT_NEAR(f.parameter->value(), 0.15, 1e-6);
    // By identifier the RAW variant finds nothing.
    state->updateWithInfo(dictionary(rawVariant, {{"Value", 0.02}}));
    // The value is still 0.15 from the step before. A match would have moved it to 0.02, or to
    // 0.08 if mapped.
    EXPECT_NEAR(f.parameter->value(), 0.15, 1e-6);

    // Written back: the value as a 32-bit float and the mapped position.
    const QVariantMap entry = state->serialize().value("EffectsArray").toList().value(0).toMap();
    const QVariantMap written = entry.value("Parameters").toMap().value(parameterId).toMap();
    EXPECT_EQ(written.value("Value").toDouble(), double(0.15f));
    // The tolerance is tight on purpose. Mapping the rounded 32-bit 0.15 would be off by about
    // 1.5e-9 and fail, so the position has to come from the full double and be stored as one.
    EXPECT_NEAR(written.value("NormalizedValue").toDouble(), 0.15 / 4, 1e-9);
    EXPECT_EQ(entry.value("SelectedPresetId").toString(), QStringLiteral("p-1"));
}

TEST(LayerState, TransformsFollowTheCanvas)
{
    const QTransform start(2, 0, 0, 2, 10, 20);
    // The factor is the second size divided by the preferred one, here 4000 / 2000 = 2. It turns
    // the shift (10, 20) into (20, 40), and the scale 2 into 4 unless scaling is skipped. Equal
    // sizes give a factor of 1, and an empty size on either side leaves the transform as it was.
    const struct {
        QSizeF preferred, from;
        bool skipScale;
        QTransform expected;
    } cases[] = {
        {{2000, 1000}, {4000, 2000}, true, QTransform(2, 0, 0, 2, 20, 40)},
        {{2000, 1000}, {4000, 2000}, false, QTransform(4, 0, 0, 4, 20, 40)},
        {{2000, 1000}, {2000, 1000}, false, start},
        {{0, 0}, {4000, 2000}, false, start},
        {{2000, 1000}, {0, 0}, false, start},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, because the function changes the transform in place.
        std::optional<QTransform> transform = start;
        QXLayerState::updateTransformWithPreferedSizeFromSizeSkipScale(transform, c.preferred, c.from, c.skipScale);
        EXPECT_EQ(*transform, c.expected) << c.from.width() << " " << c.skipScale;
    }
    // A transform that is not set stays unset; no identity is made up for it.
    std::optional<QTransform> none;
    QXLayerState::updateTransformWithPreferedSizeFromSizeSkipScale(none, {2000, 1000}, {4000, 2000}, false);
    EXPECT_FALSE(none);
}

TEST(LayerState, ATextureStateRestoresItsHistoryCopyByName)
{
    HistoryFixture history;
    history.manager->setIdentificator(QStringLiteral("state-texture"));
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0)}));
    processor->setHistoryManager(history.manager);
    auto layer = processor->layers().value(0);
    ASSERT_TRUE(layer);
    // The file must be in the history's resources folder before the state is applied, because the
    // state carries only a file name and no path.
    ASSERT_TRUE(fixtures::writeFile(QDir(history.manager->resourcesPath()).filePath("paper.floatdata"),
        fixtures::rawFloatFile(*fixtures::rampData(60, 50))));

    auto state = QXLayerState::stateWithoutSublayersAndEffectsFromInfo({{"Identifier", "texture-state"}, {"HistoryTextureName", "paper.floatdata"}});
    layer->setTextureState(state);
    // The layer's engine side is read only after the queue has run, since the texture change may
    // still be waiting there.
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    EXPECT_EQ(layer->historyTextureName(), QStringLiteral("paper.floatdata"));
    EXPECT_FALSE(layer->isAdjustmentLayer());
    // The wrapper started over an adjustment layer. With a texture its engine layer is an image
    // layer, and the 60 by 50 size shows that it holds the file written above.
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer->cppLayer());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getSourceImage()->size(), (kord::_Size<int> {60, 50}));

    // The captured state names the copy, and a state without one takes the texture away.
    auto captured = std::static_pointer_cast<QXLayerState>(layer->state());
    EXPECT_EQ(captured->historyTextureName(), QStringLiteral("paper.floatdata"));
    EXPECT_TRUE(captured->isTexture());
    layer->setTextureState(QXLayerState::stateWithoutSublayersAndEffectsFromInfo({{"Identifier", "plain"}}));
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    EXPECT_TRUE(layer->historyTextureName().isEmpty());
    EXPECT_TRUE(layer->isAdjustmentLayer());
    // Lets remaining work finish before the processor and the history fixture go out of scope.
    drain(*processor->imageProcessingQueue());
}

namespace {

// Old HDR states: [develop [lens correction], filters [14 layers]].
std::shared_ptr<QXLayerState> oldLensCorrectionState(float distortion)
{
    // Only the distortion is set; the effect's other parameters keep their initial values. The
    // tests look for this one number after the migration.
    auto lensEffect = QXIPEffectsProvider::createEffectWithIdentifier(QStringLiteral("KORDDevelopCommonEffectID"));
    for (const auto& parameter : lensEffect->parameters())
        if (parameter->identifier() == QStringLiteral("Distortion"))
            parameter->setValue(distortion);
    auto lens = std::make_shared<QXLayerState>();
    lens->setLayerIdentifier(QStringLiteral("LensCorrectionAdjustmentLayer"));
    lens->setEffects({lensEffect});
    auto develop = std::make_shared<QXLayerState>();
    // The develop group of the old shape carries an identifier other than the current develop
    // layer's, and its lens correction is a nested state of its own.
    develop->setLayerIdentifier(QStringLiteral("OldDevelop"));
    develop->setSubLayersStates({lens});
    auto filters = std::make_shared<QXLayerState>();
    QXLayerStateList fourteen;
    for (int i = 0; i < 14; ++i) {
        auto filter = QXLayerState::stateWithLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
        // Numbered names, "Filter 0" to "Filter 13", let a test check that the order survives.
        filter->setName(QStringLiteral("Filter %1").arg(i));
        fourteen.append(filter);
    }
    filters->setSubLayersStates(fourteen);
    auto state = std::make_shared<QXLayerState>();
    state->setIdentifier(QStringLiteral("old-state"));
    // The position matters: the develop group comes first and the filter group second.
    state->setSubLayersStates({develop, filters});
    return state;
}

// Looks at the layer's own effects and not at its sublayers, so finding the value on a develop
// layer shows that it was moved there. The result is -1 when there is no such parameter.
double distortionOf(const std::shared_ptr<QXIPLayer>& layer)
{
    for (const auto& effect : layer->effects())
        for (const auto& parameter : effect->parameters())
            if (parameter->identifier() == QStringLiteral("Distortion"))
                return parameter->value();
    return -1;
}

// Both variants come back as the base processor type, so the same test body can run over either.
std::shared_ptr<QXKordProcessor> processorOver(const QXKordProcessorHandle& engine, bool hdr)
{
    if (hdr)
        return QXKordProcessor::makeWithKordProcessor<QXHDRProcessor>(engine);
    return QXKordProcessor::makeWithKordProcessor(engine);
}

} // namespace

TEST(LayerState, OldLensCorrectionStatesMigrateUnderAnHDRProcessorOnly)
{
    for (bool hdr : {false, true}) {
        SCOPED_TRACE(hdr);
        auto processor = processorOver(engineProcessor({engineAdjustmentLayer(0)}), hdr);
        auto image = processor->initialLayer();
        ASSERT_TRUE(std::dynamic_pointer_cast<QXIPImageLayer>(image));
        auto state = oldLensCorrectionState(30);
        // A true result means the state has been both converted and applied, so the HDR pass makes
        // no setState call of its own. A false result leaves applying the state to the caller.
        EXPECT_EQ(state->migrateForLayer(image), hdr);
        if (!hdr) {
            image->setState(state); // applied as it is
            // Without migration the two old groups, develop and filters, stay as two nested
            // sublayers.
            EXPECT_EQ(image->subLayers().size(), 2);
            continue;
        }
        // The new develop layer first, with the old lens values, then the fourteen filters.
        ASSERT_EQ(image->subLayers().size(), 15);
        EXPECT_EQ(image->subLayers().at(0)->identifier(), kQXDevelopAdjustmentLayerIdentifier);
        EXPECT_DOUBLE_EQ(distortionOf(image->subLayers().at(0)), 30);
        // The develop layer takes position 0, so the last of the fourteen filters, numbered from
        // 0, sits at position 14.
        EXPECT_EQ(image->subLayers().at(14)->name(), QStringLiteral("Filter 13"));
        // The layer keeps the very state object that was migrated, not a new capture.
        EXPECT_EQ(image->cachedState(), state);
        drain(*processor->imageProcessingQueue());
    }

    // A state of another shape is declined even under an HDR processor.
    auto processor = processorOver(engineProcessor({engineAdjustmentLayer(0)}), true);
    auto plain = QXLayerState::stateWithLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
    EXPECT_FALSE(plain->migrateForLayer(processor->initialLayer()));
    EXPECT_FALSE(plain->migrateForLayer(processor->layers().value(0))); // not an image or first layer
    drain(*processor->imageProcessingQueue());
}

TEST(LayerState, ATextureStateFollowsTheCanvasSize)
{
    // Saved where the canvas was twice as large: the translation halves and a texture named
    // by its path only is read at half its size.
    HistoryFixture history;
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0)}));
    processor->setHistoryManager(history.manager);
    auto layer = processor->layers().value(0);
    ASSERT_TRUE(layer);
    // The canvas size is read first because the saved size below is built as twice its width and
    // height.
    const QSizeF canvas = layer->canvasSize();
    ASSERT_FALSE(canvas.isEmpty());
    const QString png = fixtures::writePng(QDir(heliant::test::makeTempDir()).filePath("paper.png"), fixtures::positionImage(200, 100));
    // The current canvas is half the saved one, a factor of 0.5: the shift (6, 8) becomes (3, 4)
    // and the 200 by 100 picture is read at 100 by 50.
    auto state = QXLayerState::stateWithoutSublayersAndEffectsFromInfo({{"Identifier", "scaled"},
        {"Transform", QVariantMap {{"m11", 1}, {"m22", 1}, {"tX", 6}, {"tY", 8}}},
        {"PreferredCanvasSize", QStringLiteral("{%1, %2}").arg(canvas.width() * 2).arg(canvas.height() * 2)}, {"TexturePath", png}});
    layer->setState(state);
    // The picture does not have to be there when setState returns, so the test polls until the
    // engine layer is an image layer with a source image.
    ASSERT_TRUE(heliant::test::waitUntil([&] {
        auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer->cppLayer());
        return image && image->getSourceImage();
    }));
    drain(*processor->imageProcessingQueue());
    // Fetched again after the wait and the drain, so the checks see the engine layer the wrapper
    // holds at the end.
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer->cppLayer());
    EXPECT_EQ(image->getSourceImage()->size(), (kord::_Size<int> {100, 50}));
    ASSERT_TRUE(layer->affineTransform());
    EXPECT_EQ(layer->affineTransform()->dx(), 3);
    EXPECT_EQ(layer->affineTransform()->dy(), 4);
}

namespace {
// Reports itself as RAW, so the RAW rules for the develop layer can be tested with an ordinary
// generated image.
class RawImageLayer : public QXIPImageLayer {
public:
    bool isRaw() const override { return true; }
};
} // namespace

TEST(LayerState, ARawImageLayerKeepsItsDevelopLayerFirst)
{
    auto raw = std::make_shared<RawImageLayer>();
    ASSERT_TRUE(raw->initWithImage(std::dynamic_pointer_cast<kord::ImageLayer>(engineImageLayer(60, 50))->getSourceImage()));
    auto develop = raw->developLayer();
    ASSERT_TRUE(develop);
    // Moved away from 1.0 so that the reset checked below can be seen.
    develop->setAmount(0.5);

    auto filters = QXIPLayerFactory::layer();
    filters->addLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
    filters->addLayer(catalogueLayer(QStringLiteral("WhiteBalanceAdjustmentLayer")));
    // The state lists two filters and no develop layer, which is the case where the RAW layer has
    // to keep its own.
    auto state = QXLayerState::stateWithLayer(filters);
    raw->setState(state);

    ASSERT_EQ(raw->subLayers().size(), 3);
    // Compared by pointer: the develop layer is the same object as before, hidden and reset, and
    // not a replacement. The two filters follow it, which makes three.
    EXPECT_EQ(raw->subLayers().at(0), develop);
    EXPECT_TRUE(develop->hidden());
    EXPECT_DOUBLE_EQ(develop->amount(), 1.0); // reset
    EXPECT_EQ(raw->subLayers().at(1)->identifier(), QStringLiteral("ExposureAdjustmentLayer"));
    EXPECT_EQ(raw->subLayers().at(2)->identifier(), QStringLiteral("WhiteBalanceAdjustmentLayer"));
    // Applying also changes the state passed in: it gains a develop entry at the front, so its
    // entries line up with the layer's sublayers again. A caller that reuses the state will see
    // three entries where it had two.
    ASSERT_EQ(state->subLayersStates().size(), 3);
    EXPECT_EQ(state->subLayersStates().at(0)->layerIdentifier(), kQXDevelopAdjustmentLayerIdentifier);
}
