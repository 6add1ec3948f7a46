#pragma once

// The document of the application: the main model of a document window. It owns the
// application state, the history, the image processor and the package it was read from
// or last saved as. Main thread only.

#include "app/Application/Document/QXMainModelProtocol.h"
#include "app/Application/Document/QXPlatformDocument.h"
#include "app/Service/Services/QXAppStateService.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QXKordProcessor;

// The package type and its extension.
inline const QString kDocumentType = QStringLiteral("com.helianthdr2019.hlx");
inline const QString kDocumentExtension = QStringLiteral("hlx");

inline const QString QXMainModelDidChangeHistoryManagerNotification = QStringLiteral("QXMainModelDidChangeHistoryManagerNotification");
inline const QString kQXProcessedThumbnailDidChange = QStringLiteral("kQXProcessedThumbnailDidChange");
inline const QString kQXMainModelOriginalImageNameDidChange = QStringLiteral("kQXMainModelOriginalImageNameDidChange");
inline const QString kQXOnboardingAutoCompleteNotification = QStringLiteral("kQXOnboardingAutoCompleteNotification");

// User-default keys of the document.
inline const QString kQXLastSavedFileDirectoryKey = QStringLiteral("QXLastSavedFileDirectory");
inline const QString kQXHasLaunchedOnceKey = QStringLiteral("QXHasLaunchedOnce");
inline const QString kQXSaveHistoryToDocumentKey = QStringLiteral("QXSaveHistoryToDocument");
inline const QString kQXDeleteOrigResourcesKey = QStringLiteral("QXdeleteOrigResources");
inline const QString kQXWinCompatibleDocumentKey = QStringLiteral("QXWinCompatibleDocumentKey");
inline const QString kQXSaveWarningWasShowKey = QStringLiteral("QXSaveWarningWasShowKey");

// Keys of the package's "Contents/Info.plist".
inline const QString kQXHistoryDictKey = QStringLiteral("QXHistoryDict");
inline const QString kQXOriginalImagePathKey = QStringLiteral("QXOriginalImagePath");
inline const QString kQXQuickLookThumbnailSizeKey = QStringLiteral("QXQuickLookThumbnailSize");

// Actions that wait for the plain editing mode.
enum QXDocumentAction : std::uint64_t {
    QXDocumentActionNone = 0,
    QXDocumentActionSave = 1,
    QXDocumentActionSaveAs = 2,
    QXDocumentActionPrint = 3,
    QXDocumentActionPlugin = 4,
};
struct QXDocumentActionStruct {
    std::uint64_t action = QXDocumentActionNone;
    std::int64_t tag = 0;
    bool operator==(const QXDocumentActionStruct&) const = default;
};

class QXDocument : public QXPlatformDocument, public QXMainModelProtocol, public QXAppStateDelegateProtocol {
public:
    QXDocument();
    ~QXDocument() override;

    std::shared_ptr<QXDocument> sharedDocument() { return std::static_pointer_cast<QXDocument>(shared_from_this()); }
    std::weak_ptr<QXDocument> weakDocument() { return sharedDocument(); }

    // MARK: class operations
    static bool autosavesInPlace() { return false; }
    // The extensions of the declared document types named `typeName` (of all when empty).
    static QStringList allowedExtensionsForDocumentType(const QString& typeName);
    // The window controller for documents; made by the factory set here when there is none.
    using WindowControllerFactory = std::function<std::shared_ptr<QXWindowControllerProtocol>()>;
    static void setMainDocumentControllerFactory(WindowControllerFactory factory);
    static std::shared_ptr<QXWindowControllerProtocol> createMainDocumentController();
    static std::shared_ptr<QXWindowControllerProtocol> sharedWindowController();
    static bool hasSharedWindowController();
    static void dropSharedWindowController();
    // Whether the onboarding screens were shown; a document opened before waits to load.
    // Without a provider they count as shown.
    static void setOnboardingAlreadyShownProvider(std::function<bool()> provider);
    static bool onboardingAlreadyShown();

    // MARK: per-document objects (made on first use)
    std::shared_ptr<QXAppStateService> appState();
    std::shared_ptr<QXHistoryManagerProtocol> historyManager();
    // The own manager, never a tool's alternate one; null before it is made.
    std::shared_ptr<QXHistoryManagerProtocol> ownHistoryManager() const { return historyManager_; }
    void setHistoryManager(const std::shared_ptr<QXHistoryManagerProtocol>& manager);
    std::shared_ptr<QXHistoryManagerProtocol> alternateHistoryManager() const { return alternateHistoryManager_; }
    void setAlternateHistoryManager(const std::shared_ptr<QXHistoryManagerProtocol>& manager);
    std::shared_ptr<QXHistoryManagerProtocol> newHistoryManager() const;
    std::shared_ptr<QXMainProtocol> mainViewController();

