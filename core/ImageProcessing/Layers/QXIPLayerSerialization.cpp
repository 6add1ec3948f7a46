/*
 * Keeps a layer's cached snapshot and writes the layer tree as a nested dictionary. state() builds
 * the snapshot when it is needed and setState() applies one or, given null, just drops it; image
 * layers and first layers offer a state to migration before that. The dictionary is built from
 * serializeWithOptions() down through the visible sublayers, and one resource map is shared by the
 * whole recursion. The remaining methods detect changes in effects and turn stored brush strokes
 * into masks.
 */
#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"
#include "core/Model/Entities/QXLayerState.h"
#include "core/Model/Entities/QXLayerStateMaskProtocol.h"
#include "core/Utils/QXImageEffectID.h"
#include "frameworks/QXServices.h"

// MARK: snapshot

std::shared_ptr<QXLayerStateModelProtocol> QXIPLayer::state()
{
    if (!state_) {
        state_ = QXLayerState::stateWithLayer(sharedSelf());
        cachedStateHash_.clear();
    }
    return state_;
}

void QXIPLayer::setState(const std::shared_ptr<QXLayerStateModelProtocol>& state)
{
    // A state with the identifier of the current one is taken as already applied.
    if (state && (state == state_ || (state_ && state_->identifier() == state->identifier())))
        return;
    state_.reset();
    cachedStateHash_.clear();
    // Null changes nothing on the layer itself; the next state() call builds a snapshot from its
    // current values.
    if (!state)
        return;
    state->updateLayer(sharedSelf());
    // Stored only after the update, because setters such as setIdentifier() reset the state while
    // it is being applied. The hash is cleared once more in case it was computed during the
    // update.
    state_ = state;
    cachedStateHash_.clear();
}

QString QXIPLayer::stateHash()
{
    // Fetched before the cached hash is looked at, since building a new snapshot clears that hash.
    // An empty string stands for "not computed yet".
    const auto current = state();
    if (cachedStateHash_.isEmpty() && current)
        cachedStateHash_ = current->stateHash();
    return cachedStateHash_;
}

void QXIPLayer::setLayerUUID(const QString& uuid)
{
    // Setting the same value again must not throw away a valid snapshot.
    if (uuid == layerUUID_)
        return;
    layerUUID_ = uuid;
    resetStateAscending();
}

void QXIPLayer::setIdentifier(const QString& identifier)
{
    if (identifier == identifier_)
        return;
    identifier_ = identifier;
    resetStateAscending();
}

// MARK: migration of old states

namespace {
// True only if the state is a QXLayerState and it reports that it migrated itself onto the layer.
// Null gives false, so setState(nullptr) still reaches the base class and drops the snapshot.
bool migrated(const std::shared_ptr<QXLayerStateModelProtocol>& state, const std::shared_ptr<QXIPLayer>& layer)
{
    auto concrete = std::dynamic_pointer_cast<QXLayerState>(state);
    return concrete && layer && concrete->migrateForLayer(layer);
}
} // namespace

void QXIPImageLayer::setState(const std::shared_ptr<QXLayerStateModelProtocol>& state)
{
    // After a migration the base setter is skipped, so the old state is neither applied nor stored
    // here.
    if (!migrated(state, sharedSelf()))
        QXIPLayer::setState(state);
}

void QXIPLayerFirst::setState(const std::shared_ptr<QXLayerStateModelProtocol>& state)
{
    if (!migrated(state, sharedSelf()))
        QXIPLayer::setState(state);
}

// MARK: look dictionary

