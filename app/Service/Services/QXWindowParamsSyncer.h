#pragma once

// Restores the document window's frame at start and stores it when the window closes.

#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

inline const QString kQXWindowSizeBeforeCloseKey = QStringLiteral("kQXWindowSizeBeforeCloseKey");
inline const QString kQXFirstLaunchKey = QStringLiteral("kQXFirstLaunchKey");
inline const QString kQXDocumentDidLoad = QStringLiteral("kQXDocumentDidLoad");

// The document window as the syncer needs it.
class QXSyncedWindowProtocol {
public:
    virtual ~QXSyncedWindowProtocol() = default;
    virtual QWidget* windowWidget() = 0;
    // Puts the window at its default place.
    virtual void locateDefault() = 0;
    // Stores the frame under the window's own key.
    virtual void saveInfo() = 0;
};

// The platform's rectangle text "{{x, y}, {w, h}}" and back; null for any other text.
QString stringFromRect(const QRect& rect);
QRect rectFromString(const QString& text);

class QXWindowParamsSyncer : public QObject {
public:
    // The window is held weakly; its frame is restored at once.
    explicit QXWindowParamsSyncer(QXSyncedWindowProtocol* window);
    ~QXWindowParamsSyncer() override;

    void restoreWindowState();
    // The window is about to close: its frame is stored. Without a window nothing is.
    void windowWillClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QXSyncedWindowProtocol* window() const { return widget_ ? window_ : nullptr; }

    QXSyncedWindowProtocol* window_ = nullptr;
    QPointer<QWidget> widget_;
    platform::ObserverToken documentObserver_;
    bool documentLoaded_ = false;
};
