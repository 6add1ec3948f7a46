/*
 * Keeps one binary property list per history entry, acting as the history manager's delegate.
 * Saving serialises the processor's layers into the file named after the uuid and answers with a
 * state hash; restoring reads that same path and applies the states to the layers by position;
 * removing deletes the file. The processor is held weakly, so saving and restoring lock it first
 * and answer nullopt when it is gone.
 */
#include "app/Application/Document/QXDocumentHistoryDelegate.h"

#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "core/Model/Entities/QXLayerState.h"
#include "platform/PropertyList.h"

#include <QFile>

namespace {
const QString kLayersKey = QStringLiteral("LayersStates");
}

QString QXDocumentHistoryDelegate::statePath(QXHistoryManagerProtocol& manager, const QString& uuid)
{
    return manager.historyPath() + QLatin1Char('/') + uuid + QStringLiteral(".state");
}

void QXDocumentHistoryDelegate::historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
    const QString& uuid, const QXHistoryStateCompletionHandler& handler)
{
    const auto processor = processor_.lock();
    if (!processor || uuid.isEmpty()) {
        if (handler)
            handler(std::nullopt);
        return;
    }
    QVariantList layers;
    for (const auto& layer : processor->layers()) {
        if (const auto state = QXLayerState::stateWithLayer(layer))
            layers.append(state->serialize());
    }
    const bool written = platform::writePropertyListFile(statePath(manager, uuid), QVariantMap {{kLayersKey, layers}},
        platform::PropertyListFormat::Binary);
    // The hash goes out only when the file was written, so a failed write reaches the handler as
    // nullopt.
    if (handler)
        handler(written ? std::optional<QVariantMap>(QVariantMap {{kQXHistoryHashKey, processor->stateHashWithCropInfo(true)}})
                        : std::nullopt);
}

void QXDocumentHistoryDelegate::historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
    const QString& uuid, const QXHistoryStateCompletionHandler& handler)
{
    const auto processor = processor_.lock();
    const QVariant state = uuid.isEmpty() || !processor ? QVariant() : platform::readPropertyListFile(statePath(manager, uuid));
    // An empty uuid, a vanished processor and a file that yields no map all end here, before a
    // layer is touched.
    if (state.typeId() != QMetaType::QVariantMap) {
        if (handler)
            handler(std::nullopt);
        return;
    }
    const QVariantList saved = state.toMap().value(kLayersKey).toList();
    const auto layers = processor->layers();
    // Pairs by index and stops at the shorter list: with 3 saved states and 2 layers, the third
    // state is ignored.
    for (qsizetype i = 0; i < saved.size() && i < layers.size(); ++i) {
        if (const auto layerState = QXLayerState::stateWithDicForLayer(saved.at(i).toMap(), nullptr))
            layerState->updateLayer(layers.at(i));
    }
    // The empty map means success; nullopt is the failure answer.
    if (handler)
        handler(QVariantMap());
}

void QXDocumentHistoryDelegate::historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid)
{
    if (!uuid.isEmpty())
        QFile::remove(statePath(manager, uuid));
}