namespace {

const QString kAdjustmentLayers = QStringLiteral("AdjustmentLayers");
const QString kCachedResources = QStringLiteral("CachedResources");
const QString kSublayers = QStringLiteral("Sublayers");
const QString kSerialize = QStringLiteral("Serialize");
const QString kDcpParameterIdentifier = QStringLiteral("Texture");

// The path is either the data itself or one entry of a map, depending on the data type. Other
// types and missing data give an empty string, which the caller takes as "no file".
QString optionalDataPath(const std::shared_ptr<QXEffectParameterProtocol>& parameter)
{
    const QXOptionalData data = parameter->optionalData();
    if (!data)
        return QString();
    if (parameter->optionalDataType() == QXParameterOptionalDataTypePath)
        return data->toString();
    if (parameter->optionalDataType() == QXParameterOptionalDataTypePathInfo)
        return data->toMap().value(QXParameterOptionalDataPathKey).toString();
    return QString();
}

QVariantMap effectEntry(const std::shared_ptr<QXIPEffect>& effect, bool leaveOutProfile,
    const std::shared_ptr<QXHistoryManagerProtocol>& manager, QVariantMap& resources)
{
    QVariantMap entry {{QStringLiteral("Identifier"), effect->idForPreset()}};
    if (!effect->selectedPresetId().isEmpty())
        entry.insert(QStringLiteral("SelectedPresetId"), effect->selectedPresetId());
    const bool profileEffect = effect->identifier() == QXImageEffectID::developCommonRaw();
    QVariantMap parameters;
    for (const auto& parameter : effect->parameters()) {
        if (!parameter || parameter->doNotReset())
            continue;
        const QXOptionalData data = parameter->optionalData();
        // A parameter at its default is left out, so a reader has to take a missing entry as the
        // default. With a default of 1, a value of 1.00005 is within the tolerance and is skipped.
        // Optional data keeps the parameter in, whatever its value.
        if (!data && QXMathUtils::isFloatEqualEpsilon(parameter->value(), parameter->defaultValue(), 0.0001))
            continue;
        // Leaving out the profile drops the data, its type and the cached file, but the
        // parameter's value is still written.
        const bool withoutProfile = leaveOutProfile && profileEffect && parameter->identifier() == kDcpParameterIdentifier;
        QVariantMap values;
        if (!withoutProfile) {
            if (data)
                values.insert(QStringLiteral("OptionalData"), *data);
            values.insert(QStringLiteral("OptionalDataType"), qint32(parameter->optionalDataType()));
            const QString path = optionalDataPath(parameter);
            if (!path.isEmpty() && manager) {
                const QString cached = manager->cachedPathForTextureWithPath(path);
                if (!cached.isEmpty())
                    resources.insert(path, cached);
            }
        }
        const QXValueMapper mapper = parameter->valueMapper();
        // With a mapper, the stored number can differ from parameter->value().
        values.insert(QStringLiteral("Value"), float(mapper ? mapper(parameter->value(), true) : parameter->value()));
        parameters.insert(parameter->identifier(), values);
    }
    entry.insert(QStringLiteral("Parameters"), parameters);
    return entry;
}

} // namespace

QVariantMap QXIPLayer::serializeWithOptions(const QVariantMap& options)
{
    QVariantMap resources;
    QVariantMap result = serializeWithOptionsCacheResources(options, resources);
    // Added only here, at the top level; nested dictionaries put their files into the same map
    // instead.
    if (!resources.isEmpty())
        result.insert(kCachedResources, resources);
    return result;
}

QVariantMap QXIPLayer::serializeWithOptionsCacheResources(const QVariantMap& options, QVariantMap& resources)
{
    if (isDodgeBurnLayer() && hasChanges()) {
        // Dodge and burn belongs to the picture it was painted on: a look keeps the layer in
        // its default form.
        auto provider = QXIPEffectsProvider::sharedEffectsProvider();
        // The fresh layer is written with empty options, so the caller's selection does not apply
        // to it. If none can be made, the layer itself is written below.
        if (auto fresh = provider ? provider->makeAdjustmentLayerWithIdentifier(kQXDodgeBurnAdjustmentLayerIdentifier) : nullptr)
            return fresh->serializeLevelCacheResources({}, resources);
    }
    return serializeLevelCacheResources(options, resources);
}

