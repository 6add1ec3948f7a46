/*
 * Holds the interface state of a document window, announces its changes through notifications and
 * runs a mode change as a transit of six stages. transitStart sets QXModeTransit and takes one
 * hold; whenever the hold count is back at zero, nextStep and runStage go on to the next stage,
 * and endStage makes the target mode current. An event filter on the application feeds modifier
 * and pen changes to the brush or erase settings, depending on the current mode. Panel values come
 * from the state helper at construction.
 */
#include "app/Service/Services/QXAppStateService.h"

#include "app/Application/UserStories/Debug/QXCorDebugModel.h"
#include "app/Service/Services/QXKeyboardListener.h"
#include "app/Service/Services/QXOverlayPixelsManager.h"
#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"
#include "app/Service/Settings/FilterSettings/QXFilterSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXCropModeSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "frameworks/QXAdditions.h"
#include "frameworks/QXUnicodeService.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTabletEvent>

#include <cstdarg>

// Each argument after count is read as an unsigned int and widened to 64 bits, so callers must
// pass at least count values of that width; a 64-bit argument or too high a count is undefined
// behaviour. A count of 0 gives an empty list.
QList<std::uint64_t> modeArray(int count, ...)
{
    QList<std::uint64_t> modes;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
        modes.append(std::uint32_t(va_arg(args, unsigned int)));
    va_end(args);
    return modes;
}

namespace {

// A start towards the mode that is already current is refused unless the mode is listed here: 1001
// to 1001 runs a whole transit, while 2 to 2 returns at once.
const QList<std::uint64_t> kSelfTransitModes{1001, 1002, 1003, 1005, 1006, 1009};
// Leaving one of these modes records the present panel visibility, which stage 3 can bring back
// later.
const QList<std::uint64_t> kPanelsSavedOnLeave{2, 1, 9, 10, 1007, 1008};
// Going from one of these to the navigation mode leaves the presets and adjusters panels as they
// are.
const QList<std::uint64_t> kFilterTuningModes{1001, 1002, 1003, 1005, 1006, 1009};
// Entering one of these shows the panels as last recorded; entering a mode outside the list
// normally hides both. The tuning modes are here but not among the modes saved on leave, so the
// path 2, 1003, 2 keeps the values recorded on leaving 2.
const QList<std::uint64_t> kPanelsRestoredOnEnter{2, 1, 9, 10, 1001, 1002, 1003, 1005, 1006, 1009, 1007, 1008};
// The end stage makes the clipping overlay available in these target modes and switches it off in
// others.
const QList<std::uint64_t> kClippingOverlayModes{2, 1, 9, 10, 1003};

} // namespace

// Modifier changes and pen proximity of this application's own events.
class QXAppStateEventFilter : public QObject {
public:
    // Keeps a plain pointer, so the state has to outlive the filter; it does, as it owns the
    // filter and removes it in its destructor.
    explicit QXAppStateEventFilter(QXAppStateService* state) : state_(state) { }

protected:
    // Watches without consuming: the base call at the end returns false, so events go on to their
    // target. Being installed on the application, the filter sees a key event again for each
    // object it is delivered to, so the state can get the same flags more than once.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat())
                break;
            Qt::KeyboardModifiers modifiers = key->modifiers();
            const bool press = event->type() == QEvent::KeyPress;
            Qt::KeyboardModifier changed = Qt::NoModifier;
            switch (key->key()) {
            case Qt::Key_Shift: changed = Qt::ShiftModifier; break;
            case Qt::Key_Control: changed = Qt::ControlModifier; break;
            case Qt::Key_Meta: changed = Qt::MetaModifier; break;
            case Qt::Key_Alt: changed = Qt::AltModifier; break;
            default: break;
            }
            if (changed == Qt::NoModifier)
                break;
            // Sets the changed key's own bit by hand, so that the flags describe the moment after
            // the event whether or not modifiers() counts that key. With Control held, pressing
            // Shift gives both, and releasing Shift gives Control alone.
            modifiers.setFlag(changed, press);
            state_->flagsChanged(QXUnicodeService::modifierFlagsForModifiers(modifiers));
            break;
        }
        case QEvent::TabletEnterProximity:
        case QEvent::TabletLeaveProximity:
        {
            // The pen's tip near the tablet changes nothing; only its eraser end does.
            auto* tablet = dynamic_cast<QTabletEvent*>(event);
            if (!tablet || tablet->pointerType() == QPointingDevice::PointerType::Eraser)
                state_->proximityChanged(event->type() == QEvent::TabletEnterProximity);
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QXAppStateService* state_;
};

