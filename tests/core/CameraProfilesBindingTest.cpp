/*
 * Checks how QXDCPHelper finds, names, copies and remembers DCP camera profiles, working on a
 * temporary system data folder and the test's app container. The fixture points XDG_DATA_DIRS at
 * the temporary folder and has the helper reload before a test runs, so a test first lays out
 * files with touch() and then queries. Lookups answer lists of maps, which names() reduces to
 * display names for comparison. The later tests work in the container instead: user profiles lie
 * in its CameraProfiles folder and the per-camera defaults in one plist beside it.
 */
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/ImageProcessing/CameraProfiles/QXDCPHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class CameraProfilesBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set again for each test, because UnwritableDefaultsAnswerFailure leaves the process-wide
        // identifier empty.
        FileManagerContainerDirectory::configureWithContainerIdentifier(QStringLiteral("group.test.heliant"));
        savedDataDirs_ = qgetenv("XDG_DATA_DIRS");
        systemRoot_ = heliant::test::makeTempDir(QStringLiteral("system"));
        qputenv("XDG_DATA_DIRS", systemRoot_.toUtf8());
        // The reload follows the environment change, so a helper that reads the variable at this
        // point sees the test folder and not the machine's own profiles.
        QXDCPHelper::reloadUserDCPs();
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_DIRS", savedDataDirs_);
        QXDCPHelper::reloadUserDCPs();
    }

    QString systemProfiles() const { return systemRoot_ + QStringLiteral("/Adobe/CameraRaw/CameraProfiles"); }
    // Creates the parent folders first, since a file cannot be written into a missing folder. The
    // ASSERT returns only from this helper: a failed write marks the test as failed, but the
    // calling test goes on.
    void touch(const QString& relative, const QByteArray& bytes = "dcp")
    {
        const QString path = systemProfiles() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(fixtures::writeFile(path, bytes));
    }
    // An entry without kQXDCPNameKey gives an empty string instead of being dropped, so it still
    // shows up in the comparison.
    static QStringList names(const QVariantList& entries)
    {
        QStringList out;
        for (const QVariant& e : entries)
            out << e.toMap().value(kQXDCPNameKey).toString();
        return out;
    }

    QByteArray savedDataDirs_;
    QString systemRoot_;
};

} // namespace

TEST_F(CameraProfilesBinding, SystemProfilesOfACameraWithDisplayNames)
{
    // Before the profile folder exists the answer itself tests false. Once it exists, a camera
    // without profiles gets a valid but empty list, as the Sony check below expects.
    EXPECT_FALSE(QXDCPHelper::getSystemDCPsForCameraNameModel(QStringLiteral("Nikon"), QStringLiteral("D800")));

    touch(QStringLiteral("Adobe Standard/Nikon D800 Adobe Standard.dcp"));
    touch(QStringLiteral("Adobe Standard/Nikon D800 Camera Default.dcp"));
    // This file differs from a match in both its extension and its model, D800E, so it must stay
    // out of the D800 list.
    touch(QStringLiteral("Adobe Standard/Nikon D800E Adobe Standard.txt"));
    touch(QStringLiteral("Adobe Standard/Canon EOS 5D Adobe Standard.dcp"));
    touch(QStringLiteral("Camera/Nikon D800/Nikon D800 Camera Landscape 2.dcp"));
    // The upper-case extension has to match too. The file name lacks the word "Camera", so its
    // display name stays the whole file name, extension included.
    touch(QStringLiteral("Camera/Nikon D800/Portrait.DCP"));
    touch(QStringLiteral("Camera/Nikon D800/notes.txt"));

    const auto entries = QXDCPHelper::getSystemDCPsForCameraNameModel(QStringLiteral("Nikon"), QStringLiteral("D800"));
    ASSERT_TRUE(entries);
    // The entries of the Adobe Standard folder come before those of the camera's own folder; the
    // index checks at 0 and 3 rely on this order.
    EXPECT_EQ(names(*entries), (QStringList {QStringLiteral("Adobe Standard"), QStringLiteral("Camera Default"), QStringLiteral("Camera Landscape 2"), QStringLiteral("Portrait.DCP")}));
    EXPECT_EQ(entries->at(0).toMap().value(kQXDCPPathKey).toString(),
        systemProfiles() + QStringLiteral("/Adobe Standard/Nikon D800 Adobe Standard.dcp"));
    EXPECT_EQ(entries->at(3).toMap().value(kQXDCPPathKey).toString(),
        systemProfiles() + QStringLiteral("/Camera/Nikon D800/Portrait.DCP"));
    EXPECT_TRUE(QXDCPHelper::getSystemDCPsForCameraNameModel(QStringLiteral("Sony"), QStringLiteral("A1"))->isEmpty());
    // An empty brand matches nothing, even though files for the model D800 exist.
    EXPECT_TRUE(QXDCPHelper::getSystemDCPsForCameraNameModel(QString(), QStringLiteral("D800"))->isEmpty());
}

