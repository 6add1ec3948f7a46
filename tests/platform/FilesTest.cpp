/*
 * Checks folder lookup, atomic writing, text identifiers, translation tables and log lines against
 * the real file system and process-wide state. Folder lookup is steered through environment
 * variables, and the translation tables and Qt's message handler are shared by the whole process
 * as well. The tests put back or clear what they change, and they depend on not running side by
 * side within one process.
 */
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace platform;

TEST(Files, ContainerHonoursTheOverrideAndElseLiesInTheDataFolder)
{
    EXPECT_EQ(appGroupContainerDirectory(QStringLiteral("TEAM.com.example")),
        QDir::cleanPath(heliant::test::containerDir()));

    const QByteArray saved = qgetenv("HELIANT_CONTAINER_DIR");
    // With the override gone the folder has to be derived from XDG_DATA_HOME.
    qunsetenv("HELIANT_CONTAINER_DIR");
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const QString path = appGroupContainerDirectory(QStringLiteral("TEAM.com.example"));
    EXPECT_EQ(path, QDir::cleanPath(dataHome + QStringLiteral("/TEAM.com.example")));
    // The folder must exist by the time its path is returned, so callers can write into it at
    // once.
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(appGroupContainerDirectory(QString()).isEmpty());
    // A group name with a parent step would lead out of the data folder, so it gives an empty
    // path.
    EXPECT_TRUE(appGroupContainerDirectory(QStringLiteral("../escape")).isEmpty());
    qputenv("HELIANT_CONTAINER_DIR", saved);

    EXPECT_EQ(applicationSupportDirectory(), QDir::cleanPath(dataHome));
    // Without a trailing slash callers can append "/name" and get no doubled separator.
    EXPECT_FALSE(temporaryDirectory().endsWith(QLatin1Char('/')));
}

TEST(Files, TemporaryDirectoryExistsEvenWhenTmpdirIsMissing)
{
    const QByteArray saved = qgetenv("TMPDIR");
    const QString missing = heliant::test::containerDir() + QStringLiteral("/not-yet/tmp");
    qputenv("TMPDIR", missing.toUtf8());
    const QString dir = temporaryDirectory();
    // The variable is put back before anything is checked, because an ASSERT that fails further
    // down leaves the test at once.
    qputenv("TMPDIR", saved);
    EXPECT_EQ(dir, QDir::cleanPath(missing));
    EXPECT_TRUE(QFileInfo(dir).isDir());

    // A folder that cannot be made gives no folder rather than the current one.
    QFile blocker(heliant::test::containerDir() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path below a plain file can never become a folder, whatever rights the user running the
    // test has.
    qputenv("TMPDIR", (blocker.fileName() + QStringLiteral("/tmp")).toUtf8());
    const QString none = temporaryDirectory();
    qputenv("TMPDIR", saved);
    EXPECT_TRUE(none.isEmpty());
}

TEST(Files, UuidAndMd5Texts)
{
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString a = uuidString();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, uuidString());
    EXPECT_EQ(md5Hex(QByteArray()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(md5Hex("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Files, AtomicWriteAndFolderCreation)
{
    const QString dir = heliant::test::makeTempDir();
    Error error;
    // Neither a nor b exists yet, so the call has to create the missing parents too.
    EXPECT_TRUE(createDirectory(dir + QStringLiteral("/a/b/c"), &error));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/a/b/c")).isDir());
    const QString file = dir + QStringLiteral("/a/f.bin");
    EXPECT_TRUE(writeFileAtomically(file, "one", &error));
    // The second write must replace the content; appending would read back as "onetwo".
    EXPECT_TRUE(writeFileAtomically(file, "two", &error));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("two"));
    EXPECT_FALSE(createDirectory(file, &error)); // a file is in the way
    EXPECT_EQ(error.domain, kFileErrorDomain);
    // Unlike createDirectory(), writing a file does not create missing parent folders.
    EXPECT_FALSE(writeFileAtomically(dir + QStringLiteral("/missing/x"), "x", &error));
}

TEST(Localization, LooksUpInstalledTablesInLanguageOrderAndFallsBackToTheKey)
{
    Localization& l = Localization::shared();
    // The instance is shared, so tables left by earlier users have to go before the fallback to
    // the key can be tested.
    l.removeAllTables();
    l.setPreferredLanguages({QStringLiteral("de"), QStringLiteral("en")});
    EXPECT_EQ(l.localizedString(QStringLiteral("Untranslated")), QStringLiteral("Untranslated"));
    l.installTable(QStringLiteral("en"), {{QStringLiteral("Brush"), QStringLiteral("Brush")}, {QStringLiteral("Erase"), QStringLiteral("Erase")}});
    l.installTable(QStringLiteral("de"), {{QStringLiteral("Brush"), QStringLiteral("Pinsel")}});
    // German is installed after English but comes first in the preferred list, so the order of
    // languages decides and not the order of installation.
    EXPECT_EQ(l.localizedString(QStringLiteral("Brush")), QStringLiteral("Pinsel"));
    EXPECT_EQ(l.localizedString(QStringLiteral("Erase")), QStringLiteral("Erase"));

    const QString dir = heliant::test::makeTempDir();
    QFile json(dir + QStringLiteral("/fr.json"));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"Brush": "Pinceau", "Number": 3})");
    json.close();
    Error error;
    ASSERT_TRUE(l.loadTableFile(QStringLiteral("fr"), json.fileName(), &error));
    l.setPreferredLanguages({QStringLiteral("fr")});
    EXPECT_EQ(l.localizedString(QStringLiteral("Brush")), QStringLiteral("Pinceau"));
    // A value that is not text is passed over without failing the whole file, and looking it up
    // gives the key.
    EXPECT_EQ(l.localizedString(QStringLiteral("Number")), QStringLiteral("Number"));

    QFile bad(dir + QStringLiteral("/bad.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{ not json");
    bad.close();
    EXPECT_FALSE(l.loadTableFile(QStringLiteral("xx"), bad.fileName(), &error));
    EXPECT_TRUE(error);
    l.removeAllTables();
}

namespace {
QStringList captured;
// Qt takes a plain function pointer as message handler, which cannot carry captured state, so
// messages go to a list at file level.
void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured.append(message);
}
} // namespace

TEST(Log, LineHasFileLineAndFunction)
{
    captured.clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    // The log call must stay on the line directly below; anything put between them makes the
    // expected line number wrong.
    const int line = __LINE__ + 1;
    QX_LOG(QStringLiteral("value %1").arg(5));
    // Restored before the checks, so that later messages go their usual way even if an ASSERT ends
    // the test early.
    qInstallMessageHandler(previous);
    ASSERT_EQ(captured.size(), 1);
    EXPECT_TRUE(captured.first().startsWith(QStringLiteral("FilesTest.cpp:%1 ").arg(line))) << captured.first().toStdString();
    EXPECT_TRUE(captured.first().endsWith(QStringLiteral(": value 5")));
    // GoogleTest turns each test into a class whose body is the method TestBody, so this is the
    // function name logged.
    EXPECT_TRUE(captured.first().contains(QStringLiteral("TestBody")));
}
