/*
 * Runs the application around its documents: launching, opening files, the menu and quitting.
 * Files and menu commands end in openDocumentWithContentsOfURL() or
 * openUntitledDocumentAndDisplay(), which fill the empty document or make a new one and then
 * refresh the menu. The documents share one window, made by a factory that the constructor hands
 * to QXDocument, and closing that window means quitting. A run as a plug-in of a host differs
 * throughout: it keeps to one document, takes its input from QXSPluginModeManager and leaves the
 * history alone. QXHelDocumentController replaces how the current document is found and how a
 * group of files is opened.
 */
#include "app/Application/UserStories/Launch/QXAppDocumentController.h"

#include "app/Application/Document/QXDocument.h"
#include "app/Application/Document/QXDocumentPanels.h"
#include "app/Application/UserStories/Launch/QXBundleInfo.h"
#include "app/Application/UserStories/Main/QXMainViewController.h"
#include "app/Application/UserStories/Window/QXMainMenu.h"
#include "app/Application/UserStories/Window/QXWindow.h"
#include "app/Application/UserStories/Window/QXWindowController.h"
#include "app/Service/Outside/QXOutsideServices.h"
#include "app/Service/Services/QXAppStateService.h"
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/Services/QXPresetConstants.h"
#include "core/Services/QXPresetService.h"
#include "frameworks/QXSPluginModeManager.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

namespace {

// Holds the folder of the last choice in the open panel, as a URL string.
const QString kQXOpenDocumentDirURL = QStringLiteral("QXOpenDocumentDirURL");

QString localized(const QString& key)
{
    return platform::Localization::shared().localizedString(key);
}

} // namespace

QXAppDocumentController::QXAppDocumentController()
{
    QXMainViewController::registerClass();
    // One window serves every document; its menu reaches this controller.
    QXDocument::setMainDocumentControllerFactory([] {
        // The factory captures nothing and looks the controller up when it runs, so it holds no
        // pointer to a controller that may be gone by then.
        auto controller = std::make_shared<QXWindowController>();
        if (auto* application = QXAppDocumentController::shared()) {
            application->connectMenu(controller.get());
            controller->setWindowShouldClose([] {
                auto* current = QXAppDocumentController::shared();
                // Without a controller there is nobody to ask, so the window may close.
                return !current || current->windowShouldClose();
            });
        }
        return std::static_pointer_cast<QXWindowControllerProtocol>(controller);
    });
}

QXAppDocumentController::~QXAppDocumentController()
{
    // The window's menu and close handler work through this controller, so the window is let go
    // along with it.
    QXDocument::dropSharedWindowController();
}

QXAppDocumentController* QXAppDocumentController::shared()
{
    // Null when the shared controller is of another class, so callers have to check.
    return dynamic_cast<QXAppDocumentController*>(&QXDocumentController::sharedDocumentController());
}

QXWindowController* QXAppDocumentController::windowController() const
{
    // Asked first so that a mere lookup doesn't go on to request a window controller when there is
    // none yet. Callers take null as "no window" and show their panels without a parent.
    if (!QXDocument::hasSharedWindowController())
        return nullptr;
    return dynamic_cast<QXWindowController*>(QXDocument::sharedWindowController().get());
}

// MARK: launching

void QXAppDocumentController::applicationWillFinishLaunching()
{
    QXOutsideServices::analyticsEvent(QStringLiteral("statistics start"));
    QXSPluginModeManager& manager = QXSPluginModeManager::sharedManager();
    if (manager.isPluginMode()) {
        QString label;
        // The owner only selects the label for the statistics; an owner not listed here is counted
        // as standalone.
        switch (manager.pluginOwner()) {
        case QXPluginOwnerLightroom: label = QStringLiteral("asPluginLightroom"); break;
        case QXPluginOwnerPhotoshop: label = QStringLiteral("asPluginPhotoshop"); break;
        case QXPluginOwnerAperture: label = QStringLiteral("asPluginAperture"); break;
        case QXPluginOwnerElements: label = QStringLiteral("asPluginPhotoshopElements"); break;
        default: label = QStringLiteral("asStandalone"); break;
        }
        QXOutsideServices::analyticsEvent(QStringLiteral("executedAsPluginNamed"), label);
    } else {
        QXOutsideServices::analyticsEvent(QStringLiteral("standaloneExecution"));
        // Done in standalone runs only: a plug-in run neither takes the lock nor clears the
        // history.
        clearHistoryIfCan();
    }
}

