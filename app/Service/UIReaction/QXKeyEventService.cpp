/*
 * Decides what a key press does in a document window. A press goes through executeWithMainModel,
 * which drops it while a text field has the focus, to handlingUnicodeValues, which offers it to
 * the document's reaction and then picks a fixed action by character. The actions check modifiers
 * and mode themselves and return false when the press is not theirs, so two of them can share a
 * key through ||. Several use the document and its state without a null check, which holds because
 * handlingUnicodeValues checks both and keeps the document locked while they run.
 */
#include "app/Service/UIReaction/QXKeyEventService.h"

#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"
#include "app/Service/UIReaction/QXUIReaction.h"
#include "frameworks/QXSPluginModeManager.h"
#include "platform/NotificationCenter.h"

#include <array>

namespace {

platform::NotificationCenter& center()
{
    return platform::NotificationCenter::defaultCenter();
}

// In plug-in mode, some commands are the host's own when it is the raster image editor.
bool hostOwnsImageCommands()
{
    // rotate and cropMode ask this; batchProcessing is stricter and refuses in any plug-in mode.
    auto& manager = QXSPluginModeManager::sharedManager();
    if (!manager.isPluginMode())
        return false;
    const int owner = manager.pluginOwner();
    return owner == QXPluginOwnerPhotoshop || owner == QXPluginOwnerElements;
}

} // namespace

bool QXKeyEventService::executeWithMainModel(const std::shared_ptr<QXUIDocumentProtocol>& mainModel, const QXUnicodeValues& values)
{
    if (!mainModel)
        return false;
    // Typing in a text field never triggers commands.
    if (auto* state = mainModel->uiAppState(); state && state->keyFocusBlocksCommands())
        return false;
    // The service lives for this one press. A document without an app state gets this far and is
    // refused in handlingUnicodeValues.
    QXKeyEventService service(mainModel);
    return service.handlingUnicodeValues(values);
}

bool QXKeyEventService::imageFullScreenAllowedUnicodeValues(const QXUnicodeValues& values)
{
    // Each entry pairs a character with its modifiers; the plain 'i' is the press that imageInfo
    // answers.
    static const std::array<QXUnicodeValues, 6> allowed {{
        {u'i', QXModifierNone},
        {u'+', QXModifierCommand},
        {u'=', QXModifierCommand},
        {u'-', QXModifierCommand},
        {u'0', QXModifierCommand},
        {u'1', QXModifierCommand},
    }};
    for (const auto& entry : allowed) {
        if (entry == values)
            return true;
    }
    return false;
}

std::uint64_t QXKeyEventService::currentMode() const
{
    auto model = mainModel_.lock();
    // Mode 0 is the answer when the document or its state is gone.
    auto* state = model ? model->uiAppState() : nullptr;
    return state ? state->currentMode() : 0;
}

bool QXKeyEventService::canEditActiveLayer() const
{
    auto model = mainModel_.lock();
    // Without a processor the answer is no, so drawingMode and layerToolMode then leave the mode
    // alone.
    auto* processor = model ? model->uiProcessor() : nullptr;
    return processor && processor->canEditLayer(processor->activeLayer());
}

bool QXKeyEventService::handlingUnicodeValues(const QXUnicodeValues& values)
{
    auto model = mainModel_.lock();
    auto* state = model ? model->uiAppState() : nullptr;
    // A progress sheet on the window blocks both the reaction and the fixed actions.
    if (!state || state->currentWindowHasProgressSheet())
        return false;
    const std::uint64_t mode = state->currentMode();
    if (mode == QXModeOnboarding)
        return false;

    auto& rules = QXUserInterfaceService::sharedInstance();
    const std::int64_t mark = rules.markForUnicodeValues(values);
    // QXUIReaction also answers true for a known command that is disabled, so such a press ends
    // here and does not fall through to a fixed action of the same key. A mark it does not know
    // lets the press go on below.
    if (auto* reaction = model->uiReaction(); reaction && reaction->reactionMark(mark))
        return true;
    // A behavior that exists but is off for this mode stops the fixed action too; a press with no
    // behavior is let through.
    if (auto behavior = rules.behaviorForUnicodeValues(values, mode); behavior && !behavior->enable())
        return false;

    const char16_t c = values.character;
    const std::uint64_t m = values.modifierFlags;
    switch (c) {
    case 28:
    case 29:
    case 30:
    // 30 and 31 with Shift go to the layers; what is left is offered to the looks panel.
    case 31: return selectLayers(c, m) || selectLook(c, m);
    case QXModeGradient: return showOrHidePanels(m);
    case u'/': return showMask(m);
    case u'[':
    case u']':
    case u'{':
    // brush takes no modifier or Shift, rotate takes Command, so a press fits at most one of them.
    case u'}': return brush(c, m) || rotate(c, m);
    // Command+B tries batch processing, plain B the brush mode; other modifiers leave the key
    // unused.
    case u'b': return batchProcessing(m) || drawingMode(m);
    case u'c': return cropMode(m);
    case u'd': return commandMode(m, QXModeDenoise);
    case u'e': return commandMode(m, QXModeErase);
    case u'f': return imageFullScreen(m);
    case u'g': return layerToolMode(m, QXModeGradient);
    case u'i': return imageInfo(m) || invertMask(m);
    case u'j': return showOrHideClipping(m) || commandMode(m, QXModeClone);
    case u'r': return layerToolMode(m, QXModeRadial);
    case u's': return false; // export is the menu's
    case u't': return commandMode(m, QXModeTransform);
    case u'u': return false; // the rules configurator has no key of its own
    case u'w': return colourPicker(m);
    case u'z': return undoOrRedo(m);
    default: return false;
    }
}

