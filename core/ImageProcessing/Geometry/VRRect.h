#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <memory>

// Aspect ratios of the crop frame: free, the image's own and the image's transposed.
extern const QSizeF VRAspectRatioFreeform;
extern const QSizeF VRAspectRatioOriginal;
extern const QSizeF VRAspectRatioTransposed;

// The crop frame: a rectangle that may be rotated, given by its corners in image
// coordinates, with an optional fixed aspect ratio and an anchor zone that stays in place
// while it is resized. Unrotated, a = (min x, min y), b = (min x, max y),
// c = (max x, max y), d = (max x, min y).
class VRRect {
public:
    // Anchor zones: 0-3 the corners a-d, 4-7 the edge midpoints a-b, b-c, c-d, a-d, 8-10 the
    // centre (8 keeps the width, 9 the height, 10 the ratio's longer side when constraining).
    static std::shared_ptr<VRRect> rectWithCGRectAspectRatio(const QRectF& rect, const QSizeF& aspectRatio);
    static std::shared_ptr<VRRect> rectWithCGRectAspectRatioKeepOrientation(const QRectF& rect, const QSizeF& aspectRatio,
        bool keepOrientation);
    VRRect(const QRectF& rect, const QSizeF& aspectRatio, bool keepOrientation = false);

    std::int32_t anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(std::int32_t zone) { anchorPoint_ = zone; }
    double rotation() const { return rotation_; }
    QSizeF aspectRatio() const { return aspectRatio_; }
    QPointF a() const { return a_; }
    QPointF b() const { return b_; }
    QPointF c() const { return c_; }
    QPointF d() const { return d_; }
    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;
    QRectF boundingRect() const;

    // Radians, kept in [0, 2π]; the corners turn about the centre.
    void setRotation(double angle);
    // Grows by dx along the width and dy along the height about the anchor zone.
    void addOffset(double dx, double dy);
    // Moves along the rectangle's own axes.
    void addTranslation(double dx, double dy);
    // Moves along the image axes, exactly.
    void addSimpleTranslation(double dx, double dy);
    // Ascending: portrait (smaller, larger); otherwise landscape.
    void swapAspectRatioAscending(bool ascending);
    void constrainByRect(const QRectF& bounds);
    // Shrinks (and for the centre zones moves) the rectangle until its corners lie inside.
    void constrainByRectMinSide(const QRectF& bounds, double minSide);
    // The upright rectangle and the rotation; either may be null.
    void getCGRectRotation(QRectF* rect, double* rotation) const;

    QPointF pointAtZone(std::int32_t zone) const;
    static QPointF pointBetweenPoint1Point2(const QPointF& p1, const QPointF& p2);
    static double distanceBetweenPoint1Point2(const QPointF& p1, const QPointF& p2);
    // Rounded to whole numbers in single precision.
    static QPointF rotatePointOriginSineCosine(const QPointF& point, const QPointF& origin, double sine, double cosine);
    QPointF rotatePointOrigin(const QPointF& point, const QPointF& origin) const;
    // Turns the four corners about the centre.
    void rotatePoints(double angle);

    std::shared_ptr<VRRect> copyWithZone() const { return std::make_shared<VRRect>(*this); }

private:
    enum class Axis { Width,
        Height };
    enum Corner { CornerA,
        CornerB,
        CornerC,
        CornerD };

    QPointF& corner(Corner which);
    QPointF rotated(double x, double y) const; // R(x, y)
    QPointF centre() const { return pointBetweenPoint1Point2(a_, c_); }
    double width() const { return distanceBetweenPoint1Point2(a_, d_); }
    double height() const { return distanceBetweenPoint1Point2(a_, b_); }
    bool hasFixedRatio() const { return !(aspectRatio_.width() == 0 && aspectRatio_.height() == 0); }
    QPointF direction(Corner which, Axis axis) const;
    void axisCheck(Corner which, double& target, double scale, Axis axis, const QRectF& bounds);
    void diagonalCheck(Corner which, double& target, double divisor, Axis axis, const QRectF& bounds);
    void splitCheck(Corner p1, Corner p2, Corner p3, double& x, double& y, const QRectF& bounds, double minSide);
    void constrainCentre(const QRectF& bounds);
    void constrainAnchored(const QRectF& bounds, double minSide);

    std::int32_t anchorPoint_ = 10;
    double rotation_ = 0;
    QPointF a_, b_, c_, d_;
    QSizeF aspectRatio_;
    double sine_ = 0;
    double cosine_ = 1;
    bool ratioLocked_ = false;
};
