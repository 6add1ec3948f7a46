/*
 * Describes the brush tools' settings: a common base with three clamped values, and derived
 * classes for the mask brush and for clone and stamp. The base stores silently, and the derived
 * classes override the setters to add their own notifications. They also override isEraseBrush(),
 * which the base uses when it builds a cursor description. A derived setter should change a value
 * only through the protected store methods, since the fields are private and the clamping happens
 * there.
 */
#pragma once

#include "app/Service/Services/QXAppStateService.h"
#include "app/Service/Settings/QXValueRange.h"
#include "frameworks/QXAbstractModel.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>

// Posted without a sender, so it cannot be filtered by settings object; the notifications below
// carry the object that posts them.
inline const QString QXCursorDidChangeNotification = QStringLiteral("QXCursorDidChangeNotification");
inline const QString kQXBrushSettingsDidChangeNotification = QStringLiteral("kQXBrushSettingsDidChangeNotification");
inline const QString kQXBrushSettingsStateDidChangeNotification = QStringLiteral("kQXBrushSettingsStateDidChangeNotification");
inline const QString kQXBrushSettingsShowMaskDidChangeNotification = QStringLiteral("kQXBrushSettingsShowMaskDidChangeNotification");
inline const QString QXCloneAndStampBrushRadiusDidChange = QStringLiteral("QXCloneAndStampBrushRadiusDidChange");
inline const QString QXCloneAndStampSoftnessDidChange = QStringLiteral("QXCloneAndStampSoftnessDidChange");
inline const QString QXCloneAndStampOpacityDidChange = QStringLiteral("QXCloneAndStampOpacityDidChange");
inline const QString QXCloneAndStampEraseModeDidChange = QStringLiteral("QXCloneAndStampEraseModeDidChange");
inline const QString QXCloneAndStampHandModeDidChange = QStringLiteral("QXCloneAndStampHandModeDidChange");
inline const QString QXCloneAndStampAdjustModeDidChange = QStringLiteral("QXCloneAndStampAdjustModeDidChange");
inline const QString QXCloneAndStampDidApply = QStringLiteral("QXCloneAndStampDidApply");

// What the canvas needs to draw a brush cursor.
struct QXBrushCursorDescription {
    // Twice the brush radius, in the same units.
    double diameter = 0;
    double softness = 0;
    bool eraseLook = false;
    // Copied from the argument of currentBrushCursorInAdjustMode(), not from any stored mode.
    bool adjustArrows = false;
};

// Radius, opacity and softness of a painting tool, each kept inside its range.
class QXBaseSettings : public QXAbstractModel {
public:
    QXBaseSettings() = default;
    ~QXBaseSettings() override = default;

    // The base versions store without posting; code that holds a base reference still gets the
    // derived notifications through virtual dispatch.
    virtual void setBrushRadius(double radius);
    virtual void setOpacity(double opacity);
    virtual void setSoftness(double softness);
    double brushRadius() const { return brushRadius_; }
    double opacity() const { return opacity_; }
    double softness() const { return softness_; }

    // Goes through the virtual setters, so values that differ from their defaults are announced
    // one by one.
    void resetSettings();

    // The base brush never erases; derived classes answer from their own state.
    virtual bool isEraseBrush() const { return false; }
    QXBrushCursorDescription currentBrushCursor() const { return currentBrushCursorInAdjustMode(false); }
    // Builds a fresh value at each call, so a description fetched earlier does not follow later
    // changes.
    QXBrushCursorDescription currentBrushCursorInAdjustMode(bool adjust) const;

    // The 11-point preview of the brush on a tool button (drawn at 100 × 100 pixels).
    QImage brushImagePushed(bool pushed) const;

    const QXValueRange& sizeValues() const { return sizeValues_; }
    const QXValueRange& opacityValues() const { return opacityValues_; }
    const QXValueRange& softnessValues() const { return softnessValues_; }

    // Virtual together with their setters, so a derived class can keep the pen flags in fields of
    // its own.
    virtual bool penAdjustRadius() const { return penAdjustRadius_; }
    virtual void setPenAdjustRadius(bool on) { penAdjustRadius_ = on; }
    virtual bool penAdjustOpacity() const { return penAdjustOpacity_; }
    virtual void setPenAdjustOpacity(bool on) { penAdjustOpacity_ = on; }

protected:
    // Clamps and stores; false when the value equals the stored one.
    bool storeBrushRadius(double radius);
    bool storeOpacity(double opacity);
    bool storeSoftness(double softness);
    // Does not clamp the opacity already stored; store a value afterwards to bring it into the new
    // range.
    void setOpacityValues(const QXValueRange& range) { opacityValues_ = range; }

private:
    // The third number in each range matches the starting value below. Change them in pairs, or a
    // new object will differ from a reset one.
    QXValueRange sizeValues_ {5, 200, 50};
    QXValueRange opacityValues_ {0, 100, 100};
    QXValueRange softnessValues_ {0, 100, 100};
    // These starting values bypass the clamp, so they have to lie within the ranges above.
    double brushRadius_ = 50;
    double opacity_ = 100;
    double softness_ = 100;
    bool penAdjustRadius_ = false;
    bool penAdjustOpacity_ = false;
};

