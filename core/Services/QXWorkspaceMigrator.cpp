/*
 * Renames the property lists lying directly in a folder to the workspace extension, named after
 * the workspace stored inside.
 */
#include "core/Services/QXWorkspaceMigrator.h"

#include "core/Services/QXWorkspaceService.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void QXWorkspaceMigrator::migrateWithPath(const QString& path)
{
    QXWorkspaceMigrator(path).migrate();
}

void QXWorkspaceMigrator::migrate()
{
    const QDir folder(path_);
    if (path_.isEmpty() || !folder.exists())
        return;
    // The list is taken before the first rename, so renamed files are not met again.
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& file : files) {
        const QFileInfo info(folder.filePath(file));
        if (info.suffix().toLower() != QStringLiteral("plist"))
            continue;
        const QVariant content = platform::readPropertyListFile(info.filePath());
        const QString storedName = content.toMap().value(kQXWorkspaceNameKey).toString();
        // Without a stored name the file keeps its own: "Old.plist" stays "Old".
        const QString name = storedName.isEmpty() ? info.completeBaseName() : QXWorkspaceService::fileNameForWorkspaceName(storedName);
        QString target = QStringLiteral("%1/%2.%3").arg(path_, name, kQXWorkspaceFileExtension);
        // If "Edit" exists, "Edit 1" is tried, then "Edit 2", until a name is free.
        for (qint64 n = 1; QFileInfo::exists(target); ++n)
            target = QStringLiteral("%1/%2 %3.%4").arg(path_, name).arg(n).arg(kQXWorkspaceFileExtension);
        QFile::rename(info.filePath(), target);
    }
}
