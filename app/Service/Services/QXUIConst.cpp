/*
 * Builds the lookup tables for modes, UI commands and hot keys. The first two expand the same
 * lists that define the enums in the header, so an entry added to a list appears both as an
 * enumerator and in its table. The hot-key table is written by hand and leads from a key character
 * through a modifier mask to a command id.
 */
#include "app/Service/Services/QXUIConst.h"

const QXModeDict QXUIConst::modeDict()
{
    // The number becomes the map key, so of two names sharing a number only one would remain.
    return QXModeDict{
#define X(name, number) {number, QStringLiteral(#name)},
#include "app/Service/Services/QXModes.inc"
#undef X
    };
}

const QXUIIdDict QXUIConst::uiIdDict()
{
    return QXUIIdDict{
#define X(name, number) {number, QStringLiteral(#name)},
#include "app/Service/Services/QXUIIds.inc"
#undef X
    };
}

const QXHotKeyDict QXUIConst::hotKeyDict()
{
    constexpr std::uint64_t none = QXModifierNone;
    constexpr std::uint64_t cmd = QXModifierCommand;
    constexpr std::uint64_t shift = QXModifierShift;
    constexpr std::uint64_t cmdShift = QXModifierCommand | QXModifierShift;
    // Letters are stored in lower case: redo is 'z' with Command and Shift, and 'Z' has no entry.
    // '{' with Shift repeats the entry of '[' with Shift, so either character leads to the same
    // command.
    return QXHotKeyDict{
        {3, {{none, QXUIIdEnterReaction}}},
        {13, {{none, QXUIIdEnterReaction}}},
        {27, {{none, QXUIIdEscReaction}}},
        {u'+', {{cmd, QXUIIdZoomIn}}},
        {u'-', {{cmd, QXUIIdZoomOut}}},
        {u'0', {{cmd, QXUIIdZoomFit}}},
        {u'1', {{cmd, QXUIIdZoomOriginalSize}}},
        {u';', {{none, QXUIIdToggleCompare}}},
        {u'=', {{cmd, QXUIIdZoomIn}}},
        {u'[', {{none, QXUIIdBrushSizeDec}, {shift, QXUIIdBrushSoftDec}}},
        {u'\\', {{none, QXUIIdQuickCompareKeyDown}}},
        {u']', {{none, QXUIIdBrushSizeInc}, {shift, QXUIIdBrushSoftInc}}},
        {u'b', {{none, QXUIIdSelectBrush}, {cmd, QXUIIdBatch}}},
        {u'd', {{cmd, QXUIIdSelectDenoise}}},
        {u'e', {{cmd, QXUIIdSelectErase}}},
        {u'g', {{none, QXUIIdSelectGradient}}},
        {u'i', {{cmd, QXUIIdMaskInvert}}},
        {u'j', {{cmd, QXUIIdSelectClone}}},
        {u'l', {{cmd, QXUIIdChangeFilterCatalogVisibility}}},
        {u'o', {{cmd, QXUIIdOpenDocument}}},
        {u'r', {{none, QXUIIdSelectRadial}}},
        {u't', {{cmd, QXUIIdSelectTransform}}},
        {u'x', {{none, QXUIIdDodgeBurnLightenDarken}}},
        {u'z', {{cmd, QXUIIdUndo}, {cmdShift, QXUIIdRedo}}},
        {u'{', {{shift, QXUIIdBrushSoftDec}}},
        {u'}', {{shift, QXUIIdBrushSoftInc}}},
        {127, {{none, QXUIIdBackspaceReaction}, {cmd, QXUIIdMaskClear}}},
    };
}