void QXAppDocumentController::applicationDidFinishLaunching()
{
    // A missing or damaged file registers nothing.
    const QString defaults = QXAppBundle::pathForResource(QStringLiteral("UserDefaults"), QStringLiteral("plist"));
    // An empty path means that the bundle has no such file, and the launch goes on without these
    // defaults.
    if (!defaults.isEmpty())
        platform::UserDefaults::standard().registerDefaultsFromFile(defaults);
    QXOutsideServices::pushNotification(QStringLiteral("launch"));
}

void QXAppDocumentController::clearHistoryIfCan()
{
    // One lock per container: a second instance finds it taken and keeps the first one's history.
    const QString folder = FileManagerContainerDirectory::containerDirectory();
    if (folder.isEmpty())
        return;
    // The folder must exist before the lock, because QLockFile doesn't create missing directories.
    QDir().mkpath(folder);
    instanceLock_ = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("heliant-hdr.instance.lock")));
    // By default QLockFile treats a lock older than 30 seconds as stale, and this one is held far
    // longer. Zero turns the age limit off; a lock left by a process that has ended is still
    // recognized.
    instanceLock_->setStaleLockTime(0);
    // Zero means not to wait. On success the lock stays in instanceLock_, since destroying the
    // object would release it and let a second instance clear the history in use here.
    if (instanceLock_->tryLock(0))
        QXHistoryManager::clearHistoryRoot();
    else
        instanceLock_.reset();
}

// MARK: quitting

bool QXAppDocumentController::applicationShouldTerminate()
{
    bool terminate = true;
    // With no document or a single one the answer is yes without a question. From two on the user
    // is asked, and only the first button, "Yes", stops the quit.
    if (documents().size() >= 2) {
        QXAlertRequest alert;
        alert.messageText = QXMainMenu::titleWithAppName(
            localized(QStringLiteral("You have more than 1 <AppName> windows running. Do you want to review all the changes before you quit?")));
        alert.buttons = {localized(QStringLiteral("Yes")), localized(QStringLiteral("No"))};
        QWidget* parent = windowController() ? windowController()->window() : nullptr;
        // "Yes" keeps the windows for review.
        terminate = QXDocumentPresenter::shared().runAlert(alert, parent) != kQXAlertFirstButtonReturn;
    }
    // A host's run stops its processing only when it really ends.
    if (terminate && QXSPluginModeManager::isPluginRunning())
        if (const auto document = std::dynamic_pointer_cast<QXDocument>(currentDocument()))
            if (const auto processor = document->imageProcessor())
                processor->cancelProcessingQueue();
    return terminate;
}

bool QXAppDocumentController::applicationShouldTerminateAfterLastWindowClosed()
{
    // Also called when the menu closes the last document, so a later opening doesn't still count
    // as a drag.
    isOpenByDrag_ = false;
    // Only a plug-in run ends with its last document; a standalone one goes on with a new untitled
    // document, which the performClose: handler opens.
    return QXSPluginModeManager::isPluginRunning();
}

void QXAppDocumentController::quit()
{
    if (!applicationShouldTerminate())
        return;
    // Set before the documents close: should the window ask windowShouldClose() meanwhile, it gets
    // true at once instead of starting a second quit.
    quit_ = true;
    for (const auto& document : documents())
        document->close();
    // Dropped only after the documents that use the window have been closed.
    QXDocument::dropSharedWindowController();
    QCoreApplication::quit();
}

bool QXAppDocumentController::windowShouldClose()
{
    // Closing the window is quitting: outside the window there is no menu to come back to.
    if (quit_)
        return true;
    quit();
    // Still false if the user chose to review the changes, and the window then stays open.
    return quit_;
}

