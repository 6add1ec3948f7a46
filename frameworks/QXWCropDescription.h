#pragma once

#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

// What holds a crop description while it is edited (the crop tool's settings).
class QXCropDescriptionOwnerProtocol {
public:
    virtual ~QXCropDescriptionOwnerProtocol() = default;
};

// A crop: a rectangle in canvas pixels, a straightening angle in radians, and the image
// size the crop was made for. A value; callers that keep "no crop" hold a null pointer.
class QXWCropDescription {
public:
    QXWCropDescription() = default;

    // The whole unrotated image of `size`, with a free aspect ratio.
    static std::shared_ptr<QXWCropDescription> descriptionForImageSize(const QSizeF& size);
    // The original, uncropped image of `size`, keeping the image's own aspect ratio.
    static std::shared_ptr<QXWCropDescription> originalDescriptionForImageSize(const QSizeF& size);
    // A new description with every field of this one.
    std::shared_ptr<QXWCropDescription> copy() const { return std::make_shared<QXWCropDescription>(*this); }

    // The description stored by cropDescriptionDictionary(); null when `dictionary` is not
    // one (a missing or non-numeric field, a non-finite value or a negative size).
    static std::shared_ptr<QXWCropDescription> initWithDictionary(const QVariantMap& dictionary);

    double rotation() const { return rotation_; }
    void setRotation(double rotation) { rotation_ = rotation; }

    QRectF cropRect() const { return cropRect_; }
    void setCropRect(const QRectF& rect) { cropRect_ = rect; }

    QSizeF imageSize() const { return imageSize_; }
    void setImageSize(const QSizeF& size) { imageSize_ = size; }

    // What the crop tool shows while editing; neither is part of the stored crop.
    QSizeF aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(const QSizeF& ratio) { aspectRatio_ = ratio; }
    std::int64_t guidesType() const { return guidesType_; }
    void setGuidesType(std::int64_t type) { guidesType_ = type; }
    bool isAdjustingRotation() const { return adjustingRotation_; }
    void setIsAdjustingRotation(bool adjusting) { adjustingRotation_ = adjusting; }

    // The settings that hold this description (not owned).
    std::shared_ptr<QXCropDescriptionOwnerProtocol> cropModeSettings() const { return cropModeSettings_.lock(); }
    void setCropModeSettings(const std::weak_ptr<QXCropDescriptionOwnerProtocol>& settings) { cropModeSettings_ = settings; }

    // The same crop for an image of `size`: the rectangle scaled by the ratio of the sizes,
    // the angle kept. Without a known image size only the size changes.
    QXWCropDescription convertToImageSize(const QSizeF& size) const;

    // True when the crop changes nothing: no angle, and no rectangle or the whole image.
    bool isIdentity() const;

    // The crop rectangle grown about its centre to at least `minSize`, then moved inside the
    // image along each side where it fits (an empty rectangle stands for the whole image).
    // Never shrunk; without a known image size only grown.
    QRectF adjustCropRectForMinSize(const QSizeF& minSize) const;

    // What the crop adds to a layer: canvas pixels (y up) to pixels of the cropped picture,
    // turned by the rotation about the rectangle's centre. None when the crop is the identity.
    std::optional<QTransform> appropriateAffineTransform() const;

    bool isEqual(const QXWCropDescription& other) const;
    bool operator==(const QXWCropDescription& other) const { return isEqual(other); }

    // Property-list form: "rotation" (real), "cropRect" {"x", "y", "width", "height"},
    // "imageSize" {"width", "height"}.
    QVariantMap cropDescriptionDictionary() const;

private:
    double rotation_ = 0.0;
    QRectF cropRect_;
    QSizeF imageSize_;
    QSizeF aspectRatio_;
    std::int64_t guidesType_ = 0;
    bool adjustingRotation_ = false;
    std::weak_ptr<QXCropDescriptionOwnerProtocol> cropModeSettings_;
};

// Aspect ratios of the crop tool: free, the image's own, and the image's turned a quarter.
inline const QSizeF QXAspectRatioFreeform {0, 0};
inline const QSizeF QXAspectRatioOriginal {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
inline const QSizeF QXAspectRatioTransposed {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};

// Keys of the dictionary form.
inline const QString kQXCropDescriptionRotationKey = QStringLiteral("rotation");
inline const QString kQXCropDescriptionCropRectKey = QStringLiteral("cropRect");
inline const QString kQXCropDescriptionImageSizeKey = QStringLiteral("imageSize");
