/*
 * Checks two value mappings and the migration that uses them to add normalised temperature and
 * tint to stored states. Each mapping turns a slider position into a value, or a value into a
 * position when its last argument is true, with position 0 at the default. The migration goes
 * through the state files in the history folder, finds the develop effect below each image layer,
 * and takes the image's own white balance as the default of the mapping. It asks for that white
 * balance once per texture, through a lookup that the fixture replaces, and fills in only what is
 * missing.
 */
#include "HistoryTestDelegate.h"
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "platform/PropertyList.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Provider = QXIPEffectsProvider;

// The ends of a value scale and the value at slider position 0. The default may lie on an end or
// even outside the range, and some cases below do so on purpose.
struct Range {
    double minVal, maxVal, defVal;
};

// ---- The two value mappings ----

TEST(NormalizeValue, NonlinearEndsAndRoundTrip)
{
    const Range ranges[] = {{2000, 25000, 5000}, {2000, 25000, 20000}, {0, 1, 0.2}, {-100, 100, 30}, {0, 3, 1},
        // midpoint and default outside the range: straight lines instead
        {2000, 25000, 13500}, {0, 10, 0}, {0, 10, 12}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.minVal << ".." << r.maxVal << " default " << r.defVal);
        // Scaled to the range: 2000..25000 allows an error of 0.000023, while 0..1 allows
        // 0.000000001.
        const double tolerance = 1e-9 * (r.maxVal - r.minVal);
        EXPECT_NEAR(Provider::nonlinearNormalizeValue(-100, r.minVal, r.maxVal, r.defVal, false), r.minVal, tolerance);
        EXPECT_NEAR(Provider::nonlinearNormalizeValue(0, r.minVal, r.maxVal, r.defVal, false), r.defVal, tolerance);
        EXPECT_NEAR(Provider::nonlinearNormalizeValue(100, r.minVal, r.maxVal, r.defVal, false), r.maxVal, tolerance);
        for (double p : {-100.0, -57.5, -10.0, 0.0, 3.0, 50.0, 99.0, 100.0}) {
            const double v = Provider::nonlinearNormalizeValue(p, r.minVal, r.maxVal, r.defVal, false);
            ASSERT_TRUE(std::isfinite(v)) << p;
            // A side of zero length has no position to go back to.
            if ((p < 0 && r.defVal <= r.minVal) || (p > 0 && r.defVal >= r.maxVal))
                continue;
            EXPECT_NEAR(Provider::nonlinearNormalizeValue(v, r.minVal, r.maxVal, r.defVal, true), p, 1e-7) << p;
        }
    }
}

// Pins the shape of the curve and the inputs where its formula breaks down. For range 0..3 and
// default 1, position 50 gives about 1.83, where a straight line from 1 to 3 would give 2.
TEST(NormalizeValue, NonlinearCurveAndFaultyInputs)
{
    // r = 2, g = 2, f = 1: position 50 gives 2 * (sqrt 2 - 1) + 1.
    EXPECT_NEAR(Provider::nonlinearNormalizeValue(50, 0, 3, 1, false), 2 * (std::sqrt(2.0) - 1) + 1, 1e-12);
    EXPECT_NEAR(Provider::nonlinearNormalizeValue(2 * (std::sqrt(2.0) - 1) + 1, 0, 3, 1, true), 50, 1e-9);
    // Default at the midpoint: the curve's limit, a straight line.
    EXPECT_DOUBLE_EQ(Provider::nonlinearNormalizeValue(50, 2000, 25000, 13500, false), 19250);
    EXPECT_DOUBLE_EQ(Provider::nonlinearNormalizeValue(19250, 2000, 25000, 13500, true), 50);
    // The curve never goes below d - g / f (here -1): a value beyond it still gets a position.
    const double beyond = Provider::nonlinearNormalizeValue(-5, 0, 3, 1, true);
    EXPECT_TRUE(std::isfinite(beyond));
    EXPECT_LT(beyond, -100);
    // Default on an end of the range.
    EXPECT_TRUE(std::isfinite(Provider::nonlinearNormalizeValue(0, 0, 10, 0, true)));
    EXPECT_TRUE(std::isfinite(Provider::nonlinearNormalizeValue(-50, 0, 10, 0, false)));
}