// MARK: opening

void QXAppDocumentController::applicationOpenFiles(const QStringList& givenPaths)
{
    isOpenByDrag_ = true;
    QStringList paths = givenPaths;
    QXSPluginModeManager& manager = QXSPluginModeManager::sharedManager();
    if (manager.isPluginMode()) {
        // Paths named by the host take precedence over those passed in; without them the given
        // paths are used.
        if (!manager.HDRPaths().isEmpty())
            paths = manager.HDRPaths();
        // Smart object data replaces the files altogether: the untitled document reads it, once
        // per run, and the paths are ignored.
        if (manager.psSmartObjectDataExists()) {
            if (!pluginDocumentOpened_)
                openUntitledDocumentAndDisplay(true);
            return;
        }
    }
    if (paths.isEmpty())
        return;
    // The first file decides for the whole group. A preset pack is imported alone, a preset brings
    // in the other presets of the group and passes over other files, and anything else sends the
    // group on as documents.
    const QString first = QFileInfo(paths.first()).suffix().toLower();
    const QString look = QXPresetConstants::presetFileExtension().toLower();
    if (first == QXPresetConstants::presetPackFileExtension().toLower()) {
        QXPresetService::addPresetPackWithContentOfURL(QUrl::fromLocalFile(paths.first()));
        return;
    }
    if (first == look) {
        for (const QString& path : paths)
            if (QFileInfo(path).suffix().toLower() == look)
                QXPresetService::importPresetWithPath(path);
        return;
    }
    QList<QUrl> urls;
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        // A path that can't be turned into a URL is logged and left out, so the remaining files
        // still open.
        if (path.isEmpty() || !url.isValid()) {
            QX_LOG(QStringLiteral("Can't get NSURL instance from filepath = %1").arg(path));
            continue;
        }
        urls << url;
    }
    openDocumentsWithContentsOfURLs(urls);
}

void QXAppDocumentController::openDocument(QObject* sender)
{
    openDocumentMoveTabToNewWindow(sender, true);
}

void QXAppDocumentController::openDocumentMoveTabToNewWindow(QObject* sender, bool)
{
    isOpenByDrag_ = false;
    // A sender stands for a user's command and brings up the open panel, where cancelling opens
    // nothing. A null sender asks for an untitled document instead.
    if (sender) {
        const QList<QUrl> urls = URLsFromRunningOpenPanel();
        if (!urls.isEmpty())
            openDocumentsWithContentsOfURLs(urls);
        return;
    }
    if (!openUntitledDocumentAndDisplay(true))
        QX_LOG(QStringLiteral("[self openUntitledDocumentAndDisplay:YES error:]"));
}

QList<QUrl> QXAppDocumentController::URLsFromRunningOpenPanel()
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const QUrl folder(defaults.stringForKey(kQXOpenDocumentDirURL));
    QWidget* parent = windowController() ? windowController()->window() : nullptr;
    const QList<QUrl> urls = QXDocumentPresenter::shared().runOpenPanel(folder, QXBundleInfo::openableExtensions(), parent);
    // Cancelling returns here, before the remembered folder is touched.
    if (urls.isEmpty())
        return {};
    // Only the folder of the first file is remembered: choosing /photos/a.jpg keeps /photos for
    // the next panel.
    defaults.setStringForKey(QUrl::fromLocalFile(QFileInfo(urls.first().toLocalFile()).absolutePath()).toString(), kQXOpenDocumentDirURL);
    defaults.synchronize();
    return urls;
}

void QXAppDocumentController::openDocumentsWithContentsOfURLs(const QList<QUrl>& urls)
{
    handleOpenDocumentsWithContentOfUrls(urls);
}

void QXAppDocumentController::handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls)
{
    // Each URL is opened by itself, so one that fails doesn't keep the next from opening.
    // QXHelDocumentController has its own version of this method.
    for (const QUrl& url : urls)
        openDocumentWithContentsOfURL(url);
}

