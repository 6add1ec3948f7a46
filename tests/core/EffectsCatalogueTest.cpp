// The effects catalogue: its resource against the engine, layers and effects built from it,
// effect configuration (groups, presets, value mappers) and the look of the default HDR layer.

#include "common/TestSupport.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Layers/QXIgnoreDisablingLayer.h"
#include "engine/Effect.h"
#include "engine/ImageProcessor.h"
#include "engine/Layer.h"
#include "engine/TransferCurves.h"
#include "engine/hdr/HDRMerge.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace {

// A missing or unreadable file ends up as an empty map through toMap, so callers assert that the
// result is not empty before looping over it.
QVariantMap catalogue()
{
    const QString path = QXAppBundle::pathForResource(kQXEffectsInfoResource, QStringLiteral("plist"));
    return platform::readPropertyListFile(path).toMap();
}

struct EffectEntry {
    // For example "Top/EffectsRAW"; used in failure messages to find the entry in the catalogue.
    QString where; // layer identifier and key
    QVariantMap entry;
};

// Walks one layer entry and its nested layers depth first. The prefix test takes "Effects"
// together with suffixed variants such as "EffectsRAW", so variants are checked as thoroughly as
// the plain list.
void collectEffects(const QVariantMap& layer, QList<EffectEntry>& out)
{
    for (auto it = layer.constBegin(); it != layer.constEnd(); ++it)
        if (it.key().startsWith(QStringLiteral("Effects")))
            for (const QVariant& effect : it.value().toList())
                out.append({layer.value(QStringLiteral("Identifier")).toString() + QLatin1Char('/') + it.key(), effect.toMap()});
    // A layer without "Sublayers" gives an empty list, which ends the recursion. Layers referred
    // to through "SublayersIdentifiers" are not followed here.
    for (const QVariant& sublayer : layer.value(QStringLiteral("Sublayers")).toList())
        collectEffects(sublayer.toMap(), out);
}

// Starts from the values of the "AdjustmentLayers" map; the keys are not needed because each entry
// carries its own identifier.
QList<EffectEntry> allEffects(const QVariantMap& info)
{
    QList<EffectEntry> out;
    const QVariantMap layers = info.value(QStringLiteral("AdjustmentLayers")).toMap();
    for (const QVariant& layer : layers)
        collectEffects(layer.toMap(), out);
    return out;
}

// Keeps the order of the list, so the tests check which effects a layer has and their sequence in
// one comparison.
QStringList identifiersOf(const QXEffectList& effects)
{
    QStringList ids;
    for (const auto& effect : effects)
        ids << effect->identifier();
    return ids;
}

QStringList identifiersOf(const QXParameterList& parameters)
{
    QStringList ids;
    for (const auto& parameter : parameters)
        ids << parameter->identifier();
    return ids;
}

// Gives the first parameter with this identifier, or null when the effect has none.
std::shared_ptr<QXEffectParameterProtocol> parameterNamed(const std::shared_ptr<QXIPEffect>& effect, const QString& id)
{
    for (const auto& parameter : effect->parameters())
        if (parameter->identifier() == id)
            return parameter;
    return nullptr;
}

// A layer that answers as an image layer read from a RAW file (or not), for the variant rules.
class ContextLayer : public QXIPLayer {
public:
    // The two flags are independent, so a test can pick the branch of the variant lookup it wants
    // without reading a real RAW file.
    ContextLayer(bool raw, bool adjustment) : raw_(raw), adjustment_(adjustment) { }
    bool isRaw() const override { return raw_; }
    bool isAdjustmentLayer() const override { return adjustment_; }

private:
    bool raw_, adjustment_;
};

// The default settings are applied in a second step after construction; going through this helper
// keeps that step from being forgotten.
std::shared_ptr<ContextLayer> contextLayer(bool raw, bool adjustment)
{
    auto layer = std::make_shared<ContextLayer>(raw, adjustment);
    layer->initWithDefaultSettings();
    return layer;
}

// Restores the class-wide RAW identifier switch.
struct RawSwitch {
    // Member initializers run before the constructor body, so this reads the old setting before
    // the body overwrites it.
    bool saved = QXIPEffectsProvider::replaceEffectIDIntoRawID();
    explicit RawSwitch(bool on) { QXIPEffectsProvider::setReplaceEffectIDIntoRawID(on); }
    // Runs on an early return from a failed assertion too, so the static switch does not leak into
    // later tests.
    ~RawSwitch() { QXIPEffectsProvider::setReplaceEffectIDIntoRawID(saved); }
};

// Each call writes into a directory from makeTempDir, and a provider built on the returned path
// reads this small catalogue in place of the application's own.
QString writeCatalogue(const QVariantMap& contents)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("EffectsInfo.plist"));
    EXPECT_TRUE(platform::writePropertyListFile(path, contents, platform::PropertyListFormat::Xml));
    return path;
}

// The smallest useful effect entry: one identifier the engine knows, with parameter settings only
// if the caller gives them.
QVariantMap exposureEntry(const QVariantMap& parameters = {})
{
    return {{QStringLiteral("Identifier"), QStringLiteral("KORDExposureEffect")}, {QStringLiteral("Parameters"), parameters}};
}

} // namespace

