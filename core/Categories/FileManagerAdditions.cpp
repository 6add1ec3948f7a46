/*
 * Removes paths, creates folders and collects files by extension, walking folders recursively in
 * name order.
 */
#include "core/Categories/FileManagerAdditions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool FileManagerAdditions::removeIfExistsAtPath(const QString& path)
{
    QFileInfo info(path);
    // exists() follows links, so a dangling link shows up only through isSymLink().
    if (path.isEmpty() || (!info.exists() && !info.isSymLink()))
        return false;
    // A link to a folder goes to QFile::remove, which deletes the link and leaves its target
    // alone.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool FileManagerAdditions::createDirectoryAtPath(const QString& path)
{
    return !path.isEmpty() && QDir().mkpath(path);
}

QStringList FileManagerAdditions::filePathsInDirectory(const QString& path, const QStringList& allowedFileTypes)
{
    QFileInfo info(path);
    // Linked folders are not entered, which also keeps a link to a parent from recursing forever.
    if (info.isDir() && !info.isSymLink()) {
        const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDir::Name);
        if (!entries.isEmpty()) {
            QStringList found;
            for (const QString& entry : entries)
                found += filePathsInDirectory(path + QLatin1Char('/') + entry, allowedFileTypes);
            return found;
        }
    }
    QString extension = info.fileName().contains(QLatin1Char('.')) ? info.suffix() : QString();
    if (!extension.isEmpty() && allowedFileTypes.contains(extension, Qt::CaseSensitive))
        return {path};
    return {};
}
