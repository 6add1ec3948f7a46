/*
 * Keeps a map from identifier to expanded flag in memory and mirrors it to a property list file.
 * The first query or change loads the file through statesLocked; each change with a usable path
 * then writes the whole map back. One mutex covers the map and the file access.
 */
#include "app/Service/Services/QXFiltersExpansionService.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace {

// Guards loadedStates; statesLocked returns a reference into it, so callers must hold the mutex
// for as long as they use that reference.
std::mutex statesMutex;
std::optional<QVariantMap> loadedStates;

QString statesPath()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    return container.isEmpty() ? QString() : QDir(container).filePath(kQXFiltersExpandedStatesFileName);
}

// Only collapsed states survive a restart.
QVariantMap& statesLocked()
{
    if (loadedStates)
        return *loadedStates;
    // Set before the file is read, so a missing or unreadable file leaves an empty map and is not
    // tried again on every call.
    loadedStates = QVariantMap();
    const QString path = statesPath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return *loadedStates;
    platform::Error error;
    const QVariant value = platform::readPropertyListFile(path, &error);
    if (value.typeId() != QMetaType::QVariantMap) {
        QX_LOG(QStringLiteral("unreadable filter states %1: %2").arg(path, error.message));
        return *loadedStates;
    }
    const QVariantMap stored = value.toMap();
    // A stored true or a value that is not a boolean is skipped: an identifier saved as expanded
    // answers Unknown after a restart, one saved as collapsed answers Collapsed.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.value().typeId() == QMetaType::Bool && !it.value().toBool())
            loadedStates->insert(it.key(), false);
    return *loadedStates;
}

} // namespace

int QXFiltersExpansionService::isExpandedForIdentifier(const QString& identifier)
{
    if (identifier.isEmpty())
        return Unknown;
    std::lock_guard lock(statesMutex);
    const QVariantMap& states = statesLocked();
    const auto it = states.constFind(identifier);
    if (it == states.constEnd())
        return Unknown;
    return it.value().toBool() ? Expanded : Collapsed;
}

void QXFiltersExpansionService::setExpandedForIdentifier(bool expanded, const QString& identifier)
{
    if (identifier.isEmpty())
        return;
    std::lock_guard lock(statesMutex);
    QVariantMap& states = statesLocked();
    states.insert(identifier, expanded);
    const QString path = statesPath();
    // Without a container folder the change lasts only as long as the process.
    if (path.isEmpty())
        return;
    platform::Error error;
    if (!platform::writePropertyListFile(path, states, platform::PropertyListFormat::Xml, &error))
        QX_LOG(QStringLiteral("cannot write filter states %1: %2").arg(path, error.message));
}

void QXFiltersExpansionService::resetForTesting()
{
    std::lock_guard lock(statesMutex);
    loadedStates.reset();
}
