/*
 * Carries state from one layer to another in two ways: one-off copies, and a lasting link in which
 * a layer follows a source. The copies either rebuild the sublayer tree or walk two existing
 * trees, pairing children by position or by identifier; two of them pause history while they
 * write. The link is made by syncWithLayer, children first, and then kept up by notification
 * handlers. The value handlers reread the source through syncLayer(), while the sublayer handler
 * repeats insertions and removals at the source's indexes, so both lists must keep the same order.
 */
#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "platform/Log.h"

#include <algorithm>
#include <typeinfo>

namespace {

// Nested switch-off of history registration for the life of the guard.
class HistoryRegistrationPause {
public:
    // Keeps a shared reference, so the manager outlives the guard. A null manager makes both ends
    // do nothing.
    explicit HistoryRegistrationPause(std::shared_ptr<QXHistoryManagerProtocol> manager)
        : manager_(std::move(manager))
    {
        if (manager_)
            manager_->setDisableHistoryRegistration(true);
    }
    ~HistoryRegistrationPause()
    {
        if (manager_)
            manager_->setDisableHistoryRegistration(false);
    }
    HistoryRegistrationPause(const HistoryRegistrationPause&) = delete;
    HistoryRegistrationPause& operator=(const HistoryRegistrationPause&) = delete;

private:
    std::shared_ptr<QXHistoryManagerProtocol> manager_;
};

// Gives ascending indexes without duplicates, e.g. {3, 1, 3} becomes {1, 3}; std::unique drops
// only neighbours, hence the sort first. A missing key or a value of another type yields an empty
// set, so the callers' loops do not run.
QXIndexSet indexesOf(const QVariantMap& info, const QString& key)
{
    QXIndexSet indexes = info.value(key).value<QXIndexSet>();
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

} // namespace

// MARK: engine processor

void QXIPLayer::copyProcessorFromLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    // typeid compares the exact dynamic types, so even a subclass of this layer's type is refused
    // and the processor stays as it was.
    if (!layer || typeid(*layer) != typeid(*this)) {
        QX_LOG(QStringLiteral("something went wrong"));
        return;
    }
    setProcessor(layer->processor());
}

// MARK: full copy

