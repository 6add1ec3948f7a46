/*
 * Checks what the program sets up at start: the processing switches read from a JSON file, the
 * context chosen from the application name, the start-up folders, and the tint mapping passed on
 * to the engine. The switch tests put the process-wide switches into a known state with `set`,
 * load a file, and compare the result of `current` with the expected values. Since that state
 * outlives a test, the first two switch tests end by putting back true, false, true, true, true,
 * which is also what the shipped file must give.
 */
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/KordStartup/QXKordProcessorConfigManager.h"
#include "core/ImageProcessing/KordStartup/QXKordService.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "engine/io/WhiteBalance.h"
#include "platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The tests fill this by position, so the member order is part of every expected value; `current`
// and the stream operator follow the same order.
struct Switches {
    bool applyRawDevelop, replaceEffectID, newOpenMethod, fineDenoise, fastRawPreview;
    bool operator==(const Switches&) const = default;
};

Switches current()
{
    const QXImageReader& r = QXImageReader::sharedReader();
    return {r.isApplyRawDevelop(), QXIPEffectsProvider::replaceEffectIDIntoRawID(), r.isUseNewOpenMethod(),
        r.isFineDenoise(), r.isFastRawPreview()};
}

// The second switch belongs to the effects provider and the other four to the shared reader, so
// both places must be written to get a full starting state.
void set(const Switches& s)
{
    QXImageReader& r = QXImageReader::sharedReader();
    r.setApplyRawDevelop(s.applyRawDevelop);
    QXIPEffectsProvider::setReplaceEffectIDIntoRawID(s.replaceEffectID);
    r.setUseNewOpenMethod(s.newOpenMethod);
    r.setFineDenoise(s.fineDenoise);
    r.setFastRawPreview(s.fastRawPreview);
}

// The file name is fixed, so files made in one test stay apart only through the directory that
// makeTempDir returns.
QString configFile(const QByteArray& json)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("QXKordConfig.json"));
    fixtures::writeFile(path, json);
    return path;
}

// Lets a failed comparison print the switches as digits: true, false, true, true, true comes out
// as 10111.
std::ostream& operator<<(std::ostream& out, const Switches& s)
{
    return out << s.applyRawDevelop << s.replaceEffectID << s.newOpenMethod << s.fineDenoise << s.fastRawPreview;
}

} // namespace

