/*
 * Checks how a history travels as a dictionary: written from one manager, loaded into another, or
 * appended to a history that already has steps. Loading only stores the steps and remembers the
 * level to apply; restoreHistory then moves to that level and brings the edit back through the
 * delegate. Some tests call the two parts one after the other, others use the call that does both.
 * The remaining tests cover malformed dictionaries, keys that point out of the history folder, and
 * the bookkeeping of the saved level.
 */
#include "HistoryTestDelegate.h"

#include "common/TestSupport.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Registers n steps whose edit value equals the step number. A step stores the edit from before
// its change, so the state of "Step 3" holds 2, and the live value after n steps is n.
void makeSteps(HistoryFixture& f, int n, const QString& prefix = "Step")
{
    for (int i = 1; i <= n; ++i)
        f.change(i, QString("%1 %2").arg(prefix).arg(i));
}

} // namespace

// Follows a history with a resource file through writing, loading and restoring. The steps and the
// file are there right after loading, but the level stays 0 until restoreHistory runs.
TEST(HistoryDocument, FullDictionaryRoundTripWithResources)
{
    HistoryFixture source;
    makeSteps(source, 3);
    QFile res(source.manager->resourcesPath() + "/mask.bin");
    ASSERT_TRUE(res.open(QIODevice::WriteOnly));
    res.write("mask bytes");
    res.close();

    const QVariantMap dict = source.manager->historyDictWithResourcesData(true);
    // At the top the live edit is written first: N + 1 steps and level N.
    EXPECT_EQ(dict.value("historyDicts").toList().size(), 4);
    EXPECT_EQ(dict.value("currentLevelOfHistory").toULongLong(), 3u);
    EXPECT_EQ(dict.value("statesDict").toMap().size(), 4);
    EXPECT_EQ(dict.value("resourcesDict").toMap().value("mask.bin").toByteArray(), "mask bytes");

    HistoryFixture loaded;
    loaded.manager->initHistoryInfoDict(dict);
    EXPECT_EQ(loaded.manager->currentLevelOfHistory(), 0u);
    EXPECT_EQ(loaded.manager->levelOfHistoryNeededToApply(), 3u);
    // Loading is not an edit, so the document must not ask to be saved.
    EXPECT_FALSE(loaded.manager->edited());
    EXPECT_TRUE(QFileInfo::exists(loaded.manager->resourcesPath() + "/mask.bin"));

    loaded.manager->restoreHistory();
    EXPECT_EQ(loaded.manager->currentLevelOfHistory(), 3u);
    EXPECT_EQ(loaded.delegate->value(), 3);
    EXPECT_EQ(loaded.manager->lastSavedLevel(), 3u);
    // The pending level is used up by the restore. That is why the second restoreHistory below
    // leaves the undone level 2 alone.
    EXPECT_EQ(loaded.manager->levelOfHistoryNeededToApply(), kQXHistoryLevelNotFound);
    EXPECT_FALSE(loaded.manager->edited());
    loaded.manager->undo();
    EXPECT_EQ(loaded.delegate->value(), 2);
    loaded.manager->restoreHistory(); // nothing left to apply
    EXPECT_EQ(loaded.manager->currentLevelOfHistory(), 2u);
}

TEST(HistoryDocument, OneStepDictionaryKeepsTheCurrentStep)
{
    HistoryFixture source;
    makeSteps(source, 5);
    // Level 3 is the step at index 3, "Step 4", whose state holds the edit from before change 4.
    // The loaded document therefore shows the value 3.
    source.manager->setCurrentLevelOfHistory(3);
    const QVariantMap dict = source.manager->historyDictWithResourcesDataFullHistory(true, false);
    ASSERT_EQ(dict.value("historyDicts").toList().size(), 1);
    EXPECT_EQ(dict.value("historyDicts").toList().at(0).toMap().value("uuid").toString(), source.uuidAt(3));
    // The only step left is at index 0, so the level is renumbered from 3 to 0.
    EXPECT_EQ(dict.value("currentLevelOfHistory").toULongLong(), 0u);
    EXPECT_EQ(dict.value("resourcesDict").toMap().size(), 0);

    HistoryFixture loaded;
    loaded.manager->applyHistoryDictRestoreHistory(dict, true);
    EXPECT_EQ(loaded.manager->levelCount(), 1u);
    EXPECT_EQ(loaded.manager->currentLevelOfHistory(), 0u);
    EXPECT_EQ(loaded.delegate->value(), 3);
}

// Covers absent keys, a wrong type, list items that are not maps, and levels that are negative or
// point at no step. Each must end as an empty history with no level waiting and no call to the
// delegate's restore.
TEST(HistoryDocument, MissingOrOddEntriesLoadAsAnEmptyHistory)
{
    const QVariantMap cases[] = {
        {},
        {{"currentLevelOfHistory", 2}},
        {{"historyDicts", "not a list"}, {"currentLevelOfHistory", 1}},
        {{"historyDicts", QVariantList {1, "x"}}, {"currentLevelOfHistory", -4}},
    };
    for (const QVariantMap& dict : cases) {
        HistoryFixture f;
        f.manager->applyHistoryDictRestoreHistory(dict, true);
        EXPECT_TRUE(f.manager->isHistoryClear());
        EXPECT_EQ(f.manager->levelOfHistoryNeededToApply(), kQXHistoryLevelNotFound);
        EXPECT_EQ(f.delegate->restores, 0);
    }
}

