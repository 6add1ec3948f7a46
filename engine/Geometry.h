#pragma once

// Value types of the engine: sizes, points, rectangles, affine transforms, crops and the
// transform settings of a layer. Engine pixel space has its origin at the top left, y down.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace kord {

namespace detail {
// Implicit conversion only where no value can be lost (int -> float, float -> double).
template<typename To, typename From>
inline constexpr bool widening = std::is_same_v<To, From> || (std::is_floating_point_v<To> && std::is_integral_v<From>)
    || (std::is_floating_point_v<To> && std::is_floating_point_v<From> && sizeof(To) >= sizeof(From));
} // namespace detail

template<typename T>
struct _Size {
    T width {};
    T height {};

    constexpr _Size() = default;
    constexpr _Size(T w, T h) : width(w), height(h) { }
    template<typename U>
    constexpr explicit(!detail::widening<T, U>) _Size(const _Size<U>& o)
        : width(static_cast<T>(o.width)), height(static_cast<T>(o.height)) { }

    constexpr bool isEmpty() const { return !(width > 0) || !(height > 0); }
    constexpr T area() const { return width * height; }
    constexpr bool operator==(const _Size&) const = default;
};

template<typename T>
struct _Point {
    T x {};
    T y {};

    constexpr _Point() = default;
    constexpr _Point(T px, T py) : x(px), y(py) { }
    template<typename U>
    constexpr explicit(!detail::widening<T, U>) _Point(const _Point<U>& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)) { }

    constexpr bool operator==(const _Point&) const = default;
};

template<typename T>
struct _Rect {
    T x {};
    T y {};
    T width {};
    T height {};

    constexpr _Rect() = default;
    constexpr _Rect(T px, T py, T w, T h) : x(px), y(py), width(w), height(h) { }
    constexpr _Rect(_Point<T> origin, _Size<T> size) : x(origin.x), y(origin.y), width(size.width), height(size.height) { }
    template<typename U>
    constexpr explicit(!detail::widening<T, U>) _Rect(const _Rect<U>& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), width(static_cast<T>(o.width)), height(static_cast<T>(o.height)) { }

    constexpr T right() const { return x + width; }
    constexpr T bottom() const { return y + height; }
    constexpr _Point<T> origin() const { return {x, y}; }
    constexpr _Size<T> size() const { return {width, height}; }
    constexpr bool isEmpty() const { return !(width > 0) || !(height > 0); }
    constexpr bool isZero() const { return x == T {} && y == T {} && width == T {} && height == T {}; }
    constexpr bool contains(const _Rect& r) const
    {
        return r.x >= x && r.y >= y && r.right() <= right() && r.bottom() <= bottom();
    }
    constexpr bool contains(_Point<T> p) const { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }

    // Empty result (zero rect) when the rectangles do not overlap.
    constexpr _Rect intersected(const _Rect& r) const
    {
        T l = std::max(x, r.x), t = std::max(y, r.y);
        T rr = std::min(right(), r.right()), b = std::min(bottom(), r.bottom());
        if (!(rr > l) || !(b > t))
            return {};
        return {l, t, rr - l, b - t};
    }
    // An empty rectangle is neutral.
    constexpr _Rect united(const _Rect& r) const
    {
        if (isEmpty())
            return r;
        if (r.isEmpty())
            return *this;
        T l = std::min(x, r.x), t = std::min(y, r.y);
        return {l, t, std::max(right(), r.right()) - l, std::max(bottom(), r.bottom()) - t};
    }
    constexpr _Rect inset(T dx, T dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    constexpr _Rect outset(T d) const { return {x - d, y - d, width + 2 * d, height + 2 * d}; }
    constexpr bool operator==(const _Rect&) const = default;
};

using Size = _Size<int>;
using SizeF = _Size<float>;
using Point = _Point<int>;
using PointF = _Point<float>;
using Rect = _Rect<int>;
using RectF = _Rect<float>;

inline constexpr _Size<int> SizeZero {0, 0};
inline constexpr _Point<float> PointZero {0.f, 0.f};
inline constexpr _Rect<int> RectZero {0, 0, 0, 0};

// Smallest integer rectangle that covers a float rectangle.
inline _Rect<int> integralRect(const _Rect<float>& r)
{
    if (r.isEmpty())
        return {};
    int l = static_cast<int>(std::floor(r.x)), t = static_cast<int>(std::floor(r.y));
    int rr = static_cast<int>(std::ceil(r.right())), b = static_cast<int>(std::ceil(r.bottom()));
    return {l, t, rr - l, b - t};
}

// (x, y) -> (a*x + b*y + tx, c*x + d*y + ty).
struct AffineTransform {
    float a = 1.f, b = 0.f, c = 0.f, d = 1.f, tx = 0.f, ty = 0.f;

