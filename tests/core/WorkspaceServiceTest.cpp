/*
 * Runs the workspace service against real property list files in a test container, and against the
 * user defaults that hold older settings. The tests write files or save workspaces, call the
 * service, then compare the folder's file list, the files' contents and the returned dictionaries.
 * Listing is not a plain read: it also repairs names and identifiers and moves old files, so
 * several tests call it for what it does to the disk. The service and the defaults are shared by
 * the whole process, so the fixture resets them before and after each test.
 */
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/Model/Entities/QXWorkspace.h"
#include "core/Services/QXWorkspaceService.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include "core/SpineTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class WorkspaceServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UserDefaults::resetForTesting();
        // The container has to be set before the service reloads and before its folder is asked
        // for, so that both belong to the test container.
        FileManagerContainerDirectory::configureWithContainerIdentifier(QStringLiteral("group.heliant.tests"));
        QXWorkspaceService::reloadLocalWorkspaceInfos();
        folder = QXWorkspaceService::workspacesPath();
        // An empty path would make QDir mean the current directory. A fatal failure in SetUp()
        // also keeps GoogleTest from running the test body.
        ASSERT_FALSE(folder.isEmpty());
        QDir().mkpath(folder);
    }
    void TearDown() override
    {
        QXWorkspaceService::reloadLocalWorkspaceInfos();
        FileManagerContainerDirectory::configureWithContainerIdentifier(QString());
        platform::UserDefaults::resetForTesting();
    }

    QString file(const QString& name) const { return QDir(folder).filePath(name); }
    // ASSERT_TRUE needs a function returning void. When it fails it leaves only this helper, and
    // the calling test goes on.
    void write(const QString& name, const QVariantMap& dictionary) const
    {
        ASSERT_TRUE(platform::writePropertyListFile(file(name), dictionary, platform::PropertyListFormat::Xml));
    }
    // toMap() gives an empty map for anything that is not a map, so bad contents show up as a
    // failed comparison.
    QVariantMap read(const QString& name) const { return platform::readPropertyListFile(file(name)).toMap(); }
    // Sorted by name, with a space before a dot: "Soft 1.cvws" comes ahead of "Soft.cvws" in the
    // expected lists.
    QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

    static QVariantMap dictionary(const QString& identifier, const QString& name)
    {
        return {{kQXWorkspaceIdentifierKey, identifier}, {kQXWorkspaceNameKey, name}, {kQXWorkspaceExpandedKey, true},
            {kQXWorkspaceEditableKey, true}, {kQXWorkspaceOrderKey, 0},
            {kQXWorkspaceIdentifierLayersKey, QVariantList {QStringLiteral("ExposureAdjustmentLayer")}}};
    }
    static QStringList names(const QVariantList& dictionaries)
    {
        // Keeps the order of the listing and gives an empty string for an entry without a name, so
        // a mismatch shows both faults.
        QStringList out;
        for (const QVariant& d : dictionaries)
            out << d.toMap().value(kQXWorkspaceNameKey).toString();
        return out;
    }

    QString folder;
};

} // namespace

TEST_F(WorkspaceServiceTest, SavingWritesTheFileOfTheNameAndKeepsMappedNamesApart)
{
    auto first = QXWorkspaceService::createWithNameLayers(QStringLiteral("Portrait/Soft"), {});
    ASSERT_TRUE(QXWorkspaceService::save(first));
    // A slash can't be part of a file name, so it is written as an underscore. The workspace
    // itself keeps "Portrait/Soft".
    EXPECT_EQ(files(), QStringList {QStringLiteral("Portrait_Soft.cvws")});
    EXPECT_EQ(read(QStringLiteral("Portrait_Soft.cvws")), first->serialize());

    // The same name replaces the file.
    auto second = QXWorkspaceService::createWithNameLayers(QStringLiteral("Portrait/Soft"), {});
    ASSERT_TRUE(QXWorkspaceService::save(second));
    EXPECT_EQ(files(), QStringList {QStringLiteral("Portrait_Soft.cvws")});
    EXPECT_EQ(read(QStringLiteral("Portrait_Soft.cvws")).value(kQXWorkspaceIdentifierKey), second->identifier());

    // A different name that maps to the same file gets one of its own, and both survive the repair.
    auto other = QXWorkspaceService::createWithNameLayers(QStringLiteral("Portrait_Soft"), {});
    ASSERT_TRUE(QXWorkspaceService::save(other));
    auto third = QXWorkspaceService::createWithNameLayers(QStringLiteral("Portrait/Soft"), {});
    // With the name and identifier of the second workspace, this save must go back to the plain
    // file and leave the numbered one alone.
    third->setIdentifier(second->identifier());
    ASSERT_TRUE(QXWorkspaceService::save(third));
    EXPECT_EQ(files(), (QStringList {QStringLiteral("Portrait_Soft 1.cvws"), QStringLiteral("Portrait_Soft.cvws")}));
    const QVariantList listed = QXWorkspaceService::loadLocalWorkspaceDictionaries();
    // Neither name equals its file's base name, yet the repair accepts both, because each one maps
    // to its file once the number is allowed for.
    EXPECT_EQ(names(listed), (QStringList {QStringLiteral("Portrait_Soft"), QStringLiteral("Portrait/Soft")}));
    EXPECT_EQ(read(QStringLiteral("Portrait_Soft.cvws")).value(kQXWorkspaceIdentifierKey), second->identifier());

    // Deleting by identifier removes that workspace's own file.
    QXWorkspaceService::deleteById(other->identifier());
    // The two files differ only in the number, so removing the right one shows that the identifier
    // was matched against the contents.
    EXPECT_EQ(files(), QStringList {QStringLiteral("Portrait_Soft.cvws")});
}

