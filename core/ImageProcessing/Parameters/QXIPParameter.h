/*
 * Declares the standard parameter and a variant that can be held at its default. Most members are
 * plain storage behind the interface, and their setters neither announce nor record anything; only
 * the value and the optional data go through the full path of history, storage and announcement.
 * The object has to be owned by a shared pointer, because its delayed task, its observers and its
 * reports to the parent all obtain it through the weak pointer to itself. The variant builds on
 * the same setter and adds a remembered value.
 */
#pragma once

#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"

#include <memory>

// One value of an effect. Its changes register a named history step first, then are stored,
// announced on the main thread and reported to the effect, which pushes them to the engine.
class QXIPParameter : public QXEffectParameterProtocol, public std::enable_shared_from_this<QXIPParameter> {
public:
    QXIPParameter() = default;
    ~QXIPParameter() override;
    // Not copyable, because observers and the delayed task are tied to the object's address;
    // copyValuesFromParameterOverrideNonDefault transfers the contents instead.
    QXIPParameter(const QXIPParameter&) = delete;
    QXIPParameter& operator=(const QXIPParameter&) = delete;

    // A new parameter whose identifier is "Separator".
    static std::shared_ptr<QXIPParameter> separator();

    // Passing the pointer already stored with the same type has no effect; null data with the None
    // type removes the data.
    void setOptionalDataOfType(const QXOptionalData& data, std::uint64_t type) override;
    // Does nothing at all while doNotReset is set, not even posting the reset notification.
    void reset() override;
    // One-way: this parameter takes the source's changes, and the source is not altered.
    bool syncWithParameter(const std::shared_ptr<QXEffectParameterProtocol>& source) override;
    void copyValuesFromParameterOverrideNonDefault(const QXEffectParameterProtocol& source, bool override) override;
    // A burst of quick changes: the first registers one step (holding the state from before
    // the burst); the step's detail follows the value the burst ends with, 2 s after its
    // last change.
    void setContinuousChangedValue(double value) override;

    // Null once the parent is gone or when none was set.
    std::shared_ptr<QXParentProtocol> parent() const override { return parent_.lock(); }
    void setParent(const std::weak_ptr<QXParentProtocol>& parent) override { parent_ = parent; }
    QString fullName() const;
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const;

    QString identifier() const override { return identifier_; }
    void setIdentifier(const QString& identifier) override { identifier_ = identifier; }
    QString name() const override { return name_; }
    // The name is also part of the key of the delayed task, so it is best set before continuous
    // changes begin.
    void setName(const QString& name) override { name_ = name; }
    QString historyName() const override { return historyName_; }
    void setHistoryName(const QString& name) override { historyName_ = name; }
    QString historyPrefix() const override { return historyPrefix_; }
    void setHistoryPrefix(const QString& prefix) override { historyPrefix_ = prefix; }
    QString historySuffix() const override { return historySuffix_; }
    void setHistorySuffix(const QString& suffix) override { historySuffix_ = suffix; }
    QString numberFormat() const override { return numberFormat_; }
    void setNumberFormat(const QString& format) override { numberFormat_ = format; }
    QString hiddenCondition() const override { return hiddenCondition_; }
    void setHiddenCondition(const QString& condition) override { hiddenCondition_ = condition; }
    std::optional<double> numberMultiplier() const override { return numberMultiplier_; }
    void setNumberMultiplier(std::optional<double> multiplier) override { numberMultiplier_ = multiplier; }

    double minValue() const override { return minValue_; }
    // Setting the range does not adjust the current value.
    void setMinValue(double value) override { minValue_ = value; }
    double maxValue() const override { return maxValue_; }
    void setMaxValue(double value) override { maxValue_ = value; }
    double defaultValue() const override { return defaultValue_; }
    // Changes only what a reset returns to; the current value stays.
    void setDefaultValue(double value) override { defaultValue_ = value; }
    double value() const override { return value_; }
    // Stores the number as given, without limiting it to the range from minValue to maxValue.
    void setValue(double value) override;
    double visibleValue() const override { return value_; }

    QXOptionalData optionalData() const override { return optionalData_; }
    // Tells how the variant in optionalData() has to be read.
    std::uint64_t optionalDataType() const override { return optionalDataType_; }

    QStringList discreteValues() const override { return discreteValues_; }
    void setDiscreteValues(const QStringList& values) override { discreteValues_ = values; }
    double discreteValuesMultiplier() const override { return discreteValuesMultiplier_; }
    void setDiscreteValuesMultiplier(double multiplier) override { discreteValuesMultiplier_ = multiplier; }
    QString viewControllerType() const override { return viewControllerType_; }
    void setViewControllerType(const QString& type) override { viewControllerType_ = type; }
    QVariant skipUpdateLowResOnChange() const override { return skipUpdateLowResOnChange_; }
    void setSkipUpdateLowResOnChange(const QVariant& skip) override { skipUpdateLowResOnChange_ = skip; }
    QVariantList defaultGradientColors() const override { return defaultGradientColors_; }
    void setDefaultGradientColors(const QVariantList& colors) override { defaultGradientColors_ = colors; }
    QVariantList rawGradientColors() const override { return rawGradientColors_; }
    void setRawGradientColors(const QVariantList& colors) override { rawGradientColors_ = colors; }
    std::int64_t rawDefColorIdx() const override { return rawDefColorIdx_; }
    void setRawDefColorIdx(std::int64_t index) override { rawDefColorIdx_ = index; }

