/*
 * Takes the look and look-pack extensions from the application's Info.plist at first use and
 * answers from that copy afterwards. The public functions all go through extensions(), which also
 * fills a list that stayed empty. Both lists therefore hold at least one entry, and the first one
 * is the extension given out where a single one is wanted.
 */
#include "core/Services/QXPresetConstants.h"

#include "core/Helpers/QXAppBundle.h"
#include "platform/PropertyList.h"

#include <QVariantList>
#include <QVariantMap>

#include <mutex>

namespace {

struct Extensions {
    QStringList looks;
    QStringList packs;
};

QStringList extensionsOf(const QVariantMap& type)
{
    QStringList out;
    // A missing key, a non-string or an empty string adds nothing; a list that ends up empty gets
    // the built-in extension later.
    for (const QVariant& extension : type.value(QStringLiteral("CFBundleTypeExtensions")).toList())
        if (extension.typeId() == QMetaType::QString && !extension.toString().isEmpty())
            out << extension.toString();
    return out;
}

const Extensions& extensions()
{
    static std::once_flag once;
    static Extensions shared;
    // Threads that arrive during the first read wait for it. Afterwards the lists are only read,
    // so the reference can be handed out without a lock.
    std::call_once(once, [] {
        const QVariantMap info = platform::readPropertyListFile(QXAppBundle::pathForResource(QStringLiteral("Info"), QStringLiteral("plist"))).toMap();
        for (const QVariant& item : info.value(QStringLiteral("CFBundleDocumentTypes")).toList()) {
            const QVariantMap type = item.toMap();
            const QString name = type.value(QStringLiteral("CFBundleTypeName")).toString();
            // Only the end of the type name counts: "My Look Pack" fills packs, "My Look" fills
            // looks. A later type with the same ending replaces the earlier list.
            if (name.endsWith(QStringLiteral("Look Pack")))
                shared.packs = extensionsOf(type);
            else if (name.endsWith(QStringLiteral("Look")))
                shared.looks = extensionsOf(type);
        }
        // The extensions the system has always written, should the declaration be missing.
        if (shared.looks.isEmpty())
            shared.looks << QStringLiteral("hlxlook");
        if (shared.packs.isEmpty())
            shared.packs << QStringLiteral("qxhelpack");
    });
    return shared;
}

} // namespace

QString QXPresetConstants::presetFileExtension()
{
    return extensions().looks.value(0);
}

QString QXPresetConstants::presetPackFileExtension()
{
    return extensions().packs.value(0);
}

QStringList QXPresetConstants::allowedPresetFileExtensions()
{
    return extensions().looks;
}

QStringList QXPresetConstants::allowedPresetPackFileExtensions()
{
    return extensions().packs;
}

bool QXPresetConstants::isAllowedPresetFileExtension(const QString& extension)
{
    return stringArrayContentsString(allowedPresetFileExtensions(), extension);
}

bool QXPresetConstants::isAllowedPresetPackFileExtension(const QString& extension)
{
    return stringArrayContentsString(allowedPresetPackFileExtensions(), extension);
}

bool QXPresetConstants::stringArrayContentsString(const QStringList& list, const QString& string)
{
    return list.contains(string, Qt::CaseSensitive);
}
