/*
 * Implements the life of an effect parameter: changing, announcing, resetting, copying and
 * following another parameter. A change first registers a history step, then stores the new state,
 * and then informs the observers and the parent. Reset, copy and mirroring go through the same two
 * setters, so their changes are recorded and announced in the same way. Setters return early when
 * nothing changes, which also ends the exchange when parameters mirror each other. Quick changes
 * share one step, whose detail is brought up to date by a delayed task.
 */
#include "core/ImageProcessing/Parameters/QXIPParameter.h"

#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"
#include "platform/Log.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>

#include <cmath>

namespace {

// The key of the delayed task; scheduling and cancelling must build it from the same name to meet,
// for example "setContinuousChangedValue:Radius".
QString continuousOperationName(const QString& name)
{
    return QStringLiteral("setContinuousChangedValue:%1").arg(name);
}

QString localized(const QString& text)
{
    return QXSLocalization::localizedStringForKeyComment(text);
}

} // namespace

// Both the observers and the delayed task are registered under this address, so they have to go
// before the object does.
QXIPParameter::~QXIPParameter()
{
    stopObservingSource();
    cancelScheduledOperation(this, continuousOperationName(name_));
}

std::shared_ptr<QXIPParameter> QXIPParameter::separator()
{
    auto parameter = std::make_shared<QXIPParameter>();
    parameter->setIdentifier(kQXSeparatorParameterIdentifier);
    return parameter;
}

// Comes from the parent; without one the string is null and action names begin with ": ".
QString QXIPParameter::fullName() const
{
    auto parent = parent_.lock();
    return parent ? parent->fullName() : QString();
}

// Null without a parent. Changes are then still stored and announced but leave no history step.
std::shared_ptr<QXHistoryManagerProtocol> QXIPParameter::historyManager() const
{
    auto parent = parent_.lock();
    return parent ? parent->historyManager() : nullptr;
}

// Wraps the pointer as the interface type, the same type whose address syncWithParameter observes.
platform::NotificationObject QXIPParameter::notificationObject()
{
    return qxNotificationObject<QXEffectParameterProtocol>(this);
}

// MARK: value

QString QXIPParameter::actionNameForValueChange() const
{
    // Null and empty differ here: a null prefix adds nothing, while an empty one still adds ": ".
    const QString prefix = historyPrefix_.isNull() ? QString() : QStringLiteral("%1: ").arg(historyPrefix_);
    const QString title = historyName_.isNull() ? name_ : historyName_;
    // All four texts are filled in by one call, so a "%1" inside a name is not replaced again.
    // With "Blur" as full name and "Radius" as name, the result is "Blur: Radius".
    return QStringLiteral("%1: %2%3%4").arg(fullName(), prefix, title, historySuffix_);
}

QString QXIPParameter::valueTextForValue(double value) const
{
    // A single entry is the text for every value; otherwise the value picks its entry by position.
    if (!discreteValues_.isEmpty()) {
        if (discreteValues_.size() == 1)
            return discreteValues_.first();
        // Rounds to the nearest position: with a multiplier of 10, 14 gives index 1 and 15 gives
        // index 2.
        const long index = std::lroundf(float(value / discreteValuesMultiplier_));
        // A position beyond the list has no name.
        return index >= 0 && index < discreteValues_.size() ? discreteValues_.at(index) : QString();
    }
    // Negative numbers bring their own sign and zero gets none.
    const QString sign = value > 0 ? QStringLiteral("+") : QString();
    // Handled before the conversion to int below, which is undefined for infinity and NaN.
    if (!std::isfinite(value))
        return sign + QString::number(value);
    // A multiplier of 0.01 turns 50 into "+0.50".
    if (numberMultiplier_)
        return sign + QString::asprintf("%.02f", double(float(*numberMultiplier_)) * value);
    // The fraction is dropped towards zero, but the sign comes from the full value: 12.9 gives
    // "+12" and 0.4 gives "+0".
    const double truncated = std::trunc(value);
    // Outside the range of int the cast would be undefined, so the text is made from the double.
    if (truncated > 2147483647.0 || truncated < -2147483648.0)
        return sign + QString::number(truncated, 'f', 0);
    return sign + QString::number(int(truncated));
}

