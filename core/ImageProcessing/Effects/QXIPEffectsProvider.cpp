/*
 * Builds adjustment layers and their effects from a property-list catalogue. A dictionary, given
 * directly or looked up by identifier, becomes a layer; its effects are created first and then
 * configured from their own entries: parameters, then groups, then presets. Sublayers are built by
 * recursion. The catalogue is read on first use and cached under one mutex, together with two
 * views derived from it. A RAW context changes the outcome in several places: which keys are
 * looked up, which effect identifiers are tried, which parameter values are set and which curves
 * map them.
 */
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Processor/QXImageReadingSettings.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/Layers/QXBlendMode.h"
#include "core/ImageProcessing/Parameters/QXIPParameter.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <typeinfo>

namespace {
// Process-wide fallback for turning "KORD" identifiers into "KORDRaw" ones; it counts when the
// current reading settings hold no value of their own. Atomic, so it can be set and read from
// different threads without a lock.
std::atomic<bool> replaceIntoRawID {false};

// Straight lines through (-100, min), (0, default) and (100, max).
double piecewiseLinearPosition(double value, double minVal, double maxVal, double defVal, bool reverse)
{
    // Forward takes a position and returns a value. With min 0, default 25 and max 100, position
    // -50 gives 25 + 25 * -50 / 100 = 12.5, and position 50 gives 62.5.
    if (!reverse) {
        const double span = value < 0 ? defVal - minVal : maxVal - defVal;
        return defVal + span * value / 100.0;
    }
    // Reverse picks the side by comparing with the default, since the input is now a value: 12.5
    // in the same range gives 100 * (12.5 - 25) / 25 = -50. A default lying on the bound leaves a
    // span of zero, which yields position 0 instead of a division by zero.
    const double span = value < defVal ? defVal - minVal : maxVal - defVal;
    return span == 0 ? 0.0 : 100.0 * (value - defVal) / span;
}
} // namespace

bool QXIPEffectsProvider::replaceEffectIDIntoRawID()
{
    return replaceIntoRawID.load();
}

void QXIPEffectsProvider::setReplaceEffectIDIntoRawID(bool replace)
{
    replaceIntoRawID.store(replace);
}

// One layer type needs effects that can be told to ignore disabling; every other type gets the
// plain class. Creation by identifier and around an engine effect both choose through here, so the
// two agree.
QXEffectClass QXIPEffectsProvider::effectClassForLayerType(QXLayerType type)
{
    return type == QXLayerTypeIgnoreDisabling ? QXEffectClass::IgnoreDisablingEffect : QXEffectClass::IPEffect;
}