QXAppStateService::QXAppStateService()
    : debugModel_(std::make_shared<QXCorDebugModel>())
{
    // Only this application's events are watched: an event filter on the application object.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        eventFilter_ = std::make_unique<QXAppStateEventFilter>(this);
        app->installEventFilter(eventFilter_.get());
        QXKeyboardListener::sharedInstance().startListening();
    }

    // The fields are written directly, since the setters would post notifications and could store
    // the values just read.
    histogramVisible_ = panelsStateManager_.histogramVisibilityValue();
    layersVisible_ = panelsStateManager_.layersVisibilityValue();
    singleViewMode_ = panelsStateManager_.singleViewModeValue();
    imageInfoAvailable_ = panelsStateManager_.imageInfoVisibilityValue();
    presetsVisible_ = panelsStateManager_.presetVisibilityValue();
    adjustersVisible_ = panelsStateManager_.adjusterVisibilityValue();
    // A transit that restores panels before any mode has recorded them finds the loaded values
    // here.
    savedPresetsVisibility_ = presetsVisible_;
    savedAdjustersVisibility_ = adjustersVisible_;

    overlayPixelsManager_ = std::make_unique<QXOverlayPixelsManager>();
}

QXAppStateService::~QXAppStateService()
{
    // The application object can be gone before the state, and a state made without one has no
    // filter to remove.
    if (eventFilter_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(eventFilter_.get());
}

// The event receiver is held weakly, so it is brushSettings_ that keeps the object alive for
// flagsChanged and proximityChanged.
std::shared_ptr<QXBrushSettings> QXAppStateService::brushSettings()
{
    if (!brushSettings_) {
        brushSettings_ = std::make_shared<QXBrushSettings>();
        setBrushEventReceiver(brushSettings_);
    }
    return brushSettings_;
}

std::shared_ptr<QXEraseSettings> QXAppStateService::eraseSettings()
{
    if (!eraseSettings_) {
        // The owner goes in as a weak pointer, because a shared one could form a cycle with
        // eraseSettings_ that frees neither object. If no shared_ptr owns the state, the pointer
        // is empty.
        eraseSettings_ = std::make_shared<QXEraseSettings>(std::weak_ptr<void>(weak_from_this()));
        setEraseEventReceiver(eraseSettings_);
    }
    return eraseSettings_;
}

std::shared_ptr<QXCloneAndStampSettings> QXAppStateService::cloneAndStampSettings()
{
    if (!cloneAndStampSettings_)
        cloneAndStampSettings_ = std::make_shared<QXCloneAndStampSettings>();
    return cloneAndStampSettings_;
}

std::shared_ptr<QXCropModeSettings> QXAppStateService::cropModeSettings()
{
    if (!cropModeSettings_)
        cropModeSettings_ = std::make_shared<QXCropModeSettings>();
    return cropModeSettings_;
}

std::shared_ptr<QXTransformSettings> QXAppStateService::transformSettings()
{
    if (!transformSettings_)
        transformSettings_ = std::make_shared<QXTransformSettings>();
    return transformSettings_;
}

std::shared_ptr<QXDenoiseSettings> QXAppStateService::denoiseSettings()
{
    if (!denoiseSettings_)
        denoiseSettings_ = std::make_shared<QXDenoiseSettings>();
    return denoiseSettings_;
}

std::shared_ptr<QXActiveFilterModel> QXAppStateService::activeFilterModel()
{
    if (!activeFilterModel_)
        activeFilterModel_ = std::make_shared<QXActiveFilterModel>();
    return activeFilterModel_;
}

std::shared_ptr<QXImageOrientationModel> QXAppStateService::imageOrientationModel()
{
    if (!imageOrientationModel_)
        imageOrientationModel_ = std::make_shared<QXImageOrientationModel>();
    return imageOrientationModel_;
}

std::shared_ptr<QXPipetSettings> QXAppStateService::pipetSettings() const
{
    return castTo<QXPipetSettings>(currentModeFilterSettings_);
}

std::shared_ptr<QXVignetteSettings> QXAppStateService::vignetteSettings() const
{
    return castTo<QXVignetteSettings>(currentModeFilterSettings_);
}

std::shared_ptr<QXBiColorSettings> QXAppStateService::biColorSettings() const
{
    return castTo<QXBiColorSettings>(currentModeFilterSettings_);
}

std::shared_ptr<QXAdjustableGradientSettings> QXAppStateService::adjustableGradientSettings() const
{
    return castTo<QXAdjustableGradientSettings>(currentModeFilterSettings_);
}

std::shared_ptr<QXSunLightRaysSettings> QXAppStateService::sunLightRaysSettings() const
{
    return castTo<QXSunLightRaysSettings>(currentModeFilterSettings_);
}

std::shared_ptr<QXDodgeBurnSettings> QXAppStateService::dodgeBurnSettings() const
{
    return castTo<QXDodgeBurnSettings>(currentModeFilterSettings_);
}

// weak_from_this gives nothing when no shared_ptr owns the state or when its destruction has
// begun; the plain pointer then stands for the sender.
platform::NotificationObject QXAppStateService::notificationObject()
{
    if (auto self = weak_from_this().lock())
        return platform::NotificationObject(self);
    return platform::NotificationObject(this);
}

void QXAppStateService::post(const QString& name, const QVariantMap& userInfo)
{
    platform::NotificationCenter::defaultCenter().postNotificationName(name, notificationObject(), userInfo);
}

void QXAppStateService::postOnMainThread(const QString& name, const QVariantMap& userInfo)
{
    mainThredPostNotificationName(name, notificationObject(), userInfo);
}

void QXAppStateService::mark(int uiId)
{
    if (auto delegate = delegate_.lock())
        delegate->reactionMark(uiId);
}

// MARK: transit

QVariantMap QXAppStateService::modesUserInfo() const
{
    // The current mode reads QXModeTransit through the stages and the target mode in the end
    // notification. The casts give QVariant the same integer type on platforms where std::uint64_t
    // is unsigned long.
    return QVariantMap{
        {kQXFromMode, quint64(fromMode_)},
        {kQXCurrentMode, quint64(currentMode_)},
        {kQXToMode, quint64(toMode_)},
    };
}

// Starts a transit and leaves one hold with the caller, who has to give it back with
// transitRelease before stage 1 can run. A start is refused while another transit runs, or when
// the target is already current and may not transit to itself.
void QXAppStateService::transitStart(std::uint64_t mode)
{
    // Taken out before the refusals below, so that a refused start cannot pass its choice on to a
    // later one.
    const std::optional<bool> apply = requestedApply_;
    requestedApply_.reset();
    // Only the first start is kept, and its holdDelta of 1 is the starter's hold. Another start in
    // the same end stage is dropped.
    if (inEndStage_) {
        // The stage that is ending runs on its own state; this start follows it.
        if (!pendingStart_)
            pendingStart_ = PendingStart{mode, apply, 1};
        return;
    }
    if (currentMode_ == QXModeTransit)
        return;
    if (mode == currentMode_ && !kSelfTransitModes.contains(currentMode_))
        return;
    toMode_ = mode;
    needCancel_ = false;
    transitApply_ = apply;
    if (kPanelsSavedOnLeave.contains(currentMode_)) {
        savedAdjustersVisibility_ = adjustersVisible_;
        savedPresetsVisibility_ = presetsVisible_;
    }
    fromMode_ = currentMode_;
    currentMode_ = QXModeTransit;
    transitStep_ = 0;
    // The mode must be QXModeTransit by now, because transitRetain ignores holds outside a
    // transit. The count goes to 1, so the nextStep call that closes this method normally waits
    // for the starter.
    transitRetain(QX_TRANSIT_TAG);
    allNotificationSended_ = false;
    post(kQXTransitStartNotification, modesUserInfo());
    allNotificationSended_ = true;
    nextStep();
}

// Starts without leaving a hold: the stages run within this call until an observer's hold stops
// them.
void QXAppStateService::transitStartWithRelease(std::uint64_t mode)
{
    const bool pendingBefore = pendingStart_.has_value();
    // Repeats the tests of transitStart beforehand, since afterwards the mode no longer shows
    // whether the start was accepted. A release after a refused start would take away a hold that
    // belongs to someone else.
    const bool accepted = !inEndStage_ && currentMode_ != QXModeTransit
        && !(mode == currentMode_ && !kSelfTransitModes.contains(currentMode_));
    transitStart(mode);
    if (inEndStage_) {
        // Only a start that this call put there gives its hold back, 1 - 1 = 0; an earlier waiting
        // start keeps its own.
        if (!pendingBefore && pendingStart_)
            pendingStart_->holdDelta -= 1;
        return;
    }
    if (accepted)
        transitRelease(QX_TRANSIT_TAG);
}

void QXAppStateService::transitRevert()
{
    transitStartWithRelease(modeService_.revertMode());
}

void QXAppStateService::onSubbarApplyOrCancel(bool apply)
{
    requestedApply_ = apply;
    transitRevert();
    requestedApply_.reset();
}

void QXAppStateService::transitRetain(const QString& tag)
{
    (void)tag;
    // With a start waiting, the hold is meant for that start and is counted there until endStage
    // replays it.
    if (inEndStage_ && pendingStart_) {
        pendingStart_->holdDelta += 1;
        return;
    }
    if (currentMode_ != QXModeTransit)
        return;
    ++transitCount_;
}

// If an observer retains in stage 2, the count goes from 0 to 1 and the transit rests once that
// stage has posted. The matching release brings it back to 0 and runs stage 3 within this call.
void QXAppStateService::transitRelease(const QString& tag)
{
    (void)tag;
    if (inEndStage_ && pendingStart_) {
        pendingStart_->holdDelta -= 1;
        return;
    }
    if (currentMode_ != QXModeTransit)
        return;
    --transitCount_;
    if (transitCount_ < 0)
        QX_LOG(QStringLiteral("! ! ! WARNING! transitCount < 0"));
    if (transitCount_ == 0)
        nextStep();
}

// Only raises a flag, which nextStep reads before each stage, so a held transit stops when its
// last hold is released. Once the end stage has begun it is too late.
void QXAppStateService::transitCancel()
{
    needCancel_ = true;
}

// Switches without stages: the panels stay as they are, and fromMode_ and toMode_ keep their old
// values.
void QXAppStateService::forceTransit(std::uint64_t mode)
{
    currentMode_ = mode;
    modeService_.addMode(mode);
}

// The stages chain by direct calls, nextStep to runStage and back, so with no holds a whole
// transit runs on one call stack.
void QXAppStateService::nextStep()
{
    // A release to zero from inside an observer stops here while its stage is still posting;
    // runStage calls again after the last notification.
    if (!allNotificationSended_ || transitCount_ != 0)
        return;
    if (needCancel_) {
        currentMode_ = fromMode_;
        toMode_ = fromMode_;
        post(kQXForceShowSubbar, modesUserInfo());
        transitStep_ = 0;
        return;
    }
    transitStep_ += 1;
    runStage(transitStep_);
}

void QXAppStateService::postStage(const QString& name, const QVariantMap& userInfo)
{
    post(name, userInfo);
}

void QXAppStateService::runStage(int step)
{
    if (step == 6) {
        endStage();
        return;
    }
    allNotificationSended_ = false;
    switch (step) {
    case 1:
        // Without a choice from the option bar the changes are applied; only an explicit false
        // turns this off.
        needApply_ = transitApply_.value_or(true);
        postStage(kQXTransitChangeCheckNotification, QVariantMap{{kQXApplyMode, needApply_}});
        postStage(kQXTransitHideSubbarNotification, modesUserInfo());
        break;
    case 2:
        postStage(kQXTransitPreEscapeNotification, modesUserInfo());
        break;
    case 3:
        postStage(kQXTransitPostEscapeNotification, modesUserInfo());
        // The panels change only after the post-escape notification. The setters used here do not
        // store, so hiding a panel for a mode leaves the user's stored choice alone.
        if (!(kFilterTuningModes.contains(fromMode_) && toMode_ == modeService_.navigationMode())) {
            if (kPanelsRestoredOnEnter.contains(toMode_)) {
                setAdjustersVisible(savedAdjustersVisibility_);
                setPresetsVisible(savedPresetsVisibility_);
            } else {
                setAdjustersVisible(false);
                setPresetsVisible(false);
            }
        }
        break;
    case 4:
        postStage(kQXTransitPreEnterNotification, modesUserInfo());
        break;
    case 5:
        postStage(kQXTransitPostEnterNotification, modesUserInfo());
        break;
    default:
        break;
    }
    allNotificationSended_ = true;
    nextStep();
}

// Finishes the transit. Starts are put aside while inEndStage_ is set, because one that ran at
// once would replace the from and target modes and then lose its own step and apply choice to the
// resets below.
void QXAppStateService::endStage()
{
    // The stage works on the transit that ends; a start asked for by an observer waits.
    const std::uint64_t from = fromMode_;
    const std::uint64_t target = toMode_;
    currentMode_ = target;
    inEndStage_ = true;
    post(kQXTransitEndNotification, modesUserInfo());
    setClippedPixelsModeAvailable(kClippingOverlayModes.contains(target));
    // Cleared after the end notification, whose observers can still read the choice through
    // isApplyingModeChanges.
    needApply_ = false;
    transitApply_.reset();
    if (from == QXModeOnboarding && userLevel_ != 0) {
        post(kQXPresetsShowGroupsPopoverNotification);
        userLevel_ = 0;
    }
    modeService_.addMode(target);
    transitStep_ = 0;
    inEndStage_ = false;

    if (!pendingStart_)
        return;
    // Copied and cleared first, as the new transit can reach its own end stage inside the calls
    // below and needs the slot empty.
    const PendingStart pending = *pendingStart_;
    pendingStart_.reset();
    requestedApply_ = pending.apply;
    // Judged before the call, because transitStart changes the mode. A refused start takes its
    // collected holds with it.
    const bool accepted = currentMode_ != QXModeTransit
        && !(pending.mode == currentMode_ && !kSelfTransitModes.contains(currentMode_));
    // The deferred start takes the starter's hold; the holds given back meanwhile follow.
    transitStart(pending.mode);
    if (!accepted)
        return;
    // transitStart has already taken one hold, so only the difference is replayed: a holdDelta of
    // 3 adds two retains, 1 adds nothing, and 0 makes one release, which sets the stages going.
    for (qint64 i = 1; i < pending.holdDelta; ++i)
        transitRetain(QX_TRANSIT_TAG);
    for (qint64 i = pending.holdDelta; i < 1; ++i)
        transitRelease(QX_TRANSIT_TAG);
}

// MARK: panels

void QXAppStateService::setHistogramVisible(bool visible)
{
    histogramVisible_ = visible;
    panelsStateManager_.updatehistogramVisibilityValue(visible);
    post(kQXToolbarUpdateNotification);
    mark(QXUIIdHisto);
}

void QXAppStateService::setLayersVisible(bool visible)
{
    layersVisible_ = visible;
    panelsStateManager_.updateLayersVisibilityValue(visible);
    post(kQXToolbarUpdateNotification);
    mark(QXUIIdLayersVisible);
}

void QXAppStateService::setPresetsVisibleSaveToDefaults(bool visible, bool save)
{
    // An unchanged value ends here, so save matters only together with a change.
    if (presetsVisible_ == visible)
        return;
    presetsVisible_ = visible;
    if (save)
        panelsStateManager_.updatePresetVisibilityValue(visible);
    post(kQXTopbarPresetsVisibleChangeStateNotification, QVariantMap{{QStringLiteral("status"), visible}});
    mark(QXUIIdPresetsVisible);
}

void QXAppStateService::setAdjustersVisibleSaveToDefaults(bool visible, bool save)
{
    if (adjustersVisible_ == visible)
        return;
    adjustersVisible_ = visible;
    if (save)
        panelsStateManager_.updateAdjusterVisibilityValue(visible);
    post(kQXTopbarAdjustersVisibleChangeStateNotification, QVariantMap{{QStringLiteral("status"), visible}});
    mark(QXUIIdAdjustersVisible);
}

void QXAppStateService::setImageInfoAvailableSaveToDefaults(bool available, bool save)
{
    if (imageInfoAvailable_ == available)
        return;
    imageInfoAvailable_ = available;
    if (save)
        panelsStateManager_.updateImageInfoVisibilityValue(available);
    post(kQXAppStateShowInfoChangeNotification);
}

void QXAppStateService::setSingleViewMode(bool on)
{
    if (singleViewMode_ == on)
        return;
    if (on)
        collapseAllFilters();
    singleViewMode_ = on;
    panelsStateManager_.updateSingleViewModeValue(on);
    if (on)
        post(kQXSingleViewModeNotification);
}

void QXAppStateService::collapseAllFilters()
{
    post(kQXCollapseAllFiltersNotification);
}

void QXAppStateService::expandAllFilters()
{
    setSingleViewMode(false);
    post(kQXExpandAllFiltersNotification);
}

void QXAppStateService::setFilterCatalogVisible(bool visible)
{
    if (filterCatalogVisible_ == visible)
        return;
    filterCatalogVisible_ = visible;
    post(kQXFilterCatalogDidChangeVisibility);
    mark(QXUIIdFilterAdd);
}

void QXAppStateService::setImageFullScreen(bool fullScreen)
{
    if (imageFullScreen_ == fullScreen)
        return;
    imageFullScreen_ = fullScreen;
    post(kQXImageFullScreenDidChangeNotification);
}

void QXAppStateService::setAnimating(bool animating)
{
    if (animating_ == animating)
        return;
    animating_ = animating;
    post(kQXAnimatingStatusDidChange);
}

// The fields written directly here bypass setters that would store the other state's values;
// presets, adjusters and image info use setters with saving off. A null other changes nothing.
void QXAppStateService::syncWith(const QXAppStateService* other)
{
    if (!other)
        return;
    // With the current mode unknown, a following start towards this target is not refused as
    // already current.
    toMode_ = other->currentMode();
    currentMode_ = QXModeUnknown;
    if (histogramVisible_ != other->histogramVisible()) {
        histogramVisible_ = other->histogramVisible();
        post(kQXToolbarUpdateNotification);
    }
    if (layersVisible_ != other->layersVisible()) {
        layersVisible_ = other->layersVisible();
        post(kQXToolbarUpdateNotification);
    }
    setImageInfoAvailable(other->imageInfoAvailable());
    setPresetsVisible(other->presetsVisible());
    setAdjustersVisible(other->adjustersVisible());
    if (singleViewMode_ != other->singleViewMode()) {
        if (other->singleViewMode())
            collapseAllFilters();
        singleViewMode_ = other->singleViewMode();
        if (singleViewMode_)
            post(kQXSingleViewModeNotification);
    }
}

// MARK: compare and zoom

void QXAppStateService::setCompareEnabled(bool enabled)
{
    if (compareEnabled_ == enabled)
        return;
    compareEnabled_ = enabled;
    post(kQXTopbarCompareNotification, QVariantMap{{QStringLiteral("flag"), enabled}});
}

void QXAppStateService::setQuickCompareEnabled(bool enabled)
{
    if (quickCompareEnabled_ == enabled)
        return;
    quickCompareEnabled_ = enabled;
    post(kQXTopbarQuickCompareNotification, QVariantMap{{QStringLiteral("flag"), enabled}});
}

void QXAppStateService::zoomWithType(int type)
{
    post(kQXPreviewDidSelectedZoomNotification, QVariantMap{{QStringLiteral("type"), type}});
}

void QXAppStateService::zoomWithPercent(double percent)
{
    post(kQXPreviewDidSelectedZoomNotification,
        QVariantMap{{QStringLiteral("type"), 5}, {QStringLiteral("percent"), percent}});
}

void QXAppStateService::zoomWithTypeAnimated(int type, bool animated)
{
    post(kQXPreviewDidSelectedZoomNotification,
        QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("animated"), animated}});
}

