/*
 * Packs folders into zip archives and unpacks them, and on top of that swaps a document package
 * for its archive or opens one into a temporary folder. Extraction makes two passes over the
 * archive: listEntries vets the names, links and declared sizes, then extract writes the entries
 * in the same order while extractCurrent counts the real bytes. What an extraction creates is
 * recorded in Made and undone on failure. Temporary folders handed to callers are kept in a set
 * under a mutex until they are removed by request or at exit.
 */
#include "core/Helpers/QXZipArchiveHelper.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>
#include <unzip.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace {

constexpr qint64 kChunk = 256 * 1024;

// Limits of what one extraction may write. The total is a setting; the archive may expand
// beyond kMaxRatio times its own size only while the total stays below kRatioFloor (empty
// masks compress a thousandfold, but are small).
const QString kMaximumUncompressedSizeKey = QStringLiteral("QXZipMaximumUncompressedSize");
constexpr qint64 kDefaultMaximumUncompressedSize = 4LL << 30;
constexpr qint64 kMaxEntries = 100000;
constexpr qint64 kMaxRatio = 200;
constexpr qint64 kRatioFloor = 256LL << 20;

struct Limits {
    qint64 totalBytes = kDefaultMaximumUncompressedSize;
    qint64 archiveBytes = 0;

    // Empty when `total` bytes may be written; else why not.
    QString refusal(quint64 total) const
    {
        // Used with the declared sizes while listing and again with the real byte count while
        // writing.
        if (total > quint64(totalBytes))
            return QStringLiteral("the archive expands beyond %1 bytes").arg(totalBytes);
        // The division drops its remainder: a 2 MiB archive is refused from 402 MiB on, while a 1
        // MiB archive may still reach 256 MiB, since the ratio counts only above the floor. The
        // max keeps an archive size of 0 from dividing by zero.
        if (total > quint64(kRatioFloor) && total / quint64(std::max<qint64>(archiveBytes, 1)) > quint64(kMaxRatio))
            return QStringLiteral("the archive expands more than %1 times its size").arg(kMaxRatio);
        return QString();
    }
};

Limits limitsForArchive(const QString& archivePath)
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.registerDefaults({{kMaximumUncompressedSizeKey, kDefaultMaximumUncompressedSize}});
    Limits limits;
    const qint64 total = defaults.integerForKey(kMaximumUncompressedSizeKey);
    // A zero or negative setting falls back to the default; a negative one would turn into a huge
    // limit when refusal casts it to unsigned.
    limits.totalBytes = total > 0 ? total : kDefaultMaximumUncompressedSize;
    limits.archiveBytes = QFileInfo(archivePath).size();
    return limits;
}

// What one extraction made, removed again when it fails.
struct Made {
    QStringList files;
    QStringList folders;

    void undo() const
    {
        // Files go first because rmdir only removes empty folders.
        for (const QString& file : files)
            QFile::remove(file);
        // Deepest first; folders that hold anything else stay.
        for (auto it = folders.crbegin(); it != folders.crend(); ++it)
            QDir().rmdir(*it);
    }
};

// Creates `folder` and every missing folder above it, recording each one made.
bool makeFolders(const QString& folder, Made& made)
{
    // Climbs from the folder to the first existing parent. With only /a present, /a/b/c gives the
    // list /a/b, /a/b/c: parents come first because mkdir makes one level at a time.
    QStringList missing;
    for (QString path = folder; !QFileInfo::exists(path); path = QFileInfo(path).absolutePath()) {
        if (QFileInfo(path).isSymLink())
            return false; // a dangling link
        missing.prepend(path);
        // The file system root is its own parent, so the climb has to stop there.
        if (path == QFileInfo(path).absolutePath())
            break;
    }
    for (const QString& path : missing) {
        if (!QDir().mkdir(path))
            return false;
        // Recorded one by one, so that a failure halfway still lets the caller undo the folders
        // already made.
        made.folders.append(path);
    }
    // Also catches a plain file at this path, for which the loop above never runs.
    return QFileInfo(folder).isDir();
}

