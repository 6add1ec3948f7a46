#pragma once

// The document window: dark top-level window with the remembered frame, fit-to-screen and
// image full screen, cursor-rectangle counting and the window's own key handling.

#include "app/Service/Services/QXWindowParamsSyncer.h"

#include <QMainWindow>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QXAppStateService;

inline const QString kQXCachedWindowSizeKey = QStringLiteral("kQXCachedWindowSizeKey");
inline const QString kQXTabbarStateKey = QStringLiteral("kQXTabbarStateKey");

class QXWindow : public QMainWindow, public QXSyncedWindowProtocol {
public:
    explicit QXWindow(QWidget* parent = nullptr);
    ~QXWindow() override;

    // The application state of the document shown (for full screen and keys).
    void setAppState(const std::shared_ptr<QXAppStateService>& appState) { appState_ = appState; }
    std::shared_ptr<QXAppStateService> appState() const { return appState_.lock(); }

    bool interceptPressureEvents() const { return interceptPressureEvents_; }
    void setInterceptPressureEvents(bool intercept) { interceptPressureEvents_ = intercept; }
    int disableCursorCounter() const { return disableCursorCounter_; }
    bool cameFromFullScreen() const { return cameFromFullScreen_; }
    bool toolbarVisible() const { return toolbarVisible_; }

    // Image full screen follows the application state.
    void switchImageFullScreen();
    void toolBarVisibility(bool visible);
    // Between the screen's available area and the frame before.
    void switchFitScreen();
    void zoom() { switchFitScreen(); }

    void disableCursorRects();
    void enableCursorRects();

    // QXSyncedWindowProtocol
    QWidget* windowWidget() override { return this; }
    void locateDefault() override;
    void saveInfo() override;

    // Where the available screen area is asked (the tests give their own).
    void setAvailableGeometryProvider(std::function<QRect()> provider) { availableGeometry_ = std::move(provider); }
    QRect availableGeometry() const;

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setImageFullScreenOff();

    std::weak_ptr<QXAppStateService> appState_;
    bool interceptPressureEvents_ = false;
    int disableCursorCounter_ = 0;
    bool cameFromFullScreen_ = false;
    bool toolbarVisible_ = true;
    std::function<QRect()> availableGeometry_;
};