std::shared_ptr<QXPlatformDocument> QXAppDocumentController::openUntitledDocumentAndDisplay(bool display, platform::Error* error)
{
    // A host's run has one document.
    if (QXSPluginModeManager::isPluginRunning() && !documents().isEmpty())
        return documents().last();
    // A null result or a document of another class goes back to the caller as it is, neither added
    // nor shown.
    auto made = makeUntitledDocumentOfType(kDocumentType, error);
    const auto document = std::dynamic_pointer_cast<QXDocument>(made);
    if (!document)
        return made;
    QXSPluginModeManager& manager = QXSPluginModeManager::sharedManager();
    if (!pluginDocumentOpened_ && manager.isPluginMode() && manager.psSmartObjectDataExists()) {
        // Marked before reading, so the data is tried once per run. If reading fails, the error is
        // logged and the document still opens.
        pluginDocumentOpened_ = true;
        platform::Error readError;
        const auto wrapper = QXFileWrapper::regularFileWrapper(manager.smartPressetData());
        if (!wrapper || !document->readFromFileWrapperOfTypeReplaceOrigImgResourceHistoryWithImageAtPathError(wrapper, kDocumentType, manager.imagePath(), &readError))
            QX_LOG(QStringLiteral("![readFromFileWrapper ofType:%1 replaceOrigImgResourceHistoryWithImageAtPath:%2 error:%3]")
                       .arg(kDocumentType, manager.imagePath(), readError.message));
    }
    addDocument(document);
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    const auto state = document->appState();
    // Starts the load mode only for a document without an image, and not while onboarding is shown
    // or when that change is already under way.
    if (!state->isCurrentMode({QXModeOnboarding}) && !state->isToMode({QXModeLoad}) && document->originalImagePath().isEmpty())
        state->transitStartWithRelease(QXModeLoad);
    validateMenuItems();
    return document;
}

std::shared_ptr<QXDocument> QXAppDocumentController::openUntitledDocumentAndDisplay(bool display)
{
    // The second argument selects the overload above, which does the work. The cast turns a
    // document of another class into null.
    return std::dynamic_pointer_cast<QXDocument>(openUntitledDocumentAndDisplay(display, nullptr));
}

std::shared_ptr<QXDocument> QXAppDocumentController::openDocumentWithContentsOfURL(const QUrl& url)
{
    if (QXSPluginModeManager::isPluginRunning()) {
        // A plug-in run that has already opened its document gets null here, whatever the URL.
        if (pluginDocumentOpened_)
            return nullptr;
        pluginDocumentOpened_ = true;
    }
    platform::Error error;
    // An empty type is the sign of failure, with the reason in `error`.
    const QString type = typeForContentsOfURL(url, &error);
    if (type.isEmpty()) {
        QX_LOG(error.message);
        return nullptr;
    }
    // The empty welcome document takes the file.
    const auto open = documents();
    // Only a single open document without an image path is reused. With two or more open, or an
    // image already in the one, the file gets a document of its own.
    if (open.size() == 1) {
        const auto welcome = std::dynamic_pointer_cast<QXDocument>(open.first());
        if (welcome && welcome->originalImagePath().isEmpty()) {
            if (type == kDocumentType) {
                // A file of the application's own type is read into the empty document. The file
                // URL is set only after that succeeds, so a failed read doesn't leave the document
                // pointing at the file.
                if (!welcome->readFromURLOfTypeError(url, type, &error)) {
                    QX_LOG(QStringLiteral("![readFromFileWrapper:%1 ofType:%2 error:%3]").arg(url.toLocalFile(), type, error.message));
                    return nullptr;
                }
                welcome->setFileURL(url);
                // The package's photograph loads now that the document has a window.
                welcome->loadModel();
            } else {
                welcome->setURLOfType(url, type);
            }
            welcome->showWindows();
            validateMenuItems();
            return welcome;
        }
    }
    std::shared_ptr<QXDocument> document;
    // The handler writes into the two locals, which are read right after the call, so it has to
    // run before the call returns. It must not be kept for later, because its references end with
    // this method.
    openDocumentWithContentsOfURLDisplayCompletionHandler(url, true,
        [&document, &error](const std::shared_ptr<QXPlatformDocument>& made, bool, const platform::Error& failure) {
            document = std::dynamic_pointer_cast<QXDocument>(made);
            error = failure;
        });
    if (!document)
        QX_LOG(QStringLiteral("![open %1 error:%2]").arg(url.toLocalFile(), error.message));
    validateMenuItems();
    return document;
}

