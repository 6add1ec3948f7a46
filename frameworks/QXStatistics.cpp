/*
 * Counts named events in one process-wide hash behind one mutex. The hooks for concrete events
 * build a key string and hand it to recordEvent, which does the locking and counting. Counts are
 * held in memory and are lost when the process ends.
 */
#include "frameworks/QXStatistics.h"

#include <mutex>

namespace {
std::mutex countersMutex;
// The reference is handed out unlocked, so hold countersMutex for as long as it is used.
QHash<QString, qint64>& counters()
{
    static QHash<QString, qint64> all;
    return all;
}
} // namespace

void QXStatistics::recordEvent(const QString& event)
{
    std::lock_guard lock(countersMutex);
    ++counters()[event];
}

qint64 QXStatistics::countForEvent(const QString& event)
{
    std::lock_guard lock(countersMutex);
    // value() answers 0 for an unknown event and, unlike operator[], adds no entry.
    return counters().value(event);
}

void QXStatistics::resetForTesting()
{
    std::lock_guard lock(countersMutex);
    counters().clear();
}

void QXStatistics::start()
{
    recordEvent(QStringLiteral("start"));
}

void QXStatistics::imageDidLoad()
{
    recordEvent(QStringLiteral("imageDidLoad"));
}

void QXStatistics::emailSubscribed()
{
    recordEvent(QStringLiteral("emailSubscribed"));
}

void QXStatistics::shareTo(int service)
{
    recordEvent(QStringLiteral("shareTo:%1").arg(service));
}

void QXStatistics::presetAppliedWithNameCategoryName(const QString& name, const QString& category)
{
    // The category goes first: name "A" in category "B" counts under "presetApplied:B/A".
    recordEvent(QStringLiteral("presetApplied:%1/%2").arg(category, name));
}

void QXStatistics::presetAmoundChangedForPresetNameCategoryName(double, const QString& name, const QString& category)
{
    recordEvent(QStringLiteral("presetAmountChanged:%1/%2").arg(category, name));
}