void QXIPLayer::copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(const std::shared_ptr<QXIPLayer>& source,
    const std::shared_ptr<QXIPLayer>& duplicateFrom, bool adjustTransform, bool override)
{
    // Copying from null or from itself changes nothing.
    if (!source || source.get() == this)
        return;
    isAdjustmentLayer_ = source->isAdjustmentLayer();

    setEnabled(source->isEnabled());
    setAmount(source->amount());
    setEffectsAmount(source->effectsAmount());
    setName(source->name());
    setActive(source->isActive());
    setHidden(source->hidden());
    setMaskEnabled(source->maskEnabled());
    setDeleteMaskOnReset(source->deleteMaskOnReset_);

    // A source without a texture hands over nothing: an empty file would only make a
    // texture step that loads nothing.
    const QString theirTexture = source->textureURL();
    // An unchanged URL is skipped too, so the same texture is not set a second time.
    if (theirTexture != textureURL_ && !theirTexture.isEmpty()) {
        setTextureFromURLAdjustTransformApplyOriginalOrientationTextureScaleCompletionBlock(QUrl(theirTexture), adjustTransform, true,
            QSizeF(), nullptr);
    }

    setTextureScaleModeAdjustTransform(source->textureScaleMode(), adjustTransform);
    // Written after the two calls that take adjustTransform, so the source's transform has the
    // last word over any adjustment they make.
    setAffineTransform(source->affineTransform());

    // Read once, before setParent, so that the parent decision and the branch further down rest on
    // the same answer. A develop layer keeps its own parent.
    const bool develop = isDevelopLayerOrDescendant();
    if (!develop)
        setParent(source->parent());
    historyTextureName_ = source->historyTextureName();

    // The source's mask is stored first, so its file holds every stroke the copy takes.
    if (source->hasMask()) {
        // When the source has no mask, this layer's own mask is not touched here.
        if (auto theirs = source->mask()) {
            theirs->saveMaskForce(true);
            if (auto own = mask()) {
                own->setHistoryMaskName(theirs->historyMaskName());
                own->setBrushStack(theirs->brushStack());
            }
        }
    }

    setPresetUUID(source->presetUUID());
    workspace_ = source->workspace();
    setBlendMode(source->blendMode());
    setDefaultBlendMode(source->defaultBlendMode());
    // Set after both blend mode setters, so the source's flag is the final value whatever they do
    // to it.
    setBlendModeModified(source->blendModeModified());

    const QXLayerList theirLayers = source->subLayers();
    const QXEffectList theirEffects = source->effects();
    // A develop layer keeps its existing sublayers and effects and only takes values. Pairs must
    // agree in both position and identifier: own [a, b, c] against source [a, x] copies a, skips b
    // because x differs, and never reaches c.
    if (develop) {
        const QXLayerList ownLayers = subLayers_;
        for (qsizetype i = 0; i < theirLayers.size() && i < ownLayers.size(); ++i)
            if (ownLayers.at(i) && theirLayers.at(i) && ownLayers.at(i)->identifier() == theirLayers.at(i)->identifier())
                ownLayers.at(i)->copyParamsFromLayerOverrideNonDefault(theirLayers.at(i), override);
        const QXEffectList ownEffects = effects();
        for (qsizetype i = 0; i < theirEffects.size() && i < ownEffects.size(); ++i)
            if (ownEffects.at(i) && theirEffects.at(i) && ownEffects.at(i)->identifier() == theirEffects.at(i)->identifier())
                ownEffects.at(i)->copyParamsFromEffectOverrideNonDefault(*theirEffects.at(i), override);
        return;
    }

    // Any other layer drops its sublayers and gets newly made ones in the source's order. With no
    // sublayers in the source, the list stays empty and the effect loop at the end runs instead.
    subLayers_.clear();
    if (!theirLayers.isEmpty()) {
        auto provider = QXIPEffectsProvider::sharedEffectsProvider();
        for (const auto& theirs : theirLayers) {
            // A child that is null or that the provider cannot make is left out and the rest go
            // on, so the new list can be shorter than the source's.
            if (!theirs || !provider)
                continue;
            auto layer = provider->makeAdjustmentLayerWithIdentifierForSuperlayerDuplicateFromLayer(theirs->identifier(), source,
                duplicateFrom);
            if (!layer)
                continue;
            // Recurses through the whole subtree before the child joins this layer's list.
            // adjustTransform is passed as true here, whatever the caller gave.
            layer->copyParamsFromLayerDuplicateFromLayerAdjustTransformOverrideNonDefault(theirs, duplicateFrom, true, override);
            addLayer(layer);
            // The recursive call returns before its own effect loop when the child has sublayers,
            // so this pass is what carries such a child's effects.
            const QXEffectList newEffects = layer->effects(), sourceEffects = theirs->effects();
            for (qsizetype j = 0; j < newEffects.size() && j < sourceEffects.size(); ++j)
                newEffects.at(j)->copyParamsFromEffectOverrideNonDefault(*sourceEffects.at(j), override);
        }
        return;
    }
    // Effect i takes effect i's values; a target with fewer effects takes only those it has.
    const QXEffectList ownEffects = effects();
    for (qsizetype i = 0; i < theirEffects.size() && i < ownEffects.size(); ++i)
        ownEffects.at(i)->copyParamsFromEffectOverrideNonDefault(*theirEffects.at(i), override);
}

// MARK: transfers without history

