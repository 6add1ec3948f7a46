/*
 * Feeds damaged step state files to the code that reads them and checks that it answers, keeps to
 * its time and memory bounds and leaves the file in a sound form. stateDictionary() builds a
 * well-formed state, which is damaged either as encoded bytes or, through TreeMutator, as a
 * decoded tree. HistoryStateMutation::readAll() writes the result to one state file, then runs the
 * texture listing and the temperature and tint migration over it. Whether the file still parses as
 * a map decides which outcome is expected. Fixed seeds make the damage repeatable.
 */
#include "HistoryTestDelegate.h"
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/History/QXClearHistoryHelper.h"
#include "platform/MutationSupport.h"
#include "platform/PropertyList.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

// Rounds per mutation loop. The byte test runs its loop for two formats, so it makes 400 rounds,
// and the tree test makes 200.
constexpr int kMutations = 200;

QVariantMap parameter(double value) { return {{"Value", value}}; }

QVariantMap effect(const QString& identifier, const QVariantMap& parameters)
{
    return {{"Identifier", identifier}, {"Enabled", true}, {"Parameters", parameters}};
}

// A step's state as the processor writes it: an image layer with its develop sublayer, an
// adjustment layer with a mask and a LUT, a texture layer with a nested group.
QVariantMap stateDictionary(const QString& texture)
{
    // The same develop layer is used under the initial image and inside the nested group, so the
    // readers meet Temperature and Tint at two depths. Its Texture parameter keeps the path inside
    // a map, whereas the LUT below has it directly as a string.
    const QVariantMap develop {
        {"Identifier", "DevelopAdjustmentLayer"},
        {"EffectsArray",
            QVariantList {effect("KORDRawDevelop",
                {{"Temperature", parameter(5200)},
                    {"Tint", parameter(-12)},
                    {"Texture", QVariantMap {{"Value", 0}, {"OptionalDataType", 5}, {"OptionalData", QVariantMap {{"QXParameterOptionalDataPathKey", "/profiles/cam.dcp"}}}}}})}},
        {"SubLayersStates", QVariantList {}}};
    const QVariantMap image {{"TexturePath", texture},
        {"HistoryTextureName", "initial.kordcompressedimagedata"},
        {"EffectsArray", QVariantList {}},
        {"SubLayersStates", QVariantList {develop}}};
    const QVariantMap adjustment {
        {"LayerIdentifier", "AdjustmentLayer"},
        {"HistoryMaskName", "mask-1.kordcompressedmaskdata"},
        {"EffectsArray", QVariantList {effect("LUTMapping", {{"Texture", QVariantMap {{"OptionalDataType", 4}, {"OptionalData", "/looks/warm.cube"}}}, {"Amount", parameter(80)}})}}};
    const QVariantMap nested {{"LayerIdentifier", "TextureLayer"},
        {"TexturePath", texture},
        {"SubLayersStates", QVariantList {adjustment, develop}}};
    return {{"InitialLayerDictionary", image},
        {"Layers", QVariantList {adjustment, nested}},
        {"CropDescription", QVariantMap {{"rect", QVariantList {0.1, 0.2, 0.7, 0.6}}, {"angle", 2.5}}},
        {"ActiveLayerIndex", 1}};
}

// Seeded damage of the decoded tree: one value somewhere replaced by one of another kind.
class TreeMutator {
public:
    // The same seed gives the same sequence of replacements, so the index printed with a failure
    // is enough to reach the same damage again.
    explicit TreeMutator(std::uint32_t seed)
        : random_(seed)
    {
    }

    // Works in two passes: count the nodes, draw one index, then replace the node with that index.
    // For {a: 1, b: [2, 3]} the count is 5, numbered root 0, a 1, b 2, then the list items 3 and
    // 4. The input is left untouched and a changed copy is returned.
    QVariant mutate(const QVariant& root)
    {
        int count = 0;
        visit(root, count);
        // The remainder is taken on unsigned values, so the index cannot be negative, and the
        // lower limit of 1 rules out a division by zero.
        int target = int(random_() % std::uint32_t(std::max(count, 1)));
        return replace(root, target);
    }

private:
    // Counts a container before its children, maps in key order and lists by index. replace() has
    // to walk in the same order and enter the same container types, or the drawn index would not
    // match a node.
    static void visit(const QVariant& v, int& count)
    {
        ++count;
        if (v.typeId() == QMetaType::QVariantMap)
            for (const QVariant& c : v.toMap())
                visit(c, count);
        else if (v.typeId() == QMetaType::QVariantList)
            for (const QVariant& c : v.toList())
                visit(c, count);
    }