TEST(EffectsCatalogue, EveryEffectAndParameterExistsInTheEngineAndEveryRangeHoldsItsDefault)
{
    const QVariantMap info = catalogue();
    ASSERT_FALSE(info.isEmpty()) << "the catalogue resource is missing or unreadable";
    const auto effects = allEffects(info);
    // Without a lower bound, a catalogue whose keys had changed would give an empty list and the
    // loop below would pass without checking anything.
    ASSERT_GT(effects.size(), 20);
    for (const auto& [where, entry] : effects) {
        const QString id = entry.value(QStringLiteral("Identifier")).toString();
        // Adds the layer, key and effect to any failure inside this pass; the nested trace below
        // adds the parameter name.
        SCOPED_TRACE((where + QLatin1Char(' ') + id).toStdString());
        const QVariantMap parameters = entry.value(QStringLiteral("Parameters")).toMap();
        // The engine effect is the reference: its parameter names and ranges decide whether the
        // catalogue entry is valid.
        const kord::Effect::Ptr engine = kord::EffectFactory::instance().makeEffectWithID(id.toStdString());
        // Has to be fatal because the engine effect is dereferenced below.
        ASSERT_TRUE(engine) << "the engine makes no such effect";

        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            const QVariantMap p = it.value().toMap();
            const int index = engine->parameterIndex(it.key().toStdString());
            // Has to stop the test here: a negative index cast to std::size_t would become a huge
            // position in the array.
            ASSERT_GE(index, 0) << "no such engine parameter";
            const double lo = engine->parameters()[std::size_t(index)].min();
            const double hi = engine->parameters()[std::size_t(index)].max();
            // Without "VisibleMin" or "VisibleMax" the engine's own bound is used, so the
            // containment checks below then hold by themselves. A stated range may narrow the
            // engine's range but not widen it.
            const double visibleLo = p.value(QStringLiteral("VisibleMin"), lo).toDouble();
            const double visibleHi = p.value(QStringLiteral("VisibleMax"), hi).toDouble();
            EXPECT_LE(visibleLo, visibleHi);
            EXPECT_GE(visibleLo, lo);
            EXPECT_LE(visibleHi, hi);
            for (const char* key : {"Value", "ValueRAW", "DefaultValue", "DefaultValueRAW", "DefaultForNonlinearRaw"}) {
                // A missing key would read as 0, which could lie outside the range and fail for no
                // reason.
                if (!p.contains(QLatin1String(key)))
                    continue;
                const double v = p.value(QLatin1String(key)).toDouble();
                // Defaults are held to the visible range and not the wider engine range: with a
                // visible maximum of 50, a "ValueRAW" of 60 fails even where the engine allows
                // 100.
                EXPECT_GE(v, visibleLo) << key;
                EXPECT_LE(v, visibleHi) << key;
            }
        }
        // Groups and presets name parameters of the entry (or of the engine effect).
        auto known = [&](const QString& name) {
            // Either source is enough, because an entry need not list the engine parameters it
            // leaves at their defaults.
            return parameters.contains(name) || engine->parameterIndex(name.toStdString()) >= 0;
        };
        // "Separator" is allowed as a name in tab groups alone. In the other two kinds of group it
        // has to be a real parameter, since there it would not stand for a divider.
        for (const char* key : {"TabGroups", "PopupMenuGroups", "Groups"})
            for (const QVariant& group : entry.value(QLatin1String(key)).toList())
                for (const QVariant& name : group.toMap().value(QStringLiteral("Parameters")).toList())
                    EXPECT_TRUE(known(name.toString()) || (QLatin1String(key) == QLatin1String("TabGroups") && name.toString() == QStringLiteral("Separator")))
                        << key << " names " << name.toString().toStdString();
        for (const QVariant& preset : entry.value(QStringLiteral("Presets")).toList())
            for (const QString& name : preset.toMap().value(QStringLiteral("Parameters")).toMap().keys())
                EXPECT_TRUE(known(name)) << "preset names " << name.toStdString();
    }
}