TEST_F(CameraProfilesBinding, OtherNamesAreTriedInOrderUntilOneMatches)
{
    // Canon EOS 550D is also Rebel T2i and Kiss X4: the first has no files, the second has.
    touch(QStringLiteral("Adobe Standard/Canon EOS Rebel T2i Adobe Standard.dcp"));
    // Kiss X4 also has files, but the search ends at the first alias that matches. Merging the
    // aliases would add "Camera Neutral" to the expected list.
    touch(QStringLiteral("Adobe Standard/Canon EOS Kiss X4 Adobe Standard.dcp"));
    touch(QStringLiteral("Camera/Canon EOS Rebel T2i/Canon EOS Rebel T2i Camera Faithful.dcp"));
    touch(QStringLiteral("Camera/Canon EOS Kiss X4/Canon EOS Kiss X4 Camera Neutral.dcp"));
    const auto entries = QXDCPHelper::getSystemDCPsForCameraNameModel(QStringLiteral("Canon"), QStringLiteral("EOS 550D"));
    ASSERT_TRUE(entries);
    EXPECT_EQ(names(*entries), (QStringList {QStringLiteral("Adobe Standard"), QStringLiteral("Camera Faithful")}));
}

TEST_F(CameraProfilesBinding, DisplayNamesFromFileNames)
{
    // The display name starts at the last occurrence of the prefix and loses the extension:
    // "Camera Neutral Camera Vivid.dcp" becomes "Camera Vivid". When the prefix is empty or does
    // not occur, the file name comes back whole, with its extension.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Camera", "Nikon D800 Camera Landscape 2.dcp", "Camera Landscape 2"},
        {"Camera", "Camera Neutral Camera Vivid.dcp", "Camera Vivid"},
        {"Adobe Standard", "Nikon D800 Adobe Standard.dcp", "Adobe Standard"},
        {"Camera", "Portrait.dcp", "Portrait.dcp"},
        {"", "Portrait.dcp", "Portrait.dcp"},
    };
    for (const auto& [prefix, file, name] : cases)
        EXPECT_EQ(QXDCPHelper::dcpNameWithPrefixFromFileName(QString::fromLatin1(prefix), QString::fromLatin1(file)),
            QString::fromLatin1(name))
            << file;
}

TEST_F(CameraProfilesBinding, UserProfilesAreListedCopiedAndReplaced)
{
    const QString folder = QXDCPHelper::userDCPsPath();
    ASSERT_EQ(folder, heliant::test::containerDir() + QStringLiteral("/CameraProfiles"));
    ASSERT_TRUE(fixtures::writeFile(folder + QStringLiteral("/My Profile.DCP"), "one"));
    ASSERT_TRUE(fixtures::writeFile(folder + QStringLiteral("/readme.txt"), "no"));
    // User profiles are listed without their extension in any case, here ".DCP", and readme.txt is
    // left out.
    EXPECT_EQ(names(QXDCPHelper::userDCPs()), QStringList {QStringLiteral("My Profile")});

    const QString source = heliant::test::makeTempDir() + QStringLiteral("/look.dcp");
    ASSERT_TRUE(fixtures::writeFile(source, "two"));
    const QString copied = QXDCPHelper::copyDcpAtPathToUserFolderWithName(source, QStringLiteral("Look"));
    EXPECT_EQ(copied, folder + QStringLiteral("/Look.dcp"));
    // The newer "Look" is listed first, so the order goes by name and not by the time of copying.
    EXPECT_EQ(names(QXDCPHelper::userDCPs()), (QStringList {QStringLiteral("Look"), QStringLiteral("My Profile")}));

    // Copying under a name already in use overwrites that profile and answers the same path.
    ASSERT_TRUE(fixtures::writeFile(source, "three"));
    EXPECT_EQ(QXDCPHelper::copyDcpAtPathToUserFolderWithName(source, QStringLiteral("Look")), copied);
    QFile replaced(copied);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("three"));

    // A failed copy keeps the profile already there.
    EXPECT_TRUE(QXDCPHelper::copyDcpAtPathToUserFolderWithName(source + QStringLiteral(".missing"), QStringLiteral("Look")).isEmpty());
    EXPECT_TRUE(QFileInfo(copied).isFile());
    // The three are My Profile.DCP, readme.txt and Look.dcp. Hidden files are counted so that a
    // temporary file left behind by the failed copy would be noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(CameraProfilesBinding, ProfileNamesMustBePlainFileNames)
{
    const QString source = heliant::test::makeTempDir() + QStringLiteral("/look.dcp");
    ASSERT_TRUE(fixtures::writeFile(source, "profile"));
    // The name "../defaultDCPs" with ".dcp" appended would resolve to exactly this file, one level
    // above the CameraProfiles folder.
    const QString victim = heliant::test::containerDir() + QStringLiteral("/defaultDCPs.dcp");
    ASSERT_TRUE(fixtures::writeFile(victim, "keep"));
    // The source is a readable file, so each refusal can only come from the name. Backslashes are
    // refused as well as slashes, whatever the platform's separator.
    for (const char* name : {"../defaultDCPs", "a/b", "", ".", "..", "..\\x", "/tmp/evil"}) {
        EXPECT_TRUE(QXDCPHelper::copyDcpAtPathToUserFolderWithName(source, QString::fromLatin1(name)).isEmpty()) << name;
    }
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    EXPECT_TRUE(QXDCPHelper::userDCPs().isEmpty());
}

