/*
 * Holds a rectangle as four corner points with a rotation, resizes it along its own turned axes
 * and fits it into bounds. Rotation is stored as an angle with its sine and cosine, which later
 * moves and direction vectors read. For zones 0 to 7 the constraining code measures how far
 * corners overshoot, turns that into size changes of zero or less, and passes them to addOffset,
 * which applies the ratio and puts the anchor zone back in place. Resizing and constraining both
 * read the anchor, so it has to hold the intended zone before either is called.
 */
#include "core/ImageProcessing/Geometry/VRRect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

const QSizeF VRAspectRatioFreeform(0, 0);
// FLT_MAX on both sides, with either sign, is a marker and not a usable ratio; the constructor
// replaces it with the rectangle's own size.
const QSizeF VRAspectRatioOriginal(FLT_MAX, FLT_MAX);
const QSizeF VRAspectRatioTransposed(-FLT_MAX, -FLT_MAX);

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

double roundSingle(double v)
{
    return std::round(static_cast<float>(v));
}

// Turns the NaN of a 0/0 division or of a bad coordinate into "no correction", so it cannot spread
// into the corners.
double orZero(double v)
{
    return std::isnan(v) ? 0.0 : v;
}

// Local side of each corner along the width (x) and the height (y).
constexpr int kCornerSide[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};

// Local position of the anchor zones 0-7 (corners, then edge midpoints).
void anchorSide(std::int32_t zone, int& sx, int& sy)
{
    switch (zone) {
    case 0:
    case 1:
    case 2:
    case 3:
        sx = kCornerSide[zone][0];
        sy = kCornerSide[zone][1];
        return;
    case 4:
        sx = -1;
        sy = 0;
        return;
    case 5:
        sx = 0;
        sy = 1;
        return;
    case 6:
        sx = 1;
        sy = 0;
        return;
    case 7:
        sx = 0;
        sy = -1;
        return;
    default:
        sx = 0;
        sy = 0;
        return;
    }
}

} // namespace

std::shared_ptr<VRRect> VRRect::rectWithCGRectAspectRatio(const QRectF& rect, const QSizeF& aspectRatio)
{
    return rectWithCGRectAspectRatioKeepOrientation(rect, aspectRatio, false);
}

std::shared_ptr<VRRect> VRRect::rectWithCGRectAspectRatioKeepOrientation(const QRectF& rect, const QSizeF& aspectRatio,
    bool keepOrientation)
{
    return std::make_shared<VRRect>(rect, aspectRatio, keepOrientation);
}

VRRect::VRRect(const QRectF& rect, const QSizeF& aspectRatio, bool /*keepOrientation*/)
{
    // Negative sizes are flipped first, so A is top left, B bottom left, C bottom right and D top
    // right. The side table and direction() depend on this order.
    QRectF r = rect.normalized();
    a_ = QPointF(r.left(), r.top());
    b_ = QPointF(r.left(), r.bottom());
    c_ = QPointF(r.right(), r.bottom());
    d_ = QPointF(r.right(), r.top());

    QSizeF ratio = aspectRatio;
    bool imageRatio = (aspectRatio.width() == FLT_MAX && aspectRatio.height() == FLT_MAX)
        || (aspectRatio.width() == -FLT_MAX && aspectRatio.height() == -FLT_MAX);
    if (imageRatio)
        ratio = r.size();
    // The longer side becomes 1, so 300 by 200 is stored as 1 by 0.667. A 0 by 0 request skips the
    // division and stays free.
    if (!(aspectRatio.width() == 0 && aspectRatio.height() == 0)) {
        double larger = std::isnan(ratio.width()) ? ratio.height() : std::max(ratio.width(), ratio.height());
        // An empty image gives no usable ratio: the frame is free.
        if (larger > 0 && std::isfinite(larger))
            ratio = QSizeF(ratio.width() / larger, ratio.height() / larger);
        else
            ratio = QSizeF(0, 0);
    }
    aspectRatio_ = ratio;
}

