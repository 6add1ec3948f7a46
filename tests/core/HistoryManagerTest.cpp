/*
 * Exercises the history manager's life in memory and on disk: registering steps, moving between
 * levels, dropping steps and cleaning up. A registration saves the edit as it was before the
 * change, through the delegate, and then stays closed until the pass ends. Moving down from the
 * top first stores the live edit as a force-save step, so that redo has somewhere to return to.
 * HistoryFixture supplies the manager and a delegate that counts calls and can be told to fail,
 * and the tests compare step names, levels, stored values and notifications.
 */
#include "HistoryTestDelegate.h"

#include "common/TestSupport.h"
#include "platform/NotificationCenter.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Counts the manager's level-changed notifications.
struct LevelChanges {
    // The callback holds a pointer to this object, so it must not be copied or moved. Declare it
    // after the fixture, so that it goes first and removes its observer while the manager still
    // exists.
    explicit LevelChanges(QXHistoryManager& manager)
    {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            QXHistoryCurrentLevelDidChangeNotification,
            platform::NotificationObject(static_cast<QXHistoryManagerProtocol*>(&manager)),
            [this](const platform::Notification&) { ++count; });
    }
    ~LevelChanges() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    int count = 0;
    platform::ObserverToken token;
};

} // namespace

TEST(HistoryManager, FreshManager)
{
    HistoryFixture f;
    // The starting state counts as a level, so a history without steps has one level and not zero.
    EXPECT_EQ(f.manager->levelsOfHistory(), 1u);
    EXPECT_FALSE(f.manager->canUndo());
    EXPECT_FALSE(f.manager->canRedo());
    EXPECT_EQ(f.manager->actionNameOfLevel(0), "Original");
    EXPECT_TRUE(f.manager->isHistoryClear());
    EXPECT_FALSE(f.manager->edited());
    EXPECT_FALSE(f.manager->identificator().isEmpty());
    // Two calls in a row must give the same identifier.
    EXPECT_EQ(f.manager->identificator(), f.manager->identificator());
}

// Three registrations in one pass leave one step. The repeated name only refreshes the additional
// info, from "+5%" to "+12%", and the different name is dropped. The state is saved once, by the
// first call, which is why it holds 0 although the value is already 1 when the others arrive.
TEST(HistoryManager, RegistrationsOfOnePassCollapseIntoOneStep)
{
    HistoryFixture f;
    LevelChanges changes(*f.manager);
    f.manager->registerHistoryWithActionNameAdditionalInfo("%@: Opacity", "+5%");
    f.delegate->setValue(1);
    f.manager->registerHistoryWithActionNameAdditionalInfo("%@: Opacity", "+12%");
    f.manager->registerHistoryWithActionName("Exposure: Blend");
    EXPECT_TRUE(f.manager->disableHistoryRegistration());
    ASSERT_EQ(f.manager->historyDictsArray().size(), 1);
    EXPECT_EQ(f.names(), QStringList {"%@: Opacity"});
    EXPECT_EQ(f.manager->additionalInfoOfLevel(1).toString(), "+12%");
    EXPECT_EQ(f.delegate->saves, 1);
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(f.manager->edited());
    // The step holds the edit from before the change.
    EXPECT_EQ(HistoryTestDelegate::valueInState(*f.manager, f.uuidAt(0)), 0);
    const QVariantMap step = f.manager->historyDictsArray().at(0).toMap();
    EXPECT_EQ(step.value("hash").toString(), "hash-0");
    EXPECT_EQ(step.value("imageOrientation").toInt(), 1);
    EXPECT_TRUE(step.contains("cropInfo"));
    // The key is written only when progress is asked for, as the second step below shows.
    EXPECT_FALSE(step.contains("needProgress"));

    // The end of the pass opens registration again, so the next name becomes a step of its own.
    f.pass();
    EXPECT_FALSE(f.manager->disableHistoryRegistration());
    f.manager->registerHistoryWithActionNameNeedProgress("Exposure: Blend", true);
    EXPECT_EQ(f.names(), (QStringList {"%@: Opacity", "Exposure: Blend"}));
    EXPECT_TRUE(f.manager->historyDictsArray().at(1).toMap().value("needProgress").toBool());
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 2u);
}

// Disabling is counted, not switched: two calls with true need two with false. After the first
// false the count is still 1, and the registration in between is ignored.
TEST(HistoryManager, DisableCounterNests)
{
    HistoryFixture f;
    f.manager->setDisableHistoryRegistration(true);
    f.manager->setDisableHistoryRegistration(true);
    f.manager->setDisableHistoryRegistration(false);
    EXPECT_TRUE(f.manager->disableHistoryRegistration());
    f.manager->registerHistoryWithActionName("Ignored");
    EXPECT_TRUE(f.manager->isHistoryClear());
    f.manager->setDisableHistoryRegistration(false);
    EXPECT_FALSE(f.manager->disableHistoryRegistration());
    f.change(1, "Counted");
    EXPECT_EQ(f.names(), QStringList {"Counted"});
}

