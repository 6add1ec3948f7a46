/*
 * Runs the look catalogue against real files: packs are zipped, looks written as property lists,
 * and the services are then asked to install, load, create, import or export them. Each test gets
 * its folders from the fixture, which points the container at a test group and clears the user
 * defaults before and after. Results are checked twice where it matters, through the service's
 * answer and through what lies on disk afterwards. Folder snapshots taken before a call show
 * whether it left the files alone. The favourites test also writes from several threads, and the
 * last one waits for reports of file changes.
 */
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Model/Entities/QXPresetGroup.h"
#include "core/Services/QXFavoritePresetService.h"
#include "core/Services/QXPresetConstants.h"
#include "core/Services/QXPresetService.h"
#include "platform/Files.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

QByteArray plist(const QVariant& value)
{
    return platform::propertyListToData(value, platform::PropertyListFormat::Xml);
}

// The layer list holds one entry because createPresetWithDic refuses a look whose list is absent
// or empty. The uuid is set by the caller, so a test can make two looks clash on purpose.
QVariantMap look(const QString& uuid, const QString& group = QStringLiteral("Custom"), qint64 priority = 0)
{
    return {{kQXPresetUUIDKey, uuid}, {kQXPresetGroupIdentifierKey, group}, {kQXPresetPriorityKey, priority},
        {kQXPresetAdjustmentLayersKey, QVariantList {QVariantMap {{QStringLiteral("Identifier"), QStringLiteral("ExposureAdjustmentLayer")}}}}};
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Opening a file for writing does not create its folders, so they are made first; this is what
    // lets a test name a group folder that does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A fatal assertion leaves only this helper, not the test that called it. It also needs the
    // function to return void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A zip archive with the entries as given, names written raw.
QString makePack(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    // The names go in unchecked and unchanged, so an entry such as "../../escaped" reaches the
    // archive with its dots. The refusal tests depend on that.
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info {};
        zipOpenNewFileInZip64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size()));
        // An entry has to be closed before the next one is opened, and the archive's directory is
        // written only by zipClose, so the pack can be read only after that.
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return path;
}

// Every file and folder under `root` with a digest of its bytes.
QMap<QString, QString> snapshot(const QString& root)
{
    QMap<QString, QString> files;
    // Hidden entries are included so that a dot file left behind by a refused pack also shows up
    // as a difference.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Opening a folder as a file fails, which is how folders get their "<dir>" mark. Empty
        // folders are therefore part of the comparison, and a changed byte in a file changes its
        // digest.
        files.insert(QDir(root).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? platform::md5Hex(file.readAll()) : QStringLiteral("<dir>"));
    }
    return files;
}

// Keeps the order of the list, so comparing two results also compares the order of the looks.
QStringList uuids(const QXLookList& presets)
{
    QStringList out;
    for (const auto& preset : presets)
        out << preset->uuid();
    return out;
}