TEST_F(CameraProfilesBinding, CameraDefaultsAreStoredAndFound)
{
    const QVariantMap info {{QStringLiteral("QXParameterOptionalDataPathKey"), QStringLiteral("/p/Look.dcp")},
        {QStringLiteral("QXParameterOptionalDataOrigFileNameKey"), QStringLiteral("Look")}};
    EXPECT_TRUE(QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(info, QStringLiteral("Nikon"), QStringLiteral("D800")));
    // Brand and model are canonized into one key, which drops case and the hyphen: "NIKON" with
    // "d-800" finds what was stored for "Nikon" with "D800", while D810 stays a different key.
    EXPECT_EQ(QXDCPHelper::getDefaultDcpInfoForCameraNameModel(QStringLiteral("NIKON"), QStringLiteral("d-800")), QVariant(info));
    EXPECT_FALSE(QXDCPHelper::getDefaultDcpInfoForCameraNameModel(QStringLiteral("Nikon"), QStringLiteral("D810")).isValid());
    // A missing model is allowed and leaves the brand alone as the key; a missing brand is refused
    // below.
    EXPECT_EQ(QXDCPHelper::canonizeCameraNameModel(QStringLiteral("Nikon"), QString()), QStringLiteral("nikon"));

    const QString path = QXDCPHelper::defaultDCPsPath();
    EXPECT_EQ(path, heliant::test::containerDir() + QStringLiteral("/defaultDCPs.plist"));
    // Taken after the one good store, so an unchanged time shows that the refused stores did not
    // rewrite the file.
    const QDateTime written = QFileInfo(path).lastModified();
    EXPECT_FALSE(QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(info, QString(), QStringLiteral("D800")));
    EXPECT_FALSE(QXDCPHelper::getDefaultDcpInfoForCameraNameModel(QString(), QStringLiteral("D800")).isValid());
    EXPECT_FALSE(QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(QVariant(), QStringLiteral("Nikon"), QStringLiteral("D800")));
    EXPECT_EQ(QFileInfo(path).lastModified(), written);

    // A damaged file reads as empty and is replaced by the next store.
    ASSERT_TRUE(fixtures::writeFile(path, "<plist>broken"));
    EXPECT_FALSE(QXDCPHelper::getDefaultDcpInfoForCameraNameModel(QStringLiteral("Nikon"), QStringLiteral("D800")).isValid());
    EXPECT_TRUE(QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(info, QStringLiteral("Canon"), QString()));
    EXPECT_EQ(QXDCPHelper::getDefaultDcpInfoForCameraNameModel(QStringLiteral("Canon"), QString()), QVariant(info));
}

TEST_F(CameraProfilesBinding, UnwritableDefaultsAnswerFailure)
{
    QDir().mkpath(QXDCPHelper::defaultDCPsPath()); // a folder where the file should be
    EXPECT_FALSE(QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(QStringLiteral("x"), QStringLiteral("Nikon"), QString()));
    // An empty identifier means no container: paths and lists come back empty, and storing a
    // default answers false.
    FileManagerContainerDirectory::configureWithContainerIdentifier(QString());
    EXPECT_TRUE(QXDCPHelper::userDCPsPath().isEmpty());
    EXPECT_TRUE(QXDCPHelper::getUserDCPs().isEmpty());
    EXPECT_FALSE(QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(QStringLiteral("x"), QStringLiteral("Nikon"), QString()));
}