// Here the position runs over the same scale as the value, not over -100..100, so the ends map to
// themselves. Each side of the default is a straight line of its own.
TEST(NormalizeValue, LinearEndsAndRoundTrip)
{
    const Range ranges[] = {{-100, 100, 0}, {-100, 100, 10}, {-100, 100, -73.5}, {-50, 200, 20}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.minVal << ".." << r.maxVal << " default " << r.defVal);
        EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(r.minVal, r.minVal, r.maxVal, r.defVal, false), r.minVal);
        EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(0, r.minVal, r.maxVal, r.defVal, false), r.defVal);
        EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(r.maxVal, r.minVal, r.maxVal, r.defVal, false), r.maxVal);
        for (double p : {r.minVal, r.minVal / 3, -1.0, 0.0, 0.5, r.maxVal / 2, r.maxVal}) {
            const double v = Provider::linearNormalizeValue(p, r.minVal, r.maxVal, r.defVal, false);
            EXPECT_NEAR(Provider::linearNormalizeValue(v, r.minVal, r.maxVal, r.defVal, true), p, 1e-9) << p;
        }
    }
    // The upper side is 100 - 20 = 80 long, so position 50 gives 20 + 0.5 * 80 = 60. The lower
    // side is 120 long, so -50 gives 20 - 0.5 * 120 = -40.
    EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(50, -100, 100, 20, false), 60);
    EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(-50, -100, 100, 20, false), -40);
    EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(60, -100, 100, 20, true), 50);
}

// A side of length zero would mean a division by zero. The answer is then the default, or its
// position 0.
TEST(NormalizeValue, LinearZeroLengthSidesStayFinite)
{
    // Default on the maximum: every value from it on is the default's position.
    EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(100, -100, 100, 100, true), 0);
    EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(-100, -100, 100, -100, true), 0);
    // A scale that starts or ends at 0 has no side there.
    EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(-5, 0, 10, 3, false), 3);
    EXPECT_DOUBLE_EQ(Provider::linearNormalizeValue(5, -10, 0, -3, false), -3);
}

// ---- The migration of state files ----

QVariantMap parameter(double value)
{
    return {{"Value", value}};
}

// A parameter that already has its normalised value, which the migration must not touch.
QVariantMap parameter(double value, double normalized)
{
    return {{"Value", value}, {"NormalizedValue", normalized}};
}

// An empty map leaves that side out altogether, which is different from a side without a
// normalised value. Exposure is always present, as a parameter that the migration has to carry
// over unchanged.
QVariantMap developEffect(const QVariantMap& temperature, const QVariantMap& tint)
{
    QVariantMap parameters {{"Exposure", parameter(0.5)}};
    if (!temperature.isEmpty())
        parameters.insert("Temperature", temperature);
    if (!tint.isEmpty())
        parameters.insert("Tint", tint);
    return {{"Identifier", "KORDRawDevelop"}, {"Parameters", parameters}};
}

// An image layer with the texture and a develop sublayer holding the effect.
QVariantMap imageLayer(const QString& texture, const QVariantMap& effect)
{
    const QVariantMap develop {{"Identifier", "DevelopAdjustmentLayer"},
        {"EffectsArray", QVariantList {effect}},
        {"SubLayersStates", QVariantList {}}};
    return {{"TexturePath", texture}, {"EffectsArray", QVariantList {}}, {"SubLayersStates", QVariantList {develop}}};
}

// Follows the same nesting that imageLayer builds: first sublayer, first effect, parameters. If
// any part is absent the result is an empty map and not a crash.
QVariantMap developParameters(const QVariantMap& layer)
{
    return layer.value("SubLayersStates").toList().value(0).toMap().value("EffectsArray").toList().value(0).toMap().value("Parameters").toMap();
}

