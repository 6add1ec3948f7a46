/*
 * Keeps the open documents and the one window that shows them, and turns start-up, menu choices,
 * dropped files and host requests into calls on them. A new document enters documents_ through
 * addDocument(), and showDocument() makes the window when needed and hands it the document's view
 * controller. The flags quit_, isOpenByDrag_ and pluginDocumentOpened_ carry state between these
 * calls. Menu items are enabled from the current document's state. Quitting puts its questions
 * before it closes anything, so a refusal leaves the documents open.
 */
#include "app/Application/UserStories/Launch/QXDocumentController.h"

#include "app/Application/UserStories/Launch/QXBundleInfo.h"
#include "app/Application/UserStories/Main/QXMainViewController.h"
#include "app/Application/UserStories/Main/QXShellDocument.h"
#include "app/Application/UserStories/Window/QXMainMenu.h"
#include "app/Application/UserStories/Window/QXWindow.h"
#include "app/Application/UserStories/Window/QXWindowController.h"
#include "app/Service/Outside/QXOutsideServices.h"
#include "app/Service/Services/QXAppStateService.h"
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/Model/Entities/QXPresetGroup.h"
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
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kQXOpenDocumentDirURL = QStringLiteral("QXOpenDocumentDirURL");
const QString kDocumentType = QStringLiteral("com.helianthdr2019.hlx");

QXDocumentController* sharedController = nullptr;
// Holds the replacement for the alert dialog. While it is empty, runAlert() shows a real message
// box. As a function-local static it exists on first use, whatever the order in which other
// globals are set up.
QXDocumentController::AlertSeam& alertSeam()
{
    static QXDocumentController::AlertSeam seam;
    return seam;
}
QXDocumentController::OpenPanelSeam& openPanelSeam()
{
    static QXDocumentController::OpenPanelSeam seam;
    return seam;
}

QString localized(const QString& key)
{
    return platform::Localization::shared().localizedString(key);
}

} // namespace

QXDocumentController::QXDocumentController()
{
    // The first controller constructed becomes the shared one; later ones do not displace it.
    if (!sharedController)
        sharedController = this;
}

QXDocumentController::~QXDocumentController()
{
    // Documents close while the window controller still exists, and the window goes after them.
    for (const auto& document : documents_)
        document->close();
    documents_.clear();
    windowController_.reset();
    // Another controller may be the shared one, so the pointer is cleared only by the controller
    // it points to.
    if (sharedController == this)
        sharedController = nullptr;
}

QXDocumentController* QXDocumentController::sharedDocumentController()
{
    return sharedController;
}

void QXDocumentController::setAlertSeam(AlertSeam seam)
{
    alertSeam() = std::move(seam);
}

void QXDocumentController::setOpenPanelSeam(OpenPanelSeam seam)
{
    openPanelSeam() = std::move(seam);
}

// Answers the index of the pressed button in the given list, so callers depend on the order of
// their titles. The first button gets the accept role and the others the reject role. If no listed
// button was pressed, indexOf() gives -1.
int QXDocumentController::runAlert(const QString& message, const QStringList& buttons)
{
    if (alertSeam())
        return alertSeam()(message, buttons);
    QMessageBox box;
    box.setText(message);
    QList<QAbstractButton*> made;
    for (const QString& title : buttons)
        made << box.addButton(title, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.exec();
    return int(made.indexOf(box.clickedButton()));
}

// MARK: launching

void QXDocumentController::applicationWillFinishLaunching()
{
    QXOutsideServices::analyticsEvent(QStringLiteral("statistics start"));
    QXSPluginModeManager& manager = QXSPluginModeManager::sharedManager();
    // Only a standalone start tries to clear the history; a start for a host leaves it alone.
    if (manager.isPluginMode()) {
        QString label;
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
        clearHistoryIfCan();
    }
}

void QXDocumentController::applicationDidFinishLaunching()
{
    // A missing or damaged file registers nothing.
    const QString defaults = QXAppBundle::pathForResource(QStringLiteral("UserDefaults"), QStringLiteral("plist"));
    if (!defaults.isEmpty())
        platform::UserDefaults::standard().registerDefaultsFromFile(defaults);
    QXOutsideServices::pushNotification(QStringLiteral("launch"));
}

void QXDocumentController::clearHistoryIfCan()
{
    // One lock per container: a second instance finds it taken and keeps the first one's history.
    const QString folder = FileManagerContainerDirectory::containerDirectory();
    // Without a container folder there is no place for the lock, and the history stays untouched.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // The lock lives in a member because destroying a QLockFile releases it. It has to last as
    // long as this controller, or a second instance could take it and clear a history still in
    // use.
    instanceLock_ = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("heliant-hdr.instance.lock")));
    // Zero means that age alone never makes the lock stale; otherwise an instance left running for
    // long could lose its lock to a new one.
    instanceLock_->setStaleLockTime(0);
    // A wait of 0 makes a single attempt, so start-up does not hang behind another instance.
    if (instanceLock_->tryLock(0))
        QXHistoryManager::clearHistoryRoot();
    else
        instanceLock_.reset();
}

