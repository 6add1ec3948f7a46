/*
 * Loads the developer settings from one dictionary in the user defaults and writes that dictionary
 * again whenever a setter changes something. The constructor restores, and both restoring and
 * resetting go through the setters, so a value that differs is saved at once and, the version
 * apart, reported to the observers. A setter given the value it already holds neither saves nor
 * notifies. Apart from this, QXLcpModel passes on what the Exif data of an image says about a lens
 * profile.
 */
#include "app/Application/UserStories/Debug/QXCorDebugModel.h"

#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/ImageProcessing/Reader/QXExifInfo.h"
#include "platform/UserDefaults.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

QXCorDebugModel::QXCorDebugModel()
{
    restoreFromUserDefaults();
}

void QXCorDebugModel::restoreFromUserDefaults()
{
    const QVariant stored = platform::UserDefaults::standard().objectForKey(kQXCorDebugStoreKey);
    // A copy taken before the setters run: they rewrite the stored dictionary while the rest is
    // still being read from here.
    const QVariantMap values = stored.toMap();
    const float storedVersion = values.value(kQXCorDebugVersion).toFloat();
    // A missing dictionary, one without a version and one older than 1.1 end in the defaults. The
    // comparison is made in float because 1.1f is stored widened to double: read back it is
    // exactly 1.1f again, which is not below the limit.
    if (!stored.isValid() || values.isEmpty() || storedVersion == 0.0f || storedVersion < 1.1f) {
        resetToDefault();
        return;
    }
    const auto number = [&values](const QString& key) { return double(values.value(key).toFloat()); };
    setEnableLowRes(values.value(kQXCorDebugEnableLowResKey).toBool());
    setShowDevelopFilters(values.value(kQXCorDebugShowDevelopFiltersKey).toBool());
    setLowresRetinaScale(number(kQXCorDebugLowResRetinaScaleKey));
    setLowresNonRetinaScale(number(kQXCorDebugLowResNonRetinaScaleKey));
    setMinSideLength(number(kQXCorDebugMinSideLengthKey));
    setMaxSideLength(number(kQXCorDebugMaxSideLengthKey));
    // Comes last, because the setters above may already have saved the dictionary, on a new model
    // with version 0 in it. A start cut short in between then counts as outdated the next time.
    setVersion(number(kQXCorDebugVersion));
}

void QXCorDebugModel::storeInUserDefaults() const
{
    QVariantMap values;
    values.insert(kQXCorDebugEnableLowResKey, enableLowRes_);
    values.insert(kQXCorDebugShowDevelopFiltersKey, showDevelopFilters_);
    values.insert(kQXCorDebugLowResRetinaScaleKey, lowresRetinaScale_);
    values.insert(kQXCorDebugLowResNonRetinaScaleKey, lowresNonRetinaScale_);
    values.insert(kQXCorDebugMinSideLengthKey, minSideLength_);
    values.insert(kQXCorDebugMaxSideLengthKey, maxSideLength_);
    values.insert(kQXCorDebugVersion, version_);
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setObjectForKey(values, kQXCorDebugStoreKey);
    defaults.synchronize();
}

void QXCorDebugModel::resetToDefault()
{
    setEnableLowRes(true);
    setShowDevelopFilters(false);
    // The defaults pass through float as restored values do: 0.6f is kept as about 0.60000002 and
    // comes back as the same double, so changeDouble() sees no difference after a restart.
    setLowresRetinaScale(double(0.6f));
    setLowresNonRetinaScale(double(0.85f));
    setMinSideLength(200);
    setMaxSideLength(1700);
    setVersion(double(1.1f));
}

QSizeF QXCorDebugModel::properSizeFromSize(const QSizeF& size) const
{
    const double w = size.width();
    const double h = size.height();
    if (w == 0 && h == 0)
        return size;
    const double shorter = std::min(w, h);
    const double longer = std::max(w, h);
    QSizeF result = size;
    // With a minimum of 200, 100 x 400 becomes 200 x 800. A zero side skips this step, which would
    // divide by it.
    if (minSideLength_ > shorter && shorter > 0)
        result = QSizeF(w * minSideLength_ / shorter, h * minSideLength_ / shorter);
    // With a maximum of 1700, 4000 x 3000 becomes 1700 x 1275. The factor comes from the longer
    // side of the input, not of the enlarged result.
    if (maxSideLength_ < longer)
        result = QSizeF(result.width() * maxSideLength_ / longer, result.height() * maxSideLength_ / longer);
    return result;
}

bool QXCorDebugModel::changeDouble(double& field, double value)
{
    // A NaN always counts as a change.
    if (!std::isnan(value) && !std::isnan(field) && !(value < field) && !(value > field))
        return false;
    // Assigned and saved before the caller notifies, so an observer that reads the model or the
    // defaults finds the new value.
    field = value;
    storeInUserDefaults();
    return true;
}

void QXCorDebugModel::changed(void (QXCorDebugModelObservingProtocol::*selector)(QXCorDebugModel*))
{
    notifyObserversWithSelector(selector, this);
}

void QXCorDebugModel::setVersion(double version)
{
    // The result is dropped because the observing protocol has no callback for the version.
    changeDouble(version_, version);
}

void QXCorDebugModel::setEnableLowRes(bool enable)
{
    if (enable == enableLowRes_)
        return;
    enableLowRes_ = enable;
    storeInUserDefaults();
    changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeEnableLowResFlag);
}

void QXCorDebugModel::setMinSideLength(double length)
{
    if (changeDouble(minSideLength_, length))
        changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeMinSideLength);
}

void QXCorDebugModel::setMaxSideLength(double length)
{
    if (changeDouble(maxSideLength_, length))
        changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeMaxSideLength);
}

void QXCorDebugModel::setLowresRetinaScale(double scale)
{
    if (changeDouble(lowresRetinaScale_, scale))
        changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeLowResRetinaScale);
}

void QXCorDebugModel::setLowresNonRetinaScale(double scale)
{
    if (changeDouble(lowresNonRetinaScale_, scale))
        changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeLowResNonRetinaScale);
}

void QXCorDebugModel::setShowDevelopFilters(bool show)
{
    if (show == showDevelopFilters_)
        return;
    showDevelopFilters_ = show;
    storeInUserDefaults();
    changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeShowDevelopFiltersFlag);
}

void QXCorDebugModel::setShowFPS(bool show)
{
    if (show == showFPS_)
        return;
    showFPS_ = show;
    storeInUserDefaults();
    changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeShowFPSFlag);
}

void QXCorDebugModel::setFastRAWOpeningEnabled(bool enabled)
{
    if (enabled == fastRAWOpeningEnabled_)
        return;
    fastRAWOpeningEnabled_ = enabled;
    storeInUserDefaults();
    changed(&QXCorDebugModelObservingProtocol::debugModelDidChangeFastRAWFlag);
}

bool QXLcpModel::lcpAvailable() const
{
    // A processor of another class has no Exif data to ask, so it counts as having no profile, as
    // does a null one.
    const auto processor = std::dynamic_pointer_cast<QXKordProcessor>(processor_);
    if (!processor)
        return false;
    const std::shared_ptr<QXExifInfo> exif = processor->exifInfo();
    return exif && exif->lcpAvailable();
}