// Gives each test a configured container, the paths of the looks folder and the user folder, the
// look extension and a temporary folder for packs. The helpers below build on `ext`, so they can
// be used only once SetUp has run.
class LookCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UserDefaults::resetForTesting();
        // Lets the favourites migration run again in this process; without it an earlier test
        // could have used it up.
        QXFavoritePresetService::resetMigrationForTesting();
        FileManagerContainerDirectory::configureWithContainerIdentifier(QStringLiteral("group.heliant.tests"));
        looks = QXPresetGroup::looksFolder();
        // A fatal failure here keeps the test body from running, so no test writes to paths built
        // from an empty folder name. TearDown still runs.
        ASSERT_FALSE(looks.isEmpty());
        custom = QXPresetGroup::userFolder();
        ext = QXPresetConstants::presetFileExtension();
        packs = heliant::test::makeTempDir(QStringLiteral("packs"));
    }
    void TearDown() override
    {
        // Only the duplicate test sets this variable. It is cleared here rather than there, so
        // that it also goes away when an assertion ends that test early.
        qunsetenv("HELIANT_RESOURCES_DIR");
        FileManagerContainerDirectory::configureWithContainerIdentifier(QString());
        platform::UserDefaults::resetForTesting();
    }

    // The path may stand for a single file or for a bundle folder, as a look can be stored either
    // way: "Warm" in the Film pack is a file, "Cool" a folder with Contents inside.
    QString lookFile(const QString& folder, const QString& name) const { return QDir(folder).filePath(name + QLatin1Char('.') + ext); }
    void writeLook(const QString& folder, const QString& name, const QVariantMap& dictionary) const
    {
        ASSERT_TRUE(platform::writePropertyListFile(lookFile(folder, name), dictionary, platform::PropertyListFormat::Xml));
    }
    // Content that is not a dictionary comes back as an empty map, so a uuid looked up in it
    // compares unequal instead of stopping the test.
    QVariantMap readLook(const QString& folder, const QString& name) const
    {
        return platform::readPropertyListFile(lookFile(folder, name)).toMap();
    }
    // The archive entry of a look stored at the top of a pack. Bundle entries append
    // "/Contents/preset." and the extension to it.
    QByteArray entry(const QString& name) const { return (name + QLatin1Char('.') + ext).toUtf8(); }

    QString looks, custom, ext, packs;
};

} // namespace

TEST_F(LookCatalogueTest, ExtensionsComeFromTheDeclaredDocumentTypes)
{
    EXPECT_EQ(QXPresetConstants::presetPackFileExtension(), QStringLiteral("qxhelpack"));
    EXPECT_FALSE(ext.isEmpty());
    EXPECT_TRUE(QXPresetConstants::isAllowedPresetFileExtension(ext));
    // The check is case-sensitive: the upper-case spelling of an allowed extension is refused.
    EXPECT_FALSE(QXPresetConstants::isAllowedPresetFileExtension(ext.toUpper()));
    EXPECT_FALSE(QXPresetConstants::isAllowedPresetPackFileExtension(ext));
}

TEST_F(LookCatalogueTest, APackInstallsAsAGroupWithNewIdentifiersAndItsIcon)
{
    // The pack mixes one look as a flat file, one as a bundle, one that cannot be parsed and a
    // stray text file. Both proper looks claim the group "Old", so finding "Film" later shows that
    // the group was rewritten during installation.
    const QString pack = makePack(packs + "/Film.v2.qxhelpack",
        {{"PresetsInfo.plist", plist(QVariantMap {{"GroupName", "Film"}})}, {"icon.png", "PNG"}, {"readme.txt", "stray"},
            {entry("Warm"), plist(look("U-WARM", "Old"))}, {entry("Cool") + "/Contents/preset." + ext.toUtf8(), plist(look("U-COOL", "Old"))},
            {entry("Broken"), "not a look"}});
    int announced = 0;
    // The callback holds a reference to the local counter, so the observer is removed before the
    // test goes on. The count is read without running an event loop, which means the notification
    // must arrive before the install call returns.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(QXPresetPackDidAddNotification, nullptr,
        [&](const platform::Notification&) { ++announced; });
    ASSERT_TRUE(QXPresetService::addPresetPackWithContentOfURL(QUrl::fromLocalFile(pack)));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(announced, 1);

    const QString folder = QDir(looks).filePath("Film"); // the name up to its first dot
    EXPECT_TRUE(QFileInfo::exists(folder + "/icon.png"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/PresetsInfo.plist"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/readme.txt"));
    // The archive carried only Contents/preset for this look, so its Info.plist has to come from
    // the installation.
    EXPECT_TRUE(QFileInfo::exists(lookFile(folder, "Cool") + "/Contents/Info.plist"));
    QFile broken(lookFile(folder, "Broken"));
    ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
    EXPECT_EQ(broken.readAll(), QByteArray("not a look")); // left as it is

    const QXLookList presets = QXPresetService::loadPresetsFromGroupIdentifier("Film");
    // Two, not three: the broken file stays in the folder but does not load as a look.
    ASSERT_EQ(presets.size(), 2);
    for (const auto& preset : presets) {
        EXPECT_EQ(preset->groupIdentifier(), QStringLiteral("Film"));
        // The uuids in the pack began with "U-", so a uuid without that prefix is a new one.
        EXPECT_FALSE(preset->uuid().startsWith("U-")) << preset->identifier().toStdString();
    }
    // Other groups may be listed as well, so the loop looks for one match of both identifier and
    // path instead of comparing the whole list.
    bool listed = false;
    for (const auto& group : QXPresetService::loadGroups())
        listed = listed || (group->identifier() == "Film" && group->path() == folder);
    EXPECT_TRUE(listed);

    // Again: the files are replaced and the looks get new uuids once more.
    ASSERT_TRUE(QXPresetService::addPresetPackWithContentOfURL(QUrl::fromLocalFile(pack)));
    const QXLookList again = QXPresetService::loadPresetsFromGroupIdentifier("Film");
    // Still two looks: the second installation replaced the first and did not add copies beside
    // it.
    ASSERT_EQ(again.size(), 2);
    for (const QString& uuid : uuids(again))
        EXPECT_FALSE(uuids(presets).contains(uuid));
}