// MARK: clipping overlay

void QXAppStateService::setClippedPixelsShown(bool shown)
{
    // Shown means that either kind is on: with cold on and hot off, asking for true returns here
    // and hot stays off.
    if (shown == isClippedPixelsShown())
        return;
    // Asking for the overlay where it is unavailable leaves both flags off, yet the notification
    // still goes out with false in both entries.
    const bool value = shown && clippedPixelsModeAvailable_;
    coldPixelsShown_ = value;
    hotPixelsShown_ = value;
    post(kQXClippedPixelsModeDidChangeNotification,
        QVariantMap{{QStringLiteral("coldPixelsShown"), value}, {QStringLiteral("hotPixelsShown"), value}});
}

void QXAppStateService::setColdPixelsShown(bool shown)
{
    if (coldPixelsShown_ == shown)
        return;
    coldPixelsShown_ = shown && clippedPixelsModeAvailable_;
    post(kQXClippedPixelsModeDidChangeNotification, QVariantMap{{QStringLiteral("coldPixelsShown"), coldPixelsShown_}});
}

void QXAppStateService::setHotPixelsShown(bool shown)
{
    if (hotPixelsShown_ == shown)
        return;
    hotPixelsShown_ = shown && clippedPixelsModeAvailable_;
    post(kQXClippedPixelsModeDidChangeNotification, QVariantMap{{QStringLiteral("hotPixelsShown"), hotPixelsShown_}});
}