TEST(EffectsCatalogue, HoldsTheCategoriesAndTheLayersTheApplicationNames)
{
    const QVariantMap info = catalogue();
    QStringList categories;
    for (const QVariant& category : info.value(QStringLiteral("Categories")).toList())
        categories << category.toMap().value(QStringLiteral("Name")).toString();
    // Compares the whole list, so the order counts as well as the names; the check on the last
    // category further down relies on "Develop" being last.
    EXPECT_EQ(categories, (QStringList {"Essential", "Issue Fixers", "Creative", "Professional", "Utility", "Develop"}));

    QXIPEffectsProvider provider;
    // An unknown identifier gives an empty map and not an error, so emptiness is the sign that a
    // layer is missing.
    for (const char* id : {"HDRBasicAdjustmentLayer", "DodgeBurnAdjustmentLayer", "DodgeBurnOverlayLayer",
             "TextureOverlayAdjustmentLayer", "LensCorrectionAdjustmentSubLayer", "HushelEffectAdjustmentLayer"})
        EXPECT_FALSE(provider.layerInfoWithIdentifier(QLatin1String(id)).isEmpty()) << id;

    // The develop layer: a lens group first and a transform group last; the RAW variant
    // starts with the RAW develop effect, which carries the camera profile's texture.
    const QVariantMap develop = provider.layerInfoWithIdentifier(kQXDevelopAdjustmentLayerIdentifier);
    // value(0) on an empty list gives an invalid QVariant and then an empty map, so a missing
    // variant fails in the checks below and does not crash.
    const QVariantMap rawDevelop = develop.value(QStringLiteral("EffectsRAW")).toList().value(0).toMap();
    EXPECT_EQ(rawDevelop.value(QStringLiteral("Identifier")).toString(), QStringLiteral("KORDRawDevelopCommonEffectID"));
    EXPECT_TRUE(rawDevelop.value(QStringLiteral("Parameters")).toMap().contains(QStringLiteral("Texture")));
    // Both develop variants have to follow the same group layout, so one body checks the plain and
    // the RAW effect.
    for (const QVariantMap& effect : {develop.value(QStringLiteral("Effects")).toList().value(0).toMap(), rawDevelop}) {
        const QVariantList groups = effect.value(QStringLiteral("Groups")).toList();
        // Two groups at least, so that the first and the last are different ones and both calls
        // below have something to return.
        ASSERT_GE(groups.size(), 2);
        EXPECT_TRUE(groups.first().toMap().value(QStringLiteral("Parameters")).toList().contains(QStringLiteral("Distortion")));
        EXPECT_TRUE(groups.last().toMap().value(QStringLiteral("Parameters")).toList().contains(QStringLiteral("Vertical")));
    }

    const QVariantMap lens = provider.layerInfoWithIdentifier(QStringLiteral("LensCorrectionAdjustmentSubLayer"));
    // The lens correction effect is looked for at the end of the list, so an effect appended after
    // it would fail this test.
    const QVariantMap lastLens = lens.value(QStringLiteral("Effects")).toList().last().toMap();
    EXPECT_EQ(lastLens.value(QStringLiteral("Identifier")).toString(), QStringLiteral("KORDLensCorrectionEffect"));
    for (const char* name : {"AutoLensCorrectionOn", "ChromaticAberrationOn", "DefringeOn"})
        EXPECT_TRUE(lastLens.value(QStringLiteral("Parameters")).toMap().contains(QLatin1String(name))) << name;

    const QVariantMap hushel = provider.layerInfoWithIdentifier(QStringLiteral("HushelEffectAdjustmentLayer"));
    const QVariantMap firstHushel = hushel.value(QStringLiteral("Effects")).toList().value(0).toMap();
    EXPECT_EQ(firstHushel.value(QStringLiteral("Identifier")).toString(), QStringLiteral("KORDHushelEffect"));
    EXPECT_TRUE(firstHushel.value(QStringLiteral("Parameters")).toMap().contains(QStringLiteral("DullParameter")));

    // The category list replaces identifiers by their entries.
    const QVariantList built = provider.effectsInfo();
    // One built category for each raw one: replacing identifiers must not drop or add categories.
    ASSERT_EQ(built.size(), categories.size());
    // The last category is "Develop", as checked above, and it holds the develop layer alone, now
    // as a full entry and not as an identifier string.
    const QVariantList develops = built.last().toMap().value(QStringLiteral("AdjustmentLayers")).toList();
    ASSERT_EQ(develops.size(), 1);
    EXPECT_EQ(develops.first().toMap().value(QStringLiteral("Identifier")).toString(), kQXDevelopAdjustmentLayerIdentifier);
}

