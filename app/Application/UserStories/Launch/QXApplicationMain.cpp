/*
 * Takes the process from its arguments to its exit code. A short-lived QCoreApplication carries
 * the configuration steps, so a run that just writes the looks list ends before a display is
 * needed. Otherwise a QApplication with the dark palette takes over, a document controller is made
 * and shared, and the first opening is queued for the event loop. After the loop come the
 * documents, the shared window, the shared controller and the pending events, in that order, while
 * the QApplication still exists.
 */
#include "app/Application/UserStories/Launch/QXApplicationMain.h"

#include "app/Application/UserStories/Launch/QXBundleInfo.h"
#include "app/Application/UserStories/Launch/QXAppDocumentController.h"
#include "app/Application/Document/QXDocument.h"
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/KordStartup/QXKordProcessorConfigManager.h"
#include "core/ImageProcessing/KordStartup/QXKordService.h"
#include "core/Services/QXPresetService.h"
#include "frameworks/QXSPluginModeManager.h"
#include "frameworks/QXServices.h"
#include "platform/Log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>

int QXApplicationMain::prepare(const QStringList& arguments)
{
    platform::Error error;
    QXKordProcessorConfigManager::loadFromFileError(QXAppBundle::pathForResource(QStringLiteral("QXKordConfig"), QStringLiteral("json")), &error);

    QString bundleIdentifier = QXBundleInfo::stringForKey(QStringLiteral("CFBundleIdentifier"));
    if (bundleIdentifier.isEmpty())
        bundleIdentifier = QStringLiteral("com.helianthdr2019.app");
    // For a container identifier G and the bundle com.helianthdr2019.app.photoextension this gives
    // G.com.helianthdr2019.app, so the extension and the application name the same container.
    QString group = QStringLiteral("%1.%2").arg(QXServiceUtils::containerIdentifier(), bundleIdentifier);
    group.remove(QStringLiteral(".photoextension"));
    FileManagerContainerDirectory::configureWithContainerIdentifier(group);

    QXSPluginModeManager& manager = QXSPluginModeManager::sharedManager();
    manager.configureWithArguments(arguments);
    const QString exportPath = manager.exportPresetsPath();
    if (!exportPath.isEmpty()) {
        if (!QXPresetService::storePresetsInfoToPath(exportPath))
            QX_LOG(QStringLiteral("the looks list could not be written to %1").arg(exportPath));
        return 0;
    }
    // The engine starts last, so a looks export has already returned without it.
    QXKordService::kordInitWithResourcePath(QXAppBundle::resourcesPath());
    return -1;
}

QStringList QXApplicationMain::filesFromArguments(const QStringList& arguments)
{
    // Options that take a value.
    static const QStringList withValue = {QStringLiteral("-QXPresetPath"), QStringLiteral("-QXPluginOriginalImageName"),
        QStringLiteral("-QXExportPresets")};
    QStringList files;
    // Argument 0 is the program itself. With {app, -QXPresetPath, /p, a.jpg} the option at 1 also
    // skips /p at 2, and a.jpg at 3 is kept. An option with a value must be listed in withValue,
    // or its value is taken for a file.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (withValue.contains(argument)) {
            ++i;
            continue;
        }
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        files << QFileInfo(argument).absoluteFilePath();
    }
    return files;
}

void QXApplicationMain::applyDarkLook(QApplication& application)
{
    // The style goes in before the palette, since setting a style can bring its own standard
    // palette.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    const QColor window(0x2b, 0x2c, 0x2f);
    const QColor base(0x1e, 0x1f, 0x22);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor accent(0x3d, 0x7e, 0xd6);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3b, 0x3f));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    // The accent's strongest channel is 214, and 214 * 1.3 = 278 exceeds 255, so QColor caps the
    // brightness and lowers the saturation instead: links become a paler blue.
    palette.setColor(QPalette::Link, accent.lighter(130));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Setting a role without a group writes all groups, so the disabled greys must follow the
    // general colours or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    application.setPalette(palette);
}

int QXApplicationMain::run(int argc, char** argv)
{
    // Copied before any Qt application object exists, because Qt removes the options it recognises
    // from argv and lowers argc.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    {
        // The looks list needs no display: answer it before the window system is asked.
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Heliant HDR"));
        const int early = prepare(arguments);
        if (early >= 0)
            return early;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Heliant HDR"));
    QApplication::setApplicationDisplayName(QStringLiteral("Heliant HDR"));
    QApplication::setDesktopFileName(QStringLiteral("heliant-hdr"));
    QApplication::setApplicationVersion(QXBundleInfo::stringForKey(QStringLiteral("CFBundleShortVersionString")));
    applyDarkLook(application);

    const auto controller = std::make_shared<QXHelDocumentController>();
    QXDocumentController::setSharedDocumentController(controller);
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    const QStringList files = filesFromArguments(arguments);
    // A zero timer fires once exec() is running, so the first document and any dialog it brings
    // find a live event loop.
    QTimer::singleShot(0, controller.get(), [controller, files] {
        if (files.isEmpty())
            controller->openUntitledDocumentAndDisplay(true);
        else
            controller->applicationOpenFiles(files);
    });
    const int code = application.exec();
    for (const auto& document : controller->documents())
        document->close();
    QXDocument::dropSharedWindowController();
    QXDocumentController::setSharedDocumentController(nullptr);
    // What the closes queued (sheets ending, windows going) runs while the application is there.
    QCoreApplication::sendPostedEvents();
    // Objects given to deleteLater() get a pass of their own, because outside an event loop the
    // general call can leave them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
