/*
 * Decides for each command mark whether it is enabled or hidden, what title it shows and which key
 * it has. Enabling takes two steps: the shared user interface rules for the mark and mode come
 * first, then the live state of the document's model, such as its layers, history, zoom and brush
 * limits. Hiding and mode changes depend on the rules alone. The forms without a mode use the
 * current one, and the free functions at the end apply the answers to a control's properties.
 */
#include "app/Application/Document/QXUIValidator/QXUIValidator.h"

#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"
#include "app/Service/UIRules/QXUserInterfaceService.h"
#include "platform/Localization.h"

#include <QLocale>
#include <QObject>

std::shared_ptr<QXLayerProtocol> layerFromObject(const QVariant& object)
{
    // An empty variant, which the forms without an object pass on, cannot be converted and so
    // gives null, the same as an object of another type.
    if (object.canConvert<std::shared_ptr<QXLayerProtocol>>())
        return object.value<std::shared_ptr<QXLayerProtocol>>();
    return nullptr;
}

namespace {

QString localized(const QString& key)
{
    return platform::Localization::shared().localizedString(key);
}

} // namespace

bool QXUIValidator::isDodgeBurnLayer(const std::shared_ptr<QXLayerProtocol>& layer)
{
    // A null layer is not a dodge-and-burn layer, so callers that must have a layer test for null
    // themselves.
    return layer && layer->identifier() == kQXDodgeBurnLayerIdentifier;
}

std::uint64_t QXUIValidator::currentMode() const
{
    auto model = mainModel();
    auto* state = model ? model->uiAppState() : nullptr;
    // Without a model or state the mode is 0, and the rules are then asked about mode 0.
    return state ? state->currentMode() : 0;
}

QString QXUIValidator::titleMark(std::int64_t mark) { return titleMarkWithObject(mark, QVariant()); }

QString QXUIValidator::titleMarkWithObject(std::int64_t mark, const QVariant& object)
{
    // The object returned by mainModel() lives until the end of this full expression, so the raw
    // pointer stays valid throughout the call.
    return QXUIValidatorTitle::titleMark(mark, currentMode(), mainModel().get(), object);
}

QString QXUIValidator::titleMarkForMode(std::int64_t mark, std::uint64_t mode)
{
    return QXUIValidatorTitle::titleMark(mark, mode, mainModel().get(), QVariant());
}

QString QXUIValidator::keyEquivalentMark(std::int64_t mark) { return keyEquivalentMarkForMode(mark, currentMode()); }

QString QXUIValidator::keyEquivalentMarkForMode(std::int64_t mark, std::uint64_t mode)
{
    return QXUIValidatorKeyEquivalent::keyEquivalentMark(mark, mode);
}

bool QXUIValidator::changeModeMark(std::int64_t mark) { return changeModeMarkForMode(mark, currentMode()); }

bool QXUIValidator::changeModeMarkForMode(std::int64_t mark, std::uint64_t mode)
{
    return QXUserInterfaceService::sharedInstance().changedMode(mark, mode);
}

bool QXUIValidator::hiddenMark(std::int64_t mark) { return hiddenMarkForMode(mark, currentMode()); }

bool QXUIValidator::hiddenMarkForMode(std::int64_t mark, std::uint64_t mode)
{
    return QXUserInterfaceService::sharedInstance().hidden(mark, mode);
}

bool QXUIValidator::enabledMark(std::int64_t mark) { return enabledMarkForModeWithObject(mark, currentMode(), QVariant()); }

bool QXUIValidator::enabledMarkWithObject(std::int64_t mark, const QVariant& object)
{
    // The object plays no part in the rules lookup; it only matters in the checks made on the
    // model afterwards.
    return enabledMarkForModeWithObject(mark, currentMode(), object);
}

bool QXUIValidator::maskCheck(const QVariant& object) const
{
    std::shared_ptr<QXLayerProtocol> layer = layerFromObject(object);
    auto model = mainModel();
    auto* processor = model ? model->uiProcessor() : nullptr;
    // The fallback runs only when no layer was given: first the edited layer, then the active one.
    // A given layer is final, so a given dodge-and-burn layer fails below even if the active layer
    // has a mask.
    if (!layer && processor) {
        layer = processor->editedLayer();
        if (!layer)
            layer = processor->activeLayer();
    }
    return layer && !isDodgeBurnLayer(layer) && layer->hasMask();
}

