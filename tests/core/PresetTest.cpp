/*
 * Checks how a look is filled from a dictionary, written to disk as a single file or a bundle
 * folder, read back, renamed, removed and compared. The fixture sends group paths into a temporary
 * folder through a resolver that is static on QXPreset, so the tests share that hook and have to
 * hand it back. A round trip runs initWithDic, setIdentifier and save on one object, then
 * initWithPath on a second one, so nothing can be carried over in memory. Refused input and failed
 * writes are judged by the return value, the platform::Error and what is left in the folder.
 */
#include "core/Model/Entities/QXPreset.h"

#include "common/TestSupport.h"
#include "ImageTestFixtures.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointF>

#include <gtest/gtest.h>

namespace {

using fixtures::positionImage;
using fixtures::writeFile;
using fixtures::writePng;
using heliant::test::makeTempDir;

// Looks of every group lie in one folder of the test's container.
class PresetTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = makeTempDir(QStringLiteral("looks"));
        // The lambda holds its own copy of the path, so it does not refer back to the fixture
        // object. Group "nowhere" answers an empty path, which plays a group without a folder;
        // another name becomes a child of the folder, so "Pack" gives <folder>/Pack.
        QXPreset::setGroupPathResolver([folder = folder_](const QString& group) {
            return group == QStringLiteral("nowhere") ? QString() : QDir(folder).filePath(group);
        });
        // Only Custom is created. FailedSavesAnswerTheTruthAndKeepWhatWasThere needs the folder of
        // its "missing-folder" group to be absent.
        QDir(folder_).mkpath(QStringLiteral("Custom"));
    }
    void TearDown() override
    {
        // Both resolvers are static and outlive the fixture object, so a later test in the same
        // process would otherwise still get this test's folder and favourites.
        QXPreset::setGroupPathResolver(nullptr);
        QXPreset::setFavoriteResolver(nullptr);
    }

    QString customFolder() const { return QDir(folder_).filePath(QStringLiteral("Custom")); }
    // Gives the place where a look of the default group is expected: "Cool" becomes
    // <folder>/Custom/Cool.<extension>. Tests pass its file name to setIdentifier so that
    // look.path() and this path agree.
    QString lookFile(const QString& name) const
    {
        return QDir(customFolder()).filePath(name + QLatin1Char('.') + QXPreset::presetFileExtension());
    }
    // A minimal dictionary with one adjustment layer and no identifier, uuid or group, so a test
    // adds just the keys it wants to examine.
    static QVariantMap layers()
    {
        return {{kQXPresetAdjustmentLayersKey, QVariantList {QVariantMap {{QStringLiteral("Identifier"), QStringLiteral("ToneLayer")}}}}};
    }

    QString folder_;
};

// Lists directories and hidden entries as well as files, so a stray temporary item shows up too.
// QDirIterator promises no order, hence the sort before lists are compared with ==.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

TEST_F(PresetTest, DictionaryDefaultsAndKeys)
{
    QXPreset a, b;
    // Holds one unknown key and a priority, so the other values checked below have to come from
    // defaults.
    const QVariantMap bare {{QStringLiteral("Other"), 1}, {kQXPresetPriorityKey, 300}};
    ASSERT_TRUE(a.initWithDic(bare));
    ASSERT_TRUE(b.initWithDic(bare));
    EXPECT_FALSE(a.uuid().isEmpty());
    EXPECT_NE(a.uuid(), b.uuid()); // a fresh uuid on every read
    EXPECT_EQ(a.groupIdentifier(), QStringLiteral("Custom"));
    EXPECT_EQ(a.priority(), 44); // low 8 bits of 300
    EXPECT_FLOAT_EQ(a.amount(), 1.0f);
    EXPECT_TRUE(a.layersInfo().isEmpty());
    // An unknown key is dropped on reading and does not come back when the look is serialised.
    EXPECT_FALSE(a.serialize().contains(QStringLiteral("Other")));

    QXPreset c;
    QVariantMap full = layers();
    full.insert(kQXPresetIdentifierKey, QStringLiteral("Warm.hlxlook"));
    full.insert(kQXPresetUUIDKey, QStringLiteral("U-1"));
    full.insert(kQXPresetGroupIdentifierKey, QStringLiteral("Pack"));
    full.insert(kQXPresetPriorityKey, 7);
    ASSERT_TRUE(c.initWithDic(full));
    EXPECT_EQ(c.name(), QStringLiteral("Warm"));
    // With the known keys given, the output equals the input exactly: nothing is lost, renamed or
    // added.
    EXPECT_EQ(c.serialize(), full);
    // The test never creates the Pack folder, so this checks a computed path: the group goes
    // through the resolver and the identifier keeps its extension, while name() above drops it.
    EXPECT_EQ(c.path(), QDir(folder_).filePath(QStringLiteral("Pack/Warm.hlxlook")));
}