void QXIPParameter::registerValueStep(double value)
{
    // Must run while value_ still holds the old number, because the step keeps the state from
    // before the change.
    auto manager = historyManager();
    if (!manager)
        return;
    manager->registerHistoryWithActionNameAdditionalInfo(actionNameForValueChange(), localized(valueTextForValue(value)));
}

void QXIPParameter::setValue(double value)
{
    // Exact comparison; an equal value leaves no step and no notification.
    if (value == value_)
        return;
    registerValueStep(value);
    value_ = value;
    valueDidChange();
}

void QXIPParameter::valueDidChange()
{
    const bool continuous = inContinuousChange_;
    mainThredPostNotificationName(QXEffectParamDidChangeNotification, notificationObject());
    // The sync key carries the continuous flag, so the parent can treat a running drag differently
    // from a single change.
    QVariantMap info {{kQXChangeTypeStateInfoKey, kQXParameterStateInfoType}, {kQXProcessingSyncNotifyKey, continuous}};
    if (!identifier_.isNull())
        info.insert(kQXParameterIDKey, identifier_);
    if (skipUpdateLowResOnChange_.isValid())
        info.insert(QXParameterSkipUpdateLowResKey, skipUpdateLowResOnChange_);
    if (doNotReset_)
        info.insert(kQXParameterDoNotResetKey, true);
    // Lock on the weak pointer gives null when no shared pointer owns this object, where
    // shared_from_this would throw.
    if (auto parent = parent_.lock())
        parent->childDidChangeStateInfo(weak_from_this().lock(), info);
}

void QXIPParameter::setContinuousChangedValue(double value)
{
    if (value == value_)
        return;
    // The step must hold the state from before the burst, so it is registered by the first
    // change; the deferred task only brings its detail up to the final value.
    if (!continuousStepPending_) {
        registerValueStep(value);
        continuousStepPending_ = true;
    }
    // Weak, so a waiting task does not extend the parameter's life by the delay.
    std::weak_ptr<QXIPParameter> weakSelf = weak_from_this();
    scheduleOperationAfterDelay(this, continuousOperationName(name_), 2.0, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // Cleared before the manager is looked up, so the next burst registers its own step even
        // if there is no manager now.
        self->continuousStepPending_ = false;
        auto manager = self->historyManager();
        if (!manager)
            return;
        // With registration disabled the manager only replaces the detail of the last step
        // when it carries this name.
        manager->setDisableHistoryRegistration(true);
        // Reads value_ when the task runs: a burst from 0 over 5 to 12 registers "+5" at first and
        // ends with "+12".
        manager->registerHistoryWithActionNameAdditionalInfo(self->actionNameForValueChange(),
            localized(self->valueTextForValue(self->value_)));
        manager->setDisableHistoryRegistration(false);
    });
    value_ = value;
    valueDidChange();
}

// MARK: optional data

