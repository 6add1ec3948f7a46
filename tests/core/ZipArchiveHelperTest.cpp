/*
 * Exercises the zip helper against real folders and archives built in a temporary directory for
 * each test. Archives come from small builders: one deflates entries under raw names, another
 * stores a ready-made deflate stream under a size and CRC of the caller's choosing, so that
 * headers can lie. The tests then inspect the disk, both for the files that should be there and
 * for traces a refusal must not leave. One test also changes a stored setting and has to take it
 * away again.
 */
#include "core/Helpers/QXZipArchiveHelper.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "platform/UserDefaults.h"

#include <zip.h>
#include <zlib.h>

#include <chrono>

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

// Keys are paths relative to `root`, so trees in different places compare equal when names and
// bytes match. Only files are listed: an empty folder goes unnoticed, and callers that care check
// folders separately.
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
        // minizip deflates the bytes here and works out size and CRC itself, so these headers tell
        // the truth; only the name can be hostile.
        zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return path;
}

// A raw deflate stream of `mebibytes` MiB of zeros: one compressed MiB, flushed so that it
// stands alone, repeated, then the closing block. `crc` receives the CRC of the zeros.
QByteArray deflatedZeros(int mebibytes, uLong* crc)
{
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream {};
    // Negative window bits select raw deflate with no zlib header or trailer, the form a zip entry
    // stores.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray block(int(deflateBound(&stream, uLong(zeros.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    stream.avail_in = uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(block.data());
    stream.avail_out = uInt(block.size());
    // A full flush ends on a byte boundary and forgets the history, so no copy of the block refers
    // back to data before it and copies can be joined freely.
    deflate(&stream, Z_FULL_FLUSH);
    block.truncate(block.size() - qsizetype(stream.avail_out));
    char tail[64];
    stream.next_out = reinterpret_cast<Bytef*>(tail);
    stream.avail_out = sizeof(tail);
    // All input is used up by now, so finishing emits just the end of the stream, which is kept
    // apart to follow the last copy.
    deflate(&stream, Z_FINISH);
    const QByteArray closing(tail, qsizetype(sizeof(tail) - stream.avail_out));
    deflateEnd(&stream);

    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    *crc = one;
    QByteArray bytes;
    bytes.reserve(block.size() * mebibytes + closing.size());
    for (int i = 0; i < mebibytes; ++i) {
        bytes.append(block);
        // The first block is already in `*crc`, so `mebibytes` = 3 combines twice. Combining
        // avoids running the CRC over the whole expanded data.
        if (i > 0)
            *crc = crc32_combine(*crc, one, zeros.size());
    }
    bytes.append(closing);
    return bytes;
}

// One deflated entry whose headers claim `claimedSize` bytes and `claimedCrc`.
QString makeRawArchive(const QString& path, const QByteArray& name, const QByteArray& deflated, quint64 claimedSize,
    uLong claimedCrc)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    zip_fileinfo info {};
    // The second to last argument, raw = 1, makes minizip store the data as given instead of
    // deflating it again; the size and CRC then have to be supplied at closing.
    zipOpenNewFileInZip2_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
        Z_BEST_COMPRESSION, 1, 1);
    zipWriteInFileInZip(zip, deflated.constData(), unsigned(deflated.size()));
    zipCloseFileInZipRaw64(zip, claimedSize, claimedCrc);
    zipClose(zip, nullptr);
    return path;
}

qint64 bytesUnder(const QString& root)
{
    // Stays 0 for a missing folder, so an upper bound on it also holds when extraction wrote
    // nothing.
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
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
    // Read before zipping, because the package folder is replaced by an archive file at the same
    // path.
    const auto original = filesUnder(package);

    ASSERT_TRUE(QXZipArchiveHelper::zipDocumentAtURL(QUrl::fromLocalFile(package)));
    EXPECT_TRUE(QFileInfo(package).isFile());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"Edit.hlx"});

    const QUrl first = QXZipArchiveHelper::unzipDocumentAtURL(QUrl::fromLocalFile(package));
    const QUrl second = QXZipArchiveHelper::unzipDocumentAtURL(QUrl::fromLocalFile(package));
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    // Two unzips of one document must give separate folders, since each is removed later by its
    // own URL.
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
    // The old text is longer than the new, so writing over it without truncating would leave "new
    // old old".
    writeFile(destination + "/a.txt", "old old old");
    ASSERT_TRUE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, destination));
    EXPECT_EQ(readFile(destination + "/a.txt"), "new");
    EXPECT_EQ(readFile(destination + "/sub/b.txt"), "bee");
}