// Gives each test two cached textures and a lookup that knows the white balance of the first one
// only. The files hold plain text and are never decoded, because the lookup answers in place of
// the image reader.
class HistoryMigration : public testing::Test {
protected:
    // A float holds both numbers exactly, so the expected values can be compared within 1e-9.
    static constexpr float kShotTemperature = 4800;
    static constexpr float kShotTint = 12;

    void SetUp() override
    {
        const QString folder = heliant::test::makeTempDir("textures");
        texture = folder + "/shot.dng";
        otherTexture = folder + "/other.dng";
        ASSERT_TRUE(fixtures::writeFile(texture, "raw bytes"));
        ASSERT_TRUE(fixtures::writeFile(otherTexture, "other raw bytes"));
        // The migration asks for the cached copy, not for the path written in the layer, so both
        // copies must exist before a state is migrated.
        cachedTexture = f.manager->updateCacheTextureWithPath(texture);
        ASSERT_FALSE(cachedTexture.isEmpty());
        otherCachedTexture = f.manager->updateCacheTextureWithPath(otherTexture);
        ASSERT_FALSE(otherCachedTexture.isEmpty());
        QXHistoryManager::setTemperatureAndTintLookup([this](const QString& path, float* t, float* tint) {
            // Noted before the path is compared, so that questions without an answer are counted
            // as well.
            asked << path;
            if (path != cachedTexture)
                return false;
            *t = kShotTemperature;
            *tint = kShotTint;
            return true;
        });
    }

    // The lookup is static and refers to this fixture, so it must be cleared before the fixture
    // goes. It would otherwise be called later with a dangling pointer.
    void TearDown() override { QXHistoryManager::setTemperatureAndTintLookup({}); }

    QString statePath(const QString& name) const { return f.manager->historyPath() + "/" + name; }

    // A failed ASSERT leaves only this helper; the test that called it goes on.
    void writeState(const QString& name, const QVariantMap& state) const
    {
        ASSERT_TRUE(platform::writePropertyListFile(statePath(name), state, platform::PropertyListFormat::Binary));
    }

    QVariantMap readState(const QString& name) const { return platform::readPropertyListFile(statePath(name)).toMap(); }

    // The position of a value when the shot's own temperature is the default, so 4800 itself would
    // be at 0.
    static double expectedTemperature(double value)
    {
        return Provider::nonlinearNormalizeValue(value, 2000, 25000, kShotTemperature, true);
    }
    // For a tint of 30 this is (30 - 12) / 88 * 100, about 20.45; for -40 it is (-40 - 12) / 112 *
    // 100, about -46.43.
    static double expectedTint(double value) { return Provider::linearNormalizeValue(value, -100, 100, kShotTint, true); }

    HistoryFixture f;
    QString texture;
    QString otherTexture;
    QString cachedTexture;
    QString otherCachedTexture;
    QStringList asked;
};