// Once the frame is turned, any corner can be the extreme one, so all four are compared.
double VRRect::minX() const { return std::min({a_.x(), b_.x(), c_.x(), d_.x()}); }
double VRRect::maxX() const { return std::max({a_.x(), b_.x(), c_.x(), d_.x()}); }
double VRRect::minY() const { return std::min({a_.y(), b_.y(), c_.y(), d_.y()}); }
double VRRect::maxY() const { return std::max({a_.y(), b_.y(), c_.y(), d_.y()}); }

QRectF VRRect::boundingRect() const
{
    return QRectF(QPointF(minX(), minY()), QPointF(maxX(), maxY()));
}

QPointF& VRRect::corner(Corner which)
{
    switch (which) {
    case CornerA: return a_;
    case CornerB: return b_;
    case CornerC: return c_;
    default: return d_;
    }
}

// Turns a vector from the frame's axes into those of the bounds, without the rounding that the
// point rotations apply.
QPointF VRRect::rotated(double x, double y) const
{
    return QPointF(x * cosine_ - y * sine_, x * sine_ + y * cosine_);
}

QPointF VRRect::pointBetweenPoint1Point2(const QPointF& p1, const QPointF& p2)
{
    return QPointF((p1.x() + p2.x()) / 2, (p1.y() + p2.y()) / 2);
}

double VRRect::distanceBetweenPoint1Point2(const QPointF& p1, const QPointF& p2)
{
    return std::hypot(p2.x() - p1.x(), p2.y() - p1.y());
}

// The result is rounded to whole units, so a move of 0.3 from a whole-numbered corner disappears,
// and repeated calls can build up small errors.
QPointF VRRect::rotatePointOriginSineCosine(const QPointF& p, const QPointF& o, double s, double c)
{
    double dx = p.x() - o.x(), dy = p.y() - o.y();
    return QPointF(roundSingle(dx * c - dy * s + o.x()), roundSingle(dx * s + dy * c + o.y()));
}

QPointF VRRect::rotatePointOrigin(const QPointF& point, const QPointF& origin) const
{
    return rotatePointOriginSineCosine(point, origin, sine_, cosine_);
}

// Zones 4 to 7 are the midpoints of the left, bottom, right and top edges of the upright frame.
// Any other number, including the centre anchors 8 to 10, gives the centre.
QPointF VRRect::pointAtZone(std::int32_t zone) const
{
    switch (zone) {
    case 0: return a_;
    case 1: return b_;
    case 2: return c_;
    case 3: return d_;
    case 4: return pointBetweenPoint1Point2(a_, b_);
    case 5: return pointBetweenPoint1Point2(b_, c_);
    case 6: return pointBetweenPoint1Point2(c_, d_);
    case 7: return pointBetweenPoint1Point2(a_, d_);
    default: return centre();
    }
}

// Turns only the corners; the stored angle, sine and cosine stay as they were, unlike in
// setRotation.
void VRRect::rotatePoints(double angle)
{
    QPointF o = centre();
    double s = std::sin(angle), c = std::cos(angle);
    a_ = rotatePointOriginSineCosine(a_, o, s, c);
    b_ = rotatePointOriginSineCosine(b_, o, s, c);
    c_ = rotatePointOriginSineCosine(c_, o, s, c);
    d_ = rotatePointOriginSineCosine(d_, o, s, c);
}

void VRRect::setRotation(double angle)
{
    // A NaN or infinite angle must stop here, since the loops below could not bring it into range.
    if (angle == rotation_ || !std::isfinite(angle))
        return;
    // The remainder keeps the loops short for large angles.
    if (std::fabs(angle) > 2 * kTwoPi)
        angle = std::fmod(angle, kTwoPi);
    // The stored angle ends up between 0 and a full turn inclusive: -π/2 becomes 3π/2, while
    // exactly 2π is kept.
    while (angle < 0)
        angle += kTwoPi;
    while (angle > kTwoPi)
        angle -= kTwoPi;
    // The centre is taken once, before the corners change, so all four turn about the same point.
    // Each is first turned back by the old angle, then forward by the new one.
    QPointF o = centre();
    double s0 = std::sin(-rotation_), c0 = std::cos(-rotation_);
    double s1 = std::sin(angle), c1 = std::cos(angle);
    for (QPointF* p : {&a_, &b_, &c_, &d_}) {
        QPointF upright = rotatePointOriginSineCosine(*p, o, s0, c0);
        *p = rotatePointOriginSineCosine(upright, o, s1, c1);
    }
    rotation_ = angle;
    sine_ = s1;
    cosine_ = c1;
}

