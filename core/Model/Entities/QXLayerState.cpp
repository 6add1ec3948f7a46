/*
 * Turns a layer into a state object, the state into a dictionary and back, and applies a state to
 * a layer. Capture copies the layer's settings and keeps its effect objects. Reading a dictionary
 * fills sub-states and effects that already exist, so sub-states are first made from new
 * adjustment layers. Applying works from the texture to sublayers, transform, plain settings,
 * effects and mask, and ends with a notification. Sub-states pair with sublayers by index, so the
 * order of both lists matters. The last part converts an older nested lens-correction layout for
 * HDR processors.
 */
#include "core/Model/Entities/QXLayerState.h"

#include "core/Model/Entities/QXLayerStateMaskProtocol.h"

#include "core/Categories/AffineTransformAddition.h"
#include "core/ImageProcessing/HDR/QXHDRImageProcessorProtocol.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"
#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "frameworks/QXAdditions.h"
#include "platform/NotificationCenter.h"

#include <QFileInfo>
#include <QUrl>

#include <mutex>

namespace {

// Keys of the dictionary form. Writing and reading share these constants, so changing a text makes
// dictionaries written earlier look as if the key were absent, and the missing-key defaults apply.
const QString kName = QStringLiteral("Name");
const QString kLayerIdentifier = QStringLiteral("LayerIdentifier");
const QString kLayerUUID = QStringLiteral("LayerUUID");
const QString kEffectsArray = QStringLiteral("EffectsArray");
const QString kSubLayersStates = QStringLiteral("SubLayersStates");
const QString kAmount = QStringLiteral("Amount");
const QString kEffectsAmount = QStringLiteral("EffectsAmount");
const QString kIdentifier = QStringLiteral("Identifier");
const QString kEnabled = QStringLiteral("Enabled");
const QString kMaskEnabled = QStringLiteral("MaskEnabled");
const QString kTextureScaleMode = QStringLiteral("TextureScaleMode");
const QString kTransform = QStringLiteral("Transform");
const QString kPreferredCanvasSize = QStringLiteral("PreferredCanvasSize");
const QString kBlendModeIdentifier = QStringLiteral("BlendModeIdentifier");
const QString kBlendModeModified = QStringLiteral("BlendModeModified");
const QString kTexturePath = QStringLiteral("TexturePath");
const QString kHistoryTextureName = QStringLiteral("HistoryTextureName");
const QString kHistoryMaskName = QStringLiteral("HistoryMaskName");
const QString kHistoryBrushStack = QStringLiteral("HistoryBrushStack");
const QString kPresetUUID = QStringLiteral("PresetUUID");
const QString kHidden = QStringLiteral("Hidden");
const QString kSelectedPresetId = QStringLiteral("SelectedPresetId");
const QString kParameters = QStringLiteral("Parameters");
const QString kOptionalData = QStringLiteral("OptionalData");
const QString kOptionalDataType = QStringLiteral("OptionalDataType");
const QString kValue = QStringLiteral("Value");
// Holds the parameter's value after its mapper was run forwards. When present it wins over Value
// on reading and is mapped back, so the number survives a change of the parameter's own range.
const QString kNormalizedValue = QStringLiteral("NormalizedValue");
// Compared with a lower-cased suffix, so this text has to stay in lower case.
const QString kCompressedImageExtension = QStringLiteral("kordcompressedimagedata");
const QString kLensCorrectionLayerIdentifier = QStringLiteral("LensCorrectionAdjustmentLayer");

QString localPath(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isLocalFile() ? parsed.toLocalFile() : url;
}

// True only for 0 x 0, which stands for "no size". A size such as 0 x 100 passes as set, so code
// that divides by a side has to check each side itself.
bool isZero(const QSizeF& size)
{
    return size.width() == 0 && size.height() == 0;
}

// The platform's text form of a size: "{width, height}".
QString sizeText(const QSizeF& size)
{
    // 17 significant digits are enough for a double to be read back exactly, so a saved canvas
    // size still compares equal to the original after a round trip.
    return QStringLiteral("{%1, %2}").arg(QString::number(size.width(), 'g', 17), QString::number(size.height(), 'g', 17));
}

// The reverse of sizeText: "{800, 600}" loses its braces, splits at the comma and gives 800 x 600.
// Missing braces, a count of parts other than two or a part that is not a number give nullopt, so
// a caller can keep the size it has.
std::optional<QSizeF> sizeFromText(const QString& text)
{
    QString inner = text.trimmed();
    if (!inner.startsWith(QLatin1Char('{')) || !inner.endsWith(QLatin1Char('}')))
        return std::nullopt;
    const QStringList parts = inner.mid(1, inner.size() - 2).split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    bool okW = false, okH = false;
    const double width = parts.at(0).trimmed().toDouble(&okW);
    const double height = parts.at(1).trimmed().toDouble(&okH);
    if (!okW || !okH)
        return std::nullopt;
    return QSizeF(width, height);
}

// "KORDRawX" and "KORDX" share the core identifier "X".
QString coreEffectIdentifier(const QString& identifier)
{
    // The longer prefix has to be tested first. "KORDRawX" also starts with "KORD", and the
    // shorter cut would leave "RawX", which would no longer match the "X" of "KORDX".
    if (identifier.startsWith(QStringLiteral("KORDRaw")))
        return identifier.mid(7);
    if (identifier.startsWith(QStringLiteral("KORD")))
        return identifier.mid(4);
    return identifier;
}

QString lastPathComponent(const QString& path)
{
    // A saved path may use Windows separators whatever platform reads it, and QFileInfo does not
    // split at backslashes elsewhere, so such paths take their own route.
    return isWinPath(path) ? lastWinPathComponent(path) : QFileInfo(path).fileName();
}

std::shared_ptr<QXLayerState> stateOfLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    // Null both for a missing layer and for a layer whose state is of another class, so callers
    // need one check only.
    return layer ? std::dynamic_pointer_cast<QXLayerState>(layer->state()) : nullptr;
}

