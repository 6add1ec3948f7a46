/*
 * Characters and modifier bits are passed straight to QXKeyEventService, with a fake document in
 * place of the real application state and no Qt events. A test sets the fake's mode and flags
 * directly, presses keys, and then reads the boolean result together with the fake's logs and
 * counters. The plug-in mode manager is the exception: it is shared between tests, so the test
 * that configures it also sets it back.
 */
#include "UICommandFakes.h"

#include "app/Service/UIReaction/QXKeyEventService.h"
#include "frameworks/QXSPluginModeManager.h"

#include <gtest/gtest.h>

namespace {

bool press(const std::shared_ptr<FakeDocument>& doc, char16_t character, std::uint64_t modifiers = 0)
{
    return QXKeyEventService::executeWithMainModel(doc, {character, modifiers});
}

TEST(KeyEventService, BracketInTheBrushModeRaisesTheRadiusAndRebuildsTheCursor)
{
    auto doc = FakeDocument::make();
    doc->state.mode = 1;
    NotificationLog cursor({QXCursorDidChangeNotification});
    EXPECT_TRUE(press(doc, u']'));
    // The radius starts at 50 and moves in steps of 6: up to 56 here, and back to 50 with the
    // brace below.
    EXPECT_EQ(doc->state.brush->brushRadius(), 56);
    EXPECT_EQ(cursor.notifications.size(), 1u);

    // "{" is no hot key without Shift: the fixed switch steps the radius down.
    EXPECT_TRUE(press(doc, u'{'));
    EXPECT_EQ(doc->state.brush->brushRadius(), 50);
    // With Shift the same brackets change the softness instead; the second press takes 10 off,
    // from 100 to 90.
    EXPECT_TRUE(press(doc, u']', QXModifierShift));
    EXPECT_EQ(doc->state.brush->softness(), 100);
    EXPECT_TRUE(press(doc, u'[', QXModifierShift));
    EXPECT_EQ(doc->state.brush->softness(), 90);
}

TEST(KeyEventService, CommandDReachesTheFixedSwitchAndEntersDenoise)
{
    auto doc = FakeDocument::make();
    EXPECT_TRUE(press(doc, u'd', QXModifierCommand));
    EXPECT_EQ(doc->state.currentMode(), 6u);
    // The exact list matters: one start, whose hold is then released, and nothing else.
    EXPECT_EQ(doc->state.log, (QStringList {"start 6", "release"}));

    // From the HDR merge dialog the rules disable 103: no mode change.
    doc->state.mode = 200;
    doc->state.log.clear();
    // The result is left unchecked on purpose; what counts is that no transit was even started,
    // hence the empty log.
    press(doc, u'd', QXModifierCommand);
    EXPECT_EQ(doc->state.currentMode(), 200u);
    EXPECT_TRUE(doc->state.log.isEmpty());
}

TEST(KeyEventService, BlockedWhileTypingUnderASheetOrOnboarding)
{
    // Each row sets a single blocker. The first two stay in mode 1, where the bracket would
    // otherwise change the radius.
    struct Case {
        const char* what;
        bool focusInText;
        bool sheet;
        std::uint64_t mode;
    };
    for (const Case& c : {Case {"text field has focus", true, false, 1}, Case {"progress sheet", false, true, 1},
             Case {"onboarding", false, false, 99}}) {
        auto doc = FakeDocument::make();
        doc->state.focusBlocks = c.focusInText;
        doc->state.progressSheet = c.sheet;
        doc->state.mode = c.mode;
        // Makes undo possible, so that a count of zero shows the key was blocked and not that
        // there was nothing to undo.
        doc->history.undoable = true;
        EXPECT_FALSE(press(doc, u']')) << c.what;
        EXPECT_FALSE(press(doc, u'z', QXModifierCommand)) << c.what;
        EXPECT_FALSE(press(doc, u'i')) << c.what;
        EXPECT_EQ(doc->state.brush->brushRadius(), 50) << c.what;
        EXPECT_EQ(doc->history.undos, 0) << c.what;
    }
}

TEST(KeyEventService, FixedKeys)
{
    auto doc = FakeDocument::make();
    EXPECT_TRUE(press(doc, u'[', QXModifierCommand));
    EXPECT_EQ(doc->processor.log, (QStringList {"rotateFlip 0"}));
    // Rotation by Command and bracket worked before this change of mode; in mode 3 the key is
    // refused.
    doc->state.mode = 3;
    EXPECT_FALSE(press(doc, u']', QXModifierCommand));

    doc->state.mode = 2;
    EXPECT_TRUE(press(doc, u'b', QXModifierCommand));
    EXPECT_EQ(doc->log, (QStringList {"batch"}));
    EXPECT_FALSE(press(doc, u's'));
    EXPECT_FALSE(press(doc, u'u'));

    NotificationLog layers({QXKeyUpOrDownArrowDidPressNotification});
    EXPECT_TRUE(press(doc, 30, QXModifierShift | kQXModifierFunction));
    ASSERT_EQ(layers.notifications.size(), 1u);
    EXPECT_EQ(layers.notifications[0].userInfo.value(QXNotificationUserInfoNSEventKeyCode).toInt(), 30);
    EXPECT_FALSE(press(doc, 28, kQXModifierFunction)); // the looks panel is hidden
    // The same key was refused just above, so the result depends on the panel's visibility alone.
    doc->state.looksPanel = true;
    EXPECT_TRUE(press(doc, 28, kQXModifierFunction));

    EXPECT_TRUE(press(doc, u'j'));
    EXPECT_EQ(doc->state.log.last(), "clippedPixels");

    // This check takes only the key values and no document, so it does not depend on a mode.
    EXPECT_TRUE(QXKeyEventService::imageFullScreenAllowedUnicodeValues({u'=', QXModifierCommand}));
    EXPECT_FALSE(QXKeyEventService::imageFullScreenAllowedUnicodeValues({u'i', QXModifierCommand}));
}

TEST(KeyEventService, PlugInHostsKeepTheirOwnImageCommands)
{
    auto& manager = QXSPluginModeManager::sharedManager();
    struct Case {
        const char* ownerFlag;
        bool crop; // and rotate: the raster editors do both themselves
    };
    for (const Case& c : {Case {"-QXLightroomPluginOwner", true}, Case {"-QXPhotoshopPluginOwner", false},
             Case {"-QXElementsPluginOwner", false}}) {
        // The first argument is the program name; the next two turn on plug-in mode and name the
        // host.
        manager.configureWithArguments({"heliant", "-QXPluginMode", c.ownerFlag});
        ASSERT_TRUE(manager.isPluginMode());
        // Uses a document of its own, because an accepted C changes the mode and could affect the
        // keys tested next.
        EXPECT_EQ(press(FakeDocument::make(), u'c'), c.crop) << c.ownerFlag;
        auto doc = FakeDocument::make();
        EXPECT_FALSE(press(doc, u'b', QXModifierCommand)) << c.ownerFlag;
        EXPECT_TRUE(doc->log.isEmpty());
        EXPECT_EQ(press(doc, u'[', QXModifierCommand), c.crop) << c.ownerFlag; // rotation too
    }
    // With the program name alone plug-in mode is off again; otherwise later tests would run as if
    // inside the last host.
    manager.configureWithArguments({"heliant"});
}

} // namespace
