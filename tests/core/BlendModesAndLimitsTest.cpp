// Blend modes and layer limits from their resources, output sharpening presets and plain masks.

#include "common/TestSupport.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/Effects/QXSharpenParameters.h"
#include "core/ImageProcessing/Layers/QXBlendMode.h"
#include "core/ImageProcessing/Masks/QXIPMask.h"
#include "core/Settings/QXLayerSettings.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>

#include <limits>

#include <gtest/gtest.h>

namespace {

// Each call writes into its own new folder (tmp, tmp1, ...), so several lists in one test don't
// overwrite each other although the file name is fixed.
QString writeList(const QVariant& contents)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("list.plist"));
    EXPECT_TRUE(platform::writePropertyListFile(path, contents, platform::PropertyListFormat::Xml));
    return path;
}

QVariantMap entry(const QString& identifier, const QString& name)
{
    return {{QStringLiteral("Identifier"), identifier}, {QStringLiteral("Name"), name}};
}

// The mask buffers are plain floats in memory order. QByteArray copies the bytes, so the result
// doesn't depend on the initializer list staying alive.
QByteArray floats(std::initializer_list<float> values)
{
    return QByteArray(reinterpret_cast<const char*>(std::data(values)), qsizetype(values.size() * sizeof(float)));
}

// The float count comes from the byte size, so tests can check the length of a result as well as
// its values. The local byte array keeps the data alive while it is copied.
std::vector<float> valuesOf(const QXMaskProtocol& mask)
{
    const QByteArray b = mask.buffer();
    const auto* p = reinterpret_cast<const float*>(b.constData());
    return std::vector<float>(p, p + b.size() / qsizetype(sizeof(float)));
}

// The answer of the layer settings when a limit can't be read.
constexpr auto kUnlimited = std::numeric_limits<std::uint64_t>::max();

} // namespace

// A null entry in the list stands for a separator; every other entry has to be a mode the engine
// knows.
TEST(BlendModes, TheMenuListHasEveryEngineModeWithSeparatorsBetweenGroups)
{
    const QXBlendModeList& modes = QXBlendMode::blendModeInstances();
    ASSERT_FALSE(modes.isEmpty());
    // Both ends must be modes. That also keeps the neighbours i - 1 and i + 1, read below for a
    // separator, inside the list.
    EXPECT_TRUE(modes.first() && modes.first()->identifier() == kQXBlendModeNormal);
    EXPECT_TRUE(modes.last());
    int complete = 0;
    for (qsizetype i = 0; i < modes.size(); ++i) {
        if (!modes.at(i)) {
            EXPECT_TRUE(modes.at(i - 1) && modes.at(i + 1)) << "separators stand between groups, one at a time";
            continue;
        }
        ++complete;
        EXPECT_TRUE(QXBlendMode::engineBlendModeType(modes.at(i)->identifier())) << modes.at(i)->identifier().toStdString();
    }
    // Compared with the engine's own count, so a mode added to the engine without a list entry
    // fails here.
    EXPECT_EQ(complete, kord::kBlendModeCount);
    EXPECT_GE(modes.size() - complete, 3);

    // The shared records are one object per identifier; a new record is not one of them.
    EXPECT_EQ(QXBlendMode::blendModeWithIdentifier(QStringLiteral("Overlay")), QXBlendMode::blendModeWithIdentifier(QStringLiteral("Overlay")));
    // The lookup and the menu list share the same record, so the pointers themselves are equal.
    EXPECT_EQ(QXBlendMode::blendModeWithIdentifier(QStringLiteral("Normal")), modes.first());
    EXPECT_FALSE(QXBlendMode::blendModeWithIdentifier(QStringLiteral("NoSuchMode")));
    EXPECT_FALSE(QXBlendMode::blendModeWithIdentifier(QString()));
    // A default record is Normal, and uses the identifier as its name too.
    const QXBlendMode fresh;
    EXPECT_EQ(fresh.identifier(), kQXBlendModeNormal);
    EXPECT_EQ(fresh.name(), kQXBlendModeNormal);

    // The engine's numbering.
    EXPECT_EQ(QXBlendMode::engineBlendModeType(QStringLiteral("Subtract")), kord::BlendModeType::Subtract);
    EXPECT_EQ(QXBlendMode::engineBlendModeType(QStringLiteral("Color")), kord::BlendModeType::Color);
    // A mode the engine lacks gives no type at all instead of falling back to Normal.
    EXPECT_FALSE(QXBlendMode::engineBlendModeType(QStringLiteral("Dissolve")));
}