    static constexpr AffineTransform identity() { return {}; }
    static constexpr AffineTransform makeTranslation(float x, float y) { return {1.f, 0.f, 0.f, 1.f, x, y}; }
    static constexpr AffineTransform makeScale(float sx, float sy) { return {sx, 0.f, 0.f, sy, 0.f, 0.f}; }
    // Turns by angle radians (from +x towards +y).
    static AffineTransform makeRotation(float angle)
    {
        float cs = std::cos(angle), sn = std::sin(angle);
        return {cs, -sn, sn, cs, 0.f, 0.f};
    }

    // The transform that applies this first and then `next`.
    constexpr AffineTransform appending(const AffineTransform& next) const
    {
        const AffineTransform& n = next;
        return {n.a * a + n.b * c, n.a * b + n.b * d, n.c * a + n.d * c, n.c * b + n.d * d,
            n.a * tx + n.b * ty + n.tx, n.c * tx + n.d * ty + n.ty};
    }
    // The transform that applies `first` and then this.
    constexpr AffineTransform prepending(const AffineTransform& first) const { return first.appending(*this); }
    AffineTransform& append(const AffineTransform& next) { return *this = appending(next); }
    AffineTransform& prepend(const AffineTransform& first) { return *this = prepending(first); }

    // Operations applied to a point before this transform (the usual "t = translate(t, ...)" chaining).
    constexpr AffineTransform translated(float x, float y) const { return prepending(makeTranslation(x, y)); }
    constexpr AffineTransform scaled(float sx, float sy) const { return prepending(makeScale(sx, sy)); }
    AffineTransform rotated(float angle) const { return prepending(makeRotation(angle)); }

    constexpr float determinant() const { return a * d - b * c; }
    bool isInvertible() const
    {
        float det = determinant();
        return std::isfinite(det) && std::fabs(det) > 1e-12f;
    }
    // Answers nothing when the transform is singular.
    std::optional<AffineTransform> inverted() const
    {
        double det = double(a) * d - double(b) * c;
        if (!std::isfinite(det) || std::fabs(det) < 1e-12)
            return std::nullopt;
        double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return AffineTransform {float(ia), float(ib), float(ic), float(id), float(-(ia * tx + ib * ty)),
            float(-(ic * tx + id * ty))};
    }
    constexpr bool isIdentity() const { return *this == AffineTransform {}; }

    constexpr _Point<float> apply(_Point<float> p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
    // Bounding box of the transformed rectangle.
    _Rect<float> apply(const _Rect<float>& r) const
    {
        _Point<float> p[4] = {apply({r.x, r.y}), apply({r.right(), r.y}), apply({r.x, r.bottom()}), apply({r.right(), r.bottom()})};
        float l = p[0].x, t = p[0].y, rr = p[0].x, bb = p[0].y;
        for (auto& q : p) {
            l = std::min(l, q.x);
            rr = std::max(rr, q.x);
            t = std::min(t, q.y);
            bb = std::max(bb, q.y);
        }
        return {l, t, rr - l, bb - t};
    }

    constexpr bool operator==(const AffineTransform&) const = default;
};

// A crop: the integer rectangle of the canvas, turned by `angle` radians about its centre.
struct CropDescription {
    float angle = 0.f;
    _Rect<int> rect {};

    bool isNone() const { return angle == 0.f && rect.isZero(); }

    // Maps canvas pixels to pixels of the cropped picture (its origin at the rectangle's
    // top left corner, before the turn).
    AffineTransform getAffineTransform() const
    {
        if (isNone())
            return AffineTransform::identity();
        float cx = rect.x + rect.width * 0.5f, cy = rect.y + rect.height * 0.5f;
        return AffineTransform::makeTranslation(-cx, -cy)
            .appending(AffineTransform::makeRotation(-angle))
            .appending(AffineTransform::makeTranslation(rect.width * 0.5f, rect.height * 0.5f));
    }