void QXAppDocumentController::showBatchProcessing()
{
    QXOutsideServices::analyticsEvent(QStringLiteral("batchProcessing"), QStringLiteral("not in this build"));
}

std::shared_ptr<QXDocument> QXAppDocumentController::currentMainModel() const
{
    // Null when no document is current or when it isn't a QXDocument, so callers check before use.
    return std::dynamic_pointer_cast<QXDocument>(currentDocument());
}

// MARK: menu

void QXAppDocumentController::connectMenu(QXWindowController* controller)
{
    // Connects a handler to the action of that name; a name that the menu lacks is skipped. With
    // this controller as the context object, Qt drops the connection when the controller is
    // destroyed.
    const auto on = [this, controller](const QString& name, std::function<void()> handler) {
        if (QAction* action = controller->menuAction(name))
            QObject::connect(action, &QAction::triggered, this, std::move(handler));
    };
    // Wraps a command that needs a document. The document is looked up when the action fires, not
    // when the menu is connected, so the command goes to the one current at that moment and does
    // nothing without one.
    const auto withDocument = [this](void (*run)(QXDocument&)) {
        return [this, run] {
            if (const auto document = currentMainModel())
                run(*document);
        };
    };
    on(QStringLiteral("quit:"), [this] { quit(); });
    // Passes the action itself as the sender, because a null one would open an untitled document
    // instead of the panel.
    on(QStringLiteral("openDocument:"), [this, controller] { openDocument(controller->menuAction(QStringLiteral("openDocument:"))); });
    on(QStringLiteral("performClose:"), [this] {
        if (const auto document = currentMainModel()) {
            document->close();
            // After the last document of a standalone run, an untitled one takes its place, so the
            // shared window isn't left without a document.
            if (documents().isEmpty() && !applicationShouldTerminateAfterLastWindowClosed())
                openUntitledDocumentAndDisplay(true);
        }
    });
    on(QStringLiteral("saveDocument:"), withDocument([](QXDocument& document) { document.saveDocument(); }));
    on(QStringLiteral("saveDocumentAs:"), withDocument([](QXDocument& document) { document.saveDocumentAs(); }));
    on(QStringLiteral("exportDocument:"), withDocument([](QXDocument& document) { document.exportToImage(); }));
    on(QStringLiteral("printDocument:"), withDocument([](QXDocument& document) { document.printDocument(); }));
    on(QStringLiteral("undo:"), withDocument([](QXDocument& document) {
        if (const auto history = document.historyManager())
            history->undo();
    }));
    on(QStringLiteral("redo:"), withDocument([](QXDocument& document) {
        if (const auto history = document.historyManager())
            history->redo();
    }));
    on(QStringLiteral("showInFinder:"), [this] { showInFinder(); });
    on(QStringLiteral("showBatchProcessing:"), [this] { showBatchProcessing(); });
    on(QStringLiteral("checkForUpdates:"), [] { QXOutsideServices::updaterCheckForUpdates(); });
    on(QStringLiteral("toggleFullScreen:"), [controller] {
        QXWindow* window = controller->documentWindow();
        window->isFullScreen() ? window->showNormal() : window->showFullScreen();
    });
    on(QStringLiteral("performMiniaturize:"), [controller] { controller->documentWindow()->showMinimized(); });
    on(QStringLiteral("zoom:"), [controller] { controller->documentWindow()->zoom(); });
    // Refreshes the states just before a menu shows them. findChildren() searches recursively, so
    // submenus are connected as well.
    for (QMenu* menu : controller->documentWindow()->menuBar()->findChildren<QMenu*>())
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { validateMenuItems(); });
}