bool isInitialLayerOfProcessor(const std::shared_ptr<QXIPLayer>& layer)
{
    // Compares object identity, not identifiers. A layer without a processor is not an initial
    // layer.
    auto processor = layer->currentProcessor();
    return processor && processor->initialLayer() == layer;
}

// The parameters of each effect of `source` go to the target's effect of that identifier.
void applyParamsFromLayer(const std::shared_ptr<QXIPLayer>& target, const std::shared_ptr<QXIPLayer>& source)
{
    // Each source effect is tried against each target effect, so order and list lengths may
    // differ. A raw variant feeds its plain counterpart, and if two source effects share a core
    // identifier, the later one wins.
    for (const auto& from : source->effects())
        for (const auto& to : target->effects())
            if (from && to && coreEffectIdentifier(from->identifier()) == coreEffectIdentifier(to->identifier()))
                to->copyParamsFromEffect(*from);
}

bool isHDRProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    // The cast of a null pointer gives null, so a layer without a processor counts as not HDR.
    return dynamic_cast<const QXHDRImageProcessorProtocol*>(processor.get()) != nullptr;
}

} // namespace

// MARK: making

std::shared_ptr<QXLayerState> QXLayerState::stateWithLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    auto state = std::make_shared<QXLayerState>();
    state->initWithLayer(layer);
    return state;
}

std::shared_ptr<QXLayerState> QXLayerState::stateWithDicForLayer(const QVariantMap& dictionary, const std::shared_ptr<QXIPLayer>& superlayer)
{
    auto state = std::make_shared<QXLayerState>();
    state->initWithDicForLayer(dictionary, superlayer);
    return state;
}

std::shared_ptr<QXLayerState> QXLayerState::stateWithoutSublayersAndEffectsFromInfo(const QVariantMap& dictionary)
{
    auto state = std::make_shared<QXLayerState>();
    state->initWithoutSublayersAndEffectsFromInfo(dictionary);
    return state;
}

// Run at the start of both ways of initialising, so a reused object carries nothing over from its
// earlier content. Both amounts become 0 here, whereas reading a dictionary without them sets 1.
// initialLayer_ is not touched and keeps what its setter gave it.
void QXLayerState::resetToDefaults()
{
    identifier_.clear();
    name_.clear();
    amount_ = 0.0f;
    layerUUID_.clear();
    layerIdentifier_.clear();
    effectsAmount_ = 0.0;
    enabled_ = true;
    maskEnabled_ = true;
    textureScaleMode_ = 0;
    transform_.reset();
    preferredCanvasSize_ = QSizeF(0, 0);
    blendModeIdentifier_.clear();
    blendModeModified_ = false;
    texturePath_.clear();
    historyTextureName_.clear();
    historyMaskName_.clear();
    historyBrushStack_ = QVariant();
    presetUUID_.clear();
    hidden_ = false;
    subLayersStates_.clear();
    effects_.clear();
    adjustTransform_ = false;
}