    // Integers equal and angles nearly equal; 0 equals only 0.
    bool operator==(const CropDescription& o) const
    {
        if (rect != o.rect)
            return false;
        float x = angle, y = o.angle;
        if (x == y)
            return true;
        if (x == 0.f || y == 0.f)
            return false;
        float diff = std::fabs(x - y);
        return diff >= 1.17549435e-38f && diff / (std::fabs(x) + std::fabs(y)) < 1e-8f;
    }
};

inline const CropDescription CropDescriptionNone {};

// The application's rectangles have y up with the origin at the bottom left of the canvas;
// engine regions have y down from the top left. Both conversions flip y inside `canvas`:
// y' = canvas.height - (y + height). Applying one after the other gives the rectangle back.
inline _Rect<float> rectRoiFromCGRect(const _Rect<double>& rect, const _Size<int>& canvas)
{
    return {float(rect.x), float(double(canvas.height) - (rect.y + rect.height)), float(rect.width), float(rect.height)};
}

inline _Rect<double> cgRectFromRectROI(const _Rect<double>& region, const _Size<int>& canvas)
{
    return {region.x, double(canvas.height) - (region.y + region.height), region.width, region.height};
}

// How a layer's source is placed into a render: source pixels go through `transform`
// (identity when absent) into canvas pixels, then through the crop into the cropped picture,
// whose `roi` is scaled to `finalSize`.
struct ImageTransformSettings {
    _Size<int> canvasSize {};
    _Rect<float> roi {};
    _Size<int> finalSize {};
    // 0 none, 1 affine (needs `transform`), other values as 0.
    int transformKind = 0;
    std::optional<AffineTransform> transform;
    CropDescription crop {};
    int orientation = 1;

    void setTransform(std::optional<AffineTransform> t)
    {
        transform = t;
        transformKind = t ? 1 : 0;
    }
    // Kind 1 without a transform is an error of the caller.
    bool isValid() const { return transformKind != 1 || transform.has_value(); }

    // EXIF orientation (1..8) of a sw x sh picture: maps its pixels to the upright picture.
    static AffineTransform transformForOrientation(int orientation, float sw, float sh)
    {
        switch (orientation) {
        case 2: return {-1.f, 0.f, 0.f, 1.f, sw, 0.f}; // mirror left-right
        case 3: return {-1.f, 0.f, 0.f, -1.f, sw, sh}; // half turn
        case 4: return {1.f, 0.f, 0.f, -1.f, 0.f, sh}; // mirror top-bottom
        case 5: return {0.f, 1.f, 1.f, 0.f, 0.f, 0.f}; // transpose
        case 6: return {0.f, -1.f, 1.f, 0.f, sh, 0.f}; // quarter turn clockwise
        case 7: return {0.f, -1.f, -1.f, 0.f, sh, sw}; // transverse
        case 8: return {0.f, 1.f, -1.f, 0.f, 0.f, sw}; // quarter turn counter-clockwise
        default: return AffineTransform::identity();
        }
    }
    AffineTransform transformForOrientation(float sw, float sh) const { return transformForOrientation(orientation, sw, sh); }

    // Source pixels -> output pixels (finalSize), through transform, crop and roi.
    AffineTransform sourceToOutputTransform() const
    {
        AffineTransform m = transform.value_or(AffineTransform::identity());
        m.append(crop.getAffineTransform());
        m.append(AffineTransform::makeTranslation(-roi.x, -roi.y));
        if (roi.width > 0 && roi.height > 0 && !finalSize.isEmpty())
            m.append(AffineTransform::makeScale(finalSize.width / roi.width, finalSize.height / roi.height));
        return m;
    }
    // A point of the output (finalSize pixels) in the source picture's pixels.
    _Point<float> transformPointToImageCoordinateSystem(_Point<float> p) const
    {
        auto inv = sourceToOutputTransform().inverted();
        return inv ? inv->apply(p) : p;
    }

    bool operator==(const ImageTransformSettings& o) const
    {
        return canvasSize == o.canvasSize && roi == o.roi && finalSize == o.finalSize && transformKind == o.transformKind
            && transform == o.transform && crop == o.crop && orientation == o.orientation;
    }
};

} // namespace kord
