/*
 * Implements the document behind one edited picture: it ties an image processor, a history manager
 * and an app state together and loads, saves, exports and prints through them. Opening records the
 * image path, moves the app to hand mode and loads the picture on the way there; saving, printing
 * and plugin actions wait for hand mode as well. A save packs the history folder, an Info.plist
 * and a thumbnail into a directory wrapper, and reading reverses this before the picture itself is
 * decoded. Asynchronous steps capture the document weakly, so each one first checks that it still
 * exists. The window controller is shared by the documents through a slot local to this code.
 */
#include "app/Application/Document/QXDocument.h"

#include "app/Application/Document/QXDocumentController.h"
#include "app/Common/Helpers/QXProgress.h"
#include "app/Service/Services/QXContentValidationService.h"
#include "app/Service/Services/QXDocumentNotifications.h"
#include "app/Service/Services/QXInjectorService.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/Helpers/QXZipArchiveHelper.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/Utils/QXImageUtils.h"
#include "engine/io/ImageWriter.h"
#include "frameworks/QXAdditions.h"
#include "frameworks/QXSPluginModeManager.h"
#include "frameworks/QXServices.h"
#include "frameworks/QXStatistics.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPrinter>
#include <QTimer>

#include <algorithm>

namespace {

const QString kCachedTexturesDictKey = QStringLiteral("cachedTexturesDict");
const QString kShortVersionKey = QStringLiteral("CFBundleShortVersionString");
const QString kBundleVersionKey = QStringLiteral("CFBundleVersion");
const QString kMainBundleIdentifierKey = QStringLiteral("QXMainBundleIdentifier");

// The English text itself is the lookup key, so rewording a literal at a call site also changes
// the key that is looked up. Placeholders such as %1 stay in the result for the caller to fill.
QString tr(const char* text, const char* comment = nullptr)
{
    return QXSLocalization::localizedStringForKeyComment(QString::fromUtf8(text), comment ? QString::fromUtf8(comment) : QString());
}

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// The history dictionary without cached-texture names that leave the resources folder.
QVariantMap withPlainTextureNames(QVariantMap history)
{
    // Returning early keeps the insert below from adding an empty texture map to a history that
    // had none.
    if (!history.contains(kCachedTexturesDictKey))
        return history;
    QVariantMap textures = history.value(kCachedTexturesDictKey).toMap();
    // erase() returns the entry after the removed one, so the iterator is advanced by hand only
    // for entries that stay.
    for (auto it = textures.begin(); it != textures.end();) {
        if (!platform::isPlainFileName(it.value().toString())) {
            QX_LOG(QStringLiteral("dropped the cached texture name %1 of %2").arg(it.value().toString(), it.key()));
            it = textures.erase(it);
        } else {
            ++it;
        }
    }
    // toMap() gave a copy, so the filtered map has to be put back for the removal to take effect.
    history.insert(kCachedTexturesDictKey, textures);
    return history;
}

// Writes the folder's contents into `path`, replacing files of the same names.
bool mergeWrapperIntoFolder(const QXFileWrapper& folder, const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const auto children = folder.fileWrappers();
    for (auto it = children.constBegin(); it != children.constEnd(); ++it) {
        // The child's name becomes part of a path, so a name that is not a plain file name stops
        // the merge. Entries written before that point stay on disk.
        if (!platform::isPlainFileName(it.key()))
            return false;
        const QString target = path + QLatin1Char('/') + it.key();
        // A link at the target is removed first. Otherwise mkpath in the recursive call would
        // accept a link to a directory, and the children would land wherever it points.
        if (QFileInfo(target).isSymLink())
            QFile::remove(target);
        if (it.value()->isDirectory()) {
            if (!mergeWrapperIntoFolder(*it.value(), target))
                return false;
        } else if (!platform::writeFileAtomically(target, it.value()->regularFileContents())) {
            return false;
        }
    }
    return true;
}

// Formats a size as text for the property list; 100 by 75 becomes "{100, 75}".
QString sizeString(const QSize& size)
{
    return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height());
}

// Encodes in memory. The conversion to RGB888 drops the alpha channel, which JPEG cannot store.
QByteArray jpegData(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", quality);
    return bytes;
}

// The window controller that documents share, next to the factory that builds it. The controller
// is null until first requested and again after it is dropped; the factory survives a drop, so a
// later request can build a new one.
struct SharedWindowControllerSlot {
    std::shared_ptr<QXWindowControllerProtocol> controller;
    QXDocument::WindowControllerFactory factory;
};
SharedWindowControllerSlot& windowControllerSlot()
{
    // A function-local static is built on the first call, so callers do not depend on the order in
    // which globals are initialized.
    static SharedWindowControllerSlot slot;
    return slot;
}

bool isPluginMode() { return QXSPluginModeManager::sharedManager().isPluginMode(); }

// Holds an empty function until a provider is set; onboardingAlreadyShown() has to test for that
// before calling it.
std::function<bool()>& onboardingShownProvider()
{
    static std::function<bool()> provider;
    return provider;
}

} // namespace

QXDocument::QXDocument() = default;

// The observers were registered with this object as their last argument, which lets one call
// remove them together. The processor is held by a shared pointer and can outlive the document, so
// its queue is cancelled here rather than left working for a document that is gone.
QXDocument::~QXDocument()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this);
    if (imageProcessor_)
        imageProcessor_->cancelProcessingQueue();
}

// MARK: class operations

QStringList QXDocument::allowedExtensionsForDocumentType(const QString& typeName)
{
    // The property list is read again on each call. Extensions come back in file order and
    // duplicates are kept.
    const QVariantMap info = platform::readPropertyListFile(QXAppBundle::pathForResource(QStringLiteral("Info"), QStringLiteral("plist"))).toMap();
    QStringList extensions;
    for (const QVariant& entry : info.value(QStringLiteral("CFBundleDocumentTypes")).toList()) {
        const QVariantMap type = entry.toMap();
        // An empty type name matches every declared type, so the result is then the extensions of
        // all types joined.
        if (!typeName.isEmpty() && type.value(QStringLiteral("CFBundleTypeName")).toString() != typeName)
            continue;
        for (const QVariant& extension : type.value(QStringLiteral("CFBundleTypeExtensions")).toList())
            extensions.append(extension.toString());
    }
    return extensions;
}

// Affects controllers created from now on; one that is already in the slot stays.
void QXDocument::setMainDocumentControllerFactory(WindowControllerFactory factory)
{
    windowControllerSlot().factory = std::move(factory);
}

std::shared_ptr<QXWindowControllerProtocol> QXDocument::createMainDocumentController()
{
    const auto& factory = windowControllerSlot().factory;
    return factory ? factory() : nullptr;
}

// Builds the controller on first use. If the factory is missing or returns null, the slot stays
// empty and the next call tries again.
std::shared_ptr<QXWindowControllerProtocol> QXDocument::sharedWindowController()
{
    auto& slot = windowControllerSlot();
    if (!slot.controller)
        slot.controller = createMainDocumentController();
    return slot.controller;
}

void QXDocument::setOnboardingAlreadyShownProvider(std::function<bool()> provider)
{
    onboardingShownProvider() = std::move(provider);
}

// Without a provider, onboarding counts as shown, so addWindowController() goes on to load the
// picture.
bool QXDocument::onboardingAlreadyShown()
{
    const auto& provider = onboardingShownProvider();
    return !provider || provider();
}

// Looks without creating, unlike sharedWindowController(). close() depends on this, since it must
// not build a window just to take it away.
bool QXDocument::hasSharedWindowController() { return windowControllerSlot().controller != nullptr; }

// Releases the slot's reference only; the controller lives on while something else still holds it.
void QXDocument::dropSharedWindowController() { windowControllerSlot().controller.reset(); }

// MARK: per-document objects

std::shared_ptr<QXAppStateService> QXDocument::appState()
{
    // The injector is asked first. If it supplies nothing, or an object that is not a
    // QXAppStateService, the cast gives null and the built-in service takes its place. The
    // delegate is set once, right after creation.
    if (!appState_) {
        appState_ = std::dynamic_pointer_cast<QXAppStateService>(QXInjectorService::makeInstanceByProtocol<QXAppStateProtocol>());
        if (!appState_)
            appState_ = std::make_shared<QXHelAppStateService>();
        appState_->setDelegate(std::static_pointer_cast<QXAppStateDelegateProtocol>(sharedDocument()));
    }
    return appState_;
}