TEST(EffectsCatalogue, LayersBuiltFromTheRealCatalogueCarryTheirVariants)
{
    QXIPEffectsProvider provider;
    // Every catalogue layer builds, with one effect per entry the engine makes.
    for (const QString& id : provider.adjustmentLayers().keys()) {
        SCOPED_TRACE(id.toStdString());
        auto layer = provider.makeAdjustmentLayerWithIdentifier(id);
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->identifier(), id);
        EXPECT_FALSE(layer->name().isEmpty());
        // Counts what the build should produce from the catalogue entries themselves, so the test
        // does not need a fixed number per layer.
        int expected = 0;
        // Uses the same lookup as the build, with a null layer because the layer above was made
        // without a superlayer. Reading "Effects" directly could pick a different variant and give
        // a wrong count.
        const QVariantList entries = QXIPEffectsProvider::objectForKeyInDictionaryForLayer(
            QStringLiteral("Effects"), provider.layerInfoWithIdentifier(id), nullptr)
                                         .toList();
        for (const QVariant& entry : entries) {
            const QString effect = entry.toMap().value(QStringLiteral("Identifier")).toString();
            // Entries the engine cannot make are left out of a built layer, so they add 0 here.
            expected += kord::EffectFactory::instance().makeEffectWithID(effect.toStdString()) ? 1 : 0;
        }
        EXPECT_EQ(layer->effects().size(), expected);
    }

    // The develop layer: its nested lens sublayer; the RAW variant for a RAW image, with the
    // identifier switch on and off.
    auto plain = provider.makeAdjustmentLayerWithIdentifier(kQXDevelopAdjustmentLayerIdentifier);
    EXPECT_EQ(identifiersOf(plain->effects()), QStringList {"KORDDevelopCommonEffectID"});
    ASSERT_EQ(plain->subLayers().size(), 1);
    EXPECT_EQ(plain->subLayers().first()->identifier(), QStringLiteral("LensCorrectionAdjustmentSubLayer"));
    // A top layer is at level 0, so its direct sublayer is at 1.
    EXPECT_EQ(plain->subLayers().first()->level(), 1u);
    // Not an adjustment layer but a RAW one, so lookups made for it prefer the keys that end in
    // "RAW".
    auto raw = contextLayer(true, false);
    auto rawDevelop = provider.makeAdjustmentLayerWithIdentifierForSuperlayer(kQXDevelopAdjustmentLayerIdentifier, raw);
    // Name and effects both change with the superlayer: the variant rule applies to the fields of
    // a layer entry and not just to its effect list.
    EXPECT_EQ(rawDevelop->name(), QStringLiteral("RAW Develop"));
    EXPECT_EQ(identifiersOf(rawDevelop->effects()), QStringList {"KORDRawDevelopCommonEffectID"});
    auto image = contextLayer(false, false);
    EXPECT_EQ(provider.makeAdjustmentLayerWithIdentifierForSuperlayer(kQXDevelopAdjustmentLayerIdentifier, image)->name(),
        QStringLiteral("Develop"));

    // With the switch on, a RAW context asks for the "KORDRaw" identifier and falls back to the
    // plain one where the engine has no RAW kind.
    RawSwitch on(true);
    // The engine knows a RAW kind of white balance, so here the replaced identifier is used as it
    // is.
    auto balance = provider.makeAdjustmentLayerWithIdentifierForSuperlayer(QStringLiteral("WhiteBalanceAdjustmentLayer"), raw);
    EXPECT_EQ(identifiersOf(balance->effects()), QStringList {"KORDRawWhiteBalanceEffect"});
    // There is no RAW kind of exposure, so the same switch and the same context end at the plain
    // effect and not at a layer without effects.
    auto exposure = provider.makeAdjustmentLayerWithIdentifierForSuperlayer(QStringLiteral("ExposureAdjustmentLayer"), raw);
    EXPECT_EQ(identifiersOf(exposure->effects()), QStringList {"KORDExposureEffect"});
    // The switch is still on, but this layer is not RAW: the replacement needs both conditions.
    auto notRaw = provider.makeAdjustmentLayerWithIdentifierForSuperlayer(QStringLiteral("WhiteBalanceAdjustmentLayer"), image);
    EXPECT_EQ(identifiersOf(notRaw->effects()), QStringList {"KORDWhiteBalanceEffect"});
}

TEST(EffectsCatalogue, VariantKeysLookupAndGivenSublayers)
{
    const QVariantMap named {{QStringLiteral("Name"), QStringLiteral("plain")}, {QStringLiteral("NameIMG"), QStringLiteral("img")},
        {QStringLiteral("NameRAW"), QStringLiteral("raw")}};
    // Fixes the key to "Name", so the checks below differ only in the entry and the layer.
    auto name = [&](const QVariantMap& entry, const std::shared_ptr<QXIPLayer>& layer) {
        return QXIPEffectsProvider::objectForKeyInDictionaryForLayer(QStringLiteral("Name"), entry, layer).toString();
    };
    // The four cases cover the choice: a RAW image takes "NameRAW", another image "NameIMG", an
    // adjustment layer the plain key, and no layer at all counts as an image.
    EXPECT_EQ(name(named, contextLayer(true, false)), QStringLiteral("raw"));
    EXPECT_EQ(name(named, contextLayer(false, false)), QStringLiteral("img"));
    EXPECT_EQ(name(named, contextLayer(false, true)), QStringLiteral("plain"));
    EXPECT_EQ(name(named, nullptr), QStringLiteral("img"));
    QVariantMap noRaw = named;
    noRaw.remove(QStringLiteral("NameRAW"));
    // Without a RAW variant a RAW image falls back to the image variant, not directly to the plain
    // key.
    EXPECT_EQ(name(noRaw, contextLayer(true, false)), QStringLiteral("img"));

    // Nested two deep; given sublayers replace the entry's own.
    const QVariantMap deep {{QStringLiteral("Identifier"), QStringLiteral("Deep")}, {QStringLiteral("Name"), QStringLiteral("Deep")}};
    const QVariantMap middle {{QStringLiteral("Identifier"), QStringLiteral("Middle")},
        {QStringLiteral("Sublayers"), QVariantList {deep}}};
    // Names its sublayers both ways, nested as full entries and by identifier, and lists one
    // effect the engine does not know.
    const QVariantMap top {{QStringLiteral("Identifier"), QStringLiteral("Top")},
        {QStringLiteral("Effects"), QVariantList {exposureEntry(), QVariantMap {{"Identifier", "KORDNoSuchEffect"}}}},
        {QStringLiteral("Sublayers"), QVariantList {middle}},
        {QStringLiteral("SublayersIdentifiers"), QVariantList {QStringLiteral("Deep")}}};
    const QVariantMap texture {{QStringLiteral("Identifier"), kQXTextureOverlayAdjustmentLayerIdentifier},
        {QStringLiteral("BlendMode"), QStringLiteral("Overlay")}};
    // Only two entries sit at the top of this catalogue; "Deep" exists just as a nested sublayer.
    QXIPEffectsProvider provider(writeCatalogue({{QStringLiteral("AdjustmentLayers"), QVariantMap {{"Top", top}, {"Texture", texture}}}}));
    // The search goes down through the sublayers: "Deep" is found inside "Middle" inside "Top",
    // which is also what lets "SublayersIdentifiers" refer to it.
    EXPECT_EQ(provider.layerInfoWithIdentifier(QStringLiteral("Deep")), deep);

    auto built = provider.makeAdjustmentLayerWithIdentifier(QStringLiteral("Top"));
    EXPECT_EQ(identifiersOf(built->effects()), QStringList {"KORDExposureEffect"}); // the unknown effect is left out
    // Two sublayers: the nested "Middle" comes first, then "Deep" taken by identifier.
    ASSERT_EQ(built->subLayers().size(), 2);
    EXPECT_EQ(built->subLayers().at(0)->identifier(), QStringLiteral("Middle"));
    ASSERT_EQ(built->subLayers().at(0)->subLayers().size(), 1); // a nested subtree keeps its layers
    EXPECT_EQ(built->subLayers().at(0)->subLayers().value(0)->identifier(), QStringLiteral("Deep"));
    // Levels count from the layer that was built: "Top" is 0, "Middle" 1 and this "Deep" 2.
    EXPECT_EQ(built->subLayers().at(0)->subLayers().value(0)->level(), 2u);
    EXPECT_EQ(built->subLayers().at(1)->identifier(), QStringLiteral("Deep"));

    auto given = QXIPLayerFactory::layer();
    auto withGiven = provider.makeAdjustmentLayerWithIdentifierSubLayersForSuperlayer(QStringLiteral("Top"), QXLayerList {given}, nullptr);
    // One layer and not three: given sublayers take the place of the nested entries and of those
    // named by identifier.
    ASSERT_EQ(withGiven->subLayers().size(), 1);
    // The same object is used and not a copy, so the caller's pointer stays valid for later
    // changes to the sublayer.
    EXPECT_EQ(withGiven->subLayers().first(), given);

    auto overlay = provider.makeAdjustmentLayerWithIdentifier(kQXTextureOverlayAdjustmentLayerIdentifier);
    EXPECT_TRUE(overlay->blendModeModified());
    EXPECT_EQ(overlay->blendMode()->identifier(), QStringLiteral("Overlay"));
    // The mode from the catalogue becomes the layer's default too, yet the layer still reports its
    // blend mode as modified.
    EXPECT_EQ(overlay->defaultBlendMode(), overlay->blendMode());

    // An unknown identifier gives a bare default layer and not null, so a caller can notice the
    // failure only by the empty identifier.
    auto unknown = provider.makeAdjustmentLayerWithIdentifier(QStringLiteral("Nothing"));
    EXPECT_TRUE(unknown->identifier().isEmpty());
    EXPECT_TRUE(unknown->effects().isEmpty());
    EXPECT_EQ(unknown->layerType(), QXLayerTypeDefault);
}