void QXIPParameter::setOptionalDataOfType(const QXOptionalData& data, std::uint64_t type)
{
    // Compares the pointers, not the contents.
    if (type == optionalDataType_ && data == optionalData_)
        return;
    const QString prefix = historyPrefix_.isNull() ? QString() : QStringLiteral("%1: ").arg(historyPrefix_);
    // For files the title and suffix stay empty, since the file name in the detail already says
    // what changed.
    const bool isFile = type == QXParameterOptionalDataTypePath || type == QXParameterOptionalDataTypePathInfo;
    QString title;
    QString suffix;
    if (!isFile) {
        title = historyName_.isNull() ? name_ : historyName_;
        // A missing suffix becomes " Changed" here, while value steps simply leave it out.
        suffix = historySuffix_.isNull() ? QStringLiteral(" %1").arg(QStringLiteral("Changed")) : historySuffix_;
    }
    // Stays invalid for other kinds of data and when data is removed.
    QVariant detail;
    if (data && type == QXParameterOptionalDataTypePath)
        detail = localized(QFileInfo(data->toString()).fileName());
    else if (data && type == QXParameterOptionalDataTypePathInfo)
        detail = localized(data->toMap().value(QXParameterOptionalDataOrigFileNameKey).toString());
    // Registered before the new data is stored, for the same reason as a value step.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionNameAdditionalInfo(QStringLiteral("%1: %2%3%4").arg(fullName(), prefix, title, suffix),
            detail);
    optionalDataType_ = type;
    optionalData_ = data;

    QVariantMap info {{kQXChangeTypeStateInfoKey, kQXParameterStateInfoType},
        {QXParameterOptionalDataTypeKey, QVariant::fromValue<qulonglong>(type)}};
    if (!identifier_.isNull())
        info.insert(kQXParameterIDKey, identifier_);
    if (skipUpdateLowResOnChange_.isValid())
        info.insert(QXParameterSkipUpdateLowResKey, skipUpdateLowResOnChange_);
    // The parent is told before the notification is posted, the reverse of valueDidChange.
    if (auto parent = parent_.lock())
        parent->childDidChangeStateInfo(weak_from_this().lock(), info);
    mainThredPostNotificationName(QXEffectPramaDidChangeOptionalData, notificationObject());
}

// MARK: reset and copy

void QXIPParameter::reset()
{
    if (doNotReset_)
        return;
    mainThredPostNotificationName(QXEffectParamResetNotification, notificationObject());
    // Each of the two calls registers its own step, and neither does when its part is already at
    // the default.
    setValue(defaultValue_);
    setOptionalDataOfType(nullptr, QXParameterOptionalDataTypeNone);
}

// Takes over description, range, value and data from the source. Parent and mappers stay this
// parameter's own.
void QXIPParameter::copyValuesFromParameterOverrideNonDefault(const QXEffectParameterProtocol& source, bool override)
{
    identifier_ = source.identifier();
    name_ = source.name();
    historyName_ = source.historyName();
    historyPrefix_ = source.historyPrefix();
    historySuffix_ = source.historySuffix();
    numberFormat_ = source.numberFormat();
    numberMultiplier_ = source.numberMultiplier();

    // The position is used only when both sides can map; otherwise the number itself is copied or
    // kept.
    const QXValueMapper sourceMapper = source.normalizedValueMapper();
    if (sourceMapper && normalizedValueMapper_) {
        // The value keeps its slider position when the range changes.
        const double position = override ? sourceMapper(source.value(), true) : normalizedValueMapper_(value_, true);
        // The position was taken before these lines and is turned back after them, so a mapper
        // that reads this range sees the old one first and the new one second.
        defaultValue_ = source.defaultValue();
        minValue_ = source.minValue();
        maxValue_ = source.maxValue();
        setValue(normalizedValueMapper_(position, false));
    } else {
        const double oldDefault = defaultValue_;
        defaultValue_ = source.defaultValue();
        // A value still at the old default counts as untouched. With old default 0 and source
        // value 7, a value of 0 becomes 7 while 3 stays, unless overriding.
        if (override || value_ == oldDefault)
            setValue(source.value());
        minValue_ = source.minValue();
        maxValue_ = source.maxValue();
    }

    // Existing data is replaced only when overriding; a parameter without data always takes the
    // source's.
    if (override || !optionalData_ || optionalDataType_ == QXParameterOptionalDataTypeNone) {
        // The copy gives each parameter its own object, so it counts as a change whenever the
        // source has data.
        const QXOptionalData data = source.optionalData();
        setOptionalDataOfType(data ? makeOptionalData(*data) : nullptr, source.optionalDataType());
    }

    // Stored directly, without a history step or a notification.
    discreteValues_ = source.discreteValues();
    viewControllerType_ = source.viewControllerType();
    skipUpdateLowResOnChange_ = source.skipUpdateLowResOnChange();
    defaultGradientColors_ = source.defaultGradientColors();
    rawGradientColors_ = source.rawGradientColors();
    rawDefColorIdx_ = source.rawDefColorIdx();
    fillNonDefaultValue_ = source.fillNonDefaultValue();
    visibleMin_ = source.visibleMin();
    visibleMax_ = source.visibleMax();
}