// MARK: quitting

bool QXDocumentController::applicationShouldTerminate()
{
    bool terminate = true;
    // The question is whether to review the changes, so Yes stops the quitting: answer 0 gives
    // false, and No, answer 1, gives true. With fewer than two documents nothing is asked here,
    // and quit() still consults canClose().
    if (documents_.size() >= 2) {
        const int answer = runAlert(QXMainMenu::titleWithAppName(localized(QStringLiteral("You have more than 1 <AppName> windows running. Do you want to review all the changes before you quit?"))),
            {localized(QStringLiteral("Yes")), localized(QStringLiteral("No"))});
        terminate = answer != 0;
    }
    // A host's run stops its processing only when it really ends.
    if (terminate && QXSPluginModeManager::isPluginRunning())
        if (const auto document = currentMainModel())
            document->cancelProcessingQueue();
    return terminate;
}

bool QXDocumentController::applicationShouldTerminateAfterLastWindowClosed()
{
    // Also ends the state left by a drop, so calling this is more than a query. Only a host's run
    // ends with its last document; a standalone run goes on with a new untitled one, as
    // closeDocument() shows.
    isOpenByDrag_ = false;
    return QXSPluginModeManager::isPluginRunning();
}

void QXDocumentController::quit()
{
    // Runs in two rounds: first every document is asked, then all are closed. If the second of
    // three refuses, the first has not been closed either and the application goes on.
    if (!applicationShouldTerminate())
        return;
    // Every edited document asks before it goes.
    for (const auto& document : std::vector<std::shared_ptr<QXShellDocument>>(documents_))
        if (!document->canClose())
            return;
    // Set before the closing starts, so that a close request reaching windowShouldClose() from
    // here on is granted at once and does not start a second round of questions.
    quit_ = true;
    for (const auto& document : documents_)
        document->close();
    documents_.clear();
    if (windowController_ && windowController_->window())
        windowController_->window()->hide();
    QCoreApplication::quit();
}

bool QXDocumentController::windowShouldClose()
{
    // Closing the window is quitting: outside the window there is no menu to come back to.
    if (quit_)
        return true;
    // quit() leaves quit_ false when it is refused, and that value then keeps the window open.
    quit();
    return quit_;
}

// MARK: opening