// The first symbolic link among the folders from `root` (exclusive) down to `target`'s
// folder (or `target` itself for a folder entry), or empty.
QString linkOnTheWay(const QString& root, const QString& target, bool isFolder)
{
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString last = isFolder ? target : QFileInfo(target).absolutePath();
    // Relies on target lying below root. For root /t/d, the file /t/d/a/b.txt checks only "a",
    // while a folder entry a/b checks "a" and then "a/b".
    const QStringList parts = last.mid(cleanRoot.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = cleanRoot;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink())
            return path;
        // Nothing can exist below a missing folder, so there are no more links to find.
        if (!info.exists())
            break;
    }
    return QString();
}

// Guards both the set and the flag below.
std::mutex unzippedMutex;
std::set<QString> unzippedFolders;
bool cleanupRegistered = false;

void removeUnzippedFoldersAtExit()
{
    std::set<QString> folders;
    {
        std::lock_guard lock(unzippedMutex);
        // The set is emptied under the lock, and the slow removal then runs without holding it.
        folders.swap(unzippedFolders);
    }
    for (const QString& folder : folders)
        QDir(folder).removeRecursively();
}

void rememberUnzippedFolder(const QString& folder)
{
    std::lock_guard lock(unzippedMutex);
    unzippedFolders.insert(folder);
    if (!cleanupRegistered) {
        // The routine handles the whole set, so it is registered only once; Qt runs it when the
        // application object is destroyed.
        cleanupRegistered = true;
        qAddPostRoutine(removeUnzippedFoldersAtExit);
    }
}

// The entry's path below `root`, or empty when the name is absolute, climbs out, or names
// a drive; such archives are refused.
QString safeEntryPath(const QString& root, const QString& entryName)
{
    QString name = entryName;
    // Done before the checks, so that "..\x" is split and refused just like "../x".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return QString();
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return QString();
    }
    QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    QString target = QDir::cleanPath(cleanRoot + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    // The added slash keeps a neighbour such as /t/data from passing as inside /t/d. A name that
    // resolves to the root itself, such as "./", is refused too.
    if (!target.startsWith(cleanRoot + QLatin1Char('/')))
        return QString();
    return target;
}

// One checked archive member; the list keeps the archive's own order, which extract depends on.
struct Entry {
    QString name;
    QString target;
    bool isFolder = false;
    quint64 size = 0; // as the header says
};

// Fills `entries` without writing anything to disk. On false, errorText holds the reason and the
// list may be partly filled.
bool listEntries(unzFile zip, const QString& destination, const Limits& limits, QList<Entry>& entries,
    QString& errorText)
{
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        errorText = QStringLiteral("damaged central directory");
        return false;
    }
    if (global.number_entry > quint64(kMaxEntries)) {
        errorText = QStringLiteral("more than %1 entries").arg(kMaxEntries);
        return false;
    }
    quint64 total = 0;
    int rc = unzGoToFirstFile(zip);
    // An end of list at the very first step counts as success with no entries.
    if (rc == UNZ_END_OF_LIST_OF_FILE)
        return true;
    while (rc == UNZ_OK) {
        // The count checked above is only what the archive claims, so the entries actually met are
        // counted too.
        if (entries.size() >= kMaxEntries) {
            errorText = QStringLiteral("more than %1 entries").arg(kMaxEntries);
            return false;
        }
        unz_file_info64 info {};
        char nameBuffer[4096];
        if (unzGetCurrentFileInfo64(zip, &info, nameBuffer, sizeof(nameBuffer), nullptr, 0, nullptr, 0) != UNZ_OK) {
            errorText = QStringLiteral("unreadable entry");
            return false;
        }
        // The length from the header is used below to read nameBuffer, so it must fit; the longest
        // accepted name has 4095 bytes.
        if (info.size_filename >= sizeof(nameBuffer)) {
            errorText = QStringLiteral("entry name too long");
            return false;
        }
        // Bit 11 marks UTF-8 names; others are taken as Latin-1.
        QByteArray raw(nameBuffer, int(info.size_filename));
        QString name = (info.flag & (1 << 11)) ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
        Entry entry;
        entry.name = name;
        // Zip marks a folder only by the trailing slash, which cleaning the path removes, so it is
        // noted here.
        entry.isFolder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        // Symbolic links (Unix mode in the upper external attributes) are not followed.
        unsigned mode = (info.external_fa >> 16) & 0170000;
        if (mode == 0120000) {
            errorText = QStringLiteral("entry \"%1\" is a symbolic link").arg(name);
            return false;
        }
        entry.target = safeEntryPath(destination, name);
        if (entry.target.isEmpty()) {
            errorText = QStringLiteral("entry \"%1\" lies outside the destination").arg(name);
            return false;
        }
        const QString link = linkOnTheWay(destination, entry.target, entry.isFolder);
        if (!link.isEmpty()) {
            errorText = QStringLiteral("entry \"%1\" passes through the symbolic link %2").arg(name, link);
            return false;
        }
        entry.size = info.uncompressed_size;
        // The sum cannot wrap: a total that passed the previous check is below 2^63, and at most
        // 2^62 is added before the next check.
        total += std::min<quint64>(entry.size, quint64(1) << 62);
        const QString refusal = limits.refusal(total);
        if (!refusal.isEmpty()) {
            errorText = refusal;
            return false;
        }
        entries.append(entry);
        rc = unzGoToNextFile(zip);
    }
    // The loop ends on any code but UNZ_OK; only the end of the list means that all entries were
    // seen.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        errorText = QStringLiteral("damaged central directory (%1)").arg(rc);
        return false;
    }
    return true;
}