TEST_F(PresetTest, FileRoundTripAndOldEncodedForm)
{
    QXPreset look;
    QVariantMap dictionary = layers();
    dictionary.insert(kQXPresetUUIDKey, QStringLiteral("U-2"));
    ASSERT_TRUE(look.initWithDic(dictionary));
    look.setIdentifier(QFileInfo(lookFile(QStringLiteral("Cool"))).fileName());
    platform::Error error;
    ASSERT_TRUE(look.save(&error)) << error.description().toStdString();
    // Without cached resources save() writes a single file; with them it makes a directory, as
    // BundleCarriesResourcesAndThumbnails shows.
    ASSERT_TRUE(QFileInfo(lookFile(QStringLiteral("Cool"))).isFile());

    // The dictionary carries no favourite flag. The answer comes from this resolver by uuid, so
    // isFavorite() also depends on the uuid having survived the file.
    QXPreset::setFavoriteResolver([](const QString& uuid) { return uuid == QStringLiteral("U-2"); });
    QXPreset read;
    ASSERT_TRUE(read.initWithPath(look.path()));
    EXPECT_EQ(read.identifier(), look.identifier());
    EXPECT_EQ(read.uuid(), QStringLiteral("U-2"));
    EXPECT_TRUE(read.isFavorite());
    EXPECT_EQ(read.layersInfo(), look.layersInfo());

    // The same dictionary as Base64 text of a property list reads alike.
    const QString encoded = lookFile(QStringLiteral("Old"));
    const QByteArray xml = platform::propertyListToData(look.serialize(), platform::PropertyListFormat::Xml);
    ASSERT_TRUE(writeFile(encoded, xml.toBase64()));
    QXPreset old;
    ASSERT_TRUE(old.initWithPath(encoded));
    EXPECT_EQ(old.uuid(), QStringLiteral("U-2"));
    EXPECT_EQ(old.layersInfo(), look.layersInfo());
    // The encoded dictionary was serialised from the look named Cool, yet the identifier is that
    // of the file being read: the file name wins over the stored one.
    EXPECT_EQ(old.identifier(), QFileInfo(encoded).fileName());

    // Neither a property list nor Base64 of one.
    for (const QByteArray& bytes : {QByteArray("not a look"), QByteArray("bm90IGEgcGxpc3Q="), QByteArray()}) {
        // Each round overwrites the same file and reads it into a new object, so no result depends
        // on the round before. The last round covers an empty file.
        ASSERT_TRUE(writeFile(lookFile(QStringLiteral("Bad")), bytes));
        QXPreset bad;
        EXPECT_FALSE(bad.initWithPath(lookFile(QStringLiteral("Bad")))) << bytes.constData();
    }
}