void QXDocumentController::applicationOpenFiles(const QStringList& givenPaths)
{
    isOpenByDrag_ = true;
    QStringList paths = givenPaths;
    QXSPluginModeManager& manager = QXSPluginModeManager::sharedManager();
    // A host's own image paths take the place of the paths given. When the host also supplies
    // smart object data, that data is the document: it is opened once, and later calls return
    // without opening anything.
    if (manager.isPluginMode()) {
        if (!manager.HDRPaths().isEmpty())
            paths = manager.HDRPaths();
        if (manager.psSmartObjectDataExists()) {
            if (!pluginDocumentOpened_)
                openUntitledDocumentAndDisplay(true);
            return;
        }
    }
    if (paths.isEmpty())
        return;
    // The first path decides how the whole list is treated. A look pack is added alone, without
    // looking at the rest. A first preset imports all presets of the list and passes over other
    // files. Any other beginning sends the entire list on to be opened as documents.
    const QString first = QFileInfo(paths.first()).suffix().toLower();
    if (first == QXPresetConstants::presetPackFileExtension().toLower()) {
        QXPresetService::addPresetPackWithContentOfURL(QUrl::fromLocalFile(paths.first()));
        return;
    }
    if (first == QXPresetConstants::presetFileExtension().toLower()) {
        for (const QString& path : paths)
            if (QFileInfo(path).suffix().toLower() == QXPresetConstants::presetFileExtension().toLower())
                QXPresetService::importPresetWithPath(path);
        return;
    }
    QList<QUrl> urls;
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        // An empty path yields an invalid URL; it is logged and skipped, so the other files still
        // open.
        if (!url.isValid() || path.isEmpty()) {
            QX_LOG(QStringLiteral("Can't get NSURL instance from filepath = %1").arg(path));
            continue;
        }
        urls << url;
    }
    openDocumentsWithContentsOfURLs(urls);
}

void QXDocumentController::openDocument(QObject* sender)
{
    openDocumentMoveTabToNewWindow(sender, true);
}

void QXDocumentController::openDocumentMoveTabToNewWindow(QObject* sender, bool)
{
    isOpenByDrag_ = false;
    // The sender chooses the action: any non-null object brings the open panel, null makes an
    // untitled document. Its type and content do not matter here. A cancelled panel gives an empty
    // list and changes nothing.
    if (sender) {
        const QList<QUrl> urls = URLsFromRunningOpenPanel();
        if (!urls.isEmpty())
            openDocumentsWithContentsOfURLs(urls);
        return;
    }
    if (!openUntitledDocumentAndDisplay(true))
        QX_LOG(QStringLiteral("[self openUntitledDocumentAndDisplay:YES error:]"));
}

QList<QUrl> QXDocumentController::URLsFromRunningOpenPanel()
{
    const QStringList extensions = QXBundleInfo::openableExtensions();
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The folder is stored as a URL string and turned back into a local path here. With nothing
    // stored the path is empty.
    const QString folder = QUrl(defaults.stringForKey(kQXOpenDocumentDirURL)).toLocalFile();
    QList<QUrl> urls;
    if (openPanelSeam()) {
        urls = openPanelSeam()(extensions, folder);
    } else {
        QStringList patterns;
        // Extensions become one filter entry: jpg and png give the patterns *.jpg *.png in a
        // single pair of parentheses, so all kinds show together.
        for (const QString& extension : extensions)
            patterns << QStringLiteral("*.%1").arg(extension);
        const QString filter = QStringLiteral("%1 (%2)").arg(localized(QStringLiteral("Photographs and documents")), patterns.join(QLatin1Char(' ')));
        QWidget* parent = windowController_ ? windowController_->window() : nullptr;
        urls = QFileDialog::getOpenFileUrls(parent, localized(QStringLiteral("Open")), QUrl::fromLocalFile(folder), filter);
    }
    // A cancelled panel returns before the folder is stored, so the remembered one survives.
    if (urls.isEmpty())
        return {};
    defaults.setStringForKey(QUrl::fromLocalFile(QFileInfo(urls.first().toLocalFile()).absolutePath()).toString(), kQXOpenDocumentDirURL);
    defaults.synchronize();
    return urls;
}

void QXDocumentController::openDocumentsWithContentsOfURLs(const QList<QUrl>& urls)
{
    handleOpenDocumentsWithContentOfUrls(urls);
}

void QXDocumentController::handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        // Only the package type is passed on as such. Any other file, even one with an undeclared
        // extension, goes in as an image.
        const QString type = QXBundleInfo::typeForPath(url.toLocalFile());
        makeDocumentWithContentsOfURL(url, type == kDocumentType ? kDocumentType : kQXImageDocumentTypeName);
    }
}

