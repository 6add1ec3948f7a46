/*
 * Wraps an engine effect in a list of parameter objects and keeps the two in step. The init
 * methods obtain the engine effect and build the parameters from its descriptions. A parameter
 * change comes in through childDidChangeStateInfo, is pushed to the engine by parameterUpdated,
 * then passed to the parent and posted as a notification. Engine writes go through enqueue, which
 * uses the parent's queue if there is one. Parameters and engine entries are matched by position,
 * so the order of the list must not change after it is built. Presets, copying and syncing work on
 * the parameter objects.
 */
#include "core/ImageProcessing/Effects/QXIPEffect.h"

#include "core/ImageProcessing/Parameters/QXIPParameter.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// An identifier that the engine doesn't list is retried with the first prefix replaced by the
// second, so "KORDRawTone" becomes "KORDTone".
const QString kRawPrefix = QStringLiteral("KORDRaw");
const QString kPlainPrefix = QStringLiteral("KORD");

// The engine form of optional data of `type`; nothing for data that does not fit its kind.
std::optional<kord::ParameterOptionalData> engineOptionalData(const QVariant& data, std::uint64_t type, const QString& path)
{
    switch (type) {
    case QXParameterOptionalDataTypeFloats: {
        if (data.typeId() != QMetaType::QVariantList && data.typeId() != QMetaType::QStringList)
            return std::nullopt;
        std::vector<float> values;
        // A list of strings is accepted too; an element that can't be converted to a number
        // becomes 0.
        for (const QVariant& value : data.toList())
            values.push_back(value.toFloat());
        return kord::ParameterOptionalData(std::move(values));
    }
    case QXParameterOptionalDataTypeString:
        if (data.typeId() != QMetaType::QString)
            return std::nullopt;
        return kord::ParameterOptionalData(data.toString().toStdString());
    case QXParameterOptionalDataTypeNamedMaps: {
        if (data.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        const QVariantList items = data.toList();
        // A vector of pairs keeps the order of the list and any repeated names, which a map keyed
        // by name would lose.
        std::vector<std::pair<std::string, std::map<std::string, float>>> pairs;
        // Name and dictionary alternate; a trailing name without its dictionary is dropped.
        for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
            std::map<std::string, float> values;
            const QVariantMap map = items.at(i + 1).toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                values.emplace(it.key().toStdString(), it.value().toFloat());
            pairs.emplace_back(items.at(i).toString().toStdString(), std::move(values));
        }
        return kord::ParameterOptionalData(std::move(pairs));
    }
    // Both path kinds ignore `data` here: the caller has already taken the path out of it and may
    // have exchanged it for a cached one.
    case QXParameterOptionalDataTypePath:
    case QXParameterOptionalDataTypePathInfo:
        if (path.isEmpty())
            return std::nullopt;
        return kord::ParameterOptionalData(path.toStdString());
    default:
        return std::nullopt;
    }
}

} // namespace

// MARK: creation

bool QXIPEffect::initWithIdentifierOriginalImage(const QString& identifier, const QXKordImageHandle& originalImage)
{
    // The identifier is stored in the form handed to the factory, so identifier_ can differ from
    // the argument. A null image leaves the context null rather than passing an empty one. On
    // false no parameters have been made and cppEffect_ is null.
    auto& factory = kord::EffectFactory::instance();
    const std::vector<std::string> supported = factory.supportedEffects();
    QString effectID = identifier;
    if (std::find(supported.begin(), supported.end(), identifier.toStdString()) == supported.end())
        effectID.replace(kRawPrefix, kPlainPrefix);
    identifier_ = effectID;
    QXKordParametersContextHandle context;
    if (originalImage) {
        context = std::make_shared<kord::EffectParametersContext>();
        context->originalImage = originalImage;
    }
    cppEffect_ = factory.makeEffectWithID(effectID.toStdString(), context);
    if (!cppEffect_)
        return false;
    makeParameters();
    return true;
}

