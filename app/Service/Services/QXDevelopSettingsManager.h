#pragma once

// Developer settings: "settings.json" in the application's container folder.

#include <QVariantMap>

#include <mutex>
#include <optional>

class QXDevelopSettingsManager {
public:
    static QXDevelopSettingsManager& sharedInstance();

    // Read on first success and kept; a missing file is read again on the next call.
    QVariantMap jsonContent();
    bool showDebugWindow();

    // Forgets what was read (tests).
    void resetForTesting();

private:
    QXDevelopSettingsManager() = default;

    std::mutex mutex_;
    std::optional<QVariantMap> content_;
};
