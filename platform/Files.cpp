/*
 * Finds the folders the program works in and offers small helpers for names, hashes and writing
 * files. The container and temporary folders are created on request, and an empty string means
 * failure. createDirectory and writeFileAtomically instead return false and describe the failure
 * through setError.
 */
#include "platform/Files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace platform {

QString appGroupContainerDirectory(const QString& groupIdentifier)
{
    // When set, the variable names the container itself and groupIdentifier is not looked at.
    QString path = qEnvironmentVariable("HELIANT_CONTAINER_DIR");
    if (path.isEmpty()) {
        // The identifier must be a single path component; a separator or ".." could lead out of
        // the data folder.
        if (groupIdentifier.isEmpty() || groupIdentifier.contains(QLatin1Char('/'))
            || groupIdentifier.contains(QLatin1Char('\\')) || groupIdentifier == QLatin1String(".")
            || groupIdentifier == QLatin1String(".."))
            return QString();
        path = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(groupIdentifier);
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(path))
        return QString();
    return QDir::cleanPath(path);
}

QString applicationSupportDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}

QString temporaryDirectory()
{
    // QDir::tempPath() is empty when TMPDIR names a folder that does not exist yet: make it.
    // Empty when TMPDIR names a folder that cannot be made; callers treat that as failure.
    const QString wanted = qEnvironmentVariable("TMPDIR");
    if (!wanted.isEmpty())
        return QDir().mkpath(wanted) ? QDir::cleanPath(QFileInfo(wanted).absoluteFilePath()) : QString();
    return QDir::cleanPath(QDir::tempPath());
}

QString uuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString md5Hex(const QByteArray& bytes)
{
    // Gives 32 lower-case hex digits, also for empty input.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool createDirectory(const QString& path, Error* error)
{
    if (path.isEmpty())
        return setError(error, kFileErrorDomain, 1, QStringLiteral("no folder path"));
    // Checked first so that a file in the way gets its own code, 2, instead of the general 3.
    QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return setError(error, kFileErrorDomain, 2, QStringLiteral("%1 exists and is not a folder").arg(path));
    if (!QDir().mkpath(path))
        return setError(error, kFileErrorDomain, 3, QStringLiteral("cannot create folder %1").arg(path));
    return true;
}

bool isPlainFileName(const QString& name)
{
    // Accepts "a.txt" and refuses "a/b". Backslashes are refused on every platform.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, Error* error)
{
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure leaves
    // the earlier content in place. The parent folder must already exist.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return setError(error, kFileErrorDomain, 4, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // After a short write commit() is skipped, and the destructor discards the temporary file.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return setError(error, kFileErrorDomain, 4, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

} // namespace platform
