/*
 * Checks the tool settings held by the application state: they are made once, shared with the
 * command adapter, exposed by kind and fed with modifier keys. The comparisons are of shared
 * pointers, so they ask for the same object and not for equal values. That identity matters
 * because a command changes settings through the adapter while other code reads them from the
 * state.
 */
#include "AppTestSupport.h"

#include "app/Application/Document/QXUIAppStateAdapter.h"
#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"
#include "app/Service/Settings/FilterSettings/QXFilterSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXCropModeSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"
#include "frameworks/QXUnicodeService.h"

#include <gtest/gtest.h>

TEST(AppStateToolSettings, MadeOnceAndSharedWithTheCommands)
{
    auto state = makeAppState();
    EXPECT_TRUE(state->debugModel());
    EXPECT_EQ(state->brushSettings(), state->brushSettings());
    EXPECT_EQ(state->cloneAndStampSettings(), state->cloneAndStampSettings());
    EXPECT_EQ(state->cropModeSettings(), state->cropModeSettings());
    EXPECT_EQ(state->transformSettings(), state->transformSettings());
    EXPECT_EQ(state->denoiseSettings(), state->denoiseSettings());
    EXPECT_EQ(state->activeFilterModel(), state->activeFilterModel());
    EXPECT_EQ(state->imageOrientationModel(), state->imageOrientationModel());
    auto erase = state->eraseSettings();
    EXPECT_EQ(erase, state->eraseSettings());
    // The settings hand back their state as an untyped pointer, so the expected one is cast to
    // void before the addresses are compared.
    EXPECT_EQ(erase->appState(), std::static_pointer_cast<void>(state));

    // The commands work on the very objects the canvas reads from the state.
    QXUIAppStateAdapter commands(state);
    EXPECT_EQ(commands.brushSettings(), state->brushSettings());
    EXPECT_EQ(commands.eraseSettings(), erase);
    EXPECT_EQ(commands.cloneAndStampSettings(), state->cloneAndStampSettings());
    EXPECT_EQ(commands.cropModeSettings(), state->cropModeSettings());
    auto dodgeBurn = std::make_shared<QXDodgeBurnSettings>();
    // The opposite direction: settings put in through the adapter must come out of the state's own
    // getter.
    commands.setCurrentModeFilterSettings(dodgeBurn);
    EXPECT_EQ(state->dodgeBurnSettings(), dodgeBurn);
}

TEST(AppStateToolSettings, FilterSettingsOfTheNamedKindOnly)
{
    auto state = makeAppState();
    // One flag for each typed getter, so a row states which getters answer and also which must
    // stay null.
    struct Kinds {
        bool pipet, vignette, biColor, gradient, sunRays, dodgeBurn;
        bool operator==(const Kinds&) const = default;
    };
    // Asks the state anew at each call, so it sees the settings assigned last.
    auto kinds = [&] {
        return Kinds {bool(state->pipetSettings()), bool(state->vignetteSettings()), bool(state->biColorSettings()),
            bool(state->adjustableGradientSettings()), bool(state->sunLightRaysSettings()), bool(state->dodgeBurnSettings())};
    };
    struct Case {
        std::shared_ptr<QXFilterSettings> settings;
        Kinds expected;
    };
    const Case cases[] = {
        {nullptr, {false, false, false, false, false, false}},
        {std::make_shared<QXFilterSettings>(), {false, false, false, false, false, false}},
        {std::make_shared<QXPipetSettings>(), {true, false, false, false, false, false}},
        {std::make_shared<QXVignetteSettings>(), {false, true, false, false, false, false}},
        // Bi-colour settings are adjustable-gradient settings too.
        {std::make_shared<QXBiColorSettings>(), {false, false, true, true, false, false}},
        {std::make_shared<QXAdjustableGradientSettings>(), {false, false, false, true, false, false}},
        {std::make_shared<QXSunLightRaysSettings>(), {false, false, false, false, true, false}},
        {std::make_shared<QXDodgeBurnSettings>(), {false, false, false, false, false, true}},
    };
    int row = 0;
    // All rows run on one state, so each also checks that the kind before it is gone: after the
    // bi-colour row 4, row 5 expects the bi-colour getter to be null again while the gradient one
    // still answers.
    for (const Case& c : cases) {
        state->setCurrentModeFilterSettings(c.settings);
        EXPECT_TRUE(kinds() == c.expected) << "row " << row;
        ++row;
    }
}

TEST(AppStateToolSettings, ModifierKeysReachTheBrushOnlyInBrushMode)
{
    auto state = makeAppState();
    auto brush = state->brushSettings();
    // Fetched before any key arrives, so the eraser's settings exist and could wrongly pick up the
    // flag.
    auto erase = state->eraseSettings();
    state->forceTransit(QXModeBrush);
    state->flagsChanged(QXModifierOption);
    EXPECT_TRUE(brush->altPressed());
    EXPECT_FALSE(erase->altPressed());
    // Flags are the full current set, not a change, so 0 means that Alt was released.
    state->flagsChanged(0);
    EXPECT_FALSE(brush->altPressed());

    // In a mode that is neither brush nor erase the same flag must leave both settings alone.
    state->forceTransit(3);
    state->flagsChanged(QXModifierOption);
    EXPECT_FALSE(brush->altPressed());
    EXPECT_FALSE(erase->altPressed());
}
