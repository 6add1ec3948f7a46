/*
 * Declares the interface state that a document window shares with its tools, and the protocols
 * around it: the transit and panel interface, a delegate, and receivers for modifier and pen
 * events. A caller starts a transit, and observers of its notifications can retain it, finish
 * their work and release it, which lets the next stage run. The state owns the tool settings it
 * makes, but its links to the delegate, the window and the event receivers do not keep those
 * objects alive.
 */
#pragma once

// The user-interface state of one document window: panels, compare, zoom, the clipping
// overlay, the user level, the processor the preview renders, and the mode with its
// staged transit. Main thread only.

#include "app/Service/Services/QXAppStateHelper.h"
#include "app/Service/Services/QXAppStateNotifications.h"
#include "app/Service/Services/QXModeService.h"
#include "app/Service/Services/QXUIConst.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

// Forward declarations keep the settings headers out of this one; code that uses a settings object
// has to include its header.
class QXCorDebugModel;
class QXImageProcessorProtocol;
class QXOverlayPixelsManager;
class QXAppStateEventFilter;
class QXBrushSettings;
class QXEraseSettings;
class QXCloneAndStampSettings;
class QXCropModeSettings;
class QXTransformSettings;
class QXDenoiseSettings;
class QXActiveFilterModel;
class QXImageOrientationModel;
class QXFilterSettings;
class QXPipetSettings;
class QXVignetteSettings;
class QXBiColorSettings;
class QXAdjustableGradientSettings;
class QXSunLightRaysSettings;
class QXDodgeBurnSettings;

// A set of modes, as the transit tests pass them.
QList<std::uint64_t> modeArray(int count, ...);

// The document, as the application state sees it.
class QXAppStateDelegateProtocol {
public:
    virtual ~QXAppStateDelegateProtocol() = default;
    // A UI id the state changed on its own.
    virtual void reactionMark(int uiId) = 0;
    // The workspace the user level picks as the default one.
    virtual void saveDefaultWorkspaceByIdentifier(const QString& identifier) { (void)identifier; }
};

// A tool settings object that follows modifier keys and the pen's proximity.
class QXToolEventReceiverProtocol {
public:
    virtual ~QXToolEventReceiverProtocol() = default;
    virtual void flagsChanged(std::uint64_t modifierFlags) = 0;
    virtual void proximityChanged(bool entering) = 0;
};

// The transit and panel part of the state, usable without the concrete class. An accepted
// transitStart and each counted transitRetain need one transitRelease, or the transit stands
// still.
class QXAppStateProtocol {
public:
    virtual ~QXAppStateProtocol() = default;

    // Transit.
    virtual void transitStart(std::uint64_t mode) = 0;
    // Leaves the caller no hold, so no release may follow it.
    virtual void transitStartWithRelease(std::uint64_t mode) = 0;
    virtual void transitRevert() = 0;
    virtual void onSubbarApplyOrCancel(bool apply) = 0;
    // The tag only labels the caller; holds are counted, not matched by tag.
    virtual void transitRetain(const QString& tag) = 0;
    virtual void transitRelease(const QString& tag) = 0;
    // Takes effect at the next stage boundary, not within this call.
    virtual void transitCancel() = 0;
    virtual void forceTransit(std::uint64_t mode) = 0;
    virtual bool isFromMode(const QList<std::uint64_t>& modes) const = 0;
    virtual bool isCurrentMode(const QList<std::uint64_t>& modes) const = 0;
    virtual bool isToMode(const QList<std::uint64_t>& modes) const = 0;
    virtual std::uint64_t fromMode() const = 0;
    virtual std::uint64_t currentMode() const = 0;
    virtual std::uint64_t toMode() const = 0;
    // Settled in stage 1 and readable up to and including the end notification; it is true when
    // the option bar made no choice.
    virtual bool isApplyingModeChanges() const = 0;

    // Panels.
    virtual bool histogramVisible() const = 0;
    virtual void setHistogramVisible(bool visible) = 0;
    virtual bool layersVisible() const = 0;
    virtual void setLayersVisible(bool visible) = 0;
    virtual bool presetsVisible() const = 0;
    // With save false the value lasts for this state only and the stored one stays.
    virtual void setPresetsVisibleSaveToDefaults(bool visible, bool save) = 0;
    virtual bool adjustersVisible() const = 0;
    virtual void setAdjustersVisibleSaveToDefaults(bool visible, bool save) = 0;
    virtual void setFilterCatalogVisible(bool visible) = 0;
    virtual bool filterCatalogVisible() const = 0;
};