TEST(ZipArchiveHelper, HostileArchivesAreRefusedWhole)
{
    const QString root = heliant::test::makeTempDir("zip");
    // Two levels below `root`, so that a name climbing out with `..` would land in `root/out`,
    // still inside the test's own folder. For example `ok/../../escaped.txt` goes into `ok`, back
    // out, and then up to `root/out/escaped.txt`.
    const QString destination = root + "/out/inner";
    const QByteArray names[] = {"../escaped.txt", "ok/../../escaped.txt", "/tmp/absolute-escape.txt",
        "..\\escaped.txt", "C:/escaped.txt"};
    int i = 0;
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.constData());
        // The harmless entry comes first: if names were checked only as each entry is reached,
        // first.txt would already be on disk.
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
    // Starts with the signature of a local file header but has no directory behind it, so a check
    // of the first bytes alone would not do.
    writeFile(root + "/damaged.zip", "PK\x03\x04 this is not an archive");
    EXPECT_FALSE(QXZipArchiveHelper::unzipDocumentAtURL(QUrl::fromLocalFile(root + "/damaged.zip")).isValid());

    // Not a folder: the file stays where it was.
    writeFile(root + "/plain.hlx", "flat document");
    EXPECT_FALSE(QXZipArchiveHelper::zipDocumentAtURL(QUrl::fromLocalFile(root + "/plain.hlx")));
    EXPECT_EQ(readFile(root + "/plain.hlx"), "flat document");
    EXPECT_FALSE(QXZipArchiveHelper::zipDocumentAtURL(QUrl::fromLocalFile(root + "/none.hlx")));
}

TEST(ZipArchiveHelper, SymbolicLinksOnAnEntrysWayAreRefused)
{
    const QString root = heliant::test::makeTempDir("zip");
    const QString outside = root + "/outside";
    QDir().mkpath(outside);
    struct Case {
        const char* link; // made inside the destination, pointing outside
        QByteArray entry;
    };
    // The cases differ in where the link sits: as direct parent of the entry, further up, below a
    // real folder, and as the folder entry itself, which has a trailing slash.
    const Case cases[] = {
        {"link", "link/x.txt"},
        {"link", "link/deeper/x.txt"},
        {"link", "link/"},
        {"a/link", "a/link/x.txt"},
        {"dangling", "dangling/x.txt"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.constData());
        const QString destination = root + QString("/out%1").arg(i);
        const QString linkPath = destination + "/" + c.link;
        QDir().mkpath(QFileInfo(linkPath).absolutePath());
        // The dangling link's target does not exist, so creating folders through the link would
        // show up as `root/nowhere`.
        const QString target = QString::fromLatin1(c.link) == "dangling" ? root + "/nowhere" : outside;
        ASSERT_TRUE(QFile::link(target, linkPath));
        const QString archive = makeArchive(root + QString("/link%1.zip").arg(i++), {{"first.txt", "1"}, {c.entry, "evil"}});
        EXPECT_FALSE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, destination));
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_FALSE(QFileInfo::exists(root + "/nowhere"));
        EXPECT_FALSE(QFileInfo::exists(destination + "/first.txt"));
    }
    // A link as the final target is replaced, not followed; ordinary folders still work.
    const QString destination = root + "/plain";
    QDir().mkpath(destination);
    // victim.txt does not exist, so if the write followed the link it would create the file
    // outside.
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", destination + "/x.txt"));
    const QString archive = makeArchive(root + "/plain.zip", {{"x.txt", "mine"}, {"sub/y.txt", "y"}});
    EXPECT_TRUE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, destination));
    EXPECT_FALSE(QFileInfo(destination + "/x.txt").isSymLink());
    EXPECT_EQ(readFile(destination + "/x.txt"), "mine");
    EXPECT_FALSE(QFileInfo::exists(outside + "/victim.txt"));
}