// Stores nothing in the document. The reading methods use this to fill a manager first and install
// it with setHistoryManager() afterwards.
std::shared_ptr<QXHistoryManagerProtocol> QXDocument::newHistoryManager() const
{
    return QXInjectorService::makeInstanceByProtocolWithParams<QXHistoryManagerProtocol>(QVariantMap());
}

std::shared_ptr<QXHistoryManagerProtocol> QXDocument::historyManager()
{
    // An alternate manager hides the main one completely: while it is set, callers get it and the
    // main manager is not even created.
    if (alternateHistoryManager_)
        return alternateHistoryManager_;
    if (!historyManager_) {
        historyManager_ = newHistoryManager();
        // The processor writes and restores the states of its history.
        if (imageProcessor_)
            imageProcessor_->setHistoryManager(historyManager_);
    }
    return historyManager_;
}

// Replaces the main manager and tells listeners about it. Passing the manager that is already set
// does nothing, so no needless notification goes out.
void QXDocument::setHistoryManager(const std::shared_ptr<QXHistoryManagerProtocol>& manager)
{
    if (manager == historyManager_)
        return;
    historyManager_ = manager;
    // While an alternate manager is set, the processor is not switched to the new main manager.
    if (imageProcessor_ && !alternateHistoryManager_)
        imageProcessor_->setHistoryManager(historyManager_);
    platform::NotificationCenter::defaultCenter().postNotificationName(QXMainModelDidChangeHistoryManagerNotification, sharedDocument());
}

// Passing null ends the use of an alternate, and historyManager() then falls back to the main
// manager. Listeners receive the same notification as for a change of the main manager.
void QXDocument::setAlternateHistoryManager(const std::shared_ptr<QXHistoryManagerProtocol>& manager)
{
    if (manager == alternateHistoryManager_)
        return;
    alternateHistoryManager_ = manager;
    platform::NotificationCenter::defaultCenter().postNotificationName(QXMainModelDidChangeHistoryManagerNotification, sharedDocument());
}

std::shared_ptr<QXMainProtocol> QXDocument::mainViewController()
{
    if (!mainViewController_) {
        // The member is assigned before setMainModel() runs, so a nested call to
        // mainViewController() from there finds this controller instead of making a second one.
        mainViewController_ = QXInjectorService::makeInstanceByProtocol<QXMainProtocol>();
        if (mainViewController_)
            mainViewController_->setMainModel(sharedDocument());
    }
    return mainViewController_;
}

// Swaps the processor and moves everything that depends on it. The export image belongs to the old
// processor's render, so it is dropped, and the state observer is moved before listeners are told,
// so a state change caused by a listener is already seen.
void QXDocument::setImageProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    if (processor == imageProcessor_)
        return;
    imageProcessor_ = processor;
    exportImage_ = QImage();
    observeProcessorState();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.postNotificationName(QXDocumentNotifications::didChangeImageProcessorWrapper(), sharedDocument());
    center.postNotificationName(QXDocumentNotifications::didChangeImageProcessor(), sharedDocument());
}

// Gives null both when there is no processor and when it is of another kind. Loading, saving and
// exporting each test for that and take a path without rendering.
std::shared_ptr<QXKordProcessor> QXDocument::kordProcessor() const
{
    return std::dynamic_pointer_cast<QXKordProcessor>(imageProcessor_);
}

// Keeps at most one state observer, on the current processor. The old token is removed first, as
// changes in a replaced processor would otherwise keep clearing the export image. With no
// processor, the token is left invalid.
void QXDocument::observeProcessorState()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    if (processorStateToken_.isValid())
        center.removeObserver(processorStateToken_);
    processorStateToken_ = {};
    if (!imageProcessor_)
        return;
    // The notification center keeps this closure. A strong pointer in it would keep the document
    // alive, and the destructor that removes the observer would not run.
    std::weak_ptr<QXDocument> weak = weakDocument();
    processorStateToken_ = center.addObserver(kQXImageProcessorStateDidChange, platform::NotificationObject(imageProcessor_),
        [weak](const platform::Notification&) {
            // After any state change the last full render no longer matches the edits. Clearing it
            // makes export and print report a missing image rather than use an old one.
            if (auto self = weak.lock())
                self->exportImage_ = QImage();
        },
        this);
}

void QXDocument::setProcessedThumbnail(const std::shared_ptr<QXImageProtocol>& thumbnail)
{
    if (thumbnail == processedThumbnail_)
        return;
    processedThumbnail_ = thumbnail;
    // The preview is derived from the thumbnail, so it is cleared here and rebuilt on the next
    // call to preview().
    preview_ = QImage();
    previewMade_ = false;
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXProcessedThumbnailDidChange, sharedDocument());
}

// Builds the preview lazily from the best source at hand: the processed thumbnail first, then a
// thumbnail of size 100 made from the original file.
QImage QXDocument::preview()
{
    if (previewMade_)
        return preview_;
    if (processedThumbnail_) {
        // The thumbnail is turned to the processor's orientation. If that gives nothing, the
        // unturned thumbnail is used, so a failed rotation does not cost the preview.
        auto oriented = imageProcessor_ ? processedThumbnail_->imageByApplyingOrientation(int(imageProcessor_->orientation())) : processedThumbnail_;
        preview_ = (oriented ? oriented : processedThumbnail_)->CGImage();
    } else if (!originalImagePath_.isEmpty()) {
        preview_ = QXImageUtils::thumbnailJPEGFromImageAtPathSize(originalImagePath_, 100);
    }
    // Only a real image counts as made. After a failure the next call tries again, for instance
    // once a thumbnail has arrived.
    previewMade_ = !preview_.isNull();
    return preview_;
}

void QXDocument::setOriginalImagePath(const QString& path)
{
    originalImagePath_ = path;
    // The cached properties describe the previous file, so they are reset and read again on
    // demand.
    imageProperties_.reset();
}

QUrl QXDocument::originalImageURL() const
{
    return originalImagePath_.isEmpty() ? QUrl() : QUrl::fromLocalFile(originalImagePath_);
}

void QXDocument::setOriginalImageName(const QString& name)
{
    if (name == originalImageName_)
        return;
    originalImageName_ = name;
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXMainModelOriginalImageNameDidChange, sharedDocument());
}

// Returns nullopt when no path is set and an empty map when the file yields no properties. The
// empty map is cached too, so an unreadable file is not read again until the path changes.
std::optional<QVariantMap> QXDocument::imageProperties()
{
    if (originalImagePath_.isEmpty())
        return std::nullopt;
    if (!imageProperties_) {
        QVariantMap properties = QXImageUtils::imagePropertiesAtPath(originalImagePath_).value_or(QVariantMap());
        if (!properties.isEmpty()) {
            // Orientation can appear at the top level and again inside the {TIFF} group. Both
            // copies are removed, so callers find no orientation in either place.
            properties.remove(QStringLiteral("Orientation"));
            QVariantMap tiff = properties.value(QStringLiteral("{TIFF}")).toMap();
            tiff.remove(QStringLiteral("Orientation"));
            // The group was edited as a copy and has to be written back. A file without a {TIFF}
            // group gains an empty one here.
            properties.insert(QStringLiteral("{TIFF}"), tiff);
        }
        imageProperties_ = properties;
    }
    return imageProperties_;
}

// MARK: services

QUrl QXDocument::lastSavedFileDirectoryURL()
{
    // Read from the user defaults on first use. While nothing is stored there, the member stays
    // empty and each call asks the defaults again.
    if (lastSavedFileDirectoryURL_.isEmpty()) {
        const QString path = defaults().stringForKey(kQXLastSavedFileDirectoryKey);
        if (!path.isEmpty())
            lastSavedFileDirectoryURL_ = QUrl::fromLocalFile(path);
    }
    return lastSavedFileDirectoryURL_;
}

// Updates the member and the user defaults together, so the folder survives a restart. An empty
// URL removes the stored entry instead of storing an empty path.
void QXDocument::setLastSavedFileDirectoryURL(const QUrl& url)
{
    lastSavedFileDirectoryURL_ = url;
    if (url.isEmpty())
        defaults().removeObjectForKey(kQXLastSavedFileDirectoryKey);
    else
        defaults().setStringForKey(url.toLocalFile(), kQXLastSavedFileDirectoryKey);
}