// Marks the hold of a caller: "[file function]:line".
#define QX_TRANSIT_TAG QStringLiteral("[%1 %2]:%3").arg(QString::fromUtf8(__FILE__).section(QLatin1Char('/'), -1), QString::fromUtf8(__func__)).arg(__LINE__)

// Meant to be owned by a shared_ptr: the erase settings and the notifications refer to it through
// weak_from_this, which is empty otherwise. It cannot be copied, since the event filter points
// back at this one object.
class QXAppStateService : public QXAppStateProtocol, public std::enable_shared_from_this<QXAppStateService> {
public:
    QXAppStateService();
    // Defined in the .cpp, where the overlay manager and the event filter held by unique_ptr are
    // complete types; an inline destructor could not delete them here.
    ~QXAppStateService() override;
    QXAppStateService(const QXAppStateService&) = delete;
    QXAppStateService& operator=(const QXAppStateService&) = delete;

    std::shared_ptr<QXAppStateDelegateProtocol> delegate() const { return delegate_.lock(); }
    // Held weakly, so someone else has to keep the delegate alive.
    void setDelegate(const std::shared_ptr<QXAppStateDelegateProtocol>& delegate) { delegate_ = delegate; }
    // Null once the widget has been destroyed, as QPointer clears itself.
    QWidget* currentWindow() const { return currentWindow_; }
    void setCurrentWindow(QWidget* window) { currentWindow_ = window; }

    // MARK: transit
    void transitStart(std::uint64_t mode) override;
    void transitStartWithRelease(std::uint64_t mode) override;
    void transitRevert() override;
    void onSubbarApplyOrCancel(bool apply) override;
    void transitRetain(const QString& tag) override;
    void transitRelease(const QString& tag) override;
    void transitCancel() override;
    void forceTransit(std::uint64_t mode) override;
    bool isFromMode(const QList<std::uint64_t>& modes) const override { return isModeWithModes(fromMode_, modes); }
    // During a transit this matches only a list that contains QXModeTransit; the from and to tests
    // tell where the transit leads.
    bool isCurrentMode(const QList<std::uint64_t>& modes) const override { return isModeWithModes(currentMode_, modes); }
    bool isToMode(const QList<std::uint64_t>& modes) const override { return isModeWithModes(toMode_, modes); }
    static bool isModeWithModes(std::uint64_t mode, const QList<std::uint64_t>& modes) { return modes.contains(mode); }
    std::uint64_t fromMode() const override { return fromMode_; }
    std::uint64_t currentMode() const override { return currentMode_; }
    std::uint64_t toMode() const override { return toMode_; }
    bool isApplyingModeChanges() const override { return needApply_; }
    // 0 when idle and during the start notification, 1 to 5 in the stages, 6 while the end stage
    // posts.
    int transitStep() const { return transitStep_; }
    qint64 transitCount() const { return transitCount_; }
    bool savedAdjustersVisibility() const { return savedAdjustersVisibility_; }
    bool savedPresetsVisibility() const { return savedPresetsVisibility_; }
    // Replaces the value recorded on leaving a mode, and so what stage 3 shows when it next
    // restores the panel.
    void setSavedAdjustersVisibility(bool visible) { savedAdjustersVisibility_ = visible; }
    void setSavedPresetsVisibility(bool visible) { savedPresetsVisibility_ = visible; }
    QXModeService& modeService() { return modeService_; }
    const QXModeService& modeService() const { return modeService_; }

    // MARK: panels
    bool histogramVisible() const override { return histogramVisible_; }
    // Always announces and stores.
    void setHistogramVisible(bool visible) override;
    bool layersVisible() const override { return layersVisible_; }
    void setLayersVisible(bool visible) override;
    bool presetsVisible() const override { return presetsVisible_; }
    void setPresetsVisibleSaveToDefaults(bool visible, bool save) override;
    // Does not store, which is what the transit needs when it hides a panel for a mode.
    void setPresetsVisible(bool visible) { setPresetsVisibleSaveToDefaults(visible, false); }
    bool adjustersVisible() const override { return adjustersVisible_; }
    void setAdjustersVisibleSaveToDefaults(bool visible, bool save) override;
    void setAdjustersVisible(bool visible) { setAdjustersVisibleSaveToDefaults(visible, false); }
    bool imageInfoAvailable() const { return imageInfoAvailable_; }
    void setImageInfoAvailableSaveToDefaults(bool available, bool save);
    void setImageInfoAvailable(bool available) { setImageInfoAvailableSaveToDefaults(available, false); }
    bool singleViewMode() const { return singleViewMode_; }
    // Turning it on also collapses all filters; turning it off stores the value but posts nothing.
    void setSingleViewMode(bool on);
    void collapseAllFilters();
    void expandAllFilters();
    bool filterCatalogVisible() const override { return filterCatalogVisible_; }
    void setFilterCatalogVisible(bool visible) override;
    bool imageFullScreen() const { return imageFullScreen_; }
    void setImageFullScreen(bool fullScreen);
    bool animating() const { return animating_; }
    void setAnimating(bool animating);
    // Takes the other state's mode as target and its panels without storing them.
    void syncWith(const QXAppStateService* other);