// `written` counts the bytes of every entry so far; the headers' sizes may lie.
bool extractCurrent(unzFile zip, const Entry& entry, const Limits& limits, quint64& written, QString& errorText)
{
    // The archive's cursor must already stand on this entry. QSaveFile writes to a temporary file
    // and replaces the target only on commit, so a failed entry leaves an existing file as it was.
    const QString& target = entry.target;
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        errorText = QStringLiteral("cannot open entry for %1").arg(target);
        return false;
    }
    QSaveFile out(target);
    bool ok = out.open(QIODevice::WriteOnly);
    if (!ok)
        errorText = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    QByteArray buffer(kChunk, Qt::Uninitialized);
    quint64 entryBytes = 0;
    while (ok) {
        int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
        if (n < 0) {
            errorText = QStringLiteral("damaged entry for %1 (%2)").arg(target).arg(n);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        written += quint64(n);
        entryBytes += quint64(n);
        // The limits were approved on the declared size, so an entry that yields more is stopped
        // before the extra bytes are written.
        if (entryBytes > entry.size) {
            errorText = QStringLiteral("entry for %1 holds more than its header says").arg(target);
            ok = false;
            break;
        }
        const QString refusal = limits.refusal(written);
        if (!refusal.isEmpty()) {
            errorText = refusal;
            ok = false;
            break;
        }
        if (out.write(buffer.constData(), n) != n) {
            errorText = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
            ok = false;
        }
    }
    // A CRC mismatch is reported on close.
    if (unzCloseCurrentFile(zip) != UNZ_OK && ok) {
        errorText = QStringLiteral("damaged entry for %1 (CRC)").arg(target);
        ok = false;
    }
    // Committed only after the close above has checked the CRC, so damaged contents do not reach
    // the target.
    if (ok && !out.commit()) {
        errorText = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        ok = false;
    }
    if (!ok)
        out.cancelWriting();
    return ok;
}