TEST(KordStartup, SwitchFileSetsOnlyTheSwitchesItNames)
{
    const Switches start {true, false, true, true, true};
    struct Case {
        const char* name;
        QByteArray json;
        Switches expected;
    };
    // Expected values are `start` with just the named switches changed. In the mixed case 0 and
    // "NO" turn a switch off, "YES" and 2 count as on, and the unnamed fine denoise keeps its
    // true.
    const Case cases[] = {
        {"fast preview off", R"({"KordFlags": {"ImageReaderFastRawPreview": false}})", {true, false, true, true, false}},
        {"no KordFlags", R"({"Other": {"ImageReaderFastRawPreview": false}})", start},
        {"unknown name beside known ones", R"({"KordFlags": {"Unknown": false, "ImageReaderFineDenoise": false, "ReplaceEffectIDIntoRawID": true}})",
            {true, true, true, false, true}},
        {"numbers and texts", R"({"KordFlags": {"ImageReaderAppliesRAWDevelop": 0, "ImageReaderNewOpenMethod": "NO", "ReplaceEffectIDIntoRawID": "YES", "ImageReaderFastRawPreview": 2}})",
            {false, true, false, true, true}},
        {"values of other kinds are ignored", R"({"KordFlags": {"ImageReaderFineDenoise": null, "ImageReaderFastRawPreview": [false]}})", start},
        {"KordFlags not an object", R"({"KordFlags": [1, 2]})", start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(start);
        platform::Error error;
        // A file that parses counts as loaded even when it holds nothing usable, so success and a
        // null error are expected in the cases without valid switches too.
        EXPECT_TRUE(QXKordProcessorConfigManager::loadFromFileError(configFile(c.json), &error));
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(current(), c.expected);
    }
    set(start);
}

TEST(KordStartup, BrokenSwitchFilesChangeNothing)
{
    // Fine denoise starts as true because the cut-off file below names it as false; a loader that
    // applied values before finding the broken end would show up here.
    const Switches start {false, true, false, true, false};
    const QString missing = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("missing.json"));
    // The four failures are a file that does not exist, an object without its closing braces, an
    // array at the top level, and an empty file.
    for (const QString& path : {missing, configFile("{\"KordFlags\": {\"ImageReaderFineDenoise\": false"),
             configFile("[{\"KordFlags\": {}}]"), configFile("")}) {
        SCOPED_TRACE(path.toStdString());
        set(start);
        platform::Error error;
        EXPECT_FALSE(QXKordProcessorConfigManager::loadFromFileError(path, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_FALSE(QXKordProcessorConfigManager::loadFromFileError(path)); // no error slot
        EXPECT_EQ(current(), start);
    }
    set({true, false, true, true, true});
}

TEST(KordStartup, ShippedSwitchFileHoldsTheFiveSwitches)
{
    const QString path = QDir::cleanPath(heliant::test::testDataDir() + QStringLiteral("/../../resources/QXKordConfig.json"));
    set({false, true, false, false, false});
    ASSERT_TRUE(QXKordProcessorConfigManager::loadFromFileError(path));
    // Each switch was set to the opposite of its expected value before the load, so a switch
    // absent from the file would fail the comparison.
    EXPECT_EQ(current(), (Switches {true, false, true, true, true}));
}

TEST(KordStartup, ApplicationContextByName)
{
    using kord::ApplicationContext;
    // A name can match on part of its text, as the "Beta" entry shows, so the longer
    // HeliantHDR2018 has to win over HeliantHDR, which it contains. Case counts, and unknown or
    // empty names fall back to Context1.
    const std::pair<const char*, ApplicationContext> cases[] = {
        {"HeliantHDR2018", ApplicationContext::Context0},
        {"My HeliantHDR2018 Beta", ApplicationContext::Context0},
        {"HeliantHDR", ApplicationContext::Context4},
        {"HeliantHDR 2", ApplicationContext::Context4},
        {"CorvaneArc", ApplicationContext::Context1},
        {"Corvane", ApplicationContext::Context3},
        {"Autivo", ApplicationContext::Context2},
        {"heliantHDR", ApplicationContext::Context1},
        {"", ApplicationContext::Context1},
        {"Something", ApplicationContext::Context1},
    };
    for (const auto& [name, context] : cases)
        EXPECT_EQ(QXKordService::applicationContextForApplicationName(QString::fromLatin1(name)), context) << name;
}

TEST(KordStartup, StartUpContextFolders)
{
    // An empty path selects the resource folder below the application's own directory.
    const kord::SKordContext context = QXKordService::kordContextWithResourcePath(QString());
    const QString bundleResources = QCoreApplication::applicationDirPath() + QStringLiteral("/Contents/Resources");
    EXPECT_EQ(QString::fromStdString(context.resourceFolder), bundleResources);
    EXPECT_EQ(QString::fromStdString(context.cameraProfilesPaths.profilesList), bundleResources + QStringLiteral("/CamerasProfiles.plist"));
    EXPECT_EQ(QString::fromStdString(context.cameraProfilesPaths.bundledProfiles), bundleResources + QStringLiteral("/CameraProfiles"));
    const QString support = platform::applicationSupportDirectory();
    EXPECT_EQ(QString::fromStdString(context.cameraProfilesPaths.userProfiles), support + QStringLiteral("/Adobe/CameraRaw/CameraProfiles"));
    const QString work = QDir(support).filePath(QStringLiteral("ZanTrow Software/HeliantHDR"));
    EXPECT_EQ(QString::fromStdString(context.workFolder), work);
    // The log folder has to exist on disk once the context has been built, not just be named in
    // it.
    EXPECT_TRUE(QFileInfo(work + QStringLiteral("/Logs")).isDir());

    const kord::SKordContext given = QXKordService::kordContextWithResourcePath(QStringLiteral("/opt/kord"));
    EXPECT_EQ(given.resourceFolder, "/opt/kord");
    EXPECT_EQ(given.cameraProfilesPaths.profilesList, "/opt/kord/CamerasProfiles.plist");
    EXPECT_EQ(given.cameraProfilesPaths.bundledProfiles, "/opt/kord/CameraProfiles");

    // Here the context is installed for the whole process and read back from the engine; the work
    // folder does not depend on the resource path.
    QXKordService::kordInitWithResourcePath(QStringLiteral("/opt/kord"));
    EXPECT_EQ(kord::kordContext().resourceFolder, "/opt/kord");
    EXPECT_EQ(kord::kordContext().workFolder, work.toStdString());
}

TEST(KordStartup, TintMappingIsTheEngines)
{
    // 150 and -150 lie outside a percent range on purpose: the round trip must return them too, so
    // the mapping may not clamp them.
    for (float value : {-150.f, -30.f, 0.f, 42.f, 150.f}) {
        EXPECT_EQ(QXKordService::percentsTintForward(value, true), kord::grfx_map_tint_percents(value, true));
        // True maps forward and false maps back; the tolerance covers float rounding over the two
        // steps.
        EXPECT_NEAR(QXKordService::percentsTintForward(QXKordService::percentsTintForward(value, true), false), value, 1e-3);
    }
}
