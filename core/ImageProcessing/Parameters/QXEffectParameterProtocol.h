/*
 * Describes one adjustable value of an effect as an interface, with the names and keys its changes
 * are announced under. A parameter carries a number and, beside it, optional data whose type tag
 * tells how to read the variant. Changes reach two kinds of listeners: observers of the
 * notifications, and the parent, which receives an info map filled with the keys below. The
 * remaining properties describe how the value is shown, named in the history, reset and copied.
 */
#pragma once

#include "core/ImageProcessing/Layers/QXParentProtocol.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Posted after the new value is stored, so an observer can read it from the parameter.
inline const QString QXEffectParamDidChangeNotification = QStringLiteral("QXEffectParamDidChangeNotification");
// Posted before the values go back, so an observer still sees the old ones at that moment if it is
// called at once.
inline const QString QXEffectParamResetNotification = QStringLiteral("QXEffectParamResetNotification");
// Observers and senders must use this constant, since the spelling "Prama" is part of the string
// itself.
inline const QString QXEffectPramaDidChangeOptionalData = QStringLiteral("QXEffectPramaDidChangeOptionalData");
// Left out of the info map when the parameter has a null identifier.
inline const QString kQXParameterIDKey = QStringLiteral("kQXParameterIDKey");
// Carries the variant of skipUpdateLowResOnChange and is present only when that variant is valid.
inline const QString QXParameterSkipUpdateLowResKey = QStringLiteral("QXParameterSkipUpdateLowResKey");
// Present only in reports of optional data, which lets the parent tell them from value changes;
// the number is stored as qulonglong.
inline const QString QXParameterOptionalDataTypeKey = QStringLiteral("QXParameterOptionalDataTypeKey");
inline const QString QXParameterOptionalDataPathKey = QStringLiteral("QXParameterOptionalDataPathKey");
// Key inside the path info map; the file name found here becomes the detail of the history step.
inline const QString QXParameterOptionalDataOrigFileNameKey = QStringLiteral("QXParameterOptionalDataOrigFileNameKey");
inline const QString kQXSeparatorParameterIdentifier = QStringLiteral("Separator");

// Kinds of a parameter's optional data.
enum QXParameterOptionalDataType : std::uint64_t {
    // Goes with null data; this is the state a reset returns to.
    QXParameterOptionalDataTypeNone = 0,
    QXParameterOptionalDataTypeFloats = 1, // list of numbers (curve points)
    QXParameterOptionalDataTypeString = 2,
    QXParameterOptionalDataTypeNamedMaps = 3, // [name, {key: number}, name, {...}, ...]
    QXParameterOptionalDataTypePath = 4, // a file path (a texture)
    QXParameterOptionalDataTypePathInfo = 5, // {QXParameterOptionalDataPathKey, QXParameterOptionalDataOrigFileNameKey}
};

// Optional data is held by reference: setting the very object stored is no change, an equal
// copy is one.
using QXOptionalData = std::shared_ptr<const QVariant>;
// Wraps a copy in a new object each time, so two calls with the same value give data that counts
// as different.
inline QXOptionalData makeOptionalData(const QVariant& value)
{
    return std::make_shared<const QVariant>(value);
}

// (x, reverse): with reverse a value to its slider position, without a position to a value.
using QXValueMapper = std::function<double(double x, bool reverse)>;

// One adjustable value of an effect. Every operation runs on the caller's thread (the main
// thread in the application); notifications are posted on the main thread, object the
// parameter as a std::shared_ptr<QXEffectParameterProtocol>.
class QXEffectParameterProtocol : public QXStateChild {
public:
    // Data and type are set together, so a reader never meets data under the tag of an earlier
    // kind.
    virtual void setOptionalDataOfType(const QXOptionalData& data, std::uint64_t type) = 0;
    virtual void reset() = 0;
    // Follows the source from now on and takes its values at once. False for a null source or one
    // with another identifier.
    virtual bool syncWithParameter(const std::shared_ptr<QXEffectParameterProtocol>& source) = 0;
    // Without `override`, a value or data the user has already changed is meant to survive the
    // copy.
    virtual void copyValuesFromParameterOverrideNonDefault(const QXEffectParameterProtocol& source, bool override) = 0;
    // For rapid changes such as a slider drag, which should leave one history step instead of one
    // for each value.
    virtual void setContinuousChangedValue(double value) = 0;

    virtual std::shared_ptr<QXParentProtocol> parent() const = 0;
    // Held weakly: a parameter does not keep its parent alive.
    virtual void setParent(const std::weak_ptr<QXParentProtocol>& parent) = 0;