    QVariant hostile()
    {
        // Each turn wraps the previous map in a list inside a new map, so 400 turns give 800
        // containers around the empty innermost one. This exercises readers that recurse into
        // sublayers.
        QVariantMap deep;
        for (int i = 0; i < 400; ++i)
            deep = QVariantMap {{"SubLayersStates", QVariantList {deep}}, {"TexturePath", "/x"}};
        const QVariant values[] = {
            QString("../../outside.txt"),
            QString(),
            qint64(-1),
            qint64(1) << 62,
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            1e308,
            -1e308,
            QVariantList {},
            QVariantMap {},
            QByteArray(64, '\xff'),
            true,
            QVariantList {1, "two", 3.0},
            deep,
            QVariantMap {{"Value", "text"}, {"NormalizedValue", QVariantList {}}},
        };
        return values[random_() % std::size(values)];
    }

    // Counts target down once per visited node and swaps the node where it stands at 0. With
    // target 3 in {a: 1, b: [2, 3]}, the root, a and b take it to 0, so the list item 2 is
    // replaced. The containers are local copies, so each level returns its rebuilt one to the
    // caller.
    QVariant replace(const QVariant& v, int& target)
    {
        // The decrement also happens on a match, leaving target at -1. The loops below test for
        // target >= 0, so they stop there and no second node is replaced.
        if (target-- == 0)
            return hostile();
        if (v.typeId() == QMetaType::QVariantMap) {
            QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end() && target >= 0; ++it)
                it.value() = replace(it.value(), target);
            return m;
        }
        if (v.typeId() == QMetaType::QVariantList) {
            QVariantList l = v.toList();
            for (QVariant& c : l)
                if (target >= 0)
                    c = replace(c, target);
            return l;
        }
        return v;
    }

    std::mt19937 random_;
};

class HistoryStateMutation : public testing::Test {
protected:
    void SetUp() override
    {
        texture = heliant::test::makeTempDir("textures") + "/shot.dng";
        ASSERT_TRUE(fixtures::writeFile(texture, "raw bytes"));
        ASSERT_FALSE(f.manager->updateCacheTextureWithPath(texture).isEmpty());
        // A fixed answer for whichever path is asked, so the migration does not depend on the fake
        // raw file being decodable.
        QXHistoryManager::setTemperatureAndTintLookup([](const QString&, float* t, float* tint) {
            *t = 4800;
            *tint = 12;
            return true;
        });
    }

    // The lookup is set on the class, not on this fixture's manager, so it would stay in force for
    // later tests unless it is cleared here.
    void TearDown() override { QXHistoryManager::setTemperatureAndTintLookup({}); }

    QString statePath() const { return f.manager->historyPath() + "/step.state"; }