void QXAppStateService::setClippedPixelsModeAvailable(bool available)
{
    if (clippedPixelsModeAvailable_ == available)
        return;
    if (clippedPixelsModeAvailable_) {
        savedColdPixelsShown_ = coldPixelsShown_;
        savedHotPixelsShown_ = hotPixelsShown_;
    }
    // Must precede the setters, which combine their value with this flag. Cold on and hot off are
    // saved as true and false, both are off while unavailable, and only cold comes back.
    clippedPixelsModeAvailable_ = available;
    if (available) {
        setColdPixelsShown(savedColdPixelsShown_);
        setHotPixelsShown(savedHotPixelsShown_);
    } else {
        setColdPixelsShown(false);
        setHotPixelsShown(false);
    }
}

// MARK: preview and document

void QXAppStateService::setWorkingProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    if (workingProcessor_ == processor)
        return;
    workingProcessor_ = processor;
    postOnMainThread(kQXWorkingProcessorDidChange);
}

void QXAppStateService::configureWithOriginalImage(const QImage& image)
{
    postOnMainThread(kQXPreviewConfigureOriginalImageNotification, QVariantMap{{QStringLiteral("image"), image}});
}

void QXAppStateService::setCroppedBackgroundValid(bool valid)
{
    if (croppedBackgroundValid_ == valid)
        return;
    // Only the change to valid is announced; becoming invalid is silent.
    croppedBackgroundValid_ = valid;
    if (valid)
        postOnMainThread(kQXCroppedBackgroundDidBecomeValidNotification);
}