TEST_F(LookCatalogueTest, HostilePacksAreRefusedAndNothingIsWrittenOutside)
{
    // A user look and a second installed group stand in the way of each pack, so an overwritten
    // neighbour would change the snapshot.
    writeLook(custom, "Mine", look("U-MINE"));
    const QString other = QDir(looks).filePath("Other");
    writeFile(other + "/PresetsInfo.plist", plist(QVariantMap {{"GroupName", "Other"}}));
    writeLook(other, "Theirs", look("U-THEIRS", "Other"));
    // The looks folder and the test's temporary folders beside the container.
    const QString outside = QFileInfo(heliant::test::containerDir()).absolutePath();
    const auto before = snapshot(looks);
    // Lists one level only. The packs folder exists already, so adding archives inside it does not
    // alter this list, while something new beside the container does.
    const auto outsideBefore = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QByteArray info = plist(QVariantMap {{"GroupName", "Pack"}});

    // The file name is part of the case, since the group folder is named after the text before its
    // first dot.
    struct Case {
        const char* file;
        QList<QPair<QByteArray, QByteArray>> entries;
    };
    // The first two names have nothing before the first dot, and "nodot" has no extension at all.
    // "Up" and "Slash" put a path into GroupName, "Escape" into an entry name. "Up" also holds a
    // proper look and is refused all the same.
    const QList<Case> cases = {
        {".qxhelpack", {{"PresetsInfo.plist", info}, {"stray.txt", "x"}}}, // no name: would be the looks folder
        {"..qxhelpack", {{"PresetsInfo.plist", info}}},
        {"nodot", {{"PresetsInfo.plist", info}}},
        {"Up.qxhelpack", {{"PresetsInfo.plist", plist(QVariantMap {{"GroupName", "../../Escaped"}})}, {entry("A"), plist(look("U-A"))}}},
        {"Slash.qxhelpack", {{"PresetsInfo.plist", plist(QVariantMap {{"GroupName", "a/b"}})}}},
        {"Escape.qxhelpack", {{"PresetsInfo.plist", info}, {"../../escaped." + ext.toUtf8(), plist(look("U-E"))}}},
    };
    for (const Case& c : cases) {
        const QString pack = makePack(packs + "/" + c.file, c.entries);
        EXPECT_FALSE(QXPresetService::addPresetPackWithContentOfURL(QUrl::fromLocalFile(pack))) << c.file;
        // Compares names and digests, so a file that was overwritten in place counts as well as
        // one that was added or removed.
        EXPECT_EQ(snapshot(looks), before) << c.file;
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore) << c.file;
        // A refused pack must not leave its lookpack-* entry in the temporary folder either.
        EXPECT_TRUE(QDir(outside + "/tmp").entryList({"lookpack-*"}, QDir::AllEntries).isEmpty()) << c.file;
    }

    // A look whose resources leave its bundle does not come along; the rest of the pack does.
    const QByteArray escaping = plist([&] {
        QVariantMap d = look("U-BAD");
        // The resource path climbs out of the bundle with "..", although the look is otherwise
        // well formed. That makes the resource the only reason for leaving it out.
        d.insert(kQXPresetCachedResourcesKey, QVariantMap {{"texture", "../../../../etc/passwd"}});
        return d;
    }());
    // The same description as in the refused cases, now under a proper file name, so the pack
    // itself is accepted and only the one look is dropped.
    const QString pack = makePack(packs + "/Pack.qxhelpack",
        {{"PresetsInfo.plist", info}, {entry("Bad") + "/Contents/preset." + ext.toUtf8(), escaping}, {entry("Good"), plist(look("U-G"))}});
    ASSERT_TRUE(QXPresetService::addPresetPackWithContentOfURL(QUrl::fromLocalFile(pack)));
    EXPECT_FALSE(QFileInfo::exists(lookFile(QDir(looks).filePath("Pack"), "Bad")));
    EXPECT_TRUE(QFileInfo::exists(lookFile(QDir(looks).filePath("Pack"), "Good")));
    // The snapshot no longer fits here, because the Pack group was added, so the two earlier looks
    // are read back one by one.
    EXPECT_EQ(readLook(custom, "Mine").value(kQXPresetUUIDKey), QStringLiteral("U-MINE"));
    EXPECT_EQ(readLook(other, "Theirs").value(kQXPresetUUIDKey), QStringLiteral("U-THEIRS"));

    // A group folder whose pack description names a path is no group.
    writeFile(QDir(looks).filePath("Sneaky/PresetsInfo.plist"), plist(QVariantMap {{"GroupName", "../Custom"}}));
    for (const auto& group : QXPresetService::loadGroups())
        EXPECT_NE(group->path(), QDir(looks).filePath("Sneaky"));
}