void QXIPLayer::applyParamsFromLayer(const std::shared_ptr<QXIPLayer>& source)
{
    if (!source)
        return;
    const QXLayerList theirLayers = source->subLayers();
    const QXEffectList theirEffects = source->effects();
    const QXEffectList ownEffects = effects();
    // Pairing below is purely by index, so both counts must match before anything is written. A
    // mismatch deeper down skips only that sublayer, its amount included; its siblings and this
    // layer are still updated.
    if (theirLayers.size() != subLayers_.size() || theirEffects.size() != ownEffects.size())
        return;
    HistoryRegistrationPause pause(historyManager());
    for (qsizetype i = 0; i < ownEffects.size(); ++i)
        ownEffects.at(i)->copyParamsFromEffect(*theirEffects.at(i));
    const QXLayerList ownLayers = subLayers_;
    for (qsizetype i = 0; i < ownLayers.size(); ++i)
        ownLayers.at(i)->applyParamsFromLayer(theirLayers.at(i));
    setAmount(source->amount());
}

// Matches by identifier instead of position, and resets whatever the source lacks. With own
// effects [a, b] and source effects [b], b takes the source's values and a returns to its
// defaults. If the source repeats an identifier, the first one wins. Sublayers are treated the
// same way, recursively.
void QXIPLayer::updateParamsFromLayer(const std::shared_ptr<QXIPLayer>& source)
{
    if (!source)
        return;
    HistoryRegistrationPause pause(historyManager());
    const QXEffectList theirEffects = source->effects();
    for (const auto& effect : effects()) {
        auto match = std::find_if(theirEffects.begin(), theirEffects.end(),
            [&](const auto& e) { return e && e->identifier() == effect->identifier(); });
        if (match != theirEffects.end())
            effect->copyParamsFromEffect(**match);
        else
            effect->resetParams();
    }
    const QXLayerList theirLayers = source->subLayers();
    for (const auto& sublayer : QXLayerList(subLayers_)) {
        auto match = std::find_if(theirLayers.begin(), theirLayers.end(),
            [&](const auto& l) { return l && l->identifier() == sublayer->identifier(); });
        if (match != theirLayers.end())
            sublayer->updateParamsFromLayer(*match);
        else
            sublayer->resetAll();
    }
    setAmount(source->amount());
}

// MARK: synchronisation

bool QXIPLayer::syncWithLayer(const std::shared_ptr<QXIPLayer>& source)
{
    if (!source)
        return false;
    // Already following this source: the link stands and no values are copied again.
    if (syncLayer() == std::static_pointer_cast<QXLayerProtocol>(source))
        return true;
    const QXLayerList theirLayers = source->subLayers();
    if (theirLayers.size() != subLayers_.size())
        return false;
    // Sublayers and effects are linked first. This layer's own link is replaced only once all of
    // them have succeeded, so a false result leaves syncLayer_ as it was.
    const QXLayerList ownLayers = subLayers_;
    for (qsizetype i = 0; i < ownLayers.size(); ++i)
        if (!ownLayers.at(i)->syncWithLayer(theirLayers.at(i)))
            return false;
    const QXEffectList theirEffects = source->effects();
    const QXEffectList ownEffects = effects();
    if (theirEffects.size() != ownEffects.size())
        return false;
    for (qsizetype i = 0; i < ownEffects.size(); ++i)
        if (!ownEffects.at(i)->syncWithEffect(theirEffects.at(i)))
            return false;

    // The old source must be dropped before syncLayer_ changes. Otherwise its notifications would
    // still reach the handlers, which would then read from the new source.
    if (auto previous = std::dynamic_pointer_cast<QXIPLayer>(syncLayer()))
        stopObservingNotificationsFromLayer(previous);
    syncLayer_ = source;
    observeNotificationsFromLayer(source);

    // Notifications report only later changes, so the current values are taken over here. These
    // are the same values that the handlers keep up to date; a value added to one place belongs in
    // the other.
    setAffineTransform(source->affineTransform());
    setEnabled(source->isEnabled());
    setActive(source->isActive());
    setBlendMode(source->blendMode());
    setAmount(source->amount());
    setEffectsAmount(source->effectsAmount());
    setLensCorrectionSettings(source->lensCorrectionSettings());
    return true;
}

