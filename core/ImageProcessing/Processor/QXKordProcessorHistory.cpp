/*
 * Saves the layer stack, crop and orientation as one property-list file per UUID, restores such a
 * file onto the live processor, and removes it together with the textures that the manager's other
 * states do not use. Saving, restoring and removing go ahead when the calling manager is the one
 * held here. A restore sets orientation, crop and initial layer first, then reconciles layers_
 * index by index against the stored list and trims the surplus. Live layer objects are kept where
 * their identifier or type allows it, and an unreadable file leaves the edit untouched.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/History/QXClearHistoryHelper.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/Model/Entities/QXLayerState.h"
#include "frameworks/QXAdditions.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <limits>
#include <typeinfo>

namespace {

const QString kStateCropKey = QStringLiteral("CropDescription");
const QString kStateInitialLayerKey = QStringLiteral("InitialLayerDictionary");
const QString kStateActiveLayerKey = QStringLiteral("ActiveLayerIndex");
const QString kStateLayersKey = QStringLiteral("Layers");
const QString kStateIdentifierKey = QStringLiteral("Identifier");
const QString kStateTexturePathKey = QStringLiteral("TexturePath");
// Stands for "no active layer" in a stored state. It is larger than a real index, so on restore it
// matches no layer and must not be shifted like one.
constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();

// No folder part, no "." or "..": the name of a file directly inside a folder.
QString statePath(const QXHistoryManagerProtocol& manager, const QString& uuid)
{
    return QStringLiteral("%1/%2.%3").arg(manager.historyPath(), uuid, QStringLiteral("state"));
}

// A plain name whose file lies directly inside the resources folder.
bool isResourceName(const QXHistoryManagerProtocol& manager, const QString& name)
{
    if (!platform::isPlainFileName(name))
        return false;
    const QString folder = QDir::cleanPath(manager.resourcesPath());
    // Both sides are made absolute before comparing, so a relative resources path still matches.
    // The name passes when its parent folder is exactly the resources folder, not a folder below
    // it.
    return QFileInfo(QDir(folder).filePath(name)).absolutePath() == QFileInfo(folder).absoluteFilePath();
}

// Resource names inside a layer-state dictionary that are no plain names of the resources
// folder are dropped, with their sub-states' alike: the layers would read files by them.
QVariantMap withResourceNamesChecked(const QXHistoryManagerProtocol& manager, QVariantMap layer)
{
    for (const QString& key : {QStringLiteral("HistoryTextureName"), QStringLiteral("HistoryMaskName")}) {
        if (!layer.contains(key))
            continue;
        const QString name = layer.value(key).toString();
        if (!isResourceName(manager, name)) {
            QX_LOG(QStringLiteral("a history state names the resource \"%1\" outside the resources folder").arg(name));
            layer.remove(key);
        }
    }
    const QString sublayersKey = QStringLiteral("SubLayersStates");
    if (layer.contains(sublayersKey)) {
        QVariantList sublayers;
        // Recurses because sublayer states have the same shape and may hold further sublayers. The
        // list is rebuilt and put back, since toList() hands out a copy.
        for (const QVariant& entry : layer.value(sublayersKey).toList())
            sublayers.append(withResourceNamesChecked(manager, entry.toMap()));
        layer.insert(sublayersKey, sublayers);
    }
    return layer;
}

bool isMap(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

// The read dictionary when its keys have the types a state file gives them.
std::optional<QVariantMap> readState(const QString& path)
{
    platform::Error error;
    const QVariant read = platform::readPropertyListFile(path, &error);
    // A failed read gives a value that is no map, so a missing file, a broken file and one with
    // another root type all end here.
    if (!isMap(read))
        return std::nullopt;
    const QVariantMap state = read.toMap();
    if (state.contains(kStateCropKey) && !isMap(state.value(kStateCropKey)))
        return std::nullopt;
    if (state.contains(kStateInitialLayerKey) && !isMap(state.value(kStateInitialLayerKey)))
        return std::nullopt;
    if (state.contains(kStateLayersKey)) {
        if (state.value(kStateLayersKey).typeId() != QMetaType::QVariantList)
            return std::nullopt;
        for (const QVariant& entry : state.value(kStateLayersKey).toList())
            if (!isMap(entry))
                return std::nullopt;
    }
    if (state.contains(kStateActiveLayerKey)) {
        bool ok = false;
        // Tests whether the value converts rather than its type, so a number stored as text such
        // as "2" is accepted while "two" rejects the whole state.
        state.value(kStateActiveLayerKey).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return state;
}

} // namespace

// MARK: delegate

void QXKordProcessor::setHistoryManager(const std::weak_ptr<QXHistoryManagerProtocol>& manager)
{
    // Same control block: the same manager.
    if (!historyManager_.owner_before(manager) && !manager.owner_before(historyManager_))
        return;
    // Stored before the delegate is set, so a call coming back from the manager already finds it
    // as the current one.
    historyManager_ = manager;
    if (auto next = manager.lock())
        next->setDelegate(std::weak_ptr<QXHistoryManagerDelegate>(shared_from_this()));
}

// Collects the state, writes it as XML and then answers through the handler. The handler gets
// nullopt for a foreign manager, a UUID that is no plain file name, or a failed write.
void QXKordProcessor::historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
    const QString& uuid, const QXHistoryStateCompletionHandler& handler)
{
    auto own = historyManager();
    if (own.get() != &manager || !platform::isPlainFileName(uuid)) {
        if (handler)
            handler(std::nullopt);
        return;
    }
    QVariantMap state;
    if (cropDescription_)
        state.insert(kStateCropKey, cropDescription_->cropDescriptionDictionary());
    // Orientation 1 is the default and is left out of the file; the restore reads a missing key as
    // 1, so both sides must agree on that value.
    if (orientation() != 1)
        state.insert(kQXHistoryDictionaryOrientationKey, quint64(orientation()));
    // Before a picture is loaded there is no initial layer to keep; a restore leaves it be.
    if (initialLayer_)
        state.insert(kStateInitialLayerKey, initialLayer_->state()->serialize());
    // The index refers to layers_ in the order written below. With three layers and the middle one
    // active, 1 is stored; without an active layer, kNotFound is.
    const qsizetype active = activeLayer_ ? layers_.indexOf(activeLayer_) : -1;
    state.insert(kStateActiveLayerKey, active < 0 ? kNotFound : qint64(active));
    QVariantList layers;
    for (const auto& layer : layers_)
        layers.append(layer->state()->serialize());
    state.insert(kStateLayersKey, layers);

    platform::Error error;
    const bool written = platform::writePropertyListFile(statePath(manager, uuid), state, platform::PropertyListFormat::Xml, &error);
    if (!written)
        QX_LOG(QStringLiteral("the history state %1 could not be written: %2").arg(uuid, error.message));
    if (!handler)
        return;
    if (!written) {
        handler(std::nullopt);
        return;
    }
    QVariantMap result = state;
    // The hash goes into the copy given to the handler, not into the file, which is already
    // written at this point.
    result.insert(kQXHistoryHashKey, stateHashWithCropInfo(true));
    handler(result);
}

// Rebuilds the live document from a stored state. Once the manager is accepted, the will-restore
// notification is posted and the handler runs even when the file cannot be read; the did-restore
// notification follows only if a stored layer was made active.
void QXKordProcessor::historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
    const QString& uuid, const QXHistoryStateCompletionHandler& handler)
{
    auto own = historyManager();
    if (own.get() != &manager) {
        if (handler)
            handler(std::nullopt);
        return;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    center.postNotificationName(QXHistoryStateWillRestoreNotification, notificationObject());

    std::optional<QVariantMap> read;
    // The UUID becomes part of a path, so one with a folder part is not read at all and ends like
    // an unreadable state.
    if (platform::isPlainFileName(uuid))
        read = readState(statePath(manager, uuid));
    std::shared_ptr<QXLayerStateModelProtocol> restoredActiveState;
    if (!read) {
        // The live edit stays as it is; the manager keeps its level.
        QX_LOG(QStringLiteral("the history state \"%1\" cannot be read; the edit is kept").arg(uuid));
    } else {
        const QVariantMap& state = *read;
        setOrientation(state.contains(kQXHistoryDictionaryOrientationKey)
                ? state.value(kQXHistoryDictionaryOrientationKey).toULongLong()
                : 1);

        std::shared_ptr<QXWCropDescription> crop;
        if (state.contains(kStateCropKey)) {
            crop = QXWCropDescription::initWithDictionary(state.value(kStateCropKey).toMap());
            const QSizeF canvas = canvasSize();
            // The stored crop refers to the image size it was made for. If that differs from the
            // canvas, as read after the orientation was set, the crop is converted; a crop made
            // for 4000 by 3000 is adapted when the canvas is now 2000 by 1500.
            if (crop && (crop->imageSize().width() != canvas.width() || crop->imageSize().height() != canvas.height()))
                crop = std::make_shared<QXWCropDescription>(crop->convertToImageSize(canvas));
        }
        // Passes null when the state has no crop, so a crop set after that state was saved does
        // not survive the restore.
        setCropDescription(crop);

        QVariantList entries = state.value(kStateLayersKey).toList();
        qint64 active = state.value(kStateActiveLayerKey, 0).toLongLong();
        // Skipped when there is no live initial layer: the stored entry only updates an existing
        // one and does not create it.
        if (state.contains(kStateInitialLayerKey) && initialLayer_) {
            QVariantMap initial = withResourceNamesChecked(manager, state.value(kStateInitialLayerKey).toMap());
            const QString current = initialLayer_->textureURL();
            if (!current.isEmpty()) {
                const QUrl url(current);
                // The layer may give its location as a file URL or as a plain path. The stored
                // value is a path, so a file URL is turned into one before the two are compared.
                const QString path = url.isLocalFile() ? url.toLocalFile() : current;
                if (path != initial.value(kStateTexturePathKey).toString())
                    initial.insert(kStateTexturePathKey, path); // a moved picture keeps restoring
            }
            auto initialState = layerStateWithInfoForLayer(initial, initialLayer_);
            initialState->setInitialLayer(true);
            initialLayer_->setState(initialState);
            // A stored list that does not begin with the initial layer gets it put in front. The
            // active index then moves along: a stored 0 becomes 1 and still means the same layer.
            if (useInitialLayerAsFirst() && !entries.isEmpty()
                && initial.value(kStateIdentifierKey).toString() != entries.first().toMap().value(kStateIdentifierKey).toString()) {
                entries.prepend(initial);
                // Adding 1 to kNotFound would overflow a signed 64-bit number, and "none active"
                // has to stay as it is.
                if (active != kNotFound)
                    active += 1;
            }
        }

        // A copy of the list from before the loop. Reconciling inserts, moves and removes in
        // layers_, and the search by identifier must still see the layers that were there at the
        // start.
        const QXLayerList previous = layers_;
        for (qsizetype i = 0; i < entries.size(); ++i)
            reconcileLayerWithInfoAtIndex(withResourceNamesChecked(manager, entries.at(i).toMap()), i, active, previous,
                restoredActiveState);
        while (layers_.size() > entries.size()) {
            const qsizetype before = layers_.size();
            removeLastLayer();
            // removeLastLayer refuses to take out the sole layer, so an unchanged size means the
            // stored list is empty. Without this branch the loop would not end.
            if (layers_.size() == before) {
                // The last remaining layer: a stored list without layers still wins.
                auto last = layers_.takeLast();
                // This path bypasses removeLayer, so the references to the removed layer have to
                // be dropped here, and the validation run by hand.
                if (activeLayer_ == last)
                    activeLayer_ = nullptr;
                if (editedLayer_ && editedLayer_->belongsTo(last))
                    setEditedLayer(nullptr);
                doKordLayersValidation();
            }
        }
        // Reconciling has changed positions, and a layer's active flag depends on its position
        // relative to the active layer, so the flags are set again once the list is final.
        validateActiveLayerAndSkipStateDidChangeNotification(true);
    }

    if (needProgressForChangingState()) {
        setNeedProgressForChangingState(false);
        std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
        // The finish notification goes through the image processing queue and then to the main
        // thread. The weak pointer lets both blocks outlive the processor; if it is gone by then,
        // nothing is posted.
        performOnImageProcessingQueueSync([weakSelf] {
            platform::performOnMainThread([weakSelf] {
                if (auto self = weakSelf.lock())
                    platform::NotificationCenter::defaultCenter().postNotificationName(
                        kQXImageProcessorHardStateFinishChangeNotification, self->notificationObject());
            },
                false);
        },
            false);
    }
    // Hands over the dictionary as read from the file, without the changed texture path, the
    // dropped resource names or the prepended initial layer.
    if (handler)
        handler(read);
    if (restoredActiveState)
        center.postNotificationName(QXHistoryStateDidRestoreNotification, notificationObject(),
            {{kQXHistoryStateKey, QVariant::fromValue(restoredActiveState)}});
}

// Brings the layer at one index in line with its stored entry. It expects ascending calls from 0,
// so that the positions below index are already settled. Over live layers A, B, C, a stored order
// C, A, B first moves C to index 0, and the later calls settle A and B.
void QXKordProcessor::reconcileLayerWithInfoAtIndex(const QVariantMap& info, qsizetype index, qint64 activeIndex,
    const QXLayerList& previous, std::shared_ptr<QXLayerStateModelProtocol>& restoredActiveState)
{
    // The stored list is longer than the live one, so a layer of the fitting kind is appended
    // first and then treated like an existing one.
    if (index >= layers_.size()) {
        auto texture = QXLayerState::stateWithoutSublayersAndEffectsFromInfo(info);
        if (texture->isTexture()) {
            if (auto layer = createImageLayerAtIndex(layers_.size()))
                layer->setTextureState(texture);
        } else {
            createLayer();
        }
        // Creation failed, so there is nothing at this index to reconcile.
        if (index >= layers_.size())
            return;
    }
    auto layer = layers_.at(index);
    auto target = layerStateWithInfoForLayer(info, layer);
    const bool activeHere = activeIndex == qint64(index);
    // Both comparisons need the state from before the change, so they stand ahead of the branches
    // that replace or update the layer.
    if (layer->isActive() && activeHere && layer->state()->historyTextureName() != target->historyTextureName())
        mainThredPostNotificationName(kQXImageProcessorActiveLayerDidChange, notificationObject());
    // Concerns layers below the active one. With an active index of 2, a changed hash at 0 or 1
    // posts; kNotFound fails the range check and posts nothing.
    if (activeIndex >= 0 && activeIndex < layers_.size() && qint64(index) < activeIndex
        && layer->state()->stateHash() != target->stateHash())
        mainThredPostNotificationName(kQXImageProcessorBottomLayersDidChange, notificationObject());

    auto found = findLayerWithStateFromLayers(target, previous);
    if (found && found == layer) {
        // Unchanged since the snapshot was taken.
    } else if (found && layers_.contains(found)) {
        moveLayerToIndex(found, index);
        layer = found;
    } else if (typeid(*layer) == typeid(QXIPImageLayer) && !target->isTexture()) {
        auto replacement = createLayerAtIndex(index);
        // The old layer goes after its replacement is in, because removeLayer refuses to remove
        // the only layer. Insertion has pushed it to index + 1, but it is found by pointer.
        removeLayer(layer);
        // The first target was built for the old layer, so the state is built again for the
        // replacement.
        target = layerStateWithInfoForLayer(info, replacement);
        replacement->setState(target);
        layer = replacement;
    } else if (typeid(*layer) == typeid(QXIPLayer) && target->isTexture()) {
        auto replacement = createImageLayerAtIndex(index);
        removeLayer(layer);
        replacement->setTextureState(QXLayerState::stateWithoutSublayersAndEffectsFromInfo(info));
        target = layerStateWithInfoForLayer(info, replacement);
        replacement->setState(target);
        layer = replacement;
    } else {
        layer->setState(target);
    }
    if (activeHere) {
        setActiveLayer(layer);
        // Reports the state back to the restore, which posts the did-restore notification with it.
        // The replacing branches have already updated target here.
        restoredActiveState = target;
    }
}

std::shared_ptr<QXLayerStateModelProtocol> QXKordProcessor::layerStateWithInfoForLayer(const QVariantMap& info,
    const std::shared_ptr<QXIPLayer>& layer) const
{
    return QXLayerState::stateWithDicForLayer(info, layer);
}

std::shared_ptr<QXIPLayer> QXKordProcessor::findLayerWithStateFromLayers(const std::shared_ptr<QXLayerStateModelProtocol>& state,
    const QXLayerList& layers)
{
    if (!state)
        return nullptr;
    // Matches by identifier alone, not by content. Null entries are skipped and the first match
    // wins.
    const QString identifier = state->identifier();
    for (const auto& layer : layers) {
        auto current = layer ? layer->state() : nullptr;
        if (current && current->identifier() == identifier)
            return layer;
    }
    return nullptr;
}

// MARK: resources

QStringList QXKordProcessor::allTexturesFromStateUUID(const QString& uuid)
{
    auto manager = historyManager();
    if (!manager || !platform::isPlainFileName(uuid))
        return {};
    return QXClearHistoryHelper::allTexturesFromStateUUIDHistoryPathHistoryManager(uuid, manager->historyPath(), manager.get())
        .value_or(QStringList());
}

std::optional<QStringList> QXKordProcessor::historyManagerAllTexturesFromStateUUID(QXHistoryManagerProtocol& manager,
    const QString& uuid)
{
    // The result is a list, possibly empty, and never nullopt. Names outside the resources folder
    // are left out, so the removal below cannot pass them on for deletion.
    QStringList names;
    for (const QString& name : allTexturesFromStateUUID(uuid)) {
        if (isResourceName(manager, name))
            names.append(name);
        else
            QX_LOG(QStringLiteral("a history state names the resource \"%1\" outside the resources folder").arg(name));
    }
    return names;
}

void QXKordProcessor::historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid)
{
    auto own = historyManager();
    if (own.get() != &manager || !platform::isPlainFileName(uuid))
        return;
    // The names have to be collected while the state file still exists; it is removed last.
    QStringList unshared = historyManagerAllTexturesFromStateUUID(manager, uuid).value_or(QStringList());
    for (const QString& other : manager.subtractedUUIDs(uuid)) {
        if (unshared.isEmpty())
            break;
        const QStringList used = historyManagerAllTexturesFromStateUUID(manager, other).value_or(QStringList());
        // A texture stays as long as one of the other states names it. If this state uses a and b
        // and another uses b, only a is deleted.
        for (const QString& name : used)
            unshared.removeAll(name);
    }
    for (const QString& name : unshared)
        manager.deleteTextureWithName(name);
    // Also a state that names no resource.
    QFile::remove(statePath(manager, uuid));
}
