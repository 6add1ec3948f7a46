/*
 * Declares the handler of key presses and the notifications it sends for keys that other parts of
 * the interface act on. executeWithMainModel builds a service for one press and hands it to
 * handlingUnicodeValues, from which the private key actions are reached. Their bool result says
 * whether the press was used, and the first true ends the search.
 */
#pragma once

#include "app/Application/Document/QXUIValidator/QXUIDocumentProtocol.h"
#include "app/Service/UIRules/QXUserInterfaceService.h"

#include <cstdint>
#include <memory>

inline const QString QXKeyUpOrDownArrowDidPressNotification = QStringLiteral("QXKeyUpOrDownArrowDidPressNotification");
inline const QString QXKeyLeftOrRightArrowDidPressNotification = QStringLiteral("QXKeyLeftOrRightArrowDidPressNotification");
// Carries the arrow as an int, 30 or 31.
inline const QString QXNotificationUserInfoNSEventKeyCode = QStringLiteral("QXNotificationUserInfoNSEventKeyCode");
// Carries a bool, true when the character was 28.
inline const QString kQXNotificationUserInfo = QStringLiteral("kQXNotificationUserInfo");
inline const QString kQXKeyTABDidClickNotification = QStringLiteral("kQXKeyTABDidClickNotification");
inline const QString kQXPipetSwitchNotification = QStringLiteral("kQXPipetSwitchNotification");

// Modifier values of a key press besides the single keys of QXModifierFlags.
inline constexpr std::uint64_t kQXModifierCommandAndShift = QXModifierCommand | QXModifierShift;
// Arrow keys carry the function-key bit.
inline constexpr std::uint64_t kQXModifierFunction = 0x800000;

// Turns one key press into a command: the hot key through the reaction first, then the
// fixed key actions. Answers whether the key was used.
class QXKeyEventService {
public:
    // The document is held weakly, so a service that outlives it does not keep it open.
    explicit QXKeyEventService(std::weak_ptr<QXUIDocumentProtocol> mainModel) : mainModel_(std::move(mainModel)) { }

    static bool executeWithMainModel(const std::shared_ptr<QXUIDocumentProtocol>& mainModel, const QXUnicodeValues& values);
    static bool imageFullScreenAllowedUnicodeValues(const QXUnicodeValues& values);

    bool handlingUnicodeValues(const QXUnicodeValues& values);
    // Checks the document and its state itself, so it does not depend on a key press being
    // handled; true means the switch was asked for, not that it has finished.
    bool switchToMode(std::uint64_t mode);

private:
    bool selectLayers(char16_t character, std::uint64_t modifiers);
    bool selectLook(char16_t character, std::uint64_t modifiers);
    bool showOrHidePanels(std::uint64_t modifiers);
    bool showMask(std::uint64_t modifiers);
    bool brush(char16_t character, std::uint64_t modifiers);
    bool rotate(char16_t character, std::uint64_t modifiers);
    bool batchProcessing(std::uint64_t modifiers);
    bool drawingMode(std::uint64_t modifiers);
    bool cropMode(std::uint64_t modifiers);
    // commandMode wants exactly Command; layerToolMode wants no modifier and an editable active
    // layer.
    bool commandMode(std::uint64_t modifiers, std::uint64_t mode);
    bool layerToolMode(std::uint64_t modifiers, std::uint64_t mode);
    bool imageFullScreen(std::uint64_t modifiers);
    bool imageInfo(std::uint64_t modifiers);
    bool invertMask(std::uint64_t modifiers);
    bool showOrHideClipping(std::uint64_t modifiers);
    bool colourPicker(std::uint64_t modifiers);
    bool undoOrRedo(std::uint64_t modifiers);

    std::uint64_t currentMode() const;
    bool canEditActiveLayer() const;

    std::weak_ptr<QXUIDocumentProtocol> mainModel_;
};