// MARK: synchronisation

bool QXIPParameter::syncWithParameter(const std::shared_ptr<QXEffectParameterProtocol>& source)
{
    if (!source)
        return false;
    // Already following: adding the observers again would mirror each change twice.
    if (syncParameter_.lock() == source)
        return true;
    if (source->identifier() != identifier_) {
        QX_LOG(QStringLiteral("Error: different identifiers."));
        return false;
    }
    // Only one source is followed at a time, so the observers of the previous one go first.
    stopObservingSource();
    syncParameter_ = source;
    std::weak_ptr<QXIPParameter> weakSelf = weak_from_this();
    auto mirror = [weakSelf](const platform::Notification&) {
        if (auto self = weakSelf.lock())
            self->mirrorSource();
    };
    // Limits both observers to notifications sent by this source.
    const platform::NotificationObject object(source.get());
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(QXEffectParamDidChangeNotification, object, mirror, this);
    center.addObserver(QXEffectPramaDidChangeOptionalData, object, mirror, this);
    // Takes the current state at once instead of waiting for the source's next change.
    mirrorSource();
    return true;
}

void QXIPParameter::mirrorSource()
{
    // The source is held weakly; once it is gone the last mirrored state stays.
    auto source = syncParameter_.lock();
    if (!source)
        return;
    setValue(source->value());
    // Passes on the source's own object, so mirroring again without new data is recognised as no
    // change.
    setOptionalDataOfType(source->optionalData(), source->optionalDataType());
}

void QXIPParameter::stopObservingSource()
{
    // Drops both observers in one call, as they were added with this object as their owner.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// MARK: hash

std::uint64_t QXIPParameter::hash() const
{
    // The variant is hashed through its debug text. The temporary QDebug ends with its statement,
    // which completes the text before it is hashed.
    std::uint64_t dataHash = 0;
    if (optionalData_) {
        QString description;
        QDebug(&description) << *optionalData_;
        dataHash = qHash(description);
    }
    std::uint64_t valueHash = 0;
    // Three decimals count: 1.2345 becomes 1234, so values closer than 0.001 can share a hash.
    const double scaled = std::trunc(value_ * 1000.0);
    // The limit lies just below 2^63, beyond which the cast to int64 is undefined; such values add
    // 0.
    if (std::isfinite(scaled) && std::fabs(scaled) < 9.2e18)
        valueHash = std::uint64_t(std::int64_t(scaled));
    return dataHash ^ std::uint64_t(qHash(identifier_)) ^ valueHash;
}

// MARK: ignore disabling

void QXIgnoreDisablingParameter::setIgnoreDisabling(bool ignore)
{
    // Switching on twice must not pass, or the default would overwrite the remembered value.
    if (ignore == ignoreDisabling_)
        return;
    ignoreDisabling_ = ignore;
    validateVisibleValue();
}

void QXIgnoreDisablingParameter::validateVisibleValue()
{
    if (ignoreDisabling_) {
        // Remember first, then replace: a value of 30 with default 0 is stored as 30 and becomes
        // 0, and switching off brings back 30. Both ways use setValue and so leave a history step.
        restoredValue_ = value();
        setValue(defaultValue());
    } else {
        setValue(restoredValue_);
    }
}