bool extract(const QString& archivePath, const QString& destination, QString& errorText)
{
    unzFile zip = unzOpen64(QFile::encodeName(archivePath).constData());
    if (!zip) {
        errorText = QStringLiteral("not a readable zip archive");
        return false;
    }
    const Limits limits = limitsForArchive(archivePath);
    Made made;
    QList<Entry> entries;
    // The destination's own new folders are recorded as well, so a failed extraction takes them
    // away again.
    bool ok = makeFolders(destination, made);
    if (!ok)
        errorText = QStringLiteral("cannot create the destination");
    // Every name and size is checked before anything is written.
    if (ok)
        ok = listEntries(zip, destination, limits, entries, errorText);
    if (ok) {
        quint64 written = 0;
        int rc = unzGoToFirstFile(zip);
        for (const Entry& entry : entries) {
            // The cursor moves in step with the list, so each entry is read from the member it was
            // checked as.
            if (rc != UNZ_OK) {
                errorText = QStringLiteral("damaged archive (%1)").arg(rc);
                ok = false;
                break;
            }
            // Checked again: an earlier entry may have changed the folders on the way.
            const QString link = linkOnTheWay(destination, entry.target, entry.isFolder);
            if (!link.isEmpty()) {
                errorText = QStringLiteral("entry \"%1\" passes through the symbolic link %2").arg(entry.name, link);
                ok = false;
                break;
            }
            if (entry.isFolder) {
                ok = makeFolders(entry.target, made);
                if (!ok)
                    errorText = QStringLiteral("cannot create %1").arg(entry.target);
            } else {
                QFileInfo targetInfo(entry.target);
                ok = makeFolders(targetInfo.absolutePath(), made);
                // A link at the target is removed first; QSaveFile would otherwise follow it and
                // write to the file it points to.
                if (ok && targetInfo.isSymLink())
                    ok = QFile::remove(entry.target);
                if (!ok) {
                    errorText = QStringLiteral("cannot create %1").arg(entry.target);
                } else {
                    // Only files that were not there before are recorded, so undo does not delete
                    // the user's own. A repeated name in one archive finds the first copy and is
                    // not recorded twice.
                    const bool existed = targetInfo.exists();
                    ok = extractCurrent(zip, entry, limits, written, errorText);
                    if (ok && !existed)
                        made.files.append(entry.target);
                }
            }
            if (!ok)
                break;
            rc = unzGoToNextFile(zip);
        }
    }
    // Reached on success and on failure alike, so the handle is closed before anything is undone.
    unzClose(zip);
    if (!ok)
        made.undo();
    return ok;
}

} // namespace

bool QXZipArchiveHelper::zipFolderToPath(const QString& folder, const QString& archivePath, QString* errorText)
{
    // Lets each early exit store its message, if the caller wants one, and answer false in one
    // step.
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    QFileInfo folderInfo(folder);
    if (!folderInfo.isDir())
        return fail(QStringLiteral("%1 is not a folder").arg(folder));
    // The archive file exists from here on, before the folder is listed, so archivePath must lie
    // outside `folder` or the archive would be packed into itself.
    zipFile zip = zipOpen64(QFile::encodeName(archivePath).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return fail(QStringLiteral("cannot create %1").arg(archivePath));

    const QDir root(folderInfo.absoluteFilePath());
    QStringList files;
    // Only files are listed, so empty folders leave no trace in the archive.
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Sorted so that the entry order does not depend on the file system.
    files.sort();

    bool ok = true;
    QString error;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (const QString& path : files) {
        // Names are relative to the folder, so unpacking gives its contents without the folder
        // itself on top.
        const QString relative = root.relativeFilePath(path);
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
            ok = false;
            break;
        }
        QFileInfo info(path);
        zip_fileinfo zi {};
        QDateTime modified = info.lastModified();
        zi.tmz_date.tm_sec = unsigned(modified.time().second());
        zi.tmz_date.tm_min = unsigned(modified.time().minute());
        zi.tmz_date.tm_hour = unsigned(modified.time().hour());
        zi.tmz_date.tm_mday = unsigned(modified.date().day());
        // minizip counts months from 0, as struct tm does: March is 2.
        zi.tmz_date.tm_mon = unsigned(modified.date().month() - 1);
        zi.tmz_date.tm_year = unsigned(modified.date().year());
        // A regular file with mode 0644 in the upper 16 bits, the place where listEntries looks
        // for the file type.
        zi.external_fa = (0100644u << 16);
        const QByteArray name = relative.toUtf8();
        // Bit 11 marks the name as UTF-8, which listEntries tests when reading. The last argument
        // turns on zip64, so an entry may pass 4 GiB, and the negative window size asks for raw
        // deflate, as zip requires.
        int rc = zipOpenNewFileInZip4_64(zip, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
            Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
            0, 0, 1 << 11, 1);
        if (rc != ZIP_OK) {
            error = QStringLiteral("cannot add %1 (%2)").arg(relative).arg(rc);
            ok = false;
            break;
        }
        while (ok) {
            qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0) {
                error = QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
                ok = false;
            } else if (n == 0) {
                break;
            } else if (zipWriteInFileInZip(zip, buffer.constData(), unsigned(n)) != ZIP_OK) {
                error = QStringLiteral("cannot write %1 into the archive").arg(relative);
                ok = false;
            }
        }
        // Closed even after an error; testing `ok` last keeps the first message from being
        // overwritten.
        if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
            error = QStringLiteral("cannot finish %1 in the archive").arg(relative);
            ok = false;
        }
        if (!ok)
            break;
    }
    // Writes the central directory and frees the handle, so it has to run on failure too, before
    // the file is removed below.
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        error = QStringLiteral("cannot finish %1").arg(archivePath);
        ok = false;
    }
    if (!ok) {
        QFile::remove(archivePath);
        return fail(error);
    }
    return true;
}

