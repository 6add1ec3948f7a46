/*
 * Solves for an affine transform from three point pairs, converts one to and from a map of named
 * floats, and splits one into scale and rotation. The functions share no state, and input without
 * a usable answer is reported through an empty optional or false.
 */
#include "core/Categories/AffineTransformAddition.h"

#include <cmath>
#include <numbers>

std::optional<QTransform> AffineTransformAddition::affineTransformForTransformPointsToPoints(const QList<QPointF>& from,
    const QList<QPointF>& to)
{
    if (from.size() != 3 || to.size() != 3)
        return std::nullopt;
    const double x0 = from[0].x(), y0 = from[0].y();
    // Differences from the first point cancel the translation, leaving two 2x2 systems with
    // determinant E. Sources (0,0), (1,0), (0,1) onto (5,7), (7,7), (5,10) give A = C = -1, B = D
    // = 0, E = 1, hence m11 = 2, m22 = 3 and translation (5, 7).
    const double A = x0 - from[1].x();
    const double B = x0 - from[2].x();
    const double C = y0 - from[2].y();
    const double D = y0 - from[1].y();
    const double E = A * C - D * B;
    // Collinear sources span no plane: no transform maps them.
    const double scale = std::max({std::fabs(A * C), std::fabs(D * B), 1e-300});
    // E is compared with the products it is the difference of, so the test does not depend on the
    // units of the points.
    if (!std::isfinite(E) || std::fabs(E) <= scale * 1e-12)
        return std::nullopt;
    const QPointF G = to[0] - to[1];
    const QPointF H = to[0] - to[2];
    const double m11 = (C * G.x() - D * H.x()) / E, m12 = (C * G.y() - D * H.y()) / E;
    const double m21 = (A * H.x() - B * G.x()) / E, m22 = (A * H.y() - B * G.y()) / E;
    const double tX = to[0].x() - x0 * m11 - y0 * m21;
    const double tY = to[0].y() - x0 * m12 - y0 * m22;
    return QTransform(m11, m12, m21, m22, tX, tY);
}

QTransform AffineTransformAddition::affineTransformFromDictionary(const QVariantMap& d)
{
    // An empty map therefore gives an all-zero matrix, not the identity.
    auto component = [&](const char* key) { return double(d.value(QLatin1String(key)).toFloat()); };
    return QTransform(component("m11"), component("m12"), component("m21"), component("m22"), component("tX"),
        component("tY"));
}

QVariantMap AffineTransformAddition::dictionary(const QTransform& t)
{
    return {
        {QStringLiteral("m11"), float(t.m11())},
        {QStringLiteral("m12"), float(t.m12())},
        {QStringLiteral("m21"), float(t.m21())},
        {QStringLiteral("m22"), float(t.m22())},
        {QStringLiteral("tX"), float(t.dx())},
        {QStringLiteral("tY"), float(t.dy())},
    };
}

bool AffineTransformAddition::obtainScaleRotation(const QTransform& t, QSizeF* scale, double* rotation)
{
    const double m11 = t.m11(), m12 = t.m12(), m21 = t.m21(), m22 = t.m22();
    double sx = std::sqrt(m11 * m11 + m12 * m12);
    const double sy = std::sqrt(m21 * m21 + m22 * m22);
    // A pure rotation has m11 = m22 and m12 = -m21, so either sign pattern here means one axis is
    // flipped.
    if (m11 * m22 < 0 || m12 * m21 > 0)
        sx = -sx;
    const double a1 = std::atan2(m12 / sx, m11 / sx);
    const double a2 = std::atan2(-m21 / sy, m22 / sy);
    double angle;
    // Without skew both axes give the same angle. Near a half turn one may read pi and the other
    // -pi, whose average would be 0, so that case answers pi. An axis of zero length gives NaN,
    // which fails both tests and ends in false.
    if (std::fabs(a1 - a2) < 0.001)
        angle = (a1 + a2) / 2;
    else if (std::fabs(std::fabs(a1 - a2) - 2 * std::numbers::pi) < 0.001)
        angle = std::numbers::pi;
    else
        return false;
    if (scale)
        *scale = QSizeF(sx, sy);
    if (rotation)
        *rotation = angle;
    return true;
}
