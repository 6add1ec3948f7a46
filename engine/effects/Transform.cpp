/*
 * Resamples a picture through a projective map that covers keystone, rotation, aspect, scale and
 * offset, with an optional lens correction folded into the same read. The settings are turned into
 * a map from output to source positions, a margin is measured from that map, and the renderer
 * follows it for each output pixel and reads the source bicubically. The map is in render pixels,
 * so it must be built from the same scale and canvas size as the margin and the render that use
 * it. Map coordinates put pixel centres at .5, while the sampler takes index coordinates with
 * centres at whole numbers.
 */
#include "engine/effects/Transform.h"

#include "engine/effects/LensCorrection.h"
#include "engine/Float4.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kord::effects {

namespace {

// Focal length of the virtual camera the keystone correction turns, in half diagonals.
constexpr double kFocal = 1.5;
constexpr double kDegree = std::numbers::pi / 180.0;

// Catmull-Rom weights for a sample at fraction t past the second of four taps.
inline void cubicWeights(float t, float w[4])
{
    // The weights sum to 1, so flat areas keep their value. At t = 0 they are 0, 1, 0, 0 and the
    // pixel is returned unchanged; at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. The
    // negative outer taps can overshoot at edges.
    const float t2 = t * t, t3 = t2 * t;
    w[0] = -0.5f * t3 + t2 - 0.5f * t;
    w[1] = 1.5f * t3 - 2.5f * t2 + 1.f;
    w[2] = -1.5f * t3 + 2.f * t2 + 0.5f * t;
    w[3] = 0.5f * t3 - 0.5f * t2;
}

} // namespace

Homography Homography::operator*(const Homography& o) const
{
    // Row-major product: in a * b, b acts on the point first.
    Homography r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[std::size_t(i * 3 + j)] = m[std::size_t(i * 3)] * o.m[std::size_t(j)]
                + m[std::size_t(i * 3 + 1)] * o.m[std::size_t(3 + j)] + m[std::size_t(i * 3 + 2)] * o.m[std::size_t(6 + j)];
    return r;
}

Homography Homography::inverse() const
{
    const auto& a = m;
    const double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    // A map that cannot be inverted yields the default one, which is the identity.
    if (!std::isfinite(det) || std::fabs(det) < 1e-300)
        return {};
    const double k = 1.0 / det;
    // The cofactors, transposed, over the determinant.
    return {{c0 * k, (a[2] * a[7] - a[1] * a[8]) * k, (a[1] * a[5] - a[2] * a[4]) * k, c1 * k,
        (a[0] * a[8] - a[2] * a[6]) * k, (a[2] * a[3] - a[0] * a[5]) * k, c2 * k, (a[1] * a[6] - a[0] * a[7]) * k,
        (a[0] * a[4] - a[1] * a[3]) * k}};
}

bool Homography::isIdentity(double tolerance) const
{
    const Homography id;
    // A homography is defined only up to a common factor, so entries are compared after dividing
    // by the last one.
    for (std::size_t i = 0; i < 9; ++i)
        if (std::fabs(m[i] / m[8] - id.m[i]) > tolerance)
            return false;
    return true;
}