TEST(BlendModes, AnyListAndAMissingFile)
{
    // The middle entry has an identifier but an empty name, and that is enough to make it a
    // separator (null) in the loaded list.
    const QString path = writeList(QVariantList {entry("Multiply", "Multiply"), entry("Screen", ""), entry("Screen", "Screen")});
    const QXBlendModeList modes = QXBlendMode::blendModeInstancesFromPath(path);
    ASSERT_EQ(modes.size(), 3);
    EXPECT_TRUE(modes.at(0) && modes.at(0)->identifier() == QStringLiteral("Multiply"));
    EXPECT_FALSE(modes.at(1));
    EXPECT_TRUE(modes.at(2) && modes.at(2)->name() == QStringLiteral("Screen"));

    int visited = 0;
    // Setting stop ends the walk after the current entry: indexes 0 and 1 are visited, index 2 is
    // not.
    QXBlendMode::enumerateBlendModesAtPathUsingBlock(path, [&](const QVariantMap&, qsizetype index, bool& stop) {
        ++visited;
        stop = index == 1;
    });
    EXPECT_EQ(visited, 2);
    EXPECT_TRUE(QXBlendMode::blendModeInstancesFromPath(QStringLiteral("/nonexistent/BlendModeInfo.plist")).isEmpty());
}

TEST(LayerLimits, ReadFromTheResourceOrUnlimited)
{
    const auto shipped = QXLayerSettings::settings();
    // Repeated calls answer the same shared object.
    EXPECT_EQ(shipped, QXLayerSettings::settings());
    EXPECT_GE(shipped->maxLayersCount(), 1u);
    EXPECT_LE(shipped->maxLayersCount(), 20u);
    EXPECT_GE(shipped->maxFiltersCount(), 1u);
    // The shipped resource has to hold a real number for this limit; the unlimited fallback would
    // mean that it was not read.
    EXPECT_NE(shipped->maxFiltersCount(), kUnlimited);

    const QXLayerSettings given(writeList(QVariantMap {{"MaxLayersCount", 5}, {"MaxFiltersCount", "7"}, {"Negative", -3}}));
    EXPECT_EQ(given.maxLayersCount(), 5u);
    EXPECT_EQ(given.maxFiltersCount(), kUnlimited); // a string is not a number
    // -3 is refused and not wrapped: converted to 64-bit unsigned it would be the maximum minus 2,
    // which differs from kUnlimited.
    EXPECT_EQ(given.unsignedIntegerForKey(QStringLiteral("Negative")), kUnlimited);
    EXPECT_EQ(given.unsignedIntegerForKey(QStringLiteral("Missing")), kUnlimited);

    // Without a file there is no dictionary, and each limit falls back to unlimited.
    const QXLayerSettings missing(QStringLiteral("/nonexistent/QXLayerSettings.plist"));
    EXPECT_FALSE(missing.settingsDic());
    EXPECT_EQ(missing.maxLayersCount(), kUnlimited);
    EXPECT_EQ(missing.maxFiltersCount(), kUnlimited);
    // A readable property list whose root is an array counts as no settings.
    const QXLayerSettings notADictionary(writeList(QVariantList {1, 2}));
    EXPECT_EQ(notADictionary.maxLayersCount(), kUnlimited);
}

TEST(SharpenPresets, LevelsOfBothTables)
{
    struct Case {
        std::uint64_t level;
        bool raw;
        double amount, radius, masking, dehalo;
    };
    // In the table for non-RAW images levels 2 and 3 are the same; in the RAW table they differ.
    for (Case c : {Case {1, false, 15, 25, 60, 20}, Case {2, false, 25, 30, 40, 35}, Case {3, false, 25, 30, 40, 35},
             Case {1, true, 25, 28, 60, 29}, Case {2, true, 40, 34, 40, 35}, Case {3, true, 70, 45, 30, 45}}) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.raw ? " RAW" : ""));
        auto p = QXSharpenParameters::sharpenParametersForLevelIsRAW(c.level, c.raw);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->amount, c.amount);
        EXPECT_EQ(p->radius, c.radius);
        EXPECT_EQ(p->masking, c.masking);
        EXPECT_EQ(p->dehalo, c.dehalo);
    }
    // Level 0 means no sharpening when asked through the common entry point, so there is no
    // object. The two table functions below do answer an object for a level they don't list, with
    // amount 0 and fixed other values.
    EXPECT_FALSE(QXSharpenParameters::sharpenParametersForLevelIsRAW(0, false));
    EXPECT_FALSE(QXSharpenParameters::sharpenParametersForLevelIsRAW(0, true));
    for (auto p : {QXSharpenParameters::parametersForLevel(7), QXSharpenParameters::rawParametersForLevel(0)}) {
        EXPECT_EQ(p->amount, 0);
        EXPECT_EQ(p->radius, 50);
        EXPECT_EQ(p->masking, 35);
        EXPECT_EQ(p->dehalo, 50);
    }
    // Each call answers a new object.
    EXPECT_NE(QXSharpenParameters::parametersForLevel(1), QXSharpenParameters::parametersForLevel(1));
}

