/*
 * Gives the document's notification names through one class, so that senders and observers use the
 * same strings.
 */
#pragma once

// Names of the document's notifications.

#include "app/Service/Services/QXWindowParamsSyncer.h"

#include <QString>

class QXDocumentNotifications {
public:
    static QString didChangeImageProcessor() { return QStringLiteral("QXDocumentNotificationDidChangeImageProcessor"); }
    static QString didChangeImageProcessorWrapper() { return QStringLiteral("QXDocumentNotificationDidChangeImageProcessorWrapper"); }
    static QString loadStarted() { return QStringLiteral("QXDocumentNotificationLoadStarted"); }
    static QString loadCancelled() { return QStringLiteral("QXDocumentNotificationLoadCancelled"); }
    // Returns the shared constant instead of a literal of its own, so code using either name means
    // the same notification.
    static QString loadCompleted() { return kQXDocumentDidLoad; }
};
