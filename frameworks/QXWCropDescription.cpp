/*
 * Stores, rescales and applies a crop. The rectangle is meaningful relative to the image size kept
 * beside it, so convertToImageSize changes both together. An empty rectangle stands for the whole
 * image in the identity test, the minimum-size adjustment and the transform. The dictionary form
 * carries rotation, rectangle and image size, the same fields that isEqual compares; the editing
 * state is left out of both.
 */
#include "frameworks/QXWCropDescription.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

std::optional<double> number(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const double d = v.toDouble();
        // NaN and infinity would spread through every later scale and comparison.
        if (std::isfinite(d))
            return d;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::shared_ptr<QXWCropDescription> QXWCropDescription::initWithDictionary(const QVariantMap& dictionary)
{
    const auto rotation = number(dictionary, kQXCropDescriptionRotationKey);
    const QVariant rectValue = dictionary.value(kQXCropDescriptionCropRectKey);
    const QVariant sizeValue = dictionary.value(kQXCropDescriptionImageSizeKey);
    if (!rotation || rectValue.typeId() != QMetaType::QVariantMap || sizeValue.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariantMap rect = rectValue.toMap();
    const QVariantMap size = sizeValue.toMap();
    const auto x = number(rect, QStringLiteral("x"));
    const auto y = number(rect, QStringLiteral("y"));
    const auto w = number(rect, QStringLiteral("width"));
    const auto h = number(rect, QStringLiteral("height"));
    const auto iw = number(size, QStringLiteral("width"));
    const auto ih = number(size, QStringLiteral("height"));
    // Zero sizes pass, and so do negative x and y; only negative extents are refused.
    if (!x || !y || !w || !h || !iw || !ih || *w < 0 || *h < 0 || *iw < 0 || *ih < 0)
        return nullptr;
    // The aspect ratio and other editing state keep their defaults; QSizeF's is -1 x -1, which
    // differs from QXAspectRatioFreeform.
    auto description = std::make_shared<QXWCropDescription>();
    description->rotation_ = *rotation;
    description->cropRect_ = QRectF(*x, *y, *w, *h);
    description->imageSize_ = QSizeF(*iw, *ih);
    return description;
}

QXWCropDescription QXWCropDescription::convertToImageSize(const QSizeF& size) const
{
    // Starting from a copy keeps the angle and the editing state.
    QXWCropDescription converted = *this;
    converted.imageSize_ = size;
    if (imageSize_.width() > 0 && imageSize_.height() > 0 && !cropRect_.isNull()) {
        // The sides scale separately: (100, 50, 200, 100) in 1000 x 500 becomes (200, 150, 400,
        // 300) in 2000 x 1500.
        const double sx = size.width() / imageSize_.width();
        const double sy = size.height() / imageSize_.height();
        converted.cropRect_ = QRectF(cropRect_.x() * sx, cropRect_.y() * sy, cropRect_.width() * sx,
            cropRect_.height() * sy);
    }
    return converted;
}

std::shared_ptr<QXWCropDescription> QXWCropDescription::descriptionForImageSize(const QSizeF& size)
{
    auto description = std::make_shared<QXWCropDescription>();
    description->imageSize_ = size;
    description->cropRect_ = QRectF(QPointF(0, 0), size);
    description->aspectRatio_ = QXAspectRatioFreeform;
    return description;
}

std::shared_ptr<QXWCropDescription> QXWCropDescription::originalDescriptionForImageSize(const QSizeF& size)
{
    auto description = descriptionForImageSize(size);
    // The ratio is the sole difference from the free description, and isEqual ignores it, so the
    // two compare equal.
    description->aspectRatio_ = QXAspectRatioOriginal;
    return description;
}

namespace {

// One side of the rectangle: grown about its centre to `minimum`, then moved into
// [0, limit] when it fits there.
void adjustSide(double& origin, double& length, double minimum, double limit)
{
    if (length < minimum) {
        origin -= (minimum - length) / 2;
        length = minimum;
    }
    // With an unknown limit, or a side too long to fit, the origin stays where growing put it.
    if (limit <= 0 || length > limit)
        return;
    if (origin < 0)
        origin = 0;
    else if (origin + length > limit)
        origin = limit - length;
}

} // namespace

QRectF QXWCropDescription::adjustCropRectForMinSize(const QSizeF& minSize) const
{
    QRectF rect = cropRect_;
    if (rect.isEmpty() && imageSize_.width() > 0 && imageSize_.height() > 0)
        rect = QRectF(QPointF(0, 0), imageSize_);
    double x = rect.x(), y = rect.y(), w = std::max(0.0, rect.width()), h = std::max(0.0, rect.height());
    // Origin 90 and length 10 with minimum 40 and limit 100 grow to 75 and 40; the end at 115 is
    // past the limit, so the origin moves to 60.
    adjustSide(x, w, std::max(0.0, minSize.width()), imageSize_.width());
    adjustSide(y, h, std::max(0.0, minSize.height()), imageSize_.height());
    return QRectF(x, y, w, h);
}

std::optional<QTransform> QXWCropDescription::appropriateAffineTransform() const
{
    if (isIdentity())
        return std::nullopt;
    QRectF rect = cropRect_;
    // Reached with an angle but no rectangle: the whole image is turned.
    if (rect.isEmpty())
        rect = QRectF(QPointF(0, 0), imageSize_);
    const QPointF centre = rect.center();
    QTransform rotation;
    rotation.rotateRadians(rotation_);
    // Qt applies the left factor first: centre to the origin, rotate, then move to the middle of
    // the cropped picture. For (100, 50, 200, 100) the centre (200, 100) lands on (100, 50) at any
    // angle.
    return QTransform::fromTranslate(-centre.x(), -centre.y()) * rotation
        * QTransform::fromTranslate(rect.width() / 2, rect.height() / 2);
}

bool QXWCropDescription::isIdentity() const
{
    // Exact, so even a tiny angle counts as a change.
    if (rotation_ != 0.0)
        return false;
    if (cropRect_.isEmpty())
        return true;
    // QRectF compares approximately, so slight rounding left by a conversion can still pass as the
    // whole image.
    return cropRect_ == QRectF(QPointF(0, 0), imageSize_);
}

bool QXWCropDescription::isEqual(const QXWCropDescription& other) const
{
    // Exact: the dictionary form keeps every double as it is.
    return rotation_ == other.rotation_ && cropRect_.x() == other.cropRect_.x() && cropRect_.y() == other.cropRect_.y()
        && cropRect_.width() == other.cropRect_.width() && cropRect_.height() == other.cropRect_.height()
        && imageSize_.width() == other.imageSize_.width() && imageSize_.height() == other.imageSize_.height();
}

QVariantMap QXWCropDescription::cropDescriptionDictionary() const
{
    // These keys and value types must match what initWithDictionary reads, or stored crops come
    // back as null.
    return QVariantMap {
        {kQXCropDescriptionRotationKey, rotation_},
        {kQXCropDescriptionCropRectKey, QVariantMap {{QStringLiteral("x"), cropRect_.x()}, {QStringLiteral("y"), cropRect_.y()}, {QStringLiteral("width"), cropRect_.width()}, {QStringLiteral("height"), cropRect_.height()}}},
        {kQXCropDescriptionImageSizeKey, QVariantMap {{QStringLiteral("width"), imageSize_.width()}, {QStringLiteral("height"), imageSize_.height()}}},
    };
}
