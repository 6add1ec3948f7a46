/*
 * Damages serialized property lists in a repeatable way and checks that the readers always answer
 * in a controlled manner, within limits on time and memory. Sample dictionaries are serialized as
 * binary and XML, and runMutations() hands damaged copies to a reader passed in as a callable. One
 * test reads straight from memory, the other writes each copy to a file first and reads it from
 * there.
 */
#include "platform/PropertyList.h"

#include "common/TestSupport.h"
#include "platform/MutationSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>

using namespace platform;

namespace {

// Applies to each pair of document and format, so the first test makes 600 reads and the second
// 1200.
constexpr int kMutations = 300;

QVariantMap everyKind()
{
    QByteArray blob;
    // The product wraps at 256, for instance 37 * 7 = 259 gives byte 3, so the blob mixes zero,
    // low and high bytes.
    for (int i = 0; i < 64; ++i)
        blob.append(static_cast<char>(i * 7));
    return QVariantMap {
        {QStringLiteral("string"), QStringLiteral("text <&> äöü ✓")},
        {QStringLiteral("int"), qint64(-42)},
        {QStringLiteral("big"), qint64(1) << 40},
        {QStringLiteral("real"), 3.25},
        {QStringLiteral("flags"), QVariantList {true, false}},
        {QStringLiteral("data"), blob},
        {QStringLiteral("date"), QDateTime::fromMSecsSinceEpoch(1561898096000, Qt::UTC)},
        {QStringLiteral("uid"), QVariantMap {{QStringLiteral("CF$UID"), qint64(3)}}},
        {QStringLiteral("nested"), QVariantList {QVariantMap {{QStringLiteral("x"), QVariantList {qint64(1), 2.5}}}}},
    };
}

// `index` makes the layers differ in UUID, file names and blend mode, and its parity switches the
// mask. The UUID is computed rather than random, so the serialized bytes, and with them the
// mutations, are the same in each run.
QVariantMap layerState(const QString& identifier, int index)
{
    QVariantList effects;
    // Three effects with amounts 0, 0.25 and 0.5, of which the middle one is disabled.
    for (int e = 0; e < 3; ++e)
        effects.append(QVariantMap {
            {QStringLiteral("Identifier"), QStringLiteral("effect.%1").arg(e)},
            {QStringLiteral("Enabled"), e != 1},
            {QStringLiteral("Parameters"),
                QVariantMap {{QStringLiteral("Amount"), QVariantMap {{QStringLiteral("Value"), 0.25 * e}, {QStringLiteral("NormalizedValue"), 0.5}}},
                    {QStringLiteral("Custom"), QVariantList {qint64(1), qint64(2), qint64(3)}}}},
        });
    return QVariantMap {
        {QStringLiteral("LayerIdentifier"), identifier},
        {QStringLiteral("LayerUUID"), QUuid(0x1234567 + index, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10).toString(QUuid::WithoutBraces)},
        {QStringLiteral("Hidden"), false},
        {QStringLiteral("MaskEnabled"), index % 2 == 0},
        {QStringLiteral("HistoryMaskName"), QStringLiteral("mask-%1.kordcompressedimagedata").arg(index)},
        {QStringLiteral("HistoryTextureName"), QStringLiteral("texture-%1.png").arg(index)},
        {QStringLiteral("BlendModeIdentifier"), qint64(index)},
        {QStringLiteral("EffectsAmount"), 0.8},
        {QStringLiteral("EffectsArray"), effects},
        {QStringLiteral("Transform"), QVariantList {1.0, 0.0, 0.0, 1.0, 12.5, -3.0}},
    };
}

// The shape of a history step's state file.
QVariantMap stateDictionary()
{
    QVariantList layers;
    // Layers get the indexes 1 to 3, as 0 is used for the initial layer below.
    for (int i = 0; i < 3; ++i)
        layers.append(layerState(QStringLiteral("AdjustmentLayer"), i + 1));
    return QVariantMap {
        {QStringLiteral("CropDescription"),
            QVariantMap {{QStringLiteral("rect"), QVariantList {0.1, 0.2, 0.7, 0.6}}, {QStringLiteral("angle"), 2.5}}},
        {QStringLiteral("kQXHistoryDictionaryOrientationKey"), qint64(6)},
        {QStringLiteral("InitialLayerDictionary"), layerState(QStringLiteral("DevelopAdjustmentLayer"), 0)},
        {QStringLiteral("ActiveLayerIndex"), qint64(2)},
        {QStringLiteral("Layers"), layers},
    };
}

// The shape of a look file: its layer stack and the resources it needs.
QVariantMap lookDictionary()
{
    return QVariantMap {
        {QStringLiteral("Name"), QStringLiteral("Golden hour")},
        {QStringLiteral("PresetUUID"), QStringLiteral("6f1c1e0e-8d53-4c1a-9a43-2b1d3c4e5f60")},
        {QStringLiteral("AdjustmentLayers"),
            QVariantList {layerState(QStringLiteral("AdjustmentLayer"), 1), layerState(QStringLiteral("LutLayer"), 2)}},
        {QStringLiteral("CachedResources"),
            QVariantMap {{QStringLiteral("lut"), QStringLiteral("/looks/Golden hour/warm.cube")}}},
        {QStringLiteral("Thumbnail"), QByteArray(200, '\x7f')},
    };
}

// Feeds `kMutations` seeded mutations of `original` to `read`; every answer must be a value
// that has a property-list form, or an error of this domain.
template<typename Read>
void runMutations(const QByteArray& original, std::uint32_t seed, Read read)
{
    heliant::test::Mutator mutator(seed);
    // Created once, so the deadline and the memory limit cover the whole loop and not a single
    // mutation.
    const heliant::test::WorkBound bound(std::chrono::seconds(60), 1024);
    for (int i = 0; i < kMutations; ++i) {
        const QByteArray bytes = mutator.mutate(original);
        // Fresh for each round, so an error left from an earlier mutation cannot satisfy the
        // checks of this one.
        Error error;
        const QVariant value = read(bytes, &error);
        if (value.isValid()) {
            EXPECT_FALSE(error) << "mutation " << i;
            EXPECT_TRUE(isPropertyListValue(value)) << "mutation " << i;
        } else {
            EXPECT_EQ(error.domain, kPropertyListErrorDomain) << "mutation " << i;
            EXPECT_FALSE(error.message.isEmpty()) << "mutation " << i;
        }
        // A failed ASSERT leaves only this helper; the calling test goes on with its next format
        // or document.
        ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i << " ran past the deadline";
        ASSERT_FALSE(bound.overMemory()) << "mutation " << i << " grew the peak by " << bound.peakGrowthMiB() << " MiB";
    }
}

// Gives the reader the two-argument shape that runMutations() calls, leaving out the optional
// parameter for the detected format.
QVariant fromData(const QByteArray& bytes, Error* error)
{
    return propertyListFromData(bytes, error);
}

} // namespace