void QXAppStateService::setCroppedLowResShouldBeUpdated(bool ignored)
{
    (void)ignored;
    postOnMainThread(kQXCroppedLowResShouldBeUpdatedNotification);
}

void QXAppStateService::createNewPreset()
{
    post(kQXToolbarCreateNewPresetNotification);
}

void QXAppStateService::focusAreaWithConfiguration(const QVariantMap& configuration)
{
    post(kQXToolbarFocusAreaAppearanceNotification, configuration);
}

void QXAppStateService::focusAreaDidChange(const QVariantMap& region)
{
    post(kQXToolbarFocusAreaRegionDidChangeNotification, region);
}

void QXAppStateService::gradientToolAddModeButtonClicked()
{
    post(kQXMaskChangeModeNotification, QVariantMap{{QStringLiteral("Mode"), 0}});
}

void QXAppStateService::gradientToolSubtractModeButtonClicked()
{
    post(kQXMaskChangeModeNotification, QVariantMap{{QStringLiteral("Mode"), 1}});
}

void QXAppStateService::radialGradientToolInvertButtonClicked()
{
    post(kQXRadialGradientToolDidInvertNotification, QVariantMap{{QStringLiteral("Mode"), 1}});
}

// MARK: user level

void QXAppStateService::adjustPanelsForUserLevels()
{
    if (userLevel_ == 0)
        return;
    // Presets and adjusters are only stored here, while histogram and layers also change at once.
    // Level 1 stores presets on and adjusters off, level 2 stores both on, and any other non-zero
    // level turns histogram and layers on as well.
    auto delegate = delegate_.lock();
    if (userLevel_ == 1) {
        panelsStateManager_.updatePresetVisibilityValue(true);
        panelsStateManager_.updateAdjusterVisibilityValue(false);
        setHistogramVisible(false);
        setLayersVisible(false);
    } else if (userLevel_ == 2) {
        panelsStateManager_.updatePresetVisibilityValue(true);
        panelsStateManager_.updateAdjusterVisibilityValue(true);
        setHistogramVisible(false);
        setLayersVisible(false);
        if (delegate)
            delegate->saveDefaultWorkspaceByIdentifier(QStringLiteral("essentials"));
    } else {
        panelsStateManager_.updatePresetVisibilityValue(true);
        panelsStateManager_.updateAdjusterVisibilityValue(true);
        setHistogramVisible(true);
        setLayersVisible(true);
        if (delegate)
            delegate->saveDefaultWorkspaceByIdentifier(QStringLiteral("default"));
    }
    setCompareEnabled(true);
    // Read back so that the next transit that restores panels shows the level's choice, unless
    // leaving a mode records other values first.
    savedPresetsVisibility_ = panelsStateManager_.presetVisibilityValue();
    savedAdjustersVisibility_ = panelsStateManager_.adjusterVisibilityValue();
}

// MARK: events

void QXAppStateService::flagsChanged(std::uint64_t modifierFlags)
{
    // During a transit the mode is QXModeTransit, so neither tool hears of changes until the
    // target is current.
    std::shared_ptr<QXToolEventReceiverProtocol> receiver;
    if (currentMode_ == QXModeErase)
        receiver = eraseEventReceiver_.lock();
    else if (currentMode_ == QXModeBrush)
        receiver = brushEventReceiver_.lock();
    if (receiver)
        receiver->flagsChanged(modifierFlags);
}

void QXAppStateService::proximityChanged(bool entering)
{
    std::shared_ptr<QXToolEventReceiverProtocol> receiver;
    if (currentMode_ == QXModeErase)
        receiver = eraseEventReceiver_.lock();
    else if (currentMode_ == QXModeBrush)
        receiver = brushEventReceiver_.lock();
    if (receiver)
        receiver->proximityChanged(entering);
}