TEST(PlainMasks, UnionIntersectionAndEmpty)
{
    // The union adds and clips at 1: 0.7 + 0.6 gives 1, 0.2 + 0.3 gives 0.5. The intersection
    // subtracts the other mask and clips at 0: 0.7 - 0.6 gives 0.1, 0.2 - 0.3 gives 0, 0.5 - 0.2
    // gives 0.3.
    const QXIPMask a(floats({0.7f, 0.2f, 0.5f, 0.5f}), QSizeF(2, 2));
    const QXIPMask b(floats({0.6f, 0.3f, 0.8f, 0.2f}), QSizeF(2, 2));
    const auto both = a.unionMask(b);
    const auto rest = a.intersectMask(b);
    const std::vector<float> u = valuesOf(*both), r = valuesOf(*rest);
    // The sizes are asserted first because the element checks below index without a bounds check.
    ASSERT_EQ(u.size(), 4u);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_FLOAT_EQ(u[0], 1.f);
    EXPECT_FLOAT_EQ(u[1], 0.5f);
    EXPECT_NEAR(r[0], 0.1f, 1e-6);
    EXPECT_FLOAT_EQ(r[1], 0.f);
    EXPECT_FLOAT_EQ(r[2], 0.f);
    EXPECT_NEAR(r[3], 0.3f, 1e-6);
    EXPECT_EQ(both->size(), QSizeF(2, 2));

    // Without a buffer the result has the other mask's size and is all 0.
    const QXIPMask none(QByteArray(), QSizeF(5, 5));
    const auto cleared = none.intersectMask(QXIPMask(floats({0.4f, 0.9f, 0.1f}), QSizeF(3, 1)));
    EXPECT_EQ(cleared->size(), QSizeF(3, 1));
    EXPECT_EQ(valuesOf(*cleared), (std::vector<float> {0.f, 0.f, 0.f}));

    // A short other buffer is read no further than it holds.
    const auto partial = a.unionMask(QXIPMask(floats({0.1f}), QSizeF(2, 2)));
    // Only the first pixel has a partner: 0.7 + 0.1 = 0.8. The others keep the values of the first
    // mask, such as 0.2.
    const std::vector<float> p = valuesOf(*partial);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0], 0.8f, 1e-6);
    EXPECT_EQ(p[1], 0.2f);

    // The new mask takes only the size from its source: 3 x 2 gives six zeros, whatever the source
    // held.
    const auto empty = QXIPMask(floats({1, 1, 1, 1, 1, 1}), QSizeF(3, 2)).createEmptyMask();
    EXPECT_EQ(empty->size(), QSizeF(3, 2));
    EXPECT_EQ(valuesOf(*empty), std::vector<float>(6, 0.f));
}

TEST(Resources, TheEnvironmentFolderComesFirstThenTheShippedOnes)
{
    // Kept to show at the end that the same path is found again once the variable is gone.
    const QString shipped = QXAppBundle::pathForResource(kQXBlendModeInfoResource, QStringLiteral("plist"));
    ASSERT_FALSE(shipped.isEmpty()) << "the resources are found from the build tree";
    const QString folder = heliant::test::makeTempDir(QStringLiteral("resources"));
    const QString own = writeList(QVariantList {entry("Normal", "Normal")});
    // writeList always names its file list.plist, so it is copied to the name the resource lookup
    // asks for.
    ASSERT_TRUE(QFile::copy(own, QDir(folder).filePath(QStringLiteral("BlendModeInfo.plist"))));
    // The variable holds for the whole process and would redirect resource lookups of later tests.
    // Up to the qunsetenv below only EXPECT checks are used, since a failing ASSERT would return
    // before it.
    qputenv("HELIANT_RESOURCES_DIR", folder.toUtf8());
    EXPECT_EQ(QXAppBundle::pathForResource(kQXBlendModeInfoResource, QStringLiteral("plist")),
        QDir::cleanPath(QDir(folder).filePath(QStringLiteral("BlendModeInfo.plist"))));
    // A file the folder lacks comes from the next place.
    EXPECT_FALSE(QXAppBundle::pathForResource(kQXLayerSettingsResource, QStringLiteral("plist")).isEmpty());
    EXPECT_TRUE(QXAppBundle::pathForResource(QStringLiteral("NoSuchResource"), QStringLiteral("plist")).isEmpty());
    qunsetenv("HELIANT_RESOURCES_DIR");
    EXPECT_EQ(QXAppBundle::pathForResource(kQXBlendModeInfoResource, QStringLiteral("plist")), shipped);
}