TEST(EffectsCatalogue, AnIgnoreDisablingLayerGetsEffectsThatAcceptTheFlagUnderAnySuperlayer)
{
    const QVariantMap entry {{QStringLiteral("Identifier"), QStringLiteral("Overlay")},
        {QStringLiteral("LayerType"), 1},
        {QStringLiteral("Effects"), QVariantList {exposureEntry()}}};
    QXIPEffectsProvider provider(writeCatalogue({{QStringLiteral("AdjustmentLayers"), QVariantMap {{"Overlay", entry}}}}));
    // Covers no superlayer, a plain one and an image one. The effect class has to follow the new
    // layer's own type and not that of the superlayer it is made for.
    for (const auto& superlayer : {std::shared_ptr<QXIPLayer>(), QXIPLayerFactory::layer(), QXIPLayerFactory::imageLayer()}) {
        auto layer = provider.makeAdjustmentLayerWithIdentifierForSuperlayer(QStringLiteral("Overlay"), superlayer);
        ASSERT_TRUE(std::dynamic_pointer_cast<QXIgnoreDisablingLayer>(layer));
        // Fatal, because first() below needs a non-empty list.
        ASSERT_EQ(layer->effects().size(), 1);
        EXPECT_TRUE(std::dynamic_pointer_cast<QXIgnoreDisablingEffect>(layer->effects().first()));
        layer->setEnabled(false); // tells every effect to ignore disabling
        // Reads the flag on the effect itself, which shows that disabling the layer passed the
        // setting on.
        EXPECT_TRUE(std::dynamic_pointer_cast<QXIgnoreDisablingEffect>(layer->effects().first())->ignoreDisabling());
    }
    // Other layers keep the plain class.
    auto plain = provider.makeEffectWithEffectInfoForLayer(exposureEntry(), QXIPLayerFactory::layer());
    EXPECT_FALSE(std::dynamic_pointer_cast<QXIgnoreDisablingEffect>(plain));
}

