#pragma once

// What the welcome screen and the window ask of the application delegate.

#include <QStringList>

class QObject;

class QXApplicationDelegateProtocol {
public:
    virtual ~QXApplicationDelegateProtocol() = default;
    // Files handed over by the system, a drop or the sample images.
    virtual void applicationOpenFiles(const QStringList& paths) = 0;
    // The open panel with a sender, a new untitled document without one.
    virtual void openDocument(QObject* sender) = 0;
    virtual void showBatchProcessing() = 0;
};