bool QXKeyEventService::switchToMode(std::uint64_t mode)
{
    auto model = mainModel_.lock();
    auto* state = model ? model->uiAppState() : nullptr;
    if (!state)
        return false;
    const std::uint64_t current = state->currentMode();
    // No switch starts from these four modes; the press then counts as unused.
    if (current == QXModeTransit || current == QXModeLoad || current == QXModeOnboarding || current == QXModeHDRMerge)
        return false;
    // The release follows the start at once, and its tag records the place in the source that
    // asked.
    state->transitStart(mode);
    state->transitRelease(QXTransitTag(__FILE__, __func__, __LINE__));
    return true;
}

bool QXKeyEventService::selectLayers(char16_t character, std::uint64_t modifiers)
{
    // Shift is tested as a bit, since arrow keys carry the function bit as well and an equality
    // test would fail.
    if ((character != 30 && character != 31) || !(modifiers & QXModifierShift))
        return false;
    auto model = mainModel_.lock();
    center().postNotificationName(QXKeyUpOrDownArrowDidPressNotification, model->uiAppState(),
        {{QXNotificationUserInfoNSEventKeyCode, static_cast<int>(character)}});
    return true;
}

bool QXKeyEventService::selectLook(char16_t character, std::uint64_t modifiers)
{
    auto model = mainModel_.lock();
    auto* state = model->uiAppState();
    // Equality, so that an arrow with Shift or Command added is refused.
    if (modifiers != kQXModifierFunction || !state->looksPanelVisible())
        return false;
    // The payload is true for 28 and false for 29, 30 and 31.
    center().postNotificationName(QXKeyLeftOrRightArrowDidPressNotification, state,
        {{kQXNotificationUserInfo, character == 28}});
    return true;
}

bool QXKeyEventService::showOrHidePanels(std::uint64_t modifiers)
{
    if (modifiers != QXModifierNone)
        return false;
    center().postNotificationName(kQXKeyTABDidClickNotification, mainModel_.lock()->uiAppState());
    return true;
}

bool QXKeyEventService::showMask(std::uint64_t modifiers)
{
    const std::uint64_t mode = currentMode();
    if (modifiers != QXModifierNone || !(mode == QXModeBrush || mode == QXModeGradient || mode == QXModeRadial || mode == QXModeLoad || mode == QXModeHDRMerge))
        return false;
    auto brush = mainModel_.lock()->uiAppState()->brushSettings();
    if (!brush)
        return false;
    brush->setShowMask(!brush->showMask());
    return true;
}

bool QXKeyEventService::brush(char16_t character, std::uint64_t modifiers)
{
    const int step = (character == u'[' || character == u'{') ? -1 : 1;
    // Shift selects softness instead of size, for '[' as for '{': the character gives only the
    // direction, -1 or 1.
    const bool softness = modifiers == QXModifierShift;
    if (!softness && modifiers != QXModifierNone)
        return false;
    auto* state = mainModel_.lock()->uiAppState();
    switch (state->currentMode()) {
    case QXModeBrush: {
        auto s = state->brushSettings();
        if (!s)
            return false;
        softness ? s->changeSoftnessWithStep(step) : s->changeBrushRadiusWithStep(step);
        return true;
    }
    case QXModeClone: {
        auto s = state->cloneAndStampSettings();
        if (!s)
            return false;
        softness ? s->changeCloneSoftnessWithStep(step) : s->changeCloneBrushRadiusWithStep(step);
        return true;
    }
    case QXModeErase: {
        auto s = state->eraseSettings();
        // The erase brush has no softness step, so Shift is refused here; a plain ']' at radius 10
        // asks for step 1 and gets 16.
        if (!s || softness)
            return false;
        s->changeEraseBrushRadiusWithStep(step);
        return true;
    }
    case QXModeDodgeBurn: {
        // The cast gives null when the current filter's settings are of another type, and the key
        // is then unused.
        auto s = std::dynamic_pointer_cast<QXDodgeBurnSettings>(state->currentModeFilterSettings());
        if (!s)
            return false;
        softness ? s->changeStrengthWithStep(step) : s->changeBrushRadiusWithStep(step);
        return true;
    }
    default:
        return false;
    }
}

