/*
 * Carries out interface commands, which arrive as a number (mark) or as a name that is turned into
 * one. The entry points all end in reactionMarkForModeForceWithObject, which asks the validator
 * whether the mode must change and whether the command is enabled, and then hands over to perform.
 * That switch acts on the document's app state, processor or history, posts a notification, or
 * passes the work to a named handler of the document. The later methods do the brush, panel, crop
 * and parameter work; those for the crop edit one shared crop description and then post a change
 * notification.
 */
#include "app/Service/UIReaction/QXUIReaction.h"

#include "app/Application/Document/QXUIValidator/QXUIValidator.h"
#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXCropModeSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"
#include "app/Service/UIRules/QXUserInterfaceService.h"
#include "core/ImageProcessing/Effects/QXImageEffectProtocol.h"
#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"

#include <QFileInfo>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <numbers>

QString QXTransitTag(const char* file, const char* function, int line)
{
    return QStringLiteral("[%1 %2]:%3").arg(QFileInfo(QString::fromUtf8(file)).fileName(), QString::fromUtf8(function)).arg(line);
}

namespace {

platform::NotificationCenter& center()
{
    return platform::NotificationCenter::defaultCenter();
}

bool isNumber(const QVariant& object)
{
    // A bool counts as a number, so true acts as step 1. Text does not, even when it reads as
    // digits, and the caller then falls back to a default or does nothing.
    switch (object.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// The object's float value when it is a number, else the default.
double stepOf(const QVariant& object, double defaultStep)
{
    // The value passes through float, so a double such as 0.1 comes back slightly changed.
    return isNumber(object) ? static_cast<double>(object.toFloat()) : defaultStep;
}

// The document's own handlers of the mask and brush menus, in UI-id order from 163.
const char* const kMaskHandlers[] = {
    "reactionQXUIIdMaskSubbarMenu",
    "reactionQXUIIdMaskEnable",
    "reactionQXUIIdMaskShow",
    "reactionQXUIIdMaskCreateLuminosity",
    "reactionQXUIIdMaskClear",
    "reactionQXUIIdMaskInvert",
    "reactionQXUIIdMaskFill",
    "reactionQXUIIdMaskCopy",
    "reactionQXUIIdMaskPaste",
    "reactionQXUIIdMaskDelete",
    "reactionQXUIIdBrushSubbarMenu",
    "reactionQXUIIdBrushContextMenu",
};

} // namespace

QXUIAppStateProtocol* QXUIReaction::appState() const
{
    // The local reference to the document ends with this call, so the returned pointer does not
    // keep anything alive. Callers that work longer, such as perform, hold the document
    // themselves.
    auto model = mainModel();
    return model ? model->uiAppState() : nullptr;
}

// MARK: entry points

bool QXUIReaction::forceReactionIdentifier(const QString& identifier)
{
    // Force skips the enabled check and nothing else: an unknown mark still fails, and a mode
    // change the validator asks for still starts. Mode 0 is used when there is no app state.
    auto* state = appState();
    return reactionIdentifierForModeForceWithObject(identifier, state ? state->currentMode() : 0, true, QVariant());
}

bool QXUIReaction::reactionIdentifier(const QString& identifier) { return reactionIdentifierWithObject(identifier, QVariant()); }

bool QXUIReaction::reactionIdentifierWithObject(const QString& identifier, const QVariant& object)
{
    auto* state = appState();
    return reactionIdentifierForModeForceWithObject(identifier, state ? state->currentMode() : 0, false, object);
}

bool QXUIReaction::reactionIdentifierForModeForce(const QString& identifier, std::uint64_t mode, bool force)
{
    return reactionIdentifierForModeForceWithObject(identifier, mode, force, QVariant());
}

bool QXUIReaction::reactionIdentifierForModeForceWithObject(const QString& identifier, std::uint64_t mode, bool force,
    const QVariant& object)
{
    // Names and numbers share one path from here on, so the checks exist once.
    return reactionMarkForModeForceWithObject(QXUserInterfaceService::sharedInstance().markForIdentifier(identifier), mode,
        force, object);
}

bool QXUIReaction::forceReactionMark(std::int64_t mark)
{
    auto* state = appState();
    return reactionMarkForModeForceWithObject(mark, state ? state->currentMode() : 0, true, QVariant());
}

bool QXUIReaction::reactionMark(std::int64_t mark) { return reactionMarkWithObject(mark, QVariant()); }

bool QXUIReaction::reactionMarkWithObject(std::int64_t mark, const QVariant& object)
{
    auto* state = appState();
    return reactionMarkForModeForceWithObject(mark, state ? state->currentMode() : 0, false, object);
}

bool QXUIReaction::reactionMarkForModeForce(std::int64_t mark, std::uint64_t mode, bool force)
{
    return reactionMarkForModeForceWithObject(mark, mode, force, QVariant());
}

// The result says whether the command is known, not whether it ran. False comes from
// QXUIIdNotFound or from a mark that perform has no case for; a disabled command gives true. The
// mode is taken as given and may differ from the one the app is in.
bool QXUIReaction::reactionMarkForModeForceWithObject(std::int64_t mark, std::uint64_t mode, bool force,
    const QVariant& object)
{
    if (mark == QXUIIdNotFound) {
        logUI(QStringLiteral("not found"), mark, mode);
        return false;
    }
    auto model = mainModel();
    QXUIValidatorProtocol* validator = model ? model->uiValidator() : nullptr;
    // This comes before the enabled check and applies to forced commands too, so leaving a
    // sub-mode is under way before the command itself is considered.
    if (validator && validator->changeModeMarkForMode(mark, mode)) {
        logUI(QStringLiteral("try change mode..."), mark, mode);
        reactionChangeModeForMode(mode);
    }
    // The enabled check uses the mode asked about, also when a mode change has just started.
    if (!force && (!validator || !validator->enabledMarkForModeWithObject(mark, mode, object))) {
        // Without a validator an unforced command also ends here. The true result makes
        // handlingUnicodeValues treat the key as used instead of trying its fixed actions.
        logUI(QStringLiteral("disabled"), mark, mode);
        return true;
    }
    if (!perform(mark, mode, force, object)) {
        logUI(QStringLiteral("undefined"), mark, mode);
        return false;
    }
    return true;
}

void QXUIReaction::reactionChangeModeForMode(std::uint64_t mode)
{
    auto* state = appState();
    if (!state)
        return;
    // The first group of sub-modes goes to the navigation mode, the two special filters to
    // whatever revertMode answers. For another mode nothing is started and only a log line is
    // written.
    switch (mode) {
    case QXModeVingette:
    case QXModeBiColor:
    case QXModeDodgeBurn:
    case QXModeAdjGradient:
    case QXModePipette:
    case QXModeSunLightRays:
        state->transitStartWithRelease(state->navigationMode());
        break;
    case QXModeFilterLensCorrection:
    case QXModeFilterTransform:
        state->transitStartWithRelease(state->revertMode());
        break;
    default:
        logUI(QStringLiteral("error: mode %1 is not a sub-mode").arg(mode));
        break;
    }
}

// MARK: command table

bool QXUIReaction::perform(std::int64_t mark, std::uint64_t mode, bool force, const QVariant& object)
{
    // The document stays referenced until the command is done. Its services may be missing; a case
    // that lacks the one it needs does nothing but still counts as performed.
    auto model = mainModel();
    auto* state = appState();
    auto* processor = model ? model->uiProcessor() : nullptr;
    auto* history = model ? model->uiHistory() : nullptr;
    auto document = [&](const char* handler, const QVariant& argument = QVariant()) {
        // The handler is chosen by its name as text, so a wrong name compiles and shows up only
        // when the command is run.
        if (model)
            model->performDocumentReaction(QString::fromLatin1(handler), argument);
    };
    auto transit = [&](std::uint64_t target) {
        if (state)
            state->transitStartWithRelease(target);
    };
    auto brush = [&]() { return state ? state->brushSettings() : nullptr; };

    switch (mark) {
    case QXUIIdSelectClone: transit(QXModeClone); break;
    case QXUIIdSelectTransform: transit(QXModeTransform); break;
    case QXUIIdSelectErase: transit(QXModeErase); break;
    case QXUIIdSelectGradient: transit(QXModeGradient); break;
    case QXUIIdSelectRadial: transit(QXModeRadial); break;
    case QXUIIdSelectBrush: transit(QXModeBrush); break;
    case QXUIIdCrop: transit(QXModeCrop); break;
    case QXUIIdCreateHDR: document("reactionQXUIIdCreateHDR", object); break;
    case QXUIIdCancelHDR: document("reactionQXUIIdCancelHDR", object); break;
    case QXUIIdPresetsFolder: document("reactionQXUIIdPresetsFolder", object); break;
    case QXUIIdWorkspacesFolder: document("reactionQXUIIdWorkspacesFolder", object); break;
    case QXUIIdZoomIn:
    case QXUIIdZoomOut:
    case QXUIIdZoomOriginalSize:
    case QXUIIdZoomFit:
        // The distance from QXUIIdZoomIn is the zoom type, so the four ids have to stay
        // consecutive and in this order. QXUIIdZoomFit then gives 3, the type that
        // QXUIIdZoomToggle passes below.
        if (state)
            state->zoomWithType(static_cast<int>(mark - QXUIIdZoomIn));
        break;
    case QXUIIdZoom25:
    case QXUIIdZoom50:
    case QXUIIdZoom100:
    case QXUIIdZoom200:
    case QXUIIdZoom300:
    case QXUIIdZoom600:
    case QXUIIdZoom1200: {
        static const int percents[] = {25, 50, 100, 200, 300, 600, 1200};
        // Needs the seven ids consecutive, in the order of the table: QXUIIdZoom200 is 3 past
        // QXUIIdZoom25 and picks 200.
        if (state)
            state->zoomWithPercent(percents[mark - QXUIIdZoom25]);
        break;
    }
    case QXUIIdZoomToggle:
        if (state) {
            // Any zoom other than fit goes to fit first; only from fit does the toggle go to 100
            // percent.
            if (state->isFitToScreen())
                state->zoomWithPercent(100);
            else
                state->zoomWithType(3);
        }
        break;
    case QXUIIdSingleViewMode:
        if (state)
            state->toggleSingleViewMode();
        break;
    case QXUIIdQuickCompareKeyDown:
        // Key down and key up set fixed values, so a repeated key-down asks for the same state
        // again; a toggle would flicker.
        if (state)
            state->setQuickCompare(true);
        break;
    case QXUIIdQuickCompareKeyUp:
        if (state)
            state->setQuickCompare(false);
        break;
    case QXUIIdQuickCompare:
        if (state)
            state->toggleQuickCompare();
        break;
    case QXUIIdToggleCompare:
        if (state)
            state->toggleCompare();
        break;
    case QXUIIdUndo:
        if (history)
            history->undo();
        break;
    case QXUIIdRedo:
        if (history)
            history->redo();
        break;
    case QXUIIdExportToImage:
        if (model)
            model->exportToImage();
        break;
    case QXUIIdTransformApply:
    case QXUIIdRadialApply:
    case QXUIIdGradientApply:
    case QXUIIdCropApply:
    case QXUIIdCloneApply:
    case QXUIIdEraseApply:
        if (state)
            state->onSubbarApplyOrCancel(true);
        break;
    case QXUIIdAllFiltersReset: document("reactionQXUIIdAllFiltersReset"); break;
    case QXUIIdAllFiltersCollapse:
        if (state)
            state->collapseAllFilters();
        break;
    case QXUIIdAllFiltersExpand:
        if (state)
            state->expandAllFilters();
        break;
    case QXUIIdFilterReset: document("reactionQXUIIdFilterReset", object); break;
    case QXUIIdChangeFilterCatalogVisibility: reactionQXUIIdChangeFilterCatalogVisibility(object); break;
    case QXUIIdHideFilterCatalog: reactionQXUIIdHideFilterCatalog(); break;
    case QXUIIdMaskSubbarMenu:
    case QXUIIdMaskEnable:
    case QXUIIdMaskShow:
    case QXUIIdMaskCreateLuminosity:
    case QXUIIdMaskClear:
    case QXUIIdMaskInvert:
    case QXUIIdMaskFill:
    case QXUIIdMaskCopy:
    case QXUIIdMaskPaste:
    case QXUIIdMaskDelete:
    case QXUIIdBrushSubbarMenu:
    case QXUIIdBrushContextMenu:
        // The twelve ids must be consecutive and match the order of kMaskHandlers. A new id in the
        // middle needs an entry at the same place, or the later commands run their neighbour's
        // handler.
        document(kMaskHandlers[mark - QXUIIdMaskSubbarMenu], object);
        break;
    case QXUIIdBrushSizeInc: reactionChangeBrushSizeStep(mode, 1); break;
    case QXUIIdBrushSizeDec: reactionChangeBrushSizeStep(mode, -1); break;
    case QXUIIdBrushSoftInc: reactionChangeBrushSoftnesStep(mode, 1); break;
    case QXUIIdBrushSoftDec: reactionChangeBrushSoftnesStep(mode, -1); break;
    case QXUIIdBrushApply:
        // Applying the brush clears the edited layer; it does not go through onSubbarApplyOrCancel
        // as the other tools' apply commands do.
        if (processor)
            processor->setEditedLayer(nullptr);
        break;
    case QXUIIdBrushSelectDraw:
        if (auto b = brush())
            b->setDrawState(0);
        break;
    case QXUIIdBrushSelectErase:
        if (auto b = brush())
            b->setDrawState(1);
        break;
    case QXUIIdBrushModeAndSelectErase:
    case QXUIIdBrushModeAndSelectDraw:
        transit(QXModeBrush);
        // 0 is draw and 1 is erase, as in the two select commands above. The state is set after
        // the switch has been asked for.
        if (auto b = brush())
            b->setDrawState(mark == QXUIIdBrushModeAndSelectErase ? 1 : 0);
        break;
    case QXUIIdRadialInvert:
        if (state)
            state->radialGradientToolInvertButtonClicked();
        break;
    case QXUIIdPenAdjustRadius: document("reactionQXUIIdPenAdjustRadius"); break;
    case QXUIIdPenAdjustOpacity: document("reactionQXUIIdPenAdjustOpacity"); break;
    case QXUIIdEnterReaction: document("reactionQXUIIdEnterReaction"); break;
    case QXUIIdEscReaction: document("reactionQXUIIdEscReaction"); break;
    case QXUIIdBackspaceReaction: document("reactionQXUIIdBackspaceReaction", object); break;
    case QXUIIdDoneReaction: document("reactionQXUIIdDoneReaction", object); break;
    case QXUIIdResetReaction: document("reactionQXUIIdResetReaction", object); break;
    case QXUIIdDodgeBurnLightenDarken: reactionQXUIIdDodgeBurnLightenDarken(); break;
    case QXUIIdSpecialFilterLensCorrection:
    case QXUIIdSpecialFilterTransform:
        if (state) {
            const std::uint64_t special = mark == QXUIIdSpecialFilterLensCorrection ? QXModeFilterLensCorrection : QXModeFilterTransform;
            // The test uses the target mode, which makes the command a toggle: asked for again, it
            // goes back to the revert mode.
            state->transitStartWithRelease(state->targetMode() == special ? state->revertMode() : special);
        }
        break;
    case QXUIIdAddOriginalImageLayer:
        if (processor && model) {
            // The new layer goes one index past the active one: active 2 gives 3.
            const int index = processor->indexOfLayer(processor->activeLayer()) + 1;
            processor->createOriginalImageLayerAtIndex(index, model->originalImageName());
        }
        break;
    case QXUIIdAddBracketItemImageLayer: reactionQXUIIdAddBracketItemImageLayer(object); break;
    case QXUIIdToggleFullScreen:
        if (state)
            state->toggleCurrentWindowFullScreen();
        break;
    case QXUIIdToggleFullScreenPreview: reactionQXUIIdToggleFullScreenPreview(); break;
    case QXUIIdCropLeft: {
        // The rectangle passed on is a set of changes to x, y, width and height, not a place on
        // the canvas. With no number in the object the crop moves by 10, here as (-10, 0, 0, 0).
        const double s = stepOf(object, 10);
        reactionCropRectChange(QRectF(-s, 0, 0, 0));
        break;
    }
    case QXUIIdCropRight: {
        const double s = stepOf(object, 10);
        reactionCropRectChange(QRectF(s, 0, 0, 0));
        break;
    }
    case QXUIIdCropUp: {
        // Up adds to y and down subtracts, so y grows upwards in the crop's coordinates.
        const double s = stepOf(object, 10);
        reactionCropRectChange(QRectF(0, s, 0, 0));
        break;
    }
    case QXUIIdCropDown: {
        const double s = stepOf(object, 10);
        reactionCropRectChange(QRectF(0, -s, 0, 0));
        break;
    }
    case QXUIIdCropRotate: reactionCropRotateChange(stepOf(object, 0.8)); break;
    case QXUIIdCropAspectRatio:
        // A value that is no size, or no value at all, sets the freeform ratio rather than leaving
        // the old one.
        reactionCropAspectRatio(object.typeId() == QMetaType::QSizeF ? object.toSizeF()
                : object.typeId() == QMetaType::QSize                ? QSizeF(object.toSize())
                                                                     : QXAspectRatioFreeform);
        break;
    // A rotation reset only resets the rotation; growing the crop is a command of its own.
    case QXUIIdResetCropRotate: reactionSetCropRotationAngle(0); break;
    case QXUIIdAdjustCropSize: {
        // Moving the origin back by s and adding 2s to the size grows the crop on all four sides:
        // (100, 100, 200, 200) with 10 becomes (90, 90, 220, 220) if the canvas has room.
        const double s = stepOf(object, 10);
        reactionCropRectChange(QRectF(-s, -s, 2 * s, 2 * s));
        break;
    }
    case QXUIIdResetCropSize: reactionResetCropSize(); break;
    case QXUIIdChangeBrushState: {
        auto b = brush();
        const std::int64_t next = b && b->drawState() == 0 ? QXUIIdBrushSelectErase : QXUIIdBrushSelectDraw;
        // Going through the full path again gives the chosen command its own enabled check and log
        // line. Without brush settings the choice is draw.
        reactionMarkForModeForceWithObject(next, mode, force, object);
        break;
    }
    case QXUIIdBrushReset: reactionQXUIIdBrushReset(mode); break;
    case QXUIIdChangeBrushSize: reactionChangeBrushSizeStep(mode, stepOf(object, 1)); break;
    case QXUIIdChangeBrushOpacity: reactionQXUIIdChangeBrushOpacityWithStep(stepOf(object, 1)); break;
    case QXUIIdChangeBrushSoftnes: reactionChangeBrushSoftnesStep(mode, stepOf(object, 1)); break;
    case QXUIIdResetEffectParameter:
        // Without a map the command is ignored, yet still reported as performed.
        if (object.typeId() == QMetaType::QVariantMap) {
            const QVariantMap info = object.toMap();
            reactionResetParameterForEffect(info.value(QStringLiteral("parameterID")).toString(),
                info.value(QStringLiteral("effectID")).toString());
        }
        break;
    case QXUIIdWindowOrderFront:
        if (model)
            model->showWindows();
        break;
    case QXUIIdChangeRadialGradientSize:
    case QXUIIdChangeRadialGradientFeather:
    case QXUIIdChangeRadialGradientRotate:
    case QXUIIdChangeRadialGradientHeight:
    case QXUIIdChangeRadialGradientWidth: {
        static const QString names[] = {kQXChangeRadialGradientSize, kQXChangeRadialGradientFeather,
            kQXChangeRadialGradientRotate, kQXChangeRadialGradientHeight, kQXChangeRadialGradientWidth};
        // Picks the name by distance from the first id, so the table has to list size, feather,
        // rotate, height and width in the order of the ids.
        center().postNotificationName(names[mark - QXUIIdChangeRadialGradientSize], nullptr, {{QStringLiteral("step"), stepOf(object, 1)}});
        break;
    }
    case QXUIIdChangeGradientSize:
    case QXUIIdChangeGradientRotate:
        center().postNotificationName(mark == QXUIIdChangeGradientSize ? kQXChangeGradientSize : kQXChangeGradientRotate, nullptr,
            {{QStringLiteral("step"), stepOf(object, 1)}});
        break;
    case QXUIIdRadialGradientMoveLeft:
    case QXUIIdRadialGradientMoveRight:
    case QXUIIdRadialGradientMoveUp:
    case QXUIIdRadialGradientMoveDown:
    case QXUIIdGradientMoveLeft:
    case QXUIIdGradientMoveRight:
    case QXUIIdGradientMoveUp:
    case QXUIIdGradientMoveDown: {
        const double s = stepOf(object, 1);
        // Two runs of four ids share one table. The comparison relies on the radial ids lying
        // below the others; QXUIIdGradientMoveUp is 2 past the first id of its run and so picks
        // the third entry of unit.
        const int direction = static_cast<int>(mark <= QXUIIdRadialGradientMoveDown ? mark - QXUIIdRadialGradientMoveLeft : mark - QXUIIdGradientMoveLeft);
        static const QPointF unit[] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
        center().postNotificationName(mark <= QXUIIdRadialGradientMoveDown ? kQXRadialGradientMoveMask : kQXGradientMoveMask, nullptr,
            {{QStringLiteral("moveMask"), unit[direction] * s}});
        break;
    }
    case QXUIIdApplyPreset:
        // The object is passed on unchanged, as an index; there is no default preset, so a missing
        // number posts nothing.
        if (isNumber(object))
            center().postNotificationName(QXKeySelectPresetByIndexNotification, state, {{kQXNotificationPresetIndex, object}});
        break;
    case QXUIIdApplyPresetGroup:
        if (object.typeId() == QMetaType::QString)
            center().postNotificationName(QXKeySelectPresetGroupByIDNotification, state, {{kQXNotificationPresetGroupID, object}});
        break;
    case QXUIIdChangePresetAmount:
        // Unlike the gradient steps above, a missing number here does not fall back to 1.
        if (isNumber(object))
            center().postNotificationName(kQXPresetAmountDidChangeNotification, nullptr, {{QStringLiteral("step"), object}});
        break;
    case QXUIIdResetPresetAmount: center().postNotificationName(kQXPresetAmountDidResetNotification); break;
    case QXUIIdChangeFilterTab:
        if (object.typeId() == QMetaType::QVariantMap) {
            const QVariantMap info = object.toMap();
            // The map's parameterID serves as the tab name here.
            reactionChangeTabParameterForEffect(info.value(QStringLiteral("parameterID")).toString(),
                info.value(QStringLiteral("effectID")).toString());
        }
        break;
    default:
        // The one way to false; the caller logs it as undefined.
        return false;
    }
    return true;
}

// MARK: brush tools

void QXUIReaction::reactionChangeBrushSizeStep(std::uint64_t mode, double step)
{
    auto* state = appState();
    if (!state)
        return;
    // The mode comes from the caller and need not be the current one. Only the brush takes
    // fractions; for the other tools the step is cut towards zero, so 0.5 becomes 0 and 1.7 counts
    // as 1.
    switch (mode) {
    case QXModeBrush:
        if (auto s = state->brushSettings())
            s->changeBrushRadiusWithStep(step);
        break;
    case QXModeClone:
        if (auto s = state->cloneAndStampSettings())
            s->changeCloneBrushRadiusWithStep(static_cast<std::int64_t>(step));
        break;
    case QXModeErase:
        if (auto s = state->eraseSettings())
            s->changeEraseBrushRadiusWithStep(static_cast<std::int64_t>(step));
        break;
    case QXModeDodgeBurn:
        if (auto s = std::dynamic_pointer_cast<QXDodgeBurnSettings>(state->currentModeFilterSettings()))
            s->changeBrushRadiusWithStep(static_cast<std::int64_t>(step));
        break;
    default: break;
    }
}

void QXUIReaction::reactionChangeBrushSoftnesStep(std::uint64_t mode, double step)
{
    auto* state = appState();
    if (!state)
        return;
    // The erase tool has no case, so softness commands leave it as it is.
    switch (mode) {
    case QXModeBrush:
        if (auto s = state->brushSettings())
            s->changeSoftnessWithStep(step);
        break;
    case QXModeClone:
        if (auto s = state->cloneAndStampSettings())
            s->changeCloneSoftnessWithStep(static_cast<std::int64_t>(step));
        break;
    case QXModeDodgeBurn:
        if (auto s = std::dynamic_pointer_cast<QXDodgeBurnSettings>(state->currentModeFilterSettings()))
            s->changeSoftnessWithStep(static_cast<std::int64_t>(step));
        break;
    default: break;
    }
}

void QXUIReaction::reactionQXUIIdChangeBrushOpacityWithStep(double step)
{
    auto* state = appState();
    // No mode is involved: the opacity change goes to the brush settings even while another tool
    // is active.
    if (auto s = state ? state->brushSettings() : nullptr)
        s->changeOpacityWithStep(step);
}

void QXUIReaction::reactionQXUIIdBrushReset(std::uint64_t mode)
{
    auto* state = appState();
    if (!state)
        return;
    switch (mode) {
    case QXModeBrush:
        if (auto s = state->brushSettings())
            s->resetSettings();
        break;
    case QXModeClone:
        if (auto s = state->cloneAndStampSettings())
            s->resetSettings();
        break;
    case QXModeErase:
        // For the eraser this also sets the draw mode to None, see QXEraseSettings::resetSettings.
        if (auto s = state->eraseSettings())
            s->resetSettings();
        break;
    default: break;
    }
}

void QXUIReaction::reactionQXUIIdDodgeBurnLightenDarken()
{
    auto* state = appState();
    // Null unless the current mode's filter settings are those of dodge and burn, so in other
    // modes the command does nothing.
    auto settings = state ? std::dynamic_pointer_cast<QXDodgeBurnSettings>(state->currentModeFilterSettings()) : nullptr;
    if (!settings)
        return;
    if (settings->state() == QXDodgeBurnSettings::Dodge)
        settings->setState(QXDodgeBurnSettings::Burn);
    else if (settings->state() == QXDodgeBurnSettings::Burn)
        settings->setState(QXDodgeBurnSettings::Dodge);
}

// MARK: panels

void QXUIReaction::reactionQXUIIdChangeFilterCatalogVisibility(const QVariant& object)
{
    auto* state = appState();
    if (!state)
        return;
    // An explicit value sets the visibility; no value flips it.
    const bool wanted = object.isValid() ? object.toBool() : !state->filterCatalogVisible();
    const std::uint64_t mode = state->currentMode();
    const bool allowed = mode == QXModeHand || mode == QXModeGradient || mode == QXModeRadial;
    // A wish to show that fails the mode or panel test hides the catalog instead of leaving it as
    // it was.
    state->setFilterCatalogVisible(wanted && allowed && state->adjustmentPanelVisible());
}

void QXUIReaction::reactionQXUIIdHideFilterCatalog()
{
    if (auto* state = appState())
        state->setFilterCatalogVisible(false);
}

void QXUIReaction::reactionQXUIIdToggleFullScreenPreview()
{
    auto* state = appState();
    if (!state || state->mainWindowHasSheet())
        return;
    const std::uint64_t mode = state->currentMode();
    if (mode != QXModeHand && mode != QXModeBrush)
        return;
    // Hand mode is asked for before the toggle, which matters when coming from the brush.
    // QXKeyEventService::imageFullScreen has the same steps.
    state->transitStart(QXModeHand);
    state->transitRelease(QXTransitTag(__FILE__, __func__, __LINE__));
    state->toggleImageFullScreen();
}

void QXUIReaction::reactionQXUIIdAddBracketItemImageLayer(const QVariant& object)
{
    auto model = mainModel();
    auto* state = appState();
    auto* processor = model ? model->uiProcessor() : nullptr;
    if (!processor || !state || object.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap info = object.toMap();
    const int index = processor->indexOfLayer(processor->activeLayer());
    // Progress starts before the layer is requested, so that a completion that runs at once still
    // finds something to end.
    state->showProgressOnCurrentWindow(platform::Localization::shared().localizedString(QStringLiteral("Loading...")));
    // The completion may run after this object is gone, so it holds a weak reference.
    // weak_from_this gives an empty one if no shared_ptr owns the object, and the completion would
    // then return at once.
    std::weak_ptr<QXUIReaction> weakSelf = weak_from_this();
    processor->createBracketImageLayerAtIndex(index + 1, info.value(QStringLiteral("name")).toString(),
        info.value(QStringLiteral("url")).toUrl(), [weakSelf](std::shared_ptr<QXLayerProtocol> layer) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // The document is fetched anew, since capturing it would keep a closed document alive
            // until the layer is made.
            auto document = self->mainModel();
            if (!document)
                return;
            if (auto* p = document->uiProcessor(); p && layer)
                p->setActiveLayer(layer);
            // Runs without a layer too, so a load that yields none still ends the progress.
            if (auto* s = document->uiAppState())
                s->endProgressOnCurrentWindow();
        });
}

// MARK: crop

void QXUIReaction::postCropChange()
{
    auto* state = appState();
    // The sender is the crop settings object, not the description that changed; without an app
    // state it is null.
    center().postNotificationName(QXCropDescParamDidChangeNotification, state ? state->cropModeSettings() : nullptr);
}

void QXUIReaction::reactionCropRectChange(const QRectF& delta)
{
    auto model = mainModel();
    auto* state = appState();
    auto* processor = model ? model->uiProcessor() : nullptr;
    auto settings = state ? state->cropModeSettings() : nullptr;
    auto description = settings ? settings->cropDescription() : nullptr;
    if (!description || !processor)
        return;
    const QRectF rect = description->cropRect();
    const QSizeF canvas = processor->canvasSize();
    // The size first, then the origin kept so that the crop ends inside the canvas.
    const double width = std::max(0.0, std::min(canvas.width(), rect.width() + delta.width()));
    // Shrinking stops at 0 and growing at the canvas size.
    const double height = std::max(0.0, std::min(canvas.height(), rect.height() + delta.height()));
    // The upper limit of the origin depends on the size just settled. On a canvas 1000 wide, x 900
    // and width 100 with changes -10 and +20 give width 120, and then 890 is pulled back to 880.
    // The inner max keeps the limits in order, as std::clamp requires.
    const double x = std::clamp(rect.x() + delta.x(), 0.0, std::max(0.0, canvas.width() - width));
    const double y = std::clamp(rect.y() + delta.y(), 0.0, std::max(0.0, canvas.height() - height));
    description->setCropRect(QRectF(x, y, width, height));
    postCropChange();
}

void QXUIReaction::reactionCropRotateChange(double delta)
{
    auto* state = appState();
    auto settings = state ? state->cropModeSettings() : nullptr;
    auto description = settings ? settings->cropDescription() : nullptr;
    if (!description)
        return;
    constexpr double pi = std::numbers::pi;
    double angle = description->rotation() + delta;
    // Angles past half a turn are negative turns; the result is signed, within ±45°.
    angle = std::remainder(angle, 2 * pi);
    // The wrap has to come first: 6.2 radians becomes about -0.08 and stays, where a clamp alone
    // would turn it into +45°. An angle of 4 becomes about -2.28 and ends at -45°.
    angle = std::clamp(angle, -pi / 4, pi / 4);
    reactionSetCropRotationAngle(angle);
}

void QXUIReaction::reactionSetCropRotationAngle(double angle)
{
    auto* state = appState();
    auto settings = state ? state->cropModeSettings() : nullptr;
    auto description = settings ? settings->cropDescription() : nullptr;
    if (!description)
        return;
    // Stored as given: the ±45° limit is applied in reactionCropRotateChange, so a direct caller
    // has to keep to it.
    description->setRotation(angle);
    postCropChange();
}

void QXUIReaction::reactionCropAspectRatio(const QSizeF& ratio)
{
    auto* state = appState();
    auto settings = state ? state->cropModeSettings() : nullptr;
    auto description = settings ? settings->cropDescription() : nullptr;
    if (!description)
        return;
    description->setAspectRatio(ratio);
    postCropChange();
}

void QXUIReaction::reactionResetCropSize()
{
    auto model = mainModel();
    auto* state = appState();
    auto* processor = model ? model->uiProcessor() : nullptr;
    auto settings = state ? state->cropModeSettings() : nullptr;
    auto description = settings ? settings->cropDescription() : nullptr;
    if (!description || !processor)
        return;
    const QSizeF canvas = processor->canvasSize();
    // The image size is updated along with the crop, and one notification follows when both are in
    // place.
    description->setImageSize(canvas);
    description->setCropRect(QRectF(description->cropRect().topLeft(), canvas));
    postCropChange();
}

// MARK: parameters

bool QXUIReaction::reactionEffectIdentifierParameterIdentifierDeltaValue(const QString& effectIdentifier,
    const QString& parameterIdentifier, double delta)
{
    auto model = mainModel();
    auto* processor = model ? model->uiProcessor() : nullptr;
    // The lookup takes the parameter first and the effect second, the reverse of this method's own
    // arguments; both are strings, so a swap would compile.
    auto parameter = processor ? processor->effectParameterOfActiveLayer(parameterIdentifier, effectIdentifier) : nullptr;
    if (!parameter)
        return false;
    // A value of 95 with delta 10 and a maximum of 100 gives 100. At the limit the value is still
    // set and the result is true; false means that no parameter was found.
    const double value = std::max(std::min(parameter->value() + delta, parameter->maxValue()), parameter->minValue());
    parameter->setContinuousChangedValue(value);
    return true;
}

// Takes the parameter before the effect, unlike
// reactionEffectIdentifierParameterIdentifierDeltaValue.
bool QXUIReaction::reactionResetParameterForEffect(const QString& parameterIdentifier, const QString& effectIdentifier)
{
    auto model = mainModel();
    auto* processor = model ? model->uiProcessor() : nullptr;
    auto parameter = processor ? processor->effectParameterOfActiveLayer(parameterIdentifier, effectIdentifier) : nullptr;
    if (!parameter)
        return false;
    parameter->reset();
    return true;
}

void QXUIReaction::reactionChangeTabParameterForEffect(const QString& tabName, const QString& effectIdentifier)
{
    auto model = mainModel();
    auto* processor = model ? model->uiProcessor() : nullptr;
    // An empty tab or effect name stops both notifications, so there is no scroll without a tab
    // change.
    if (tabName.isEmpty() || effectIdentifier.isEmpty() || !processor)
        return;
    auto effect = processor->effectOfActiveLayer(effectIdentifier);
    // The tab change is posted before the scroll. The senders differ: the effect for the tab, the
    // document for the scroll.
    center().postNotificationName(kQXChangeEffectTabGroup, effect, {{QStringLiteral("tabName"), tabName}});
    center().postNotificationName(kQXScrollToEffectNotification, model.get(), {{QStringLiteral("effectID"), effectIdentifier}});
}