// Captures the layer as it is now. A null layer leaves the defaults plus a fresh identifier. The
// layer's blend mode is dereferenced without a test, so it must exist.
void QXLayerState::initWithLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    resetToDefaults();
    // Each capture gets its own identifier, so two captures of an unchanged layer differ in it.
    // stateHash leaves the identifier out of the serialised data for that reason.
    identifier_ = stringWithUUID();
    if (!layer)
        return;
    layerUUID_ = layer->layerUUID();
    layerIdentifier_ = layer->identifier();
    amount_ = float(layer->amount());
    effectsAmount_ = layer->effectsAmount();
    enabled_ = layer->isEnabled();
    transform_ = layer->affineTransform();
    preferredCanvasSize_ = layer->canvasSize();
    name_ = layer->name();
    maskEnabled_ = layer->maskEnabled();
    textureScaleMode_ = layer->textureScaleMode();
    blendModeIdentifier_ = layer->blendMode()->identifier();
    blendModeModified_ = layer->blendModeModified();
    texturePath_ = layer->textureURL().isEmpty() ? QString() : localPath(layer->textureURL());
    historyTextureName_ = layer->historyTextureName();
    presetUUID_ = layer->presetUUID();
    hidden_ = layer->hidden();
    // The list is copied but the effects in it are shared with the layer, so a later change of a
    // parameter shows up in this state too.
    effects_ = layer->effects();
    // Sublayers that yield no QXLayerState are left out, so the indexes here equal the layer's own
    // only when every sublayer yields one.
    for (const auto& sublayer : layer->subLayers())
        if (auto state = stateOfLayer(sublayer))
            subLayersStates_.append(state);
    // The mask is asked to save before its name and brush stack are read, so the state records
    // what that call leaves behind. Without a mask both fields keep their defaults and are not
    // written out.
    if (auto mask = std::dynamic_pointer_cast<QXLayerStateMaskProtocol>(layer->mask()); mask && layer->hasMask()) {
        mask->saveMaskForState();
        historyMaskName_ = mask->historyMaskName();
        historyBrushStack_ = mask->historyBrushStack();
    }
}

void QXLayerState::initWithDicForLayerSkipSublayersAndEffects(const QVariantMap& dictionary, const std::shared_ptr<QXIPLayer>& superlayer,
    bool skip)
{
    resetToDefaults();
    // The sub-states have to exist before the dictionary is read, because reading only fills
    // states already in the list. Each entry's layer kind picks the adjustment layer whose state
    // becomes the sub-state. With skip set the list stays empty.
    if (!skip) {
        auto provider = QXIPEffectsProvider::sharedEffectsProvider();
        for (const QVariant& entry : dictionary.value(kSubLayersStates).toList()) {
            const QString kind = entry.toMap().value(kLayerIdentifier).toString();
            auto layer = provider ? provider->makeAdjustmentLayerWithIdentifierForSuperlayer(kind, superlayer) : nullptr;
            if (auto state = stateOfLayer(layer))
                subLayersStates_.append(state);
        }
    }
    // Reads by position, without remapping, since the list was just built in the order of the
    // entries.
    updateWithInfoSkipSublayersAndEffectsRemap(dictionary, skip, false);
}

// MARK: reading

void QXLayerState::readEffectEntry(const std::shared_ptr<QXIPEffect>& effect, const QVariantMap& entry)
{
    effect->setSelectedPresetId(entry.value(kSelectedPresetId).toString());
    const QString entryIdentifier = entry.value(kIdentifier).toString();
    // Values are taken only when the identifiers agree once the prefix is removed: an entry for
    // "KORDRawX" fits an effect "KORDX", but not "KORDY".
    if (coreEffectIdentifier(entryIdentifier) != coreEffectIdentifier(effect->identifier()))
        return;
    // True when the entry comes from the other variant of the same effect, for example "KORDRawX"
    // read into "KORDX". Their parameter ranges may differ, so the value then goes through the
    // mapper below.
    const bool crossVariant = entryIdentifier != effect->identifier();
    const QVariantMap parameters = entry.value(kParameters).toMap();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const QVariantMap values = it.value().toMap();
        // Parameters are matched by identifier. A saved parameter that the effect lacks is
        // ignored, and one missing from the entry keeps its current value.
        for (const auto& parameter : effect->parameters()) {
            if (!parameter || parameter->identifier() != it.key())
                continue;
            double value = values.value(kValue).toDouble();
            const bool normalized = values.contains(kNormalizedValue);
            if (normalized)
                value = values.value(kNormalizedValue).toDouble();
            // Calling the mapper with false turns a normalised number back into the parameter's
            // range, the reverse of the call with true in effectEntry. A plain Value of the same
            // variant is already in that range and is set as it stands. Without a mapper the
            // number is used directly.
            if (normalized || crossVariant)
                if (const QXValueMapper mapper = parameter->normalizedValueMapper())
                    value = mapper(value, false);
            parameter->setValue(value);
            // Absent data is passed on as null instead of being skipped, so the parameter is told
            // that the entry has none.
            const QXOptionalData data = values.contains(kOptionalData) ? makeOptionalData(values.value(kOptionalData)) : nullptr;
            parameter->setOptionalDataOfType(data, values.value(kOptionalDataType).toULongLong());
        }
    }
}

