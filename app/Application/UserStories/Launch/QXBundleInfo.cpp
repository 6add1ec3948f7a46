/*
 * Answers questions about the application's identity and file types from one parsed property list,
 * and finds the sample images by the same declarations. The lookups go through infoDictionary(),
 * so without the list they answer empty instead of failing. Extensions are compared in lower case
 * on both sides.
 */
#include "app/Application/UserStories/Launch/QXBundleInfo.h"

#include "core/Helpers/QXAppBundle.h"
#include "core/Services/QXPresetConstants.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>

const QVariantMap& QXBundleInfo::infoDictionary()
{
    // The static is filled on the first call, and C++ guarantees that this happens once even with
    // several threads. An empty result is kept too, so a file that appears later is not noticed
    // before a restart.
    static const QVariantMap info = [] {
        const QString path = QXAppBundle::pathForResource(QStringLiteral("Info"), QStringLiteral("plist"));
        if (path.isEmpty())
            return QVariantMap();
        platform::Error error;
        const QVariant value = platform::readPropertyListFile(path, &error);
        return value.toMap();
    }();
    return info;
}

QString QXBundleInfo::stringForKey(const QString& key)
{
    return infoDictionary().value(key).toString();
}

QVariantList QXBundleInfo::documentTypes()
{
    return infoDictionary().value(QStringLiteral("CFBundleDocumentTypes")).toList();
}

QStringList QXBundleInfo::extensionsForType(const QString& typeName)
{
    for (const QVariant& entry : documentTypes()) {
        const QVariantMap type = entry.toMap();
        // The first entry with this name decides; a later entry of the same name adds nothing.
        if (type.value(QStringLiteral("CFBundleTypeName")).toString() != typeName)
            continue;
        QStringList extensions;
        for (const QVariant& extension : type.value(QStringLiteral("CFBundleTypeExtensions")).toList())
            extensions << extension.toString().toLower();
        return extensions;
    }
    return {};
}

QString QXBundleInfo::typeForPath(const QString& path)
{
    // suffix() is the part after the last dot: IMG.1.JPG gives jpg. When two types declare the
    // same extension, the one declared first wins.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension.isEmpty())
        return QString();
    for (const QVariant& entry : documentTypes()) {
        const QVariantMap type = entry.toMap();
        for (const QVariant& candidate : type.value(QStringLiteral("CFBundleTypeExtensions")).toList())
            if (candidate.toString().toLower() == extension)
                return type.value(QStringLiteral("CFBundleTypeName")).toString();
    }
    return QString();
}

QStringList QXBundleInfo::openableExtensions()
{
    // Only the comparison is in lower case; the answer keeps the spelling of the property list.
    const QString pack = QXPresetConstants::presetPackFileExtension().toLower();
    QStringList extensions;
    for (const QVariant& entry : documentTypes())
        for (const QVariant& extension : entry.toMap().value(QStringLiteral("CFBundleTypeExtensions")).toList())
            if (extension.toString().toLower() != pack)
                extensions << extension.toString();
    return extensions;
}

bool QXBundleInfo::isOpenableExtension(const QString& extension)
{
    // The extension comes without its dot, as QFileInfo::suffix() gives it.
    const QString wanted = extension.toLower();
    if (wanted.isEmpty())
        return false;
    for (const QString& candidate : openableExtensions())
        if (candidate.toLower() == wanted)
            return true;
    return false;
}

QString QXSampleImages::folderPath()
{
    return QDir(QXAppBundle::resourcesPath()).filePath(QStringLiteral("SampleImages"));
}

QStringList QXSampleImages::imagePathsInFolder(const QString& folder)
{
    const QStringList images = QXBundleInfo::extensionsForType(kQXImageDocumentTypeName);
    QStringList paths;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The name test also drops dot files on systems where a leading dot does not make a file
        // hidden.
        if (entry.isHidden() || entry.fileName().startsWith(QLatin1Char('.')))
            continue;
        if (images.contains(entry.suffix().toLower()))
            paths << entry.absoluteFilePath();
    }
    return paths;
}
