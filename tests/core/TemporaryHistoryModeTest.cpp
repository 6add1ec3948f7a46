/*
 * Exercises the history's temporary mode, in which previews are registered as steps and then
 * cancelled, applied or collapsed. Each test makes some steps, usually enters the mode and adds
 * previews, then compares the step names, the current level, the document's value and the saved
 * states. The level counts the applied steps, so at level 3 the entries 0 to 2 are applied and
 * index 3 holds the next redo step or preview. After makeSteps(n) the document's value is n.
 */
#include "HistoryTestDelegate.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(TemporaryHistoryMode, CancelAtTheTopRestoresTheEditAndDropsThePreviews)
{
    HistoryFixture f;
    f.makeSteps(3);
    f.manager->startTemporaryHistoryMode();
    f.change(100, "Preview A");
    // Steps 1 to 3 fill indexes 0 to 2, so the first preview sits at 3. The identifiers are read
    // now because cancelling takes the previews off the list.
    const QString a = f.uuidAt(3);
    f.change(200, "Preview B");
    const QString b = f.uuidAt(4);
    f.manager->cancelTemporaryHistory();
    EXPECT_FALSE(f.manager->temporaryHistoryMode());
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", "Step 3"}));
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 3u);
    EXPECT_EQ(f.delegate->value(), 3);
    EXPECT_FALSE(f.stateExists(a));
    EXPECT_FALSE(f.stateExists(b));
}

TEST(TemporaryHistoryMode, CancelBelowTheTopPutsTheRedoStepsBack)
{
    // Cancelling must give the same list whether or not a preview displaced the redo steps.
    for (bool registerPreview : {false, true}) {
        SCOPED_TRACE(registerPreview);
        HistoryFixture f;
        f.makeSteps(5);
        f.manager->removeRedoSteps();
        f.manager->setCurrentLevelOfHistory(3); // steps 0-4 plus the force-save step
        const QVariantList before = f.manager->historyDictsArray();
        f.manager->startTemporaryHistoryMode();
        QString preview;
        if (registerPreview) {
            f.change(99, "Preview");
            preview = f.uuidAt(3);
        }
        f.manager->cancelTemporaryHistory();
        // Whole dictionaries are compared, so the steps must return with their old identifiers and
        // order, not just their names.
        EXPECT_EQ(f.manager->historyDictsArray(), before);
        EXPECT_EQ(f.manager->currentLevelOfHistory(), 3u);
        EXPECT_EQ(f.delegate->value(), 3);
        // Entries from index 3 up are the redo part; their saved states must have survived the
        // preview.
        for (int i = 3; i < before.size(); ++i)
            EXPECT_TRUE(f.stateExists(f.uuidAt(i))) << i;
        if (registerPreview) {
            EXPECT_FALSE(f.stateExists(preview));
        }
        // A redo shows that the returned steps can be restored and not only listed: level 3 goes
        // to 4, and the value follows.
        f.manager->redo();
        EXPECT_EQ(f.manager->currentLevelOfHistory(), 4u);
        EXPECT_EQ(f.delegate->value(), 4);
    }
}

TEST(TemporaryHistoryMode, ApplyWithNothingRegisteredDropsTheRedoSteps)
{
    HistoryFixture f;
    f.makeSteps(5);
    f.manager->setCurrentLevelOfHistory(3);
    // At level 3 of five steps, indexes 3 and 4 are the redo steps. Applying drops them even
    // though no preview took their place.
    const QString s3 = f.uuidAt(3), s4 = f.uuidAt(4);
    f.manager->startTemporaryHistoryMode();
    f.manager->applyTemporaryHistory();
    EXPECT_EQ(f.manager->levelCount(), 3u);
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 3u);
    EXPECT_FALSE(f.manager->canRedo());
    EXPECT_FALSE(f.stateExists(s3));
    EXPECT_FALSE(f.stateExists(s4));
    EXPECT_EQ(f.delegate->value(), 3);
}

TEST(TemporaryHistoryMode, ApplyAndCollapseReturnsToTheEditBeforeThePreviews)
{
    HistoryFixture f;
    f.makeSteps(2);
    f.manager->startTemporaryHistoryMode();
    f.change(10, "Look A");
    f.change(20, "Look B");
    f.change(30, "Look C");
    f.manager->applyTemporaryAndRemoveSameLogicSteps(true);
    EXPECT_FALSE(f.manager->temporaryHistoryMode());
    // Three entries with the level at 2 means one entry is left above the edit. The next change
    // replaces it, which is why three names remain at the end.
    EXPECT_EQ(f.manager->levelCount(), 3u);
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 2u);
    EXPECT_EQ(f.delegate->value(), 2);
    // The caller's final choice is then one step.
    f.change(20, "Look B");
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", "Look B"}));
}

TEST(TemporaryHistoryMode, ApplyKeepsTheFileTakenOverFromTheForceSaveStep)
{
    HistoryFixture f;
    f.makeSteps(2);
    f.manager->saveCurrentSatateIfNeaded();
    const QString forceSave = f.uuidAt(2);
    f.manager->startTemporaryHistoryMode();
    f.change(50, "Preview");
    // The preview takes over the force-save entry at index 2 together with its identifier, so both
    // share one saved state.
    EXPECT_EQ(f.uuidAt(2), forceSave);
    f.manager->applyTemporaryHistory();
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", "Preview"}));
    EXPECT_TRUE(f.stateExists(forceSave));
}

TEST(TemporaryHistoryMode, StartingAgainCancelsTheRunningMode)
{
    HistoryFixture f;
    f.makeSteps(1);
    f.manager->startTemporaryHistoryMode();
    f.change(7, "Preview");
    f.manager->startTemporaryHistoryMode();
    EXPECT_TRUE(f.manager->temporaryHistoryMode());
    // The second start removes the first preview and returns the value from 7 to 1, yet the mode
    // stays on.
    EXPECT_EQ(f.names(), QStringList {"Step 1"});
    EXPECT_EQ(f.delegate->value(), 1);
}

TEST(TemporaryHistoryMode, TrailingStepsOfTheSameNameCollapse)
{
    HistoryFixture f;
    f.change(1, "Exposure: Opacity");
    f.change(2, "Exposure: Opacity");
    f.change(3, "Exposure: Opacity");
    f.manager->removeLastStatesWithSameLogic();
    // Three steps of one name become a single step, followed by a force-save entry that lies above
    // level 1.
    EXPECT_EQ(f.names(), (QStringList {"Exposure: Opacity", kQXHistoryForceSaveActionName}));
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 1u);
}

TEST(TemporaryHistoryMode, CancelKeepsTheForceSaveFileThatAPreviewTookOver)
{
    HistoryFixture f;
    f.makeSteps(2);
    f.manager->saveCurrentSatateIfNeaded();
    const QString forceSave = f.uuidAt(2);
    f.manager->startTemporaryHistoryMode();
    f.change(50, "Preview");
    EXPECT_EQ(f.uuidAt(2), forceSave);
    f.manager->cancelTemporaryHistory();
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", kQXHistoryForceSaveActionName}));
    EXPECT_EQ(f.delegate->value(), 2);
    // The returned force-save step needs this state. Deleting it along with the cancelled preview
    // would leave a step that can't be restored.
    EXPECT_TRUE(f.stateExists(forceSave));

    // Every step of the list can be restored again.
    f.manager->undo();
    EXPECT_EQ(f.delegate->value(), 1);
    f.manager->redo();
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 2u);
    EXPECT_EQ(f.delegate->value(), 2);
}
