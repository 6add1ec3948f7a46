#pragma once

// A key press as a character and its device-independent modifier flags.

#include <Qt>

#include <cstdint>

class QKeyEvent;

// Device-independent modifier bits. Ctrl plays the part of Command on this platform and
// Meta that of Control.
enum QXModifierFlags : std::uint64_t {
    QXModifierNone = 0,
    QXModifierShift = 0x20000,
    QXModifierControl = 0x40000,
    QXModifierOption = 0x80000,
    QXModifierCommand = 0x100000,
    QXModifierDeviceIndependentMask = 0xFFFF0000,
};

// Compared field by field, the flags exactly.
struct QXUnicodeValues {
    char16_t character = 0;
    std::uint64_t modifierFlags = 0;

    bool operator==(const QXUnicodeValues&) const = default;
};

inline QXUnicodeValues QXMakeUnicodeValues(char16_t character, std::uint64_t modifierFlags)
{
    return QXUnicodeValues{character, modifierFlags};
}

// Special characters of the record.
enum QXUnicodeKey : char16_t {
    QXUnicodeKeyEnter = 3,
    QXUnicodeKeyReturn = 13,
    QXUnicodeKeyEscape = 27,
    QXUnicodeKeyLeftArrow = 28,
    QXUnicodeKeyRightArrow = 29,
    QXUnicodeKeyUpArrow = 30,
    QXUnicodeKeyDownArrow = 31,
    QXUnicodeKeyDelete = 127,
};

class QXUnicodeService {
public:
    // Letters in lower case whatever Shift says, the other keys by their text; the keys
    // without text by the specials above (0 for the rest).
    static QXUnicodeValues unicodeValuesForEvent(const QKeyEvent* event);
    static std::uint64_t modifierFlagsForModifiers(Qt::KeyboardModifiers modifiers);
};