TEST_F(PresetTest, BundleCarriesResourcesAndThumbnails)
{
    // The sources lie in a directory of their own, so resources found inside the bundle must have
    // been copied there by save().
    const QString sources = makeTempDir(QStringLiteral("sources"));
    const QString png = writePng(QDir(sources).filePath(QStringLiteral("grain.png")), positionImage(400, 100));
    const QString text = QDir(sources).filePath(QStringLiteral("curve.cube"));
    ASSERT_TRUE(writeFile(text, "LUT_3D_SIZE 2\n"));

    QXPreset look;
    QVariantMap dictionary = layers();
    // Maps a resource key to an absolute source path. One resource is a picture and one is not,
    // because only the picture should gain a thumbnail.
    dictionary.insert(kQXPresetCachedResourcesKey, QVariantMap {{QStringLiteral("texture"), png}, {QStringLiteral("lut"), text}});
    ASSERT_TRUE(look.initWithDic(dictionary));
    look.setIdentifier(QFileInfo(lookFile(QStringLiteral("Grain"))).fileName());
    platform::Error error;
    ASSERT_TRUE(look.save(&error)) << error.description().toStdString();

    const QString bundle = look.path();
    const QString ext = QXPreset::presetFileExtension();
    // The expected names stand in the order filesUnder() sorts them: capitals come before small
    // letters, so Info.plist and PkgInfo precede the preset file. curve.cube has no thumbnail
    // beside it.
    EXPECT_EQ(filesUnder(bundle), (QStringList {QStringLiteral("Contents"), QStringLiteral("Contents/Info.plist"), QStringLiteral("Contents/PkgInfo"), QStringLiteral("Contents/preset.") + ext, QStringLiteral("Contents/resources"), QStringLiteral("Contents/resources/curve.cube"), QStringLiteral("Contents/resources/grain.png"), QStringLiteral("Contents/resources/grain_tumb.jpeg")}));
    // The stored paths are relative to Contents, so the file is not tied to the place where it was
    // saved. The thumbnail gets its own entry, keyed by the picture's key plus "_tumb".
    const QVariantMap stored = platform::readPropertyListFile(QDir(bundle).filePath(QStringLiteral("Contents/preset.") + ext)).toMap();
    EXPECT_EQ(stored.value(kQXPresetCachedResourcesKey).toMap(),
        (QVariantMap {{QStringLiteral("texture"), QStringLiteral("resources/grain.png")}, {QStringLiteral("lut"), QStringLiteral("resources/curve.cube")},
            {QStringLiteral("texture_tumb"), QStringLiteral("resources/grain_tumb.jpeg")}}));
    QImageReader thumbnail(QDir(bundle).filePath(QStringLiteral("Contents/resources/grain_tumb.jpeg")));
    EXPECT_EQ(thumbnail.format(), QByteArray("jpeg"));
    // The 400 x 100 picture is halved to 200 x 50, which keeps its 4:1 shape.
    EXPECT_EQ(thumbnail.size(), QSize(200, 50));
    EXPECT_TRUE(platform::readPropertyListFile(QDir(bundle).filePath(QStringLiteral("Contents/Info.plist"))).toMap().contains(QStringLiteral("CFBundleVersion")));

    QXPreset read;
    ASSERT_TRUE(read.initWithPath(bundle));
    const QVariantMap resources = read.layersInfo().value(kQXPresetCachedResourcesKey).toMap();
    ASSERT_EQ(resources.size(), 3);
    // Reading turns the relative paths back into absolute ones inside this bundle, for the
    // texture, the lut and the thumbnail alike.
    for (const QVariant& value : resources) {
        EXPECT_TRUE(value.toString().startsWith(QDir(bundle).filePath(QStringLiteral("Contents/resources/")))) << value.toString().toStdString();
        EXPECT_TRUE(QFileInfo(value.toString()).isFile());
    }

    // Saving again over the bundle (from its own resources) keeps one intact bundle and no leftovers.
    const QStringList firstListing = filesUnder(bundle);
    // The resources of this look are now files inside the very bundle being replaced. If the old
    // bundle were deleted before they were copied, there would be nothing left to copy.
    ASSERT_TRUE(read.save(&error)) << error.description().toStdString();
    // An equal listing also shows that the existing thumbnail was not given a thumbnail of its
    // own.
    EXPECT_EQ(filesUnder(bundle), firstListing);
    // Hidden entries are included so that a temporary sibling next to the bundle would be noticed.
    EXPECT_EQ(QDir(customFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {QFileInfo(bundle).fileName()});
    QXPreset again;
    ASSERT_TRUE(again.initWithPath(bundle));
    EXPECT_EQ(again.layersInfo().value(kQXPresetCachedResourcesKey).toMap().size(), 3);
}

TEST_F(PresetTest, RenameAndRemove)
{
    QXPreset look;
    ASSERT_TRUE(look.initWithDic(layers()));
    look.setIdentifier(QFileInfo(lookFile(QStringLiteral("First"))).fileName());
    ASSERT_TRUE(look.save(nullptr));
    // Kept aside because path() follows the name; after the rename below it is the only way to
    // reach the old location.
    const QString first = look.path();

    ASSERT_TRUE(look.update(nullptr)); // no name: saved in place
    EXPECT_EQ(look.path(), first);
    EXPECT_TRUE(QFileInfo(first).isFile());

    ASSERT_TRUE(look.updateName(QStringLiteral("Second"), nullptr));
    EXPECT_EQ(look.name(), QStringLiteral("Second"));
    EXPECT_TRUE(QFileInfo(look.path()).isFile());
    EXPECT_FALSE(QFileInfo::exists(first));

    platform::Error error;
    // The name would lead from Custom/ one level up to <folder>/escaped.<extension>, which is the
    // path checked below. A refused rename leaves the last good name in place.
    EXPECT_FALSE(look.updateName(QStringLiteral("../escaped"), &error));
    EXPECT_EQ(look.name(), QStringLiteral("Second"));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder_).filePath(QStringLiteral("escaped.") + QXPreset::presetFileExtension())));

    ASSERT_TRUE(look.remove(nullptr));
    EXPECT_FALSE(QFileInfo::exists(look.path()));
    // The object keeps its path after the file is gone, so a second removal reaches the missing
    // file and reports it by domain, code and exact message text.
    EXPECT_FALSE(look.remove(&error));
    EXPECT_EQ(error.domain, kQXPresetErrorDomain);
    EXPECT_EQ(error.code, kQXPresetErrorDoesNotExist);
    EXPECT_EQ(error.message, QStringLiteral("The preset is being deleted does not exist"));
}