void QXLayerState::updateWithInfoSkipSublayersAndEffectsRemap(const QVariantMap& info, bool skip, bool remap)
{
    // The fields follow two rules. Identifier, name, kind, texture, history names, blend mode,
    // preset and hidden flag are overwritten even when their key is missing, which empties them.
    // Layer UUID, mask flag, scale mode, transform and canvas size keep their present value when
    // the key is missing.
    identifier_ = info.value(kIdentifier).toString();
    name_ = info.value(kName).toString();
    layerIdentifier_ = info.value(kLayerIdentifier).toString();
    if (info.contains(kLayerUUID))
        layerUUID_ = info.value(kLayerUUID).toString();

    if (!skip) {
        const QVariantList subEntries = info.value(kSubLayersStates).toList();
        // Bounded by both lists: with three entries and two sub-states the third entry is ignored.
        // Nothing is created or removed here.
        for (qsizetype i = 0; i < subEntries.size() && i < subLayersStates_.size(); ++i) {
            const QVariantMap entry = subEntries.at(i).toMap();
            const QString kind = entry.value(kLayerIdentifier).toString();
            std::shared_ptr<QXLayerState> target;
            // With remap, an entry goes to the first sub-state of its kind wherever that stands,
            // so an entry at index 0 may fill the sub-state at index 2. Without remap, the
            // sub-state at the same index must be of the same kind, otherwise the entry is
            // dropped.
            if (remap)
                target = subLayerStateForIdentifier(kind);
            else if (subLayersStates_.at(i)->layerIdentifier() == kind)
                target = subLayersStates_.at(i);
            if (target)
                target->updateWithInfoSkipSublayersAndEffectsRemap(entry, false, remap);
        }
        const QVariantList effectEntries = info.value(kEffectsArray).toList();
        // Effects are never created from a dictionary; entries only set the parameters of effects
        // the state already holds. A state with an empty effect list therefore reads none.
        for (qsizetype i = 0; i < effectEntries.size() && i < effects_.size(); ++i) {
            const QVariantMap entry = effectEntries.at(i).toMap();
            // The remapped lookup needs the exact identifier. By position, the raw and the plain
            // variant may still meet, and readEffectEntry decides whether they fit.
            const auto target = remap ? effectForIdentifier(entry.value(kIdentifier).toString()) : effects_.at(i);
            if (target)
                readEffectEntry(target, entry);
        }
    }

    // A missing amount means full strength, 1, and a missing Enabled means on, so a sparse
    // dictionary still describes a visible layer.
    amount_ = info.contains(kAmount) ? info.value(kAmount).toFloat() : 1.0f;
    effectsAmount_ = info.contains(kEffectsAmount) ? info.value(kEffectsAmount).toDouble() : 1.0;
    enabled_ = info.contains(kEnabled) ? info.value(kEnabled).toBool() : true;
    if (info.contains(kMaskEnabled))
        maskEnabled_ = info.value(kMaskEnabled).toBool();
    if (info.contains(kTextureScaleMode))
        textureScaleMode_ = info.value(kTextureScaleMode).toULongLong();
    texturePath_ = info.value(kTexturePath).toString();

    if (info.contains(kTransform)) {
        transform_ = AffineTransformAddition::affineTransformFromDictionary(info.value(kTransform).toMap());
    } else if (!texturePath_.isEmpty()) {
        // A texture without a transform is fitted when it loads, except a history copy.
        adjustTransform_ = !isWinPath(texturePath_)
            || QFileInfo(lastWinPathComponent(texturePath_)).suffix().toLower() != kCompressedImageExtension;
    }

    historyTextureName_ = info.value(kHistoryTextureName).toString();
    // A dictionary may name its history texture only through the path. For
    // "/a/b/t.kordcompressedimagedata" the history name becomes "t.kordcompressedimagedata", and
    // updateTextureOfLayer then goes by that name instead of loading the path as a file.
    if (historyTextureName_.isEmpty() && !texturePath_.isEmpty()) {
        const QString component = lastPathComponent(texturePath_);
        if (QFileInfo(component).suffix().toLower() == kCompressedImageExtension)
            historyTextureName_ = component;
    }

    // Text that does not parse leaves the earlier size in place.
    if (info.contains(kPreferredCanvasSize))
        if (const auto size = sizeFromText(info.value(kPreferredCanvasSize).toString()))
            preferredCanvasSize_ = *size;
    historyMaskName_ = info.value(kHistoryMaskName).toString();
    historyBrushStack_ = info.value(kHistoryBrushStack);
    blendModeIdentifier_ = info.value(kBlendModeIdentifier).toString();
    blendModeModified_ = info.value(kBlendModeModified).toBool();
    presetUUID_ = info.value(kPresetUUID).toString();
    hidden_ = info.value(kHidden).toBool();
}

