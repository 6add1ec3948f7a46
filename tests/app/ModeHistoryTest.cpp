/*
 * Modes are fed to a fresh QXModeService and its history is read back, newest first, together with
 * the modes it derives from that history: navigation, previous, revert and pattern match.
 */
#include "app/Service/Services/QXModeService.h"

#include <gtest/gtest.h>

TEST(ModeHistory, TrimsAtEveryReturnToBrushOrPlainEditing)
{
    struct Case {
        QList<std::uint64_t> added;
        QList<std::uint64_t> history;
        std::uint64_t navigation;
        std::uint64_t previous;
    };
    const std::uint64_t none = QXModeService::kQXNoMode;
    // Adding 1 or 2 keeps only that mode and the one before it: 2, 3, 7, 2 leaves {2, 7}. In the
    // rows with 1001 and 1003 these stay in the history but are not reported as the navigation
    // mode.
    const Case cases[] = {
        {{}, {}, none, none},
        {{100, 2}, {2, 100}, 2, 100},
        {{2, 3, 7}, {7, 3, 2}, 7, 3},
        {{2, 3, 7, 2}, {2, 7}, 2, 7},
        {{2, 1001}, {1001, 2}, 2, 2},
        {{2, 2}, {2, 2}, 2, 2},
        {{200, 100, 1}, {1, 100}, 1, 100},
        {{1001, 1003}, {1003, 1001}, none, 1001},
    };
    for (const Case& c : cases) {
        QXModeService service;
        for (std::uint64_t mode : c.added)
            service.addMode(mode);
        EXPECT_EQ(service.modes(), c.history) << c.added.size();
        EXPECT_EQ(service.navigationMode(), c.navigation);
        EXPECT_EQ(service.previousMode(), c.previous);
        // Expected for every row, even for an empty history or one without 2.
        EXPECT_EQ(service.revertMode(), 2u);
    }
}

TEST(ModeHistory, PatternFindsTheNewestMatchWhateverItsOrder)
{
    QXModeService service;
    for (std::uint64_t mode : {2, 3, 6, 1001})
        service.addMode(mode);
    // The history reads 1001, 6, 3, 2, so 6 is met before 3 whichever way the pattern lists them.
    EXPECT_EQ(service.modeForPattern({3, 6}), 6u);
    EXPECT_EQ(service.modeForPattern({6, 3}), 6u);
    EXPECT_EQ(service.modeForPattern({500}), QXModeService::kQXNoMode);
}