std::shared_ptr<QXShellDocument> QXDocumentController::openUntitledDocumentAndDisplay(bool display)
{
    // In a host's run an existing document is answered again instead of adding a second one.
    if (QXSPluginModeManager::isPluginRunning() && !documents_.empty())
        return documents_.back();
    auto document = QXShellDocument::makeUntitled();
    if (!document)
        return nullptr;
    QXSPluginModeManager& manager = QXSPluginModeManager::sharedManager();
    if (!pluginDocumentOpened_ && manager.isPluginMode() && manager.psSmartObjectDataExists()) {
        // The flag is set before the reading, so the host's data is tried once. If it cannot be
        // read, the document is still added, as an empty one.
        pluginDocumentOpened_ = true;
        if (!document->readHostDocumentData(manager.smartPressetData(), manager.imagePath()))
            QX_LOG(QStringLiteral("the host's document data could not be read"));
    }
    addDocument(document, display);
    // Load mode is for a displayed document that has no image. It is not started during
    // onboarding, nor when the document is already on its way there, which would begin the same
    // transition twice.
    if (document->appState() && !document->appState()->isCurrentMode({QXModeOnboarding}) && display
        && document->originalImagePath().isEmpty() && !document->appState()->isToMode({QXModeLoad}))
        document->appState()->transitStartWithRelease(QXModeLoad);
    return document;
}

std::shared_ptr<QXShellDocument> QXDocumentController::makeDocumentWithContentsOfURL(const QUrl& url, const QString& type)
{
    if (QXSPluginModeManager::isPluginRunning()) {
        // A host's run keeps to one document: once one has been opened, further files answer the
        // last document and are not read.
        if (pluginDocumentOpened_ && !documents_.empty())
            return documents_.back();
        pluginDocumentOpened_ = true;
    }
    // The empty welcome document takes the file.
    std::shared_ptr<QXShellDocument> document;
    // Reuse needs exactly one document, and that one without an image. With two documents open,
    // even an empty one is left alone and the file gets a document of its own.
    if (documents_.size() == 1 && documents_.front()->originalImagePath().isEmpty())
        document = documents_.front();
    const bool reused = bool(document);
    if (!document)
        document = QXShellDocument::makeUntitled();
    if (!document)
        return nullptr;
    bool read = true;
    if (type == kDocumentType) {
        // The package form is tried first, and the zipped form only if that fails.
        read = document->readFromPackageAtURL(url) || document->readFromZippedDocumentAtURL(url);
        if (!read)
            QX_LOG(QStringLiteral("![readFromFileWrapper:%1 ofType:%2]").arg(url.toLocalFile(), type));
    } else {
        document->setURL(url);
    }
    // A new document that could not be read is dropped before it reaches the list. A reused one is
    // already in the list and stays on screen, so the caller gets it back even after a failed
    // read.
    if (!read && !reused)
        return nullptr;
    if (!reused)
        addDocument(document, true);
    else
        showDocument(document);
    return document;
}

void QXDocumentController::showBatchProcessing()
{
    QXOutsideServices::analyticsEvent(QStringLiteral("batchProcessing"), QStringLiteral("not in this build"));
}

// MARK: documents and the window

void QXDocumentController::addDocument(const std::shared_ptr<QXShellDocument>& document, bool display)
{
    // The document enters the list before it is shown, so code that runs during the showing
    // already finds it in documents_.
    documents_.push_back(document);
    if (display)
        showDocument(document);
}

void QXDocumentController::showDocument(const std::shared_ptr<QXShellDocument>& document)
{
    // The window and its menu connections are made once, with the first document shown; later
    // documents replace the content of the same window.
    if (!windowController_) {
        windowController_ = std::make_unique<QXWindowController>();
        windowController_->setWindowWillClose([this] { return windowShouldClose(); });
        connectMenu();
    }
    const auto mainViewController = document->mainViewController();
    mainViewController->setApplicationDelegate(this);
    mainViewController->setOpenByDragProvider([this] { return isOpenByDrag_; });
    // A QPointer becomes null when the window is destroyed, so a late edited mark from the view
    // controller does nothing instead of reaching a dead window.
    QPointer<QXWindow> window = windowController_->window();
    mainViewController->setEditedMarkHandler([window](bool edited) {
        if (window)
            window->setWindowModified(edited);
    });
    // The title and the menu follow the document, for example when undo becomes possible after a
    // first edit.
    document->setOnChange([this] {
        if (windowController_)
            windowController_->updateTitle();
        validateMenuItems();
    });
    windowController_->setMainModel(document, mainViewController);
    windowController_->window()->show();
    validateMenuItems();
}