// Moves along the frame's own axes: rotating the shifted point about its old position turns the
// shift itself. At a quarter turn, dx of 10 moves the corners by 10 in y.
void VRRect::addTranslation(double dx, double dy)
{
    for (QPointF* p : {&a_, &b_, &c_, &d_})
        *p = rotatePointOrigin(*p + QPointF(dx, dy), *p);
}

// Moves along the axes of the bounds, without turning or rounding the shift.
void VRRect::addSimpleTranslation(double dx, double dy)
{
    for (QPointF* p : {&a_, &b_, &c_, &d_})
        *p += QPointF(dx, dy);
}

// Orders the ratio as portrait (ascending) or landscape. While a constraint runs the lock blocks
// this, so shrinking cannot flip the ratio halfway.
void VRRect::swapAspectRatioAscending(bool ascending)
{
    if (ratioLocked_)
        return;
    double lo = std::min(aspectRatio_.width(), aspectRatio_.height());
    double hi = std::max(aspectRatio_.width(), aspectRatio_.height());
    aspectRatio_ = ascending ? QSizeF(lo, hi) : QSizeF(hi, lo);
}

// Reports the frame as it would be before rotation about its centre, plus the angle. Either
// pointer may be null if that part is not wanted.
void VRRect::getCGRectRotation(QRectF* rect, double* rotation) const
{
    if (rect) {
        QPointF origin = rotatePointOriginSineCosine(a_, centre(), std::sin(-rotation_), std::cos(-rotation_));
        *rect = QRectF(origin, QSizeF(roundSingle(width()), roundSingle(height())));
    }
    if (rotation)
        *rotation = rotation_;
}

// Adds dx to the width and dy to the height, negative values shrinking. The left and top edges
// move first, then the whole frame is shifted so the anchor zone returns to its old place. With an
// upright 100 by 50 frame anchored at A = (0, 0), dx = -20 puts A at (20, 0); the shift back
// leaves an 80 by 50 frame with A at (0, 0) again.
void VRRect::addOffset(double dx, double dy)
{
    const QPointF oldPoint = pointAtZone(anchorPoint_);

    QPointF na = rotatePointOrigin(a_ - QPointF(dx, dy), a_);
    QPointF nb = rotatePointOrigin(b_ - QPointF(dx, 0), b_);
    QPointF nd = rotatePointOrigin(d_ - QPointF(0, dy), d_);
    QPointF nc = c_;

    if (hasFixedRatio()) {
        double w = distanceBetweenPoint1Point2(na, nd);
        double h = distanceBetweenPoint1Point2(na, nb);
        double targetW = w, targetH = h;
        switch (anchorPoint_) {
        case 0:
        case 1:
        case 2:
        case 3:
            // A corner drag keeps the largest ratio-true size inside w by h. For 3:2, 100 by 50
            // gives f = 75 and becomes 75 by 50; 60 by 50 gives e = 0.8 and becomes 60 by 40.
            if (w >= h) {
                swapAspectRatioAscending(false);
                double f = aspectRatio_.width() * h / aspectRatio_.height();
                double e = std::min(1.0, w / f);
                if (std::isnan(e))
                    e = 1;
                targetW = f * e;
                targetH = h * e;
            } else {
                swapAspectRatioAscending(true);
                double g = aspectRatio_.height() * w / aspectRatio_.width();
                double e = std::min(1.0, h / g);
                if (std::isnan(e))
                    e = 1;
                targetW = w * e;
                targetH = g * e;
            }
            break;
        // With a left or right edge as anchor the width leads and the height follows; with a top
        // or bottom edge it is the reverse.
        case 4:
        case 6:
            targetH = aspectRatio_.height() * w / aspectRatio_.width();
            break;
        case 5:
        case 7:
            targetW = aspectRatio_.width() * h / aspectRatio_.height();
            break;
        default:
            break;
        }
        // At most one side differs from its target, since each case above keeps the other. Width
        // is corrected by moving A and B, height by moving B and C.
        if (std::fabs(w - targetW) > 1e-9) {
            na = rotatePointOrigin(na + QPointF(w - targetW, 0), na);
            nb = rotatePointOrigin(nb + QPointF(w - targetW, 0), nb);
        } else if (std::fabs(h - targetH) > 1e-9) {
            nb = rotatePointOrigin(nb - QPointF(0, h - targetH), nb);
            nc = rotatePointOrigin(nc - QPointF(0, h - targetH), nc);
        }
    }

    a_ = na;
    b_ = nb;
    c_ = nc;
    d_ = nd;
    if (anchorPoint_ < 0 || anchorPoint_ > 10)
        return;
    // Rounding and the ratio step may have moved the anchor too, so the shift is measured from the
    // finished corners.
    QPointF shift = oldPoint - pointAtZone(anchorPoint_);
    addSimpleTranslation(shift.x(), shift.y());
}