// The limits are those of the tool open now, whatever mode was asked about.
bool QXUIValidator::brushLimitAllows(std::int64_t mark) const
{
    auto model = mainModel();
    auto* state = model ? model->uiAppState() : nullptr;
    if (!state)
        return true;
    // QXUIIdBrushSoftDec has no flag of its own: it is what remains after the other three tests
    // fail. The function must therefore be called with the four brush marks only, as
    // enabledMarkForModeWithObject() does.
    const bool radiusUp = mark == QXUIIdBrushSizeInc, radiusDown = mark == QXUIIdBrushSizeDec,
               softUp = mark == QXUIIdBrushSoftInc;
    switch (state->currentMode()) {
    case QXModeBrush: {
        auto brush = state->brushSettings();
        if (!brush)
            return true;
        if (radiusUp)
            return !brush->isBrushRadiusMax();
        if (radiusDown)
            return !brush->isBrushRadiusMin();
        if (softUp)
            return !brush->isSoftnessMax();
        return !brush->isSoftnessMin();
    }
    case QXModeClone: {
        auto clone = state->cloneAndStampSettings();
        if (!clone)
            return true;
        if (radiusUp)
            return !clone->isCloneBrushRadiusMax();
        if (radiusDown)
            return !clone->isCloneBrushRadiusMin();
        if (softUp)
            return !clone->isCloneSoftnessMax();
        return !clone->isCloneSoftnessMin();
    }
    case QXModeErase: {
        auto erase = state->eraseSettings();
        if (!erase)
            return true;
        if (radiusUp)
            return !erase->isEraseBrushRadiusMax();
        if (radiusDown)
            return !erase->isEraseBrushRadiusMin();
        // Only the radius is limited here, so both softness marks stay enabled in this mode.
        return true;
    }
    case QXModeDodgeBurn: {
        // The cast gives null when the current filter settings are of another type or missing, and
        // the command then counts as unlimited.
        auto dodgeBurn = std::dynamic_pointer_cast<QXDodgeBurnSettings>(state->currentModeFilterSettings());
        if (!dodgeBurn)
            return true;
        if (radiusUp)
            return !dodgeBurn->isBrushRadiusMax();
        if (radiusDown)
            return !dodgeBurn->isBrushRadiusMin();
        if (softUp)
            return !dodgeBurn->isSoftnessMax();
        return !dodgeBurn->isSoftnessMin();
    }
    default:
        // Modes without a brush case set no limit, which leaves the answer to the rules checked
        // before.
        return true;
    }
}

bool QXUIValidator::enabledMarkForModeWithObject(std::int64_t mark, std::uint64_t mode, const QVariant& object)
{
    // The rules can only veto. If they disable undo in a mode, the mark stays disabled even when
    // canUndo() is true; if they allow it, the model still has to agree.
    if (!QXUserInterfaceService::sharedInstance().enabled(mark, mode))
        return false;
    auto model = mainModel();
    auto* state = model ? model->uiAppState() : nullptr;
    auto* processor = model ? model->uiProcessor() : nullptr;
    auto* history = model ? model->uiHistory() : nullptr;
    switch (mark) {
    case QXUIIdSelectGradient:
    case QXUIIdSelectRadial:
    case QXUIIdSelectBrush:
        // The layer is always the active one; an object passed with the command is ignored for
        // these marks.
        return processor && processor->canEditLayer(processor->activeLayer());
    case QXUIIdZoomIn:
        return state && state->zoomInAvailable();
    case QXUIIdZoomOut:
        return state && state->zoomOutAvailable();
    case QXUIIdUndo:
        return history && history->canUndo();
    case QXUIIdRedo:
        return history && history->canRedo();
    case QXUIIdExportToImage:
        return model && model->canExportToImage();
    case QXUIIdFilterReset:
    case QXUIIdToggleFullScreen:
    case QXUIIdToggleFullScreenPreview:
        // Nothing in the model can disable these three once the rules allow them, not even a
        // missing model.
        return true;
    case QXUIIdChangeFilterCatalogVisibility:
        return state && state->adjustmentPanelVisible();
    case QXUIIdMaskEnable:
    case QXUIIdMaskClear:
    case QXUIIdMaskCopy:
    case QXUIIdMaskDelete:
        return maskCheck(object);
    case QXUIIdMaskPaste:
        // Only the given object counts here; a null object is not the dodge-and-burn layer.
        return !isDodgeBurnLayer(layerFromObject(object)) && processor && processor->canReadMaskFromPasteboard();
    case QXUIIdBrushSizeInc:
    case QXUIIdBrushSizeDec:
    case QXUIIdBrushSoftInc:
    case QXUIIdBrushSoftDec:
        return brushLimitAllows(mark);
    default: {
        auto layer = layerFromObject(object);
        // A command without a layer is enabled here, while a given dodge-and-burn layer disables
        // it. QXUIIdMaskInvert takes this path, so unlike QXUIIdMaskClear it does not need the
        // layer to have a mask.
        return !layer || !isDodgeBurnLayer(layer);
    }
    }
}