    bool fillNonDefaultValue() const override { return fillNonDefaultValue_; }
    void setFillNonDefaultValue(bool fill) override { fillNonDefaultValue_ = fill; }
    bool hidden() const override { return hidden_; }
    void setHidden(bool hidden) override { hidden_ = hidden; }
    bool doNotReset() const override { return doNotReset_; }
    void setDoNotReset(bool doNotReset) override { doNotReset_ = doNotReset; }
    bool fillFromPreset() const override { return fillFromPreset_; }
    void setFillFromPreset(bool fill) override { fillFromPreset_ = fill; }

    // Combines identifier, value and optional data; name, range and display settings do not affect
    // it.
    std::uint64_t hash() const override;

    QXValueMapper valueMapper() const override { return valueMapper_; }
    void setValueMapper(const QXValueMapper& mapper) override { valueMapper_ = mapper; }
    QXValueMapper normalizedValueMapper() const override { return normalizedValueMapper_; }
    void setNormalizedValueMapper(const QXValueMapper& mapper) override { normalizedValueMapper_ = mapper; }
    std::optional<double> visibleMin() const override { return visibleMin_; }
    void setVisibleMin(std::optional<double> value) override { visibleMin_ = value; }
    std::optional<double> visibleMax() const override { return visibleMax_; }
    void setVisibleMax(std::optional<double> value) override { visibleMax_ = value; }

    bool inContinuousChange() const override { return inContinuousChange_; }
    // Only sets the flag sent along with later value changes. It is independent of
    // setContinuousChangedValue, which does not touch it.
    void setInContinuousChange(bool on) override { inContinuousChange_ = on; }

    // Null when nothing is followed or when the source no longer exists.
    std::shared_ptr<QXEffectParameterProtocol> syncParameter() const { return syncParameter_.lock(); }

    // The detail text of the undo step of a change to `value` (before localisation).
    QString valueTextForValue(double value) const;
    // "<full name>: <prefix: ><name><suffix>".
    QString actionNameForValueChange() const;

protected:
    // Call it before storing the value: the step has to capture the old state.
    void registerValueStep(double value);
    // Call it after storing the value: observers and the parent read the new one.
    void valueDidChange();
    platform::NotificationObject notificationObject();

private:
    // Also used for the first transfer when following begins, not only as the observers' reaction.
    void mirrorSource();
    // Leaves syncParameter_ as it is; syncWithParameter replaces it right afterwards.
    void stopObservingSource();

    // Weak, so parent and parameter do not keep each other alive.
    std::weak_ptr<QXParentProtocol> parent_;
    QString identifier_;
    QString name_;
    // Null makes history steps use name_ instead.
    QString historyName_;
    QString historyPrefix_;
    // Null adds nothing to a value step but " Changed" to a step for optional data that is not a
    // file.
    QString historySuffix_;
    QString numberFormat_;
    QString hiddenCondition_;
    // Used for the history text only; value_ is never scaled by it.
    std::optional<double> numberMultiplier_;
    double minValue_ = 0.0;
    double maxValue_ = 0.0;
    // Also marks a value as untouched when copying: only a value equal to it follows the source
    // without an override.
    double defaultValue_ = 0.0;
    double value_ = 0.0;
    // Shared and constant, so a mirrored parameter can hold the same object as its source without
    // either changing it for the other.
    QXOptionalData optionalData_;
    std::uint64_t optionalDataType_ = QXParameterOptionalDataTypeNone;
    QStringList discreteValues_;
    // With 10 the entries of a list lie at 0, 10, 20 and so on. Used as a divisor, so it must not
    // be 0.
    double discreteValuesMultiplier_ = 10.0;
    QString viewControllerType_;
    // An invalid variant keeps the key out of the reports to the parent.
    QVariant skipUpdateLowResOnChange_;
    QVariantList defaultGradientColors_;
    QVariantList rawGradientColors_;
    std::int64_t rawDefColorIdx_ = 0;
    bool fillNonDefaultValue_ = true;
    bool hidden_ = false;
    bool doNotReset_ = false;
    bool fillFromPreset_ = false;
    QXValueMapper valueMapper_;
    // Needed on both parameters before a copy works with slider positions.
    QXValueMapper normalizedValueMapper_;
    std::optional<double> visibleMin_;
    std::optional<double> visibleMax_;
    // Sent as the sync key with each value change, so it has to be set before the value is.
    bool inContinuousChange_ = false;
    // Weak: following a parameter does not keep it alive.
    std::weak_ptr<QXEffectParameterProtocol> syncParameter_;
    // A burst of setContinuousChangedValue has registered its step and not yet ended.
    bool continuousStepPending_ = false;
};

// The parameter of an ignore-disabling effect: while its effect ignores disabling it holds
// its default and remembers the value to return to.
class QXIgnoreDisablingParameter : public QXIPParameter, public QXIgnoreDisablingEffectParameterProtocol {
public:
    bool ignoreDisabling() const override { return ignoreDisabling_; }
    // Acts only when the flag really changes, so repeated calls keep the remembered value.
    void setIgnoreDisabling(bool ignore) override;
    double restoredValue() const { return restoredValue_; }
    // Replaces the value to return to without announcing it; while disabling is ignored,
    // visibleValue() shows it at once.
    void setRestoredValue(double value) { restoredValue_ = value; }
    // While held at the default, the user keeps seeing the remembered number: value() may be 0
    // while 30 is shown.
    double visibleValue() const override { return ignoreDisabling_ ? restoredValue_ : value(); }

private:
    // Expects ignoreDisabling_ to hold the new state already, as it chooses between remembering
    // and restoring by it.
    void validateVisibleValue();

    bool ignoreDisabling_ = false;
    // Has no effect until disabling is ignored for the first time, which overwrites it with the
    // current value.
    double restoredValue_ = 0.0;
};
