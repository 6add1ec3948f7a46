/*
 * Checks how the shared manager turns the program's launch arguments into its state: plug-in mode,
 * owner, image and preset paths, and flags. Each call of configureWithArguments starts afresh,
 * which the tests use both to move from one case to the next and to return to normal mode at the
 * end. The second test also writes document data through the preset file and reads it back after a
 * repeated launch.
 */
#include "frameworks/QXSPluginModeManager.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {
// Puts a program name first, as in a real argument list, where the first entry is not an option.
QStringList args(std::initializer_list<const char*> list)
{
    QStringList out {QStringLiteral("HeliantHDR")};
    for (const char* a : list)
        out.append(QString::fromUtf8(a));
    return out;
}
} // namespace

TEST(QXSPluginModeManager, ReadsTheHostsLaunchArguments)
{
    struct Case {
        QStringList arguments;
        bool pluginMode;
        int owner;
        QString imagePath;
        QStringList hdrPaths;
        QString originalName;
        bool automatic;
    };
    // Plug-in mode depends on its own flag: a file alone does not switch it on and is not taken as
    // the image. The value after an option such as -QXPresetPath is not an image either. One image
    // leaves the HDR list empty, while three fill it and the first also becomes the image path.
    // Without an owner flag the owner is the same as in the first row.
    const Case cases[] = {
        {args({}), false, QXPluginOwnerAperture, QString(), {}, QString(), false},
        {args({"/tmp/photo.jpg"}), false, QXPluginOwnerAperture, QString(), {}, QString(), false},
        {args({"/tmp/ZanTrowPlugin-1-2.tiff", "-QXPresetPath", "/tmp/A.mtp", "-QXPluginOriginalImageName", "Beach",
             "-QXShouldProcessAutomatically", "-QXPhotoshopPluginOwner", "-QXPluginMode"}),
            true, QXPluginOwnerPhotoshop, QStringLiteral("/tmp/ZanTrowPlugin-1-2.tiff"), {}, QStringLiteral("Beach"), true},
        {args({"/tmp/e.tiff", "-QXPresetPath", "/tmp/B.mtp", "-QXElementsPluginOwner", "-QXPluginMode"}), true,
            QXPluginOwnerElements, QStringLiteral("/tmp/e.tiff"), {}, QString(), false},
        {args({"/a/1.cr2", "/a/2.cr2", "/a/3.cr2", "-QXLightroomPluginOwner", "-QXPluginMode"}), true,
            QXPluginOwnerLightroom, QStringLiteral("/a/1.cr2"),
            {QStringLiteral("/a/1.cr2"), QStringLiteral("/a/2.cr2"), QStringLiteral("/a/3.cr2")}, QString(), false},
        {args({"-QXPluginMode"}), true, QXPluginOwnerAperture, QString(), {}, QString(), false},
    };
    auto& manager = QXSPluginModeManager::sharedManager();
    for (const Case& c : cases) {
        // The manager is the same object in each pass, so values of the previous case must not
        // linger: the row after the one with "Beach" expects an empty name.
        manager.configureWithArguments(c.arguments);
        const std::string label = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(manager.isPluginMode(), c.pluginMode) << label;
        EXPECT_EQ(QXSPluginModeManager::isPluginRunning(), c.pluginMode) << label;
        EXPECT_EQ(manager.pluginOwner(), c.owner) << label;
        EXPECT_EQ(manager.imagePath(), c.imagePath) << label;
        EXPECT_EQ(manager.savePath(), c.imagePath) << label;
        EXPECT_EQ(manager.HDRPaths(), c.hdrPaths) << label;
        EXPECT_EQ(manager.originalImageName(), c.originalName) << label;
        EXPECT_EQ(manager.isProcessAutomatically(), c.automatic) << label;
    }
    // The path after the option goes to the export presets, so the image path has to stay empty.
    manager.configureWithArguments(args({"-QXExportPresets", "/tmp/looks.plist", "-QXLightroomPluginOwner", "-QXPluginMode"}));
    EXPECT_EQ(manager.exportPresetsPath(), QStringLiteral("/tmp/looks.plist"));
    EXPECT_TRUE(manager.imagePath().isEmpty());
    // Leaves the shared manager out of plug-in mode for the tests that follow.
    manager.configureWithArguments(args({}));
}

TEST(QXSPluginModeManager, PresetFileCarriesDocumentDataBothWays)
{
    const QString dir = heliant::test::makeTempDir();
    const QString preset = QDir(dir).filePath(QStringLiteral("0A1B.mtp"));
    auto& manager = QXSPluginModeManager::sharedManager();
    QFile(preset).open(QIODevice::WriteOnly); // the plug-in's fresh, empty file

    // The UTF-8 copy of the path lives until the end of this statement, by which time args() has
    // made its own strings from it.
    const QStringList launch = args({"/tmp/x.tiff", "-QXPresetPath", preset.toUtf8().constData(),
        "-QXPhotoshopPluginOwner", "-QXPluginMode"});
    manager.configureWithArguments(launch);
    EXPECT_EQ(manager.presetPath(), preset);
    // The preset file exists but is empty, which counts as having no data yet.
    EXPECT_FALSE(manager.psSmartObjectDataExists());
    EXPECT_TRUE(manager.isValidConditionsForPSSmartObject());
    ASSERT_TRUE(manager.storeSmartPressetData(QByteArray("document data")));
    EXPECT_EQ(manager.smartPressetData(), QByteArray("document data"));

    // The same arguments again, but the file now holds what was stored. The data is therefore
    // found at launch, as it comes from the file and not from a call made in this run.
    manager.configureWithArguments(launch); // the host replays the edit
    EXPECT_TRUE(manager.psSmartObjectDataExists());
    EXPECT_EQ(manager.smartPressetData(), QByteArray("document data"));

    EXPECT_FALSE(manager.cancelRequested());
    manager.cancelEditImage();
    EXPECT_TRUE(manager.cancelRequested());

    // Other owner, no preset path: the conditions no longer hold, so storing is refused. The new
    // configuration also clears the cancel request made above.
    manager.configureWithArguments(args({"/tmp/x.tiff", "-QXLightroomPluginOwner", "-QXPluginMode"}));
    EXPECT_FALSE(manager.isValidConditionsForPSSmartObject());
    EXPECT_FALSE(manager.storeSmartPressetData(QByteArray("x")));
    EXPECT_FALSE(manager.cancelRequested());
    manager.configureWithArguments(args({}));
}
