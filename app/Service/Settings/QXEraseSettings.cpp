/*
 * Changes the erase tool's state and tells observers through the default notification center. The
 * setters here compare with the stored value first, so a repeated value posts nothing, and
 * observers run when the field is already updated. Keyboard modifiers and the pen's eraser end
 * feed the same state: Option swaps the draw mode itself, while the eraser end only flips how that
 * mode is read.
 */
#include "app/Service/Settings/QXEraseSettings.h"

#include "platform/NotificationCenter.h"

#include <algorithm>

namespace {

platform::NotificationCenter& center()
{
    return platform::NotificationCenter::defaultCenter();
}

} // namespace

void QXEraseSettings::setDrawMode(std::int32_t mode)
{
    if (mode == drawMode_)
        return;
    drawMode_ = mode;
    center().postNotificationName(kQXEraseSettingsModeDidChangeNotification, this);
}

void QXEraseSettings::setBrushRadius(double radius)
{
    if (radius == brushRadius_)
        return;
    brushRadius_ = radius;
    center().postNotificationName(QXCursorDidChangeNotification, this);
}

void QXEraseSettings::changeEraseBrushRadiusWithStep(std::int64_t step)
{
    // One step is 6 units of radius: from 10, step 1 gives 16 and step 15 reaches the limit of
    // 100. The clamp sits here, as setBrushRadius stores what it gets.
    const double radius = static_cast<float>(brushRadius_ + 6.0 * static_cast<double>(step));
    setBrushRadius(std::clamp(radius, kMinRadius, kMaxRadius));
}

void QXEraseSettings::setHandMode(bool on)
{
    if (on == handMode_)
        return;
    handMode_ = on;
    center().postNotificationName(kQXEraseSettingsHandModeDidChangeNotification, this);
}

void QXEraseSettings::setAltPressed(bool pressed)
{
    if (pressed == altPressed_)
        return;
    altPressed_ = pressed;
    // Press and release cancel out: Brush becomes Erase, then Brush again. The early return above
    // keeps repeated events with Option held from flipping it back.
    setDrawMode(drawMode_ == Brush ? Erase : Brush);
}

void QXEraseSettings::invalidateCursor()
{
    center().postNotificationName(kQXEraseSettingsModeNeedInvalidateCursorNotification, this);
}

void QXEraseSettings::resetSettings()
{
    // Hand mode, the Option flag and the eraser flag keep their values.
    setDrawMode(None);
    setBrushRadius(kMinRadius);
}

QXEraseCursorDescription QXEraseSettings::eraseCursorInEraseModeForAdjustMode(bool adjust) const
{
    if (isBrushDrawMode())
        return {QXEraseCursorKind::Brush, {2 * brushRadius_, 0, isEraseBrush(), adjust}};
    if (drawMode_ == PolygonLasso)
        return {QXEraseCursorKind::Polygon, {}};
    return {};
}

void QXEraseSettings::flagsChanged(std::uint64_t modifierFlags)
{
    if (!isBrushDrawMode())
        return;
    if (modifierFlags & QXModifierOption)
        setAltPressed(true);
    else if (altPressed_)
        setAltPressed(false);
}

void QXEraseSettings::proximityChanged(int pointingDeviceType, bool enteringProximity)
{
    if (!isBrushDrawMode() || pointingDeviceType != kQXPointingDeviceTypeEraser)
        return;
    tabletEraserActivated_ = enteringProximity;
    center().postNotificationName(QXCursorDidChangeNotification);
}
