#include "core/Helpers/QXAppBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QStringList candidateFolders()
{
    QStringList folders;
    const QString fromEnvironment = qEnvironmentVariable("HELIANT_RESOURCES_DIR");
    if (!fromEnvironment.isEmpty())
        folders << fromEnvironment;
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        folders << QDir(appDir).filePath(QStringLiteral("../share/heliant-hdr")) << QDir(appDir).filePath(QStringLiteral("resources"));
    }
#ifdef HELIANT_BUILD_RESOURCES_DIR
    folders << QStringLiteral(HELIANT_BUILD_RESOURCES_DIR);
#endif
    return folders;
}
} // namespace

QString QXAppBundle::resourcesPath()
{
    for (const QString& folder : candidateFolders())
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder);
    return QString();
}

QString QXAppBundle::pathForResource(const QString& name, const QString& type)
{
    const QString file = type.isEmpty() ? name : QStringLiteral("%1.%2").arg(name, type);
    for (const QString& folder : candidateFolders()) {
        const QString path = QDir(folder).filePath(file);
        if (QFileInfo(path).isFile())
            return QDir::cleanPath(path);
    }
    return QString();
}