// Looks at direct sub-states only, not deeper. Of several with the same kind the first is
// returned, and null when there is none.
std::shared_ptr<QXLayerState> QXLayerState::subLayerStateForIdentifier(const QString& layerIdentifier) const
{
    for (const auto& state : subLayersStates_)
        if (state && state->layerIdentifier() == layerIdentifier)
            return state;
    return nullptr;
}

std::shared_ptr<QXIPEffect> QXLayerState::effectForIdentifier(const QString& identifier) const
{
    for (const auto& effect : effects_)
        if (effect && effect->identifier() == identifier)
            return effect;
    return nullptr;
}

// MARK: writing

QVariantMap QXLayerState::effectEntry(const std::shared_ptr<QXIPEffect>& effect)
{
    // Starts from what the effect reports about itself and makes sure that an identifier is
    // present, since readEffectEntry refuses an entry whose identifier does not fit.
    QVariantMap entry = effect->effectInfo();
    if (entry.isEmpty())
        entry.insert(kIdentifier, effect->identifier());
    entry.insert(kSelectedPresetId, effect->selectedPresetId().isEmpty() ? QString(QStringLiteral("")) : effect->selectedPresetId());
    // Extra values the effect reported for a parameter are kept and the current ones laid over
    // them. The map is rebuilt from the effect's parameter list, so entries for parameters it no
    // longer has drop out.
    const QVariantMap existing = entry.value(kParameters).toMap();
    QVariantMap parameters;
    for (const auto& parameter : effect->parameters()) {
        if (!parameter)
            continue;
        QVariantMap values = existing.value(parameter->identifier()).toMap();
        // Removing the key matters when the effect's own info still carried data: otherwise data
        // the parameter no longer has would be written out.
        if (const QXOptionalData data = parameter->optionalData())
            values.insert(kOptionalData, *data);
        else
            values.remove(kOptionalData);
        values.insert(kOptionalDataType, qint64(parameter->optionalDataType()));
        values.insert(kValue, float(parameter->value()));
        // Normalised from the full double value, not from the float written above it.
        if (const QXValueMapper mapper = parameter->normalizedValueMapper())
            values.insert(kNormalizedValue, mapper(parameter->value(), true));
        parameters.insert(parameter->identifier(), values);
    }
    entry.insert(kParameters, parameters);
    return entry;
}

// Empty texts, an unset transform, a 0 x 0 canvas and an invalid brush stack are left out, while
// amounts and flags are always written. The argument drops the state's identifier and preset UUID
// here and in all sub-states. The layer UUID stays in either case.
QVariantMap QXLayerState::serializeWithoutIdentifiers(bool withoutIdentifiers) const
{
    QVariantMap dictionary;
    if (!name_.isEmpty())
        dictionary.insert(kName, name_);
    if (!layerIdentifier_.isEmpty())
        dictionary.insert(kLayerIdentifier, layerIdentifier_);
    if (!layerUUID_.isEmpty())
        dictionary.insert(kLayerUUID, layerUUID_);
    if (!effects_.isEmpty()) {
        QVariantList entries;
        for (const auto& effect : effects_)
            if (effect)
                entries.append(effectEntry(effect));
        dictionary.insert(kEffectsArray, entries);
    }
    if (!subLayersStates_.isEmpty()) {
        QVariantList entries;
        for (const auto& state : subLayersStates_)
            if (state)
                entries.append(state->serializeWithoutIdentifiers(withoutIdentifiers));
        dictionary.insert(kSubLayersStates, entries);
    }
    dictionary.insert(kAmount, amount_);
    dictionary.insert(kEffectsAmount, float(effectsAmount_));
    if (!withoutIdentifiers && !identifier_.isEmpty())
        dictionary.insert(kIdentifier, identifier_);
    dictionary.insert(kEnabled, enabled_);
    dictionary.insert(kMaskEnabled, maskEnabled_);
    dictionary.insert(kTextureScaleMode, qint64(textureScaleMode_));
    if (transform_)
        dictionary.insert(kTransform, AffineTransformAddition::dictionary(*transform_));
    if (!isZero(preferredCanvasSize_))
        dictionary.insert(kPreferredCanvasSize, sizeText(preferredCanvasSize_));
    if (!blendModeIdentifier_.isEmpty())
        dictionary.insert(kBlendModeIdentifier, blendModeIdentifier_);
    dictionary.insert(kBlendModeModified, blendModeModified_);
    if (!texturePath_.isEmpty())
        dictionary.insert(kTexturePath, texturePath_);
    if (!historyTextureName_.isEmpty())
        dictionary.insert(kHistoryTextureName, historyTextureName_);
    if (!historyMaskName_.isEmpty())
        dictionary.insert(kHistoryMaskName, historyMaskName_);
    if (historyBrushStack_.isValid())
        dictionary.insert(kHistoryBrushStack, historyBrushStack_);
    if (!withoutIdentifiers && !presetUUID_.isEmpty())
        dictionary.insert(kPresetUUID, presetUUID_);
    dictionary.insert(kHidden, hidden_);
    return dictionary;
}

