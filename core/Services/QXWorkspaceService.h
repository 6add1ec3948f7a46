#pragma once

#include "core/Model/Entities/QXWorkspace.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class QXImageProcessorProtocol;

// What the panel lists of a workspace; each key's value equals its name.
inline const QString QXWorkspaceInfoNameKey = QStringLiteral("QXWorkspaceInfoNameKey");
inline const QString QXWorkspaceInfoIdKey = QStringLiteral("QXWorkspaceInfoIdKey");
inline const QString QXWorkspaceInfoLayersKey = QStringLiteral("QXWorkspaceInfoLayersKey");

inline const QString kQXWorkspaceFileExtension = QStringLiteral("cvws");
inline const QString kQXEmptyWorkspaceIdentifier = QStringLiteral("empty");
inline const QString kQXDefaultWorkspaceIdentifier = QStringLiteral("default");

using QXWorkspacePtr = std::shared_ptr<QXWorkspace>;
using QXWorkspaceList = QList<QXWorkspacePtr>;

// Lists, loads, saves, deletes and repairs workspace files, and keeps the default.
// User workspaces are "<container>/Workspaces/<name>.cvws"; built-in ones are the files of
// "BundleWorkspaces" in the resources.
class QXWorkspaceService {
public:
    static void reloadLocalWorkspaceInfos();
    static QXWorkspacePtr createWithNameLayers(const QString& name, const QXLayerList& layers);
    // Writes the workspace atomically to the file of its name, replacing the file of a
    // workspace of the same name. A different name that maps to the same file name ("a/b"
    // and "a_b") gets a file of its own, "<file name> <n>.cvws".
    static bool save(const std::shared_ptr<QXWorkspaceModelProtocol>& workspace);
    static void deleteById(const QString& identifier);
    static QXWorkspaceList loadFromBundleForProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor);
    static QXWorkspaceList loadFromLocaleForProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor);
    static QXWorkspacePtr loadEmptyWorkspace();
    static QXWorkspacePtr loadWorkspaceWithIdentifierForProcessor(const QString& identifier,
        const std::shared_ptr<QXImageProcessorProtocol>& processor);
    static QXWorkspacePtr loadBundleWorkspaceWithIdentifierForProcessor(const QString& identifier,
        const std::shared_ptr<QXImageProcessorProtocol>& processor);
    // "empty" when none is stored; moves an older setting of the user defaults first.
    static QString defaultWorkspaceId();
    static bool saveDefaultWorkspaceByIdentifier(const QString& identifier);
    static QXWorkspacePtr loadDefaultWorkspaceForProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor);
    static void resetActiveLayerToDefaultWorkspaceInProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor);
    static void showFolder();
    static QVariantList bundleWorkspaceInfos();
    static QVariantList localWorkspaceInfos();

    // The folder of user workspaces and the default file.
    static QString workspacesPath();
    static QString defaultWorkspacePlistPath();
    // The built-in dictionaries, read once, in "Order".
    static QVariantList loadedBundleWorkspaceDictionaries();
    // The user dictionaries, migrated and repaired, in listing order (read at every call).
    static QVariantList loadLocalWorkspaceDictionaries();
    static QVariantMap dictionaryForWorkspaceWithId(const QString& identifier);
    static QStringList bundleWorkspaceIdentifiers();
    // The file name (without folder and extension) a workspace name maps to.
    static QString fileNameForWorkspaceName(const QString& name);
};
