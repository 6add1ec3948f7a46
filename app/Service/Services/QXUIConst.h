#pragma once

// The command vocabulary: modes, UI ids and hot keys.

#include "frameworks/QXUnicodeService.h"

#include <QMap>
#include <QString>

#include <cstdint>

// What a document window is doing. 8 and 1004 are not modes.
enum QXMode : std::uint32_t {
#define X(name, number) name = number,
#include "app/Service/Services/QXModes.inc"
#undef X
};

// One user command; -1 (QXUIIdNotFound) is the answer of every failed lookup.
enum QXUIId : int {
#define X(name, number) name = number,
#include "app/Service/Services/QXUIIds.inc"
#undef X
};

using QXModeDict = QMap<std::uint32_t, QString>;
using QXUIIdDict = QMap<int, QString>;
// Key character to modifier mask to UI id.
using QXHotKeyDict = QMap<char16_t, QMap<std::uint64_t, int>>;

class QXUIConst {
public:
    // Each call builds a fresh table.
    static const QXModeDict modeDict();
    static const QXUIIdDict uiIdDict();
    static const QXHotKeyDict hotKeyDict();

    // Sub-modes: the on-image tools of single filters, dodge and burn, the colour picker.
    static bool isSubMode(std::uint32_t mode) { return mode >= 1001 && mode <= 1009 && mode != 1004; }
};