    // MARK: compare and zoom
    // Off while quick compare is on.
    bool compareEnabled() const { return compareEnabled_ && !quickCompareEnabled_; }
    void setCompareEnabled(bool enabled);
    bool quickCompareEnabled() const { return quickCompareEnabled_; }
    void setQuickCompareEnabled(bool enabled);
    void zoomWithType(int type);
    void zoomWithPercent(double percent);
    void zoomWithTypeAnimated(int type, bool animated);
    void undoManagerWithType(int type) { (void)type; }

    // MARK: clipping overlay
    bool isClippedPixelsShown() const { return coldPixelsShown_ || hotPixelsShown_; }
    // Sets both kinds together, and only as far as the overlay is available.
    void setClippedPixelsShown(bool shown);
    bool coldPixelsShown() const { return coldPixelsShown_; }
    void setColdPixelsShown(bool shown);
    bool hotPixelsShown() const { return hotPixelsShown_; }
    void setHotPixelsShown(bool shown);
    bool clippedPixelsModeAvailable() const { return clippedPixelsModeAvailable_; }
    // Remembers both flags when the overlay becomes unavailable and puts them back when it
    // returns.
    void setClippedPixelsModeAvailable(bool available);

    // MARK: preview and document
    std::shared_ptr<QXImageProcessorProtocol> workingProcessor() const { return workingProcessor_; }
    // The developer settings, made with the state.
    std::shared_ptr<QXCorDebugModel> debugModel() const { return debugModel_; }
    void setWorkingProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor);
    void configureWithOriginalImage(const QImage& image);
    bool croppedBackgroundValid() const { return croppedBackgroundValid_; }
    void setCroppedBackgroundValid(bool valid);
    void setCroppedLowResShouldBeUpdated(bool ignored);
    void createNewPreset();
    void focusAreaWithConfiguration(const QVariantMap& configuration);
    void focusAreaDidChange(const QVariantMap& region);
    void gradientToolAddModeButtonClicked();
    void gradientToolSubtractModeButtonClicked();
    void radialGradientToolInvertButtonClicked();

    // MARK: user level
    int userLevel() const { return userLevel_; }
    // Only keeps the level; adjustPanelsForUserLevels has to be called to act on it, before the
    // end of a transit out of onboarding sets it back to 0.
    void setUserLevel(int level) { userLevel_ = level; }
    void adjustPanelsForUserLevels();

    // MARK: events of this application only
    // The tool settings that follow modifier keys and the pen in the brush and erase modes.
    void setBrushEventReceiver(const std::shared_ptr<QXToolEventReceiverProtocol>& receiver) { brushEventReceiver_ = receiver; }
    // Replaces any earlier receiver, including the one eraseSettings() registers on first use. The
    // receiver hears events only while the erase mode is current.
    void setEraseEventReceiver(const std::shared_ptr<QXToolEventReceiverProtocol>& receiver) { eraseEventReceiver_ = receiver; }
    void flagsChanged(std::uint64_t modifierFlags);
    void proximityChanged(bool entering);

    // MARK: tool settings
    // Made on first use and kept for the state's life. The brush and erase settings follow
    // the modifier keys and the pen from then on; the erase settings have this state as owner.
    std::shared_ptr<QXBrushSettings> brushSettings();
    std::shared_ptr<QXEraseSettings> eraseSettings();
    std::shared_ptr<QXCloneAndStampSettings> cloneAndStampSettings();
    std::shared_ptr<QXCropModeSettings> cropModeSettings();
    std::shared_ptr<QXTransformSettings> transformSettings();
    std::shared_ptr<QXDenoiseSettings> denoiseSettings();
    std::shared_ptr<QXActiveFilterModel> activeFilterModel();
    // After a null, activeFilterModel() makes a new model on its next call.
    void setActiveFilterModel(const std::shared_ptr<QXActiveFilterModel>& model) { activeFilterModel_ = model; }
    std::shared_ptr<QXImageOrientationModel> imageOrientationModel();
    void setImageOrientationModel(const std::shared_ptr<QXImageOrientationModel>& model) { imageOrientationModel_ = model; }

    // The settings of the filter being tuned on the image, put here by its editor.
    std::shared_ptr<QXFilterSettings> currentModeFilterSettings() const { return currentModeFilterSettings_; }
    void setCurrentModeFilterSettings(const std::shared_ptr<QXFilterSettings>& settings) { currentModeFilterSettings_ = settings; }
    // The current filter settings when they are of the named kind, else null.
    std::shared_ptr<QXPipetSettings> pipetSettings() const;
    std::shared_ptr<QXVignetteSettings> vignetteSettings() const;
    std::shared_ptr<QXBiColorSettings> biColorSettings() const;
    std::shared_ptr<QXAdjustableGradientSettings> adjustableGradientSettings() const;
    std::shared_ptr<QXSunLightRaysSettings> sunLightRaysSettings() const;
    std::shared_ptr<QXDodgeBurnSettings> dodgeBurnSettings() const;

    // MARK: plain properties
    bool fitToScreen() const { return fitToScreen_; }
    void setFitToScreen(bool v) { fitToScreen_ = v; }
    bool zoomInAvailable() const { return zoomInAvailable_; }
    void setZoomInAvailable(bool v) { zoomInAvailable_ = v; }
    bool zoomOutAvailable() const { return zoomOutAvailable_; }
    void setZoomOutAvailable(bool v) { zoomOutAvailable_ = v; }
    bool shouldFitReconfiguredImageToScreen() const { return shouldFitReconfiguredImageToScreen_; }
    void setShouldFitReconfiguredImageToScreen(bool v) { shouldFitReconfiguredImageToScreen_ = v; }
    double imageScale() const { return imageScale_; }
    void setImageScale(double v) { imageScale_ = v; }
    qint64 selectedBackgroundColorIdx() const { return selectedBackgroundColorIdx_; }
    void setSelectedBackgroundColorIdx(qint64 v) { selectedBackgroundColorIdx_ = v; }
    bool fileMenuValidationFlag() const { return fileMenuValidationFlag_; }
    void setFileMenuValidationFlag(bool v) { fileMenuValidationFlag_ = v; }
    bool needValidatePresetGroup() const { return needValidatePresetGroup_; }
    void setNeedValidatePresetGroup(bool v) { needValidatePresetGroup_ = v; }
    bool optionKeyPressed() const { return optionKeyPressed_; }
    void setOptionKeyPressed(bool v) { optionKeyPressed_ = v; }

    QXAppStateHelper& panelsStateManager() { return panelsStateManager_; }
    // The manager is made in the constructor and not replaced, so the reference holds for the
    // state's life.
    QXOverlayPixelsManager& overlayPixelsManager() { return *overlayPixelsManager_; }

