#pragma once

// Stand-ins for the outside services (analytics, statistics hand-over, software updater,
// push notifications): each logs what it is given and does nothing else.

#include <QString>
#include <QStringList>

class QXOutsideServices {
public:
    static void analyticsEvent(const QString& event, const QString& detail = QString());
    static void updaterCheckForUpdates();
    static void pushNotification(const QString& what);
    // What was handed over in this process, oldest first ("analytics: <event>", ...).
    static QStringList handedOver();
    static void resetForTesting();
};