    std::shared_ptr<QXImageProcessorProtocol> imageProcessor() const { return imageProcessor_; }
    void setImageProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor);
    // The processor as the engine processor it is, when it is one.
    std::shared_ptr<QXKordProcessor> kordProcessor() const;

    std::shared_ptr<QXImageProtocol> processedThumbnail() const { return processedThumbnail_; }
    void setProcessedThumbnail(const std::shared_ptr<QXImageProtocol>& thumbnail);
    QImage quickLookThumbnail() const { return quickLookThumbnail_; }
    void setQuickLookThumbnail(const QImage& image) { quickLookThumbnail_ = image; }
    // The processed thumbnail, else a thumbnail of the original file (100), else null.
    QImage preview();
    void setPreview(const QImage& image) { preview_ = image; previewMade_ = true; }

    QString originalImagePath() const { return originalImagePath_; }
    void setOriginalImagePath(const QString& path);
    QUrl originalImageURL() const;
    QString originalImageName() const { return originalImageName_; }
    void setOriginalImageName(const QString& name);
    QString precachedJpgPath() const { return precachedJpgPath_; }
    void setPrecachedJpgPath(const QString& path) { precachedJpgPath_ = path; }
    // Metadata of the original without its orientation; empty when unreadable, nullopt without a path.
    std::optional<QVariantMap> imageProperties();

    std::optional<bool> needSaveFullHistory() const { return needSaveFullHistory_; }
    void setNeedSaveFullHistory(std::optional<bool> value) { needSaveFullHistory_ = value; }
    std::optional<bool> deleteOrigResources() const { return deleteOrigResources_; }
    void setDeleteOrigResources(std::optional<bool> value) { deleteOrigResources_ = value; }
    bool documentLoaded() const { return documentLoaded_; }
    bool isShowUserOboarding() const { return true; }
    QXDocumentActionStruct documentActionStruct() const { return documentActionStruct_; }
    std::shared_ptr<QXFileWrapper> documentFileWrapper() const { return documentFileWrapper_; }

    // MARK: services
    QUrl lastSavedFileDirectoryURL();
    void setLastSavedFileDirectoryURL(const QUrl& url);
    QUrl cachedUrlForPath(const QString& path);
    QUrl cachedUrlForUrl(const QUrl& url) { return cachedUrlForPath(url.toLocalFile()); }
    void runBlockWithoutHistoryRegistration(const std::function<void()>& block);
    bool hasChanges() const;
    void resetChanges();
    bool isDocumentEdited() const override;
    void reactionMark(int uiId) override;

    // MARK: window
    void makeWindowControllers() override;
    void addWindowController(const std::shared_ptr<QXWindowControllerProtocol>& controller) override;
    void setDisplayName(const QString& name) override;
    void close() override;

    // MARK: loading
    void setURLOfType(const QUrl& url, const QString& typeName);
    void setURL(const QUrl& url) { setURLOfType(url, QString()); }
    void loadModel();
    virtual void loadDocument() { loadDocumentWithCompletion(nullptr); }
    void loadDocumentWithCompletion(std::function<void()> completion);
    void load(std::function<void()> completion);
    virtual void appTransitStart(const platform::Notification& notification);
    virtual void appTransitPostEscape(const platform::Notification& notification);
    virtual void appTransitEnd(const platform::Notification& notification);
    virtual void showLoadingProgress();
    virtual void showDenoisingProgress();
    virtual void hideProgress();
    virtual QList<QUrl> urlsToLoad();
    virtual QList<QUrl> precachedJpgURLs();
    virtual std::shared_ptr<QXImageProcessorProtocol> makeImageProcessorInstance();
    virtual void configureImageProcessor();
    void makeImageProcessor();

    // MARK: package
    std::shared_ptr<QXFileWrapper> fileWrapperOfTypeError(const QString& type, platform::Error* error) override;
    std::shared_ptr<QXFileWrapper> fileWrapperOfTypeSaveHistoryRemoveOriginalCachedTexturesRemoveCachedOrigImageError(
        const QString& type, bool saveHistory, bool removeOriginalCachedTextures, bool removeCachedOrigImage,
        platform::Error* error);
    bool readFromFileWrapperOfTypeError(const std::shared_ptr<QXFileWrapper>& wrapper, const QString& type,
        platform::Error* error) override;
    bool readFromFileWrapperOfTypeReplaceOrigImgResourceHistoryWithImageAtPathError(
        const std::shared_ptr<QXFileWrapper>& wrapper, const QString& type, const QString& replacementPath,
        platform::Error* error);
    bool readFromDataOfTypeError(const QByteArray& data, const QString& type, platform::Error* error) override;
    // Whether a package of that version needs the normalised temperature and tint (in order, below 1.2.1).
    static bool versionNeedsNormalizedTemperatureAndTint(const QString& version);
    void migrateToNormalizedTemperatureAndTintDocumentWithBundleVersion(const QString& version);
    virtual QVariantMap additionalProperties() const { return {}; }
    virtual void readAddtionalPropertiesInfo(const QVariantMap& info) { (void)info; }
    static bool isWinCompatibleEnabled();

    // MARK: saving, export, print
    void saveDocument() override;
    void saveDocumentAs() override;
    // The package is the one type documents are written as.
    QString fileNameExtensionForTypeSaveOperation(const QString& type, QXSaveOperationType operation) const override;
    void printDocument() override;
    void applyChangesBeforeAction(QXDocumentActionStruct action);
    void performTransitToHandBeforeAction(QXDocumentActionStruct action);
    void onTransitEndNotification();
    bool showAlertBeforeSaving();
    bool prepareSavePanel(QXSavePanelRequest& panel) override;
    void saveToURLOfTypeForSaveOperationCompletionHandler(const QUrl& url, const QString& type,
        QXSaveOperationType operation, SaveCompletion completion) override;
    // Writes the package; the last saved level is marked only after the package is in place.
    bool writeToURLOfTypeError(const QUrl& url, const QString& type, platform::Error* error) override;
    void presentError(const platform::Error& error) override;
    bool canExportToImage() const;
    // Asks for a target through the save panel and writes the rendered image as JPEG.
    void exportToImage();
    // Writes the full-size render as a JPEG at the path; false with an error on failure.
    bool exportImageToPath(const QString& path, platform::Error* error);
    // Renders the full-size image (colour space and depth as the engine takes them).
    void generateImageForExportNewSizeColorSpaceDepth(std::function<void(const QImage&)> completion, const QSizeF& newSize,
        int colorSpace, int depth);
    // The image the last export render made; dropped when the processor's state changes.
    QImage exportImage() const { return exportImage_; }
    void printDocumentHandler();
    std::shared_ptr<QXPrintOperation> printOperationWithSettingsError(const QVariantMap& settings, platform::Error* error) override;
    // The one margin of all four sides: the widest unprintable border of the page.
    static double printMarginForPrintInfo(const QXPrintInfo& info);
    // Plug-in launches are not built here; the hook takes the tag.
    virtual void launchPluginForMenuItem(std::int64_t tag) { (void)tag; }