QVariantMap QXIPLayer::serializeLevelCacheResources(const QVariantMap& options, QVariantMap& resources)
{
    // The profile is left out only when the option is present and false; a missing option keeps
    // it.
    const bool leaveOutProfile = options.contains(kQXSerializationOptionsSaveDCPKey) && !options.value(kQXSerializationOptionsSaveDCPKey).toBool();
    const bool selecting = options.contains(kAdjustmentLayers);
    const QVariantList selection = options.value(kAdjustmentLayers).toList();

    QVariantList entries;
    const QXLayerList visible = visibleLayers();
    for (qsizetype i = 0; i < visible.size(); ++i) {
        const auto& sublayer = visible.at(i);
        // Options are matched by position among the visible layers, not by identifier, and skipped
        // layers still count. With three layers and the options true, false, only the first is
        // written: the third has no entry, which reads as an empty map.
        const QVariantMap option = selection.value(i).toMap();
        // With a selection, a layer without its entry is not selected.
        if (selecting && !option.value(kSerialize).toBool())
            continue;
        QVariantMap entry {{QStringLiteral("Identifier"), sublayer->identifier()}, {QStringLiteral("LayerUUID"), sublayer->layerUUID()}};
        if (!sublayer->visibleLayers().isEmpty()) {
            // Without a Sublayers entry the nested options hold no selection, so everything below
            // is written. The profile option has to be copied by hand because this is a separate
            // map.
            QVariantMap nested = option.value(kSublayers).toMap();
            if (options.contains(kQXSerializationOptionsSaveDCPKey))
                nested.insert(kQXSerializationOptionsSaveDCPKey, options.value(kQXSerializationOptionsSaveDCPKey));
            const QVariantMap below = sublayer->serializeWithOptionsCacheResources(nested, resources);
            if (!below.isEmpty())
                entry.insert(kSublayers, below);
        }
        QVariantList effects;
        const auto manager = sublayer->historyManager();
        for (const auto& effect : sublayer->effects())
            if (effect)
                effects.append(effectEntry(effect, leaveOutProfile, manager, resources));
        entry.insert(QStringLiteral("Effects"), effects);
        entry.insert(QStringLiteral("Enabled"), sublayer->isEnabled());
        entry.insert(QStringLiteral("BlendModeIdentifier"), sublayer->blendMode()->identifier());
        entry.insert(QStringLiteral("Amount"), float(sublayer->amount()));
        // Only the ignore-disabling type is told apart; image and first layers are written as 0
        // too.
        entry.insert(QStringLiteral("LayerType"), qint64(sublayer->layerType() == QXLayerTypeIgnoreDisabling ? 1 : 0));
        if (isDodgeBurnOverlayLayer()) {
            entry.remove(QStringLiteral("BlendModeIdentifier"));
            entry.remove(kSublayers);
        }
        entries.append(entry);
    }
    return {{kAdjustmentLayers, entries}};
}

// Builds options that select each visible layer at every level, in the same order in which
// serializeLevelCacheResources reads them. Layers are deselected by setting Serialize to false;
// removing an entry would shift those after it onto the wrong layers.
QVariantMap QXIPLayer::defaultSerializationOptions() const
{
    QVariantList entries;
    for (const auto& sublayer : visibleLayers()) {
        QVariantMap entry {{kSerialize, true}, {QStringLiteral("Identifier"), sublayer->identifier()}, {QStringLiteral("Name"), sublayer->name()}};
        if (!sublayer->visibleLayers().isEmpty())
            entry.insert(kSublayers, sublayer->defaultSerializationOptions());
        entries.append(entry);
    }
    return {{kAdjustmentLayers, entries}};
}

// MARK: change detection

bool QXIPLayer::hasChanges() const
{
    for (const auto& effect : effects())
        if (effect && effect->hasChanges())
            return true;
    // Goes through all sublayers, not just the visible ones that get serialized.
    for (const auto& sublayer : subLayers_)
        if (sublayer->hasChanges())
            return true;
    return isDodgeBurnOverlayLayer() && !(amount_ == 1.0);
}

// Multiplies each hash by a growing power of ten before the XOR, so that order matters: hashes 3
// and 5 give 30 ^ 500 = 490, while 5 and 3 give 50 ^ 300 = 286. Sublayers carry on from the factor
// the effects reached, and a null effect still uses up its place. Overflow simply wraps, as the
// type is unsigned.
std::uint64_t QXIPLayer::effectsHash() const
{
    std::uint64_t hash = 0;
    std::uint64_t factor = 1;
    for (const auto& effect : effects()) {
        factor *= 10;
        hash ^= (effect ? effect->hash() : 0) * factor;
    }
    for (const auto& sublayer : subLayers_) {
        factor *= 10;
        hash ^= sublayer->effectsHash() * factor;
    }
    return hash;
}

bool QXIPLayer::migrateBrushStackToMask()
{
    bool migrated = false;
    // Testing hasMask_ first avoids creating a mask object just to ask it.
    auto stored = hasMask_ ? std::dynamic_pointer_cast<QXLayerStateMaskProtocol>(mask()) : nullptr;
    if (stored && stored->hasPendingBrushStack()) {
        // Drawing is finished before the save, and the snapshot is reset after it, so the next one
        // is built from the saved mask.
        mask()->finishDrawing();
        stored->saveMaskForceWithIgnoreHistoryMaskName();
        resetStateAscending();
        migrated = true;
    }
    // Iterates over a copy, so the loop is unaffected if the list changes during a migration. The
    // recursive call stands on the left of the || so that it runs for each sublayer, even after
    // one has already migrated.
    for (const auto& sublayer : QXLayerList(subLayers_))
        migrated = sublayer->migrateBrushStackToMask() || migrated;
    return migrated;
}