// Adopts an existing engine effect and shares it with the caller; a null effect returns false and
// leaves this object as it was.
bool QXIPEffect::initWithCppEffect(const QXKordEffectHandle& effect)
{
    if (!effect)
        return false;
    identifier_ = QString::fromStdString(effect->id());
    cppEffect_ = effect;
    makeParameters();
    return true;
}

std::shared_ptr<QXIPParameter> QXIPEffect::newParameter() const
{
    return std::make_shared<QXIPParameter>();
}

// Builds one parameter object for each engine description, in the same order, because
// parameterUpdated later uses the position in this list as the index into the engine's parameters.
// The effect must already be owned by a shared pointer here, otherwise the parameters get an empty
// parent and their changes never reach this effect.
void QXIPEffect::makeParameters()
{
    QXParameterList made;
    std::weak_ptr<QXParentProtocol> self;
    if (auto shared = weak_from_this().lock())
        self = std::shared_ptr<QXParentProtocol>(shared);
    for (const kord::Parameter& description : kordParameterDescriptions(*cppEffect_)) {
        auto parameter = newParameter();
        parameter->setDefaultValue(description.defaultValue());
        parameter->setMinValue(description.min());
        parameter->setMaxValue(description.max());
        // Set before the parent: the first value reaches neither the history nor the engine.
        parameter->setValue(description.value());
        parameter->setIdentifier(QString::fromStdString(description.id()));
        parameter->setName(parameter->identifier());
        parameter->setParent(self);
        parameter->setHidden(description.isHidden());
        made.append(parameter);
    }
    // Replaced in one step after the loop, so the old list stays in place until the new one is
    // complete.
    parameters_ = made;
}

// MARK: engine pushes

void QXIPEffect::enqueue(std::function<void()> operation)
{
    if (auto queue = parentProcessingQueue())
        queue->async(std::move(operation));
    else
        operation();
}

// Pushes one parameter to the engine. Value, optional data and path are read here, on the calling
// thread, and captured by copy, so the queued block doesn't touch the parameter object. A null
// parameter, or one that isn't in parameters_, is ignored.
void QXIPEffect::parameterUpdated(const std::shared_ptr<QXEffectParameterProtocol>& parameter)
{
    const qsizetype index = parameter ? parameters_.indexOf(parameter) : -1;
    if (index < 0)
        return;
    const float value = float(parameter->value());
    const QXOptionalData data = parameter->optionalData();
    const std::uint64_t type = parameter->optionalDataType();
    QString path;
    if (data && (type == QXParameterOptionalDataTypePath || type == QXParameterOptionalDataTypePathInfo)) {
        path = type == QXParameterOptionalDataTypePath ? data->toString()
                                                       : data->toMap().value(QXParameterOptionalDataPathKey).toString();
        // An effect without a history manager of its own borrows that of the effect it is synced
        // with. The manager may return a different path for the texture, and that is the one the
        // engine gets.
        auto manager = historyManager();
        if (!manager)
            if (auto sync = syncEffect())
                manager = sync->historyManager();
        if (manager && !path.isEmpty())
            path = manager->updateCacheTextureWithPath(path);
    }
    // A weak reference keeps a queued push from prolonging the life of the effect; if the effect
    // is gone by then, the push is dropped.
    std::weak_ptr<QXIPEffect> weakSelf = weak_from_this();
    enqueue([weakSelf, index, value, data, type, path] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // The engine takes its parameters as a whole list, so the current list is read, one entry
        // changed and everything written back. Reading it inside the block rather than before
        // queueing keeps changes made by earlier blocks.
        std::vector<kord::Parameter> current = self->cppEffect_->getCurrentParameters();
        if (std::size_t(index) >= current.size())
            return;
        kord::Parameter& entry = current[std::size_t(index)];
        entry.setValue(value);
        // Cleared first, so data that was removed, or that doesn't fit its declared type, leaves
        // an empty float list instead of the previous data.
        entry.setOptionalData(std::vector<float>());
        if (data)
            if (auto engineData = engineOptionalData(*data, type, path))
                entry.setOptionalData(std::move(*engineData));
        self->cppEffect_->setParameters(current);
    });
}