Homography TransformSettings::outputToSource(const EffectRenderContext& context) const
{
    if (isNeutral())
        return {};
    const double s = context.scale;
    const double w = context.canvasSize.width * s, h = context.canvasSize.height * s;
    // Half the diagonal; the floor avoids dividing by zero on an empty canvas. A 4000 x 3000
    // canvas at scale 0.5 gives w = 2000, h = 1500 and f = 1250, which puts the corners at ±0.8,
    // ±0.6. Both axes share this unit, so the rotation below does not shear a picture that is not
    // square.
    const double f = std::max(0.5 * std::hypot(w, h), 1e-3);
    // Picture pixels to units of the half diagonal about the centre, and back.
    const Homography toUnit = Homography::scaling(1 / f, 1 / f) * Homography::translation(-0.5 * w, -0.5 * h);
    const Homography fromUnit = toUnit.inverse();

    // Keystone: the picture as seen by a camera turned by the tilts, its centre kept.
    const double tv = -std::clamp(vertical, -100.f, 100.f) / 100.0 * kMaxTilt * kDegree;
    const double th = std::clamp(horizontal, -100.f, 100.f) / 100.0 * kMaxTilt * kDegree;
    const double cv = std::cos(tv), sv = std::sin(tv), ch = std::cos(th), sh = std::sin(th);
    // R = Rx(tv) * Ry(th); K R K^-1 with K = diag(F, F, 1).
    const double r[9] = {ch, 0, sh, sv * sh, cv, -sv * ch, -cv * sh, sv, cv * ch};
    // Multiplying by K and its inverse scales the third column by the focal length and divides the
    // third row by it.
    Homography persp {{r[0], r[1], r[2] * kFocal, r[3], r[4], r[5] * kFocal, r[6] / kFocal, r[7] / kFocal, r[8]}};
    double px, py;
    // The tilt moves the centre to (px, py). Shifting it back after the projection keeps the
    // picture from sliding away as the tilt grows.
    persp.apply(0, 0, px, py);
    persp = Homography::translation(-px, -py) * persp;

    const double a = std::clamp(rotate, -180.f, 180.f) * kDegree, ca = std::cos(a), sa = std::sin(a);
    const Homography rotation {{ca, -sa, 0, sa, ca, 0, 0, 0, 1}};
    // An exponential, so opposite settings undo each other: 100 widens by 1.5, -100 narrows by the
    // same factor. Height is untouched.
    const double stretch = std::pow(1.5, std::clamp(aspect, -100.f, 100.f) / 100.0);
    // Percent to factor; the floor keeps the map invertible at a scale of zero or below.
    const double zoom = std::max(0.01f, scale) / 100.0;
    const Homography sizing = Homography::scaling(zoom * stretch, zoom);
    // A setting of 100 shifts by half the picture: 0.5 * 2000 / 1250 = 0.8 units across. The shift
    // acts after the sizing, so the zoom does not change its distance. The sign of the y offset is
    // turned, so positive values move towards smaller y.
    const Homography offset = Homography::translation(std::clamp(offsetX, -100.f, 100.f) / 100.0 * 0.5 * w / f,
        -std::clamp(offsetY, -100.f, 100.f) / 100.0 * 0.5 * h / f);
    // The geometric steps carry a source position to its output position.
    const Homography sourceToOutput = fromUnit * offset * sizing * rotation * persp * toUnit;
    // Rendering starts from an output pixel and asks where it comes from, hence the inverse.
    return sourceToOutput.inverse();
}

int transformMargin(const Homography& map, const EffectRenderContext& context)
{
    // Only the map is measured here; the displacement of a lens model is not part of the result.
    if (map.isIdentity())
        return 0;
    const _Rect<int> picture = renderPictureRect(context);
    // The displacement is smooth over the picture: a fine lattice with a pixel of slack.
    constexpr int kSteps = 64;
    double worst = 0;
    for (int j = 0; j <= kSteps; ++j)
        for (int i = 0; i <= kSteps; ++i) {
            const double x = picture.width * double(i) / kSteps, y = picture.height * double(j) / kSteps;
            double sx, sy;
            map.apply(x, y, sx, sy);
            // A point on the horizon of the projection has no finite source, so the whole picture
            // is requested.
            if (!std::isfinite(sx) || !std::isfinite(sy))
                return std::max(picture.width, picture.height);
            worst = std::max({worst, std::fabs(sx - x), std::fabs(sy - y)});
        }
    // One percent covers points between the lattice's, and four pixels cover rounding and the
    // bicubic taps. A worst shift of 50.3 gives 51 + 4 = 55.
    const double reach = std::ceil(worst * 1.01) + 4;
    // More than the longer side could not reach any further picture pixels.
    return int(std::min<double>(reach, std::max(picture.width, picture.height)));
}

namespace {

// Bicubic reads of the input at index coordinates, taps clamped to `taps` (the picture's
// pixels the input holds), the result bounded by the four nearest pixels so that bright
// edges do not ring.
struct CubicSampler {
    // Points at the top left pixel of `in`; the stride counts pixels, not floats or bytes.
    const PixelRGBf* base;
    std::size_t stride;
    _Rect<int> in;
    // First and last columns and rows that may be read, both inclusive, in the same coordinates as
    // `in`.
    int tx0, ty0, tx1, ty1;

