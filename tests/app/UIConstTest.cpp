/*
 * Pins the lookup tables behind modes, UI ids and hot keys, and the test for sub-modes. Exact
 * sizes are checked beside a few entries and known gaps, so an added or lost entry fails here even
 * if no spot check names it. Hot keys are found in two steps: the character first, then the exact
 * modifier flags.
 */
#include "app/Service/Services/QXUIConst.h"

#include <gtest/gtest.h>

TEST(UIConst, TablesHoldExactlyTheirEntries)
{
    const QXModeDict modes = QXUIConst::modeDict();
    EXPECT_EQ(modes.size(), 23);
    EXPECT_EQ(modes.value(QXModeTransit), QStringLiteral("QXModeTransit"));
    EXPECT_EQ(modes.value(1009), QStringLiteral("QXModeSunLightRays"));
    EXPECT_FALSE(modes.contains(8));
    EXPECT_FALSE(modes.contains(1004));

    const QXUIIdDict ids = QXUIConst::uiIdDict();
    EXPECT_EQ(ids.size(), 146);
    EXPECT_FALSE(ids.contains(203));
    EXPECT_FALSE(ids.contains(246));
    // -1 is a real entry and counts towards the 146; it is not just a default for missing ids.
    EXPECT_EQ(ids.value(-1), QStringLiteral("QXUIIdNotFound"));
    EXPECT_EQ(ids.value(175), QStringLiteral("QXUIIdBrushSizeInc"));
    EXPECT_EQ(ids.value(245), QStringLiteral("QXUIIdPluginCancel"));
    for (auto it = ids.begin(); it != ids.end(); ++it)
        EXPECT_TRUE(it.value().startsWith(QStringLiteral("QXUIId"))) << it.key();
    // Looks up by name instead of number; the second argument is what an unknown name yields.
    EXPECT_EQ(ids.key(QStringLiteral("QXUIIdNoSuchCommand"), -1), -1);

    const QXHotKeyDict keys = QXUIConst::hotKeyDict();
    EXPECT_EQ(keys.size(), 27);
    // One character can carry several modifier sets, as u'b' does with and without Command, so 27
    // characters hold 32 entries.
    int entries = 0;
    for (const auto& masks : keys)
        entries += masks.size();
    EXPECT_EQ(entries, 32);
}

TEST(UIConst, HotKeysMatchCharacterAndExactModifiers)
{
    const QXHotKeyDict keys = QXUIConst::hotKeyDict();
    const auto lookup = [&](char16_t c, std::uint64_t flags) {
        // A missing character yields an empty inner table, so both kinds of miss end in
        // QXUIIdNotFound.
        return keys.value(c).value(flags, QXUIIdNotFound);
    };
    struct Case {
        char16_t character;
        std::uint64_t flags;
        int uiId;
    };
    const Case cases[] = {
        {u'b', QXModifierNone, QXUIIdSelectBrush},
        {u'b', QXModifierCommand, QXUIIdBatch},
        {u'z', QXModifierCommand, QXUIIdUndo},
        {u'z', QXModifierCommand | QXModifierShift, QXUIIdRedo},
        {u'=', QXModifierCommand, QXUIIdZoomIn},
        {u'+', QXModifierCommand, QXUIIdZoomIn},
        {u']', QXModifierNone, QXUIIdBrushSizeInc},
        {u']', QXModifierShift, QXUIIdBrushSoftInc},
        {127, QXModifierCommand, QXUIIdMaskClear},
        {3, QXModifierNone, QXUIIdEnterReaction},
        // Extra modifiers never match.
        {u'z', QXModifierCommand | QXModifierOption, QXUIIdNotFound},
        {u'b', QXModifierShift, QXUIIdNotFound},
        {u'q', QXModifierNone, QXUIIdNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookup(c.character, c.flags), c.uiId) << int(c.character) << " " << c.flags;
}

TEST(UIConst, SubModesAreTheSingleFilterTools)
{
    EXPECT_TRUE(QXUIConst::isSubMode(QXModeVingette));
    EXPECT_TRUE(QXUIConst::isSubMode(QXModeSunLightRays));
    // 1004 lies between the sub-modes 1001 and 1009 but names no mode, so a plain range check
    // would wrongly accept it.
    EXPECT_FALSE(QXUIConst::isSubMode(1004));
    EXPECT_FALSE(QXUIConst::isSubMode(QXModeCrop));
    EXPECT_FALSE(QXUIConst::isSubMode(QXModeTransit));
}