void QXIPEffect::updateParameters()
{
    for (const auto& parameter : parameters_)
        parameterUpdated(parameter);
}

// Gives the engine a new original image while keeping the current settings. Values and optional
// data are saved before the context changes and put back by position afterwards; everything else
// in each entry, such as its range, stays as the engine reports it under the new context.
void QXIPEffect::updateParametersContextWithOriginalImage(const QXKordImageHandle& image)
{
    std::weak_ptr<QXIPEffect> weakSelf = weak_from_this();
    enqueue([weakSelf, image] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        const std::vector<kord::Parameter> before = self->cppEffect_->getCurrentParameters();
        auto context = std::make_shared<kord::EffectParametersContext>();
        context->originalImage = image;
        self->cppEffect_->setParametersContext(context);
        std::vector<kord::Parameter> after = self->cppEffect_->getCurrentParameters();
        // Without equal counts the positions can't be matched, so nothing is put back and the
        // engine keeps the values it has under the new context.
        if (before.size() != after.size()) {
            QX_LOG(QStringLiteral("Error: %1").arg(QStringLiteral("updateParametersContextWithOriginalImage:")));
            return;
        }
        for (std::size_t i = 0; i < after.size(); ++i) {
            after[i].setValue(before[i].value());
            after[i].setOptionalData(before[i].optionalData());
        }
        self->cppEffect_->setParameters(after);
    });
}

// MARK: parent side

void QXIPEffect::childWillChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info)
{
    Q_UNUSED(child);
    if (auto parent = parent_.lock())
        parent->childWillChangeStateInfo(weak_from_this().lock(), info);
}

// The engine push is issued before the parent and observers hear of the change, though on a queue
// it may still be waiting when they do. The parent receives this effect as the child, with the
// effect's identifier added to the info so it can tell which effect changed. A child that isn't an
// effect parameter causes no push but is still relayed.
void QXIPEffect::childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info)
{
    auto parameter = std::dynamic_pointer_cast<QXEffectParameterProtocol>(child);
    parameterUpdated(parameter);
    QVariantMap relayed = info;
    relayed.insert(kQXEffectIDUserInfoKey, identifier_);
    if (auto parent = parent_.lock())
        parent->childDidChangeStateInfo(weak_from_this().lock(), relayed);
    mainThredPostNotificationName(kQXEffectParameterDidChange, notificationObject(),
        {{kQXChangedParameterUserInfoKey, QVariant::fromValue(parameter)}});
}

std::shared_ptr<platform::OperationQueue> QXIPEffect::parentProcessingQueue() const
{
    auto parent = parent_.lock();
    return parent ? parent->parentProcessingQueue() : nullptr;
}

std::shared_ptr<QXHistoryManagerProtocol> QXIPEffect::historyManager() const
{
    auto parent = parent_.lock();
    return parent ? parent->historyManager() : nullptr;
}

QString QXIPEffect::fullName() const
{
    auto parent = parent_.lock();
    const QString parentName = parent ? parent->fullName() : QString();
    // Tests for null, not empty: a parent name that is empty but not null still takes precedence
    // over name_.
    return parentName.isNull() ? name_ : parentName;
}

void QXIPEffect::childInvalidated(const std::shared_ptr<QXStateChild>& child)
{
    Q_UNUSED(child);
    if (auto parent = parent_.lock())
        parent->childInvalidated(weak_from_this().lock());
}

platform::NotificationObject QXIPEffect::notificationObject()
{
    return qxNotificationObject<QXImageEffectProtocol>(this);
}

// MARK: resets, presets, copies

void QXIPEffect::resetParams()
{
    for (const auto& parameter : parameters_)
        parameter->reset();
    mainThredPostNotificationName(kQXEffectResetParams, notificationObject());
}

void QXIPEffect::resetParamsWithIdentifiers(const QStringList& identifiers)
{
    for (const auto& parameter : parameters_)
        if (identifiers.contains(parameter->identifier()))
            parameter->reset();
}

