/*
 * Makes one processor repeat the layer changes of another. syncWithProcessor() pairs the two layer
 * lists by position and subscribes to the source; from then on each notification is turned into
 * the same change here. The pairing is the invariant: layer i here follows layer i of the source,
 * so indexes in a notification can be used on both lists. A change that cannot be repeated marks
 * this processor invalid instead of leaving the lists out of step.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Processor/QXImageProcessorNotifications.h"
#include "platform/Log.h"

#include <algorithm>

namespace {

// Gives the indexes in ascending order without repeats, so {3, 1, 3} becomes {1, 3}. The order
// lets added layers be inserted from the bottom up, and dropping repeats keeps a layer from being
// added or collected twice.
QXIndexSet sortedIndexes(const QVariant& value)
{
    QXIndexSet indexes = value.value<QXIndexSet>();
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

} // namespace

// Both lists must have the same length and each pair must accept the sync, the initial layers
// included. The subscription changes only after all checks pass; on false the previous source is
// still followed, though layers checked before the failing one have already been synced.
bool QXKordProcessor::syncWithProcessor(const std::shared_ptr<QXKordProcessor>& source)
{
    if (!source)
        return false;
    const QXLayerList theirs = source->layers();
    if (theirs.size() != layers_.size())
        return false;
    if (!initialLayer_ || !initialLayer_->syncWithLayer(source->initialLayer()))
        return false;
    for (qsizetype i = 0; i < layers_.size(); ++i)
        if (!layers_.at(i)->syncWithLayer(theirs.at(i)))
            return false;
    cancelProcessingQueue();
    // Uses the old source, so it has to run before syncProcessor_ is overwritten. When the same
    // source is passed again, this also prevents a second set of registrations.
    stopObservingNotificationsFromImageProcessor(syncProcessor());
    syncProcessor_ = source;
    observeNotificationsFromImageProcessor(source);
    return true;
}

void QXKordProcessor::observeNotificationsFromImageProcessor(const std::shared_ptr<QXKordProcessor>& source)
{
    if (!source)
        return;
    // Registered for this source object, so the same notifications from other processors are not
    // delivered here. Moved layers and moved filters share one handler, since both get the same
    // response.
    platform::NotificationCenter::defaultCenter().addObservers(shared_from_this(), platform::NotificationObject(source.get()),
        {
            {kQXImageProcessorLayersListDidChange, &QXKordProcessor::layersListDidChange},
            {kQXImageProcessorActiveLayerDidChange, &QXKordProcessor::activeLayerDidChange},
            {kQXImageProcessorImageOrientationDidChange, &QXKordProcessor::imageOrientationDidChange},
            {kQXImageProcessorLayersArrangementDidChange, &QXKordProcessor::layerArrangementDidChange},
            {kQXImageProcessorFiltersArrangementDidChange, &QXKordProcessor::layerArrangementDidChange},
            {kQXImageProcessorDidClearKordCache, &QXKordProcessor::didClearKordCache},
        });
}

void QXKordProcessor::stopObservingNotificationsFromImageProcessor(const std::shared_ptr<QXKordProcessor>& source)
{
    if (!source)
        return;
    platform::NotificationCenter::defaultCenter().removeObserver(this, QString(), platform::NotificationObject(source.get()));
}

// Handles either added or removed layers. Additions are looked at first and end the call, and a
// notification that names neither marks the processor invalid because the change is unknown.
void QXKordProcessor::layersListDidChange(const platform::Notification& notification)
{
    auto source = syncProcessor();
    if (!source) {
        QX_LOG(QStringLiteral("Error: Sync processor should not be nil."));
        setInvalid(true);
        return;
    }
    const QVariantMap& info = notification.userInfo;
    if (info.contains(kQXImageProcessorAddedLayersIndexes)) {
        const QXLayerList theirs = source->layers();
        // The indexes are positions in the source's list after the addition. If [a, c] became [a,
        // b, c, d] with indexes 1 and 3, b goes in at 1 first, and only then is 3 the right place
        // for d.
        for (qint64 index : sortedIndexes(info.value(kQXImageProcessorAddedLayersIndexes))) {
            if (index < 0 || index >= theirs.size()) {
                QX_LOG(QStringLiteral("Error: Invalid index."));
                setInvalid(true);
                return;
            }
            const auto& sourceLayer = theirs.at(index);
            if (!sourceLayer->isAdjustmentLayer()) {
                QX_LOG(QStringLiteral("Error: Should be adjustment layer."));
                setInvalid(true);
                return;
            }
            // Creates a new layer of the same class; its settings arrive through syncWithLayer()
            // below.
            auto layer = QXIPLayerFactory::layerWithClassOfLayer(*sourceLayer);
            if (!layer) {
                setInvalid(true);
                return;
            }
            const bool followed = layer->syncWithLayer(sourceLayer);
            // At the source's position, so that layer i keeps following source layer i.
            addLayerToIndex(layer, std::min<qsizetype>(index, layers_.size()));
            // Checked after the insertion, so the list keeps the source's length even when the new
            // layer could not follow its partner.
            if (!followed) {
                setInvalid(true);
                return;
            }
        }
        return;
    }
    if (info.contains(kQXRemovedLayersIndexes)) {
        // Layers are collected before any is removed, because each removal shifts the ones behind
        // it. For [a, b, c, d] and indexes 1 and 2 this picks b and c; removing by index in turn
        // would take b and then d. A bad index also returns before anything has been removed.
        QXLayerList collected;
        for (qint64 index : sortedIndexes(info.value(kQXRemovedLayersIndexes))) {
            if (index < 0 || index >= layers_.size()) {
                QX_LOG(QStringLiteral("Error: Invalid index."));
                setInvalid(true);
                return;
            }
            collected.append(layers_.at(index));
        }
        for (const auto& layer : collected)
            removeLayer(layer);
        return;
    }
    setInvalid(true);
}

void QXKordProcessor::activeLayerDidChange(const platform::Notification&)
{
    auto source = syncProcessor();
    if (!source) {
        QX_LOG(QStringLiteral("Error: Sync processor should not be nil."));
        setInvalid(true);
        return;
    }
    // Translates the active layer by position, since the two processors hold different layer
    // objects. The index is -1 when the source's active layer is not in its list, and then there
    // is no partner to choose.
    const qsizetype index = source->layers().indexOf(source->activeLayer());
    if (index < 0) {
        QX_LOG(QStringLiteral("Error: Invalid situation."));
        setInvalid(true);
        return;
    }
    if (index < layers_.size()) {
        setActiveLayer(layers_.at(index));
    } else {
        QX_LOG(QStringLiteral("Error: Invalid index."));
        setInvalid(true);
    }
}

void QXKordProcessor::imageOrientationDidChange(const platform::Notification&)
{
    if (auto source = syncProcessor())
        setOrientation(source->orientation());
}

// A new order breaks the pairing by position and is not repeated here, so the processor becomes
// invalid. The object is compared with the current source, so a notification from a former source
// is ignored.
void QXKordProcessor::layerArrangementDidChange(const platform::Notification& notification)
{
    auto source = syncProcessor();
    if (source && notification.object == platform::NotificationObject(source.get()))
        setInvalid(true);
}

// Keeps this engine cache in step with the source's. It does not touch the layer pairing, so
// validity is unaffected.
void QXKordProcessor::didClearKordCache(const platform::Notification& notification)
{
    auto source = syncProcessor();
    if (source && notification.object == platform::NotificationObject(source.get()))
        clearKordCache();
}
