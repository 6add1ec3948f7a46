/*
 * Keeps brush radius, opacity and softness within their ranges, derives the cursor and the button
 * preview from them, and announces changes. Setters go through the store methods, which clamp the
 * request and report whether it differed; the derived setters post only when it did. Step methods
 * work out a target and pass it to those setters, so a step is announced like a direct change. Alt
 * and the tablet eraser feed the mask brush's erase state, which is worked out when asked for and
 * not stored.
 */
#include "app/Service/Settings/QXBrushSettings.h"

#include "platform/NotificationCenter.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace {

platform::NotificationCenter& center()
{
    return platform::NotificationCenter::defaultCenter();
}

// Steps are summed in single precision, as the controls that send them are.
double singleStep(double value, double step, double factor)
{
    // The sum is formed in double and then rounded to float, so a fractional result can differ
    // slightly from the exact one.
    return static_cast<double>(static_cast<float>(value + factor * step));
}

} // namespace

// MARK: QXBaseSettings

bool QXBaseSettings::storeBrushRadius(double radius)
{
    // The request is compared before clamping, so true means that it differed from the stored
    // value: with 200 stored, a request for 300 returns true and stores 200 again.
    if (radius == brushRadius_)
        return false;
    brushRadius_ = sizeValues_.clamp(radius);
    return true;
}

bool QXBaseSettings::storeOpacity(double opacity)
{
    if (opacity == opacity_)
        return false;
    opacity_ = opacityValues_.clamp(opacity);
    return true;
}

bool QXBaseSettings::storeSoftness(double softness)
{
    if (softness == softness_)
        return false;
    softness_ = softnessValues_.clamp(softness);
    return true;
}

void QXBaseSettings::setBrushRadius(double radius) { storeBrushRadius(radius); }
void QXBaseSettings::setOpacity(double opacity) { storeOpacity(opacity); }
void QXBaseSettings::setSoftness(double softness) { storeSoftness(softness); }

void QXBaseSettings::resetSettings()
{
    // The setters are virtual, so a derived class posts its own notifications for the values that
    // the reset changes.
    setBrushRadius(static_cast<double>(sizeValues_.defaultValue));
    setOpacity(static_cast<double>(opacityValues_.defaultValue));
    setSoftness(static_cast<double>(softnessValues_.defaultValue));
}

QXBrushCursorDescription QXBaseSettings::currentBrushCursorInAdjustMode(bool adjust) const
{
    // The cursor takes a diameter, so a radius of 50 gives 100. The erase look comes from the
    // virtual isEraseBrush().
    return {2 * brushRadius_, softness_, isEraseBrush(), adjust};
}