TEST(EffectsCatalogue, EffectConfigurationGroupsTabsPresetsAndValues)
{
    // Each parameter here serves a rule checked below: "Amount" has RAW and plain values,
    // "Saturation" is hidden, "Contrast" has a colour that cannot be read, and "Missing" exists in
    // no parameter table. Changing one of them changes several expected lists.
    const QVariantMap entry {
        {QStringLiteral("Identifier"), QStringLiteral("KORDHDRToneMappingEffect")},
        {QStringLiteral("Name"), QStringLiteral("Tone")},
        {QStringLiteral("Separatable"), true},
        {QStringLiteral("Parameters"),
            QVariantMap {{"Amount", QVariantMap {{"Value", 40}, {"ValueRAW", 60}, {"DefaultValue", 40}, {"Name", "Strength"}, {"HistoryName", "Strength"}, {"ValueFill", false}}},
                {"Saturation", QVariantMap {{"Hidden", true}}},
                {"Contrast", QVariantMap {{"GradientColors", QVariantMap {{"Default", QVariantList {"#000000", "zz"}}}}}},
                {"Exposure", QVariantMap {{"GradientColors", QVariantMap {{"Default", QVariantList {"#000000", "#FFFFFF"}}}}, {"NonlinearForRaw", true}}}}},
        {QStringLiteral("TabGroups"),
            QVariantList {QVariantMap {{"Name", "Tone"}, {"SelectedByDefault", true},
                {"Parameters", QVariantList {"Amount", "Separator", "Exposure", "Saturation", "Missing"}}}}},
        {QStringLiteral("PopupMenuGroups"), QVariantList {QVariantMap {{"Name", "Menu"}, {"Parameters", QVariantList {"Separator", "Whites"}}}}},
        {QStringLiteral("GroupsPopupMenuName"), QStringLiteral("Mode")},
        {QStringLiteral("Groups"), QVariantList {QVariantMap {{"Name", "Plain"}, {"Parameters", QVariantList {"Amount", "Blacks"}}}}},
        {QStringLiteral("Presets"),
            QVariantList {QVariantMap {{"Identifier", "Soft"}, {"Name", "Soft"}, {"Icon", "NoSuchIcon"},
                {"Parameters", QVariantMap {{"Amount", QVariantMap {{"Value", 20}}}, {"Contrast", QVariantMap {}}}}}}},
    };
    QXIPEffectsProvider provider;
    // An adjustment layer that is not RAW, so the unsuffixed keys apply.
    auto effect = provider.makeEffectWithEffectInfoForLayer(entry, contextLayer(false, true));
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->name(), QStringLiteral("Tone"));
    EXPECT_TRUE(effect->separatable());
    // The entry is kept unchanged, including names such as "Missing" that the configuration skips.
    EXPECT_EQ(effect->effectInfo(), entry);

    auto amount = parameterNamed(effect, QStringLiteral("Amount"));
    EXPECT_EQ(amount->name(), QStringLiteral("Strength"));
    EXPECT_DOUBLE_EQ(amount->value(), 40.0); // not a RAW layer: "ValueRAW" is not used
    // The configured value has to reach the engine as well as the model; there is no processor
    // queue here, so it can be read at once.
    EXPECT_FLOAT_EQ(effect->cppEffect()->parameterValue(std::size_t(effect->cppEffect()->parameterIndex("Amount"))), 40.f);
    // "ValueFill" false turns the filling off for this parameter; "Blacks" has no entry and shows
    // that the default is on.
    EXPECT_FALSE(amount->fillNonDefaultValue());
    EXPECT_TRUE(parameterNamed(effect, QStringLiteral("Blacks"))->fillNonDefaultValue());
    EXPECT_FALSE(amount->valueMapper()); // no mappers for an effect that is not a RAW one
    // "zz" is not a colour, which leaves only black; the result is then an empty list and not a
    // gradient of one colour.
    EXPECT_TRUE(parameterNamed(effect, QStringLiteral("Contrast"))->defaultGradientColors().isEmpty()); // one valid colour
    EXPECT_EQ(parameterNamed(effect, QStringLiteral("Exposure"))->defaultGradientColors().size(), 2);

    ASSERT_EQ(effect->tabGroups().size(), 1);
    EXPECT_TRUE(effect->tabGroups().first()->selectedByDefault());
    // The hidden "Saturation" and the unknown "Missing" are dropped, while "Separator" keeps its
    // place as a divider entry in the list.
    EXPECT_EQ(identifiersOf(effect->tabGroups().first()->parameters()), (QStringList {"Amount", "Separator", "Exposure"}));
    ASSERT_EQ(effect->popupMenuGroups().size(), 1);
    // In a popup menu group "Separator" is dropped, unlike in a tab group.
    EXPECT_EQ(identifiersOf(effect->popupMenuGroups().first()->parameters()), QStringList {"Whites"});
    EXPECT_EQ(effect->groupsPopupMenuName(), QStringLiteral("Mode"));
    // "Amount" is in the tab group and in this one: being taken once does not keep a parameter out
    // of another group. The ungrouped list below therefore lacks "Amount", "Exposure", "Whites"
    // and "Blacks", each taken by at least one group.
    EXPECT_EQ(identifiersOf(effect->groups().value(0)->parameters()), (QStringList {"Amount", "Blacks"}));
    // What no group took, without the hidden one, in engine order.
    EXPECT_EQ(identifiersOf(effect->ungrouppedParameters()),
        (QStringList {"Smart Tone", "Contrast", "Highlights", "Shadows", "Structure", "Vibrance"}));

    ASSERT_EQ(effect->presets().size(), 1);
    const auto preset = effect->presets().first();
    EXPECT_EQ(preset->identifier(), QStringLiteral("Soft"));
    // An icon name that cannot be found leaves a null icon; the preset itself is kept.
    EXPECT_TRUE(preset->icon().isNull());
    // "Contrast" counts although its map is empty, so naming a parameter is enough to make it part
    // of the preset. "Amount" is first because QVariantMap is ordered by key.
    ASSERT_EQ(preset->parameters().size(), 2);
    EXPECT_EQ(preset->parameters().at(0).identifier, QStringLiteral("Amount"));
    EXPECT_DOUBLE_EQ(preset->parameters().at(0).value, 20.0);

    // A RAW layer takes "ValueRAW"; a "KORDRaw" effect gets the value mappers.
    auto onRaw = provider.makeEffectWithEffectInfoForLayer(entry, contextLayer(true, false));
    // The same entry gives 60 here and 40 above; only the layer it is made for differs.
    EXPECT_DOUBLE_EQ(parameterNamed(onRaw, QStringLiteral("Amount"))->value(), 60.0);
    // Works on a copy, so the entry the checks above relied on stays as it was.
    QVariantMap rawEntry = entry;
    rawEntry.insert(QStringLiteral("Identifier"), QStringLiteral("KORDRawDevelopCommonEffectID"));
    // One parameter on each side of "NonlinearForRaw", to show which mappers each setting brings.
    rawEntry.insert(QStringLiteral("Parameters"),
        QVariantMap {{"Exposure", QVariantMap {{"NonlinearForRaw", true}, {"DefaultForNonlinearRaw", 1.0}}},
            {"Contrast", QVariantMap {{"NonlinearForRaw", false}}}});
    rawEntry.remove(QStringLiteral("TabGroups"));
    rawEntry.remove(QStringLiteral("PopupMenuGroups"));
    rawEntry.remove(QStringLiteral("Groups"));
    auto develop = provider.makeEffectWithEffectInfo(rawEntry);
    ASSERT_TRUE(develop);
    auto exposure = parameterNamed(develop, QStringLiteral("Exposure"));
    ASSERT_TRUE(exposure->valueMapper() && exposure->normalizedValueMapper());
    // The second argument is the direction: false goes from slider position to parameter value,
    // true goes back.
    EXPECT_NEAR(exposure->valueMapper()(0.0, false), 1.0, 1e-9); // position 0 is the catalogue's default
    EXPECT_NEAR(exposure->valueMapper()(100.0, false), exposure->maxValue(), 1e-6);
    auto contrast = parameterNamed(develop, QStringLiteral("Contrast"));
    // With "NonlinearForRaw" false there is no value mapper, but the normalized one is still set,
    // so callers have to test the two separately.
    EXPECT_FALSE(contrast->valueMapper());
    ASSERT_TRUE(contrast->normalizedValueMapper());
    // In the reverse direction the parameter's default lands on position 0, the middle of the
    // slider.
    EXPECT_NEAR(contrast->normalizedValueMapper()(contrast->defaultValue(), true), 0.0, 1e-9);
}

