/*
 * Checks how HDR merge settings travel between a settings object, a variant dictionary, a file in
 * the app container and the engine's plain record. Each test starts from the defaults or from a
 * fixture helper that changes every setting, converts that object and compares the outcome. The
 * conversions are not symmetrical: reading a dictionary forces single-image tone mapping on, and
 * reading back after a store gives the defaults. The file path depends on the container
 * identifier, so the fixture sets it before each test and clears it afterwards.
 */
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/ImageProcessing/HDR/QXHDRSettings.h"
#include "engine/hdr/HDRMerge.h"

#include "common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class HDRSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { FileManagerContainerDirectory::configureWithContainerIdentifier("group.heliant.tests"); }
    void TearDown() override { FileManagerContainerDirectory::configureWithContainerIdentifier(QString()); }

    // Gives all eight settings a value other than their default, so a conversion that drops one is
    // noticed. The two numbers, 2 and 3, also differ from each other, which exposes a swap.
    // Callers modify the result, so this relies on defaultSettings() returning a fresh object each
    // time.
    static std::shared_ptr<QXHDRSettings> chosen()
    {
        auto s = QXHDRSettings::defaultSettings();
        s->setAlignment(true);
        s->setGhostReduction(true);
        s->setGhostRefImageIdx(2);
        s->setGhostAmount(3);
        s->setColorDenoise(false);
        s->setChromaticAbberationReduction(true);
        s->setSingleImageToneMapping(false);
        s->setFullOpen(true);
        return s;
    }
};

} // namespace

TEST_F(HDRSettingsTest, DefaultDictionary)
{
    const QVariantMap expected = {
        {"_alignment", false},
        {"_ghostReduction", false},
        {"_ghostRefImageIdx", qint64(0)},
        {"_ghostAmount", qint64(0)},
        {"_colorDenoise", true},
        {"_chromaticAbberationReduction", false},
        {"_singleImageToneMapping", true},
        {"_fullOpen", false},
    };
    const QVariantMap d = QXHDRSettings::defaultSettings()->dictionaryRepresentation();
    EXPECT_EQ(d, expected);
    // QVariant equality compares numbers by value across numeric types, so the map comparison
    // alone would accept an int 0 for a qint64 0. The stored types need their own checks.
    EXPECT_EQ(d.value("_alignment").typeId(), QMetaType::Bool);
    EXPECT_EQ(d.value("_ghostAmount").typeId(), QMetaType::LongLong);
}

TEST_F(HDRSettingsTest, ReadingKeepsEveryChoiceButSwitchesSingleImageToneMappingOn)
{
    const QVariantMap d = chosen()->dictionaryRepresentation();
    // The dictionary still holds false here, which shows that the switch to true happens on
    // reading, not on writing.
    EXPECT_FALSE(d.value("_singleImageToneMapping").toBool());
    auto back = QXHDRSettings::hdrSettingsFromDictionaryRepresentation(d);
    EXPECT_TRUE(back->singleImageToneMapping());
    auto expected = chosen();
    expected->setSingleImageToneMapping(true);
    EXPECT_EQ(*back, *expected);
}

TEST_F(HDRSettingsTest, MissingOrUnusableKeysReadAsNoOrZero)
{
    // A null dictionary gives the full defaults with colour denoise on, unlike an empty one.
    EXPECT_EQ(*QXHDRSettings::hdrSettingsFromDictionaryRepresentation(nullptr), *QXHDRSettings::defaultSettings());

    // Not the defaults: colour denoise is off too.
    auto empty = QXHDRSettings::hdrSettingsFromDictionaryRepresentation(QVariantMap());
    EXPECT_EQ(empty->dictionaryRepresentation(),
        (QVariantMap {{"_alignment", false}, {"_ghostReduction", false}, {"_ghostRefImageIdx", qint64(0)},
            {"_ghostAmount", qint64(0)}, {"_colorDenoise", false},
            {"_chromaticAbberationReduction", false}, {"_singleImageToneMapping", true},
            {"_fullOpen", false}}));

    // Numbers and strings give their value; other values read as NO or 0.
    const QVariantMap odd = {{"_colorDenoise", QVariantList {1}}, {"_alignment", "YES"}, {"_ghostAmount", "4"},
        {"_singleImageToneMapping", 0}, {"_ghostRefImageIdx", 1.9},
        {"_fullOpen", QVariantMap {{"on", true}}}, {"_ghostReduction", 1}};
    // "YES" and 1 read as true, "4" as 4, and 1.9 is cut to 1 rather than rounded to 2. The list
    // and the map read as false even though they have contents. The 0 for single-image tone
    // mapping is overridden to true.
    auto s = QXHDRSettings::hdrSettingsFromDictionaryRepresentation(odd);
    EXPECT_FALSE(s->colorDenoise());
    EXPECT_TRUE(s->alignment());
    EXPECT_TRUE(s->ghostReduction());
    EXPECT_EQ(s->ghostAmount(), 4);
    EXPECT_TRUE(s->singleImageToneMapping());
    EXPECT_EQ(s->ghostRefImageIdx(), 1);
    EXPECT_FALSE(s->fullOpen());
}