TEST_F(WorkspaceServiceTest, LoadingRepairsNamesAndDuplicateIdentifiers)
{
    // Two faults at once: the stored name disagrees with the file name, and the identifier is
    // repeated in the next file. C has an extension in capitals and no name, and D can't be
    // parsed.
    write(QStringLiteral("A.cvws"), dictionary(QStringLiteral("ID-1"), QStringLiteral("B")));
    write(QStringLiteral("B.cvws"), dictionary(QStringLiteral("ID-1"), QStringLiteral("B")));
    QVariantMap nameless = dictionary(QStringLiteral("ID-3"), QString());
    nameless.remove(kQXWorkspaceNameKey);
    write(QStringLiteral("C.CVWS"), nameless);
    QFile damaged(file(QStringLiteral("D.cvws")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a property list");
    damaged.close();

    const QVariantList listed = QXWorkspaceService::loadLocalWorkspaceDictionaries();
    // Four files give three entries, because the damaged one is left out. The assertion also
    // protects the indexed access further down.
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(names(listed), (QStringList {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    // Written back to disk.
    EXPECT_EQ(read(QStringLiteral("A.cvws")).value(kQXWorkspaceNameKey), QStringLiteral("A"));
    // Of two files with the same identifier, the first in name order keeps it and the later one
    // gets a new one.
    EXPECT_EQ(read(QStringLiteral("A.cvws")).value(kQXWorkspaceIdentifierKey), QStringLiteral("ID-1"));
    const QString renewed = read(QStringLiteral("B.cvws")).value(kQXWorkspaceIdentifierKey).toString();
    EXPECT_NE(renewed, QStringLiteral("ID-1"));
    EXPECT_EQ(renewed.size(), 36);
    // The listing must carry the renewed identifier, not the one read before the repair; otherwise
    // a later lookup by it would miss the file.
    EXPECT_EQ(listed.at(1).toMap().value(kQXWorkspaceIdentifierKey), renewed);
    EXPECT_EQ(read(QStringLiteral("C.CVWS")).value(kQXWorkspaceNameKey), QStringLiteral("C"));
    // A damaged file is left as it is.
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), QByteArray("not a property list"));

    // A second listing changes nothing more.
    EXPECT_EQ(QXWorkspaceService::loadLocalWorkspaceDictionaries(), listed);
}

TEST_F(WorkspaceServiceTest, OldPropertyListFilesMoveToFreeWorkspaceFiles)
{
    write(QStringLiteral("Soft.cvws"), dictionary(QStringLiteral("ID-0"), QStringLiteral("Soft")));
    write(QStringLiteral("Soft.plist"), dictionary(QStringLiteral("ID-1"), QStringLiteral("Soft")));
    // Called for its effect on the disk. "Soft.cvws" is taken, so the old file becomes "Soft
    // 1.cvws" and the existing workspace is untouched.
    QXWorkspaceService::loadLocalWorkspaceDictionaries();
    EXPECT_EQ(files(), (QStringList {QStringLiteral("Soft 1.cvws"), QStringLiteral("Soft.cvws")}));
    EXPECT_EQ(read(QStringLiteral("Soft 1.cvws")).value(kQXWorkspaceIdentifierKey), QStringLiteral("ID-1"));

    // The new file is named after the stored name "Soft", not after "again". With the plain name
    // and number 1 in use, it gets number 2. The extension is matched whatever its case.
    write(QStringLiteral("again.PLIST"), dictionary(QStringLiteral("ID-2"), QStringLiteral("Soft")));
    // Without a stored name, the file's base name serves both as the workspace's name and as its
    // new file name.
    write(QStringLiteral("Night Sky.plist"), {{kQXWorkspaceIdentifierKey, QStringLiteral("ID-3")}});
    const QVariantList listed = QXWorkspaceService::loadLocalWorkspaceDictionaries();
    EXPECT_EQ(files(), (QStringList {QStringLiteral("Night Sky.cvws"), QStringLiteral("Soft 1.cvws"),
                           QStringLiteral("Soft 2.cvws"), QStringLiteral("Soft.cvws")}));
    EXPECT_EQ(read(QStringLiteral("Soft 2.cvws")).value(kQXWorkspaceIdentifierKey), QStringLiteral("ID-2"));
    // The numbers belong to the files only: all three workspaces are still called "Soft".
    EXPECT_EQ(names(listed), (QStringList {QStringLiteral("Night Sky"), QStringLiteral("Soft"), QStringLiteral("Soft"),
                                 QStringLiteral("Soft")}));
}

TEST_F(WorkspaceServiceTest, DefaultIdentifierMovesOlderSettingsOneAtATime)
{
    auto& defaults = platform::UserDefaults::standard();
    const QString path = QXWorkspaceService::defaultWorkspacePlistPath();
    // With nothing stored the answer is "empty", and asking must not create the settings file.
    EXPECT_EQ(QXWorkspaceService::defaultWorkspaceId(), QStringLiteral("empty"));
    EXPECT_FALSE(QFileInfo::exists(path));

    // Both older keys are set, so the order of the moves can be seen: the 1_1_4 key goes first,
    // and the other waits for the next call.
    defaults.setStringForKey(QStringLiteral("Photo"), QStringLiteral("DefaultWorkspaceSince1_1_4"));
    defaults.setStringForKey(QStringLiteral("Older"), QStringLiteral("DefaultWorkspace"));
    EXPECT_EQ(QXWorkspaceService::defaultWorkspaceId(), QStringLiteral("Photo"));
    EXPECT_FALSE(defaults.hasValueForKey(QStringLiteral("DefaultWorkspaceSince1_1_4")));
    // The value now lives in the property list file under the 1_1_5 key, and its old entry has
    // left the defaults.
    EXPECT_EQ(platform::readPropertyListFile(path).toMap(),
        (QVariantMap {{QStringLiteral("DefaultWorkspaceSince1_1_5"), QStringLiteral("Photo")}}));
    // The older key moves on the next call.
    EXPECT_EQ(QXWorkspaceService::defaultWorkspaceId(), QStringLiteral("Older"));
    EXPECT_FALSE(defaults.hasValueForKey(QStringLiteral("DefaultWorkspace")));

    // The words meaning none only remove their key.
    defaults.setStringForKey(QStringLiteral("default"), QStringLiteral("DefaultWorkspace"));
    // An old value of "default" or "empty" is dropped without being saved, so the "Older" stored
    // before still answers.
    EXPECT_EQ(QXWorkspaceService::defaultWorkspaceId(), QStringLiteral("Older"));
    EXPECT_FALSE(defaults.hasValueForKey(QStringLiteral("DefaultWorkspace")));
    defaults.setStringForKey(QStringLiteral("empty"), QStringLiteral("DefaultWorkspaceSince1_1_4"));
    EXPECT_EQ(QXWorkspaceService::defaultWorkspaceId(), QStringLiteral("Older"));
    EXPECT_FALSE(defaults.hasValueForKey(QStringLiteral("DefaultWorkspaceSince1_1_4")));

    // Saving a null identifier clears the choice, and the answer returns to "empty".
    ASSERT_TRUE(QXWorkspaceService::saveDefaultWorkspaceByIdentifier(QString()));
    EXPECT_EQ(QXWorkspaceService::defaultWorkspaceId(), QStringLiteral("empty"));
}

TEST_F(WorkspaceServiceTest, BuiltInWorkspacesAreListedInOrderAndNeverDeleted)
{
    const QVariantList infos = QXWorkspaceService::bundleWorkspaceInfos();
    // The lines below index the first two entries, so a shorter list has to stop the test here.
    ASSERT_GE(infos.size(), 2);
    EXPECT_EQ(infos.at(0).toMap().value(QXWorkspaceInfoIdKey), QStringLiteral("default"));
    EXPECT_EQ(infos.at(1).toMap().value(QXWorkspaceInfoIdKey), QStringLiteral("empty"));
    EXPECT_FALSE(infos.at(0).toMap().value(QXWorkspaceInfoLayersKey).toList().isEmpty());

    auto empty = QXWorkspaceService::loadEmptyWorkspace();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->subLayers().isEmpty());
    EXPECT_FALSE(empty->editable());

    // Every filter of the default workspace is one the catalogue makes.
    auto byDefault = QXWorkspaceService::loadWorkspaceWithIdentifierForProcessor(QStringLiteral("default"), nullptr);
    ASSERT_TRUE(byDefault);
    // Loading skips filters it does not know, so equal counts prove that none of the listed ones
    // was skipped.
    EXPECT_EQ(byDefault->subLayers().size(), infos.at(0).toMap().value(QXWorkspaceInfoLayersKey).toList().size());

    // A user file named like a built-in one stays when the built-in identifier is deleted.
    write(QStringLiteral("Default.cvws"), dictionary(QStringLiteral("ID-9"), QStringLiteral("Default")));
    QXWorkspaceService::deleteById(QStringLiteral("default"));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Default.cvws"))));
    // An unknown identifier gives a null workspace rather than a fallback.
    EXPECT_FALSE(QXWorkspaceService::loadWorkspaceWithIdentifierForProcessor(QStringLiteral("nothing"), nullptr));
}

TEST_F(WorkspaceServiceTest, SerializeListsVisibleLayersAndUnknownFiltersAreSkipped)
{
    // Five keys with the editable flag left out, and four layers of which the second is unknown.
    const QVariantMap source = {{kQXWorkspaceIdentifierKey, QStringLiteral("W")}, {kQXWorkspaceNameKey, QStringLiteral("Mine")},
        {kQXWorkspaceExpandedKey, true}, {kQXWorkspaceOrderKey, 7},
        {kQXWorkspaceIdentifierLayersKey,
            QVariantList {QStringLiteral("ExposureAdjustmentLayer"), QStringLiteral("NoSuchAdjustmentLayer"),
                QStringLiteral("ColorAdjustmentLayer"), QStringLiteral("DetailsAdjustmentLayer")}}};
    auto workspace = QXWorkspace::workspaceWithWithDicProcessor(source, nullptr);
    // The unknown filter leaves no gap: exposure, colour and details end up at indexes 0, 1 and 2.
    // Index 1, hidden below, is therefore colour.
    ASSERT_EQ(workspace->subLayers().size(), 3);
    EXPECT_FALSE(workspace->editable()); // a missing flag reads NO
    EXPECT_EQ(workspace->order(), 7);
    EXPECT_EQ(workspace->localizedName(), QStringLiteral("Mine"));
    workspace->subLayers().at(1)->setHidden(true);
    const QVariantMap saved = workspace->serialize();
    // A hidden layer is left out of the saved list, so loading the result again would not bring it
    // back.
    EXPECT_EQ(saved.value(kQXWorkspaceIdentifierLayersKey).toList(),
        (QVariantList {QStringLiteral("ExposureAdjustmentLayer"), QStringLiteral("DetailsAdjustmentLayer")}));
    EXPECT_EQ(saved.value(kQXWorkspaceEditableKey), false);
    // One key more than the source had, since the editable flag is written even when it was
    // missing on loading.
    EXPECT_EQ(saved.size(), 6);
}

TEST_F(WorkspaceServiceTest, ResetGivesTheActiveLayerTheDefaultOnlyWhenItDiffers)
{
    spine::EditFixture fixture;
    ASSERT_TRUE(fixture.processor && fixture.layer);
    // The reset works on the processor's active layer, so the fixture's layer is made active
    // first.
    fixture.processor->setActiveLayerAndSkipStateDidChangeNotification(fixture.layer, true);

    // A default that names no workspace changes nothing.
    ASSERT_TRUE(QXWorkspaceService::saveDefaultWorkspaceByIdentifier(QStringLiteral("gone")));
    QXWorkspaceService::resetActiveLayerToDefaultWorkspaceInProcessor(fixture.processor);
    EXPECT_FALSE(fixture.layer->workspace());

    ASSERT_TRUE(QXWorkspaceService::saveDefaultWorkspaceByIdentifier(QStringLiteral("default")));
    QXWorkspaceService::resetActiveLayerToDefaultWorkspaceInProcessor(fixture.processor);
    const auto given = fixture.layer->workspace();
    ASSERT_TRUE(given);
    EXPECT_EQ(given->identifier(), QStringLiteral("default"));
    QXWorkspaceService::resetActiveLayerToDefaultWorkspaceInProcessor(fixture.processor);
    // The handles are compared, not the identifiers: a second reset must keep the same workspace
    // object instead of loading a fresh one, which would lose changes made to its layers.
    EXPECT_EQ(fixture.layer->workspace(), given);
}
