#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <QVariantMap>

#include <optional>

// Helpers over the 2-D affine transform (m11, m12, m21, m22, tX, tY), which maps (x, y) to
// (x·m11 + y·m21 + tX, x·m12 + y·m22 + tY); QTransform holds the same six numbers.
class AffineTransformAddition {
public:
    // The transform that maps the three source points onto the three targets; none when the
    // sources are collinear (or not three points each).
    static std::optional<QTransform> affineTransformForTransformPointsToPoints(const QList<QPointF>& from,
        const QList<QPointF>& to);
    // Components read as single-precision floats; a missing key reads 0.
    static QTransform affineTransformFromDictionary(const QVariantMap& dictionary);
    // {"m11", "m12", "m21", "m22", "tX", "tY"}, each a single-precision float.
    static QVariantMap dictionary(const QTransform& transform);
    // The scale (x mirrored as negative) and rotation of an unskewed transform; false and
    // nothing written for a skewed one. Either output may be null.
    static bool obtainScaleRotation(const QTransform& transform, QSizeF* scale, double* rotation);
};