protected:
    // The platform's save and save-as, without the notice and the mode settling.
    void platformSaveDocument() { QXPlatformDocument::saveDocument(); }
    void platformSaveDocumentAs() { QXPlatformDocument::saveDocumentAs(); }
    void performAction(QXDocumentActionStruct action);

private:
    void loadCompleted(const std::shared_ptr<QXImageProcessorProtocol>& processor, bool loaded, std::function<void()> completion);
    void refuseImage(const QString& message, const QString& informativeText);
    bool resourceNameIsPlain(const QString& name) const;
    void observeProcessorState();

    bool documentLoaded_ = false;
    std::shared_ptr<QXAppStateService> appState_;
    std::optional<QVariantMap> imageProperties_;
    std::shared_ptr<QXHistoryManagerProtocol> historyManager_;
    std::shared_ptr<QXHistoryManagerProtocol> alternateHistoryManager_;
    std::shared_ptr<QXImageProtocol> processedThumbnail_;
    QImage quickLookThumbnail_;
    QString originalImageName_;
    std::shared_ptr<QXMainProtocol> mainViewController_;
    std::optional<bool> needSaveFullHistory_;
    std::optional<bool> deleteOrigResources_;
    QUrl lastSavedFileDirectoryURL_;
    QString precachedJpgPath_;
    std::shared_ptr<QXImageProcessorProtocol> imageProcessor_;
    std::shared_ptr<QXFileWrapper> documentFileWrapper_;
    QString originalImagePath_;
    QImage preview_;
    bool previewMade_ = false;
    QXDocumentActionStruct documentActionStruct_;
    QImage exportImage_;

    bool progressPending_ = false;
    bool transitHeld_ = false;
    bool denoisingScheduled_ = false;
    platform::ObserverToken postEscapeToken_, endToken_, startToken_, actionEndToken_, processorStateToken_;
};

// The product's document; the HDR hooks refine it.
class QXHelDocument : public QXDocument {
};
