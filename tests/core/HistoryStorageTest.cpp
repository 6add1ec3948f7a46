/*
 * Checks where the history keeps its files on disk and when they are created, reused and removed.
 * The tests drive a HistoryFixture's manager, put files beside its own with writeFile(), and
 * compare folder contents through filesOf(). They cover the folder layout, the one-step folder,
 * the cached size, the copies of outside textures and the names collected from a state. Several
 * tests write behind the manager's back, which is how they tell a remembered answer from a fresh
 * one.
 */
#include "HistoryTestDelegate.h"

#include "core/ImageProcessing/History/QXClearHistoryHelper.h"
#include "common/TestSupport.h"
#include "frameworks/QXServices.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Creates the parent folders as needed and replaces existing content. ASSERT_TRUE needs a void
// function and leaves this helper alone on failure, so the calling test runs on. The file is
// flushed and closed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Sorted by name so that results compare directly with a literal list. Subfolders such as
// resources are left out, and a folder that does not exist gives an empty list.
QStringList filesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

TEST(HistoryStorage, FolderLayout)
{
    HistoryFixture f;
    const QString root = QXAssistant::qxAppContainerPath() + "/History";
    EXPECT_EQ(f.manager->historyPath(), root + "/" + f.manager->identificator());
    EXPECT_EQ(f.manager->historyPath(), f.manager->historyPath());
    EXPECT_TRUE(QFileInfo(f.manager->historyPath()).isDir());
    EXPECT_EQ(f.manager->resourcesPath(), f.manager->historyPath() + "/resources");
    EXPECT_TRUE(QFileInfo(f.manager->resourcesPath()).isDir());
    EXPECT_EQ(f.manager->oneStepHistoryPath(), root + "/" + f.manager->identificator() + "_one_step");
    // Asking for the one-step path must not create the folder, unlike the two paths above, whose
    // folders exist once asked for.
    EXPECT_FALSE(QFileInfo::exists(f.manager->oneStepHistoryPath()));

    HistoryFixture other;
    EXPECT_NE(other.manager->historyPath(), f.manager->historyPath());

    f.change(1, "Step 1");
    EXPECT_EQ(filesOf(f.manager->historyPath()), QStringList {f.uuidAt(0) + ".state"});
    EXPECT_TRUE(f.manager->newTexturePathWithExtension("png").startsWith(f.manager->resourcesPath() + "/"));
    EXPECT_TRUE(f.manager->newTexturePathWithExtension("png").endsWith(".png"));

    EXPECT_TRUE(f.manager->clearHistory());
    // The path is put together by hand, because historyPath() is expected to answer with an
    // existing folder and could bring it back.
    EXPECT_FALSE(QFileInfo::exists(root + "/" + f.manager->identificator()));
    // Acts on the shared root, so the folder of the second manager goes too, although that manager
    // is still alive.
    EXPECT_TRUE(QXHistoryManager::clearHistoryRoot());
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST(HistoryStorage, OneStepFolderHoldsTheCurrentStateAndItsResources)
{
    HistoryFixture f;
    writeFile(f.manager->resourcesPath() + "/mask-1.bin", "mask");
    writeFile(f.manager->resourcesPath() + "/unused.bin", "unused");
    // One name has a file and the other has none, while unused.bin has a file that no state names.
    // Just the overlap, mask-1.bin, should reach the one-step folder.
    f.delegate->textures = {"mask-1.bin", "missing.bin"};
    f.change(1, "Step 1");
    f.change(2, "Step 2");

    f.manager->makeOneStepHistoryFolderIfNeaded();
    const QString folder = f.manager->oneStepHistoryPath();
    // At the top the live edit first becomes the force-save step, which the folder holds.
    ASSERT_EQ(f.manager->levelCount(), 3u);
    // Steps 1 and 2 have indexes 0 and 1, so index 2 is the force-save step.
    EXPECT_EQ(filesOf(folder), QStringList {f.uuidAt(2) + ".state"});
    EXPECT_EQ(filesOf(folder + "/resources"), QStringList {"mask-1.bin"});

    // The next change of the edit removes it.
    f.change(3, "Step 3");
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(HistoryStorage, SizeOfTheHistoryIsCachedUntilTheNextChange)
{
    HistoryFixture f;
    f.change(1, "Step 1");
    writeFile(f.manager->resourcesPath() + "/big.bin", QByteArray(4000, 'x'));

    // A size is never negative, so -1 marks a handler that has not been called yet.
    double full = -1, oneStep = -1;
    f.manager->historySizeInBytesAllStepsCompletionHandler(true, [&](double size) { full = size; });
    f.manager->historySizeInBytesAllStepsCompletionHandler(false, [&](double size) { oneStep = size; });
    ASSERT_TRUE(heliant::test::waitUntil([&] { return full >= 0 && oneStep >= 0; }, std::chrono::seconds(30)));
    EXPECT_GE(full, 4000);
    EXPECT_GT(oneStep, 0);
    // Measuring a single step must not leave a one-step folder behind.
    EXPECT_FALSE(QFileInfo::exists(f.manager->oneStepHistoryPath()));

    // Written directly to disk, so the manager is not told of it. A fresh count would be at least
    // 1000 bytes larger, which the float comparison below would still show.
    writeFile(f.manager->resourcesPath() + "/more.bin", QByteArray(1000, 'y'));
    double cached = -1;
    f.manager->historySizeInBytesAllStepsCompletionHandler(true, [&](double size) { cached = size; });
    EXPECT_EQ(float(cached), float(full)); // answered at once from the cache

    f.change(2, "Step 2");
    double fresh = -1;
    f.manager->historySizeInBytesAllStepsCompletionHandler(true, [&](double size) { fresh = size; });
    ASSERT_TRUE(heliant::test::waitUntil([&] { return fresh >= 0; }, std::chrono::seconds(30)));
    // The new step dropped the cached size, so more.bin is counted now, along with the state file
    // of Step 2.
    EXPECT_GE(fresh, full + 1000);
}

TEST(HistoryStorage, TextureCacheCopiesOutsideFilesOnce)
{
    HistoryFixture f;
    const QString outside = heliant::test::makeTempDir("textures") + "/wood.jpg";
    writeFile(outside, "wood");

    const QString copy = f.manager->updateCacheTextureWithPath(outside);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_TRUE(copy.startsWith(f.manager->resourcesPath() + "/"));
    EXPECT_TRUE(copy.endsWith(".jpg"));
    // The second request for the same source has to give the existing copy, not another file.
    EXPECT_EQ(f.manager->updateCacheTextureWithPath(outside), copy);
    EXPECT_EQ(f.manager->cachedPathForTextureWithPath(outside), copy);
    // The dictionary maps the full source path to the bare file name of the copy. The bookmarks
    // use the same key, and the resolved path leads back from the copy to the source.
    EXPECT_EQ(f.manager->cachedTexturesDict().value(outside).toString(), QFileInfo(copy).fileName());
    EXPECT_FALSE(f.manager->cachedTexturesAccessoryBookmarks().value(outside).toByteArray().isEmpty());
    EXPECT_EQ(f.manager->originalResolvedPathForTextureWithPath(copy), outside);

    // A path inside the resources folder is already the history's own: no new copy each time.
    const int files = filesOf(f.manager->resourcesPath()).size();
    EXPECT_EQ(f.manager->cachedPathForTextureWithPath(copy), copy);
    EXPECT_EQ(f.manager->updateCacheTextureWithPath(copy), copy);
    EXPECT_EQ(filesOf(f.manager->resourcesPath()).size(), files);

    // A lost copy is made again from the source under a new name.
    QFile::remove(copy);
    // The entry for the source is still recorded while its file is gone, so the lookup has to
    // check the disk and not just the dictionary.
    const QString again = f.manager->cachedPathForTextureWithPath(outside);
    ASSERT_FALSE(again.isEmpty());
    EXPECT_NE(again, copy);
    EXPECT_TRUE(QFileInfo::exists(again));
    EXPECT_EQ(f.manager->cachedTexturesDict().value(outside).toString(), QFileInfo(again).fileName());

    // Unknown paths have no copy.
    EXPECT_TRUE(f.manager->cachedPathForTextureWithPath("/nowhere/else.png").isEmpty());
}

TEST(HistoryStorage, FailedCopyAnswersNoPathAndRecordsNothing)
{
    HistoryFixture f;
    const QString missing = heliant::test::containerDir() + "/gone.png";
    // Both the forced and the ordinary update are tried, since either could leave an entry or a
    // partial file after a failed copy.
    EXPECT_TRUE(f.manager->forcedUpdateCacheTextureWithPath(missing).isEmpty());
    EXPECT_TRUE(f.manager->updateCacheTextureWithPath(missing).isEmpty());
    EXPECT_TRUE(f.manager->cachedTexturesDict().isEmpty());
    EXPECT_TRUE(filesOf(f.manager->resourcesPath()).isEmpty());
}

TEST(HistoryStorage, DeleteTextureRemovesEveryEntryOfTheName)
{
    HistoryFixture f;
    const QString dir = heliant::test::makeTempDir("textures");
    writeFile(dir + "/a.png", "a");
    writeFile(dir + "/b.png", "b");
    const QString copy = f.manager->updateCacheTextureWithPath(dir + "/a.png");
    const QString other = f.manager->updateCacheTextureWithPath(dir + "/b.png");
    // Takes the bare file name inside the resources folder, not the source path; the entries keyed
    // by that source have to go with the file.
    f.manager->deleteTextureWithName(QFileInfo(copy).fileName());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(f.manager->cachedTexturesDict().contains(dir + "/a.png"));
    EXPECT_FALSE(f.manager->cachedTexturesAccessoryBookmarks().contains(dir + "/a.png"));
    EXPECT_TRUE(QFileInfo::exists(other));

    // Names that leave the resources folder are refused.
    writeFile(f.manager->historyPath() + "/keep.state", "state");
    writeFile(dir + "/victim.txt", "victim");
    // From the resources folder this climbs one level to the history folder, where keep.state
    // exists. The next call tries an absolute path instead.
    f.manager->deleteTextureWithName("../keep.state");
    f.manager->deleteTextureWithName(dir + "/victim.txt");
    EXPECT_TRUE(QFileInfo::exists(f.manager->historyPath() + "/keep.state"));
    EXPECT_TRUE(QFileInfo::exists(dir + "/victim.txt"));
}

TEST(HistoryStorage, CachedInitialTextureOfTheForceSaveStep)
{
    HistoryFixture f;
    f.change(1, "Step 1");
    EXPECT_TRUE(f.manager->cachedInitialTexturePath().isEmpty());
    // Adds the force-save step after Step 1, which is why its state is found at index 1.
    f.manager->saveCurrentSatateIfNeaded();
    const QString state = HistoryTestDelegate::statePath(*f.manager, f.uuidAt(1));
    // Overwrites the state saved by the delegate, which has no InitialLayerDictionary, with one
    // that names an initial texture.
    platform::writePropertyListFile(state, QVariantMap {{"InitialLayerDictionary", QVariantMap {{"HistoryTextureName", "first.bin"}}}},
        platform::PropertyListFormat::Binary);
    EXPECT_TRUE(f.manager->cachedInitialTexturePath().isEmpty()); // no such file yet
    writeFile(f.manager->resourcesPath() + "/first.bin", "pixels");
    EXPECT_EQ(f.manager->cachedInitialTexturePath(), f.manager->resourcesPath() + "/first.bin");
    f.manager->clearCachedInitialTexture();
    EXPECT_FALSE(QFileInfo::exists(f.manager->resourcesPath() + "/first.bin"));
}

TEST(HistoryStorage, ClearHistoryHelperListsTheNamesOfAState)
{
    HistoryFixture f;
    const QString folder = f.manager->historyPath();
    const QString outside = heliant::test::makeTempDir("textures") + "/lut.cube";
    writeFile(outside, "lut");
    const QString cachedLut = f.manager->updateCacheTextureWithPath(outside);
    // The LUT has its path directly as a string, the Profile has it inside a map, and the Amount
    // has text under another data type, which must not be listed as a file.
    const QVariantMap effect {{"Parameters", QVariantMap {
                                                 {"LUT", QVariantMap {{"OptionalDataType", 4}, {"OptionalData", outside}}},
                                                 {"Profile", QVariantMap {{"OptionalDataType", 5}, {"OptionalData", QVariantMap {{"QXParameterOptionalDataPathKey", folder + "/resources/profile.icc"}}}}},
                                                 {"Amount", QVariantMap {{"OptionalDataType", 1}, {"OptionalData", "x"}}},
                                             }}};
    const QVariantMap grandchild {{"HistoryMaskName", "mask-grandchild"}};
    const QVariantMap child {{"HistoryMaskName", "mask-child"}, {"SubLayersStates", QVariantList {grandchild}}};
    // TexturePath points to a file that was never cached, so it must add no name to the result.
    const QVariantMap state {
        {"InitialLayerDictionary", QVariantMap {{"HistoryTextureName", "initial.bin"}, {"TexturePath", "/not/cached.png"}}},
        {"Layers", QVariantList {QVariantMap {{"HistoryMaskName", "mask-1"}, {"EffectsArray", QVariantList {effect}}, {"SubLayersStates", QVariantList {child}}}}},
    };
    platform::writePropertyListFile(folder + "/S.state", state, platform::PropertyListFormat::Xml);

    const auto withManager = QXClearHistoryHelper::allTexturesFromStateUUIDHistoryPathHistoryManager("S", folder, f.manager.get());
    ASSERT_TRUE(withManager.has_value());
    // The order is part of the check: the initial layer, then a layer's mask, its effects and its
    // sublayers in depth. QVariantMap sorts its keys, so LUT comes before Profile.
    EXPECT_EQ(*withManager, (QStringList {"initial.bin", "mask-1", QFileInfo(cachedLut).fileName(), "profile.icc", "mask-child", "mask-grandchild"}));
    const auto alone = QXClearHistoryHelper::allTexturesFromStateUUIDHistoryPath("S", folder);
    ASSERT_TRUE(alone.has_value());
    // The LUT is stored under its outside path, and the manager holds the link from there to the
    // copy's name, so without a manager that name cannot be found.
    EXPECT_FALSE(alone->contains(QFileInfo(cachedLut).fileName()));
    // An empty optional sets a state that cannot be read apart from one that names no textures.
    EXPECT_FALSE(QXClearHistoryHelper::allTexturesFromStateUUIDHistoryPath("missing", folder).has_value());
}
