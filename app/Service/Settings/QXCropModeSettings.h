/*
 * Keeps the working state of the crop, transform and denoise tools. Crop settings own two
 * descriptions, the edited one and the one to compare against, and serve as the owner that the
 * edited one refers back to. Transform settings combine values that post when changed with a
 * layer, images and a processor that are stored silently. Denoise settings hold their layers and
 * find the effect parameter on request.
 */
#pragma once

#include "frameworks/QXWCropDescription.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>

// Forward declarations suffice, since a shared_ptr can be held and passed without the complete
// type.
class QXImageProcessorProtocol;
class QXIPLayer;
class QXEffectParameterProtocol;

// Posted with the settings object as sender, also when the crop is set to null.
inline const QString kQXCropModeSettingsCropDescriptionDidChange = QStringLiteral("kQXCropModeSettingsCropDescriptionDidChange");
inline const QString QXTransformSettingsDidChangeNotification = QStringLiteral("QXTransformSettingsDidChangeNotification");
// The posted name carries its historical spelling; poster and observers share this constant.
inline const QString QXTransformSettingsLockStatusDidChange = QStringLiteral("QXTransformSEttingsLockStatusDidChange");

// Measured in the units of the description's crop rectangle; a side of exactly this length is
// accepted.
inline constexpr double kQXMinimumCropSide = 50;

// The crop being edited in the crop mode (7) and the crop as the mode found it.
class QXCropModeSettings : public QXCropDescriptionOwnerProtocol, public std::enable_shared_from_this<QXCropModeSettings> {
public:
    std::shared_ptr<QXWCropDescription> cropDescription() const { return cropDescription_; }
    // Takes shared ownership and makes these settings the description's owner. The settings
    // themselves should be held by a shared_ptr for that link to work.
    void setCropDescription(const std::shared_ptr<QXWCropDescription>& description);
    std::shared_ptr<QXWCropDescription> initialCropDescription() const { return initialCropDescription_; }
    void setInitialCropDescription(const std::shared_ptr<QXWCropDescription>& description)
    {
        // Neither posts nor links the description back. Pass a separate object from the edited
        // one, or edits would change both and no difference would show.
        initialCropDescription_ = description;
    }

    // Static, so a candidate can be checked before it is set; null is invalid.
    static bool isValidCropDescription(const std::shared_ptr<QXWCropDescription>& description);
    // Compares contents when both descriptions exist, so undoing an edit by hand counts as no
    // change.
    bool cropDescriptionHasChanges() const;
    // Replaces the description, so pointers fetched earlier still refer to the old crop.
    void resetCropDescriptionToOriginalImageSize(const QSizeF& imageSize);

private:
    std::shared_ptr<QXWCropDescription> cropDescription_;
    std::shared_ptr<QXWCropDescription> initialCropDescription_;
};

// The free transform (mode 4).
class QXTransformSettings {
public:
    QSizeF size() const { return size_; }
    // Stores the size as given; a locked ratio is not applied here.
    void setSize(const QSizeF& size);
    double angle() const { return angle_; }
    void setAngle(double angle);
    bool isLocked() const { return locked_; }
    // A real change also recomputes aspectRatio_ from the current size, replacing a value given to
    // setAspectRatio().
    void setLocked(bool locked);
    double aspectRatio() const { return aspectRatio_; }
    // Stored without a notification, and kept until the lock state next changes.
    void setAspectRatio(double ratio) { aspectRatio_ = ratio; }

    std::shared_ptr<QXIPLayer> transformLayer() const { return transformLayer_; }
    // The layer, images and processor are held strongly, so they stay in memory until replaced or
    // until these settings are destroyed.
    void setTransformLayer(const std::shared_ptr<QXIPLayer>& layer) { transformLayer_ = layer; }
    QImage previewImage() const { return previewImage_; }
    void setPreviewImage(const QImage& image) { previewImage_ = image; }
    QImage backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(const QImage& image) { backgroundImage_ = image; }
    QImage maskImage() const { return maskImage_; }
    void setMaskImage(const QImage& image) { maskImage_ = image; }
    std::shared_ptr<QXImageProcessorProtocol> previewProcessor() const { return previewProcessor_; }
    void setPreviewProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor) { previewProcessor_ = processor; }

private:
    QSizeF size_ {0, 0};
    double angle_ = 0;
    bool locked_ = false;
    // Width divided by height; 0 before the first lock or when the height was zero.
    double aspectRatio_ = 0;
    std::shared_ptr<QXIPLayer> transformLayer_;
    QImage previewImage_, backgroundImage_, maskImage_;
    std::shared_ptr<QXImageProcessorProtocol> previewProcessor_;
};

// The denoise tool (mode 6): the layers it made.
class QXDenoiseSettings {
public:
    std::shared_ptr<QXIPLayer> denoiseLayer() const { return denoiseLayer_; }
    void setDenoiseLayer(const std::shared_ptr<QXIPLayer>& layer) { denoiseLayer_ = layer; }
    std::shared_ptr<QXIPLayer> denoiseEffectLayer() const { return denoiseEffectLayer_; }
    // This is the layer that denoiseEffectParameter() searches; without it the lookup returns
    // null.
    void setDenoiseEffectLayer(const std::shared_ptr<QXIPLayer>& layer) { denoiseEffectLayer_ = layer; }

    // "DullParameter" of the first "KORDHushelEffect" of the effect layer, looked up anew.
    std::shared_ptr<QXEffectParameterProtocol> denoiseEffectParameter() const;

private:
    std::shared_ptr<QXIPLayer> denoiseLayer_;
    // Independent of denoiseLayer_: setting one does not change or clear the other.
    std::shared_ptr<QXIPLayer> denoiseEffectLayer_;
};