void QXAppDocumentController::validateMenuItems()
{
    QXWindowController* controller = windowController();
    if (!controller)
        return;
    // The key is the action name used in connectMenu(). Qt also ignores the shortcut of a disabled
    // action, so the states matter while the menus are closed; opening a document and changing the
    // mode therefore call this method too.
    for (auto it = controller->menuActions().begin(); it != controller->menuActions().end(); ++it)
        it.value()->setEnabled(validateMenuItem(it.key()));
}

bool QXAppDocumentController::validateMenuItem(const QString& action) const
{
    const auto document = currentMainModel();
    const auto state = document ? document->appState() : nullptr;
    // Without a document the mode is QXModeUnknown, which leaves openDocument: enabled.
    const std::uint64_t mode = state ? state->currentMode() : std::uint64_t(QXModeUnknown);
    // True only once the document has loaded and has a processor. The save, print, export, undo
    // and redo rules build on it, and since it implies a document they can use the pointer
    // unchecked.
    const bool hasImage = document && document->documentLoaded() && document->imageProcessor();
    if (action == QLatin1String("openDocument:"))
        return mode != QXModeOnboarding && mode != QXModeHDRMerge;
    // One window serves every document: there is no tab bar to show.
    if (action == QLatin1String("toggleTabBar:"))
        return false;
    if (action == QLatin1String("showInFinder:")) {
        const QString path = showInFinderFilePath();
        // Disabled for files lying directly in the folder of the sample images, and when there is
        // no path at all.
        return !path.isEmpty() && QFileInfo(path).absolutePath() != QDir(QXSampleImages::folderPath()).absolutePath();
    }
    if (action == QLatin1String("saveDocument:") || action == QLatin1String("saveDocumentAs:") || action == QLatin1String("printDocument:"))
        return hasImage && mode != QXModeTransit;
    if (action == QLatin1String("exportDocument:"))
        return hasImage && mode != QXModeTransit && document->canExportToImage();
    if (action == QLatin1String("undo:"))
        return hasImage && document->historyManager() && document->historyManager()->canUndo();
    if (action == QLatin1String("redo:"))
        return hasImage && document->historyManager() && document->historyManager()->canRedo();
    if (action == QLatin1String("performClose:"))
        return bool(document);
    // Names without a rule above, such as quit: or zoom:, stay enabled.
    return true;
}

QString QXAppDocumentController::showInFinderFilePath() const
{
    const auto document = currentMainModel();
    if (!document)
        return QString();
    const QString path = document->fileURL().toLocalFile();
    // The saved file goes first. A document without a local file URL falls back to the image it
    // was made from, and this may be empty too.
    return path.isEmpty() ? document->originalImagePath() : path;
}

void QXAppDocumentController::showInFinder()
{
    const QString path = showInFinderFilePath();
    // Opens the containing folder, not the file itself: /photos/a.jpg opens /photos.
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void QXAppDocumentController::modeDidChange()
{
    // The mode takes part in the rules for opening, saving, printing and exporting, so the menu is
    // checked again.
    validateMenuItems();
}

// MARK: the product

std::shared_ptr<QXDocument> QXHelDocumentController::currentMainModel() const
{
    const auto open = documents();
    // Takes the first open document, whichever one is current. An empty list gives null, and so
    // does a first document of another class.
    return open.isEmpty() ? nullptr : std::dynamic_pointer_cast<QXDocument>(open.first());
}

void QXHelDocumentController::handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls)
{
    QList<QUrl> images;
    for (const QUrl& url : urls) {
        // Documents of the application's own type open one by one, while the other files are
        // gathered as one set. The suffix is lowercased first, so kDocumentExtension has to be in
        // lower case to match.
        if (QFileInfo(url.toLocalFile()).suffix().toLower() == kDocumentExtension)
            openDocumentWithContentsOfURL(url);
        else
            images << url;
    }
    // A bracket set opens on its middle exposure until the merge dialog comes.
    if (!images.isEmpty())
        openDocumentWithContentsOfURL(images.at(images.size() / 2));
}
