/*
 * Keeps one process-wide container identifier behind a mutex and asks the platform for its folder
 * on each call, so nothing is cached when the identifier changes. The lock is released before the
 * platform is called.
 */
#include "core/Categories/FileManagerContainerDirectory.h"

#include "platform/Files.h"

#include <mutex>

namespace {
std::mutex identifierMutex;
QString storedIdentifier;
}

void FileManagerContainerDirectory::configureWithContainerIdentifier(const QString& identifier)
{
    std::lock_guard lock(identifierMutex);
    storedIdentifier = identifier;
}

QString FileManagerContainerDirectory::containerIdentifier()
{
    std::lock_guard lock(identifierMutex);
    return storedIdentifier;
}

QString FileManagerContainerDirectory::containerDirectory()
{
    QString identifier = containerIdentifier();
    if (identifier.isEmpty())
        return QString();
    return platform::appGroupContainerDirectory(identifier);
}