TEST(EffectsCatalogue, ValueMappers)
{
    // One call and its result: m, M and d are passed as the lower bound, upper bound and default,
    // x is the input, reverse the direction and want the expected output.
    struct Case {
        double m, M, d, x;
        bool reverse;
        double want;
    };
    // Nonlinear with 0, 100, 25; linear with -100, 100, 20.
    for (Case c : {Case {0, 100, 25, 0, false, 25}, Case {0, 100, 25, 100, false, 100}, Case {0, 100, 25, -100, false, 0},
             Case {0, 100, 25, 25, true, 0}}) {
        // Three points are fixed: position -100 gives the lower bound 0, position 0 the default 25
        // and position 100 the upper bound 100. The last case goes back from 25 to 0.
        EXPECT_NEAR(QXIPEffectsProvider::nonlinearNormalizeValue(c.x, c.m, c.M, c.d, c.reverse), c.want, 1e-9) << c.x;
    }
    for (Case c : {Case {-100, 100, 20, 0, false, 20}, Case {-100, 100, 20, 50, false, 60}, Case {-100, 100, 20, -50, false, -40},
             Case {-100, 100, 20, 60, true, 50}, Case {-100, 100, 20, -40, true, -50}}) {
        // Each side of the default has its own slope. Position 50 gives 20 + 50 * (100 - 20) / 100
        // = 60, and -50 gives 20 - 50 * (20 + 100) / 100 = -40. In reverse, 60 gives (60 - 20) /
        // 80 * 100 = 50.
        EXPECT_NEAR(QXIPEffectsProvider::linearNormalizeValue(c.x, c.m, c.M, c.d, c.reverse), c.want, 1e-9) << c.x;
    }
    // Round trip of the nonlinear curve.
    const double v = QXIPEffectsProvider::nonlinearNormalizeValue(37.0, 0, 100, 25, false);
    // The way back needs the same bounds and default as the way there, because the curve is shaped
    // by them.
    EXPECT_NEAR(QXIPEffectsProvider::nonlinearNormalizeValue(v, 0, 100, 25, true), 37.0, 1e-9);
}