void VRRect::constrainByRect(const QRectF& bounds)
{
    constrainByRectMinSide(bounds, 18);
}

void VRRect::constrainByRectMinSide(const QRectF& bounds, double minSide)
{
    // The lock must cover every addOffset call made below, and it is released before returning.
    ratioLocked_ = true;
    if (anchorPoint_ >= 8 && anchorPoint_ <= 10)
        constrainCentre(bounds);
    else if (anchorPoint_ >= 0 && anchorPoint_ <= 7)
        constrainAnchored(bounds, minSide);
    ratioLocked_ = false;
}

// Fits a frame that is held by its centre in three steps: restore the ratio, scale down, then
// slide inside.
void VRRect::constrainCentre(const QRectF& bounds)
{
    QRectF r = bounds.normalized();
    // addOffset leaves the ratio alone for anchors 8 to 10, so it is restored here. Anchor 8 keeps
    // the width, as does 10 for a landscape ratio; otherwise the height is kept.
    if (hasFixedRatio()) {
        double rw = aspectRatio_.width(), rh = aspectRatio_.height();
        double w = width(), h = height();
        if (anchorPoint_ == 8 || (anchorPoint_ == 10 && rw > rh))
            addOffset(0, w * rh / rw - h);
        else
            addOffset(h * rw / rh - w, 0);
    }

    // The scale compares the bounds with the bounding box of the turned frame. A box 200 wide in
    // bounds of 150 gives s = 0.75 and k = 0.25, so both sides lose a quarter and the ratio holds.
    // A frame that already fits gives k = 0.
    double s1 = r.width() / (maxX() - minX());
    double s2 = r.height() / (maxY() - minY());
    double s = std::isnan(s1) ? s2 : std::min(s1, s2);
    double k = orZero(1 - std::min(s, 1.0));
    if (k != 0) {
        double w = width(), h = height();
        addOffset(-k * w, -k * h);
    }

    // Overhang on the left or top pushes in the positive direction, overhang on the right or
    // bottom in the negative one.
    double tx = orZero(std::max(0.0, r.left() - minX())) - orZero(std::max(0.0, maxX() - r.right()));
    double ty = orZero(std::max(0.0, r.top() - minY())) - orZero(std::max(0.0, maxY() - r.bottom()));
    if (tx != 0 || ty != 0)
        addSimpleTranslation(tx, ty);
}

// Unit vector pointing out of the frame at this corner, that is, the way the corner moves when the
// given side grows.
QPointF VRRect::direction(Corner which, Axis axis) const
{
    if (axis == Axis::Width)
        return (which == CornerA || which == CornerB) ? -rotated(1, 0) : rotated(1, 0);
    return (which == CornerA || which == CornerD) ? -rotated(0, 1) : rotated(0, 1);
}

// Lowers target to the size change that brings one corner back along one axis. An upright corner
// 10 past the right bound gives -10; if its direction has an x component of 0.5, it must travel
// 20, giving -20. Callers start target at 0, so a corner inside the bounds changes nothing, and
// scale converts the result into the side being changed.
void VRRect::axisCheck(Corner which, double& target, double scale, Axis axis, const QRectF& bounds)
{
    const QPointF p = corner(which);
    const QPointF u = direction(which, axis);
    const double overshoot[4] = {
        orZero(std::max(0.0, p.x() - bounds.right())),
        orZero(std::max(0.0, p.y() - bounds.bottom())),
        orZero(std::max(0.0, bounds.left() - p.x())),
        orZero(std::max(0.0, bounds.top() - p.y())),
    };
    // Order matches the overshoots: right, bottom, left, top. A negative component yields a
    // positive value, which the minimum ignores when target is zero or less.
    const double component[4] = {u.x(), u.y(), -u.x(), -u.y()};
    for (int i = 0; i < 4; ++i) {
        if (component[i] != 0)
            target = std::min(target, -overshoot[i] / component[i] * scale);
    }
}