// Registers for notifications posted by this one source object only. The handlers take no values
// from the notification; apart from the sublayer handler they ignore its contents.
void QXIPLayer::observeNotificationsFromLayer(const std::shared_ptr<QXIPLayer>& source)
{
    if (!source)
        return;
    platform::NotificationCenter::defaultCenter().addObservers(shared_from_this(), platform::NotificationObject(source.get()),
        {
            {kQXLayerDidChangeTransformNotification, &QXIPLayer::layerTransformDidChange},
            {kQXImageLayerEnableStateDidChange, &QXIPLayer::layerEnableStateDidChange},
            {QXLayerDidChangeSublayersNotification, &QXIPLayer::layerDidChangeSublayers},
            {kQXImageLayerBlendModeDidChange, &QXIPLayer::layerDidChangeBlendMode},
            {kQXImageLayerAmountDidChange, &QXIPLayer::layerDidChangeAmount},
            {kQXImageLayerEffectsAmountDidChange, &QXIPLayer::layerDidChangeEffectsAmount},
            {kQXLayerMaskDidChangeNotification, &QXIPLayer::layerMaskDidChange},
            {kQXLayerDidChangeLensCorrectionSettingsNotification, &QXIPLayer::layerLensCorrectionSettingsDidChange},
        });
}

// Uses the same source pointer that the registration was keyed on, so observers on other objects
// remain.
void QXIPLayer::stopObservingNotificationsFromLayer(const std::shared_ptr<QXIPLayer>& source)
{
    if (!source)
        return;
    platform::NotificationCenter::defaultCenter().removeObserver(this, QString(), platform::NotificationObject(source.get()));
}

namespace {

// Null when nothing is followed or the followed object is not a QXIPLayer; the handlers below then
// do nothing.
std::shared_ptr<QXIPLayer> sourceOf(const QXIPLayer& layer)
{
    return std::dynamic_pointer_cast<QXIPLayer>(layer.syncLayer());
}

} // namespace

void QXIPLayer::layerTransformDidChange(const platform::Notification&)
{
    if (auto source = sourceOf(*this))
        setAffineTransform(source->affineTransform());
}

// One notification covers both flags, so both are reread.
void QXIPLayer::layerEnableStateDidChange(const platform::Notification&)
{
    if (auto source = sourceOf(*this)) {
        setEnabled(source->isEnabled());
        setActive(source->isActive());
    }
}

void QXIPLayer::layerDidChangeBlendMode(const platform::Notification&)
{
    if (auto source = sourceOf(*this))
        setBlendMode(source->blendMode());
}

void QXIPLayer::layerDidChangeAmount(const platform::Notification&)
{
    if (auto source = sourceOf(*this))
        setAmount(source->amount());
}

void QXIPLayer::layerDidChangeEffectsAmount(const platform::Notification&)
{
    if (auto source = sourceOf(*this))
        setEffectsAmount(source->effectsAmount());
}

// Copies no mask data; it only marks this layer's mask as changed, provided a source is still
// followed.
void QXIPLayer::layerMaskDidChange(const platform::Notification&)
{
    if (sourceOf(*this))
        markMaskDidChange();
}

void QXIPLayer::layerLensCorrectionSettingsDidChange(const platform::Notification&)
{
    if (auto source = sourceOf(*this))
        setLensCorrectionSettings(source->lensCorrectionSettings());
}

