#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QXHistoryManagerProtocol;

// Called once with the state's dictionary on success, with nothing on failure.
using QXHistoryStateCompletionHandler = std::function<void(const std::optional<QVariantMap>& result)>;

inline const QString kQXHistoryCropDescriptionKey = QStringLiteral("CropDescription");
inline const QString kQXHistoryDictionaryOrientationKey = QStringLiteral("kQXHistoryDictionaryOrientationKey");
inline const QString kQXHistoryHashKey = QStringLiteral("Hash");

// Writes, restores and removes the state files "<uuid>.state" of a history. Every
// operation calls its completion handler before it returns.
class QXHistoryManagerDelegate {
public:
    virtual ~QXHistoryManagerDelegate() = default;

    // Writes the live edit as the state of `uuid`. The handler may be empty (a resave). The
    // result may hold "CropDescription", "kQXHistoryDictionaryOrientationKey" and "Hash".
    virtual void historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
        const QString& uuid,
        const QXHistoryStateCompletionHandler& handler)
        = 0;
    // Makes the state of `uuid` the live edit; a null uuid when the level has no step.
    virtual void historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler)
        = 0;
    // Deletes the state of `uuid` and the resources no other step names.
    virtual void historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid) = 0;
    // The resource file names the state of `uuid` names; nothing when the delegate does not
    // answer this operation.
    virtual std::optional<QStringList> historyManagerAllTexturesFromStateUUID(QXHistoryManagerProtocol& manager,
        const QString& uuid)
    {
        Q_UNUSED(manager);
        Q_UNUSED(uuid);
        return std::nullopt;
    }
};