    [[gnu::always_inline]] Float4 operator()(float sx, float sy) const
    {
        // Callers pass positions inside the picture, so sx, sy > -1: truncation after a
        // shift is the floor.
        const int ix = int(sx + 1.f) - 1, iy = int(sy + 1.f) - 1;
        float wx[4], wy[4];
        cubicWeights(sx - float(ix), wx);
        cubicWeights(sy - float(iy), wy);
        Float4 acc {0.f, 0.f, 0.f, 0.f}, lo = acc, hi = acc; // set from the second and third rows
        // The test asks for column ix + 3, one past the last tap, because the four-lane load of
        // that tap also touches the next pixel's red.
        if (ix - 1 >= tx0 && ix + 3 <= tx1 && iy - 1 >= ty0 && iy + 2 <= ty1) {
            // Four lanes per pixel; the fourth reads the next pixel's red and is dropped.
            const float* p = &(base + std::size_t(iy - 1 - in.y) * stride + std::size_t(ix - 1 - in.x))->r;
            for (int k = 0; k < 4; ++k, p += 3 * stride) {
                const Float4 p0 = load4(p), p1 = load4(p + 3), p2 = load4(p + 6), p3 = load4(p + 9);
                acc += (p0 * wx[0] + p1 * wx[1] + p2 * wx[2] + p3 * wx[3]) * wy[k];
                bound(k, p1, p2, lo, hi);
            }
        } else {
            int cols[4];
            // Near the border the outermost readable pixel is repeated in place of missing taps.
            for (int q = 0; q < 4; ++q)
                cols[q] = std::clamp(ix - 1 + q, tx0, tx1) - in.x;
            for (int k = 0; k < 4; ++k) {
                const PixelRGBf* row = base + std::size_t(std::clamp(iy - 1 + k, ty0, ty1) - in.y) * stride;
                Float4 px[4];
                for (int q = 0; q < 4; ++q)
                    px[q] = Float4 {row[cols[q]].r, row[cols[q]].g, row[cols[q]].b, 0.f};
                acc += (px[0] * wx[0] + px[1] * wx[1] + px[2] * wx[2] + px[3] * wx[3]) * wy[k];
                bound(k, px[1], px[2], lo, hi);
            }
        }
        // For taps 0, 1, 1, 1 at t = 0.5 the sum is 1.0625, which is brought back to 1. Each lane
        // is bounded by itself.
        acc = acc < lo ? lo : acc;
        return acc > hi ? hi : acc;
    }

    static void bound(int k, Float4 a, Float4 b, Float4& lo, Float4& hi)
    {
        // Only the middle two rows and columns bound the result. Row 1 sets the limits and row 2
        // widens them, so the rows must come in ascending order.
        if (k == 1) {
            lo = a < b ? a : b;
            hi = a > b ? a : b;
        } else if (k == 2) {
            lo = lo < a ? lo : a;
            lo = lo < b ? lo : b;
            hi = hi > a ? hi : a;
            hi = hi > b ? hi : b;
        }
    }
};

} // namespace

