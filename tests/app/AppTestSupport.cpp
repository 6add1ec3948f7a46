/*
 * Implements the shared test fixtures: a log that collects notifications through observers on the
 * default centre, and a storage reset that makeAppState() runs before building a state.
 */
#include "AppTestSupport.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "platform/UserDefaults.h"

NotificationLog::NotificationLog(const QStringList& names)
{
    for (const QString& name : names) {
        // The callback keeps this, so the log must stay at its address until the destructor has
        // removed the observers.
        tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr,
            [this](const platform::Notification& note) {
                notifications.push_back(note);
                if (onNotification)
                    onNotification(note);
            }));
    }
}

NotificationLog::~NotificationLog()
{
    for (const auto& token : tokens_)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

QStringList NotificationLog::names() const
{
    QStringList result;
    for (const auto& note : notifications)
        result.append(note.name);
    return result;
}

void resetAppStorage()
{
    // The reset comes last, so the next suite is opened after the container is configured.
    FileManagerContainerDirectory::configureWithContainerIdentifier(QStringLiteral("group.heliant.tests"));
    platform::UserDefaults::resetForTesting();
}

std::shared_ptr<QXAppStateService> makeAppState()
{
    resetAppStorage();
    return std::make_shared<QXAppStateService>();
}