protected:
    // The object of this state's notifications.
    platform::NotificationObject notificationObject();

private:
    // Enters the next stage once no hold is left and the notifications of the present one are out.
    void nextStep();
    // Step 1 checks the change and hides the option bar, 2 and 3 surround leaving the old mode, 4
    // and 5 surround entering the new one, and 6 hands over to endStage.
    void runStage(int step);
    void postStage(const QString& name, const QVariantMap& userInfo);
    void endStage();
    QVariantMap modesUserInfo() const;
    void post(const QString& name, const QVariantMap& userInfo = QVariantMap());
    void postOnMainThread(const QString& name, const QVariantMap& userInfo = QVariantMap());
    void mark(int uiId);
    void applyClippedFlags(bool cold, bool hot, bool postCold, bool postHot);

    std::weak_ptr<QXAppStateDelegateProtocol> delegate_;
    QPointer<QWidget> currentWindow_;

    // Transit.
    std::uint64_t currentMode_ = QXModeUnknown;
    // Keeps the last origin after a transit has ended; a cancel goes back to it.
    std::uint64_t fromMode_ = QXModeUnknown;
    std::uint64_t toMode_ = QXModeUnknown;
    int transitStep_ = 0;
    // Holds of the starter and the observers on the running transit; they are counted only while
    // the mode is QXModeTransit.
    qint64 transitCount_ = 0;
    // False while a stage is still posting, which keeps a release from starting the next stage
    // inside it.
    bool allNotificationSended_ = false;
    bool needApply_ = false;
    // Read by nextStep and cleared by the next accepted start, not by the cancel itself.
    bool needCancel_ = false;
    // Kept apart from adjustersVisible_ because the transit can hide the panel without the user
    // having chosen so.
    bool savedAdjustersVisibility_ = true;
    bool savedPresetsVisibility_ = true;
    // The option bar's choice for the transit it starts.
    std::optional<bool> requestedApply_;
    // Carries the choice from transitStart to stage 1, which can run much later when the start is
    // held. Empty means apply.
    std::optional<bool> transitApply_;
    // A start asked for while the end stage runs waits until that stage is done.
    bool inEndStage_ = false;
    struct PendingStart {
        std::uint64_t mode = 0;
        std::optional<bool> apply;
        // Net holds asked for during the end stage, the starter's own included: 1 after
        // transitStart, 0 after transitStartWithRelease, and one more for each retain.
        qint64 holdDelta = 0;
    };
    std::optional<PendingStart> pendingStart_;
    QXModeService modeService_;

    // Panels.
    bool histogramVisible_ = true;
    bool layersVisible_ = true;
    bool presetsVisible_ = true;
    bool adjustersVisible_ = true;
    bool imageInfoAvailable_ = true;
    bool singleViewMode_ = false;
    bool filterCatalogVisible_ = false;
    bool imageFullScreen_ = false;
    bool animating_ = false;
    bool compareEnabled_ = false;
    // While this is true compareEnabled() reads false, though compareEnabled_ keeps its value and
    // shows again when quick compare ends.
    bool quickCompareEnabled_ = false;
    // Starts false, so cold and hot stay off until a transit ends in a mode with the overlay or
    // the setter is called.
    bool clippedPixelsModeAvailable_ = false;
    bool coldPixelsShown_ = false;
    bool hotPixelsShown_ = false;
    bool savedColdPixelsShown_ = false;
    bool savedHotPixelsShown_ = false;
    bool croppedBackgroundValid_ = false;
    bool fitToScreen_ = false;
    bool zoomInAvailable_ = false;
    bool zoomOutAvailable_ = false;
    bool shouldFitReconfiguredImageToScreen_ = false;
    double imageScale_ = 0.0;
    qint64 selectedBackgroundColorIdx_ = std::numeric_limits<qint64>::max();
    bool fileMenuValidationFlag_ = false;
    bool needValidatePresetGroup_ = false;
    bool optionKeyPressed_ = false;
    // 0 means that no adjustment is due.
    int userLevel_ = 0;

    std::shared_ptr<QXImageProcessorProtocol> workingProcessor_;
    std::shared_ptr<QXCorDebugModel> debugModel_;
    std::shared_ptr<QXBrushSettings> brushSettings_;
    std::shared_ptr<QXEraseSettings> eraseSettings_;
    std::shared_ptr<QXCloneAndStampSettings> cloneAndStampSettings_;
    std::shared_ptr<QXCropModeSettings> cropModeSettings_;
    std::shared_ptr<QXTransformSettings> transformSettings_;
    std::shared_ptr<QXDenoiseSettings> denoiseSettings_;
    std::shared_ptr<QXActiveFilterModel> activeFilterModel_;
    std::shared_ptr<QXImageOrientationModel> imageOrientationModel_;
    std::shared_ptr<QXFilterSettings> currentModeFilterSettings_;
    // Weak, because the receiver is owned elsewhere: by the settings field above or by the code
    // that set it.
    std::weak_ptr<QXToolEventReceiverProtocol> brushEventReceiver_;
    std::weak_ptr<QXToolEventReceiverProtocol> eraseEventReceiver_;
    QXAppStateHelper panelsStateManager_;
    std::unique_ptr<QXOverlayPixelsManager> overlayPixelsManager_;
    // Declared last and so destroyed first; the destructor has already taken it off the
    // application by then.
    std::unique_ptr<QXAppStateEventFilter> eventFilter_;
};

// The product's state: the filter catalogue never shows.
class QXHelAppStateService : public QXAppStateService {
public:
    // Drops the request, so the flag keeps its initial false and no notification is posted.
    void setFilterCatalogVisible(bool visible) override { (void)visible; }
};
