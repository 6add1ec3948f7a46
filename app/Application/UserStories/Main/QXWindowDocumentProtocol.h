#pragma once

// What the window and its root view controller read of the document they show.

#include "app/Application/Document/QXMainModelProtocol.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class QXAppStateService;
class QXKordProcessor;

class QXWindowDocumentProtocol : public QXMainModelProtocol {
public:
    virtual std::shared_ptr<QXAppStateService> appState() const = 0;
    // Empty for the welcome document.
    virtual QString originalImagePath() const = 0;
    virtual std::shared_ptr<QXKordProcessor> imageProcessor() const = 0;
    virtual bool isDocumentEdited() const = 0;
    virtual QString displayName() const = 0;
    // The object the document posts its loading notifications with.
    virtual platform::NotificationObject documentNotificationObject() const = 0;
    // The object the history posts its level changes with; null without a history.
    virtual platform::NotificationObject historyNotificationObject() const = 0;
};