// Limits a corner that moves along a slanted line from the anchor as a fixed-ratio frame scales.
// The corner lies at anchor + s * v, where s is the height for the width axis and the width for
// the height axis. With kx = 1.5, the anchor at x = 20 and a right bound of 110, s is 60, so the
// width may be 90; an upright frame 100 wide gets -10.
void VRRect::diagonalCheck(Corner which, double& target, double divisor, Axis axis, const QRectF& bounds)
{
    const double rw = aspectRatio_.width(), rh = aspectRatio_.height();
    const double kx = rw / rh, ky = rh / rw;
    int ax = 0, ay = 0;
    anchorSide(anchorPoint_, ax, ay);
    // Tells which way the corner lies from the anchor on each local axis, with 0 when both are on
    // the same side.
    const double sx = kCornerSide[which][0] > ax ? 1 : (kCornerSide[which][0] < ax ? -1 : 0);
    const double sy = kCornerSide[which][1] > ay ? 1 : (kCornerSide[which][1] < ay ? -1 : 0);
    const double p = axis == Axis::Width ? kx : 1 / divisor;
    const double q = axis == Axis::Width ? 1 / divisor : ky;
    const QPointF anchor = pointAtZone(anchorPoint_);
    const QPointF v = rotated(sx * p, sy * q);
    const QPointF pt = corner(which);
    const double w = width(), h = height();

    // Converts the reachable s back into a change of the current side and keeps the strictest one.
    auto consider = [&](double s) {
        if (!std::isfinite(s))
            return;
        target = std::min(target, axis == Axis::Width ? s * kx - w : s * ky - h);
    };
    if (pt.x() > bounds.right() && v.x() != 0)
        consider((bounds.right() - anchor.x()) / v.x());
    if (pt.y() > bounds.bottom() && v.y() != 0)
        consider((bounds.bottom() - anchor.y()) / v.y());
    if (pt.x() < bounds.left() && v.x() != 0)
        consider((bounds.left() - anchor.x()) / v.x());
    if (pt.y() < bounds.top() && v.y() != 0)
        consider((bounds.top() - anchor.y()) / v.y());
}

// Used for free-ratio frames held by a corner. p1 moves with the width alone, p2 with the height
// alone, and p3, opposite the anchor, with both.
void VRRect::splitCheck(Corner p1, Corner p2, Corner p3, double& x, double& y, const QRectF& bounds, double minSide)
{
    double x1 = 0, y1 = 0;
    axisCheck(p1, x1, 1, Axis::Width, bounds);
    axisCheck(p2, y1, 1, Axis::Height, bounds);
    // Applied at once, because p3 has to be measured on the frame already shrunk for p1 and p2.
    // The x and y returned are only what remains.
    addOffset(x1, y1);

    double x2 = 0, y2 = 0;
    axisCheck(p3, x2, 1, Axis::Width, bounds);
    axisCheck(p3, y2, 1, Axis::Height, bounds);
    const double h = height(), w = width();
    // Either x2 or y2 alone would bring p3 back, so the work is shared: f of the first and 1 - f
    // of the second. The squared sine sets the base share, or one half when that gives no width
    // change.
    double m = sine_ * sine_;
    if (x2 * m == 0)
        m = 0.5;
    // A side already at minSide gives nothing and the other takes the whole correction. Otherwise
    // the longer side gives more: with minSide 18 and m = 0.5, a 58 by 98 frame gets f = 0.25 and
    // a 98 by 58 frame gets f = 0.75.
    double f;
    if (h == minSide)
        f = 1;
    else if (w == minSide)
        f = 0;
    else if (h > w)
        f = (w - minSide) / (h - minSide) * m;
    else
        f = m + (1 - m) * (1 - (h - minSide) / (w - minSide));
    x = f * x2;
    y = (1 - f) * y2;
}