TEST_F(PresetTest, Equality)
{
    struct Case {
        const char* uuidA;
        QString identifierA;
        const char* uuidB;
        QString identifierB;
        bool equal;
    };
    // The same word in two Unicode forms: é as one code point, and E followed by the combining
    // accent U+0301. They match only if both normalisation and case are evened out.
    const QString composed = QStringLiteral("Caf\u00e9.hlxlook");
    const QString decomposed = QStringLiteral("CAFE\u0301.hlxlook");
    // Either a matching uuid or a matching identifier is enough. The first row differs in name,
    // the second in uuid, the third in both, and only the third is unequal.
    const Case cases[] = {
        {"abc-1", QStringLiteral("One.hlxlook"), "ABC-1", QStringLiteral("Two.hlxlook"), true},
        {"u-1", composed, "u-2", decomposed, true},
        {"u-1", QStringLiteral("One.hlxlook"), "u-2", QStringLiteral("Two.hlxlook"), false},
    };
    for (const Case& c : cases) {
        QXPreset a, b;
        a.setUuid(QString::fromLatin1(c.uuidA));
        a.setIdentifier(c.identifierA);
        b.setUuid(QString::fromLatin1(c.uuidB));
        b.setIdentifier(c.identifierB);
        EXPECT_EQ(a.isEqualTo(&b), c.equal) << c.uuidA << " " << c.uuidB;
    }
    QXPreset a;
    a.setUuid(QStringLiteral("abc"));
    a.setIdentifier(QStringLiteral("Warm.hlxlook"));
    EXPECT_TRUE(a.isAssociatedWithUUID(QStringLiteral("abc")));
    // Unlike isEqualTo(), this lookup respects the case of the uuid. The name lookup below ignores
    // case and takes the name without its extension.
    EXPECT_FALSE(a.isAssociatedWithUUID(QStringLiteral("ABC")));
    EXPECT_TRUE(a.isAssociatedWithName(QStringLiteral("WARM")));
    EXPECT_FALSE(a.isEqualTo(nullptr));
}