QString QXLayerState::stateHash() const
{
    // Serialising without identifiers lets two captures with the same content give the same hash
    // although each has its own identifier. Effect values are read at this moment, so the hash of
    // a captured state follows its live effects.
    const QVariantMap dictionary = serializeWithoutIdentifiers(true);
    QByteArray bytes = plistSerialization(dictionary);
    // A value without a property-list form must not make every hash the same.
    if (bytes.isEmpty())
        bytes = QVariant(dictionary).toString().toUtf8() + QByteArray::number(qHash(identifier_));
    return md5(bytes);
}

// MARK: applying

void QXLayerState::updateTransformWithPreferedSizeFromSizeSkipScale(std::optional<QTransform>& transform, const QSizeF& preferredSize,
    const QSizeF& fromSize, bool skipScale)
{
    // Nothing to do without a transform, when either size is unset or when both are equal.
    if (!transform || isZero(preferredSize) || isZero(fromSize) || preferredSize == fromSize)
        return;
    // The check above lets a size such as 0 x 500 pass, which would divide by zero below.
    if (preferredSize.width() == 0 || preferredSize.height() == 0)
        return;
    // From a preferred 1000 x 500 to 2000 x 1000 both ratios are 2, so a translation of (10, 5)
    // becomes (20, 10).
    const double sx = fromSize.width() / preferredSize.width();
    const double sy = fromSize.height() / preferredSize.height();
    QTransform& t = *transform;
    // m11 and m21 produce x in Qt's matrix, m12 and m22 produce y, hence sx on the first pair and
    // sy on the second. The translation is passed through unchanged here because the next step
    // scales it in either case.
    if (!skipScale)
        t = QTransform(t.m11() * sx, t.m12() * sy, t.m21() * sx, t.m22() * sy, t.dx(), t.dy());
    t = QTransform(t.m11(), t.m12(), t.m21(), t.m22(), t.dx() * sx, t.dy() * sy);
}

void QXLayerState::updateTextureOfLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (!layer)
        return;
    const QString layerTexture = layer->textureURL();
    const QString relative = layerTexture.isEmpty() ? QString() : localPath(layerTexture);
    // Decides whether the layer should get this state's history texture name, which may be empty.
    bool takeName = false;
    // The processor's initial layer keeps the history name it has.
    if (isInitialLayerOfProcessor(layer)) {
        takeName = false;
    } else if (layerTexture.isEmpty() || texturePath_.isEmpty() || !historyTextureName_.isEmpty()) {
        // With no texture on one side, or with a history name in the state, the state's name is
        // simply taken.
        takeName = true;
    } else if (relative != texturePath_) {
        // Both sides have a path, the paths differ and the state has no history name. The name,
        // here empty, is taken only if the history manager maps the layer's present path to
        // another cached path. Without a manager the layer's name is left alone.
        auto manager = layer->historyManager();
        takeName = manager && manager->cachedPathForTextureWithPath(relative) != relative;
    }

    // A default QSizeF is invalid and counts as empty, which below means "no rescaling". It is set
    // only when both canvas sizes are known and differ: 1000 x 500 in the state against a canvas
    // of 2000 x 1000 gives 2 x 2.
    QSizeF scale;
    const QSizeF canvas = layer->canvasSize();
    if (!isZero(preferredCanvasSize_) && !isZero(canvas) && preferredCanvasSize_ != canvas && preferredCanvasSize_.width() > 0
        && preferredCanvasSize_.height() > 0)
        scale = QSizeF(canvas.width() / preferredCanvasSize_.width(), canvas.height() / preferredCanvasSize_.height());

    if (takeName) {
        if (scale.isEmpty())
            layer->setHistoryTextureName(historyTextureName_);
        else
            layer->updateHistoryTextureNameWithTextureScale(historyTextureName_, scale);
    }
    // The file is loaded only if no history name exists and the layer does not already show that
    // path, so applying a state again does not load the same texture twice.
    if (historyTextureName_.isEmpty() && !texturePath_.isEmpty() && texturePath_ != relative) {
        layer->setTextureFromURLAdjustTransformApplyOriginalOrientationTextureScaleCompletionBlock(QUrl::fromLocalFile(texturePath_),
            adjustTransform_, true, scale.isEmpty() ? QSizeF() : scale, nullptr);
        // The fit is requested once. Cleared here, it is not asked for again by the scale-mode
        // call in updateLayer or by a later application of this state.
        adjustTransform_ = false;
    }
}