TEST_F(LookCatalogueTest, DuplicateUUIDsAreRepairedOnDiskForUsersAndInMemoryForBuiltIns)
{
    writeLook(custom, "A", look("U-SAME"));
    writeLook(custom, "B", look("U-SAME"));
    const QXLookList user = QXPresetService::loadPresetsFromGroupIdentifier("Custom");
    ASSERT_EQ(user.size(), 2);
    // The look listed first keeps the shared uuid and only the later one gets a new uuid.
    // Rewriting both would break whatever refers to the old one.
    EXPECT_EQ(user.at(0)->uuid(), QStringLiteral("U-SAME"));
    EXPECT_NE(user.at(1)->uuid(), QStringLiteral("U-SAME"));
    EXPECT_EQ(readLook(custom, "B").value(kQXPresetUUIDKey), user.at(1)->uuid()); // rewritten

    // Built-in group: 300 names, looks at some of them; priorities count every name.
    const QString resources = heliant::test::makeTempDir(QStringLiteral("resources"));
    // The names L0 to L299 are listed, but only four of them get a file. Their positions must
    // still count the names without a file.
    QVariantList names;
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("L%1").arg(i);
    writeFile(resources + "/BundlePresetGroupInfo.plist",
        plist(QVariantList {QVariantMap {{"Identifier", "Shipped"}, {"Name", "Shipped"}, {"Editable", false}, {"PresetsIdentifier", names}}}));
    const QString shipped = resources + "/Presets/Shipped";
    QDir().mkpath(shipped);
    // L0 and L299 share "U-ONE" and so form the duplicate. Each file states priority 9, which must
    // give way to the priority taken from its position in the name list.
    for (int i : {0, 255, 256, 299})
        writeLook(shipped, QStringLiteral("L%1").arg(i), look(i == 0 ? "U-ONE" : i == 299 ? "U-ONE" : QStringLiteral("U-%1").arg(i), "Shipped", 9));
    qputenv("HELIANT_RESOURCES_DIR", resources.toUtf8());
    // Taken after the last file is written and before the first load, so a difference can come
    // only from loading.
    const auto before = snapshot(resources);

    const QXLookList first = QXPresetService::loadPresetsFromGroupIdentifier("Shipped");
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first.at(0)->priority(), 0);
    EXPECT_EQ(first.at(1)->priority(), 255);
    // Priorities wrap at 256: position 255 stays 255, 256 becomes 0 and 299 becomes 299 - 256 =
    // 43. The looks nevertheless stay in the order of the name list and are not sorted by the
    // wrapped numbers.
    EXPECT_EQ(first.at(2)->priority(), 0);
    EXPECT_EQ(first.at(3)->priority(), 43);
    EXPECT_EQ(first.at(0)->uuid(), QStringLiteral("U-ONE"));
    EXPECT_NE(first.at(3)->uuid(), QStringLiteral("U-ONE"));
    // The same replacement on every load, and the resources stay untouched.
    EXPECT_EQ(uuids(QXPresetService::loadPresetsFromGroupIdentifier("Shipped")), uuids(first));
    EXPECT_EQ(snapshot(resources), before);
}

