/*
 * Edits the processor's layer list: it names, inserts, moves, copies, removes and merges layers,
 * and derives from the active layer's position which layers are active. New layers go through
 * addLayerToIndex, which ties them to engine, parent and crop before announcing them. layers_ is
 * the list shared by these methods, while the engine's own order is changed on the image
 * processing queue. Single edits register their history step before the list changes. Duplicating
 * holds back notifications and merging holds back history during their intermediate steps, and a
 * merge renders first and changes the list in the completion handler.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Effects/QXSharpenParameters.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Reader/QXExifInfo.h"
#include "core/Settings/QXLayerSettings.h"
#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"
#include "platform/Log.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString localized(const QString& key)
{
    return QXSLocalization::localizedStringForKeyComment(key);
}

// The number a name carries after its prefix; text that is no number counts as 0.
qint64 layerNumber(const QString& text)
{
    bool ok = false;
    // The C locale keeps the result independent of the user's number format. "7" gives 7, "2.5"
    // fails here and is cut to 2 by the second attempt, and "3 b" gives 0.
    const qint64 whole = QLocale::c().toLongLong(text.trimmed(), &ok);
    if (ok)
        return whole;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? qint64(value) : 0;
}

// Copies of the engine layers of a tree, wrapped like the source, sublayers included.
std::shared_ptr<QXIPLayer> duplicateTree(const std::shared_ptr<QXIPLayer>& source, const std::shared_ptr<QXParentLayerProtocol>& parent,
    const QXKordProcessorHandle& engine, QXKordProcessor& processor)
{
    QXKordLayerHandle copy;
    // The engine layer is copied on the image processing queue. The block writes to a local by
    // reference, so the call has to wait for it.
    processor.performOnImageProcessingQueueSync([&copy, cpp = source->cppLayer()] {
        if (cpp)
            copy = cpp->copy();
    },
        true);
    if (!copy)
        return nullptr;
    auto layer = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(copy, parent, engine);
    if (!layer)
        return nullptr;
    layer->setIdentifier(source->identifier());
    layer->setName(source->name());
    const QXLayerList sources = source->subLayers();
    if (!sources.isEmpty()) {
        QXLayerList copies;
        // A sublayer that cannot be copied is left out, and the rest of the tree is still
        // duplicated.
        for (const auto& sublayer : sources)
            if (auto duplicate = duplicateTree(sublayer, layer, engine, processor))
                copies.append(duplicate);
        layer->setLayers(copies);
    }
    return layer;
}

} // namespace

// MARK: names and creation

QString QXKordProcessor::incrementedLayerNameStartIndex(const QString& base, std::uint64_t start) const
{
    const QString prefix = base + QLatin1Char(' ');
    // One below start, so that the first name gets start itself. With start 1 and layers numbered
    // 1 and 3 the result is 4: gaps are not filled, which avoids a number already in use.
    qint64 highest = qint64(start) - 1;
    for (const auto& layer : layers_) {
        const QString name = layer ? layer->name() : QString();
        if (!name.startsWith(prefix))
            continue;
        const qint64 number = layerNumber(name.mid(prefix.size()));
        if (number >= highest)
            highest = number;
    }
    return prefix + QString::number(quint64(highest + 1));
}

std::shared_ptr<QXIPLayer> QXKordProcessor::createLayer()
{
    return createLayerAtIndex(layers_.size());
}

std::shared_ptr<QXIPLayer> QXKordProcessor::createLayerAtIndex(qsizetype index)
{
    return createLayerAtIndexWithType(index, QXLayerTypeDefault);
}

std::shared_ptr<QXIPLayer> QXKordProcessor::createLayerAtIndexWithType(qsizetype index, QXLayerType type)
{
    auto layer = QXIPLayerFactory::layerWithLayerType(type);
    if (!layer)
        return nullptr;
    const QString name = incrementedLayerNameStartIndex(localized(QStringLiteral("Adjustment Layer")), 1);
    // Named while it has no parent: the name is no step of its own.
    layer->setName(name);
    // Registered before the layer joins the list, so the step precedes the change it names.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("New Adjustment Layer: %1").arg(name));
    addLayerToIndex(layer, index);
    return layer;
}

std::shared_ptr<QXIPLayer> QXKordProcessor::createOriginalImageLayerAtIndexWithImageName(qsizetype index,
    const QString& imageName)
{
    // Counting starts at 2, so the first extra layer made from an image called "Photo" is named
    // "Photo 2".
    const QString name = incrementedLayerNameStartIndex(imageName, 2);
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("New Original Image Layer: %1").arg(name));
    auto layer = QXIPLayerFactory::layerWithLayerType(QXLayerTypeImage);
    if (!layer)
        return nullptr;
    layer->setName(name);
    addLayerToIndex(layer, index);
    // The new layer points to the same history texture as the initial layer instead of having one
    // of its own.
    if (initialLayer_)
        layer->setHistoryTextureName(initialLayer_->historyTextureName());
    return layer;
}

// Makes an adjustment layer holding a single sharpen effect. Level 0 means no sharpening and gives
// null without touching the list.
std::shared_ptr<QXIPLayer> QXKordProcessor::createSharpenLayerWithLevelAtIndex(std::uint64_t level, qsizetype index)
{
    if (level == 0)
        return nullptr;
    auto layer = createLayerAtIndex(index);
    if (!layer)
        return nullptr;
    // Clears whatever sublayers the new layer came with, so that the sharpen effect is its only
    // content.
    layer->removeAllLayers();
    auto effect = QXIPEffectsProvider::sharedEffectsProvider()->makeEffectWithEffectInfo(
        {{QStringLiteral("Identifier"), QStringLiteral("KORDSharpenEffect")}});
    auto exif = exifInfo();
    // The values depend on the level and on whether the picture is RAW; a picture without EXIF
    // information counts as not RAW.
    auto values = QXSharpenParameters::sharpenParametersForLevelIsRAW(level, exif && exif->isRaw());
    if (effect && values) {
        const QXParameterList parameters = effect->parameters();
        const double settings[] = {values->amount, values->radius, values->masking, values->dehalo};
        // Values are assigned by position, so the array must keep the order of the effect's
        // parameters: amount, radius, masking, dehalo. An effect with fewer parameters gets just
        // the leading values.
        for (qsizetype i = 0; i < 4 && i < parameters.size(); ++i)
            parameters.at(i)->setValue(settings[i]);
        layer->addEffect(effect);
    }
    doKordLayersValidation();
    return layer;
}

bool QXKordProcessor::canAddNewLayers() const
{
    return std::uint64_t(layers_.size()) < QXLayerSettings::settings()->maxLayersCount();
}

bool QXKordProcessor::canAddNewFilters() const
{
    // Without an active layer there is no sublayer count to hold against the limit.
    if (!activeLayer_)
        return true;
    return std::uint64_t(activeLayer_->subLayers().size()) < QXLayerSettings::settings()->maxFiltersCount();
}

// MARK: list changes

void QXKordProcessor::addLayerToIndex(const std::shared_ptr<QXIPLayer>& layer, qsizetype index)
{
    // An index equal to the size appends. A negative or larger one, or a null layer, leaves the
    // list unchanged.
    if (!layer || index < 0 || index > layers_.size())
        return;
    // Engine and parent are set before the layer enters the list, so the validation below meets a
    // layer that is already connected.
    layer->setProcessor(cppProcessor());
    layer->setParent(shared_from_this());
    layers_.insert(index, layer);
    layer->setCropDescription(cropDescription_);
    // Sublayers may have been set while the layer had neither engine nor parent, as in
    // applyLayers. Setting them again lets them be taken up now that both are known.
    if (!layer->subLayers().isEmpty())
        layer->setLayers(layer->subLayers());
    doKordLayersValidation();
    // duplicateLayer switches notify_ off around its call and posts the same notification itself
    // once the copy is complete.
    if (notify_) {
        setNeedsDisplayWithInfo(QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorLayersListDidChange}});
        mainThredPostNotificationName(kQXImageProcessorLayersListDidChange, notificationObject(),
            {{kQXImageProcessorAddedLayersIndexes, QVariant::fromValue(QXIndexSet {qint64(index)})}});
    }
}

void QXKordProcessor::moveLayerToIndex(const std::shared_ptr<QXIPLayer>& layer, qsizetype index)
{
    // Unlike an insertion, a move needs an existing position, so an index equal to the size is
    // refused.
    if (!layer || index < 0 || index >= layers_.size() || !canMoveObjectToIndex(layers_, layer, index))
        return;
    // Read before the list is rearranged; afterwards another layer may stand at this index.
    const auto target = layers_.at(index);
    // The history shows positions counted from 1, so a move to index 0 reads as position 1.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionNameAdditionalInfo(QStringLiteral("%1: Moved To Position").arg(layer->name()),
            QString::number(qint64(index) + 1));
    moveObjectToIndex(layers_, layer, index);
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // The engine's list changes later, on its own queue. The block holds the engine layers
    // themselves but the processor weakly, so it does nothing if the processor is gone by then.
    imageProcessingQueue()->async([weakSelf, moved = layer->cppLayer(), at = target->cppLayer()] {
        auto self = weakSelf.lock();
        auto engine = self ? self->cppProcessor() : nullptr;
        if (!engine || !moved || !at)
            return;
        // The target position is looked up in the engine's list when the block runs, since earlier
        // queued changes may have shifted it from the index used here. A negative result means
        // there is no place to move to.
        const std::ptrdiff_t position = engine->layerIndex(at);
        if (position >= 0)
            engine->moveLayer(moved, std::size_t(position));
    });
    // The move may have carried a layer across the active one, which changes whether it counts as
    // active.
    validateActiveLayerAndSkipStateDidChangeNotification(false);
    mainThredPostNotificationName(kQXImageProcessorLayersArrangementDidChange, notificationObject());
    setNeedsDisplay();
}

bool QXKordProcessor::canDuplicateLayer(const std::shared_ptr<QXIPLayer>& layer) const
{
    return layer && layers_.contains(layer);
}

void QXKordProcessor::duplicateLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (!canDuplicateLayer(layer))
        return;
    // Forces the mask to be saved before the layer tree is copied.
    if (layer->hasMask())
        if (auto mask = layer->mask())
            mask->saveMaskForce(true);
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("%1: Duplicated").arg(layer->name()));
    auto duplicate = duplicateTree(layer, layer->parent() ? layer->parent() : shared_from_this(), cppProcessor(), *this);
    if (!duplicate) {
        QX_LOG(QStringLiteral("the layer \"%1\" could not be copied").arg(layer->name()));
        return;
    }
    std::optional<kord::AffineTransform> kept;
    // Taken from the copy before insertion, because insertion changes it. Without an engine layer,
    // kept stays empty.
    performOnImageProcessingQueueSync([&kept, cpp = duplicate->cppLayer()] {
        if (cpp)
            kept = cpp->transformSettings().transform;
    },
        true);

    // Observers should not see the copy before its placement, parameters and name are set. The
    // earlier value is remembered, so a caller that had already switched notifications off finds
    // them still off.
    const bool wasNotifying = notify_;
    setNotify(false);
    const qsizetype source = layers_.indexOf(layer);
    // The copy goes directly above its source: a source at index 2 puts it at 3.
    const qsizetype position = source >= 0 ? source + 1 : layers_.size();
    addLayerToIndex(duplicate, position);
    // Insertion fits the copy into the document; its own placement is put back.
    performOnImageProcessingQueueSync([&kept, cpp = duplicate->cppLayer()] {
        if (!cpp)
            return;
        kord::ImageTransformSettings settings = cpp->transformSettings();
        settings.setTransform(kept);
        cpp->setTransformSettings(settings);
    },
        true);
    duplicate->copyParamsFromLayerDuplicateFromLayerAdjustTransform(layer, layer, false);
    duplicate->updateNameWithPrefix(localized(QStringLiteral("Copy of")));
    setNotify(wasNotifying);
    if (notify_) {
        setNeedsDisplayWithInfo(QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorLayersListDidChange}});
        mainThredPostNotificationName(kQXImageProcessorLayersListDidChange, notificationObject(),
            {{kQXImageProcessorAddedLayersIndexes, QVariant::fromValue(QXIndexSet {qint64(layers_.indexOf(duplicate))})}});
    }
    setActiveLayer(duplicate);
}

bool QXKordProcessor::canRemoveLayer(const std::shared_ptr<QXIPLayer>& layer) const
{
    // The list keeps at least one layer. removeLayer relies on this check, and callers that must
    // go below one layer change layers_ themselves.
    return layer && layers_.contains(layer) && layers_.size() > 1;
}

void QXKordProcessor::removeLastLayer()
{
    if (!layers_.isEmpty())
        removeLayer(layers_.last());
}

void QXKordProcessor::removeLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (!canRemoveLayer(layer))
        return;
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("%1: Deleted").arg(layer->name()));
    const qsizetype position = layers_.indexOf(layer);
    std::optional<qsizetype> nextActive;
    // Worked out while the position still holds. Removing the active layer at 2 activates the one
    // at 1; removing it at 0 activates the layer that slides down to 0.
    if (activeLayer_ == layer)
        nextActive = position > 0 ? position - 1 : 0;
    // belongsTo is asked rather than comparing pointers, so that editing also ends when the edited
    // layer sits inside the removed one.
    if (editedLayer_ && editedLayer_->belongsTo(layer))
        setEditedLayer(nullptr);
    layers_.removeAt(position);
    if (activeLayer_ == layer)
        activeLayer_ = nullptr;
    doKordLayersValidation();
    if (nextActive && *nextActive < layers_.size())
        setActiveLayer(layers_.at(*nextActive));
    if (notify_) {
        setNeedsDisplayWithInfo(QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorLayersListDidChange}});
        mainThredPostNotificationName(kQXImageProcessorLayersListDidChange, notificationObject(),
            {{kQXRemovedLayersIndexes, QVariant::fromValue(QXIndexSet {qint64(position)})}});
    }
}

void QXKordProcessor::applyLayers(const QXLayerList& layers)
{
    auto layer = QXIPLayerFactory::layer();
    if (!layer)
        return;
    // Wraps the given layers as sublayers of one new layer, so they join the list as a single
    // entry.
    layer->setLayers(layers);
    addLayer(layer);
}

// MARK: active layer

void QXKordProcessor::validateActiveLayerAndSkipStateDidChangeNotification(bool skip)
{
    const qsizetype active = activeLayer_ ? layers_.indexOf(activeLayer_) : -1;
    // Not found counts as the largest position: every layer is active.
    const quint64 limit = active < 0 ? std::numeric_limits<quint64>::max() : quint64(active);
    for (qsizetype i = 0; i < layers_.size(); ++i)
        layers_.at(i)->setActiveAndSkipStateDidChangeNotification(limit >= quint64(i), skip);
}

std::shared_ptr<QXIPLayer> QXKordProcessor::getLastTextureLayer() const
{
    const qsizetype active = activeLayer_ ? layers_.indexOf(activeLayer_) : -1;
    if (active < 0)
        return nullptr;
    // Searches downward from the active layer for the nearest enabled layer that is no adjustment.
    // If there is none, the initial layer stands in; without an active layer the result is null.
    for (qsizetype i = active; i >= 0; --i) {
        const auto& layer = layers_.at(i);
        if (!layer->isAdjustmentLayer() && layer->isEnabled())
            return layer;
    }
    return initialLayer_;
}

// MARK: merge

void QXKordProcessor::mergeLayersWithIndexesLeaveStateCompletion(const QXIndexSet& requested, std::uint64_t mode,
    std::function<void(const std::shared_ptr<QXIPLayer>&)> completion)
{
    // Out-of-range and repeated indexes are dropped. For four layers, a request of 3, 1, 3, 9
    // becomes 1, 3, whose ends bound the range to work on.
    QXIndexSet indexes;
    for (qint64 index : requested)
        if (index >= 0 && index < layers_.size() && !indexes.contains(index))
            indexes.append(index);
    std::sort(indexes.begin(), indexes.end());
    if (indexes.isEmpty()) {
        if (completion)
            completion(nullptr);
        return;
    }
    const qint64 lowest = indexes.first();
    const qint64 highest = indexes.last();

    struct Entry {
        std::shared_ptr<QXIPLayer> layer;
        bool inSet = false;
        // Marks layers this merge has disabled itself, so that just these are enabled again and
        // layers that were already off stay off.
        bool switchedOff = false;
    };
    std::vector<Entry> range;
    const bool keptShowMask = showMask();
    // Turned off for the render; the completion handler puts the earlier value back on success and
    // on failure.
    setShowMask(false);

    // The gaps inside the range leave the render; so does everything above it.
    auto manager = historyManager();
    // Switching layers off is a passing step of the merge, so it must not appear in the history.
    if (manager)
        manager->setDisableHistoryRegistration(true);
    for (qint64 p = highest; p >= lowest; --p) {
        Entry entry {layers_.at(p), indexes.contains(p), false};
        // With indexes 1 and 3, layer 2 lies in the gap and is disabled, so the render leaves it
        // out.
        if (!entry.inSet && entry.layer->isEnabled()) {
            entry.layer->setEnabled(false);
            entry.switchedOff = true;
        }
        range.push_back(entry);
    }
    if (manager)
        manager->setDisableHistoryRegistration(false);
    for (qint64 p = highest + 1; p < layers_.size(); ++p)
        layers_.at(p)->setActiveAndSkipStateDidChangeNotification(false, true);

    const QString topName = layers_.at(highest)->name();
    const std::shared_ptr<QXIPLayer> below = lowest > 0 ? layers_.at(lowest - 1) : nullptr;
    // With a crop in effect the picture is rendered at the size of the crop rectangle, otherwise
    // at canvas size.
    const QSizeF size = cropDescription_ && !cropDescription_->isIdentity() ? cropDescription_->cropRect().size() : canvasSize();

    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    processFullSizeImageWithColorspaceNewSizeDepthDisableShowMaskDisableHotPixelsDisableColdPixelsDisableCacheAsyncCompletionHandler(
        0, size, 16, false, true, true, false, true,
        [weakSelf, range, mode, topName, below, keptShowMask, completion](const QXImageHandle& image, const QXImageHandle&,
            const QXImageHandle&, const QRectF&, const QSizeF&, const QString&) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            auto manager = self->historyManager();
            if (manager)
                manager->setDisableHistoryRegistration(true);
            // Comes before the result is looked at, so the gap layers are enabled again whether or
            // not the render worked.
            for (const auto& entry : range)
                if (entry.switchedOff)
                    entry.layer->setEnabled(true);
            if (manager)
                manager->setDisableHistoryRegistration(false);

            auto picture = std::dynamic_pointer_cast<QXIPImage>(image);
            // A null image, one of another type, one without data and data that makes no layer all
            // lead to a null merged layer and the failure branch.
            auto data = picture ? picture->imageData() : nullptr;
            std::shared_ptr<QXIPLayer> merged = data ? QXIPLayerFactory::layerWithImageData(data) : nullptr;
            if (!merged) {
                // The layers stay as they were: nothing is lost when the render fails.
                QX_LOG(QStringLiteral("ALARM!!! !proccessedImage"));
                // The layers above the range were set inactive for the render, so the flags are
                // derived again from the active layer.
                self->validateActiveLayerAndSkipStateDidChangeNotification(true);
                if (completion)
                    completion(nullptr);
                self->setShowMask(keptShowMask);
                return;
            }

            for (const auto& entry : range) {
                const auto& layer = entry.layer;
                // Layers from the gaps and the initial layer stay in the document, and stamping
                // keeps the sources altogether.
                if (entry.switchedOff || layer == self->initialLayer_ || mode == QXMergeModeStamp)
                    continue;
                // Decides by mode: the visible mode takes out enabled layers, the selected mode
                // the requested ones, and the remaining modes whatever passed the check above.
                const bool remove = mode == QXMergeModeVisible ? layer->isEnabled()
                    : mode == QXMergeModeSelected              ? entry.inSet
                                                               : true;
                if (!remove || !self->layers_.contains(layer))
                    continue;
                if (self->editedLayer_ && self->editedLayer_->belongsTo(layer))
                    self->setEditedLayer(nullptr);
                // Taken out directly instead of through removeLayer, which would register a
                // history step for each layer and refuse the last one. The list may be empty for a
                // moment here, until the merged layer is added.
                self->layers_.removeAll(layer);
                self->doKordLayersValidation();
            }

            // The neighbour is looked up again because removal has shifted the positions. Merging
            // layers 2 and 3 leaves layer 1 below, so the result goes to index 2.
            const qsizetype belowPosition = below ? self->layers_.indexOf(below) : -1;
            // With nothing below, the merged layer goes to the bottom, or to index 1 when the
            // initial layer is used as the first one.
            const qsizetype position = belowPosition >= 0 ? belowPosition + 1 : (self->useInitialLayerAsFirst() ? 1 : 0);
            QString name = topName;
            // Drops a leading "Layer " so the word is not doubled: "Layer 3" becomes "Merged Layer
            // 3", not "Merged Layer Layer 3".
            name.remove(QRegularExpression(QStringLiteral("^Layer ")));
            if (mode == QXMergeModeStamp)
                name = localized(QStringLiteral("Stamped Layer"));
            else if (mode == QXMergeModeRasterize)
                name = localized(QStringLiteral("Rasterize Layer ")) + name;
            else
                name = localized(QStringLiteral("Merged Layer ")) + name;
            merged->setName(name);
            // Capped at the list size, because addLayerToIndex ignores an index beyond it and the
            // merged picture would be lost.
            self->addLayerToIndex(merged, std::min(position, self->layers_.size()));
            // Under a crop the picture has the size of the crop rectangle rather than the canvas,
            // so its scale mode is set explicitly after insertion.
            if (self->cropDescription_ && !self->cropDescription_->isIdentity())
                merged->setTextureScaleModeAdjustTransformApplyOriginalOrientation(QXTextureScaleModeStretch, true, false);
            // Makes the result the active layer, since the one active before may have been among
            // those taken out.
            self->setActiveLayer(merged);
            mainThredPostNotificationName(kQXImageProcessorLayersListDidChange, self->notificationObject());
            if (completion)
                completion(merged);
            self->setShowMask(keptShowMask);
        });
}