TEST(ZipArchiveHelper, ArchivesThatExpandTooMuchAreRefused)
{
    const QString root = heliant::test::makeTempDir("zip");
    const auto started = std::chrono::steady_clock::now();
    uLong crc = 0;
    const QByteArray gibOfZeros = deflatedZeros(1024, &crc);

    // Honest headers: refused from the headers, before anything is written.
    const QString bomb = makeRawArchive(root + "/bomb.zip", "zeros.bin", gibOfZeros, quint64(1) << 30, crc);
    EXPECT_LT(QFileInfo(bomb).size(), 2 << 20);
    EXPECT_FALSE(QXZipArchiveHelper::unzipFileAtPathToDestination(bomb, root + "/bomb"));
    EXPECT_FALSE(QFileInfo::exists(root + "/bomb"));

    // Lying headers: the stream holds 1 GiB, the headers 1 MiB. At most the claim is written,
    // and a failed check leaves nothing behind.
    uLong mibCrc = 0;
    deflatedZeros(1, &mibCrc);
    const QString lying = makeRawArchive(root + "/lying.zip", "zeros.bin", gibOfZeros, 1 << 20, mibCrc);
    // The CRC matches the first MiB, so an extractor that stops at the claimed size may accept the
    // entry. The result is therefore left open and only the amount written is bounded.
    QXZipArchiveHelper::unzipFileAtPathToDestination(lying, root + "/lying");
    EXPECT_LE(bytesUnder(root + "/lying"), 1 << 20);
    const QString lyingCrc = makeRawArchive(root + "/lyingcrc.zip", "zeros.bin", gibOfZeros, 1 << 20, crc);
    EXPECT_FALSE(QXZipArchiveHelper::unzipFileAtPathToDestination(lyingCrc, root + "/lyingcrc"));
    EXPECT_FALSE(QFileInfo::exists(root + "/lyingcrc"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "a generous bound on all of it";
}

TEST(ZipArchiveHelper, TotalSizeIsASetting)
{
    const QString root = heliant::test::makeTempDir("zip");
    const QString archive = makeArchive(root + "/two.zip", {{"a.bin", QByteArray(800, 'a')}, {"b.bin", QByteArray(800, 'b')}});
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setIntegerForKey(1000, "QXZipMaximumUncompressedSize");
    // Each entry of 800 bytes fits in 1000, but together they need 1600, so the limit counts the
    // sum. At exactly 1600 extraction succeeds: the limit is inclusive.
    EXPECT_FALSE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, root + "/small"));
    EXPECT_FALSE(QFileInfo::exists(root + "/small"));
    defaults.setIntegerForKey(1600, "QXZipMaximumUncompressedSize");
    EXPECT_TRUE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, root + "/exact"));
    // The override would outlast this test, so it is removed before others run. Using EXPECT
    // rather than ASSERT above lets execution reach this line even after a failed check.
    defaults.removeObjectForKey("QXZipMaximumUncompressedSize");
    // With no value stored the key reads as a 4 GiB default; the cast comes before the shift
    // because 4 << 30 overflows a 32-bit int.
    EXPECT_EQ(defaults.integerForKey("QXZipMaximumUncompressedSize"), qint64(4) << 30);
}

TEST(ZipArchiveHelper, AFailedExtractionRemovesWhatItMadeAndKeepsWhatWasThere)
{
    const QString root = heliant::test::makeTempDir("zip");
    const QString destination = root + "/pack";
    writeFile(destination + "/kept.txt", "kept");
    // The second entry is damaged (its CRC is wrong): the first, new file goes again.
    uLong crc = 0;
    const QByteArray zeros = deflatedZeros(1, &crc);
    const QString archive = root + "/two.zip";
    zipFile zip = zipOpen64(QFile::encodeName(archive).constData(), APPEND_STATUS_CREATE);
    zip_fileinfo info {};
    zipOpenNewFileInZip64(zip, "new/first.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zip, "first", 5);
    zipCloseFileInZip(zip);
    zipOpenNewFileInZip2_64(zip, "second.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_COMPRESSION, 1, 1);
    zipWriteInFileInZip(zip, zeros.constData(), unsigned(zeros.size()));
    // The size is right and one bit of the CRC is flipped, so the damage shows only once the entry
    // has been inflated and its bytes summed.
    zipCloseFileInZipRaw64(zip, 1 << 20, crc ^ 1);
    zipClose(zip, nullptr);

    EXPECT_FALSE(QXZipArchiveHelper::unzipFileAtPathToDestination(archive, destination));
    EXPECT_EQ(filesUnder(destination), (QMap<QString, QByteArray> {{"kept.txt", "kept"}}));
    // filesUnder lists files only, so the folder made for first.txt is checked separately.
    EXPECT_FALSE(QFileInfo::exists(destination + "/new"));
}