// Asks for an existing cached copy, then has the history manager make one, and falls back to the
// path itself if both come back empty. The call can therefore change the texture cache, which
// urlsToLoad() relies on.
QUrl QXDocument::cachedUrlForPath(const QString& path)
{
    const auto manager = historyManager();
    QString cached = manager->cachedPathForTextureWithPath(path);
    if (cached.isEmpty()) {
        cached = manager->updateCacheTextureWithPath(path);
        if (cached.isEmpty())
            cached = path;
    }
    return QUrl::fromLocalFile(cached);
}

void QXDocument::runBlockWithoutHistoryRegistration(const std::function<void()>& block)
{
    // The manager is fetched once, so the same one is switched off and on again even if the block
    // replaces the document's manager. Registration is on afterwards, whatever its state was
    // before.
    const auto manager = historyManager();
    manager->setDisableHistoryRegistration(true);
    if (block)
        block();
    manager->setDisableHistoryRegistration(false);
}

// Reads the members directly because historyManager() could create a manager, and a mere question
// should not. The levels are compared for inequality: with level 3 saved, level 5 counts as
// changed, and so does level 2 after undoing past the save, while returning to 3 makes the
// document unchanged.
bool QXDocument::hasChanges() const
{
    if (!historyManager_)
        return false;
    const auto manager = alternateHistoryManager_ ? alternateHistoryManager_ : historyManager_;
    return manager->currentLevelOfHistory() != manager->lastSavedLevel();
}

// Declares the current level to be the saved one without writing anything to disk.
void QXDocument::resetChanges()
{
    const auto manager = historyManager();
    manager->setLastSavedLevel(manager->currentLevelOfHistory());
}

// In plugin mode the document reports itself as unedited, whatever the history says.
bool QXDocument::isDocumentEdited() const
{
    return !isPluginMode() && hasChanges();
}

void QXDocument::reactionMark(int uiId)
{
    // The command reactions come with the command layer.
    (void)uiId;
}

// MARK: window

void QXDocument::makeWindowControllers()
{
    // The shared controller is attached only when the document has no window yet, so repeated
    // calls do not add it twice.
    if (windowControllers().isEmpty()) {
        if (auto controller = sharedWindowController())
            addWindowController(controller);
    }
}

// Attaches the window and, if a picture is already known, schedules its load. The window is passed
// to the app state first, because progress and alerts are shown on the app state's current window.
void QXDocument::addWindowController(const std::shared_ptr<QXWindowControllerProtocol>& controller)
{
    if (!controller)
        return;
    appState()->setCurrentWindow(controller->window());
    QXPlatformDocument::addWindowController(controller);
    if (!defaults().boolForKey(kQXHasLaunchedOnceKey))
        defaults().setBoolForKey(true, kQXHasLaunchedOnceKey);
    // With no picture there is nothing to load yet. setURLOfType() starts the load later, since a
    // window is attached by then.
    if (originalImagePath_.isEmpty())
        return;
    // Outside plugin mode, the picture is not loaded from here until onboarding has been shown.
    if (!onboardingAlreadyShown() && !isPluginMode())
        return;
    std::weak_ptr<QXDocument> weak = weakDocument();
    // A zero timer runs on the next pass of the event loop, after the caller has finished setting
    // up the window. The document may be closed by then, hence the weak pointer.
    QTimer::singleShot(0, QCoreApplication::instance(), [weak] {
        if (auto self = weak.lock())
            self->loadModel();
    });
}

void QXDocument::setDisplayName(const QString& name)
{
    QXPlatformDocument::setDisplayName(name);
    // Window titles are derived from the document name, so each attached controller is asked to
    // refresh its own.
    for (const auto& controller : windowControllers())
        controller->synchronizeWindowTitleWithDocumentName();
}

void QXDocument::close()
{
    // This shared pointer also keeps the document alive until the method ends, even if the base
    // class drops its last other reference while closing.
    const auto self = sharedDocument();
    const auto documents = QXDocumentController::sharedDocumentController().documents();
    const bool onlyDocument = documents.size() == 1 && documents.first() == self;
    // The shared window goes away only with the last open document. The local copy keeps the
    // controller alive while it is removed and the slot is emptied.
    if (hasSharedWindowController() && onlyDocument) {
        const auto shared = windowControllerSlot().controller;
        removeWindowController(shared);
        dropSharedWindowController();
    } else if (hasSharedWindowController()) {
        // The shared window stays for the other documents.
        removeWindowController(windowControllerSlot().controller);
    }
    // The member is tested directly, so closing a document that has no history does not create one
    // just to clear it.
    if (historyManager_)
        historyManager_->clearHistory();
    QXPlatformDocument::close();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Observers go last, so notifications posted during the base class's close still arrive.
    // Afterwards a closed document that something still holds no longer reacts.
    center.removeObserver(this);
}

// MARK: loading

void QXDocument::setURLOfType(const QUrl& url, const QString& typeName)
{
    // Takes the path and name from the URL only if no picture is set yet. The package reader sets
    // its own path first and depends on this call not replacing it.
    if (originalImagePath_.isEmpty()) {
        setOriginalImagePath(url.toLocalFile());
        setOriginalImageName(QFileInfo(originalImagePath_).fileName());
    }
    // In plugin mode the name comes from the plugin manager, with the file name of its image path
    // as the fallback. This replaces the name taken from the URL.
    if (isPluginMode()) {
        const auto& manager = QXSPluginModeManager::sharedManager();
        setOriginalImageName(!manager.originalImageName().isEmpty() ? manager.originalImageName()
                                                                     : QFileInfo(manager.imagePath()).fileName());
    }
    historyManager()->saveBookmarkForPath(originalImagePath_);
    // During onboarding the picture is not loaded here; listeners are told to complete onboarding
    // instead. The type name is passed along when there is one.
    if (appState()->currentMode() == QXModeOnboarding) {
        platform::NotificationCenter::defaultCenter().postNotificationName(kQXOnboardingAutoCompleteNotification,
            platform::NotificationObject(appState()), typeName.isEmpty() ? QVariantMap() : QVariantMap {{QStringLiteral("typeName"), typeName}});
        return;
    }
    // Without a window the load is left to addWindowController(), which starts it once a window is
    // attached.
    if (!windowControllers().isEmpty())
        loadModel();
}

