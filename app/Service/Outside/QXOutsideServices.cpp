/*
 * Writes each hand-over to a process-wide list guarded by one mutex, then logs it.
 */
#include "app/Service/Outside/QXOutsideServices.h"

#include "platform/Log.h"

#include <mutex>

namespace {
std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

QStringList& journal()
{
    static QStringList entries;
    return entries;
}

void record(const QString& entry)
{
    {
        // The guard's scope ends before the log call, so logging does not hold up other threads.
        std::lock_guard<std::mutex> guard(lock());
        journal() << entry;
    }
    QX_LOG(entry);
}
} // namespace

void QXOutsideServices::analyticsEvent(const QString& event, const QString& detail)
{
    record(detail.isEmpty() ? QStringLiteral("analytics: %1").arg(event) : QStringLiteral("analytics: %1 (%2)").arg(event, detail));
}

void QXOutsideServices::updaterCheckForUpdates()
{
    record(QStringLiteral("updater: check for updates"));
}

void QXOutsideServices::pushNotification(const QString& what)
{
    record(QStringLiteral("notifications: %1").arg(what));
}

QStringList QXOutsideServices::handedOver()
{
    std::lock_guard<std::mutex> guard(lock());
    // The copy is made while the lock is held, so the caller's list is unaffected by later
    // entries.
    return journal();
}

void QXOutsideServices::resetForTesting()
{
    std::lock_guard<std::mutex> guard(lock());
    journal().clear();
}
