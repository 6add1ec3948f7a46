/*
 * Holds the brush values of dodge, burn and erase and turns canvas strokes into calls on the layer
 * access. The current radius, strength and softness are kept beside copies per state, which the
 * setters update and setState() loads. A stroke starts with phase 0 in updateWithValues(), which
 * prepares the mask and enables the layer, and goes on with phase 1 points. Without a layer access
 * the mask and stroke methods do nothing, while the values can still be changed.
 */
#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"

#include "app/Service/Settings/QXBrushSettings.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include <algorithm>

namespace {

platform::NotificationCenter& center()
{
    return platform::NotificationCenter::defaultCenter();
}

// With factor 6, a radius of 50 and step -1 give 44; 198 and step 1 give 204, clamped to 200.
double stepped(double value, std::int64_t step, double factor, const QXValueRange& range)
{
    return range.clamp(static_cast<float>(value + factor * static_cast<double>(step)));
}

} // namespace

QXDodgeBurnSettings::QXDodgeBurnSettings()
{
    // A look set on any layer starts the dodge-burn mask afresh.
    presetToken_ = center().addObserver(QXLayerPresetDidSet, nullptr,
        [this](const platform::Notification&) { resetDodgeBurnMask(); });
}

QXDodgeBurnSettings::~QXDodgeBurnSettings()
{
    // The handler captures this, so it must not outlive the object.
    center().removeObserver(presetToken_);
}

void QXDodgeBurnSettings::setState(std::uint64_t state)
{
    if (state != state_) {
        // state_ has to change first, because the setters store into the slots of the current
        // state. In the reverse order, going from dodge at radius 44 to burn at 50 would overwrite
        // the dodge radius with 50.
        state_ = state;
        setStrength(strengthForState(state));
        setBrushRadius(radiusForState(state));
        setSoftness(softnessForState(state));
    }
    // Both are posted even when the state is unchanged. After a switch, this last cursor post
    // finds radius and softness updated, whereas the one from setBrushRadius() can still meet the
    // old softness.
    center().postNotificationName(QXDodgeBurnStateDidChangeNotification, this);
    center().postNotificationName(QXCursorDidChangeNotification, this);
}

void QXDodgeBurnSettings::setBrushRadius(double radius)
{
    if (radius == brushRadius_)
        return;
    brushRadius_ = kQXDodgeBurnBrushRadiusValues.clamp(radius);
    switch (state_) {
    case Erase: eraseRadius_ = brushRadius_; break;
    case Dodge: dodgeRadius_ = brushRadius_; break;
    case Burn: burnRadius_ = brushRadius_; break;
    default: break;
    }
    center().postNotificationName(QXCursorDidChangeNotification, this);
}

void QXDodgeBurnSettings::setStrength(double strength)
{
    if (strength == strength_)
        return;
    strength_ = kQXDodgeBurnStrengthValues.clamp(strength);
    // Erase has no slot of its own, so a strength set there is lost at the next change of state.
    if (state_ == Dodge)
        dodgeStrength_ = strength_;
    else if (state_ == Burn)
        burnStrength_ = strength_;
    center().postNotificationName(QXDodgeBurnStrengthDidChangeNotification, this);
}

void QXDodgeBurnSettings::setSoftness(double softness)
{
    if (softness == softness_)
        return;
    softness_ = kQXDodgeBurnSoftnessValues.clamp(softness);
    switch (state_) {
    case Erase: eraseSoftness_ = softness_; break;
    case Dodge: dodgeSoftness_ = softness_; break;
    case Burn: burnSoftness_ = softness_; break;
    default: break;
    }
    center().postNotificationName(QXCursorDidChangeNotification, this);
}

double QXDodgeBurnSettings::strengthForState(std::uint64_t state) const
{
    if (state == Dodge)
        return dodgeStrength_;
    if (state == Burn)
        return burnStrength_;
    // Erase starts at the top of the strength range, and changeStrengthWithStep() leaves it there.
    return 100;
}

