/*
 * Holds the state of the erase tool and what is derived from it: the draw mode, the brush radius,
 * the polygon and visible rectangles and the cursor to show. The cursor is worked out from the
 * current fields at each call, so there is no cached one to keep in step. Input events come in
 * through flagsChanged and proximityChanged, which count only while the mode is Brush or Erase.
 */
#pragma once

#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXValueRange.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>

inline const QString kQXEraseSettingsModeDidChangeNotification = QStringLiteral("kQXEraseSettingsModeDidChangeNotification");
inline const QString kQXEraseSettingsHandModeDidChangeNotification = QStringLiteral("kQXEraseSettingsHandModeDidChangeNotification");
inline const QString kQXEraseSettingsModeNeedInvalidateCursorNotification = QStringLiteral("kQXEraseSettingsModeNeedInvalidateCursorNotification");

// These are diameters: the radius limits 10 and 100 below, doubled.
inline constexpr QXValueRange kQXEraseBrushSizeValues {20, 200, 20};

// Cursor kinds of the erase tool.
enum class QXEraseCursorKind { Arrow,
    Brush,
    Polygon };

// The brush part is filled in for kind Brush; for the other kinds it stays at its defaults.
struct QXEraseCursorDescription {
    QXEraseCursorKind kind = QXEraseCursorKind::Arrow;
    QXBrushCursorDescription brush;
};

// The erase tool (mode 5).
class QXEraseSettings : public QXToolEventReceiverProtocol {
public:
    enum DrawMode : std::int32_t { None = 0,
        Brush = 1,
        Erase = 2,
        PolygonLasso = 3,
        Motion = 4 };

    // `appState` is the owner, held weakly.
    explicit QXEraseSettings(std::weak_ptr<void> appState = {}) : appState_(std::move(appState)) { }

    // Empty once the owner is gone, so test the result before use; the type is erased, and the
    // caller has to cast it back.
    std::shared_ptr<void> appState() const { return appState_.lock(); }

    std::int32_t drawMode() const { return drawMode_; }
    void setDrawMode(std::int32_t mode);
    void showBrushMode() { setDrawMode(Brush); }
    void showEraseMode() { setDrawMode(Erase); }
    void showPoligonMode() { setDrawMode(PolygonLasso); }
    // Goes back to Brush whatever mode was set before the lasso.
    void hidePoligonMode() { setDrawMode(Brush); }
    void showMotionMode() { setDrawMode(Motion); }

    double brushRadius() const { return brushRadius_; }
    void setBrushRadius(double radius);
    void changeEraseBrushRadiusWithStep(std::int64_t step);
    // Exact comparison works after a step change, because the clamp there returns the limit
    // itself.
    bool isEraseBrushRadiusMin() const { return brushRadius_ == kMinRadius; }
    bool isEraseBrushRadiusMax() const { return brushRadius_ == kMaxRadius; }

    QRectF polygonRect() const { return polygonRect_; }
    // Stored without a notification, unlike the mode and the radius.
    void setPolygonRect(const QRectF& rect) { polygonRect_ = rect; }
    QRectF visibleRegion() const { return visibleRegion_; }
    void setVisibleRegion(const QRectF& rect) { visibleRegion_ = rect; }

    bool handMode() const { return handMode_; }
    void setHandMode(bool on);
    bool altPressed() const { return altPressed_; }
    void setAltPressed(bool pressed);
    bool tabletEraserActivated() const { return tabletEraserActivated_; }

    void invalidateCursor();
    void resetSettings();

    // The eraser end inverts the mode: Erase with it active gives true != true, so false, and
    // Brush gives false != true, so true.
    bool isEraseBrush() const { return (drawMode_ == Erase) != tabletEraserActivated_; }
    static bool optionKeyPressed() { return QXBrushSettings::optionKeyPressed(); }

    QXEraseCursorDescription eraseCursorInEraseMode() const { return eraseCursorInEraseModeForAdjustMode(false); }
    QXEraseCursorDescription eraseCursorInEraseModeForAdjustMode(bool adjust) const;

    void flagsChanged(std::uint64_t modifierFlags) override;
    void proximityChanged(int pointingDeviceType, bool enteringProximity);
    // A bare enter or leave event counts as the eraser end, so it passes the device check in the
    // other overload.
    void proximityChanged(bool entering) override { proximityChanged(kQXPointingDeviceTypeEraser, entering); }

private:
    static constexpr double kMinRadius = 10;
    static constexpr double kMaxRadius = 100;
    bool isBrushDrawMode() const { return drawMode_ == Brush || drawMode_ == Erase; }

    std::weak_ptr<void> appState_;
    std::int32_t drawMode_ = None;
    double brushRadius_ = kMinRadius;
    QRectF polygonRect_;
    QRectF visibleRegion_;
    bool handMode_ = false;
    bool altPressed_ = false;
    bool tabletEraserActivated_ = false;
};