TEST_F(LookCatalogueTest, CreatingImportingAndNamingLooks)
{
    const QVariantMap warm = [&] {
        QVariantMap d = look("U-WARM");
        // The identifier decides the file name, so this look is expected in the user folder as
        // "Warm".
        d.insert(kQXPresetIdentifierKey, "Warm." + ext);
        return d;
    }();
    const QString uuid = QXPresetService::createPresetWithDic(warm);
    EXPECT_EQ(uuid, QStringLiteral("U-WARM"));
    EXPECT_EQ(readLook(custom, "Warm").value(kQXPresetUUIDKey), QStringLiteral("U-WARM"));

    // Refused: no layers, an empty layer list, an equal look (uuid in another case).
    QVariantMap noLayers = warm;
    noLayers.remove(kQXPresetAdjustmentLayersKey);
    QVariantMap emptyLayers = warm;
    emptyLayers.insert(kQXPresetAdjustmentLayersKey, QVariantList {});
    QVariantMap equal = warm;
    equal.insert(kQXPresetUUIDKey, "u-warm");
    // A different name rules out a clash of file names, which leaves the uuid as the reason for
    // the refusal.
    equal.insert(kQXPresetIdentifierKey, "Other." + ext);
    for (const QVariantMap& d : {noLayers, emptyLayers, equal})
        EXPECT_TRUE(QXPresetService::createPresetWithDic(d).isEmpty());
    // A failed save answers nothing.
    QVariantMap blocked = look("U-BLOCKED");
    blocked.insert(kQXPresetIdentifierKey, "Blocked." + ext);
    // A folder with something in it occupies the path of the new look, and a file cannot take its
    // place, so the save has to fail.
    QDir().mkpath(lookFile(custom, "Blocked") + "/in-the-way");
    EXPECT_TRUE(QXPresetService::createPresetWithDic(blocked).isEmpty());
    const QString elsewhere = heliant::test::makeTempDir(QStringLiteral("elsewhere"));
    // The same dictionary is stored in another folder, so the earlier failure came from the
    // occupied path and not from the look.
    EXPECT_EQ(QXPresetService::createPresetWithDicAtPath(blocked, elsewhere), QStringLiteral("U-BLOCKED"));
    // Missing folders are not created for the caller; the result is empty, as for other failed
    // saves.
    EXPECT_TRUE(QXPresetService::createPresetWithDicAtPath(blocked, elsewhere + "/missing/folder").isEmpty());

    EXPECT_EQ(QXPresetService::createPresetWithDic(equal).isEmpty(), true);
    // An empty name counts as taken, so a caller that only asks this question cannot go on with no
    // name.
    EXPECT_TRUE(QXPresetService::isPresetNameAlreadyTaken(QString()));
    // Names are compared without regard to case, as are uuids when a duplicate is looked for.
    // Fetching by uuid is stricter: "u-warm" finds nothing although "U-WARM" exists.
    EXPECT_TRUE(QXPresetService::isPresetNameAlreadyTaken("WARM"));
    EXPECT_FALSE(QXPresetService::isPresetNameAlreadyTaken("Cold"));
    ASSERT_TRUE(QXPresetService::extractPresetWithUUID("U-WARM"));
    EXPECT_FALSE(QXPresetService::extractPresetWithUUID("u-warm"));

    // Import under a free name.
    writeLook(custom, "Warm 2", look("U-W2"));
    // "Warm" and "Warm 2" are both taken by now, so the next free name is "Warm 3". The imported
    // look keeps its own uuid.
    const QString outsideLook = lookFile(heliant::test::makeTempDir(QStringLiteral("import")), "Warm");
    ASSERT_TRUE(platform::writePropertyListFile(outsideLook, look("U-IMPORTED"), platform::PropertyListFormat::Xml));
    ASSERT_TRUE(QXPresetService::importPresetWithPath(outsideLook));
    EXPECT_EQ(readLook(custom, "Warm 3").value(kQXPresetUUIDKey), QStringLiteral("U-IMPORTED"));
    // A look the model refuses is not imported.
    QVariantMap wrong = look("U-WRONG");
    // A text where a number belongs is enough for the model to refuse the look.
    wrong.insert(kQXPresetPriorityKey, "high");
    const QString wrongLook = lookFile(heliant::test::makeTempDir(QStringLiteral("wrong")), "Wrong");
    ASSERT_TRUE(platform::writePropertyListFile(wrongLook, wrong, platform::PropertyListFormat::Xml));
    EXPECT_FALSE(QXPresetService::importPresetWithPath(wrongLook));
    EXPECT_FALSE(QFileInfo::exists(lookFile(custom, "Wrong")));
}