// Brings the app into hand mode and loads on the way. If that mode is already current, the load
// starts at once; otherwise it starts in appTransitPostEscape().
void QXDocument::loadModel()
{
    const auto state = appState();
    if (state->isCurrentMode({QXModeHand})) {
        loadDocument();
        return;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    const platform::NotificationObject object(state);
    std::weak_ptr<QXDocument> weak = weakDocument();
    // The token checks keep a repeated call from registering a second observer, which would run
    // the handler twice. The post-escape observer is removed after its first use, while the start
    // and end observers stay until the document is closed or destroyed.
    if (!postEscapeToken_.isValid())
        postEscapeToken_ = center.addObserver(kQXTransitPostEscapeNotification, object, [weak](const platform::Notification& note) {
            if (auto self = weak.lock())
                self->appTransitPostEscape(note);
        }, this);
    if (!endToken_.isValid())
        endToken_ = center.addObserver(kQXTransitEndNotification, object, [weak](const platform::Notification& note) {
            if (auto self = weak.lock())
                self->appTransitEnd(note);
        }, this);
    if (!startToken_.isValid())
        startToken_ = center.addObserver(kQXTransitStartNotification, object, [weak](const platform::Notification& note) {
            if (auto self = weak.lock())
                self->appTransitStart(note);
        }, this);
    // The observers have to be in place before this call, since the transition's notifications can
    // be posted while it runs.
    state->transitStart(QXModeHand);
    state->transitRelease(QX_TRANSIT_TAG);
}

void QXDocument::appTransitStart(const platform::Notification& notification)
{
    (void)notification;
    QXDocumentController::sharedDocumentController().modeDidChange();
}

void QXDocument::appTransitPostEscape(const platform::Notification& notification)
{
    (void)notification;
    // Holds the transition open until the picture has loaded. transitHeld_ pairs each retain with
    // one release, made when the load finishes or is refused. A document that is already loaded
    // takes no hold, because the short path for loaded documents makes no release.
    if (!documentLoaded_ && !transitHeld_) {
        appState()->transitRetain(QX_TRANSIT_TAG);
        transitHeld_ = true;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    // This observer works once. Left in place, it would start the load again on each later mode
    // change.
    if (postEscapeToken_.isValid())
        center.removeObserver(postEscapeToken_);
    postEscapeToken_ = {};
    loadDocument();
}

void QXDocument::appTransitEnd(const platform::Notification& notification)
{
    (void)notification;
    // The look chosen during onboarding comes with the looks catalogue's issue.
    QXDocumentController::sharedDocumentController().modeDidChange();
}

// Runs the load once and wraps it in progress display. A document without a picture completes at
// once, and one that is already loaded only reconnects its processor and restores its history.
void QXDocument::loadDocumentWithCompletion(std::function<void()> completion)
{
    if (originalImagePath_.isEmpty()) {
        if (completion)
            completion();
        return;
    }
    if (documentLoaded_) {
        // The picture is not decoded again; the app state is pointed at this document's processor,
        // since another document may have been the working one.
        appState()->setWorkingProcessor(imageProcessor_);
        historyManager()->restoreHistory();
        if (completion)
            completion();
        return;
    }
    if (progressPending_)
        return; // the first load is running
    progressPending_ = true;
    const bool fullScreen = appState()->currentWindow() && appState()->currentWindow()->isFullScreen();
    std::weak_ptr<QXDocument> weak = weakDocument();
    // In full screen the progress is shown only after two seconds. The timer tests
    // progressPending_ when it fires, so a load that finishes sooner shows no progress at all.
    if (fullScreen) {
        QTimer::singleShot(2000, QCoreApplication::instance(), [weak] {
            if (auto self = weak.lock(); self && self->progressPending_)
                self->showLoadingProgress();
        });
    } else {
        showLoadingProgress();
    }
    // The name contains the object's address, so cancelling it affects this document's operation
    // and not one scheduled by another open document.
    const QString denoising = QStringLiteral("QXDocument.denoising.%1").arg(quintptr(this));
    // This applies to a raw picture opened directly, that is, while the document has no file URL
    // of its own. If the load is still running when the operation fires, the progress title
    // changes.
    if (QXImageUtils::isRawImage(originalImagePath_) && fileURL().isEmpty()) {
        denoisingScheduled_ = true;
        platform::scheduleOperation(denoising, 10.0, [weak] {
            if (auto self = weak.lock(); self && self->progressPending_)
                self->showDenoisingProgress();
        });
    }
    // Runs for a finished and for an overtaken load. A refused picture does not come here, so
    // refuseImage() does the same clean-up itself.
    load([weak, completion, denoising] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Set before the release below: ending the transition can run other handlers, and they
        // must already see the document as loaded.
        self->documentLoaded_ = true;
        if (self->denoisingScheduled_)
            platform::cancelScheduledOperation(denoising);
        self->denoisingScheduled_ = false;
        self->progressPending_ = false;
        self->hideProgress();
        if (self->transitHeld_) {
            // Cleared before the release, so code that runs inside it finds no hold left to
            // release a second time.
            self->transitHeld_ = false;
            self->appState()->transitRelease(QX_TRANSIT_TAG);
        }
        if (completion)
            completion();
    });
}

// The one place here that picks the concrete processor type. With another type kordProcessor()
// would return null, and load() would not decode a picture.
std::shared_ptr<QXImageProcessorProtocol> QXDocument::makeImageProcessorInstance()
{
    return QXKordProcessor::make<QXKordProcessor>();
}

void QXDocument::makeImageProcessor()
{
    // An existing processor is kept, so calling this before each load is harmless.
    if (imageProcessor_)
        return;
    setImageProcessor(makeImageProcessorInstance());
    configureImageProcessor();
}

void QXDocument::configureImageProcessor()
{
    if (!imageProcessor_)
        return;
    // Needed when the history manager existed before the processor, as after reading a package. A
    // manager created by this very call has already been connected inside historyManager().
    imageProcessor_->setHistoryManager(historyManager());
}

QList<QUrl> QXDocument::urlsToLoad()
{
    // Called even when the original file is used, because it also has the history manager cache
    // the picture if no copy exists yet.
    const QUrl cached = cachedUrlForPath(originalImagePath_);
    // The original wins while it is on disk. Once it has been moved or deleted, the cached copy is
    // loaded, so the document can still open.
    if (QFileInfo(originalImagePath_).isFile())
        return {QUrl::fromLocalFile(originalImagePath_)};
    return {cached};
}

QList<QUrl> QXDocument::precachedJpgURLs()
{
    if (precachedJpgPath_.isEmpty())
        return {};
    return {QUrl::fromLocalFile(precachedJpgPath_)};
}

// Starts the decoding and passes the outcome to loadCompleted(). Processor and history manager
// must exist first, as the callback works on both.
void QXDocument::load(std::function<void()> completion)
{
    makeImageProcessor();
    // Keeps the load itself from being recorded as edits. loadCompleted() turns registration back
    // on, both for a loaded picture and for an overtaken load.
    historyManager()->setDisableHistoryRegistration(true);
    platform::NotificationCenter::defaultCenter().postNotificationName(QXDocumentNotifications::loadStarted(), sharedDocument());
    const auto processor = imageProcessor_;
    const auto kord = kordProcessor();
    std::weak_ptr<QXDocument> weak = weakDocument();
    // Without a QXKordProcessor no decoding takes place. loadCompleted() then treats a missing or
    // invalid processor as an overtaken load and any other as a picture that could not be opened.
    if (!kord) {
        loadCompleted(processor, false, std::move(completion));
        return;
    }
    // Remembers which processor this load was started with. If it has been replaced or destroyed
    // by the time the result arrives, loadCompleted() recognizes the load as overtaken.
    std::weak_ptr<QXImageProcessorProtocol> weakProcessor = processor;
    kord->loadImageFromURLsPrecachedJpgURLsUseFastRawLoadInitialInMainCompletionHandler(urlsToLoad(), precachedJpgURLs(), true, true,
        [weak, weakProcessor, completion](const QXImageHandle& image, const QXImageHandle& thumbnail, const QXImageHandle&,
            const QRectF&, const QSizeF&, const QString&) {
            const auto self = weak.lock();
            const auto started = weakProcessor.lock();
            // The document is gone, but the completion is still called so that its owner is not
            // left waiting.
            if (!self) {
                if (completion)
                    completion();
                return;
            }
            // Stored before loadCompleted() announces the load, so listeners that ask for the
            // preview get the processed thumbnail.
            if (image)
                self->setProcessedThumbnail(thumbnail);
            self->loadCompleted(started, image != nullptr, completion);
        });
}

// Handles a picture that cannot be used: tells the user, undoes the progress and the transition
// hold that the normal completion would have undone, and closes the document.
void QXDocument::refuseImage(const QString& message, const QString& informativeText)
{
    QXAlertRequest alert;
    alert.messageText = message;
    alert.informativeText = informativeText;
    alert.buttons = {tr("OK", "Title for OK button")};
    QXDocumentPresenter::shared().runAlert(alert, appState()->currentWindow());
    // Cleared before hiding, so a delayed progress timer that fires later does not show the
    // progress again.
    progressPending_ = false;
    hideProgress();
    if (transitHeld_) {
        transitHeld_ = false;
        appState()->transitRelease(QX_TRANSIT_TAG);
    }
    close();
    // The delay lets the closing finish first. The closure captures nothing of the document, so it
    // works even if the document has been destroyed meanwhile.
    QTimer::singleShot(100, QCoreApplication::instance(), [] {
        if (isPluginMode())
            QXSPluginModeManager::sharedManager().cancelEditImage();
        else
            QXDocumentController::sharedDocumentController().openDocument();
    });
}

// Decides between three outcomes: an overtaken load, which still runs its completion; a refused
// picture, which closes the document; and a usable one, which gets its history and layer names and
// is then announced.
void QXDocument::loadCompleted(const std::shared_ptr<QXImageProcessorProtocol>& processor, bool loaded, std::function<void()> completion)
{
    const auto self = sharedDocument();
    if (!processor || processor != imageProcessor_ || processor->isInvalid()) {
        // Overtaken: the document counts as loaded, so edits must register again.
        historyManager()->setDisableHistoryRegistration(false);
        if (completion)
            completion();
        platform::NotificationCenter::defaultCenter().postNotificationName(QXDocumentNotifications::loadCancelled(), self);
        return;
    }
    const QSizeF canvas = processor->canvasSize();
    if (!loaded) {
        refuseImage(tr("The file \"%1\" could not be opened.").arg(QFileInfo(originalImagePath_).fileName()),
            tr("It may be damaged or use a file format that %1 doesn’t recognize.").arg(QXServiceUtils::applicationName()));
        return;
    }
    // A picture may decode properly and still have a size the application does not accept, so this
    // is checked apart from the decoding result, with its own message.
    if (!QXContentValidationService::isValidImageSize(canvas)) {
        refuseImage(QXContentValidationService::messageTextForMinImageSize(), QXContentValidationService::informativeTextForMinImageSize());
        return;
    }
    QXStatistics::imageDidLoad();
    const auto manager = historyManager();
    // A level is waiting when the history came from a saved document. It is applied while
    // registration is still off, so restoring old steps does not record new ones.
    if (manager->levelOfHistoryNeededToApply() != kQXHistoryLevelNotFound)
        manager->restoreHistory();
    if (const auto kord = kordProcessor()) {
        if (const auto original = kord->originalLowResImage())
            appState()->configureWithOriginalImage(original->CGImage());
    }
    appState()->setWorkingProcessor(processor);
    // Registration returns only after the history has been restored; from here on edits are
    // recorded.
    manager->setDisableHistoryRegistration(false);
    const auto initial = processor->initialLayer();
    // The first layer takes the picture's name if it has none. typeid compares the exact class, so
    // a QXHelDocument renames the layer regardless, while a class derived from it does not.
    if (initial && (initial->name().isEmpty() || typeid(*this) == typeid(QXHelDocument))) {
        // Naming is set-up rather than an edit, so it must not add a step that the user could
        // undo.
        runBlockWithoutHistoryRegistration([&] {
            initial->setName(originalImageName_);
            const auto layers = processor->layers();
            if (!layers.isEmpty() && layers.first())
                layers.first()->setName(originalImageName_);
        });
    }
    // The completion comes before the mode test because it can release the transition hold, and
    // with that the current mode may change.
    if (completion)
        completion();
    const QList<std::uint64_t> editingModes {1, 7, 9, 10, 1001, 1002, 1003, 1005, 1006, 1009};
    // When one of the listed modes is current or is being entered, the active layer also becomes
    // the edited one.
    if (appState()->isCurrentMode(editingModes) || appState()->isToMode(editingModes))
        processor->setEditedLayer(processor->activeLayer());
    // Posted last, so listeners find history, names and edited layer in place. Refused and
    // overtaken loads do not reach it.
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXDocumentDidLoad, self);
}