QImage QXBaseSettings::brushImagePushed(bool pushed) const
{
    const double sizeMax = static_cast<double>(sizeValues_.max);
    const double softnessMax = static_cast<double>(softnessValues_.max);
    // Outer edge of the brush as a share of the image's half-width: radius 50 of 200 gives 0.25 *
    // 0.8 + 0.2 = 0.4. The added 0.2 keeps the smallest brush visible.
    const double r = brushRadius_ / sizeMax * 0.8 + 0.2;
    // Edge of the solid core. With r = 0.4, softness 0 gives about 0.3 and softness 100 gives 0.
    // Taking off 0.1 keeps the core inside the outer edge even for the hardest brush.
    const double s = (r - static_cast<double>(0.1f)) * (softnessMax - softness_) / softnessMax;
    const double a = opacity_ / static_cast<double>(opacityValues_.max);
    QColor colour = pushed ? QColor::fromRgbF(0.9843137f, 0.6666667f, 0.2f) : QColor(Qt::white);

    QImage image(100, 100, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient's radius is 50 pixels, so a stop at 0.4 lies 20 pixels from the centre.
    QRadialGradient gradient(QPointF(50, 50), 50);
    gradient.setSpread(QGradient::PadSpread);
    QColor solid = colour;
    solid.setAlphaF(static_cast<float>(a));
    // The same colour with zero alpha, so the fade changes the transparency and not the hue.
    QColor clear = colour;
    clear.setAlphaF(0);
    gradient.setColorAt(0, solid);
    gradient.setColorAt(std::clamp(s, 0.0, 1.0), solid);
    gradient.setColorAt(std::clamp(r, 0.0, 1.0), clear);
    gradient.setColorAt(1.0, clear);
    painter.fillRect(image.rect(), gradient);
    // A core of zero size needs no disc. At s = 0.3 the disc spans 35 to 65 on both axes.
    if (s != 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(solid);
        painter.drawEllipse(QRectF(50 - 50 * s, 50 - 50 * s, 100 * s, 100 * s));
    }
    painter.end();
    // Set after painting, because a painter scales its coordinates by the ratio and the numbers
    // above are raw pixels. 100 pixels at this ratio measure 11 points.
    image.setDevicePixelRatio(100.0 / 11.0);
    return image;
}

// MARK: QXBrushSettings

void QXBrushSettings::postChange()
{
    // The cursor notification names no sender, while the settings notification names this object,
    // so observers can filter the second by brush.
    center().postNotificationName(QXCursorDidChangeNotification);
    center().postNotificationName(kQXBrushSettingsDidChangeNotification, this);
}

void QXBrushSettings::setBrushRadius(double radius)
{
    if (!storeBrushRadius(radius))
        return;
    postChange();
    // A radius change also goes to the model's observers; opacity and softness changes are only
    // posted.
    notifyAboutChanges();
}

void QXBrushSettings::setOpacity(double opacity)
{
    if (storeOpacity(opacity))
        postChange();
}

void QXBrushSettings::setSoftness(double softness)
{
    if (storeSoftness(softness))
        postChange();
}

void QXBrushSettings::setDrawState(std::int32_t state)
{
    // There is no equality check, so setting the same state again still posts and notifies.
    drawState_ = state;
    center().postNotificationName(kQXBrushSettingsStateDidChangeNotification, this);
    notifyAboutChanges();
}

void QXBrushSettings::setShowMask(bool show)
{
    if (show == showMask_)
        return;
    showMask_ = show;
    center().postNotificationName(kQXBrushSettingsShowMaskDidChangeNotification, this);
    notifyAboutChanges();
}

void QXBrushSettings::setAltPressed(bool pressed)
{
    if (pressed == altPressed_)
        return;
    altPressed_ = pressed;
    // Press and release both flip the state: 0 goes to 1 and back, 1 goes to 0 and back. The check
    // above keeps a repeated press from flipping it twice.
    setDrawState(drawState_ == 0 ? 1 : 0);
}

bool QXBrushSettings::isEraseBrush() const
{
    // The tablet eraser inverts the draw state: in state 0 it erases, and in state 1 it makes the
    // brush paint.
    return (drawState_ == 1) != tabletEraserActivated_;
}

bool QXBrushSettings::optionKeyPressed()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

bool QXBrushSettings::isBrushRadiusMin() const
{
    // The cast drops the fraction, so with a minimum of 5 a radius of 5.9 already counts as the
    // minimum.
    return static_cast<std::int64_t>(brushRadius()) == sizeValues().min;
}

bool QXBrushSettings::isBrushRadiusMax() const
{
    return static_cast<std::int64_t>(brushRadius()) == sizeValues().max;
}

bool QXBrushSettings::isSoftnessMin() const { return softness() == static_cast<double>(softnessValues().min); }
bool QXBrushSettings::isSoftnessMax() const { return softness() == static_cast<double>(softnessValues().max); }

void QXBrushSettings::changeBrushRadiusWithStep(double step)
{
    // One step is 6 units: from 50, step 2 gives 62, and step -10 gives -10, which clamps to 5.
    // Clamping before the call makes a step at a limit equal the stored radius, so nothing is
    // posted.
    setBrushRadius(sizeValues().clamp(singleStep(brushRadius(), step, 6)));
}

void QXBrushSettings::changeSoftnessWithStep(double step)
{
    // One step is 10 units, so one step up from 95 stops at 100.
    setSoftness(softnessValues().clamp(singleStep(softness(), step, 10)));
}

void QXBrushSettings::changeOpacityWithStep(double step)
{
    // Opacity moves by the step itself, with no multiplier.
    setOpacity(opacityValues().clamp(singleStep(opacity(), step, 1)));
}

void QXBrushSettings::flagsChanged(std::uint64_t modifierFlags)
{
    // With Alt held, the cursor notification goes out on each event, even if Alt was already down.
    // Without Alt, only the event that ends a press has an effect.
    if (modifierFlags & QXModifierOption) {
        center().postNotificationName(QXCursorDidChangeNotification);
        setAltPressed(true);
    } else if (altPressed_) {
        setAltPressed(false);
        center().postNotificationName(QXCursorDidChangeNotification);
    }
}

void QXBrushSettings::proximityChanged(int pointingDeviceType, bool enteringProximity)
{
    // Other pointing devices leave the eraser flag as it is.
    if (pointingDeviceType != kQXPointingDeviceTypeEraser)
        return;
    tabletEraserActivated_ = enteringProximity;
    center().postNotificationName(QXCursorDidChangeNotification);
}

// MARK: QXCloneAndStampSettings

QXCloneAndStampSettings::QXCloneAndStampSettings()
{
    // The range goes in first, because storeOpacity() clamps against it. The store method posts
    // nothing.
    setOpacityValues({0, 100, 100});
    storeOpacity(100);
}

void QXCloneAndStampSettings::setBrushRadius(double radius)
{
    if (storeBrushRadius(radius))
        center().postNotificationName(QXCloneAndStampBrushRadiusDidChange, this);
}

void QXCloneAndStampSettings::setOpacity(double opacity)
{
    if (storeOpacity(opacity))
        center().postNotificationName(QXCloneAndStampOpacityDidChange, this);
}

void QXCloneAndStampSettings::setSoftness(double softness)
{
    if (storeSoftness(softness))
        center().postNotificationName(QXCloneAndStampSoftnessDidChange, this);
}

void QXCloneAndStampSettings::setEraseMode(bool on)
{
    if (on == eraseMode_)
        return;
    eraseMode_ = on;
    center().postNotificationName(QXCloneAndStampEraseModeDidChange, this);
}

void QXCloneAndStampSettings::setTemporaryHandMode(bool on)
{
    if (on == temporaryHandMode_)
        return;
    temporaryHandMode_ = on;
    center().postNotificationName(QXCloneAndStampHandModeDidChange, this);
}

void QXCloneAndStampSettings::setAdjustMode(bool on)
{
    if (on == adjustMode_)
        return;
    adjustMode_ = on;
    center().postNotificationName(QXCloneAndStampAdjustModeDidChange, this);
}

void QXCloneAndStampSettings::apply()
{
    // Changes no state here; the notification alone tells observers to act.
    center().postNotificationName(QXCloneAndStampDidApply, this);
}

bool QXCloneAndStampSettings::isCloneBrushRadiusMin() const
{
    return brushRadius() <= static_cast<double>(sizeValues().min);
}

bool QXCloneAndStampSettings::isCloneBrushRadiusMax() const
{
    return brushRadius() == static_cast<double>(sizeValues().max) / 2;
}

// Exact comparison works at the limits, because clamping stores the limit value itself.
bool QXCloneAndStampSettings::isCloneSoftnessMin() const { return softness() == static_cast<double>(softnessValues().min); }
bool QXCloneAndStampSettings::isCloneSoftnessMax() const { return softness() == static_cast<double>(softnessValues().max); }

void QXCloneAndStampSettings::changeCloneBrushRadiusWithStep(std::int64_t step)
{
    // Goes through the virtual setter, so a real change is announced; one step up from 50 gives
    // 56.
    setBrushRadius(sizeValues().clamp(singleStep(brushRadius(), static_cast<double>(step), 6)));
}

void QXCloneAndStampSettings::changeCloneSoftnessWithStep(std::int64_t step)
{
    setSoftness(softnessValues().clamp(singleStep(softness(), static_cast<double>(step), 10)));
}