TEST_F(LookCatalogueTest, TheLooksListForAHostIsWritten)
{
    // Written in neither name nor priority order. The list must start with First at priority 0,
    // followed by Amber and Zed, which share priority 1 and are ordered by name.
    writeLook(custom, "Zed", look("U-Z", "Custom", 1));
    writeLook(custom, "Amber", look("U-A", "Custom", 1));
    writeLook(custom, "First", look("U-F", "Custom", 0));
    const QString film = QDir(looks).filePath("Film");
    writeFile(film + "/PresetsInfo.plist", plist(QVariantMap {{"GroupName", "Film"}}));
    writeLook(film, "Grain", look("U-G", "Film"));

    const QString path = heliant::test::makeTempDir(QStringLiteral("host")) + "/looks.plist";
    ASSERT_TRUE(QXPresetService::storePresetsInfoToPath(path));
    // Starts as Binary so that Xml can only come from reading the file.
    platform::PropertyListFormat format = platform::PropertyListFormat::Binary;
    const QVariantList list = platform::readPropertyListFile(path, nullptr, &format).toList();
    EXPECT_EQ(format, platform::PropertyListFormat::Xml);
    // Each look is reduced to its uuid and its name without the extension. The outer QVariant
    // keeps the map as one value, in the form the read list holds.
    const auto entryOf = [](const char* id, const char* name) { return QVariant(QVariantMap {{"id", id}, {"name", name}}); };
    const qsizetype user = list.indexOf(QVariant(QStringLiteral("User Presets")));
    ASSERT_GE(user, 0);
    // The list is flat and alternates between a group title and that group's looks, so titles sit
    // at even positions and the looks one further. The user group appears under "User Presets",
    // not under its identifier.
    EXPECT_EQ(user % 2, 0);
    EXPECT_EQ(list.value(user + 1).toList(), (QVariantList {entryOf("U-F", "First"), entryOf("U-A", "Amber"), entryOf("U-Z", "Zed")}));
    const qsizetype filmAt = list.indexOf(QVariant(QStringLiteral("Film")));
    ASSERT_GE(filmAt, 0);
    EXPECT_EQ(list.value(filmAt + 1).toList(), (QVariantList {entryOf("U-G", "Grain")}));
    // An even length means that no title is left without its list.
    EXPECT_EQ(list.size() % 2, 0);

    // Without "Custom" when asked.
    for (const auto& group : QXPresetService::loadGroupsExcludingUserPresets(true))
        EXPECT_NE(group->identifier(), QStringLiteral("Custom"));
}

