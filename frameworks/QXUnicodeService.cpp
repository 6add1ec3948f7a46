/*
 * Reduces a key event to one character and a set of modifier bits, so that key presses can be
 * compared as values. Special keys are matched first, then letters, then other printable key
 * codes, and the event's text comes last.
 */
#include "frameworks/QXUnicodeService.h"

#include <QKeyEvent>

std::uint64_t QXUnicodeService::modifierFlagsForModifiers(Qt::KeyboardModifiers modifiers)
{
    std::uint64_t flags = QXModifierNone;
    if (modifiers & Qt::ShiftModifier)
        flags |= QXModifierShift;
    if (modifiers & Qt::ControlModifier)
        flags |= QXModifierCommand;
    if (modifiers & Qt::MetaModifier)
        flags |= QXModifierControl;
    if (modifiers & Qt::AltModifier)
        flags |= QXModifierOption;
    return flags;
}

QXUnicodeValues QXUnicodeService::unicodeValuesForEvent(const QKeyEvent* event)
{
    if (!event)
        return {};
    const std::uint64_t flags = modifierFlagsForModifiers(event->modifiers());
    const int key = event->key();
    switch (key) {
    // Enter on the keypad and the main Return key stay distinct, as 3 and 13.
    case Qt::Key_Enter:
        return {QXUnicodeKeyEnter, flags};
    case Qt::Key_Return:
        return {QXUnicodeKeyReturn, flags};
    case Qt::Key_Escape:
        return {QXUnicodeKeyEscape, flags};
    case Qt::Key_Left:
        return {QXUnicodeKeyLeftArrow, flags};
    case Qt::Key_Right:
        return {QXUnicodeKeyRightArrow, flags};
    case Qt::Key_Up:
        return {QXUnicodeKeyUpArrow, flags};
    case Qt::Key_Down:
        return {QXUnicodeKeyDownArrow, flags};
    // Both keys give 127, so they cannot be told apart afterwards.
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return {QXUnicodeKeyDelete, flags};
    default:
        break;
    }
    // Ctrl+Shift+S gives 's' with flags 0x120000; Shift shows in the flags alone.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return {char16_t(u'a' + (key - Qt::Key_A)), flags};
    // With Ctrl the text is a control character; the key code of a printable key is its
    // character.
    if (key >= 0x20 && key < 0x7f)
        return {char16_t(key), flags};
    const QString text = event->text();
    // Takes just the first UTF-16 unit of the text.
    if (!text.isEmpty() && text.at(0).isPrint())
        return {text.at(0).unicode(), flags};
    return {0, flags};
}
