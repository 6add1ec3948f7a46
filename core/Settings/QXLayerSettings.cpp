/*
 * Loads a property list of limits into a dictionary and looks each limit up on request, turning
 * whatever cannot serve as a count into the largest 64-bit value, so callers can compare against
 * it without a special case.
 */
#include "core/Settings/QXLayerSettings.h"

#include "core/Helpers/QXAppBundle.h"
#include "platform/PropertyList.h"

#include <limits>

std::shared_ptr<QXLayerSettings> QXLayerSettings::settings()
{
    static const auto shared
        = std::make_shared<QXLayerSettings>(QXAppBundle::pathForResource(kQXLayerSettingsResource, QStringLiteral("plist")));
    return shared;
}

QXLayerSettings::QXLayerSettings(const QString& path)
{
    if (path.isEmpty())
        return;
    // A file whose root is not a dictionary leaves settingsDic_ without a value, just like an
    // empty path.
    const QVariant contents = platform::readPropertyListFile(path);
    if (contents.typeId() == QMetaType::QVariantMap)
        settingsDic_ = contents.toMap();
}

std::uint64_t QXLayerSettings::maxLayersCount() const
{
    return unsignedIntegerForKey(QStringLiteral("MaxLayersCount"));
}

std::uint64_t QXLayerSettings::maxFiltersCount() const
{
    return unsignedIntegerForKey(QStringLiteral("MaxFiltersCount"));
}

std::uint64_t QXLayerSettings::unsignedIntegerForKey(const QString& key) const
{
    constexpr auto unlimited = std::numeric_limits<std::uint64_t>::max();
    if (!settingsDic_)
        return unlimited;
    const QVariant value = settingsDic_->value(key);
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        // Tested as signed first: -5 means no limit just as -1 does, instead of wrapping to some
        // other huge number.
        return value.toLongLong() < 0 ? unlimited : value.toULongLong();
    case QMetaType::Double:
        // The cast drops the fraction, so 12.9 gives 12.
        return value.toDouble() < 0 ? unlimited : std::uint64_t(value.toDouble());
    default:
        return unlimited;
    }
}