// Makes the layer match the state. This may change the state as well: a develop sub-state can be
// added and adjustTransform_ can be cleared.
void QXLayerState::updateLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (!layer)
        return;
    // Comes first because it can clear adjustTransform_, which is read again further down.
    updateTextureOfLayer(layer);

    if (layer->isRaw()) {
        auto develop = layer->developLayer();
        // A raw layer needs a develop sub-state in front. If the state has none, the layer's
        // develop layer is reset and hidden, and its state is put at index 0, which moves the
        // other sub-states up by one. The test on the first kind keeps a second call from
        // inserting another.
        if (develop && (subLayersStates_.isEmpty() || subLayersStates_.first()->layerIdentifier() != kQXDevelopAdjustmentLayerIdentifier)) {
            develop->resetAll();
            develop->setHidden(true);
            if (auto state = stateOfLayer(develop))
                subLayersStates_.insert(0, state);
        }
    }

    layer->setLayerUUID(layerUUID_);
    for (qsizetype i = 0; i < subLayersStates_.size(); ++i) {
        std::shared_ptr<QXIPLayer> sublayer;
        // Read again on each pass, because addLayer below lengthens the layer's list.
        const QXLayerList current = layer->subLayers();
        if (i < current.size()) {
            sublayer = current.at(i);
        } else {
            sublayer = QXIPLayerFactory::layer();
            if (!sublayer)
                continue;
            layer->addLayer(sublayer);
        }
        sublayer->setState(subLayersStates_.at(i));
    }
    // Surplus sublayers go from the end, so those that just received a state keep their index. A
    // develop layer at the end stops the removal and stays, even if the count is then still too
    // high.
    while (layer->subLayers().size() > subLayersStates_.size()) {
        const auto last = layer->subLayers().last();
        if (last->isDevelopLayer())
            break;
        layer->removeLayer(last);
    }

    // Works on a copy, so the state keeps the transform that belongs to its own preferred canvas
    // size and can be applied later to another canvas.
    std::optional<QTransform> transform = transform_;
    const QSizeF canvas = layer->canvasSize();
    // A texture without a transform gets the identity when the canvas sizes differ. Its
    // translation is 0, so the rescaling below leaves it the identity, and the layer receives a
    // definite transform instead of none.
    if (!transform && canvas != preferredCanvasSize_ && isTexture() && !initialLayer_)
        transform = QTransform();
    // Only the translation follows the canvas here: (100, 50) saved for 1000 x 500 becomes (200,
    // 100) on 2000 x 1000, while the scale part is untouched.
    updateTransformWithPreferedSizeFromSizeSkipScale(transform, preferredCanvasSize_, canvas, true);
    layer->setAffineTransform(transform);

    layer->setTextureScaleModeAdjustTransform(textureScaleMode_, adjustTransform_);
    layer->setAmount(amount_);
    layer->setEffectsAmount(effectsAmount_);
    layer->setEnabled(enabled_);
    layer->setName(name_);
    layer->setIdentifier(layerIdentifier_);
    layer->setBlendMode(QXBlendMode::blendModeWithIdentifier(blendModeIdentifier_));
    layer->setBlendModeModified(blendModeModified_);
    layer->setPresetUUID(presetUUID_);
    layer->setHidden(hidden_);

    // Surplus effects are cut from the end first, so the loop below only has to compare, replace
    // or append.
    while (layer->effects().size() > effects_.size())
        layer->removeEffect(layer->effects().last());
    for (qsizetype i = 0; i < effects_.size(); ++i) {
        const auto& stateEffect = effects_.at(i);
        if (!stateEffect)
            continue;
        // This copy of the list keeps the old effect alive and the reference to it valid while the
        // layer's own list changes during a replacement.
        const QXEffectList current = layer->effects();
        if (i < current.size()) {
            const auto& layerEffect = current.at(i);
            // The same object is common, since a captured state shares the layer's effects. An
            // equal hash means there is nothing to copy.
            if (layerEffect == stateEffect || layerEffect->hash() == stateEffect->hash())
                continue;
            // With the same kind the layer keeps its effect object and takes over the values only.
            // Another kind is removed and the state's effect is put at the same index, so the
            // order of effects is preserved.
            if (layerEffect->identifier() == stateEffect->identifier()) {
                layerEffect->copyParamsFromEffect(*stateEffect);
            } else {
                layer->removeEffect(layerEffect);
                layer->addEffectToIndex(stateEffect, std::size_t(i));
            }
        } else {
            layer->addEffect(stateEffect);
        }
    }

    if (auto mask = std::dynamic_pointer_cast<QXLayerStateMaskProtocol>(layer->mask())) {
        // Name and brush stack are handed over even when they are empty, so a state without a mask
        // is passed on too.
        mask->setHistoryMaskName(historyMaskName_);
        mask->setHistoryBrushStack(historyBrushStack_);
    }
    // Posted last, when the layer already has all the values set above, with the layer as the
    // notification's object.
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXLayerDidUpdateStateNotification,
        qxNotificationObject<QXLayerProtocol>(layer.get()));
}