// Computed on the first call and cached, so a later change of identifier_ would not show here. Raw
// and plain variants of an effect give the same result and can share presets.
QString QXIPEffect::idForPreset()
{
    if (idForPreset_.isNull()) {
        idForPreset_ = identifier_;
        if (idForPreset_.startsWith(kRawPrefix))
            idForPreset_.replace(kRawPrefix, kPlainPrefix);
    }
    return idForPreset_;
}

void QXIPEffect::setSelectedPresetId(const QString& identifier)
{
    // Only the very same text (shared data) counts as unchanged.
    const bool same = identifier.isSharedWith(selectedPresetId_) && identifier.isNull() == selectedPresetId_.isNull();
    selectedPresetId_ = identifier;
    if (!same)
        mainThredPostNotificationName(kQXEffectPresetDidChange, notificationObject());
}

// Accepts only a preset object held in presets_, compared by pointer, so an equal copy is ignored.
// The history entry is registered before the first value changes.
void QXIPEffect::activatePreset(const std::shared_ptr<QXEffectPreset>& preset)
{
    if (!preset || !presets_.contains(preset))
        return;
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("Preset %1: Activated").arg(fullName()));
    const QList<QXEffectPresetParameter> presetParameters = preset->parameters();
    for (const auto& parameter : parameters_) {
        for (const QXEffectPresetParameter& presetParameter : presetParameters) {
            // Each parameter falls back to its default unless the preset names it. With a preset
            // of A = 0.2 and B = 0.7, parameter B gets its default twice and then 0.7, while a
            // parameter C ends at its default. The break matters: another pass of the inner loop
            // would put the default back over the preset's value.
            parameter->setValue(parameter->defaultValue());
            if (presetParameter.identifier == parameter->identifier()) {
                parameter->setValue(presetParameter.value);
                break;
            }
        }
    }
}

void QXIPEffectParametersGroup::copyParamsFromTabGroupOverrideNonDefault(const QXIPEffectParametersGroup& other, bool override)
{
    // Groups of different length are copied as far as both reach: with 3 and 5 parameters the
    // first 3 pairs are copied.
    const qsizetype count = std::min(parameters_.size(), other.parameters_.size());
    for (qsizetype i = 0; i < count; ++i)
        parameters_.at(i)->copyValuesFromParameterOverrideNonDefault(*other.parameters_.at(i), override);
}

void QXIPEffect::copyParamsFromEffectOverrideNonDefault(const QXImageEffectProtocol& other, bool override)
{
    // Group lists are paired by position, so lists of different length are skipped entirely rather
    // than paired wrongly.
    const auto copyGroups = [override](const QXGroupList& own, const QXGroupList& theirs) {
        if (own.size() != theirs.size())
            return;
        for (qsizetype i = 0; i < own.size(); ++i)
            own.at(i)->copyParamsFromTabGroupOverrideNonDefault(*theirs.at(i), override);
    };
    copyGroups(tabGroups_, other.tabGroups());
    copyGroups(popupMenuGroups_, other.popupMenuGroups());
    const QXParameterList otherUngrouped = other.ungrouppedParameters();
    if (ungrouppedParameters_.size() == otherUngrouped.size())
        for (qsizetype i = 0; i < otherUngrouped.size(); ++i)
            ungrouppedParameters_.at(i)->copyValuesFromParameterOverrideNonDefault(*otherUngrouped.at(i), override);
    const QXParameterList otherParameters = other.parameters();
    if (parameters_.size() == otherParameters.size()) {
        for (qsizetype i = 0; i < otherParameters.size(); ++i) {
            // A parameter marked doNotReset keeps its own value when the source parameter is
            // flagged fillFromPreset; both conditions are needed for the skip.
            if (otherParameters.at(i)->fillFromPreset() && parameters_.at(i)->doNotReset())
                continue;
            parameters_.at(i)->copyValuesFromParameterOverrideNonDefault(*otherParameters.at(i), override);
        }
    }
    setSelectedPresetId(other.selectedPresetId());
}