TEST(PropertyListMutation, BinaryAndXmlLists)
{
    for (PropertyListFormat format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        SCOPED_TRACE(format == PropertyListFormat::Xml ? "xml" : "binary");
        const QByteArray bytes = propertyListToData(everyKind(), format);
        // An empty result means the writer failed, and there would be nothing to mutate.
        ASSERT_FALSE(bytes.isEmpty());
        runMutations(bytes, format == PropertyListFormat::Xml ? 11u : 12u, fromData);
    }
}

TEST(PropertyListMutation, StateAndLookFilesAsTheyAreRead)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("step.state"));
    // Uses one path for all mutations. Opening with WriteOnly truncates, so a short mutation keeps
    // no tail of a longer one before it, and closing flushes the data before the file is read by
    // name.
    auto readFile = [&path](const QByteArray& bytes, Error* error) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        file.close();
        return readPropertyListFile(path, error);
    };
    const QVariantMap documents[] = {stateDictionary(), lookDictionary()};
    std::uint32_t seed = 21;
    for (const QVariantMap& document : documents) {
        for (PropertyListFormat format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
            const QByteArray bytes = propertyListToData(document, format);
            ASSERT_FALSE(bytes.isEmpty());
            // Shows first that the undamaged document survives the trip through the file, and that
            // a null error pointer is accepted.
            ASSERT_EQ(readFile(bytes, nullptr).toMap(), document);
            // Each combination gets its own seed, 21 to 24: state binary, state XML, look binary,
            // look XML.
            runMutations(bytes, seed++, readFile);
        }
    }
}
