/*
 * The tests run mode changes of the application state and check the notifications that its stages
 * post. While a transit runs, the current mode is QXModeTransit, and a count of holds decides when
 * the next stage may begin: transitRetain adds a hold, transitRelease gives one back.
 * NotificationLog records what is posted, and its callback lets a test hold, release or start
 * transits from inside a stage. Further tests follow what a transit leaves behind: the mode
 * history, panel visibility, the clipping overlay and the user level.
 */
#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Listed in the order of posting, since tests compare whole sequences with it. The index is not
// the transit step: pre-escape stands at index 3 but posts at step 2, and pre-enter at index 5
// posts at step 4.
const QStringList kStages{
    kQXTransitStartNotification,
    kQXTransitChangeCheckNotification,
    kQXTransitHideSubbarNotification,
    kQXTransitPreEscapeNotification,
    kQXTransitPostEscapeNotification,
    kQXTransitPreEnterNotification,
    kQXTransitPostEnterNotification,
    kQXTransitEndNotification,
};

// Includes the notification that a cancel posts, so that comparing with kStages also proves that
// none was sent.
QStringList allTransitNames()
{
    return kStages + QStringList{kQXForceShowSubbar};
}

// A missing key gives an invalid QVariant and so 0, which matches none of the modes the tests
// expect.
std::uint64_t modeOf(const platform::Notification& note, const QString& key)
{
    return note.userInfo.value(key).toULongLong();
}

} // namespace

TEST(ModeTransit, StartWithReleaseRunsEveryStageInOrder)
{
    auto state = makeAppState();
    // Sets the source mode before the recorder exists, so whatever this posts is not counted.
    state->forceTransit(QXModeHand);
    NotificationLog recorder(allTransitNames());
    state->transitStartWithRelease(QXModeCrop);

    EXPECT_EQ(recorder.names(), kStages);
    EXPECT_EQ(state->currentMode(), QXModeCrop);
    EXPECT_EQ(state->fromMode(), QXModeHand);
    EXPECT_EQ(state->transitStep(), 0);
    EXPECT_EQ(state->transitCount(), 0);

    const auto& start = recorder.notifications.front();
    // At the start notification the current mode is already 500, the transit mode, between source
    // 2 and target 7.
    EXPECT_EQ(modeOf(start, kQXFromMode), 2u);
    EXPECT_EQ(modeOf(start, kQXCurrentMode), 500u);
    EXPECT_EQ(modeOf(start, kQXToMode), 7u);
    EXPECT_EQ(recorder.notifications[1].userInfo.keys(), QStringList{kQXApplyMode});
    const auto& end = recorder.notifications.back();
    EXPECT_EQ(modeOf(end, kQXCurrentMode), 7u);
    // Newest first. The transit mode itself does not enter the history.
    EXPECT_EQ(state->modeService().modes(), (QList<std::uint64_t>{7, 2}));
}

TEST(ModeTransit, IgnoredStarts)
{
    auto state = makeAppState();
    state->forceTransit(QXModeHand);
    NotificationLog recorder(allTransitNames());
    state->transitStartWithRelease(QXModeHand);
    EXPECT_TRUE(recorder.notifications.empty());

    // The tuning modes may transit to themselves.
    state->forceTransit(QXModeDodgeBurn);
    state->transitStartWithRelease(QXModeDodgeBurn);
    EXPECT_EQ(recorder.names(), kStages);
    EXPECT_EQ(state->currentMode(), QXModeDodgeBurn);

    // A start while a transit runs leaves it alone, holds included.
    state->transitStart(QXModeCrop);
    // transitStart keeps a hold for its caller, so the transit waits with a count of 1 until that
    // hold is released.
    ASSERT_EQ(state->currentMode(), QXModeTransit);
    ASSERT_EQ(state->transitCount(), 1);
    state->transitStartWithRelease(QXModeBrush);
    state->transitStart(QXModeBrush);
    EXPECT_EQ(state->transitCount(), 1);
    EXPECT_EQ(state->toMode(), QXModeCrop);
    // Giving back the starter's only hold runs the remaining stages within this call.
    state->transitRelease(QX_TRANSIT_TAG);
    EXPECT_EQ(state->currentMode(), QXModeCrop);

    // Holds outside a transit do nothing.
    state->transitRetain(QX_TRANSIT_TAG);
    state->transitRelease(QX_TRANSIT_TAG);
    // Neither call may move the count while no transit runs, or the next transit would begin with
    // a wrong number of holds.
    EXPECT_EQ(state->transitCount(), 0);
}

