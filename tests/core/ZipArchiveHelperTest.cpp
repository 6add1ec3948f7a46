#include "core/Helpers/QXZipArchiveHelper.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QMap<QString, QByteArray> filesUnder(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

// An archive with the given entry names (written raw, as a hostile tool would).
QString makeArchive(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info {};
        zipOpenNewFileInZip64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return path;
}

QString makePackage(const QString& root)
{
    const QString package = root + "/Edit.hlx";
    writeFile(package + "/Contents/Info.plist", "<plist/>");
    writeFile(package + "/Contents/PkgInfo", "????????");
    writeFile(package + "/Contents/History/resources/mask.bin", QByteArray(70000, '\x5a'));
    writeFile(package + "/Contents/History/A.state", "state");
    return package;
}

} // namespace

TEST(ZipArchiveHelper, DocumentRoundTrip)
{
    const QString root = heliant::test::makeTempDir("zip");
    const QString package = makePackage(root);
    const auto original = filesUnder(package);

    ASSERT_TRUE(QXZipArchiveHelper::zipDocumentAtURL(QUrl::fromLocalFile(package)));
    EXPECT_TRUE(QFileInfo(package).isFile());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"Edit.hlx"});

    const QUrl first = QXZipArchiveHelper::unzipDocumentAtURL(QUrl::fromLocalFile(package));
    const QUrl second = QXZipArchiveHelper::unzipDocumentAtURL(QUrl::fromLocalFile(package));
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    EXPECT_NE(first, second);
    EXPECT_EQ(QDir(first.toLocalFile()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"Contents"});
    EXPECT_EQ(filesUnder(first.toLocalFile()), original);

    // Temporary folders go when the document is done with them; other folders are refused.
    EXPECT_TRUE(QXZipArchiveHelper::removeUnzippedDocumentAtURL(first));
    EXPECT_FALSE(QFileInfo::exists(first.toLocalFile()));
    EXPECT_FALSE(QXZipArchiveHelper::removeUnzippedDocumentAtURL(QUrl::fromLocalFile(root)));
    EXPECT_TRUE(QFileInfo::exists(root));
}

TEST(ZipArchiveHelper, ExtractionOverwritesExistingFiles)
{
    const QString root = heliant::test::makeTempDir("zip");
    const QString archive = makeArchive(root + "/pack.zip", {{"a.txt", "new"}, {"sub/b.txt", "bee"}});
    const QString destination = root + "/out";
    writeFile(destination + "/a.txt", "old old old");
    ASSERT_TRUE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, destination));
    EXPECT_EQ(readFile(destination + "/a.txt"), "new");
    EXPECT_EQ(readFile(destination + "/sub/b.txt"), "bee");
}

TEST(ZipArchiveHelper, HostileArchivesAreRefusedWhole)
{
    const QString root = heliant::test::makeTempDir("zip");
    const QString destination = root + "/out/inner";
    const QByteArray names[] = {"../escaped.txt", "ok/../../escaped.txt", "/tmp/absolute-escape.txt",
                                "..\\escaped.txt", "C:/escaped.txt"};
    int i = 0;
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.constData());
        const QString archive = makeArchive(root + QString("/bad%1.zip").arg(i++), {{"first.txt", "1"}, {name, "evil"}});
        EXPECT_FALSE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, destination));
        EXPECT_FALSE(QFileInfo::exists(root + "/out/escaped.txt"));
        EXPECT_FALSE(QFileInfo::exists(root + "/escaped.txt"));
        // Nothing at all is written from a refused archive.
        EXPECT_FALSE(QFileInfo::exists(destination + "/first.txt"));
        EXPECT_FALSE(QXZipArchiveHelper::unzipDocumentAtURL(QUrl::fromLocalFile(archive)).isValid());
    }
    EXPECT_FALSE(QFileInfo::exists("/tmp/absolute-escape.txt"));
}

TEST(ZipArchiveHelper, MissingOrDamagedInputFailsCleanly)
{
    const QString root = heliant::test::makeTempDir("zip");
    EXPECT_FALSE(QXZipArchiveHelper::unzipFileAtPathToDestination(root + "/missing.zip", root + "/out"));
    writeFile(root + "/damaged.zip", "PK\x03\x04 this is not an archive");
    EXPECT_FALSE(QXZipArchiveHelper::unzipDocumentAtURL(QUrl::fromLocalFile(root + "/damaged.zip")).isValid());

    // Not a folder: the file stays where it was.
    writeFile(root + "/plain.hlx", "flat document");
    EXPECT_FALSE(QXZipArchiveHelper::zipDocumentAtURL(QUrl::fromLocalFile(root + "/plain.hlx")));
    EXPECT_EQ(readFile(root + "/plain.hlx"), "flat document");
    EXPECT_FALSE(QXZipArchiveHelper::zipDocumentAtURL(QUrl::fromLocalFile(root + "/none.hlx")));
}