// Repeats on this layer what happened to the source's sublayers. A failure is logged and reported
// to the parent, if there is one, through childInvalidated.
void QXIPLayer::layerDidChangeSublayers(const platform::Notification& notification)
{
    auto invalidate = [this] {
        if (auto parentObject = parent())
            parentObject->childInvalidated(sharedSelf());
    };

    // An absent key reads as false, so a notification without it is handled as an addition.
    if (notification.userInfo.value(kQXRemoveLayerKey).toBool()) {
        QXLayerList collected;
        // The indexes refer to the list before any removal, so the layers are collected first. For
        // {0, 2} in [a, b, c], removing a at once would move c to index 1. An index out of range
        // returns here with the list still whole.
        for (qint64 index : indexesOf(notification.userInfo, QXSublayersIndexes)) {
            if (index < 0 || index >= subLayers_.size()) {
                QX_LOG(QStringLiteral("Error: Invalid index."));
                QX_LOG(QStringLiteral("Error: Could not sync layers removing."));
                invalidate();
                return;
            }
            collected.append(subLayers_.at(index));
        }
        for (const auto& layer : collected) {
            removeLayer(layer);
            // A removed layer is also unlinked, so it no longer reacts to its former source.
            if (auto previous = std::dynamic_pointer_cast<QXIPLayer>(layer->syncLayer())) {
                layer->stopObservingNotificationsFromLayer(previous);
                layer->setSyncLayer({});
            }
        }
        return;
    }

    auto fail = [&] {
        QX_LOG(QStringLiteral("Error: Could not sync layers adding"));
        invalidate();
    };
    auto source = sourceOf(*this);
    // Holds the source layers already followed by a sublayer here, compared by address. Every
    // existing sublayer must follow something, or the duplicate check below could not be relied
    // on.
    QList<const QXLayerProtocol*> mirrored;
    for (const auto& layer : subLayers_) {
        auto followed = layer->syncLayer();
        if (!followed) {
            QX_LOG(QStringLiteral("Error: %1 should be synced").arg(layer->name()));
            fail();
            return;
        }
        mirrored.append(followed.get());
    }
    const QXLayerList theirLayers = source ? source->subLayers() : QXLayerList();
    // These are positions in the source's list after the addition, and ascending order makes them
    // valid here too. With own [a, b] and source [a, n, b, m], inserting at 1 gives [a, n, b], and
    // only then is 3 a valid place for m.
    for (qint64 index : indexesOf(notification.userInfo, QXAddedSublayersIndexes)) {
        if (index < 0 || index >= theirLayers.size()) {
            QX_LOG(QStringLiteral("Error: Invalid index"));
            fail();
            return;
        }
        const auto& theirs = theirLayers.at(index);
        if (!std::dynamic_pointer_cast<QXLayerProtocol>(theirs->parent())) {
            QX_LOG(QStringLiteral("Error: Added layer should have parent layer."));
            fail();
            return;
        }
        if (mirrored.contains(theirs.get())) {
            QX_LOG(QStringLiteral("Error: %1 already has sublayer synced with %2").arg(name(), theirs->name()));
            fail();
            return;
        }
        // The added layer must lie in a processor's tree.
        std::shared_ptr<QXParentLayerProtocol> walk = theirs->parent();
        // Climbs one parent at a time and stops at a processor, at a missing parent, or at a
        // parent that is not a layer. The last two fail the check that follows.
        while (walk && !std::dynamic_pointer_cast<QXImageProcessorProtocol>(walk)) {
            auto asLayer = std::dynamic_pointer_cast<QXLayerProtocol>(walk);
            if (!asLayer)
                break;
            walk = asLayer->parent();
        }
        if (!std::dynamic_pointer_cast<QXImageProcessorProtocol>(walk)) {
            QX_LOG(QStringLiteral("Error: Unexpected parent"));
            fail();
            return;
        }
        auto provider = QXIPEffectsProvider::sharedEffectsProvider();
        auto layer = provider ? provider->makeAdjustmentLayerWithIdentifierForSuperlayer(theirs->identifier(), sharedSelf()) : nullptr;
        if (!layer) {
            QX_LOG(QStringLiteral("Error: Could not create adjustment layer with identifier %1").arg(theirs->identifier()));
            fail();
            return;
        }
        insertLayerAtIndex(layer, std::size_t(index));
        // Links the new layer to its counterpart, which also brings over the current values and
        // requires matching sublayer and effect counts.
        if (!layer->syncWithLayer(theirs)) {
            fail();
            return;
        }
        // Recorded at once, so a later index in this same notification cannot mirror the same
        // source layer again.
        mirrored.append(theirs.get());
    }
}