double QXDodgeBurnSettings::radiusForState(std::uint64_t state) const
{
    switch (state) {
    case Erase: return eraseRadius_;
    case Dodge: return dodgeRadius_;
    case Burn: return burnRadius_;
    // For an unknown state, setState() passes this 0 to setBrushRadius(), which clamps it to the
    // minimum of 5.
    default: return 0;
    }
}

double QXDodgeBurnSettings::softnessForState(std::uint64_t state) const
{
    switch (state) {
    case Erase: return eraseSoftness_;
    case Dodge: return dodgeSoftness_;
    case Burn: return burnSoftness_;
    default: return 0;
    }
}

void QXDodgeBurnSettings::changeBrushRadiusWithStep(std::int64_t step)
{
    setBrushRadius(stepped(brushRadius_, step, 6, kQXDodgeBurnBrushRadiusValues));
}

void QXDodgeBurnSettings::changeStrengthWithStep(std::int64_t step)
{
    if (state_ == Dodge || state_ == Burn)
        setStrength(stepped(strength_, step, 5, kQXDodgeBurnStrengthValues));
}

void QXDodgeBurnSettings::changeSoftnessWithStep(std::int64_t step)
{
    setSoftness(stepped(softness_, step, 10, kQXDodgeBurnSoftnessValues));
}

QXDodgeBurnSettings::Cursor QXDodgeBurnSettings::dodgeBurnCursor() const
{
    // These numbers match neither State nor the brush mode in updateWithValues(): burn is 1 here,
    // 2 as a State and 0 as a brush mode.
    const int type = state_ == Dodge ? 2 : state_ == Burn ? 1
                                                          : 0;
    return {2 * brushRadius_, softness_, type};
}

void QXDodgeBurnSettings::prepareDodgeLayer()
{
    if (!layerAccess_ || layerAccess_->dodgeBurnLayerHasMask())
        return;
    // Disabling the layer makes the phase 0 branch of updateWithValues() set up the blend before
    // it enables the layer again.
    layerAccess_->setLayerEnabled(false);
    layerAccess_->createDodgeBurnMaskFilledWith(0.5);
    layerAccess_->setDodgeBurnMaskEnabled(true);
    layerAccess_->saveAndUpdateDodgeBurnMask();
}

// Unlike prepareDodgeLayer(), this refills the mask whether or not one was painted, and the layer
// stays disabled until the next stroke begins.
void QXDodgeBurnSettings::resetDodgeBurnMask()
{
    if (!layerAccess_)
        return;
    layerAccess_->setLayerEnabled(false);
    layerAccess_->cancelDodgeBurnMaskStroke();
    layerAccess_->fillDodgeBurnMaskWith(0.5);
    layerAccess_->setDodgeBurnMaskEnabled(true);
    layerAccess_->saveAndUpdateDodgeBurnMask();
}

void QXDodgeBurnSettings::updateWithValues(const QXDodgeBurnStrokeValues& values)
{
    if (!layerAccess_)
        return;
    if (values.phase == 1) {
        const float side = static_cast<float>(std::min(values.canvasWidth, values.canvasHeight));
        // A radius of 50 on a 1000 by 800 canvas at scale 2 gives 50 / 800 / 2 = 0.03125, relative
        // to the shorter side.
        const float relativeRadius = static_cast<float>(brushRadius_) / side / static_cast<float>(values.imageScale);
        layerAccess_->paintDodgeBurnMaskAt(values.point, relativeRadius, strength_, softness_);
    } else if (values.phase == 0) {
        prepareDodgeLayer();
        if (!layerAccess_->isLayerEnabled()) {
            layerAccess_->setUpOverlayBlend();
            layerAccess_->setLayerEnabled(true);
        }
        const int brushMode = state_ == Burn ? 0 : state_ == Dodge ? 1
                                                                   : 2;
        layerAccess_->beginDodgeBurnStroke(brushMode, values.lowResolution);
    }
}