// The mode is ignored, so a mark has the same title in each mode. Marks without a title give an
// empty string, and a null model gives the titles for nothing to undo, a hidden catalog and a
// hidden mask.
QString QXUIValidatorTitle::titleMark(std::int64_t mark, std::uint64_t, QXUIDocumentProtocol* mainModel, const QVariant& object)
{
    auto* state = mainModel ? mainModel->uiAppState() : nullptr;
    auto* history = mainModel ? mainModel->uiHistory() : nullptr;
    switch (mark) {
    case QXUIIdUndo:
        // Both strings go into one arg() call, so a percent sign with a digit in the action name
        // is not taken for a placeholder. With untranslated strings, an action named Crop gives
        // "Undo Crop".
        if (history && history->canUndo())
            return QStringLiteral("%1 %2").arg(localized(QStringLiteral("Undo")), localized(history->undoActionName()));
        return QStringLiteral("Undo");
    case QXUIIdRedo:
        if (history && history->canRedo())
            return QStringLiteral("%1 %2").arg(localized(QStringLiteral("Redo")), localized(history->redoActionName()));
        return QStringLiteral("Redo");
    case QXUIIdChangeFilterCatalogVisibility:
        // The parentheses are needed because + binds tighter than the conditional operator;
        // without them only "Show" would get the suffix.
        return (state && state->filterCatalogVisible() ? QStringLiteral("Hide") : QStringLiteral("Show"))
            + QStringLiteral(" Filters Catalog");
    case QXUIIdMaskEnable: {
        auto layer = layerFromObject(object);
        // Only the given layer is read, with no fallback to the edited or active layer, so a null
        // object gives "Enable".
        return layer && layer->maskEnabled() ? QStringLiteral("Disable") : QStringLiteral("Enable");
    }
    case QXUIIdMaskShow: {
        auto brush = state ? state->brushSettings() : nullptr;
        return brush && brush->showMask() ? QStringLiteral("Hide Mask") : QStringLiteral("Show Mask");
    }
    case QXUIIdMaskCreateLuminosity: return QStringLiteral("Create Luminosity Mask");
    case QXUIIdMaskClear: return QStringLiteral("Clear");
    case QXUIIdMaskInvert: return QStringLiteral("Invert");
    case QXUIIdMaskFill: return QStringLiteral("Fill");
    case QXUIIdMaskCopy: return QStringLiteral("Copy");
    case QXUIIdMaskPaste: return QStringLiteral("Paste");
    case QXUIIdMaskDelete: return QStringLiteral("Delete");
    case QXUIIdPenAdjustRadius: return QStringLiteral("Radius");
    case QXUIIdPenAdjustOpacity: return QStringLiteral("Opacity");
    case QXUIIdToggleFullScreen: return QStringLiteral("Toggle Full Screen");
    case QXUIIdToggleFullScreenPreview: return QStringLiteral("Toggle Full Screen Preview");
    default: return QString();
    }
}

QString QXUIValidatorKeyEquivalent::keyEquivalentMark(std::int64_t mark, std::uint64_t)
{
    // This follows Qt's default locale. Each path of the inner switch returns, so with German the
    // second switch is not reached, and a key meant for all languages has to be added to both.
    if (QLocale().language() == QLocale::German) {
        switch (mark) {
        case QXUIIdBrushSizeInc:
        case QXUIIdBrushSoftInc: return QStringLiteral("+");
        case QXUIIdBrushSizeDec:
        case QXUIIdBrushSoftDec: return QStringLiteral("ü");
        default: return QString();
        }
    }
    switch (mark) {
    case QXUIIdMaskClear: return QString(QChar(8));
    case QXUIIdMaskInvert: return QStringLiteral("i");
    default: return QString();
    }
}

namespace QXUIControlValidation {

std::int64_t mark(const QObject* control)
{
    // The mark comes from the control itself, so the functions below need no mark passed in.
    return QXUserInterfaceService::markForUserInterfaceElement(control);
}

void enableValidate(QObject* control, QXUIValidatorProtocol& validator)
{
    if (control)
        control->setProperty("enabled", validator.enabledMark(mark(control)));
}

void hiddenValidate(QObject* control, QXUIValidatorProtocol& validator)
{
    if (control)
        control->setProperty("visible", !validator.hiddenMark(mark(control)));
}

// Sets both properties once from the state at this moment; call it again after the mode or model
// changes. A null control is skipped by both calls.
void validate(QObject* control, QXUIValidatorProtocol& validator)
{
    enableValidate(control, validator);
    hiddenValidate(control, validator);
}

} // namespace QXUIControlValidation