bool QXKeyEventService::rotate(char16_t character, std::uint64_t modifiers)
{
    const std::uint64_t mode = currentMode();
    if (!(mode == QXModeBrush || mode == QXModeHand || mode == QXModeLoad || mode == QXModeHDRMerge
            || mode == QXModeCrop)
        || modifiers != QXModifierCommand
        || hostOwnsImageCommands())
        return false;
    auto* processor = mainModel_.lock()->uiProcessor();
    if (!processor)
        return false;
    processor->rotateFlip(character == u'[' ? 0 : 1);
    return true;
}

bool QXKeyEventService::batchProcessing(std::uint64_t modifiers)
{
    if (modifiers != QXModifierCommand || QXSPluginModeManager::sharedManager().isPluginMode())
        return false;
    mainModel_.lock()->showBatchProcessing();
    return true;
}

bool QXKeyEventService::drawingMode(std::uint64_t modifiers)
{
    if (modifiers != QXModifierNone || !canEditActiveLayer())
        return false;
    return switchToMode(QXModeBrush);
}

bool QXKeyEventService::cropMode(std::uint64_t modifiers)
{
    if (modifiers != QXModifierNone || hostOwnsImageCommands())
        return false;
    return switchToMode(QXModeCrop);
}

bool QXKeyEventService::commandMode(std::uint64_t modifiers, std::uint64_t mode)
{
    if (modifiers != QXModifierCommand)
        return false;
    return switchToMode(mode);
}

bool QXKeyEventService::layerToolMode(std::uint64_t modifiers, std::uint64_t mode)
{
    if (modifiers != QXModifierNone || !canEditActiveLayer())
        return false;
    return switchToMode(mode);
}

bool QXKeyEventService::imageFullScreen(std::uint64_t modifiers)
{
    auto* state = mainModel_.lock()->uiAppState();
    const std::uint64_t mode = state->currentMode();
    if (modifiers != QXModifierNone || state->mainWindowHasSheet() || !(mode == QXModeHand || mode == QXModeBrush))
        return false;
    // The switch to QXModeHand is asked for before the toggle, also when that is already the mode.
    // QXUIReaction::reactionQXUIIdToggleFullScreenPreview runs the same steps, so change both
    // together.
    state->transitStart(QXModeHand);
    state->transitRelease(QXTransitTag(__FILE__, __func__, __LINE__));
    state->toggleImageFullScreen();
    return true;
}

bool QXKeyEventService::imageInfo(std::uint64_t modifiers)
{
    if (modifiers != QXModifierNone)
        return false;
    mainModel_.lock()->uiAppState()->toggleImageInfo();
    return true;
}

bool QXKeyEventService::invertMask(std::uint64_t modifiers)
{
    if (modifiers != QXModifierCommand || currentMode() != QXModeBrush)
        return false;
    auto* processor = mainModel_.lock()->uiProcessor();
    if (!processor)
        return false;
    processor->invertEditedLayerMask();
    return true;
}

bool QXKeyEventService::showOrHideClipping(std::uint64_t modifiers)
{
    if (modifiers != QXModifierNone)
        return false;
    mainModel_.lock()->uiAppState()->toggleClippedPixels();
    return true;
}

bool QXKeyEventService::colourPicker(std::uint64_t modifiers)
{
    if (modifiers != QXModifierNone)
        return false;
    // The sender is the document here, not its app state as in the arrow and panel notifications,
    // so an observer that filters by sender has to match that.
    center().postNotificationName(kQXPipetSwitchNotification, mainModel_.lock().get());
    return true;
}

bool QXKeyEventService::undoOrRedo(std::uint64_t modifiers)
{
    auto* history = mainModel_.lock()->uiHistory();
    if (!history)
        return false;
    // Both tests are exact: Command+Shift is redo and does not count as undo.
    if (modifiers == QXModifierCommand) {
        history->undo();
        return true;
    }
    if (modifiers == kQXModifierCommandAndShift) {
        history->redo();
        return true;
    }
    return false;
}