void QXDocument::showLoadingProgress()
{
    QXProgress::beginProgressForWindowTitle(appState()->currentWindow(), tr("Loading..."));
}

// Changes the title on the window's progress instead of beginning another one, so the single end
// call in hideProgress() is enough.
void QXDocument::showDenoisingProgress()
{
    QXProgress::setTitleForWindow(tr("RAW Processing..."), appState()->currentWindow());
}

void QXDocument::hideProgress()
{
    QXProgress::endProgressForWindowAnimated(appState()->currentWindow(), false);
}

// MARK: package

bool QXDocument::isWinCompatibleEnabled()
{
    return defaults().boolForKey(kQXWinCompatibleDocumentKey);
}

std::shared_ptr<QXFileWrapper> QXDocument::fileWrapperOfTypeError(const QString& type, platform::Error* error)
{
    (void)error;
    // A choice stored in the document wins over the user default. A document saved with the option
    // off keeps it off even when the default is on.
    const auto option = [](std::optional<bool> own, const QString& key) {
        if (own)
            return *own;
        return defaults().boolForKey(key);
    };
    return fileWrapperOfTypeSaveHistoryRemoveOriginalCachedTexturesRemoveCachedOrigImageError(type,
        option(needSaveFullHistory_, kQXSaveHistoryToDocumentKey), option(deleteOrigResources_, kQXDeleteOrigResourcesKey), false, error);
}

// Builds the package in memory: Contents holds the History folder, Info.plist, PkgInfo and
// Thumbnail. It works on the main manager even while an alternate one is in use.
std::shared_ptr<QXFileWrapper> QXDocument::fileWrapperOfTypeSaveHistoryRemoveOriginalCachedTexturesRemoveCachedOrigImageError(
    const QString& type, bool saveHistory, bool removeOriginalCachedTextures, bool removeCachedOrigImage, platform::Error* error)
{
    (void)type;
    if (!historyManager_)
        historyManager();
    const auto manager = historyManager_;
    // Must come before the dictionary and the folder are read, so that both contain the latest
    // state.
    manager->saveCurrentSatateIfNeaded();
    const QVariantMap history = withPlainTextureNames(manager->historyDictWithResourcesDataFullHistory(false, saveHistory));

    auto package = QXFileWrapper::directoryWrapper();
    auto contents = QXFileWrapper::directoryWrapper();
    contents->setPreferredFilename(QStringLiteral("Contents"));

    QString historyFolder;
    // With full history, the manager's whole folder is packed. Otherwise a one-step folder is
    // prepared on demand and packed in its place.
    if (saveHistory) {
        historyFolder = manager->historyPath();
    } else {
        manager->makeOneStepHistoryFolderIfNeaded();
        historyFolder = manager->oneStepHistoryPath();
    }
    platform::Error readError;
    auto historyWrapper = QXFileWrapper::readFromPath(historyFolder, &readError);
    if (!historyWrapper || !historyWrapper->isDirectory()) {
        platform::setError(error, kQXDocumentErrorDomain, 20, QStringLiteral("The history could not be read: %1").arg(readError.message));
        return nullptr;
    }
    historyWrapper->setPreferredFilename(QStringLiteral("History"));
    const QVariantMap textures = history.value(kCachedTexturesDictKey).toMap();
    if (auto resources = historyWrapper->childNamed(QStringLiteral("resources")); resources && resources->isDirectory()) {
        // Drops the cached textures but keeps files with the suffix dcp in any letter case:
        // "photo.tif" goes and "camera.DCP" stays.
        if (removeOriginalCachedTextures) {
            for (const QVariant& name : textures) {
                if (QFileInfo(name.toString()).suffix().compare(QStringLiteral("dcp"), Qt::CaseInsensitive) != 0)
                    resources->removeFileWrapperNamed(name.toString());
            }
        } else if (removeCachedOrigImage) {
            // The dictionary maps source paths to cached names, so the original path finds the one
            // file to remove. Without an entry nothing is removed.
            const QString name = textures.value(originalImagePath_).toString();
            if (!name.isEmpty())
                resources->removeFileWrapperNamed(name);
        }
    }
    contents->addFileWrapper(historyWrapper);

    // The bundled file serves as a template, and the document's values are laid over it. The short
    // version stored here decides on reading whether temperature and tint are migrated.
    QVariantMap info = platform::readPropertyListFile(QXAppBundle::pathForResource(QStringLiteral("DocumentBundleInfo/Info"), QStringLiteral("plist"))).toMap();
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) {
        info.insert(kShortVersionKey, version);
        info.insert(kBundleVersionKey, version);
    }
    if (!QCoreApplication::organizationDomain().isEmpty())
        info.insert(kMainBundleIdentifierKey, QCoreApplication::organizationDomain());
    info.insert(kQXHistoryDictKey, history);
    // More than a record: on reading, this path is also the key that finds the cached original in
    // the texture dictionary.
    info.insert(kQXOriginalImagePathKey, originalImagePath_);
    info.insert(kQXSaveHistoryToDocumentKey, saveHistory);
    info.insert(kQXDeleteOrigResourcesKey, removeOriginalCachedTextures);
    // Inserted after the standard entries, so an additional property with the same key replaces
    // the standard one.
    const QVariantMap additional = additionalProperties();
    for (auto it = additional.constBegin(); it != additional.constEnd(); ++it)
        info.insert(it.key(), it.value());
    // Prefers the render made for this save and falls back to the preview. If both are null, the
    // package gets neither a thumbnail file nor a thumbnail size.
    const QImage thumbnail = !quickLookThumbnail_.isNull() ? quickLookThumbnail_ : preview();
    if (!thumbnail.isNull())
        info.insert(kQXQuickLookThumbnailSizeKey, sizeString(thumbnail.size()));
    platform::Error plistError;
    const QByteArray infoData = platform::propertyListToData(info, platform::PropertyListFormat::Xml, &plistError);
    if (infoData.isEmpty()) {
        platform::setError(error, kQXDocumentErrorDomain, 21, QStringLiteral("The document information could not be written: %1").arg(plistError.message));
        return nullptr;
    }
    contents->removeFileWrapperNamed(QStringLiteral("Info.plist"));
    contents->addRegularFileWithContents(infoData, QStringLiteral("Info.plist"));

    contents->removeFileWrapperNamed(QStringLiteral("PkgInfo"));
    QFile pkgInfo(QXAppBundle::pathForResource(QStringLiteral("DocumentBundleInfo/PkgInfo"), QString()));
    // A missing resource is logged and does not stop the save, unlike an unreadable history or
    // unwritable information.
    if (pkgInfo.open(QIODevice::ReadOnly))
        contents->addRegularFileWithContents(pkgInfo.readAll(), QStringLiteral("PkgInfo"));
    else
        QX_LOG(QStringLiteral("no PkgInfo resource: %1").arg(pkgInfo.fileName()));

    if (!thumbnail.isNull()) {
        contents->removeFileWrapperNamed(QStringLiteral("Thumbnail"));
        contents->addRegularFileWithContents(jpegData(thumbnail, 80), QStringLiteral("Thumbnail"));
    }
    package->addFileWrapper(contents);
    documentFileWrapper_ = package;
    // The saved level is marked only once the package is in place (writeToURLOfTypeError).
    return package;
}

