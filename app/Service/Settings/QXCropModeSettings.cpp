/*
 * Implements the crop, transform and denoise settings. The crop part swaps whole descriptions,
 * links each new one back to its settings and compares it with the initial one. The transform part
 * stores values and posts when they change. The denoise part searches its effect layer for one
 * parameter at each call.
 */
#include "app/Service/Settings/QXCropModeSettings.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "platform/NotificationCenter.h"

namespace {

platform::NotificationCenter& center()
{
    return platform::NotificationCenter::defaultCenter();
}

} // namespace

void QXCropModeSettings::setCropDescription(const std::shared_ptr<QXWCropDescription>& description)
{
    // Compares pointers, so an equal description in another object still counts as a change.
    if (description == cropDescription_)
        return;
    cropDescription_ = description;
    // The link back is weak, because these settings own the description and a shared pointer would
    // form a cycle. It is empty unless a shared_ptr owns the settings.
    if (description)
        description->setCropModeSettings(weak_from_this());
    center().postNotificationName(kQXCropModeSettingsCropDescriptionDidChange, this);
}

bool QXCropModeSettings::isValidCropDescription(const std::shared_ptr<QXWCropDescription>& description)
{
    if (!description)
        return false;
    const QRectF rect = description->cropRect();
    // The limit is inclusive: 50 by 50 is valid, 49 by 200 is not.
    return rect.width() >= kQXMinimumCropSide && rect.height() >= kQXMinimumCropSide;
}

bool QXCropModeSettings::cropDescriptionHasChanges() const
{
    // With one side missing the pointers decide: both null means no changes, one null means
    // changes.
    if (!initialCropDescription_ || !cropDescription_)
        return initialCropDescription_ != cropDescription_;
    return !initialCropDescription_->isEqual(*cropDescription_);
}

void QXCropModeSettings::resetCropDescriptionToOriginalImageSize(const QSizeF& imageSize)
{
    // Filled in completely before it is attached, so observers get one notification for a finished
    // description.
    auto description = std::make_shared<QXWCropDescription>();
    description->setImageSize(imageSize);
    description->setCropRect(QRectF(description->cropRect().topLeft(), imageSize));
    // The guides are the one setting carried over from the current crop.
    if (cropDescription_)
        description->setGuidesType(cropDescription_->guidesType());
    description->setAspectRatio(QXAspectRatioOriginal);
    setCropDescription(description);
}

void QXTransformSettings::setSize(const QSizeF& size)
{
    // QSizeF compares approximately, so a tiny difference is not reported.
    if (size == size_)
        return;
    size_ = size;
    center().postNotificationName(QXTransformSettingsDidChangeNotification, this);
}

void QXTransformSettings::setAngle(double angle)
{
    if (angle == angle_)
        return;
    angle_ = angle;
    center().postNotificationName(QXTransformSettingsDidChangeNotification, this);
}

void QXTransformSettings::setLocked(bool locked)
{
    if (locked == locked_)
        return;
    locked_ = locked;
    // Taken from the current size on locking and unlocking alike: 300 by 200 gives 1.5. A zero
    // height gives 0 instead of a division by zero.
    aspectRatio_ = size_.height() != 0 ? size_.width() / size_.height() : 0;
    center().postNotificationName(QXTransformSettingsLockStatusDidChange, this);
}

std::shared_ptr<QXEffectParameterProtocol> QXDenoiseSettings::denoiseEffectParameter() const
{
    if (!denoiseEffectLayer_)
        return nullptr;
    for (const auto& effect : denoiseEffectLayer_->effects()) {
        if (!effect || effect->identifier() != QStringLiteral("KORDHushelEffect"))
            continue;
        for (const auto& parameter : effect->parameters()) {
            if (parameter && parameter->identifier() == QStringLiteral("DullParameter"))
                return parameter;
        }
        // The search ends at the first matching effect, even if that effect lacks the parameter.
        return nullptr;
    }
    return nullptr;
}