// The object returned has no engine effect yet. A caller has to run one of the init methods and
// drop the object when that returns false, as the create methods below do by returning null.
std::shared_ptr<QXIPEffect> QXIPEffectsProvider::newEffectOfClass(QXEffectClass effectClass)
{
    if (effectClass == QXEffectClass::IgnoreDisablingEffect)
        return std::make_shared<QXIgnoreDisablingEffect>();
    return std::make_shared<QXIPEffect>();
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifier(const QString& identifier)
{
    return createEffectWithIdentifierForLayerWithType(identifier, QXLayerTypeDefault);
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayerWithType(const QString& identifier,
    QXLayerType type)
{
    auto effect = newEffectOfClass(effectClassForLayerType(type));
    return effect->initWithIdentifier(identifier) ? effect : nullptr;
}

// An empty image takes the path without a context, so callers may pass on whatever handle they
// have without checking it first.
std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayerWithTypeOriginalImage(
    const QString& identifier, QXLayerType type, const QXKordImageHandle& image)
{
    if (!image)
        return createEffectWithIdentifierForLayerWithType(identifier, type);
    auto effect = newEffectOfClass(effectClassForLayerType(type));
    return effect->initWithIdentifierOriginalImage(identifier, image) ? effect : nullptr;
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayer(const QString& identifier,
    const std::shared_ptr<QXIPLayer>& layer)
{
    if (!layer)
        return createEffectWithIdentifierForLayerWithType(identifier, QXLayerTypeDefault);
    const QXLayerType type = QXIPLayerFactory::layerTypeForLayerClass(*layer);
    // The exact class is compared, so a class derived from QXIPImageLayer does not pass its source
    // image on. The match is also what makes the static_cast valid.
    if (typeid(*layer) == typeid(QXIPImageLayer))
        return createEffectWithIdentifierForLayerWithTypeOriginalImage(
            identifier, type, static_cast<const QXIPImageLayer&>(*layer).cppSourceImage());
    return createEffectWithIdentifierForLayerWithType(identifier, type);
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithIdentifierForLayerWithTypeProcessor(
    const QString& identifier, QXLayerType type, const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    // The cast yields null for an empty processor as well as for one of another class; both go on
    // without an image.
    if (auto kordProcessor = std::dynamic_pointer_cast<QXKordProcessor>(processor))
        return createEffectWithIdentifierForLayerWithTypeOriginalImage(identifier, type, kordProcessor->originalImage());
    return createEffectWithIdentifierForLayerWithType(identifier, type);
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::createEffectWithCppEffectForLayerType(const QXKordEffectHandle& effect,
    QXLayerType type)
{
    auto made = newEffectOfClass(effectClassForLayerType(type));
    return made->initWithCppEffect(effect) ? made : nullptr;
}

// Maps positions -100, 0 and 100 to min, default and max along one exponential curve, so there is
// no kink at the default. With min 0, default 20 and max 100: f = 60, r = 4, g = 1600, and
// position 50 gives 1600 / 60 * (2 - 1) + 20, about 46.7, where straight lines would give 60.
// Reverse undoes this: 46.7 leads to an argument of 2 and 100 * log 2 / log 4 = 50.
double QXIPEffectsProvider::nonlinearNormalizeValue(double value, double minVal, double maxVal, double defVal, bool reverse)
{
    const double below = defVal - minVal;
    const double above = maxVal - defVal;
    // Equals above - below, so it is zero when the default sits midway. The test below it keeps
    // out that case, which would divide by zero, and a default on or outside a bound, for which r
    // could be zero, negative or infinite.
    const double f = minVal + maxVal - 2.0 * defVal;
    // At the midpoint the curve flattens into the straight line (f -> 0, r -> 1).
    if (!(below > 0 && above > 0) || std::abs(f) <= 1e-9 * (maxVal - minVal))
        return piecewiseLinearPosition(value, minVal, maxVal, defVal, reverse);
    const double r = above / below;
    const double g = above * below;
    if (!reverse)
        return g / f * (std::pow(r, value / 100.0) - 1.0) + defVal;
    // Within min..max the argument runs between 1 / r and r and so stays positive. A value far
    // enough outside can push it to zero or below, where the logarithm is undefined; the straight
    // lines answer instead.
    const double argument = f * (value - defVal) / g + 1.0;
    if (!(argument > 0))
        return piecewiseLinearPosition(value, minVal, maxVal, defVal, reverse);
    return 100.0 * std::log(argument) / std::log(r);
}

// Here the position uses the parameter's own min..max scale, not -100..100, with position 0
// standing for the default. With min -100, default 20 and max 100, position 50 gives 20 + 80 * 50
// / 100 = 60 and position -50 gives -100 + 120 * 50 / 100 = -40; reverse turns 60 back into 50 and
// -40 into -50.
double QXIPEffectsProvider::linearNormalizeValue(double value, double minVal, double maxVal, double defVal, bool reverse)
{
    if (!reverse) {
        // When a bound is 0 its side of the position scale has no width, so the default is
        // returned rather than dividing by zero.
        if (value < 0)
            return minVal == 0 ? defVal : minVal + (defVal - minVal) * (value - minVal) / (0 - minVal);
        return maxVal == 0 ? defVal : defVal + (maxVal - defVal) * value / maxVal;
    }
    // The same guard in the other direction: if the default equals the bound, that side of the
    // value range is empty and the position is 0.
    if (value < defVal)
        return defVal == minVal ? 0.0 : minVal + (0 - minVal) * (value - minVal) / (defVal - minVal);
    return maxVal == defVal ? 0.0 : (value - defVal) * maxVal / (maxVal - defVal);
}

// MARK: catalogue

std::shared_ptr<QXIPEffectsProvider> QXIPEffectsProvider::sharedEffectsProvider()
{
    // Created on the first call and shared from then on; C++ guarantees that concurrent first
    // calls construct it once.
    static const auto shared = std::make_shared<QXIPEffectsProvider>();
    return shared;
}

// An empty path makes infoPlist() look for the catalogue in the application bundle.
QXIPEffectsProvider::QXIPEffectsProvider(const QString& path)
    : path_(path)
{
}

QVariantMap QXIPEffectsProvider::infoPlist()
{
    std::lock_guard lock(mutex_);
    // An empty map means "not loaded". A failed read leaves it empty and is logged, so the next
    // call tries the file again instead of remembering the failure.
    if (infoPlist_.isEmpty()) {
        const QString path = path_.isEmpty() ? QXAppBundle::pathForResource(kQXEffectsInfoResource, QStringLiteral("plist")) : path_;
        platform::Error error;
        const QVariant contents = path.isEmpty() ? QVariant() : platform::readPropertyListFile(path, &error);
        // A file whose root is not a dictionary is handled like an unreadable one.
        if (contents.typeId() == QMetaType::QVariantMap)
            infoPlist_ = contents.toMap();
        else
            QX_LOG(QStringLiteral("The effects catalogue \"%1\" cannot be read: %2").arg(path, error.message));
    }
    return infoPlist_;
}

// Calls infoPlist() while already holding mutex_, as effectsInfo() does with both getters, so
// mutex_ must be of a kind that the same thread can lock again.
QVariantMap QXIPEffectsProvider::adjustmentLayers()
{
    std::lock_guard lock(mutex_);
    if (!dictLayersInfo_) {
        const QVariantMap info = infoPlist();
        // Returns without filling the cache, so a catalogue that becomes readable later is still
        // picked up. A loaded catalogue that lacks the key is cached as an empty map.
        if (info.isEmpty())
            return QVariantMap();
        dictLayersInfo_ = info.value(QStringLiteral("AdjustmentLayers")).toMap();
    }
    return *dictLayersInfo_;
}

// Returns the categories in catalogue order, with each list of layer identifiers replaced by the
// full layer dictionaries. Identifiers without a layer entry are dropped, so a category may come
// back with fewer entries or none.
QVariantList QXIPEffectsProvider::effectsInfo()
{
    std::lock_guard lock(mutex_);
    if (effectsInfo_)
        return *effectsInfo_;
    const QVariantMap info = infoPlist();
    if (info.isEmpty())
        return QVariantList();
    const QVariantMap layers = adjustmentLayers();
    QVariantList categories;
    for (const QVariant& category : info.value(QStringLiteral("Categories")).toList()) {
        QVariantMap copy = category.toMap();
        QVariantList entries;
        for (const QVariant& identifier : copy.value(QStringLiteral("AdjustmentLayers")).toList()) {
            const auto it = layers.constFind(identifier.toString());
            if (it != layers.constEnd())
                entries.append(it.value());
        }
        copy.insert(QStringLiteral("AdjustmentLayers"), entries);
        categories.append(copy);
    }
    effectsInfo_ = categories;
    return categories;
}

// Searches depth first: an entry is compared before its own sublayers, and those before the next
// sibling. The first match wins, and an empty map means nothing was found.
QVariantMap QXIPEffectsProvider::layerInfoWithIdentifierInSublayers(const QString& identifier, const QVariantList& sublayers)
{
    for (const QVariant& value : sublayers) {
        const QVariantMap entry = value.toMap();
        if (entry.value(QStringLiteral("Identifier")).toString() == identifier)
            return entry;
        if (entry.contains(QStringLiteral("Sublayers"))) {
            const QVariantMap found = layerInfoWithIdentifierInSublayers(identifier, entry.value(QStringLiteral("Sublayers")).toList());
            if (!found.isEmpty())
                return found;
        }
    }
    return QVariantMap();
}

// The top level is matched by its map key, nested layers by their "Identifier" value. The nested
// search visits the top-level entries in key order, which decides between duplicates.
QVariantMap QXIPEffectsProvider::layerInfoWithIdentifier(const QString& identifier)
{
    const QVariantMap layers = adjustmentLayers();
    const auto it = layers.constFind(identifier);
    if (it != layers.constEnd())
        return it.value().toMap();
    return layerInfoWithIdentifierInSublayers(identifier, layers.values());
}

// Tries the variants of a key from specific to general. For "Name", a RAW layer tries "NameRAW"
// first; a missing layer, or one that is not an adjustment layer, then tries "NameIMG"; plain
// "Name" comes last. A RAW layer that is not an adjustment layer can therefore use any of the
// three. The result is invalid when none exists.
QVariant QXIPEffectsProvider::objectForKeyInDictionaryForLayer(const QString& key, const QVariantMap& info,
    const std::shared_ptr<QXIPLayer>& layer)
{
    if (layer && layer->isRaw()) {
        const auto it = info.constFind(key + QStringLiteral("RAW"));
        if (it != info.constEnd())
            return it.value();
    }
    if (!layer || !layer->isAdjustmentLayer()) {
        const auto it = info.constFind(key + QStringLiteral("IMG"));
        if (it != info.constEnd())
            return it.value();
    }
    return info.value(key);
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::makeEffectWithEffectInfoForLayer(const QVariantMap& info,
    const std::shared_ptr<QXIPLayer>& layer)
{
    auto effect = createEffectWithIdentifierForLayer(info.value(QStringLiteral("Identifier")).toString(), layer);
    if (effect)
        updateEffectWithEffectInfoForLayer(effect, info, layer);
    return effect;
}

std::shared_ptr<QXIPEffect> QXIPEffectsProvider::makeEffectForNewLayer(const QVariantMap& info,
    const std::shared_ptr<QXIPLayer>& superlayer,
    QXLayerType newLayerType)
{
    // The layer of type 1 tells each of its effects to ignore disabling, which only its own
    // effect class accepts: the class follows the new layer; the context stays the superlayer's.
    if (newLayerType != QXLayerTypeIgnoreDisabling)
        return makeEffectWithEffectInfoForLayer(info, superlayer);
    // Stays empty unless the superlayer is exactly a QXIPImageLayer; the create call then goes on
    // without a context.
    QXKordImageHandle image;
    if (superlayer && typeid(*superlayer) == typeid(QXIPImageLayer))
        image = static_cast<const QXIPImageLayer&>(*superlayer).cppSourceImage();
    auto effect = createEffectWithIdentifierForLayerWithTypeOriginalImage(info.value(QStringLiteral("Identifier")).toString(),
        QXLayerTypeIgnoreDisabling, image);
    if (effect)
        updateEffectWithEffectInfoForLayer(effect, info, superlayer);
    return effect;
}

std::shared_ptr<QXIPLayer> QXIPEffectsProvider::makeAdjustmentLayerWithIdentifierSubLayersForSuperlayerDuplicateFromLayer(
    const QString& identifier, const std::optional<QXLayerList>& subLayers, const std::shared_ptr<QXIPLayer>& superlayer,
    const std::shared_ptr<QXIPLayer>& duplicate)
{
    // An identifier the catalogue lacks passes an empty dictionary on, so the layer type reads as
    // 0 and no identifier or name is set.
    return makeAdjustmentLayerWithInfoDictSubLayersForSuperlayerDuplicateFromLayer(layerInfoWithIdentifier(identifier), subLayers,
        superlayer, duplicate);
}

std::shared_ptr<QXIPLayer> QXIPEffectsProvider::makeAdjustmentLayerWithInfoDictSubLayersForSuperlayerDuplicateFromLayer(
    const QVariantMap& info, const std::optional<QXLayerList>& subLayers, const std::shared_ptr<QXIPLayer>& superlayer,
    const std::shared_ptr<QXIPLayer>& duplicate)
{
    // The context decides between the RAW, IMG and plain keys and whether RAW identifiers are
    // tried. The effects themselves are still created and configured against the superlayer.
    const std::shared_ptr<QXIPLayer> context = duplicate ? duplicate : superlayer;
    const QXLayerType type = info.value(QStringLiteral("LayerType")).toUInt();
    auto layer = QXIPLayerFactory::layerWithLayerType(type);
    if (!layer)
        return nullptr;
    // Taken from the object the factory made rather than from the requested number, so the effect
    // class matches the layer that will hold the effects.
    const QXLayerType madeType = QXIPLayerFactory::layerTypeForLayerClass(*layer);
    const QString identifier = info.value(QStringLiteral("Identifier")).toString();
    if (info.contains(QStringLiteral("Identifier")))
        layer->setIdentifier(identifier);
    const QVariant name = objectForKeyInDictionaryForLayer(QStringLiteral("Name"), info, context);
    if (name.isValid())
        layer->setName(name.toString());
    if (info.contains(QStringLiteral("BlendMode"))) {
        if (auto mode = QXBlendMode::blendModeWithIdentifier(info.value(QStringLiteral("BlendMode")).toString())) {
            // Set as current and as default mode alike, so the catalogue's mode is also the
            // layer's default. An unknown mode identifier leaves both as the layer was made.
            layer->setBlendMode(mode);
            layer->setDefaultBlendMode(mode);
        }
    }
    layer->setDeleteMaskOnReset(info.value(QStringLiteral("DeleteMaskOnReset")).toBool());
    if (identifier == kQXTextureOverlayAdjustmentLayerIdentifier)
        layer->setBlendModeModified(true);

    const bool rawContext = context && context->isRaw();
    QXEffectList effects;
    for (const QVariant& value : objectForKeyInDictionaryForLayer(QStringLiteral("Effects"), info, context).toList()) {
        const QVariantMap entry = value.toMap();
        std::shared_ptr<QXIPEffect> effect;
        // The current reading settings take precedence over the process-wide flag, which applies
        // when they hold no value.
        if (rawContext && QXImageReadingSettings::current().replaceEffectIDIntoRawID.value_or(replaceEffectIDIntoRawID())) {
            // Works on a copy because the untouched entry is needed for the second attempt.
            // "KORDDevelopCommonEffectID" becomes "KORDRawDevelopCommonEffectID", and the new
            // identifier travels with the entry, so that updateEffectWithEffectInfoForLayer() sees
            // the "KORDRaw" prefix and sets up the RAW mappers.
            QVariantMap rawEntry = entry;
            QString rawIdentifier = entry.value(QStringLiteral("Identifier")).toString();
            rawIdentifier.replace(QStringLiteral("KORD"), QStringLiteral("KORDRaw"));
            rawEntry.insert(QStringLiteral("Identifier"), rawIdentifier);
            if (rawIdentifier == QStringLiteral("KORDRawDevelopCommonEffectID"))
                QX_LOG(QStringLiteral("Raw develop"));
            effect = makeEffectForNewLayer(rawEntry, superlayer, madeType);
        }
        // Reached without a RAW attempt or after one that made no effect. If the plain entry fails
        // too, the effect is left out and the layer is still built.
        if (!effect)
            effect = makeEffectForNewLayer(entry, superlayer, madeType);
        if (effect)
            effects.append(effect);
    }
    layer->addEffects(effects);

    // A list that is given, even an empty one, replaces the catalogue's sublayers entirely;
    // std::nullopt asks for those of the catalogue.
    if (subLayers) {
        layer->addLayers(*subLayers);
    } else {
        // Inline dictionaries come before referenced identifiers, which fixes the order of the
        // sublayers. Each nested call passes std::nullopt so that it builds its own sublayers, and
        // keeps the outer superlayer as context, not the layer being built.
        for (const QVariant& value : info.value(QStringLiteral("Sublayers")).toList())
            if (auto sublayer = makeAdjustmentLayerWithInfoDictSubLayersForSuperlayerDuplicateFromLayer(value.toMap(), std::nullopt,
                    superlayer, duplicate))
                layer->addLayer(sublayer);
        for (const QVariant& value : info.value(QStringLiteral("SublayersIdentifiers")).toList())
            if (auto sublayer = makeAdjustmentLayerWithIdentifierDuplicateFromLayer(value.toString(), duplicate))
                layer->addLayer(sublayer);
    }
    return layer;
}

void QXIPEffectsProvider::addEffectToLayer(const std::shared_ptr<QXIPEffect>& effect, const std::shared_ptr<QXIPLayer>& layer)
{
    if (layer && effect)
        layer->addEffect(effect);
}

// MARK: effect configuration

QVariantList QXIPEffectsProvider::obtainColorsFromColorsInfo(const QVariantList& colors)
{
    QVariantList result;
    for (const QVariant& text : colors) {
        const QColor color = qxColorWithCalibratedHEXString(text.toString());
        if (color.isValid())
            result.append(color);
    }
    return result;
}

namespace {
std::optional<double> optionalNumber(const QVariantMap& entry, const QString& key)
{
    const auto it = entry.constFind(key);
    if (it == entry.constEnd())
        return std::nullopt;
    return it.value().toDouble();
}

void configureParameter(const std::shared_ptr<QXEffectParameterProtocol>& parameter, const QVariantMap& entry, bool rawEffect,
    bool rawLayer)
{
    if (rawEffect && entry.contains(QStringLiteral("NonlinearForRaw"))) {
        // The mappers are stored in the parameter itself; a strong pointer captured there would
        // form a cycle and keep the parameter alive for good.
        std::weak_ptr<QXEffectParameterProtocol> weak = parameter;
        if (entry.value(QStringLiteral("NonlinearForRaw")).toBool()) {
            // These bounds and the default are fixed now, before "DefaultValue" is applied further
            // down, so a later change does not alter this mapper. The normalized mapper below
            // reads the parameter's range and default at each call instead.
            const double minVal = parameter->minValue(), maxVal = parameter->maxValue();
            const double defVal = entry.contains(QStringLiteral("DefaultForNonlinearRaw"))
                ? entry.value(QStringLiteral("DefaultForNonlinearRaw")).toDouble()
                : parameter->defaultValue();
            parameter->setValueMapper([minVal, maxVal, defVal](double value, bool reverse) {
                return QXIPEffectsProvider::nonlinearNormalizeValue(value, minVal, maxVal, defVal, reverse);
            });
            parameter->setNormalizedValueMapper([weak](double value, bool reverse) {
                auto p = weak.lock();
                return p ? QXIPEffectsProvider::nonlinearNormalizeValue(value, p->minValue(), p->maxValue(), p->defaultValue(), reverse)
                         : value;
            });
        } else {
            // With "NonlinearForRaw" present but false, just the normalized mapper is set, using
            // the linear form. Without the key neither mapper is touched.
            parameter->setNormalizedValueMapper([weak](double value, bool reverse) {
                auto p = weak.lock();
                return p ? QXIPEffectsProvider::linearNormalizeValue(value, p->minValue(), p->maxValue(), p->defaultValue(), reverse)
                         : value;
            });
        }
    }
    // An entry can hide a parameter but cannot show one that is already hidden.
    if (!parameter->hidden())
        parameter->setHidden(entry.value(QStringLiteral("Hidden")).toBool());
    if (entry.contains(QStringLiteral("Name")))
        parameter->setName(entry.value(QStringLiteral("Name")).toString());
    if (entry.contains(QStringLiteral("HistoryName")))
        parameter->setHistoryName(entry.value(QStringLiteral("HistoryName")).toString());
    if (entry.contains(QStringLiteral("HistoryPrefix")))
        parameter->setHistoryPrefix(entry.value(QStringLiteral("HistoryPrefix")).toString());
    if (entry.contains(QStringLiteral("HistorySuffix")))
        parameter->setHistorySuffix(entry.value(QStringLiteral("HistorySuffix")).toString());
    // On a RAW layer "ValueRAW" wins over "Value", and likewise for "DefaultValue". Numbers pass
    // through float, so 0.1 arrives as roughly 0.100000001. An absent key gives no value, and the
    // parameter keeps the one it has.
    auto rawOrPlain = [&](const QString& key) -> std::optional<double> {
        if (rawLayer && entry.contains(key + QStringLiteral("RAW")))
            return double(entry.value(key + QStringLiteral("RAW")).toFloat());
        if (entry.contains(key))
            return double(entry.value(key).toFloat());
        return std::nullopt;
    };
    if (auto value = rawOrPlain(QStringLiteral("Value")))
        parameter->setValue(*value);
    if (auto value = rawOrPlain(QStringLiteral("DefaultValue")))
        parameter->setDefaultValue(*value);
    // Unlike the names above, the number format, multiplier, hidden condition and visible bounds
    // are set even when their keys are missing, which clears what was there before.
    parameter->setNumberFormat(entry.value(QStringLiteral("NumberFormat")).toString());
    parameter->setNumberMultiplier(optionalNumber(entry, QStringLiteral("NumberMultiplier")));
    parameter->setHiddenCondition(entry.value(QStringLiteral("hiddenCondition")).toString());
    parameter->setVisibleMin(optionalNumber(entry, QStringLiteral("VisibleMin")));
    parameter->setVisibleMax(optionalNumber(entry, QStringLiteral("VisibleMax")));
    QStringList discrete;
    for (const QVariant& value : entry.value(QStringLiteral("DiscreteValues")).toList())
        discrete.append(value.toString());
    parameter->setDiscreteValues(discrete);
    if (entry.contains(QStringLiteral("DiscreteValuesMultiplier")))
        parameter->setDiscreteValuesMultiplier(entry.value(QStringLiteral("DiscreteValuesMultiplier")).toFloat());
    if (entry.contains(QStringLiteral("DoNotReset")))
        parameter->setDoNotReset(entry.value(QStringLiteral("DoNotReset")).toBool());
    parameter->setViewControllerType(entry.value(QStringLiteral("ViewControllerType")).toString());
    // Handed over as a variant, so a missing key arrives as an invalid variant and can be told
    // apart from false.
    parameter->setSkipUpdateLowResOnChange(entry.value(QStringLiteral("SkipUpdateLowResOnChange")));
    const QVariantMap gradient = entry.value(QStringLiteral("GradientColors")).toMap();
    const QVariantList defaultColors = gradient.value(QStringLiteral("Default")).toList();
    if (!defaultColors.isEmpty()) {
        const QVariantList colors = QXIPEffectsProvider::obtainColorsFromColorsInfo(defaultColors);
        // A gradient needs two colors or more. The count is taken after parsing, since bad color
        // texts have been dropped by then.
        if (colors.size() > 1)
            parameter->setDefaultGradientColors(colors);
    }
    const QVariantList rawColors = gradient.value(QStringLiteral("RAW")).toList();
    if (!rawColors.isEmpty()) {
        const QVariantList colors = QXIPEffectsProvider::obtainColorsFromColorsInfo(rawColors);
        if (colors.size() > 1)
            parameter->setRawGradientColors(colors);
    }
    if (gradient.contains(QStringLiteral("RAWDefColorIdx")))
        parameter->setRawDefColorIdx(gradient.value(QStringLiteral("RAWDefColorIdx")).toLongLong());
    // Filling is on unless the entry turns it off.
    parameter->setFillNonDefaultValue(entry.contains(QStringLiteral("ValueFill")) ? entry.value(QStringLiteral("ValueFill")).toBool()
                                                                                  : true);
}

// Groups from their entries; taken parameters leave `visible`. Unknown identifiers are
// logged, except "Separator" where `separators` allows it.
QXGroupList makeGroups(const QVariantList& entries, const QHash<QString, std::shared_ptr<QXEffectParameterProtocol>>& byIdentifier,
    QXParameterList& visible, bool tabs)
{
    QXGroupList groups;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        auto group = std::make_shared<QXIPEffectParametersGroup>();
        group->setName(entry.value(QStringLiteral("Name")).toString());
        if (tabs)
            group->setSelectedByDefault(entry.value(QStringLiteral("SelectedByDefault")).toBool());
        QXParameterList members;
        for (const QVariant& identifierValue : entry.value(QStringLiteral("Parameters")).toList()) {
            const QString identifier = identifierValue.toString();
            std::shared_ptr<QXEffectParameterProtocol> parameter = byIdentifier.value(identifier);
            // A real parameter with this identifier takes precedence over the separator.
            if (!parameter && tabs && identifier == QStringLiteral("Separator"))
                parameter = QXIPParameter::separator();
            if (!parameter) {
                QX_LOG(QStringLiteral("Error: Inconsistency"));
                continue;
            }
            if (parameter->hidden())
                continue;
            // Leaves the parameter in `byIdentifier`, so it may appear in several groups. With A,
            // B and C visible, a group that takes B leaves A and C to be listed as ungrouped.
            visible.removeAll(parameter);
            members.append(parameter);
        }
        group->setParameters(members);
        groups.append(group);
    }
    return groups;
}
} // namespace

// Applies a catalogue entry to an effect that already has its parameters; entries for parameters
// the effect lacks are ignored. The order matters: configuring can hide parameters, the visible
// list depends on that, and the groups then take their members out of it.
void QXIPEffectsProvider::updateEffectWithEffectInfoForLayer(const std::shared_ptr<QXIPEffect>& effect, const QVariantMap& info,
    const std::shared_ptr<QXIPLayer>& layer)
{
    if (!effect)
        return;
    effect->setName(info.value(QStringLiteral("Name")).toString());
    effect->setSeparatable(info.value(QStringLiteral("Separatable")).toBool());
    if (info.contains(QStringLiteral("SelectedPresetId")))
        effect->setSelectedPresetId(info.value(QStringLiteral("SelectedPresetId")).toString());
    effect->setEffectInfo(info);
    // Judged by the identifier in the entry, not by the engine effect that was really made, while
    // rawLayer follows the layer. The first selects the mappers, the second the values with a
    // "RAW" key.
    const bool rawEffect = info.value(QStringLiteral("Identifier")).toString().startsWith(QStringLiteral("KORDRaw"));
    const bool rawLayer = layer && layer->isRaw();
    const QVariantMap entries = info.value(QStringLiteral("Parameters")).toMap();
    QHash<QString, std::shared_ptr<QXEffectParameterProtocol>> byIdentifier;
    for (const auto& parameter : effect->parameters()) {
        const auto it = entries.constFind(parameter->identifier());
        if (it != entries.constEnd())
            configureParameter(parameter, it.value().toMap(), rawEffect, rawLayer);
        // With duplicate identifiers the first parameter is the one that groups refer to, though
        // each of them is configured.
        if (!byIdentifier.contains(parameter->identifier()))
            byIdentifier.insert(parameter->identifier(), parameter);
    }
    // Built after the loop above because "Hidden" is applied there. The three makeGroups() calls
    // share this list, and what remains after them is in no group.
    QXParameterList visible;
    for (const auto& parameter : effect->parameters())
        if (!parameter->hidden())
            visible.append(parameter);
    if (info.contains(QStringLiteral("TabGroups")))
        effect->setTabGroups(makeGroups(info.value(QStringLiteral("TabGroups")).toList(), byIdentifier, visible, true));
    if (info.contains(QStringLiteral("PopupMenuGroups")))
        effect->setPopupMenuGroups(makeGroups(info.value(QStringLiteral("PopupMenuGroups")).toList(), byIdentifier, visible, false));
    if (info.contains(QStringLiteral("GroupsPopupMenuName")))
        effect->setGroupsPopupMenuName(info.value(QStringLiteral("GroupsPopupMenuName")).toString());
    if (info.contains(QStringLiteral("Groups")))
        effect->setGroups(makeGroups(info.value(QStringLiteral("Groups")).toList(), byIdentifier, visible, false));
    effect->setUngrouppedParameters(visible);

    if (info.contains(QStringLiteral("Presets"))) {
        QXPresetList presets;
        for (const QVariant& value : info.value(QStringLiteral("Presets")).toList()) {
            const QVariantMap entry = value.toMap();
            auto preset = std::make_shared<QXEffectPreset>();
            if (entry.contains(QStringLiteral("Identifier")))
                preset->setIdentifier(entry.value(QStringLiteral("Identifier")).toString());
            if (entry.contains(QStringLiteral("Name")))
                preset->setName(entry.value(QStringLiteral("Name")).toString());
            if (entry.contains(QStringLiteral("Icon"))) {
                const QString iconPath = QXAppBundle::pathForResource(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("png"));
                // A missing image file leaves the preset without an icon instead of setting an
                // empty one.
                if (!iconPath.isEmpty())
                    preset->setIcon(QIcon(iconPath));
            }
            if (entry.contains(QStringLiteral("Parameters"))) {
                QList<QXEffectPresetParameter> parameters;
                const QVariantMap values = entry.value(QStringLiteral("Parameters")).toMap();
                for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
                    QXEffectPresetParameter parameter;
                    parameter.identifier = it.key();
                    const QVariantMap valueEntry = it.value().toMap();
                    // A parameter without "Value" is still listed in the preset, with its value
                    // left as QXEffectPresetParameter initialises it.
                    if (valueEntry.contains(QStringLiteral("Value")))
                        parameter.value = valueEntry.value(QStringLiteral("Value")).toDouble();
                    parameters.append(parameter);
                }
                preset->setParameters(parameters);
            }
            presets.append(preset);
        }
        effect->setPresets(presets);
    }
}