TEST_F(HDRSettingsTest, StoreKeepsOnlyTheDefaults)
{
    ASSERT_FALSE(QXHDRSettings::filePath().isEmpty());
    EXPECT_TRUE(QXHDRSettings::filePath().startsWith(heliant::test::containerDir()));
    EXPECT_EQ(*QXHDRSettings::storedSettings(), *QXHDRSettings::defaultSettings());

    auto s = QXHDRSettings::defaultSettings();
    s->setAlignment(true);
    s->setColorDenoise(false);
    s->setGhostAmount(3);
    s->store();
    auto stored = QXHDRSettings::storedSettings();
    EXPECT_FALSE(stored->alignment());
    EXPECT_TRUE(stored->colorDenoise());
    EXPECT_EQ(stored->ghostAmount(), 0);
    chosen()->store();
    // Repeats the check with every setting changed, so no single field can slip through the store.
    EXPECT_EQ(*QXHDRSettings::storedSettings(), *QXHDRSettings::defaultSettings());

    // The keyed form names the class and carries the dictionary under its key.
    const QVariantMap coded = chosen()->encodeWithCoder();
    EXPECT_EQ(coded.value(kQXHDRSettingsDictionaryRepresentationKey).toMap(), chosen()->dictionaryRepresentation());
    // A mismatched class name yields a null pointer, not default settings.
    EXPECT_FALSE(QXHDRSettings::initWithCoder({{"$classname", "Other"}}));
}

TEST_F(HDRSettingsTest, DamagedArchiveReadsAsDefaults)
{
    QFile file(QXHDRSettings::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text begins with the binary property list signature but has no valid body, so
    // recognising the header is not enough to read it.
    file.write("bplist00\x01\x02 not really");
    file.close();
    EXPECT_EQ(*QXHDRSettings::storedSettings(), *QXHDRSettings::defaultSettings());

    FileManagerContainerDirectory::configureWithContainerIdentifier(QString());
    EXPECT_TRUE(QXHDRSettings::filePath().isEmpty());
    EXPECT_EQ(*QXHDRSettings::storedSettings(), *QXHDRSettings::defaultSettings());
    chosen()->store(); // no container: logged, nothing written
}

TEST_F(HDRSettingsTest, EngineRecord)
{
    auto s = chosen();
    // The sum is 4294967298, whose low 32 bits are 2. The cast comes before the shift because
    // shifting a 32-bit int by 32 is undefined.
    s->setGhostRefImageIdx((qint64(1) << 32) + 2); // truncated to 32 bits
    s->setGhostAmount(1);
    const kord::HDRSettings record = s->kordHDRSettings();
    EXPECT_TRUE(record.alignment);
    EXPECT_TRUE(record.ghostReduction);
    EXPECT_EQ(record.ghostRefIdx, 2);
    EXPECT_EQ(record.ghostAmount, 1);
    EXPECT_FALSE(record.reserved);
    EXPECT_FALSE(record.colorDenoise);
    EXPECT_TRUE(record.chromaticAberrationReduction);
    // The direct conversion keeps false, since the override belongs to dictionary reading.
    EXPECT_FALSE(record.singleImageToneMapping);
    EXPECT_TRUE(record.fullOpen);
    const std::uint8_t zeros[8] = {};
    // Compares raw bytes, so trailing must span at least the eight bytes of zeros.
    EXPECT_EQ(std::memcmp(record.trailing, zeros, sizeof zeros), 0);

    const kord::HDRSettings defaults = QXHDRSettings::defaultSettings()->kordHDRSettings();
    EXPECT_TRUE(defaults.colorDenoise);
    EXPECT_TRUE(defaults.singleImageToneMapping);
    EXPECT_FALSE(defaults.alignment);
}