TEST_F(PresetTest, HostileLooksAreRefused)
{
    // Each map has a single unacceptable entry, so a refusal can be pinned on that key, which
    // firstKey() prints on failure. Two identifiers have the right type but hold a path instead of
    // a plain file name.
    const QVariantMap badTypes[] = {
        {{kQXPresetIdentifierKey, 5}},
        {{kQXPresetIdentifierKey, QStringLiteral("../../outside.hlxlook")}},
        {{kQXPresetIdentifierKey, QStringLiteral("a/b.hlxlook")}},
        {{kQXPresetUUIDKey, QVariantList {}}},
        {{kQXPresetGroupIdentifierKey, 3}},
        {{kQXPresetPriorityKey, QStringLiteral("high")}},
        {{kQXPresetAdjustmentLayersKey, QStringLiteral("layers")}},
        {{kQXPresetCachedResourcesKey, QVariantList {}}},
        {{kQXPresetCachedResourcesKey, QVariantMap {{QStringLiteral("k"), 4}}}},
    };
    for (const QVariantMap& dictionary : badTypes) {
        QXPreset look;
        EXPECT_FALSE(look.initWithDic(dictionary)) << dictionary.firstKey().toStdString();
        // The same dictionary now comes from a file, since both entry points have to refuse it.
        // That includes the identifier rows, although the file's own name would be acceptable.
        ASSERT_TRUE(platform::writePropertyListFile(lookFile(QStringLiteral("Hostile")), dictionary, platform::PropertyListFormat::Xml));
        platform::Error error;
        EXPECT_FALSE(look.initWithPath(lookFile(QStringLiteral("Hostile")), &error));
        EXPECT_EQ(error.domain, kQXPresetErrorDomain);
    }

    // A bundle whose resources point out of it.
    const QString outside = QDir(folder_).filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(writeFile(outside, "secret"));
    // Four forms of path: one climbing with "..", an absolute one, one that starts with the usual
    // resources folder before climbing, and one with backslashes as separators.
    for (const QString& escape : {QStringLiteral("../../secret.txt"), outside, QStringLiteral("resources/../../x"), QStringLiteral("..\\..\\x")}) {
        const QString bundle = lookFile(QStringLiteral("Escape"));
        // The bundle is built by hand because save() writes resource paths of its own. Clearing it
        // first keeps rounds apart, and the call also succeeds when nothing is there yet.
        QDir(bundle).removeRecursively();
        QDir().mkpath(bundle + QStringLiteral("/Contents/resources"));
        const QVariantMap dictionary {{kQXPresetCachedResourcesKey, QVariantMap {{QStringLiteral("texture"), escape}}}};
        ASSERT_TRUE(platform::writePropertyListFile(bundle + QStringLiteral("/Contents/preset.") + QXPreset::presetFileExtension(), dictionary,
            platform::PropertyListFormat::Xml));
        QXPreset look;
        EXPECT_FALSE(look.initWithPath(bundle)) << escape.toStdString();
    }
    // The original is the only match in the whole tree, so no refused read copied it anywhere.
    EXPECT_EQ(filesUnder(folder_).filter(QStringLiteral("secret")), QStringList {QStringLiteral("secret.txt")});
}

TEST_F(PresetTest, FailedSavesAnswerTheTruthAndKeepWhatWasThere)
{
    QXPreset look;
    ASSERT_TRUE(look.initWithDic(layers()));
    look.setIdentifier(QStringLiteral("Kept.hlxlook"));
    look.setGroupIdentifier(QStringLiteral("missing-folder"));
    platform::Error error;
    EXPECT_FALSE(look.saveAsFile(&error)); // the folder does not exist
    EXPECT_TRUE(error);
    look.setGroupIdentifier(QStringLiteral("nowhere"));
    // The resolver answers an empty path for this group. Passing no error object is allowed, and
    // the failure still shows in the return value.
    EXPECT_FALSE(look.save(nullptr)); // no folder at all

    // A value with no property-list form fails the write; the saved look stays as it was.
    look.setGroupIdentifier(QStringLiteral("Custom"));
    ASSERT_TRUE(look.saveAsFile(nullptr));
    // The bytes are read inside a lambda so that the file is closed again before the next save
    // writes to it.
    const QByteArray before = [&] { QFile f(look.path()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    QVariantMap broken = layers();
    broken.insert(kQXPresetAdjustmentLayersKey, QVariantList {QVariant(QPointF(1, 2))});
    look.setLayersInfo(broken);
    EXPECT_FALSE(look.saveAsFile(&error));
    QFile file(look.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);

    // The same for a bundle: the old bundle survives and no temporary sibling is left.
    const QString sources = makeTempDir(QStringLiteral("sources"));
    const QString lut = QDir(sources).filePath(QStringLiteral("a.cube"));
    ASSERT_TRUE(writeFile(lut, "x"));
    QVariantMap good = layers();
    good.insert(kQXPresetCachedResourcesKey, QVariantMap {{QStringLiteral("lut"), lut}});
    QXPreset bundle;
    ASSERT_TRUE(bundle.initWithDic(good));
    bundle.setIdentifier(QStringLiteral("Bundle.hlxlook"));
    ASSERT_TRUE(bundle.save(nullptr));
    const QStringList saved = filesUnder(bundle.path());
    // The broken layer list is joined with resources that are known to save, so the failure comes
    // from writing the dictionary and not from a missing source file.
    broken.insert(kQXPresetCachedResourcesKey, good.value(kQXPresetCachedResourcesKey));
    bundle.setLayersInfo(broken);
    EXPECT_FALSE(bundle.save(&error));
    EXPECT_EQ(filesUnder(bundle.path()), saved);
    // Kept is still here from the first half of the test. QDir sorts by name by default, so the
    // order is fixed.
    EXPECT_EQ(QDir(customFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList {QStringLiteral("Bundle.hlxlook"), QStringLiteral("Kept.hlxlook")}));
}

} // namespace
