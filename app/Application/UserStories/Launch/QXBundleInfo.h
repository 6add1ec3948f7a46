#pragma once

// The application's information dictionary ("Info.plist" of the resources): identity and the
// declared document types.

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

inline const QString kQXImageDocumentTypeName = QStringLiteral("ImageType");

class QXBundleInfo {
public:
    // The dictionary, read once; empty when the file is missing or damaged.
    static const QVariantMap& infoDictionary();
    static QString stringForKey(const QString& key);
    // "CFBundleDocumentTypes".
    static QVariantList documentTypes();
    // The extensions of one declared type, in lower case; empty when the type is unknown.
    static QStringList extensionsForType(const QString& typeName);
    // The declared type of a file by its extension (case ignored); empty when none.
    static QString typeForPath(const QString& path);
    // Every declared extension but the look pack's, in declaration order (duplicates kept).
    static QStringList openableExtensions();
    // Whether the extension (case ignored) is one of openableExtensions().
    static bool isOpenableExtension(const QString& extension);
};

// The sample images kept in the resources.
class QXSampleImages {
public:
    static QString folderPath();
    // The image files of the folder (declared image extensions, no hidden files), by name.
    static QStringList imagePaths() { return imagePathsInFolder(folderPath()); }
    static QStringList imagePathsInFolder(const QString& folder);
};
