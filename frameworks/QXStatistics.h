#pragma once

#include <QHash>
#include <QString>

// Usage counters. Nothing in the application reads them back; tests and a future
// analytics back end may.
class QXStatistics {
public:
    static void start();
    static void imageDidLoad();
    static void emailSubscribed();
    static void shareTo(int service);
    static void presetAppliedWithNameCategoryName(const QString& name, const QString& category);
    static void presetAmoundChangedForPresetNameCategoryName(double amount, const QString& name,
        const QString& category);

    static void recordEvent(const QString& event);
    static qint64 countForEvent(const QString& event);
    static void resetForTesting();
};