bool renderTransform(const Homography& map, const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context, const LensModel* lens)
{
    const RenderRegions r = preflight(input, inRect, output, outRect);
    // Dropping a neutral lens allows the plain copy or the single read per pixel below.
    if (lens && lens->isIdentity())
        lens = nullptr;
    if (map.isIdentity() && !lens)
        return copyThrough(input, inRect, output, outRect, context);
    const _Rect<int> picture = renderPictureRect(context);
    const _Rect<int> taps = picture.intersected(inRect);
    // With no picture pixel in the input there is nothing to clamp taps to, so the output is black
    // and counts as rendered.
    if (taps.isEmpty()) {
        for (int y = outRect.y; y < outRect.bottom(); ++y)
            std::fill_n(r.out.at(outRect.x, y), outRect.width, PixelRGBf {0.f, 0.f, 0.f});
        return true;
    }
    // In index coordinates a picture 100 pixels wide spans -0.5 to 99.5, half a pixel beyond the
    // outer centres.
    const float minX = float(picture.x) - 0.5f, minY = float(picture.y) - 0.5f;
    const float maxX = float(picture.right()) - 0.5f, maxY = float(picture.bottom()) - 0.5f;
    // A NaN position fails these comparisons and turns black, so it never reaches the sampler's
    // integer conversion.
    auto inside = [&](float x, float y) { return x >= minX && x <= maxX && y >= minY && y <= maxY; };
    const CubicSampler sample {r.in.at(inRect.x, inRect.y), std::size_t(inRect.width), inRect, taps.x, taps.y,
        taps.right() - 1, taps.bottom() - 1};
    // The lens model about the picture's centre, in units of its half diagonal.
    const float s = context.scale;
    const float cx = 0.5f * float(context.canvasSize.width) * s, cy = 0.5f * float(context.canvasSize.height) * s;
    const float f = std::max(0.5f * std::hypot(float(context.canvasSize.width), float(context.canvasSize.height)) * s, 1e-3f);
    const float invF2 = 1.f / (f * f);
    // Separate red and blue scales cost three reads per pixel instead of one.
    const bool split = lens && (lens->scaleR != 1.f || lens->scaleB != 1.f);
    const bool light = lens && lens->changesLight();
    // Built once, before the rows start, and shared by them.
    std::unique_ptr<LensGainTable> gain(light ? new LensGainTable(*lens) : nullptr);
    const auto& m = map.m;
    return parallelRows(
        outRect.height, [&](int b0, int b1) {
            // Per row: every source position (a loop that vectorises), then the reads.
            std::vector<float> xs(std::size_t(outRect.width)), ys(std::size_t(outRect.width));
            for (int y = outRect.y + b0; y < outRect.y + b1; ++y) {
                PixelRGBf* d = r.out.at(outRect.x, y);
                const double yc = y + 0.5;
                // The parts of the projection that depend on y alone are worked out once per row.
                const double bx = m[1] * yc + m[2], by = m[4] * yc + m[5], bw = m[7] * yc + m[8];
                float* px = xs.data();
                float* py = ys.data();
                for (int i = 0; i < outRect.width; ++i) {
                    const double xc = double(outRect.x + i) + 0.5;
                    const double w = 1.0 / (m[6] * xc + bw);
                    // The sum stays in double until here. The half pixel turns a map position into
                    // an index: with an identity map, column 10 goes in as 10.5 and comes out as
                    // 10.
                    px[i] = float((m[0] * xc + bx) * w) - 0.5f;
                    py[i] = float((m[3] * xc + by) * w) - 0.5f;
                }
                for (int i = 0; i < outRect.width; ++i) {
                    float sx = px[i], sy = py[i];
                    // Tested before the lens as well, so anything outside the corrected picture is
                    // black even if the lens would bring it back inside.
                    if (!inside(sx, sy)) {
                        d[i] = {0.f, 0.f, 0.f};
                        continue;
                    }
                    if (!lens) {
                        const Float4 v = sample(sx, sy);
                        d[i] = {v[0], v[1], v[2]};
                        continue;
                    }
                    // The transformed position is one of the lens-corrected picture: read where
                    // the lens put it.
                    const float qx = sx + 0.5f - cx, qy = sy + 0.5f - cy;
                    // Squared radius, 1 at the corners. With f = 1250, a point 1000 pixels from
                    // the centre has 0.64; a factor k of 0.98 then reads at 980.
                    const float r2 = (qx * qx + qy * qy) * invF2;
                    const float k = lens->distortionFactor(r2);
                    sx = cx + qx * k - 0.5f;
                    sy = cy + qy * k - 0.5f;
                    PixelRGBf p {0.f, 0.f, 0.f};
                    if (split) {
                        // Red and blue are scaled relative to green, which is read at k alone.
                        const float xr = cx + qx * k * lens->scaleR - 0.5f, yr = cy + qy * k * lens->scaleR - 0.5f;
                        const float xb = cx + qx * k * lens->scaleB - 0.5f, yb = cy + qy * k * lens->scaleB - 0.5f;
                        // Each channel has its own test, so near the edge one may stay 0 while the
                        // others are read.
                        if (inside(xr, yr))
                            p.r = sample(xr, yr)[0];
                        if (inside(sx, sy))
                            p.g = sample(sx, sy)[1];
                        if (inside(xb, yb))
                            p.b = sample(xb, yb)[2];
                    } else if (inside(sx, sy)) {
                        const Float4 v = sample(sx, sy);
                        p = {v[0], v[1], v[2]};
                    }
                    // The gain belongs to the place the light was recorded, so it is looked up at
                    // the read radius: 0.64 * 0.98 * 0.98 is about 0.615. With split channels the
                    // radius of green serves all three.
                    if (light)
                        p = p * (*gain)(r2 * k * k);
                    d[i] = p;
                }
            }
        },
        context.flag, 8);
}

} // namespace kord::effects