// Links this effect and its parameters, pair by pair, to another effect with the same identifier
// and parameter count. Null ends the link on this side and returns false. Each failing check
// clears syncEffect_ again, so it never stays set after a false result.
bool QXIPEffect::syncWithEffect(const std::shared_ptr<QXImageEffectProtocol>& other)
{
    if (!other) {
        syncEffect_.reset();
        return false;
    }
    auto otherEffect = std::dynamic_pointer_cast<QXIPEffect>(other);
    // The null test matters: for an effect of another class the cast gives null, which would equal
    // an unset syncEffect_ and pass as already synced.
    if (otherEffect && syncEffect_.lock() == otherEffect)
        return true;
    syncEffect_ = otherEffect;
    if (other->identifier() != identifier_) {
        QX_LOG(QStringLiteral("Error: different identifiers."));
        syncEffect_.reset();
        return false;
    }
    const QXParameterList otherParameters = other->parameters();
    if (otherParameters.size() != parameters_.size()) {
        QX_LOG(QStringLiteral("Error: different parameters count."));
        syncEffect_.reset();
        return false;
    }
    for (qsizetype i = 0; i < parameters_.size(); ++i) {
        if (!parameters_.at(i)->syncWithParameter(otherParameters.at(i))) {
            syncEffect_.reset();
            return false;
        }
    }
    return true;
}

// MARK: content

std::uint64_t QXIPEffect::hash() const
{
    std::uint64_t h = 0;
    std::uint64_t m = 1;
    for (const auto& parameter : parameters_) {
        m *= 10;
        h ^= parameter->hash() * m;
    }
    return h;
}

bool QXIPEffect::hasChanges() const
{
    for (const auto& parameter : parameters_) {
        if (!(parameter->value() == parameter->defaultValue()))
            return true;
        // Optional data counts as a change by its mere presence, since there is no default to
        // compare it with.
        if (parameter->optionalData())
            return true;
    }
    return false;
}

// Splits at the first dot: "amount.value" looks up the parameter with identifier "amount" and
// returns its value. An unknown parameter or property falls through to the plain names below,
// which contain no dot, and so ends in an invalid QVariant.
QVariant QXIPEffect::valueForKeyPath(const QString& keyPath) const
{
    const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString head = keyPath.left(dot);
        const QString rest = keyPath.mid(dot + 1);
        for (const auto& parameter : parameters_) {
            if (parameter->identifier() != head)
                continue;
            if (rest == QStringLiteral("value"))
                return parameter->value();
            if (rest == QStringLiteral("defaultValue"))
                return parameter->defaultValue();
            break;
        }
    }
    if (keyPath == QStringLiteral("name"))
        return name_;
    if (keyPath == QStringLiteral("identifier"))
        return identifier_;
    if (keyPath == QStringLiteral("selectedPresetId"))
        return selectedPresetId_;
    return QVariant();
}

// MARK: ignore disabling

std::shared_ptr<QXIPParameter> QXIgnoreDisablingEffect::newParameter() const
{
    return std::make_shared<QXIgnoreDisablingParameter>();
}

void QXIgnoreDisablingEffect::setIgnoreDisabling(bool ignore)
{
    if (ignore == ignoreDisabling_)
        return;
    // Stored before validateParams runs, because that method passes the member on to the
    // parameters.
    ignoreDisabling_ = ignore;
    validateParams();
}

void QXIgnoreDisablingEffect::validateParams()
{
    enumerateParams([this](const std::shared_ptr<QXEffectParameterProtocol>& parameter) {
        // Parameters that don't support the flag are passed over by the cast.
        if (auto ignoring = std::dynamic_pointer_cast<QXIgnoreDisablingEffectParameterProtocol>(parameter))
            ignoring->setIgnoreDisabling(ignoreDisabling_);
    });
}

void QXIgnoreDisablingEffect::enumerateParams(
    const std::function<void(const std::shared_ptr<QXEffectParameterProtocol>&)>& block) const
{
    // Calling an empty std::function would throw, so an empty block is treated as nothing to do.
    if (!block)
        return;
    for (const auto& parameter : parameters())
        block(parameter);
}
