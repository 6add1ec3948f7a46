/*
 * Keeps panel states as booleans in a property list file and in a map loaded from it on first use.
 * Each access takes the mutex; a write changes the map first and then saves all of it.
 */
#include "app/Service/Services/QXAppStateHelper.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

QString QXAppStateHelper::panelsStateFilePath()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    if (container.isEmpty())
        return QString();
    return QDir(container).filePath(kQXPanelsStateFileName);
}

void QXAppStateHelper::loadLocked()
{
    if (loaded_)
        return;
    // Set before reading, so a missing or unreadable file is tried only once.
    loaded_ = true;
    const QString path = panelsStateFilePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    platform::Error error;
    const QVariant value = platform::readPropertyListFile(path, &error);
    if (value.typeId() == QMetaType::QVariantMap)
        panels_ = value.toMap();
    else
        QX_LOG(QStringLiteral("unreadable panel state %1: %2").arg(path, error.message));
}

bool QXAppStateHelper::panelStateForKey(const QString& key)
{
    std::lock_guard lock(mutex_);
    loadLocked();
    const QVariant stored = panels_.value(key);
    if (stored.isValid() && stored.canConvert<bool>())
        return stored.toBool();
    // Keys without a usable stored value fall back to the user defaults, then to true.
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    if (defaults.hasValueForKey(key))
        return defaults.boolForKey(key);
    return true;
}

bool QXAppStateHelper::singleViewModeValue()
{
    // The methods called below lock mutex_ again, so it has to be recursive.
    std::lock_guard lock(mutex_);
    loadLocked();
    // Storing false first keeps a missing key from reaching the general default of true.
    if (!panels_.contains(kQXSingleViewModeKey))
        setPanelStateForKey(false, kQXSingleViewModeKey);
    return panelStateForKey(kQXSingleViewModeKey);
}

void QXAppStateHelper::setPanelStateForKey(bool value, const QString& key)
{
    std::lock_guard lock(mutex_);
    loadLocked();
    QVariantMap updated = panels_;
    updated.insert(key, value);
    panels_ = updated;
    const QString path = panelsStateFilePath();
    // Without a file path the new state still holds in memory.
    if (path.isEmpty())
        return;
    platform::Error error;
    if (!platform::writePropertyListFile(path, panels_, platform::PropertyListFormat::Xml, &error))
        QX_LOG(QStringLiteral("cannot write panel state %1: %2").arg(path, error.message));
}