void QXDocumentController::closeDocument(const std::shared_ptr<QXShellDocument>& document)
{
    // A document that is not in the list is left alone, so closing the same one twice does no
    // harm.
    auto it = std::find(documents_.begin(), documents_.end(), document);
    if (it == documents_.end())
        return;
    documents_.erase(it);
    document->close();
    if (!windowController_)
        return;
    // After the last document the window is emptied first. Then the application either ends or
    // gets a new untitled document, so a standalone window does not stay blank. When others
    // remain, the first of the list is shown.
    if (documents_.empty()) {
        windowController_->setMainModel(nullptr, nullptr);
        if (applicationShouldTerminateAfterLastWindowClosed())
            QCoreApplication::quit();
        else
            openUntitledDocumentAndDisplay(true);
        return;
    }
    showDocument(documents_.front());
}

std::shared_ptr<QXShellDocument> QXDocumentController::currentMainModel() const
{
    return windowController_ ? std::dynamic_pointer_cast<QXShellDocument>(windowController_->mainModel()) : nullptr;
}

void QXDocumentController::connectMenu()
{
    // Connects a menu item by its action name and skips names the menu does not have. Having this
    // controller as context means the connections end with it. The handlers look up the current
    // document when triggered, so they stay right after another document is shown.
    const auto on = [this](const QString& name, std::function<void()> handler) {
        if (QAction* action = windowController_->menuAction(name))
            QObject::connect(action, &QAction::triggered, this, std::move(handler));
    };
    on(QStringLiteral("quit:"), [this] { quit(); });
    // The action passes itself as sender: being non-null, it makes openDocument() show the panel
    // rather than create an untitled document.
    on(QStringLiteral("openDocument:"), [this] { openDocument(windowController_->menuAction(QStringLiteral("openDocument:"))); });
    on(QStringLiteral("performClose:"), [this] {
        if (const auto document = currentMainModel(); document && document->canClose())
            closeDocument(document);
    });
    on(QStringLiteral("saveDocument:"), [this] {
        if (const auto document = currentMainModel())
            document->save();
    });
    on(QStringLiteral("saveDocumentAs:"), [this] {
        if (const auto document = currentMainModel())
            document->saveAs();
    });
    on(QStringLiteral("exportDocument:"), [this] {
        if (const auto document = currentMainModel())
            document->exportImage();
    });
    on(QStringLiteral("printDocument:"), [this] {
        if (const auto document = currentMainModel())
            document->print();
    });
    on(QStringLiteral("undo:"), [this] {
        if (const auto document = currentMainModel())
            document->undo();
    });
    on(QStringLiteral("redo:"), [this] {
        if (const auto document = currentMainModel())
            document->redo();
    });
    on(QStringLiteral("showInFinder:"), [this] { showInFinder(); });
    on(QStringLiteral("showBatchProcessing:"), [this] { showBatchProcessing(); });
    on(QStringLiteral("checkForUpdates:"), [] { QXOutsideServices::updaterCheckForUpdates(); });
    on(QStringLiteral("toggleFullScreen:"), [this] {
        QXWindow* window = windowController_->window();
        window->isFullScreen() ? window->showNormal() : window->showFullScreen();
    });
    on(QStringLiteral("performMiniaturize:"), [this] { windowController_->window()->showMinimized(); });
    on(QStringLiteral("zoom:"), [this] { windowController_->window()->zoom(); });
    on(QStringLiteral("toggleTabBar:"), [] {
        // One window serves every document: there is no tab bar to show.
    });
    // findChildren() searches recursively, so submenus are covered too. Checking as a menu opens
    // catches changes of state that no document reported.
    for (QMenu* menu : windowController_->window()->menuBar()->findChildren<QMenu*>())
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { validateMenuItems(); });
}