TEST(ModeTransit, HeldPreEnterWaitsForItsRelease)
{
    auto state = makeAppState();
    state->forceTransit(QXModeHand);
    NotificationLog recorder(allTransitNames());
    bool releasedInside = false;
    recorder.onNotification = [&](const platform::Notification& note) {
        if (note.name == kQXTransitPreEnterNotification)
            state->transitRetain(QX_TRANSIT_TAG);
        // A hold taken and given back while the stage posts does not run the next stage early.
        if (note.name == kQXTransitPreEscapeNotification) {
            state->transitRetain(QX_TRANSIT_TAG);
            state->transitRelease(QX_TRANSIT_TAG);
            releasedInside = true;
            EXPECT_EQ(state->transitStep(), 2);
        }
    };
    state->transitStartWithRelease(QXModeCrop);
    EXPECT_TRUE(releasedInside);
    // The starting call has returned, yet the transit is unfinished: the hold taken during
    // pre-enter keeps it at step 4.
    EXPECT_EQ(state->currentMode(), QXModeTransit);
    EXPECT_EQ(state->transitStep(), 4);
    EXPECT_EQ(recorder.names().last(), kQXTransitPreEnterNotification);
    // The first argument of modeArray is the number of modes that follow. One match is enough: the
    // current mode is 500, and 3 is listed beside it.
    EXPECT_TRUE(state->isCurrentMode(modeArray(2, 500, 3)));
    EXPECT_TRUE(state->isToMode(modeArray(1, 7)));

    recorder.onNotification = nullptr;
    // Only post-enter and end are still due, so the full list now equals kStages with no stage
    // posted twice.
    state->transitRelease(QX_TRANSIT_TAG);
    EXPECT_EQ(recorder.names(), kStages);
    EXPECT_EQ(state->currentMode(), QXModeCrop);
}

TEST(ModeTransit, CancelReturnsToTheSourceMode)
{
    auto state = makeAppState();
    state->forceTransit(QXModeHand);
    NotificationLog recorder(allTransitNames());
    recorder.onNotification = [&](const platform::Notification& note) {
        // Stops the transit halfway, which leaves it open for the cancel below.
        if (note.name == kQXTransitPreEscapeNotification)
            state->transitRetain(QX_TRANSIT_TAG);
    };
    state->transitStartWithRelease(QXModeHDRMerge);
    ASSERT_EQ(state->transitStep(), 2);
    // The cancel comes before the hold is given back; in the other order the transit would already
    // have run on to its target.
    state->transitCancel();
    state->transitRelease(QX_TRANSIT_TAG);

    ASSERT_EQ(recorder.names().last(), kQXForceShowSubbar);
    EXPECT_FALSE(recorder.names().contains(kQXTransitEndNotification));
    const auto& cancel = recorder.notifications.back();
    // All three keys name the source mode, so observers are told of no change, and the end
    // notification is not sent.
    for (const QString& key : {kQXFromMode, kQXCurrentMode, kQXToMode})
        EXPECT_EQ(modeOf(cancel, key), 2u) << key.toStdString();
    EXPECT_EQ(state->currentMode(), QXModeHand);
    EXPECT_EQ(state->transitStep(), 0);
    // The target, 200, was never entered and so left no trace in the history.
    EXPECT_EQ(state->modeService().modes(), QList<std::uint64_t>{2});

    // A cancel made between transits is cleared by the next start.
    recorder.onNotification = nullptr;
    state->transitCancel();
    state->transitStartWithRelease(QXModeCrop);
    EXPECT_EQ(state->currentMode(), QXModeCrop);
}

TEST(ModeTransit, ApplyModeFollowsTheOptionBarChoice)
{
    struct Case {
        const char* what;
        bool viaSubbar;
        bool apply;
        bool expected;
    };
    const Case cases[] = {
        {"option bar cancel", true, false, false},
        {"option bar apply", true, true, true},
        {"plain transit", false, false, true},
    };
    for (const Case& c : cases) {
        auto state = makeAppState();
        state->forceTransit(QXModeCrop);
        NotificationLog recorder({kQXTransitChangeCheckNotification});
        // Begins as the opposite of what is expected, so the check fails if the callback does not
        // run.
        bool applyingDuring = !c.expected;
        // Read while the change check is being posted, because the flag is false again once the
        // transit is over.
        recorder.onNotification = [&](const platform::Notification&) { applyingDuring = state->isApplyingModeChanges(); };
        if (c.viaSubbar)
            state->onSubbarApplyOrCancel(c.apply);
        else
            state->transitStartWithRelease(QXModeHand);
        ASSERT_EQ(recorder.notifications.size(), 1u) << c.what;
        EXPECT_EQ(recorder.notifications[0].userInfo.value(kQXApplyMode).toBool(), c.expected) << c.what;
        EXPECT_EQ(applyingDuring, c.expected) << c.what;
        EXPECT_EQ(state->currentMode(), QXModeHand) << c.what;
        EXPECT_FALSE(state->isApplyingModeChanges()) << c.what;
    }
}

TEST(ModeTransit, PanelsAreSavedAndRestoredAcrossToolModes)
{
    auto state = makeAppState();
    state->forceTransit(QXModeHand);
    // Both panels must be visible at first, or the restoring below would prove nothing.
    ASSERT_TRUE(state->adjustersVisible());
    ASSERT_TRUE(state->presetsVisible());

    state->transitStartWithRelease(QXModeCrop);
    EXPECT_FALSE(state->adjustersVisible());
    EXPECT_FALSE(state->presetsVisible());
    state->transitStartWithRelease(QXModeHand);
    EXPECT_TRUE(state->adjustersVisible());
    EXPECT_TRUE(state->presetsVisible());

    // Back from a filter-tuning mode the panels stay as they were in it.
    state->transitStartWithRelease(QXModeVingette);
    // Changed inside the tuning mode. The panel staying hidden in hand mode shows that this return
    // does not bring back an earlier saved state.
    state->setPresetsVisible(false);
    state->transitStartWithRelease(QXModeHand);
    EXPECT_FALSE(state->presetsVisible());
    EXPECT_TRUE(state->adjustersVisible());
}