// Mixes layers that are finished, half finished and untouched, in two files. The stored numbers
// differ on purpose from what the mapping gives: a tint of 5 would come out as -6.25, not -7, so a
// recalculated entry would be noticed.
TEST_F(HistoryMigration, AddsMissingValuesAndKeepsExistingOnes)
{
    const QVariantMap done = imageLayer(texture, developEffect(parameter(6000, 11), parameter(5, -7)));
    const QVariantMap halfDone = imageLayer(texture, developEffect(parameter(7000, 22), parameter(30)));
    const QVariantMap fresh = imageLayer(texture, developEffect(parameter(5500), parameter(-40)));
    // An adjustment layer has no texture of its own: left as it is.
    const QVariantMap adjustment {{"EffectsArray", QVariantList {developEffect(parameter(9000), parameter(1))}}};
    writeState("a.state", {{"InitialLayerDictionary", done}, {"Layers", QVariantList {halfDone, adjustment}}});
    writeState("b.state", {{"InitialLayerDictionary", fresh}});

    f.manager->migrateToNormalizedTemperatureAndTint();

    const QVariantMap a = readState("a.state");
    EXPECT_EQ(a.value("InitialLayerDictionary").toMap(), done);
    const QVariantList layers = a.value("Layers").toList();
    ASSERT_EQ(layers.size(), 2);
    const QVariantMap half = developParameters(layers.at(0).toMap());
    // Only the tint was missing here, so the temperature keeps its stored 22 while the tint gets a
    // new value.
    EXPECT_EQ(half.value("Temperature").toMap().value("NormalizedValue").toDouble(), 22);
    EXPECT_NEAR(half.value("Tint").toMap().value("NormalizedValue").toDouble(), expectedTint(30), 1e-9);
    EXPECT_EQ(half.value("Exposure").toMap(), parameter(0.5));
    EXPECT_EQ(layers.at(1).toMap(), adjustment);

    const QVariantMap migrated = developParameters(readState("b.state").value("InitialLayerDictionary").toMap());
    EXPECT_NEAR(migrated.value("Temperature").toMap().value("NormalizedValue").toDouble(), expectedTemperature(5500), 1e-9);
    EXPECT_NEAR(migrated.value("Tint").toMap().value("NormalizedValue").toDouble(), expectedTint(-40), 1e-9);
    EXPECT_EQ(migrated.value("Temperature").toMap().value("Value").toDouble(), 5500);

    // Every layer shares the texture: the image was asked once, for the cached copy.
    EXPECT_EQ(asked, QStringList {cachedTexture});
}

// Guards against caching the results per texture instead of the white balance. Tint 0 must become
// about -10.71 in one file and tint 50 about 43.18 in the other, from a single question to the
// image.
TEST_F(HistoryMigration, StatesOfOneTextureKeepTheirOwnValues)
{
    // The white balance is shared, the normalised values are not: each follows its own value.
    writeState("a.state", {{"InitialLayerDictionary", imageLayer(texture, developEffect(parameter(3000), parameter(0)))}});
    writeState("b.state", {{"InitialLayerDictionary", imageLayer(texture, developEffect(parameter(9000), parameter(50)))}});

    f.manager->migrateToNormalizedTemperatureAndTint();

    const QVariantMap a = developParameters(readState("a.state").value("InitialLayerDictionary").toMap());
    const QVariantMap b = developParameters(readState("b.state").value("InitialLayerDictionary").toMap());
    EXPECT_NEAR(a.value("Temperature").toMap().value("NormalizedValue").toDouble(), expectedTemperature(3000), 1e-9);
    EXPECT_NEAR(b.value("Temperature").toMap().value("NormalizedValue").toDouble(), expectedTemperature(9000), 1e-9);
    EXPECT_NEAR(a.value("Tint").toMap().value("NormalizedValue").toDouble(), expectedTint(0), 1e-9);
    EXPECT_NEAR(b.value("Tint").toMap().value("NormalizedValue").toDouble(), expectedTint(50), 1e-9);
    EXPECT_EQ(asked.size(), 1);
}

// Without a white balance there is no default to measure from, so no normalised value may be
// written. The texture path in the layer must also stay the original one, although the lookup is
// asked for the cached copy.
TEST_F(HistoryMigration, ImageWithoutWhiteBalanceAddsNothing)
{
    const QVariantMap layer = imageLayer(otherTexture, developEffect(parameter(5000), parameter(3)));
    writeState("a.state", {{"InitialLayerDictionary", layer}, {"Layers", QVariantList {layer}}});

    f.manager->migrateToNormalizedTemperatureAndTint();

    const QVariantMap a = readState("a.state");
    EXPECT_EQ(a.value("InitialLayerDictionary").toMap().value("TexturePath").toString(), otherTexture);
    EXPECT_EQ(developParameters(a.value("InitialLayerDictionary").toMap()), developParameters(layer));
    EXPECT_EQ(developParameters(a.value("Layers").toList().value(0).toMap()), developParameters(layer));
    // The answer "none" is cached too.
    EXPECT_EQ(asked, QStringList {otherCachedTexture});
}

