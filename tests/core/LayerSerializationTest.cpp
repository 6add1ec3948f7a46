/*
 * Checks the dictionary a layer tree is written to, and the hash and change flag that go with it.
 * The tests build small trees from the effects provider and the layer factory, change a few
 * values, serialize them and read the result through the small helpers at the top. They settle
 * which layers and parameters are written, how the options choose among them level by level, and
 * how dodge and burn layers fall back to their default form. The last test adds the cached
 * resource files, for which it needs a history manager with a folder.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/Utils/QXImageEffectID.h"
#include "engine/effects/TextureOverlay.h"

#include <QDir>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace spine;

// GoogleTest finds PrintTo by the namespace of the printed type, so these overloads have to stand
// where Qt's types are, also when Qt is built inside a namespace of its own. With them a failed
// comparison shows readable JSON and not raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QVariantMap& map, std::ostream* os)
{
    *os << QJsonDocument::fromVariant(map).toJson(QJsonDocument::Indented).toStdString();
}
// The quotes make empty texts and stray spaces visible in a failure message.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

std::shared_ptr<QXIPLayer> catalogueLayer(const QString& identifier)
{
    return QXIPEffectsProvider::sharedEffectsProvider()->makeAdjustmentLayerWithIdentifier(identifier);
}

// A plain layer holding one effect of the identifier.
std::shared_ptr<QXIPLayer> layerWithEffect(const QString& effectIdentifier)
{
    auto layer = QXIPLayerFactory::layer();
    layer->setIdentifier(QStringLiteral("Layer"));
    layer->addEffect(QXIPEffectsProvider::createEffectWithIdentifier(effectIdentifier));
    return layer;
}

// Searches the effects in order and gives the first match, or null if there is none, so callers
// assert the result before they use it.
std::shared_ptr<QXEffectParameterProtocol> parameterNamed(const std::shared_ptr<QXIPLayer>& layer, const QString& identifier)
{
    for (const auto& effect : layer->effects())
        for (const auto& parameter : effect->parameters())
            if (parameter->identifier() == identifier)
                return parameter;
    return nullptr;
}

// A missing key gives an empty list, so the tests assert the size wherever an empty result could
// hide a mistake.
QVariantList entriesOf(const QVariantMap& dictionary)
{
    return dictionary.value("AdjustmentLayers").toList();
}

// Each step falls back to an empty value when its key or index is missing. An empty result can
// therefore mean that all parameters are at their defaults or that the entry is not there at all.
QVariantMap parametersOf(const QVariantMap& entry, int effect = 0)
{
    return entry.value("Effects").toList().value(effect).toMap().value("Parameters").toMap();
}

QStringList identifiersOf(const QVariantMap& dictionary)
{
    QStringList identifiers;
    for (const QVariant& entry : entriesOf(dictionary))
        identifiers << entry.toMap().value("Identifier").toString();
    return identifiers;
}

} // namespace

TEST(LayerSerialization, EntriesParametersAndHiddenLayers)
{
    auto root = QXIPLayerFactory::layer();
    // Without sublayers the list is still written, but empty, and no other key appears.
    EXPECT_EQ(root->serialize(), (QVariantMap {{"AdjustmentLayers", QVariantList {}}}));

    auto exposure = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
    auto hidden = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
    root->addLayer(exposure);
    root->addLayer(hidden);
    hidden->setHidden(true);
    exposure->setAmount(0.3);
    // The amount set above is written to the entry, yet it is no change for a layer of this kind.
    // The overlay layer in the dodge and burn test behaves differently.
    EXPECT_FALSE(root->hasChanges());
    const auto untouched = root->serialize();
    const QVariantMap entry = entriesOf(untouched).value(0).toMap();
    ASSERT_EQ(entriesOf(untouched).size(), 1);
    EXPECT_FALSE(untouched.contains("CachedResources"));
    EXPECT_EQ(entry.value("Identifier").toString(), QStringLiteral("ExposureAdjustmentLayer"));
    EXPECT_EQ(entry.value("LayerUUID").toString(), exposure->layerUUID());
    // The amount passes through a float, so the expected number is 0.3f widened to double, about
    // 0.30000001, and not 0.3.
    EXPECT_EQ(entry.value("Amount").toDouble(), double(0.3f));
    EXPECT_EQ(entry.value("Enabled").toBool(), true);
    EXPECT_EQ(entry.value("BlendModeIdentifier").toString(), QStringLiteral("Normal"));
    EXPECT_EQ(entry.value("LayerType").toInt(), 0);
    EXPECT_FALSE(entry.contains("Sublayers"));
    EXPECT_TRUE(parametersOf(entry).isEmpty()); // every parameter at its default
    EXPECT_EQ(entry.value("Effects").toList().value(0).toMap().value("Identifier").toString(), exposure->effects().value(0)->idForPreset());

    // A hidden layer is left out of the dictionary but counts for changes and the hash.
    const std::uint64_t before = root->effectsHash();
    hidden->effects().value(0)->parameters().value(0)->setValue(1.5);
    EXPECT_TRUE(root->hasChanges());
    EXPECT_NE(root->effectsHash(), before);
    EXPECT_EQ(entriesOf(root->serialize()).size(), 1);

    // Which parameters are written.
    auto lut = layerWithEffect(QString::fromStdString(kord::TextureOverlayEffectID));
    auto top = QXIPLayerFactory::layer();
    top->addLayer(lut);
    auto texture = parameterNamed(lut, "Texture");
    ASSERT_TRUE(texture);
    const auto parameters = lut->effects().value(0)->parameters();
    ASSERT_GE(parameters.size(), 3);
    QList<std::shared_ptr<QXEffectParameterProtocol>> ranged;
    // Takes parameters with a range wider than 1, against which the offsets used below are small.
    // The texture is left out because it has its own checks.
    for (const auto& parameter : parameters)
        if (parameter != texture && parameter->maxValue() > parameter->minValue() + 1)
            ranged.append(parameter);
    ASSERT_GE(ranged.size(), 2);
    const auto mapped = ranged.at(0);
    const auto fixed = ranged.at(1);
    texture->setOptionalDataOfType(makeOptionalData(QStringLiteral("/nowhere/paper.png")), QXParameterOptionalDataTypePath);
    // The forward direction halves and the reverse direction doubles, so the written number shows
    // which of the two was used.
    mapped->setValueMapper([](double x, bool reverse) { return reverse ? x * 2 : x / 2; });
    mapped->setValue(mapped->defaultValue() + 0.25);
    fixed->setValue(fixed->defaultValue() + 0.00005); // within the bound: not written
    const QVariantMap written = parametersOf(entriesOf(top->serialize()).value(0).toMap());
    EXPECT_TRUE(written.contains("Texture")); // default value, but optional data
    EXPECT_EQ(written.value("Texture").toMap().value("OptionalData").toString(), QStringLiteral("/nowhere/paper.png"));
    // Pins the number stored for the path type. Renumbering the enumeration would change the
    // meaning of dictionaries written earlier.
    EXPECT_EQ(written.value("Texture").toMap().value("OptionalDataType").toInt(), 4);
    // What is written is the value mapped in reverse and narrowed to a float: with a default of 0
    // the value 0.25 would be written as 0.5.
    EXPECT_EQ(written.value(mapped->identifier()).toMap().value("Value").toDouble(), double(float((mapped->defaultValue() + 0.25) * 2)));
    EXPECT_FALSE(written.contains(fixed->identifier()));
    // The value still differs from its default, but a parameter marked in this way is left out all
    // the same.
    mapped->setDoNotReset(true);
    EXPECT_FALSE(parametersOf(entriesOf(top->serialize()).value(0).toMap()).contains(mapped->identifier()));
}

TEST(LayerSerialization, TheCameraProfileOptionTouchesOnlyTheRawDevelopProfile)
{
    auto top = QXIPLayerFactory::layer();
    auto develop = layerWithEffect(QXImageEffectID::developCommonRaw());
    auto overlay = layerWithEffect(QString::fromStdString(kord::TextureOverlayEffectID));
    top->addLayer(develop);
    top->addLayer(overlay);
    // Both layers get the same data in a parameter of the same name, so a difference in the result
    // can come from the effect alone.
    for (const auto& layer : {develop, overlay}) {
        auto texture = parameterNamed(layer, "Texture");
        ASSERT_TRUE(texture);
        texture->setOptionalDataOfType(makeOptionalData(QStringLiteral("/profiles/camera.dcp")), QXParameterOptionalDataTypePath);
    }
    // No option, true and false: a missing option has to act like true, so callers that do not
    // know it keep the profile.
    const struct {
        QVariantMap options;
        bool profileKept;
    } cases[] = {
        {{}, true},
        {{{kQXSerializationOptionsSaveDCPKey, true}}, true},
        {{{kQXSerializationOptionsSaveDCPKey, false}}, false},
    };
    for (const auto& c : cases) {
        const QVariantList entries = entriesOf(top->serializeWithOptions(c.options));
        ASSERT_EQ(entries.size(), 2);
        const QVariantMap profile = parametersOf(entries.at(0).toMap()).value("Texture").toMap();
        EXPECT_EQ(profile.contains("OptionalData"), c.profileKept);
        EXPECT_EQ(profile.contains("OptionalDataType"), c.profileKept);
        // Just the optional data and its type are dropped; the entry for the parameter stays, with
        // its value.
        EXPECT_TRUE(profile.contains("Value"));
        const QVariantMap other = parametersOf(entries.at(1).toMap()).value("Texture").toMap();
        EXPECT_TRUE(other.contains("OptionalData"));
        EXPECT_TRUE(other.contains("OptionalDataType"));
    }
}

TEST(LayerSerialization, DodgeAndBurnLayersKeepTheirDefaultForm)
{
    auto dodge = catalogueLayer(kQXDodgeBurnAdjustmentLayerIdentifier);
    auto overlay = catalogueLayer(kQXDodgeBurnOverlayLayerIdentifier);
    auto inner = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
    ASSERT_TRUE(dodge && overlay && inner);
    // Gives the inner layer a sublayer of its own. Without it, the missing "Sublayers" key checked
    // further down would prove nothing.
    inner->addLayer(catalogueLayer(QStringLiteral("ExposureAdjustmentLayer")));
    overlay->addLayer(inner);
    dodge->addLayer(overlay);
    auto top = QXIPLayerFactory::layer();
    top->addLayer(dodge);
    // Taken from a fresh layer of the same identifier, so it holds nothing of the layers added
    // above.
    const QVariantMap defaultForm = catalogueLayer(kQXDodgeBurnAdjustmentLayerIdentifier)->serialize();

    // Without changes the layer is written as it is.
    EXPECT_FALSE(dodge->hasChanges());
    EXPECT_EQ(identifiersOf(dodge->serialize()), QStringList {kQXDodgeBurnOverlayLayerIdentifier});
    // Below the overlay layer an entry has no blend mode and no sublayers.
    const QVariantMap innerEntry = entriesOf(overlay->serialize()).value(0).toMap();
    EXPECT_EQ(innerEntry.value("Identifier").toString(), QStringLiteral("ExposureAdjustmentLayer"));
    EXPECT_FALSE(innerEntry.contains("BlendModeIdentifier"));
    EXPECT_FALSE(innerEntry.contains("Sublayers"));
    // The same inner layer serialized on its own writes the blend mode of its entries, so the
    // shorter form comes from the overlay layer above it and not from the entry's effect.
    EXPECT_TRUE(entriesOf(inner->serialize()).value(0).toMap().contains("BlendModeIdentifier"));

    // The overlay's amount is its change; with changes the layer gives its default form.
    overlay->setAmount(0.5);
    // The change also counts for the layer that holds the overlay, and this is what switches its
    // output to the default form.
    EXPECT_TRUE(overlay->hasChanges());
    EXPECT_TRUE(dodge->hasChanges());
    EXPECT_EQ(dodge->serialize(), defaultForm);
    const QVariantMap entry = entriesOf(top->serialize()).value(0).toMap();
    EXPECT_EQ(entry.value("Identifier").toString(), kQXDodgeBurnAdjustmentLayerIdentifier);
    EXPECT_EQ(entry.value("LayerUUID").toString(), dodge->layerUUID());
    // The entry keeps the identifier and UUID of the real layer, while the part under "Sublayers"
    // is the default form. The inner layer and the amount of 0.5 do not appear in it.
    EXPECT_EQ(entry.value("Sublayers").toMap(), defaultForm);
    // The change is judged by the current amount and not by whether it was ever set: back at 1.0
    // it is gone.
    overlay->setAmount(1.0);
    EXPECT_FALSE(overlay->hasChanges());
}

TEST(LayerSerialization, EachLevelReadsItsOwnOptions)
{
    // top: [a: [a1, a2, a3], b, c]; the top-level array is shorter than a's list.
    auto top = QXIPLayerFactory::layer();
    auto a = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
    a->setIdentifier(QStringLiteral("A"));
    for (const char* name : {"A1", "A2", "A3"}) {
        auto sub = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
        sub->setIdentifier(QString::fromLatin1(name));
        a->addLayer(sub);
    }
    top->addLayer(a);
    for (const char* name : {"B", "C"}) {
        auto layer = catalogueLayer(QStringLiteral("ExposureAdjustmentLayer"));
        layer->setIdentifier(QString::fromLatin1(name));
        top->addLayer(layer);
    }

    // The default options mirror the tree: one entry for each layer in order, with a nested
    // "Sublayers" where a layer has its own.
    QVariantMap options = top->defaultSerializationOptions();
    const QVariantList defaults = options.value("AdjustmentLayers").toList();
    ASSERT_EQ(defaults.size(), 3);
    EXPECT_EQ(defaults.at(0).toMap().value("Identifier").toString(), QStringLiteral("A"));
    EXPECT_EQ(defaults.at(0).toMap().value("Sublayers").toMap().value("AdjustmentLayers").toList().size(), 3);
    EXPECT_FALSE(defaults.at(1).toMap().contains("Sublayers"));
    // Passing the defaults back unchanged must give the same dictionary as passing no options.
    EXPECT_EQ(top->serializeWithOptions(options), top->serialize());

    // Leave out B at the top and A3 inside A: each only at its own level.
    QVariantList entries = defaults;
    // QVariant hands out copies, so changing one of these maps does not touch the options. The
    // changed entry is put back from the inside out: into the nested list, the nested map, the
    // entry of A and at last the top list.
    QVariantMap first = entries.at(0).toMap();
    QVariantMap nested = first.value("Sublayers").toMap();
    QVariantList nestedEntries = nested.value("AdjustmentLayers").toList();
    QVariantMap third = nestedEntries.at(2).toMap();
    third.insert("Serialize", false);
    nestedEntries[2] = third;
    nested.insert("AdjustmentLayers", nestedEntries);
    first.insert("Sublayers", nested);
    entries[0] = first;
    QVariantMap b = entries.at(1).toMap();
    b.insert("Serialize", false);
    entries[1] = b;
    options.insert("AdjustmentLayers", entries);
    const QVariantMap chosen = top->serializeWithOptions(options);
    // If A's sublayers were read with the top array, its second entry would drop A2 and not A3.
    // The two different positions make such a mix-up visible.
    EXPECT_EQ(identifiersOf(chosen), (QStringList {"A", "C"}));
    EXPECT_EQ(identifiersOf(entriesOf(chosen).value(0).toMap().value("Sublayers").toMap()), (QStringList {"A1", "A2"}));

    // A short array selects only what it names; a layer's missing "Sublayers" keeps them all.
    const QVariantMap shortOptions {{"AdjustmentLayers", QVariantList {QVariantMap {{"Serialize", true}}}}};
    // The array has one entry for three layers. B and C have no entry and are left out, while A is
    // kept with all its sublayers.
    const QVariantMap shortResult = top->serializeWithOptions(shortOptions);
    EXPECT_EQ(identifiersOf(shortResult), QStringList {"A"});
    EXPECT_EQ(identifiersOf(entriesOf(shortResult).value(0).toMap().value("Sublayers").toMap()), (QStringList {"A1", "A2", "A3"}));
}

TEST(LayerSerialization, CachedResourcesAndTheEffectsHash)
{
    // This fixture brings a history manager, whose resources folder is where the copy of the
    // texture is expected.
    EditFixture f;
    auto overlay = layerWithEffect(QString::fromStdString(kord::TextureOverlayEffectID));
    f.layer->addLayer(overlay);
    // A real picture is needed here, unlike the invented paths above, because the file is copied
    // and the copy is looked for on disk.
    const QString png = fixtures::writePng(QDir(heliant::test::makeTempDir()).filePath("paper.png"), fixtures::positionImage(60, 60));
    parameterNamed(overlay, "Texture")->setOptionalDataOfType(makeOptionalData(png), QXParameterOptionalDataTypePath);
    const QVariantMap dictionary = f.layer->serialize();
    const QVariantMap resources = dictionary.value("CachedResources").toMap();
    // The keys are the paths as set on the parameter, and the values are the paths of the copies.
    ASSERT_EQ(resources.keys(), QStringList {png});
    const QString cached = resources.value(png).toString();
    EXPECT_TRUE(cached.startsWith(f.history.manager->resourcesPath()));
    EXPECT_TRUE(QFileInfo(cached).isFile());
    // The other way to get the same resources: they go into the caller's map and the dictionary
    // itself stays without the key.
    QVariantMap collected;
    EXPECT_FALSE(f.layer->serializeWithOptionsCacheResources({}, collected).contains("CachedResources"));
    EXPECT_EQ(collected, resources);

    // h = XOR of the effects' hashes times 10, 100, ... then the sublayers' with the same run.
    const std::uint64_t expected = (f.effect->hash() * 10) ^ (overlay->effectsHash() * 100);
    EXPECT_EQ(f.layer->effectsHash(), expected);
    // Asked on its own, the overlay starts its run at 10 again, as the factors belong to the layer
    // that is being hashed.
    EXPECT_EQ(overlay->effectsHash(), overlay->effects().value(0)->hash() * 10);
}
