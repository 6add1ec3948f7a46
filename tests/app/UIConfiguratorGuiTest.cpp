/*
 * Drives the rules window through its real buttons against a temporary developer folder.
 * runConfigure has to run before winController is asked for the controller. Each click finishes
 * its work before the message is read, and the last check asks the service itself, to show that an
 * import changes its answers and not just the text in the window.
 */
#include "app/Service/UIRules/QXUIConfiguratorWindowController.h"
#include "app/Service/UIRules/QXUserInterfaceService.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(UIConfigurator, ButtonsExportAndImportAndShowTheResult)
{
    QTemporaryDir folder;
    QXUserInterfaceService service;
    service.setDeveloperFolder(folder.path());
    service.runConfigure();
    auto* controller = service.winController();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->window()->isVisible());

    controller->exportButton()->click();
    const QString exportPath = QDir(folder.path()).filePath("h18export.plist");
    EXPECT_EQ(controller->message(), QStringLiteral("export to %1 -> SUCCESS").arg(exportPath));
    EXPECT_TRUE(QFileInfo::exists(exportPath));

    controller->importButton()->click();
    EXPECT_TRUE(controller->message().endsWith("-> ERROR")); // nothing to import yet
    // Undo is mark 134 and QXModeHand is mode 2, so this single rule is what the last check reads
    // back as not enabled.
    const QVariantMap imported {{"QXUIIdUndo", QVariantMap {{"QXModeHand", QVariantMap {{"2.disable", true}}}}}};
    ASSERT_TRUE(platform::writePropertyListFile(QDir(folder.path()).filePath("h18import.plist"), imported,
        platform::PropertyListFormat::Xml));
    controller->importButton()->click();
    EXPECT_TRUE(controller->message().endsWith("-> SUCCESS"));
    EXPECT_FALSE(service.enabled(134, 2));
}

} // namespace