    virtual QString identifier() const = 0;
    virtual void setIdentifier(const QString& identifier) = 0;
    virtual QString name() const = 0;
    virtual void setName(const QString& name) = 0;
    virtual QString historyName() const = 0;
    virtual void setHistoryName(const QString& name) = 0;
    virtual QString historyPrefix() const = 0;
    virtual void setHistoryPrefix(const QString& prefix) = 0;
    virtual QString historySuffix() const = 0;
    virtual void setHistorySuffix(const QString& suffix) = 0;
    virtual QString numberFormat() const = 0;
    virtual void setNumberFormat(const QString& format) = 0;
    virtual QString hiddenCondition() const = 0;
    virtual void setHiddenCondition(const QString& condition) = 0;
    // When set, history texts show the multiplied value with two decimals; when absent, whole
    // numbers.
    virtual std::optional<double> numberMultiplier() const = 0;
    virtual void setNumberMultiplier(std::optional<double> multiplier) = 0;

    virtual double minValue() const = 0;
    virtual void setMinValue(double value) = 0;
    virtual double maxValue() const = 0;
    virtual void setMaxValue(double value) = 0;
    virtual double defaultValue() const = 0;
    virtual void setDefaultValue(double value) = 0;
    virtual double value() const = 0;
    virtual void setValue(double value) = 0;
    // The number to show, which differs from value() while an ignore-disabling parameter is held
    // at its default.
    virtual double visibleValue() const = 0;

    virtual QXOptionalData optionalData() const = 0;
    virtual std::uint64_t optionalDataType() const = 0;

    virtual QStringList discreteValues() const = 0;
    virtual void setDiscreteValues(const QStringList& values) = 0;
    // Distance between neighbouring entries on the value scale: with 10, the value 20 selects the
    // entry at index 2.
    virtual double discreteValuesMultiplier() const = 0;
    virtual void setDiscreteValuesMultiplier(double multiplier) = 0;
    virtual QString viewControllerType() const = 0;
    virtual void setViewControllerType(const QString& type) = 0;
    // A number or an invalid variant.
    virtual QVariant skipUpdateLowResOnChange() const = 0;
    virtual void setSkipUpdateLowResOnChange(const QVariant& skip) = 0;
    virtual QVariantList defaultGradientColors() const = 0;
    virtual void setDefaultGradientColors(const QVariantList& colors) = 0;
    virtual QVariantList rawGradientColors() const = 0;
    virtual void setRawGradientColors(const QVariantList& colors) = 0;
    virtual std::int64_t rawDefColorIdx() const = 0;
    virtual void setRawDefColorIdx(std::int64_t index) = 0;

    virtual bool fillNonDefaultValue() const = 0;
    virtual void setFillNonDefaultValue(bool fill) = 0;
    virtual bool hidden() const = 0;
    virtual void setHidden(bool hidden) = 0;
    // Makes reset() do nothing and is also reported to the parent with each value change.
    virtual bool doNotReset() const = 0;
    virtual void setDoNotReset(bool doNotReset) = 0;
    virtual bool fillFromPreset() const = 0;
    virtual void setFillFromPreset(bool fill) = 0;

    virtual std::uint64_t hash() const = 0;

    virtual QXValueMapper valueMapper() const = 0;
    virtual void setValueMapper(const QXValueMapper& mapper) = 0;
    // Lets a copy between parameters with different ranges keep the slider position instead of the
    // number.
    virtual QXValueMapper normalizedValueMapper() const = 0;
    virtual void setNormalizedValueMapper(const QXValueMapper& mapper) = 0;
    virtual std::optional<double> visibleMin() const = 0;
    virtual void setVisibleMin(std::optional<double> value) = 0;
    virtual std::optional<double> visibleMax() const = 0;
    virtual void setVisibleMax(std::optional<double> value) = 0;

    virtual bool inContinuousChange() const = 0;
    virtual void setInContinuousChange(bool on) = 0;
};

// Added to a QXEffectParameterProtocol object (reach it with a dynamic cast).
class QXIgnoreDisablingEffectParameterProtocol {
public:
    // The virtual destructor also makes the type polymorphic. The interface is separate from the
    // parameter interface, so only parameters that support it carry it.
    virtual ~QXIgnoreDisablingEffectParameterProtocol() = default;
    virtual bool ignoreDisabling() const = 0;
    virtual void setIgnoreDisabling(bool ignore) = 0;
};

// Lets the shared pointer be stored in a QVariant.
Q_DECLARE_METATYPE(std::shared_ptr<QXEffectParameterProtocol>)