// Keys of the states and resources maps become file names, so keys with "../" or an absolute path
// must not create files elsewhere. The valid state "A" and "ok.bin" in the same dictionary must
// still load.
TEST(HistoryDocument, NamesFromTheDocumentCannotWriteOutsideTheHistory)
{
    HistoryFixture f;
    const QString outside = QDir(f.manager->historyPath()).absoluteFilePath("../escaped");
    const QVariantMap dict {
        {"historyDicts", QVariantList {QVariantMap {{"uuid", "A"}, {"actionName", "Step"}}}},
        {"currentLevelOfHistory", 0},
        {"statesDict", QVariantMap {{"A", QVariantMap {{"Edit", QVariantMap {{"value", 7}}}}}, {"../escaped", QVariantMap {{"x", 1}}}}},
        {"resourcesDict", QVariantMap {{"../../escaped.bin", QByteArray("evil")}, {"/tmp/abs-escape.bin", QByteArray("evil")}, {"ok.bin", QByteArray("fine")}}},
    };
    f.manager->applyHistoryDictRestoreHistory(dict, true);
    EXPECT_EQ(f.delegate->value(), 7);
    EXPECT_TRUE(QFileInfo::exists(f.manager->resourcesPath() + "/ok.bin"));
    EXPECT_FALSE(QFileInfo::exists(outside + ".state"));
    EXPECT_FALSE(QFileInfo::exists(QDir(f.manager->historyPath()).absoluteFilePath("../escaped.bin")));
    EXPECT_FALSE(QFileInfo::exists("/tmp/abs-escape.bin"));
}

TEST(HistoryDocument, AppendingAnotherDocumentJoinsBehindASyncedStep)
{
    HistoryFixture other;
    makeSteps(other, 3, "Other");
    // Moving down from the top also stores the live edit as a force-save step, so the dictionary
    // carries four steps for this three-step document.
    other.manager->setCurrentLevelOfHistory(2);
    const QVariantMap dict = other.manager->historyDictWithResourcesData(true);
    ASSERT_EQ(dict.value("currentLevelOfHistory").toULongLong(), 2u);

    HistoryFixture f;
    makeSteps(f, 4);
    f.manager->addHistoryStepsFromInfoDict(dict);
    EXPECT_EQ(f.names(), (QStringList {"Step 1", "Step 2", "Step 3", "Step 4", "Synced", "Other 1", "Other 2", "Other 3", kQXHistoryForceSaveActionName}));
    // The appended steps start at index 5, after four own steps and the Synced one, so the other
    // document's level 2 becomes 5 + 2 = 7.
    EXPECT_EQ(f.manager->levelOfHistoryNeededToApply(), 7u);
    // The Synced step keeps only its uuid and name, and holds this document's live edit.
    const QVariantMap synced = f.manager->historyDictsArray().at(4).toMap();
    EXPECT_EQ(synced.keys(), (QStringList {"actionName", "uuid"}));
    EXPECT_EQ(HistoryTestDelegate::valueInState(*f.manager, synced.value("uuid").toString()), 4);

    f.manager->restoreHistory();
    EXPECT_EQ(f.manager->currentLevelOfHistory(), 7u);
    EXPECT_EQ(f.delegate->value(), 2); // the other document's saved edit
    // Level 4 is the Synced step, which brings back the edit this document had before the other
    // one was appended.
    f.manager->setCurrentLevelOfHistory(4);
    EXPECT_EQ(f.delegate->value(), 4);
}

TEST(HistoryDocument, SavedLevelBookkeeping)
{
    HistoryFixture f;
    int posted = 0;
    // The observer is tied to the manager's protocol base pointer, because a pointer to the
    // derived class may hold another address and then not match the sender.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QXHistoryLastSavedLevelDidChangeNotification, platform::NotificationObject(static_cast<QXHistoryManagerProtocol*>(f.manager.get())),
        [&](const platform::Notification&) { ++posted; });
    f.manager->setLastSavedLevel(2);
    f.manager->setLastSavedLevel(2);
    // Setting the same level a second time posts nothing.
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(f.manager->lastSavedLevel(), 2u);
    // The callback writes to a local variable, so it must be removed before the test ends.
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    makeSteps(f, 2);
    // Unloading stores the live edit behind the two steps, which makes three, and leaves level 2
    // waiting to be applied.
    f.manager->unload();
    EXPECT_EQ(f.manager->levelOfHistoryNeededToApply(), 2u);
    EXPECT_EQ(f.manager->levelCount(), 3u);
    EXPECT_FALSE(f.manager->edited()); // a level waits to be applied
}
