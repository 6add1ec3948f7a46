/*
 * Tries the folders in the order QXSBundle lists them. A resource is looked up in each folder
 * until found, so it may come from a later folder than the one resourcesPath answers.
 */
#include "core/Helpers/QXAppBundle.h"
#include "frameworks/QXSBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString QXAppBundle::resourcesPath()
{
    for (const QString& folder : QXSBundle::resourceFolders())
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder);
    return QString();
}

QString QXAppBundle::pathForResource(const QString& name, const QString& type)
{
    const QString file = type.isEmpty() ? name : QStringLiteral("%1.%2").arg(name, type);
    for (const QString& folder : QXSBundle::resourceFolders()) {
        const QString path = QDir(folder).filePath(file);
        if (QFileInfo(path).isFile())
            return QDir::cleanPath(path);
    }
    return QString();
}