void QXDocumentController::validateMenuItems()
{
    if (!windowController_)
        return;
    // The keys are the same action names that connectMenu() uses, and validateMenuItem() decides
    // by them.
    for (auto it = windowController_->menuActions().begin(); it != windowController_->menuActions().end(); ++it)
        it.value()->setEnabled(validateMenuItem(it.key()));
}

bool QXDocumentController::validateMenuItem(const QString& action) const
{
    const auto document = currentMainModel();
    const auto state = document ? document->appState() : nullptr;
    // Without a document or its state the mode counts as unknown, which still allows opening a
    // file but, as there is no image, no saving, export or printing.
    const std::uint64_t mode = state ? state->currentMode() : std::uint64_t(QXModeUnknown);
    const bool hasImage = document && !document->originalImagePath().isEmpty();
    if (action == QLatin1String("openDocument:"))
        return mode != QXModeOnboarding && mode != QXModeHDRMerge;
    if (action == QLatin1String("toggleTabBar:"))
        return false;
    if (action == QLatin1String("showInFinder:")) {
        const QString path = showInFinderFilePath();
        // Sample images lie in the application's resources, so their folder is not offered. Both
        // sides are made absolute, so two spellings of one folder still compare equal.
        return !path.isEmpty() && QFileInfo(path).absolutePath() != QDir(QXSampleImages::folderPath()).absolutePath();
    }
    // These need an image and are held back while the mode is in transit.
    if (action == QLatin1String("saveDocument:") || action == QLatin1String("saveDocumentAs:") || action == QLatin1String("exportDocument:")
        || action == QLatin1String("printDocument:"))
        return hasImage && mode != QXModeTransit;
    if (action == QLatin1String("undo:"))
        return hasImage && document->canUndo();
    if (action == QLatin1String("redo:"))
        return hasImage && document->canRedo();
    if (action == QLatin1String("performClose:"))
        return bool(document);
    // Names without a rule above stay enabled, so a new menu item that depends on a document needs
    // its own test here.
    return true;
}

QString QXDocumentController::showInFinderFilePath() const
{
    const auto document = currentMainModel();
    if (!document)
        return QString();
    // The document's own file comes first; an image not yet saved as a document falls back to the
    // path it was opened from.
    QString path = document->fileURL().toLocalFile();
    if (path.isEmpty())
        path = document->originalImagePath();
    return path;
}

void QXDocumentController::showInFinder()
{
    const QString path = showInFinderFilePath();
    if (path.isEmpty())
        return;
    // Opens the containing folder, not the file, which the desktop would otherwise start in its
    // default viewer.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void QXDocumentController::modeDidChange()
{
    validateMenuItems();
}

// MARK: the product

std::shared_ptr<QXShellDocument> QXHelDocumentController::currentMainModel() const
{
    // Reads the list and not the window, so a document counts as current even before a window has
    // been made.
    return documents_.empty() ? nullptr : documents_.front();
}

void QXHelDocumentController::handleOpenDocumentsWithContentOfUrls(const QList<QUrl>& urls)
{
    QList<QUrl> images;
    QList<QUrl> packages;
    // Everything not declared as the package type is treated as an image, including files of
    // unknown type.
    for (const QUrl& url : urls)
        (QXBundleInfo::typeForPath(url.toLocalFile()) == kDocumentType ? packages : images) << url;
    // Packages open one by one and before the image, so an empty welcome document goes to the
    // first package when there is one.
    for (const QUrl& url : packages)
        makeDocumentWithContentsOfURL(url, kDocumentType);
    // A bracket set opens on its middle exposure until the merge dialog comes.
    if (!images.isEmpty())
        makeDocumentWithContentsOfURL(images.at(images.size() / 2), kQXImageDocumentTypeName);
}
