#pragma once

#include <QRectF>
#include <QSizeF>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <memory>

// A crop: a rectangle in canvas pixels, a straightening angle in radians, and the image
// size the crop was made for. A value; callers that keep "no crop" hold a null pointer.
class QXWCropDescription {
public:
    QXWCropDescription() = default;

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

    // The same crop for an image of `size`: the rectangle scaled by the ratio of the sizes,
    // the angle kept. Without a known image size only the size changes.
    QXWCropDescription convertToImageSize(const QSizeF& size) const;

    // True when the crop changes nothing: no angle, and no rectangle or the whole image.
    bool isIdentity() const;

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
};

// Aspect ratios of the crop tool: free, the image's own, and the image's turned a quarter.
inline const QSizeF QXAspectRatioFreeform {0, 0};
inline const QSizeF QXAspectRatioOriginal {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
inline const QSizeF QXAspectRatioTransposed {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};

// Keys of the dictionary form.
inline const QString kQXCropDescriptionRotationKey = QStringLiteral("rotation");
inline const QString kQXCropDescriptionCropRectKey = QStringLiteral("cropRect");
inline const QString kQXCropDescriptionImageSizeKey = QStringLiteral("imageSize");