// The default HDR layer gives a merged bracket set a picture that fills the 8-bit range
// without clipping much at either end.
TEST(EffectsCatalogue, TheDefaultHdrLayerUsesTheRangeWithoutClipping)
{
    const QString fixtures = heliant::test::sharedFixturesDir();
    if (fixtures.isEmpty())
        GTEST_SKIP() << "the shared bracket fixtures are not on this machine";
    const QDir set(fixtures + QStringLiteral("/brackets/courtyard-3"));
    std::vector<std::string> paths;
    // Sorting by name gives the merge the same frame order on each run, whatever order the file
    // system lists them in.
    for (const QString& name : set.entryList({QStringLiteral("frame*.jpg")}, QDir::Files, QDir::Name))
        paths.push_back(set.filePath(name).toStdString());
    // Stops here if the set is incomplete, since a merge of fewer frames would be judged by limits
    // meant for three.
    ASSERT_EQ(paths.size(), 3u);
    kord::Status status;
    auto [merged, middle] = kord::mergeHDR(paths, kord::HDRSettings {}, {}, nullptr, nullptr, &status);
    // Prints the status text of the merge, which tells more than a null picture would.
    ASSERT_TRUE(merged) << status.message().c_str();

    // Made for the picture's image layer, as the application adds it: the effect sees the
    // original image.
    QXIPEffectsProvider provider;
    // Serves as the context the effect is made for. The renders below put their own engine image
    // layer over the same merged picture.
    auto picture = QXIPLayerFactory::layerWithKordImage(merged);
    ASSERT_TRUE(picture);
    auto layer = provider.makeAdjustmentLayerWithIdentifierForSuperlayer(QStringLiteral("HDRBasicAdjustmentLayer"), picture);
    // The layer has to hold the tone mapping effect alone, otherwise the figures below would
    // measure something else.
    ASSERT_EQ(identifiersOf(layer->effects()), QStringList {"KORDHDRToneMappingEffect"});

    // Builds a new engine processor for each render, so the run without the layer and the run with
    // it share no layers or results.
    auto render = [&](bool withLayer) {
        kord::ImageProcessor engine;
        engine.addLayer(std::make_shared<kord::ImageLayer>(merged));
        if (withLayer)
            engine.addLayer(layer->cppLayer());
        engine.startProcessing({});
        return engine.getLastResult();
    };
    // dark and bright are percentages of the pixels; low and high are 8-bit codes from 0 to 255.
    struct Clipping {
        double dark = 0, bright = 0;
        int low = 0, high = 0;
    };
    auto clipping = [](const kord::ImageDataRGB& picture) {
        Clipping c;
        // Both sides are widened before the multiplication, so a large picture cannot overflow
        // int.
        const std::size_t n = std::size_t(picture.width()) * std::size_t(picture.height());
        std::size_t dark = 0, bright = 0;
        std::vector<int> histogram(256, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& p = picture.data()[i];
            // Starting at opposite ends lets the first channel replace both values.
            int lo = 255, hi = 0;
            for (float v : {p.r, p.g, p.b}) {
                // Negative values are raised to 0 before encoding, and the clamp limits the result
                // to 1, so the code always fits the 256 bins. After encoding, 1.2 becomes 255,
                // while 0.001 * 255 = 0.255 rounds to 0 and counts as dark.
                const int code = int(std::lround(std::clamp(kord::srgbEncode(std::max(v, 0.f)), 0.f, 1.f) * 255.f));
                lo = std::min(lo, code);
                hi = std::max(hi, code);
            }
            // One channel is enough: a pixel is dark if its lowest channel is 0 and bright if its
            // highest is 255. A pixel with codes 255, 0, 0 therefore counts in both sums.
            dark += lo == 0;
            bright += hi == 255;
            ++histogram[std::size_t(hi)];
        }
        // The 1st and 99th percentiles of each pixel's brightest channel.
        std::size_t seen = 0;
        // -1 marks that the low percentile has not been found, because 0 is a possible answer.
        c.low = -1;
        for (int code = 0; code < 256; ++code) {
            seen += std::size_t(histogram[std::size_t(code)]);
            // Multiplying instead of dividing keeps the comparison in whole numbers. With 200
            // pixels, low is the first code by which 2 pixels have been counted.
            if (c.low < 0 && seen * 100 >= n)
                c.low = code;
            // Moves high to one past the last code still under 99 percent, which is the first code
            // that reaches it; with 200 pixels that is where the count gets to 198. The count is
            // complete at 255, so high cannot go beyond 255.
            if (seen * 100 < n * 99)
                c.high = code + 1;
        }
        c.dark = 100.0 * double(dark) / double(n);
        c.bright = 100.0 * double(bright) / double(n);
        return c;
    };
    // The render without the layer serves only for comparison in the printed line; no limit is
    // applied to it.
    auto plain = render(false);
    auto toned = render(true);
    ASSERT_TRUE(plain && toned);
    const Clipping before = clipping(*plain), after = clipping(*toned);
    // Printed on success too, so a drift towards the limits shows up before the test fails.
    std::printf("clipped without the layer: %.2f %% dark, %.2f %% bright; with it: %.2f %% dark, %.2f %% bright; "
                "1st-99th percentile %d-%d\n",
        before.dark, before.bright, after.dark, after.bright, after.low, after.high);
    // The limits are in percent: at most 5 pixels in 1000 may be clipped at each end.
    EXPECT_LE(after.dark, 0.5);
    EXPECT_LE(after.bright, 0.5);
    // And it spans the range rather than staying in the middle of it.
    EXPECT_LE(after.low, 40);
    // Together with the low limit this asks for a spread of at least 175 codes, from 40 or below
    // to 215 or above. A flat grey picture would pass the clipping limits but fail here.
    EXPECT_GE(after.high, 215);
}
