#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class QXHistoryManagerProtocol;

// Lists the resource files that a history state names.
class QXClearHistoryHelper {
public:
    // The file names that "<historyPath>/<uuid>.state" names through textures, masks and
    // parameter files, in order, duplicates kept; nothing when the file cannot be read.
    static std::optional<QStringList> allTexturesFromStateUUIDHistoryPathHistoryManager(const QString& uuid,
        const QString& historyPath,
        QXHistoryManagerProtocol* manager);
    static std::optional<QStringList> allTexturesFromStateUUIDHistoryPath(const QString& uuid, const QString& historyPath)
    {
        return allTexturesFromStateUUIDHistoryPathHistoryManager(uuid, historyPath, nullptr);
    }
    // Every descendant layer state, children before grandchildren.
    static QVariantList allSublayersForLayers(const QVariantList& layers);
};
