#pragma once

#include "app/Service/Services/QXAppStateService.h"
#include "platform/NotificationCenter.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

// Records the named notifications of the default centre while it lives.
class NotificationLog {
public:
    explicit NotificationLog(const QStringList& names);
    ~NotificationLog();

    QStringList names() const;
    std::vector<platform::Notification> notifications;
    // Runs after a notification is recorded.
    std::function<void(const platform::Notification&)> onNotification;

private:
    std::vector<platform::ObserverToken> tokens_;
};

// A fresh container, defaults suite and application state for each test.
std::shared_ptr<QXAppStateService> makeAppState();
void resetAppStorage();