TEST_F(LookCatalogueTest, FavouritesMigrateWithoutOverwritingAndSurviveConcurrentMarks)
{
    // Marks made in the favourites file win over the old defaults.
    ASSERT_TRUE(platform::writePropertyListFile(QXFavoritePresetService::favoritesPath(), QVariantMap {{"A", false}},
        platform::PropertyListFormat::Xml));
    auto& old = QXFavoritePresetService::presetsSharedDefaults();
    // A is marked in both places with opposite values, B only in the old defaults. The migration
    // must keep the file's NO for A and take over B.
    ASSERT_TRUE(old.setObjectForKey(QVariantMap {{"A", true}, {"B", true}}, kQXPresetFavoriteKey));
    EXPECT_FALSE(QXFavoritePresetService::isFavoritePresetWithUUID("A"));
    EXPECT_TRUE(QXFavoritePresetService::isFavoritePresetWithUUID("B"));
    // The old entry is gone once the marks have moved, so it cannot bring back a mark that is
    // cleared later.
    EXPECT_FALSE(old.hasValueForKey(kQXPresetFavoriteKey));

    // Clearing keeps the uuid with NO; no uuid changes nothing.
    ASSERT_TRUE(QXPresetService::setFavoriteForPresetUUID(true, "C"));
    ASSERT_TRUE(QXPresetService::setFavoriteForPresetUUID(false, "C"));
    EXPECT_FALSE(QXPresetService::setFavoriteForPresetUUID(true, QString()));
    // Read from the file and not through the service, which shows that each mark has reached the
    // disk.
    const QVariantMap stored = platform::readPropertyListFile(QXFavoritePresetService::favoritesPath()).toMap();
    EXPECT_EQ(stored, (QVariantMap {{"A", false}, {"B", true}, {"C", false}}));

    // Marks from many threads all arrive.
    std::vector<std::thread> threads;
    // Six threads with ten uuids each, none used twice, so a mark lost between reading and writing
    // the shared file lowers the count. The thread number is captured by value because the loop
    // goes on changing it.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                QXFavoritePresetService::setFavoritePresetUUID(true, QStringLiteral("T%1-%2").arg(t).arg(i));
        });
    for (auto& thread : threads)
        thread.join();
    // A, B and C plus 6 x 10 marks make 63. The cleared uuids A and C count too, as they stay in
    // the file with NO.
    EXPECT_EQ(QXFavoritePresetService::favoriteItems().size(), 3 + 60);

    // A look read from disk knows it is a favourite.
    writeLook(custom, "Fav", look("B"));
    // The mark is found by the uuid "B", which came from the migration; the file name "Fav" plays
    // no part.
    const QXLookList presets = QXPresetService::loadPresetsFromGroupIdentifier("Custom");
    ASSERT_EQ(presets.size(), 1);
    EXPECT_TRUE(presets.at(0)->isFavorite());
}

TEST_F(LookCatalogueTest, AGroupReportsChangesOfItsLookFiles)
{
    // Registered by plain pointer, so it has to be removed from the group before it goes out of
    // scope at the end of the test.
    struct Observer : QXPresetGroupModelObservingProtocol {
        int changes = 0;
        void didChangePresetGroupContents(QXPresetGroup*) override { ++changes; }
    } observer;
    auto group = QXPresetGroup::groupWithId("Custom");
    ASSERT_TRUE(group);
    ASSERT_TRUE(group->contentObserver());
    group->addObserver(&observer);
    writeFile(QDir(custom).filePath("notes.txt"), "not a look");
    writeLook(custom, "New", look("U-NEW"));
    // Asks for at least one report and does not fix how many the two writes cause.
    EXPECT_TRUE(heliant::test::waitUntil([&] { return observer.changes > 0; }));
    group->removeObserver(&observer);
}
