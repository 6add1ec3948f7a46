#pragma once

#include <QString>
#include <QStringList>

// Small file helpers; failures answer false or an empty list.
class FileManagerAdditions {
public:
    // False when nothing exists at the path, else whether it was removed.
    static bool removeIfExistsAtPath(const QString& path);
    // Makes the folder with its missing parents.
    static bool createDirectoryAtPath(const QString& path);
    // Files at any depth under `path` whose extension is one of `allowedFileTypes` (exact case);
    // `path` itself when it is such a file.
    static QStringList filePathsInDirectory(const QString& path, const QStringList& allowedFileTypes);
};