TEST(ModeTransit, ClippingOverlayFollowsTheMode)
{
    auto state = makeAppState();
    state->forceTransit(QXModeCrop);
    state->transitStartWithRelease(QXModeHand);
    ASSERT_TRUE(state->clippedPixelsModeAvailable());
    state->setColdPixelsShown(true);
    ASSERT_TRUE(state->coldPixelsShown());

    // Crop only masks the setting: coldPixelsShown() reads false there, and the later return to
    // hand finds the value still set.
    state->transitStartWithRelease(QXModeCrop);
    EXPECT_FALSE(state->clippedPixelsModeAvailable());
    EXPECT_FALSE(state->coldPixelsShown());
    {
        NotificationLog recorder({kQXClippedPixelsModeDidChangeNotification});
        // The overlay is not available in crop, yet the setter still posts one notification, with
        // both flags false. The hot pixels staying off in hand mode shows that the attempt was not
        // remembered.
        state->setClippedPixelsShown(true);
        ASSERT_EQ(recorder.notifications.size(), 1u);
        EXPECT_FALSE(recorder.notifications[0].userInfo.value(QStringLiteral("coldPixelsShown")).toBool());
        EXPECT_FALSE(recorder.notifications[0].userInfo.value(QStringLiteral("hotPixelsShown")).toBool());
        EXPECT_FALSE(state->isClippedPixelsShown());
    }
    state->transitStartWithRelease(QXModeHand);
    EXPECT_TRUE(state->coldPixelsShown());
    EXPECT_FALSE(state->hotPixelsShown());
}

// An observer of the end may start the next transit at once (load, then merge dialog): the
// ending stage still finishes on its own transit.
TEST(ModeTransit, StartFromTheEndNotificationFollowsTheEndStage)
{
    // Covers both ways to start from the callback: keeping the starter's hold, or releasing it at
    // once.
    for (const bool held : {false, true}) {
        auto state = makeAppState();
        state->forceTransit(QXModeHand);
        state->transitStartWithRelease(QXModeLoad);
        NotificationLog recorder(allTransitNames());
        bool started = false;
        recorder.onNotification = [&](const platform::Notification& note) {
            if (note.name == kQXTransitEndNotification && !started) {
                // Set before the new start, because that transit's own end notification reaches
                // this same callback and must not start another.
                started = true;
                if (held)
                    state->transitStart(QXModeHDRMerge);
                else
                    state->transitStartWithRelease(QXModeHDRMerge);
            }
        };
        state->transitStartWithRelease(QXModeHand);
        ASSERT_TRUE(started);
        EXPECT_FALSE(state->modeService().modes().contains(500)) << held;
        // While held, the merge mode is not yet entered and 2 is the newest entry; without the
        // hold, 200 is already there.
        EXPECT_EQ(state->modeService().modes().value(0), held ? 2u : 200u) << held;

        if (held) {
            // The new transit waits for its starter at the start, its own state intact.
            EXPECT_EQ(state->currentMode(), QXModeTransit);
            EXPECT_EQ(state->fromMode(), QXModeHand);
            EXPECT_EQ(state->toMode(), QXModeHDRMerge);
            EXPECT_EQ(state->transitStep(), 0);
            EXPECT_EQ(state->transitCount(), 1);
            // The overlay still follows hand mode, which the finished transit entered, although
            // the current mode is now the transit mode.
            EXPECT_TRUE(state->clippedPixelsModeAvailable());
            state->transitRelease(QX_TRANSIT_TAG);
        }
        EXPECT_EQ(state->currentMode(), QXModeHDRMerge) << held;
        // Returning to 2 from 100 cut the history to {2, 100}, dropping the older 2, and the merge
        // mode then went in front.
        EXPECT_EQ(state->modeService().modes(), (QList<std::uint64_t>{200, 2, 100})) << held;
        EXPECT_FALSE(state->clippedPixelsModeAvailable()) << held;
        EXPECT_EQ(state->transitStep(), 0) << held;
        // One end for the return to hand and one for the merge; the transit into the load mode ran
        // before the recorder existed.
        EXPECT_EQ(recorder.names().count(kQXTransitEndNotification), 2) << held;
    }
}

TEST(ModeTransit, OnboardingEndShowsTheLookGroupsOnce)
{
    auto state = makeAppState();
    state->forceTransit(QXModeOnboarding);
    // The level has to be set before the transit, whose end shows the popover and puts the level
    // back to 0.
    state->setUserLevel(2);
    NotificationLog recorder({kQXPresetsShowGroupsPopoverNotification});
    state->transitStartWithRelease(QXModeHand);
    EXPECT_EQ(recorder.notifications.size(), 1u);
    EXPECT_EQ(state->userLevel(), 0);
}