bool QXDocument::readFromFileWrapperOfTypeError(const std::shared_ptr<QXFileWrapper>& wrapper, const QString& type, platform::Error* error)
{
    return readFromFileWrapperOfTypeReplaceOrigImgResourceHistoryWithImageAtPathError(wrapper, type, QString(), error);
}

// Reads a package, or a flat file through readFromDataOfTypeError(). A replacement path makes the
// document use another picture in place of the stored original; an empty one keeps the original.
bool QXDocument::readFromFileWrapperOfTypeReplaceOrigImgResourceHistoryWithImageAtPathError(
    const std::shared_ptr<QXFileWrapper>& wrapper, const QString& type, const QString& replacementPath, platform::Error* error)
{
    if (type != kDocumentType || !wrapper)
        return platform::setError(error, kQXDocumentErrorDomain, 30, QStringLiteral("Not a document of this application"));
    if (!wrapper->isDirectory())
        return readFromDataOfTypeError(wrapper->regularFileContents(), type, error);

    // Failures below are collected in this flag instead of returning at once, so whatever else can
    // be read, such as the thumbnail, is still taken.
    bool result = true;
    const auto infoFile = wrapper->childAtPath(QStringLiteral("Contents/Info.plist"));
    QVariantMap info;
    if (infoFile && infoFile->isRegularFile())
        info = platform::propertyListFromData(infoFile->regularFileContents()).toMap();
    if (info.isEmpty()) {
        result = platform::setError(error, kQXDocumentErrorDomain, 31, QStringLiteral("The document has no readable information"));
    } else {
        const QVariantMap history = withPlainTextureNames(info.value(kQXHistoryDictKey).toMap());
        // A document without history gets a fresh manager; one that already has steps has the
        // package's steps added. The history is applied without restoring it, since no picture is
        // loaded yet; loadCompleted() restores it later.
        if (!historyManager_ || historyManager_->isHistoryClear()) {
            auto manager = newHistoryManager();
            manager->applyHistoryDictRestoreHistory(history, false);
            setHistoryManager(manager);
        } else {
            historyManager_->addHistoryStepsFromInfoDict(history);
        }
        const QString originalPath = info.value(kQXOriginalImagePathKey).toString();
        const auto historyFolder = wrapper->childAtPath(QStringLiteral("Contents/History"));
        if (historyFolder && historyFolder->isDirectory()) {
            // Asked only after the manager has been installed above, so the files are merged into
            // the folder of the manager now in use.
            const QString folder = historyManager_->historyPath();
            result = mergeWrapperIntoFolder(*historyFolder, folder);
            if (!result)
                platform::setError(error, kQXDocumentErrorDomain, 32, QStringLiteral("The history could not be copied"));
            // Looked up under the stored path, not the replacement, because that is the key the
            // dictionary was saved with.
            const QString cachedName = history.value(kCachedTexturesDictKey).toMap().value(originalPath).toString();
            // Puts the replacement under the cached original's name, so history entries that refer
            // to it keep working. If the original was cached as "a1.jpg", the picture is copied to
            // resources/a1.jpg.
            if (!replacementPath.isEmpty() && !originalPath.isEmpty() && platform::isPlainFileName(cachedName)) {
                const QString target = QStringLiteral("%1/resources/%2").arg(folder, cachedName);
                QDir().mkpath(folder + QStringLiteral("/resources"));
                // QFile::copy does not overwrite an existing file, so the old cached picture has
                // to go first.
                QFile::remove(target);
                if (!QFile::copy(replacementPath, target))
                    QX_LOG(QStringLiteral("![[NSFileManager defaultManager] copyItemAtURL:%1 toURL:%2 error:%3]")
                               .arg(QUrl::fromLocalFile(replacementPath).toString(), QUrl::fromLocalFile(target).toString(), QStringLiteral("copy failed")));
            }
        }
        readAddtionalPropertiesInfo(info);
        // Comes after the manager is installed, because the migration works on its steps.
        migrateToNormalizedTemperatureAndTintDocumentWithBundleVersion(info.value(kShortVersionKey).toString());
        if (!originalPath.isEmpty()) {
            const QString path = replacementPath.isEmpty() ? originalPath : replacementPath;
            // Path and name are set directly, since setURLOfType() leaves a path that is already
            // there untouched.
            setOriginalImagePath(path);
            // A document may come from another platform, where the path uses other separators, so
            // such paths are split by their own helper.
            setOriginalImageName(isWinPath(path) ? lastWinPathComponent(path) : path.section(QLatin1Char('/'), -1));
            setURLOfType(QUrl::fromLocalFile(path), type);
        }
        // A missing key leaves the option unset, and saving then follows the user default.
        if (info.contains(kQXSaveHistoryToDocumentKey))
            needSaveFullHistory_ = info.value(kQXSaveHistoryToDocumentKey).toBool();
        if (info.contains(kQXDeleteOrigResourcesKey))
            deleteOrigResources_ = info.value(kQXDeleteOrigResourcesKey).toBool();
    }
    // Outside the branch above, so a package with unreadable information can still supply a
    // preview.
    const auto thumbnail = wrapper->childAtPath(QStringLiteral("Contents/Thumbnail"));
    if (thumbnail && thumbnail->isRegularFile() && !thumbnail->regularFileContents().isEmpty()) {
        const QImage image = QImage::fromData(thumbnail->regularFileContents());
        if (!image.isNull())
            setPreview(image);
    }
    return result;
}

// Reads the flat form, which is a property list alone with no history files to copy. It installs a
// new manager each time, where the package reader adds to an existing history.
bool QXDocument::readFromDataOfTypeError(const QByteArray& data, const QString& type, platform::Error* error)
{
    if (type != kDocumentType)
        return platform::setError(error, kQXDocumentErrorDomain, 30, QStringLiteral("Not a document of this application"));
    platform::Error plistError;
    const QVariant plist = platform::propertyListFromData(data, &plistError);
    if (plist.typeId() != QMetaType::QVariantMap)
        return platform::setError(error, kQXDocumentErrorDomain, 33, QStringLiteral("The document is damaged"));
    const QVariantMap info = plist.toMap();
    auto manager = newHistoryManager();
    manager->applyHistoryDictRestoreHistory(withPlainTextureNames(info.value(kQXHistoryDictKey).toMap()), false);
    setHistoryManager(manager);
    const QString originalPath = info.value(kQXOriginalImagePathKey).toString();
    if (!originalPath.isEmpty())
        setURLOfType(QUrl::fromLocalFile(originalPath), type);
    return true;
}