bool QXZipArchiveHelper::unzipFileAtPathToDestination(const QString& archivePath, const QString& destination)
{
    QString error;
    // With an empty path extract is not called, and the log line then ends without a reason.
    if (archivePath.isEmpty() || destination.isEmpty() || !extract(archivePath, destination, error)) {
        QX_LOG(QStringLiteral("cannot unzip %1 to %2: %3").arg(archivePath, destination, error));
        return false;
    }
    return true;
}

bool QXZipArchiveHelper::zipDocumentAtURL(const QUrl& url)
{
    const QString packagePath = url.toLocalFile();
    const QString tempFolder = platform::temporaryDirectory();
    const QString archivePath = tempFolder + QLatin1Char('/') + platform::uuidString();
    QString error;
    // On failure zipFolderToPath removes its own archive, and the package has not been touched
    // yet.
    if (packagePath.isEmpty() || tempFolder.isEmpty() || !zipFolderToPath(packagePath, archivePath, &error)) {
        QX_LOG(QStringLiteral("zip of %1 to %2 failed: %3; not attempted: replace %1 by %2")
                   .arg(packagePath, archivePath, error));
        return false;
    }
    // The package moves aside first, so that its URL is never empty for long and comes back
    // when the archive cannot take its place.
    const QString asidePath = packagePath + QStringLiteral(".") + platform::uuidString();
    if (!QFile::rename(packagePath, asidePath)) {
        QX_LOG(QStringLiteral("cannot move %1 to %2; not attempted: move %3 to %1").arg(packagePath, asidePath, archivePath));
        QFile::remove(archivePath);
        return false;
    }
    bool placed = QFile::rename(archivePath, packagePath);
    if (!placed) {
        // Across file systems: copy, then drop the temporary archive.
        placed = QFile::copy(archivePath, packagePath);
        if (placed)
            QFile::remove(archivePath);
    }
    if (!placed) {
        QX_LOG(QStringLiteral("cannot move %1 to %2").arg(archivePath, packagePath));
        // A partial copy may be left at this path, and QFile::rename does not overwrite an
        // existing file, so it is cleared before the package moves back.
        QFile::remove(packagePath);
        if (!QFile::rename(asidePath, packagePath))
            QX_LOG(QStringLiteral("cannot move %1 back to %2").arg(asidePath, packagePath));
        return false;
    }
    // The archive is already in place, so a leftover folder is only logged and the call still
    // succeeds.
    if (!QDir(asidePath).removeRecursively())
        QX_LOG(QStringLiteral("cannot remove %1").arg(asidePath));
    return true;
}

QUrl QXZipArchiveHelper::unzipDocumentAtURL(const QUrl& url)
{
    const QString tempFolder = platform::temporaryDirectory();
    if (tempFolder.isEmpty())
        return QUrl();
    const QString folder = tempFolder + QLatin1Char('/') + platform::uuidString();
    // A URL that is not a local file gives an empty path, which is refused there.
    if (!unzipFileAtPathToDestination(url.toLocalFile(), folder)) {
        QDir(folder).removeRecursively();
        return QUrl();
    }
    // Remembered only after success. The caller can end its life early with
    // removeUnzippedDocumentAtURL; otherwise it goes at exit.
    rememberUnzippedFolder(folder);
    return QUrl::fromLocalFile(folder);
}

bool QXZipArchiveHelper::removeUnzippedDocumentAtURL(const QUrl& folderUrl)
{
    const QString folder = folderUrl.toLocalFile();
    {
        std::lock_guard lock(unzippedMutex);
        // Only folders handed out by unzipDocumentAtURL are deleted, so the URL must lead to
        // exactly the same path. Erasing under the lock lets one of two competing calls win; the
        // other gets false.
        if (unzippedFolders.erase(folder) == 0)
            return false;
    }
    return QDir(folder).removeRecursively();
}
