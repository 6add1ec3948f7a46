#pragma once

// Writes and restores the document's history states: each state file holds the layer
// states of the processor's top-level layers, in order.

#include "core/ImageProcessing/History/QXHistoryManagerDelegate.h"

#include <memory>

class QXImageProcessorProtocol;

class QXDocumentHistoryDelegate : public QXHistoryManagerDelegate {
public:
    explicit QXDocumentHistoryDelegate(std::weak_ptr<QXImageProcessorProtocol> processor) : processor_(std::move(processor)) { }

    void historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid) override;

    static QString statePath(QXHistoryManagerProtocol& manager, const QString& uuid);

private:
    std::weak_ptr<QXImageProcessorProtocol> processor_;
};