// Compares the version with 1.2.1 number by number; the first difference decides. "1.2" counts as
// 1.2.0 and needs the migration, while "1.10" does not, because 10 is greater than 2. A missing
// version is treated as old, and parts after the third are ignored.
bool QXDocument::versionNeedsNormalizedTemperatureAndTint(const QString& version)
{
    if (version.isEmpty())
        return true;
    const QStringList parts = version.split(QLatin1Char('.'));
    const int reference[3] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        // toInt() yields 0 for text that is not a number, so such a part is treated like a missing
        // one.
        const int component = i < parts.size() ? parts.at(i).trimmed().toInt() : 0;
        if (component != reference[i])
            return component < reference[i];
    }
    return false;
}

void QXDocument::migrateToNormalizedTemperatureAndTintDocumentWithBundleVersion(const QString& version)
{
    if (versionNeedsNormalizedTemperatureAndTint(version))
        historyManager()->migrateToNormalizedTemperatureAndTint();
}

// MARK: saving

void QXDocument::saveDocument()
{
    if (!showAlertBeforeSaving())
        return;
    // Removes the thumbnail of an earlier save. If the new render fails, the package then falls
    // back to the preview instead of an old picture.
    quickLookThumbnail_ = QImage();
    applyChangesBeforeAction({QXDocumentActionSave, 0});
}

void QXDocument::saveDocumentAs()
{
    if (!showAlertBeforeSaving())
        return;
    applyChangesBeforeAction({QXDocumentActionSaveAs, 0});
}

// Every type and operation gets the same extension, as there is a single native format.
QString QXDocument::fileNameExtensionForTypeSaveOperation(const QString& type, QXSaveOperationType operation) const
{
    (void)type;
    (void)operation;
    return kDocumentExtension;
}

void QXDocument::printDocument()
{
    applyChangesBeforeAction({QXDocumentActionPrint, 0});
}

// Runs an action that had to wait for hand mode. The tag matters only to the plugin action.
void QXDocument::performAction(QXDocumentActionStruct action)
{
    switch (action.action) {
    case QXDocumentActionSave:
        platformSaveDocument();
        break;
    case QXDocumentActionSaveAs:
        platformSaveDocumentAs();
        break;
    case QXDocumentActionPrint:
        printDocumentHandler();
        break;
    case QXDocumentActionPlugin:
        launchPluginForMenuItem(action.tag);
        break;
    default:
        break;
    }
}

// In hand mode the action runs before this method returns; otherwise it runs later, when the
// transition has ended.
void QXDocument::applyChangesBeforeAction(QXDocumentActionStruct action)
{
    if (appState()->isCurrentMode({QXModeHand}))
        performAction(action);
    else
        performTransitToHandBeforeAction(action);
}

void QXDocument::performTransitToHandBeforeAction(QXDocumentActionStruct action)
{
    // There is room for one waiting action: a second request made during the transition replaces
    // the first.
    documentActionStruct_ = action;
    auto& center = platform::NotificationCenter::defaultCenter();
    if (!actionEndToken_.isValid()) {
        std::weak_ptr<QXDocument> weak = weakDocument();
        actionEndToken_ = center.addObserver(kQXTransitEndNotification, platform::NotificationObject(appState()),
            [weak](const platform::Notification&) {
                if (auto self = weak.lock())
                    self->onTransitEndNotification();
            },
            this);
    }
    appState()->transitStart(QXModeHand);
    appState()->transitRelease(QX_TRANSIT_TAG);
}

void QXDocument::onTransitEndNotification()
{
    // A transition that ends in another mode leaves the action and the observer waiting for one
    // that ends in hand mode.
    if (!appState()->isCurrentMode({QXModeHand}))
        return;
    if (actionEndToken_.isValid())
        platform::NotificationCenter::defaultCenter().removeObserver(actionEndToken_);
    // Token and action are cleared before the action runs, so an action that itself needs a
    // transition can register anew without being overwritten here.
    actionEndToken_ = {};
    const QXDocumentActionStruct action = documentActionStruct_;
    documentActionStruct_ = {};
    performAction(action);
}

// Shows the notice once per user and returns whether saving may go on.
bool QXDocument::showAlertBeforeSaving()
{
    if (defaults().boolForKey(kQXSaveWarningWasShowKey))
        return true;
    // Set before the alert runs, so cancelling counts as having seen it and the next save proceeds
    // without asking.
    defaults().setBoolForKey(true, kQXSaveWarningWasShowKey);
    defaults().synchronize();
    QXAlertRequest alert;
    alert.messageText = tr("Important notice!");
    alert.informativeText = tr("\"Save As...\" will save your image as .%1 (<AppName> native format). This will save the progress, all "
                               "layers separately and will let you continue editing the same image.\n\nIf you are finished with editing "
                               "and want to keep the file as it is, go to \"Export\" and save image in traditional format (.png, .tiff, "
                               ".jpeg, etc).")
                                .arg(fileNameExtensionForTypeSaveOperation(fileType().isEmpty() ? kDocumentType : fileType(), QXSaveOperation))
                                .replace(QStringLiteral("<AppName>"), QStringLiteral("Heliant HDR"));
    alert.buttons = {tr("Continue"), tr("Cancel")};
    return QXDocumentPresenter::shared().runAlert(alert, firstWindow()) == kQXAlertFirstButtonReturn;
}

bool QXDocument::prepareSavePanel(QXSavePanelRequest& panel)
{
    const bool answer = QXPlatformDocument::prepareSavePanel(panel);
    // Strips only the last extension from the suggested name: "photo.v2.abc" becomes "photo.v2".
    panel.nameFieldStringValue = QFileInfo(panel.nameFieldStringValue).completeBaseName();
    if (!lastSavedFileDirectoryURL().isEmpty())
        panel.directoryURL = lastSavedFileDirectoryURL();
    historyManager()->saveCurrentSatateIfNeaded();
    return answer;
}

// Renders a fresh thumbnail first, then lets the base class write the package. The progress begun
// here is ended in each path, including the one where the document has gone.
void QXDocument::saveToURLOfTypeForSaveOperationCompletionHandler(const QUrl& url, const QString& type,
    QXSaveOperationType operation, SaveCompletion completion)
{
    // Only saving under a chosen location updates the remembered folder; a plain save leaves it as
    // it was.
    if (operation == QXSaveAsOperation || operation == QXSaveToOperation)
        setLastSavedFileDirectoryURL(QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath()));
    QWidget* window = appState()->currentWindow();
    QXProgress::beginProgressForWindowTitle(window, tr("Saving document..."));
    (void)type;
    const QString saveType = kDocumentType;
    std::weak_ptr<QXDocument> weak = weakDocument();
    // QPointer turns null if the window is destroyed during the save, so the closures do not keep
    // a dangling pointer.
    QPointer<QWidget> progressWindow = window;
    auto save = [weak, url, saveType, operation, completion, progressWindow] {
        const auto self = weak.lock();
        if (!self) {
            QXProgress::endProgressForWindow(progressWindow);
            return;
        }
        // The qualified call reaches the base class's writing; an unqualified one would enter this
        // method again.
        self->QXPlatformDocument::saveToURLOfTypeForSaveOperationCompletionHandler(url, saveType, operation,
            [completion, progressWindow](const platform::Error& error) {
                if (completion)
                    completion(error);
                QXProgress::endProgressForWindow(progressWindow);
            });
    };
    const auto kord = kordProcessor();
    if (!kord) {
        save();
        return;
    }
    // A fresh low-resolution render becomes the package's thumbnail.
    kord->processLowResAndClampResultWithCompletionHandler(
        [weak, save](const QXImageHandle& image, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&, const QString&) {
            // A failed render does not stop the save, which then goes on without a new thumbnail.
            if (const auto self = weak.lock(); self && image) {
                const auto oriented = self->imageProcessor_ ? image->imageByApplyingOrientation(int(self->imageProcessor_->orientation())) : image;
                self->quickLookThumbnail_ = (oriented ? oriented : image)->CGImage();
            }
            save();
        });
}