    // Every reader of the core over one state file's bytes: the resources it names, the
    // temperature and tint migration. Each gives an answer; the file stays a state or
    // is left as it was.
    void readAll(const QByteArray& bytes, int i)
    {
        // The ASSERT macros return from this helper alone; the calling loop goes on to its next
        // checks even if the file could not be written.
        QFile file(statePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        // The readers below open the file by its path, so the buffered bytes must reach the disk
        // first.
        file.close();
        // Taken before the migration, which may rewrite the file, so that both expectations refer
        // to the bytes as written.
        const bool readable = platform::readPropertyListFile(statePath()).typeId() == QMetaType::QVariantMap;

        const auto names = QXClearHistoryHelper::allTexturesFromStateUUIDHistoryPathHistoryManager(
            "step", f.manager->historyPath(), f.manager.get());
        EXPECT_EQ(names.has_value(), readable) << "mutation " << i;

        f.manager->migrateToNormalizedTemperatureAndTint();
        if (readable) {
            EXPECT_EQ(platform::readPropertyListFile(statePath()).typeId(), QMetaType::QVariantMap) << "mutation " << i;
        } else {
            QFile after(statePath());
            ASSERT_TRUE(after.open(QIODevice::ReadOnly));
            EXPECT_EQ(after.readAll(), bytes) << "mutation " << i;
        }
    }

    HistoryFixture f;
    QString texture;
};

TEST_F(HistoryStateMutation, ValueOfAnotherKindDoesNotStopTheMigration)
{
    // Strings where lists belong: the rest of the state is still migrated and written.
    QVariantMap state = stateDictionary(texture);
    // toMap() and toList() hand out copies, so every changed inner value has to be inserted back
    // into its parent, up to state itself.
    QVariantMap image = state.value("InitialLayerDictionary").toMap();
    image.insert("EffectsArray", "not a list");
    state.insert("InitialLayerDictionary", image);
    QVariantList layers = state.value("Layers").toList();
    QVariantMap nested = layers.at(1).toMap();
    nested.insert("SubLayersStates", "also not a list");
    layers[1] = nested;
    state.insert("Layers", layers);
    ASSERT_TRUE(platform::writePropertyListFile(statePath(), state, platform::PropertyListFormat::Binary));

    f.manager->migrateToNormalizedTemperatureAndTint();

    const QVariantMap migrated = platform::readPropertyListFile(statePath()).toMap();
    const QVariantMap initial = migrated.value("InitialLayerDictionary").toMap();
    EXPECT_EQ(initial.value("EffectsArray"), QVariant("not a list"));
    // value(0) on an empty list gives an invalid QVariant, which converts to an empty map. A
    // branch lost in the migration therefore fails the checks below instead of crashing the test.
    const QVariantMap develop = initial.value("SubLayersStates").toList().value(0).toMap();
    const QVariantMap parameters = develop.value("EffectsArray").toList().value(0).toMap().value("Parameters").toMap();
    EXPECT_TRUE(parameters.value("Temperature").toMap().contains("NormalizedValue"));
    EXPECT_TRUE(parameters.value("Tint").toMap().contains("NormalizedValue"));
    EXPECT_EQ(migrated.value("Layers").toList().value(1).toMap().value("SubLayersStates"), QVariant("also not a list"));
}

TEST_F(HistoryStateMutation, DamagedBytesOfStateFiles)
{
    std::uint32_t seed = 71;
    // Created outside the loop, so both formats share one deadline and one memory limit.
    const heliant::test::WorkBound bound(std::chrono::seconds(30), 512);
    for (auto format : {platform::PropertyListFormat::Binary, platform::PropertyListFormat::Xml}) {
        const QByteArray original = platform::propertyListToData(stateDictionary(texture), format);
        ASSERT_FALSE(original.isEmpty());
        heliant::test::Mutator mutator(seed++);
        for (int i = 0; i < kMutations; ++i) {
            // Damage starts from the original bytes each time, so it does not build up between
            // rounds as it does in the tree test.
            readAll(mutator.mutate(original), i);
            ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i;
            ASSERT_FALSE(bound.overMemory()) << "mutation " << i << ": " << bound.peakGrowthMiB() << " MiB";
        }
    }
}

TEST_F(HistoryStateMutation, ValuesOfTheWrongKindInStateFiles)
{
    TreeMutator mutator(81);
    const heliant::test::WorkBound bound(std::chrono::seconds(30), 512);
    QVariant state = stateDictionary(texture);
    // Rounds 0, 4, 8 and so on start from a fresh state, so a state has been through one to four
    // replacements when it is read.
    for (int i = 0; i < kMutations; ++i) {
        // Damage accumulates over a few rounds, then starts again from the written state.
        state = i % 4 == 0 ? mutator.mutate(stateDictionary(texture)) : mutator.mutate(state);
        // A tree that cannot be encoded is skipped here but stays in state, so the next round
        // damages it further unless that round starts afresh.
        const QByteArray bytes = platform::propertyListToData(state, platform::PropertyListFormat::Binary);
        if (bytes.isEmpty())
            continue; // not every tree has a property-list form (NaN keys and the like)
        readAll(bytes, i);
        ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i;
        ASSERT_FALSE(bound.overMemory()) << "mutation " << i << ": " << bound.peakGrowthMiB() << " MiB";
    }
}

} // namespace
