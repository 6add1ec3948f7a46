#pragma once

// Writes and restores the document's history states: each state file holds the layer
// states of the processor's top-level layers, in order.

#include "core/ImageProcessing/History/QXHistoryManagerDelegate.h"

#include <QStringList>

#include <functional>
#include <memory>

class QXImageProcessorProtocol;

class QXDocumentHistoryDelegate : public QXHistoryManagerDelegate {
public:
    // `originalImagePath` names the document's original, whose cached copy every state needs.
    QXDocumentHistoryDelegate(std::weak_ptr<QXImageProcessorProtocol> processor, std::function<QString()> originalImagePath)
        : processor_(std::move(processor)), originalImagePath_(std::move(originalImagePath))
    {
    }

    void historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid) override;
    // The textures and masks the layer states name, and the cached original.
    std::optional<QStringList> historyManagerAllTexturesFromStateUUID(QXHistoryManagerProtocol& manager, const QString& uuid) override;

    static QString statePath(QXHistoryManagerProtocol& manager, const QString& uuid);

private:
    std::weak_ptr<QXImageProcessorProtocol> processor_;
    std::function<QString()> originalImagePath_;
};