// Walks from the top down to level 0 and back. With three steps the top is level 3, which has no
// stored state until the first undo saves the live value 3 at index 3. Level 2 then restores the
// state of "Step 3", which is 2.
TEST(HistoryManager, UndoFromTheTopMakesTheForceSaveStepAndRedoReturnsToIt)
{
    HistoryFixture f;
    f.makeSteps(3);
    LevelChanges changes(*f.manager);
    EXPECT_EQ(f.manager->levelsOfHistory(), 4u);

    f.manager->undo();
    EXPECT_EQ(f.manager->levelCount(), 4u);
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 2u);
    EXPECT_EQ(f.names().last(), kQXHistoryForceSaveActionName);
    EXPECT_EQ(f.delegate->value(), 2);
    EXPECT_EQ(HistoryTestDelegate::valueInState(*f.manager, f.uuidAt(3)), 3);
    // Still 4 although a fourth step now exists: the force-save step stands for the top level,
    // which was already counted.
    EXPECT_EQ(f.manager->levelsOfHistory(), 4u);
    EXPECT_EQ(changes.count, 1); // the force save itself posts nothing
    EXPECT_FALSE(f.manager->applyingHistoryLevel());

    f.manager->undo();
    f.manager->undo();
    EXPECT_EQ(f.delegate->value(), 0);
    EXPECT_FALSE(f.manager->canUndo());
    f.manager->undo(); // nothing below level 0
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 0u);

    f.manager->setCurrentLevelOfHistory(3);
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 3u);
    // The value 3 comes from the force-save step. Without it the last edit would be lost after the
    // first undo.
    EXPECT_EQ(f.delegate->value(), 3);
    EXPECT_EQ(f.manager->levelCount(), 4u);
    EXPECT_EQ(f.names().last(), kQXHistoryForceSaveActionName);
    EXPECT_FALSE(f.manager->canRedo());

    const int posted = changes.count;
    const int restores = f.delegate->restores;
    f.manager->setCurrentLevelOfHistory(3); // already there
    f.manager->setCurrentLevelOfHistory(9); // above the step count
    EXPECT_EQ(changes.count, posted);
    EXPECT_EQ(f.delegate->restores, restores);
}

// A new change at level 2 starts a branch, so the steps at index 2 and above can no longer be
// reached. Both "Step 3" and the force-save step go, along with their state files.
TEST(HistoryManager, RegistrationAfterUndoDropsTheRedoStepsWithTheirFiles)
{
    HistoryFixture f;
    f.makeSteps(3);
    f.manager->undo(); // level 2, force-save step on top
    const QString oldStep = f.uuidAt(2), forceSave = f.uuidAt(3);
    f.change(20, "Branch");
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", "Branch"}));
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 3u);
    EXPECT_FALSE(f.stateExists(oldStep));
    EXPECT_FALSE(f.stateExists(forceSave));
    EXPECT_TRUE(f.delegate->removed.contains(oldStep));
    // The new step stores the value that the undo had restored, 2, and not the 20 set after it.
    EXPECT_EQ(HistoryTestDelegate::valueInState(*f.manager, f.uuidAt(2)), 2);
}

// A force-save step on top already holds the edit that the next registration would store. The
// registration therefore renames that step and moves the level up, keeping its uuid and file and
// saving nothing again.
TEST(HistoryManager, RegistrationTakesOverTheForceSaveStep)
{
    HistoryFixture f;
    f.makeSteps(2);
    f.manager->saveCurrentSatateIfNeaded();
    EXPECT_EQ(f.manager->levelCount(), 3u);
    // Storing the live edit adds a step but does not move the level.
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 2u);
    const QString forceSave = f.uuidAt(2);
    const int saves = f.delegate->saves;
    f.manager->saveCurrentSatateIfNeaded(); // already stored
    EXPECT_EQ(f.delegate->saves, saves);

    f.change(3, "Step 3");
    EXPECT_EQ(f.delegate->saves, saves);
    EXPECT_EQ(f.uuidAt(2), forceSave);
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", "Step 3"}));
    EXPECT_TRUE(f.stateExists(forceSave));
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 3u);
}

// The fourth step pushes out "Step 1" and its file. The indices shift down by one, so the level
// stays 3 and does not become 4.
TEST(HistoryManager, LevelLimitDropsTheOldestStep)
{
    HistoryFixture f;
    f.manager->setMaxLevelsOfHistory(3);
    f.makeSteps(3);
    const QString oldest = f.uuidAt(0);
    f.change(4, "Step 4");
    EXPECT_EQ(f.names(), (QStringList {"Step 2", "Step 3", "Step 4"}));
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 3u);
    EXPECT_FALSE(f.stateExists(oldest));
}