// Collects the strictest size change over the corners that can move for this anchor, then applies
// it once. Only the free-ratio corner cases use minSide.
void VRRect::constrainAnchored(const QRectF& bounds, double minSide)
{
    const QRectF r = bounds.normalized();
    const bool fixed = hasFixedRatio();
    const double kx = fixed ? aspectRatio_.width() / aspectRatio_.height() : 0;
    const double ky = fixed ? aspectRatio_.height() / aspectRatio_.width() : 0;
    double x = 0, y = 0;
    const Axis W = Axis::Width, H = Axis::Height;

    switch (anchorPoint_) {
    case 0:
        if (!fixed)
            splitCheck(CornerD, CornerB, CornerC, x, y, r, minSide);
        else {
            // B moves with the height, so its correction is multiplied by kx to become a width
            // change; addOffset then derives the height from the width.
            axisCheck(CornerB, x, kx, H, r);
            axisCheck(CornerD, x, 1, W, r);
            diagonalCheck(CornerC, x, 1, W, r);
        }
        break;
    case 1:
        if (!fixed)
            splitCheck(CornerC, CornerA, CornerD, x, y, r, minSide);
        else {
            axisCheck(CornerC, x, 1, W, r);
            axisCheck(CornerA, x, kx, H, r);
            diagonalCheck(CornerD, x, 1, W, r);
        }
        break;
    case 2:
        if (!fixed)
            splitCheck(CornerB, CornerD, CornerA, x, y, r, minSide);
        else {
            axisCheck(CornerB, x, 1, W, r);
            axisCheck(CornerD, x, kx, H, r);
            diagonalCheck(CornerA, x, 1, W, r);
        }
        break;
    case 3:
        if (!fixed)
            splitCheck(CornerA, CornerC, CornerB, x, y, r, minSide);
        else {
            axisCheck(CornerA, x, 1, W, r);
            axisCheck(CornerC, x, kx, H, r);
            diagonalCheck(CornerB, x, 1, W, r);
        }
        break;
    case 4:
        if (!fixed) {
            axisCheck(CornerC, x, 1, W, r);
            axisCheck(CornerD, x, 1, W, r);
        } else {
            // The height grows equally to both sides of the anchored edge midpoint, so a corner
            // moves by half the change. An overshoot of 10 therefore needs 20 off the height,
            // hence the factor 2.
            axisCheck(CornerA, x, 2 * kx, H, r);
            axisCheck(CornerB, x, 2 * kx, H, r);
            diagonalCheck(CornerC, x, 2, W, r);
            diagonalCheck(CornerD, x, 2, W, r);
        }
        break;
    case 5:
        if (!fixed) {
            axisCheck(CornerA, y, 1, H, r);
            axisCheck(CornerD, y, 1, H, r);
        } else {
            // Here the height is the controlling side, so width overshoots are doubled in the same
            // way and converted with ky.
            axisCheck(CornerB, y, 2 * ky, W, r);
            axisCheck(CornerC, y, 2 * ky, W, r);
            diagonalCheck(CornerA, y, 2, H, r);
            diagonalCheck(CornerD, y, 2, H, r);
        }
        break;
    case 6:
        if (!fixed) {
            axisCheck(CornerA, x, 1, W, r);
            axisCheck(CornerB, x, 1, W, r);
        } else {
            axisCheck(CornerC, x, 2 * kx, H, r);
            axisCheck(CornerD, x, 2 * kx, H, r);
            diagonalCheck(CornerA, x, 2, W, r);
            diagonalCheck(CornerB, x, 2, W, r);
        }
        break;
    case 7:
        if (!fixed) {
            axisCheck(CornerB, y, 1, H, r);
            axisCheck(CornerC, y, 1, H, r);
        } else {
            axisCheck(CornerA, y, 2 * ky, W, r);
            axisCheck(CornerD, y, 2 * ky, W, r);
            diagonalCheck(CornerB, y, 2, H, r);
            diagonalCheck(CornerC, y, 2, H, r);
        }
        break;
    default:
        return;
    }
    // Zero offsets still pass through addOffset, which restores a fixed ratio even when nothing
    // overshoots.
    addOffset(x, y);
}