bool QXDocument::writeToURLOfTypeError(const QUrl& url, const QString& type, platform::Error* error)
{
    if (!QXPlatformDocument::writeToURLOfTypeError(url, type, error))
        return false;
    // The base class writes the package first and the helper then zips what lies at that URL, so
    // the order cannot be changed. If zipping fails, the document keeps its unsaved state.
    if (isWinCompatibleEnabled() && !QXZipArchiveHelper::zipDocumentAtURL(url))
        return platform::setError(error, kQXDocumentErrorDomain, 40,
            QStringLiteral("The document was saved as a package, but its compatible form could not be written."));
    // Only now is the saved level the current one.
    if (historyManager_)
        historyManager_->setLastSavedLevel(historyManager_->currentLevelOfHistory());
    return true;
}

void QXDocument::presentError(const platform::Error& error)
{
    QXAlertRequest alert;
    alert.messageText = tr("The document \"%1\" could not be saved.").arg(displayName());
    alert.informativeText = error.message;
    alert.buttons = {tr("OK", "Title for OK button")};
    QXDocumentPresenter::shared().runAlert(alert, appState()->currentWindow());
}

// MARK: export

bool QXDocument::canExportToImage() const
{
    return documentLoaded_ && QXDocumentController::sharedDocumentController().canShare();
}

// Asks for a target, renders the picture and writes it as JPEG once the render arrives.
void QXDocument::exportToImage()
{
    if (!canExportToImage())
        return;
    QXSavePanelRequest panel;
    panel.directoryURL = lastSavedFileDirectoryURL();
    panel.nameFieldStringValue = originalImagePath_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(originalImagePath_).completeBaseName();
    panel.allowedExtensions = {QStringLiteral("jpg")};
    QUrl url = QXDocumentPresenter::shared().runSavePanel(panel, firstWindow());
    if (url.isEmpty())
        return;
    QString path = url.toLocalFile();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The extension is added, not replaced: "photo.png" becomes "photo.png.jpg". "photo.JPEG"
    // stays as it is, since the suffix was lowercased for the comparison.
    if (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg"))
        path += QStringLiteral(".jpg");
    setLastSavedFileDirectoryURL(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    std::weak_ptr<QXDocument> weak = weakDocument();
    // The empty size asks for the picture's own size, and the depth is 8 because the JPEG is
    // written with 8-bit samples.
    generateImageForExportNewSizeColorSpaceDepth([weak, path](const QImage& image) {
        const auto self = weak.lock();
        if (!self || image.isNull())
            return;
        platform::Error error;
        if (self->exportImageToPath(path, &error))
            QXStatistics::recordEvent(QStringLiteral("exportedToImage"));
        else
            self->QXPlatformDocument::presentError(error);
    }, QSizeF(), 0, 8);
}

// Writes the last render, so a generate call must have succeeded before, with no processor state
// change since. The data goes to a temporary file first, and a failed encoding leaves an existing
// file at the path untouched.
bool QXDocument::exportImageToPath(const QString& path, platform::Error* error)
{
    if (exportImage_.isNull())
        return platform::setError(error, kQXDocumentErrorDomain, 50, QStringLiteral("There is no rendered image to export"));
    // The view below points into this image's pixels, so the image must stay alive and unchanged
    // until writeJpeg() returns.
    const QImage rgb = exportImage_.convertToFormat(QImage::Format_RGB888);
    kord::RasterView view;
    view.width = rgb.width();
    view.height = rgb.height();
    view.channels = 3;
    view.type = kord::SampleType::UInt8;
    view.data = rgb.constBits();
    // Qt pads each row to a multiple of four bytes, so the row length can exceed width times
    // three: a row 5 pixels wide has 15 bytes of pixels but takes 16.
    view.rowBytes = std::size_t(rgb.bytesPerLine());
    const QFileInfo info(path);
    // The temporary file lies in the target's folder, so the rename stays on one volume. The
    // unique part keeps simultaneous exports to the same name apart.
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".exporting-") + platform::uuidString() + QStringLiteral(".jpg");
    const kord::Status status = kord::writeJpeg(temporary.toStdString(), view);
    if (!status.ok()) {
        QFile::remove(temporary);
        return platform::setError(error, kQXDocumentErrorDomain, 51, QString::fromStdString(status.message()));
    }
    // QFile::rename does not replace an existing file, so the old one is removed, but only after
    // the new one has been written in full.
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return platform::setError(error, kQXDocumentErrorDomain, 52, QStringLiteral("Cannot write %1").arg(path));
    }
    return true;
}

// Renders at full quality and keeps the result in exportImage_, where both exportImageToPath() and
// the print operation look for it. The completion gets a null image if there is no suitable
// processor.
void QXDocument::generateImageForExportNewSizeColorSpaceDepth(std::function<void(const QImage&)> completion, const QSizeF& newSize,
    int colorSpace, int depth)
{
    const auto kord = kordProcessor();
    if (!kord) {
        if (completion)
            completion(QImage());
        return;
    }
    std::weak_ptr<QXDocument> weak = weakDocument();
    auto done = [weak, completion](const QXImageHandle& image, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&,
                    const QString&) {
        const auto self = weak.lock();
        if (!self)
            return;
        // Stored before the completion runs, because the completion in exportToImage() reads this
        // member. A failed render clears the earlier image.
        self->exportImage_ = image ? image->CGImage() : QImage();
        if (completion)
            completion(self->exportImage_);
    };
    // An empty size, such as a default QSizeF, selects the variant without resizing.
    if (newSize.isEmpty())
        kord->processFullSizeImageWithColorspaceDepthCompletionHandler(colorSpace, depth, done);
    else
        kord->processFullSizeImageWithColorspaceNewSizeDepthCompletionHandler(colorSpace, newSize, depth, done);
}

// MARK: print

void QXDocument::printDocumentHandler()
{
    std::weak_ptr<QXDocument> weak = weakDocument();
    generateImageForExportNewSizeColorSpaceDepth([weak](const QImage&) {
        // Deferred to the next pass of the event loop, so the render callback has returned before
        // printing begins.
        QTimer::singleShot(0, QCoreApplication::instance(), [weak] {
            if (auto self = weak.lock())
                self->QXPlatformDocument::printDocument();
        });
    }, imageProcessor_ ? imageProcessor_->imageSize() : QSizeF(), 0, 16);
}

// Returns the widest of the four unprintable edges. On 595 by 842 paper with a printable area of
// 559 by 800 at (18, 20), the edges are 18 left, 20 bottom, 18 right and 22 top, so the result is
// 22.
double QXDocument::printMarginForPrintInfo(const QXPrintInfo& info)
{
    const QRectF bounds = info.imageablePageBounds;
    const double left = bounds.x();
    const double bottom = bounds.y();
    const double right = info.paperSize.width() - bounds.width() - bounds.x();
    const double top = info.paperSize.height() - bounds.height() - bounds.y();
    return std::max({left, bottom, right, top});
}

std::shared_ptr<QXPrintOperation> QXDocument::printOperationWithSettingsError(const QVariantMap& settings, platform::Error* error)
{
    (void)settings;
    if (exportImage_.isNull()) {
        platform::setError(error, QStringLiteral("com.zantrow.corvane"), -1, tr("Print error"));
        return nullptr;
    }
    // A reference, so the settings below stay in the document's print information for the next
    // print.
    QXPrintInfo& info = printInfo();
    // Without a paper size, nothing has been set up yet and the default printer's values are
    // taken. A page set-up made earlier is kept.
    if (info.paperSize.isEmpty()) {
        QPrinter printer;
        info = QXPrintInfo::fromPrinter(printer);
    }
    info.horizontallyCentered = true;
    info.verticallyCentered = true;
    const double margin = printMarginForPrintInfo(info);
    // The same margin on all sides keeps the centered picture inside the printable area even where
    // the printer's own edges differ.
    info.leftMargin = info.rightMargin = info.topMargin = info.bottomMargin = margin;
    // One page in each direction, so the picture is not spread over several sheets.
    info.horizontalPagination = 1;
    info.verticalPagination = 1;
    auto operation = std::make_shared<QXPrintOperation>(exportImage_, info);
    operation->setPhotoJobStyle(true);
    operation->setShowsOrientationOption(true);
    return operation;
}