// MARK: old lens-correction states

std::shared_ptr<QXLayerState> QXLayerState::lensCorrectionSubState() const
{
    // The old layout keeps lens correction as the first child of the first sub-state. Any other
    // kind at that place gives null, which marks the state as not being of the old layout.
    if (subLayersStates_.isEmpty() || subLayersStates_.first()->subLayersStates().isEmpty())
        return nullptr;
    auto candidate = subLayersStates_.first()->subLayersStates().first();
    return candidate && candidate->layerIdentifier() == kLensCorrectionLayerIdentifier ? candidate : nullptr;
}

std::shared_ptr<QXIPLayer> QXLayerState::oldStyleLensCorrectionLayer() const
{
    auto state = lensCorrectionSubState();
    if (!state)
        return nullptr;
    // A temporary layer: applying the old sub-state to it yields effects from which
    // applyParamsFromLayer can copy.
    auto layer = QXIPLayerFactory::layerWithLayerType(QXLayerTypeDefault);
    if (layer)
        layer->setState(state);
    return layer;
}

std::shared_ptr<QXLayerState> QXLayerState::filtersSubState() const
{
    // The old layout is recognised by its shape alone: exactly two sub-states, the second with
    // exactly 14 of its own.
    if (subLayersStates_.size() != 2 || subLayersStates_.at(1)->subLayersStates().size() != 14)
        return nullptr;
    return subLayersStates_.at(1);
}

std::shared_ptr<QXIPLayer> QXLayerState::createNewStyleLensCorrectionLayerForLayer(const std::shared_ptr<QXIPLayer>& layer) const
{
    auto provider = QXIPEffectsProvider::sharedEffectsProvider();
    return provider ? provider->makeAdjustmentLayerWithIdentifierForSuperlayer(kQXDevelopAdjustmentLayerIdentifier, layer) : nullptr;
}

// Both old parts must be found before anything is changed, so a state of another shape comes back
// untouched with false.
bool QXLayerState::migrateForLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (!layer)
        return false;
    if (!isHDRProcessor(layer->currentProcessor()))
        return false;
    auto oldLayer = oldStyleLensCorrectionLayer();
    auto filters = filtersSubState();
    if (!oldLayer || !filters)
        return false;
    // This kind of layer already has a place for a develop layer, so the old values go straight
    // into it. The filters sub-state then becomes the layer's state, and this object itself stays
    // as it was.
    if (std::dynamic_pointer_cast<QXIPLayerFirst>(layer)) {
        if (auto develop = layer->developLayer())
            applyParamsFromLayer(develop, oldLayer);
        layer->setState(filters);
        return true;
    }
    // The layer is given this object as its state, which needs shared ownership. For a state not
    // held by a shared_ptr the lock gives null and the migration is refused.
    auto self = weak_from_this().lock();
    if (self && std::dynamic_pointer_cast<QXIPImageLayer>(layer)) {
        auto develop = createNewStyleLensCorrectionLayerForLayer(layer);
        if (!develop)
            return false;
        // The values are copied before the develop layer's state is asked for, so that state is
        // taken from a layer that already has them.
        applyParamsFromLayer(develop, oldLayer);
        QXLayerStateList states;
        if (auto state = stateOfLayer(develop))
            states.append(state);
        // The nested layout becomes flat: the develop state followed by the 14 filter states, 15
        // in all. That no longer has the two-part shape, so a second call returns false and does
        // not migrate again.
        states.append(filters->subLayersStates());
        subLayersStates_ = states;
        layer->setState(self);
        return true;
    }
    return false;
}