// The state is saved first and the step is added only if that worked, so a failure leaves names,
// level and notifications alone. The change itself still happens, so the document has to count as
// edited.
TEST(HistoryManager, FailedSaveAddsNoStepButMarksTheDocumentEdited)
{
    HistoryFixture f;
    LevelChanges changes(*f.manager);
    f.delegate->failSaves = true;
    f.manager->registerHistoryWithActionName("Lost");
    EXPECT_TRUE(f.manager->isHistoryClear());
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 0u);
    EXPECT_EQ(changes.count, 0);
    // The failed registration closed the window too, so the pass must end before "Kept" can be
    // registered.
    f.pass();

    f.delegate->failSaves = false;
    f.change(1, "Kept");
    f.manager->setEdited(false); // as after a document save
    f.delegate->failSaves = true;
    f.manager->registerHistoryWithActionName("Lost");
    f.delegate->setValue(2); // the change goes ahead without its step
    EXPECT_EQ(f.names(), QStringList {"Kept"});
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 1u);
    // The document must still ask before it closes.
    EXPECT_TRUE(f.manager->edited());
    // The window still closes until the pass.
    EXPECT_TRUE(f.manager->disableHistoryRegistration());
    f.pass();
    EXPECT_FALSE(f.manager->disableHistoryRegistration());

    // Without a delegate nothing is registered either.
    QXHistoryManager lone;
    lone.registerHistoryWithActionName("Nobody saves");
    EXPECT_TRUE(lone.isHistoryClear());
}

// If the delegate cannot restore, the manager must end on the level it started from, with its
// applying flag cleared. One notification is still posted, so observers should read the level
// rather than assume that it moved.
TEST(HistoryManager, FailedRestoreKeepsTheLevel)
{
    HistoryFixture f;
    f.makeSteps(2);
    LevelChanges changes(*f.manager);
    f.delegate->failRestores = true;
    f.manager->undo();
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 2u);
    EXPECT_FALSE(f.manager->applyingHistoryLevel());
    EXPECT_EQ(changes.count, 1);
}

TEST(HistoryManager, RegistrationWhileRestoringIsIgnored)
{
    // Registers a step from inside the restore, as code that reacts to the changing edit might do.
    // The manager has to raise its applying flag before it calls the delegate, or this
    // registration would add a step in the middle of the undo.
    struct Reentrant : HistoryTestDelegate {
        void historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
            const QXHistoryStateCompletionHandler& handler) override
        {
            EXPECT_TRUE(manager.applyingHistoryLevel());
            manager.registerHistoryWithActionName("From the restore");
            HistoryTestDelegate::historyManagerRestoreStateForUUIDCompletionHandler(manager, uuid, handler);
        }
    };
    HistoryFixture f;
    auto reentrant = std::make_shared<Reentrant>();
    // Replaced in both places, so that the fixture and the manager work with the same delegate.
    f.delegate = reentrant;
    f.manager->setDelegate(reentrant);
    f.makeSteps(2);
    f.manager->undo();
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", kQXHistoryForceSaveActionName}));
}

// With interactions off only one level is shown, undo does nothing and there is no undo title. The
// steps are not lost: the current level is still 2.
TEST(HistoryManager, UserInteractionsDisabledHideTheLevels)
{
    HistoryFixture f;
    f.makeSteps(2);
    f.manager->setUserInteractionsEnabled(false);
    EXPECT_EQ(f.manager->levelsOfHistory(), 1u);
    f.manager->undo();
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 2u);
    EXPECT_TRUE(f.manager->undoActionName().isNull());
}

// Reset forgets the steps but keeps the identifier and the state files.
TEST(HistoryManager, SubtractedUUIDsAndResetKeepTheFiles)
{
    HistoryFixture f;
    f.makeSteps(3);
    const QString second = f.uuidAt(1);
    // Gives the uuids of the other steps, in step order.
    EXPECT_EQ(f.manager->subtractedUUIDs(second), (QStringList {f.uuidAt(0), f.uuidAt(2)}));
    EXPECT_EQ(f.manager->actionDictionaryWithUUID(second).value("actionName").toString(), "Step 2");
    EXPECT_TRUE(f.manager->actionDictionaryWithUUID("none").isEmpty());

    const QString id = f.manager->identificator();
    f.manager->reset();
    EXPECT_TRUE(f.manager->isHistoryClear());
    EXPECT_EQ(f.manager->identificator(), id);
    EXPECT_TRUE(f.stateExists(second));
}

// The end of the inner block destroys the fixture, and its history folder must go with it. The
// path is copied out first, since the manager cannot be asked afterwards.
TEST(HistoryManager, ReleaseRemovesTheHistoryFolder)
{
    QString folder;
    {
        HistoryFixture f;
        f.makeSteps(1);
        folder = f.manager->historyPath();
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}