// The mask brush (mode 1).
class QXBrushSettings : public QXBaseSettings, public QXToolEventReceiverProtocol {
public:
    // Posts the cursor and settings notifications on a change, then notifies the model's
    // observers.
    void setBrushRadius(double radius) override;
    void setOpacity(double opacity) override;
    void setSoftness(double softness) override;

    std::int32_t drawState() const { return drawState_; }
    // Posts on every call, so callers that want no repeats have to compare first.
    void setDrawState(std::int32_t state);
    bool showMask() const { return showMask_; }
    void setShowMask(bool show);
    bool altPressed() const { return altPressed_; }
    // A real change also flips the draw state, so this is more than a flag setter.
    void setAltPressed(bool pressed);
    bool tabletEraserActivated() const { return tabletEraserActivated_; }

    // Answered from this class's own flags; the base fields play no part for the mask brush.
    bool penAdjustRadius() const override { return brushPenAdjustRadius_; }
    void setPenAdjustRadius(bool on) override { brushPenAdjustRadius_ = on; }
    bool penAdjustOpacity() const override { return brushPenAdjustOpacity_; }
    void setPenAdjustOpacity(bool on) override { brushPenAdjustOpacity_ = on; }

    // True when exactly one of the two holds: draw state 1 or an active tablet eraser.
    bool isEraseBrush() const override;
    // Asks the platform for the keyboard's present state, independently of altPressed_.
    static bool optionKeyPressed();

    bool isBrushRadiusMin() const;
    bool isBrushRadiusMax() const;
    bool isSoftnessMin() const;
    bool isSoftnessMax() const;

    // The step is a multiplier, not a size: 1 means 6 units of radius, 10 of softness or 1 of
    // opacity.
    void changeBrushRadiusWithStep(double step);
    void changeSoftnessWithStep(double step);
    void changeOpacityWithStep(double step);

    // Modifier flags of one of our own key events (QXModifierOption is Alt).
    void flagsChanged(std::uint64_t modifierFlags) override;
    // Acts only on the eraser type, and posts a cursor change each time the eraser enters or
    // leaves.
    void proximityChanged(int pointingDeviceType, bool enteringProximity);
    // The application state passes only the eraser end's proximity.
    void proximityChanged(bool entering) override { proximityChanged(kQXPointingDeviceTypeEraser, entering); }

private:
    void postChange();
    // State 1 erases unless the tablet eraser inverts it; Alt switches between 0 and 1.
    std::int32_t drawState_ = 0;
    bool showMask_ = false;
    bool altPressed_ = false;
    bool tabletEraserActivated_ = false;
    bool brushPenAdjustRadius_ = false;
    bool brushPenAdjustOpacity_ = false;
};

// Clone and stamp (mode 3).
class QXCloneAndStampSettings : public QXBaseSettings {
public:
    // Sets range and opacity without posting, so no observer is called with a half-built object.
    QXCloneAndStampSettings();

    void setBrushRadius(double radius) override;
    void setOpacity(double opacity) override;
    void setSoftness(double softness) override;

    bool eraseMode() const { return eraseMode_; }
    // The three mode setters ignore an unchanged value, and none of them alters the other modes.
    void setEraseMode(bool on);
    bool isHandMode() const { return temporaryHandMode_; }
    void setTemporaryHandMode(bool on);
    bool adjustMode() const { return adjustMode_; }
    void setAdjustMode(bool on);
    // Posts QXCloneAndStampDidApply and leaves the modes and brush values as they are.
    void apply();

    bool isEraseBrush() const override { return eraseMode_; }
    // The size-decrease limit is the clamp's own minimum, which the radius can reach.
    bool isCloneBrushRadiusMin() const;
    bool isCloneBrushRadiusMax() const;
    bool isCloneSoftnessMin() const;
    bool isCloneSoftnessMax() const;

    // Whole steps only, with the same factors as the mask brush: 6 for radius, 10 for softness.
    void changeCloneBrushRadiusWithStep(std::int64_t step);
    void changeCloneSoftnessWithStep(std::int64_t step);

private:
    bool eraseMode_ = false;
    bool temporaryHandMode_ = false;
    bool adjustMode_ = false;
};