// A missing tint must not be created as an empty or default entry, and an effect with neither side
// stays as it was.
TEST_F(HistoryMigration, OneSidedEffectsGetOnlyTheSideTheyHave)
{
    const QVariantMap temperatureOnly = imageLayer(texture, developEffect(parameter(6500), {}));
    const QVariantMap neither = imageLayer(texture, developEffect({}, {}));
    writeState("a.state", {{"InitialLayerDictionary", temperatureOnly}, {"Layers", QVariantList {neither}}});

    f.manager->migrateToNormalizedTemperatureAndTint();

    const QVariantMap a = readState("a.state");
    const QVariantMap parameters = developParameters(a.value("InitialLayerDictionary").toMap());
    EXPECT_NEAR(parameters.value("Temperature").toMap().value("NormalizedValue").toDouble(), expectedTemperature(6500), 1e-9);
    EXPECT_FALSE(parameters.contains("Tint"));
    EXPECT_EQ(developParameters(a.value("Layers").toList().value(0).toMap()), developParameters(neither));
}

// One bad file must not stop the run, so a readable state lies next to the others and has to be
// migrated. The rest must keep their content: text that is no property list, a list where a map is
// expected, and a file without the ".state" ending.
TEST_F(HistoryMigration, UnreadableAndForeignFilesAreSkipped)
{
    ASSERT_TRUE(fixtures::writeFile(statePath("broken.state"), "not a property list"));
    const QVariantList arrayState {1, 2};
    ASSERT_TRUE(platform::writePropertyListFile(statePath("array.state"), arrayState, platform::PropertyListFormat::Xml));
    // Used for both "notes.plist" and "good.state", so that only the file name can explain why one
    // of them changes.
    const QVariantMap foreign {{"InitialLayerDictionary", imageLayer(texture, developEffect(parameter(5000), parameter(0)))}};
    ASSERT_TRUE(platform::writePropertyListFile(statePath("notes.plist"), foreign, platform::PropertyListFormat::Xml));
    writeState("good.state", foreign);

    f.manager->migrateToNormalizedTemperatureAndTint();

    QFile broken(statePath("broken.state"));
    ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
    EXPECT_EQ(broken.readAll(), "not a property list");
    EXPECT_EQ(platform::readPropertyListFile(statePath("array.state")).toList(), arrayState);
    EXPECT_EQ(platform::readPropertyListFile(statePath("notes.plist")).toMap(), foreign);
    const QVariantMap good = developParameters(readState("good.state").value("InitialLayerDictionary").toMap());
    EXPECT_TRUE(good.value("Temperature").toMap().contains("NormalizedValue"));
    EXPECT_TRUE(good.value("Tint").toMap().contains("NormalizedValue"));
}

// A plain TEST without the HistoryMigration fixture, so no replacement lookup is installed and the
// real reader has to open the image.
TEST(HistoryMigrationReader, JpegTextureHasNoWhiteBalance)
{
    // The image reader itself: a JPEG carries no as-shot white balance.
    HistoryFixture f;
    const QString jpeg = fixtures::writeJpeg(heliant::test::makeTempDir("jpeg") + "/image.jpg", 8, 6, {});
    ASSERT_FALSE(jpeg.isEmpty());
    // The cached copy must exist, or the unchanged result could come from a missing texture
    // instead of from the reader's answer.
    ASSERT_FALSE(f.manager->updateCacheTextureWithPath(jpeg).isEmpty());
    const QVariantMap layer = imageLayer(jpeg, developEffect(parameter(5000), parameter(3)));
    const QString path = f.manager->historyPath() + "/a.state";
    ASSERT_TRUE(platform::writePropertyListFile(path, QVariantMap {{"InitialLayerDictionary", layer}},
        platform::PropertyListFormat::Binary));

    f.manager->migrateToNormalizedTemperatureAndTint();

    const QVariantMap migrated = platform::readPropertyListFile(path).toMap().value("InitialLayerDictionary").toMap();
    EXPECT_EQ(developParameters(migrated), developParameters(layer));
}

} // namespace
