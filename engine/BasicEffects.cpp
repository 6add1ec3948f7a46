/*
 * Renders three float RGB image effects: an exposure gain, a Gaussian blur and a tone curve. An
 * image passed in holds the pixels of its rectangle, so buffer position 0,0 is the rectangle's
 * corner, and reads are shifted by the difference between the two corners. Exposure and tone curve
 * go pixel by pixel through one shared helper, while the blur filters rows, then columns, in
 * private buffers and copies out the requested part. Work is split by parallelRows, and a false
 * result from it is handed up to the caller of render. The blur reads neighbours, so its margin
 * must agree with the filter render picks.
 */
#include "engine/BasicEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kord {

namespace {

// Applies f to every pixel of outRect, reading the same position of the input.
template<typename F>
bool pointwise(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context, F f)
{
    // Offset of the output area inside the input buffer: inRect.x = 10 and outRect.x = 14 give dx
    // = 4, so output pixel 0 reads input pixel 4. outRect must lie within inRect, as nothing is
    // clamped here.
    const int dx = outRect.x - inRect.x, dy = outRect.y - inRect.y;
    return parallelRows(outRect.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const PixelRGBf* s = input.row(y + dy) + dx;
            PixelRGBf* d = output.row(y);
            for (int x = 0; x < outRect.width; ++x)
                d[x] = f(s[x]);
        }
    }, context.flag, 16);
}

} // namespace

// Exposure ---------------------------------------------------------------------------------

const std::vector<ParameterDescription>& ExposureEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {"exposure", -10.f, 10.f, 0.f, false},
    };
    return table;
}

bool ExposureEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    // The parameter counts in stops: 1 doubles the values, -1 halves them and 0 gives a gain of 1.
    // Results above 1 are kept.
    const float k = std::exp2(parameterValue(0));
    return pointwise(input, inRect, output, outRect, context, [k](const PixelRGBf& p) { return p * k; });
}

// Gaussian blur ----------------------------------------------------------------------------

namespace {

// Three box widths whose succession approximates a Gaussian of sigma.
std::vector<int> boxRadii(float sigma)
{
    const int n = 3;
    // A box of width w has variance (w * w - 1) / 12, so this is the width at which three equal
    // boxes would match sigma. Widths must be odd to stay centred, hence the step down to an odd
    // wl and the next odd wu.
    double wIdeal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    int wu = wl + 2;
    // Number of boxes that take the smaller width so the summed variance comes closest to sigma
    // squared. For sigma 3, wIdeal is 6.08, wl 5, wu 7 and mIdeal 1.5, which rounds to 2, giving
    // radii 2, 2, 3.
    double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    int m = int(std::lround(mIdeal));
    std::vector<int> radii;
    for (int i = 0; i < n; ++i)
        radii.push_back(((i < m ? wl : wu) - 1) / 2);
    return radii;
}

// Box cost per pixel does not grow with the radius, unlike the kernel's. Both margin and render
// decide through this test, so the border matches the filter used.
bool useBoxes(float sigma) { return sigma >= 2.5f; }

std::vector<float> gaussianKernel(float sigma)
{
    int r = std::max(1, int(std::ceil(3.f * sigma)));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    // Sums the values after rounding to float, so the division below brings the total to 1 and
    // flat areas keep their level.
    for (int i = -r; i <= r; ++i)
        sum += k[i + r] = float(std::exp(-0.5 * i * i / (double(sigma) * sigma)));
    for (auto& v : k)
        v = float(v / sum);
    return k;
}

// In place, along rows, edges clamped.
bool boxRows(ImageDataRGB& img, int r, const InterruptionFlag* flag)
{
    const int w = img.width();
    const float inv = 1.f / float(2 * r + 1);
    return parallelRows(img.height(), [&](int y0, int y1) {
        // The running sum still has to subtract original pixels to the left after they have been
        // overwritten, so the row is read from a copy.
        std::vector<PixelRGBf> tmp(w);
        for (int y = y0; y < y1; ++y) {
            PixelRGBf* row = img.row(y);
            std::memcpy(tmp.data(), row, sizeof(PixelRGBf) * w);
            PixelRGBf acc {0.f, 0.f, 0.f};
            for (int k = -r; k <= r; ++k)
                acc += tmp[std::clamp(k, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                // Write first, then slide the window. With r = 2, moving from x = 0 to x = 1 adds
                // pixel 3 and removes the clamped pixel 0, which stood in for position -2.
                row[x] = acc * inv;
                acc += tmp[std::min(x + r + 1, w - 1)];
                acc = acc - tmp[std::max(x - r, 0)];
            }
        }
    }, flag, 8);
}

// src -> dst along columns, edges clamped, in vertical strips (as floats, so it vectorises).
bool boxColumns(const ImageDataRGB& src, ImageDataRGB& dst, int r, const InterruptionFlag* flag)
{
    // Counts floats, three to a pixel, which relies on PixelRGBf being three packed floats. A
    // strip of 192 floats is 64 pixels; a width of 100 pixels gives 300 floats, in strips of 192
    // and 108.
    const int w = src.width() * 3, h = src.height();
    const int stripWidth = 192;
    const int strips = (w + stripWidth - 1) / stripWidth;
    const float inv = 1.f / float(2 * r + 1);
    auto rowOf = [&](const ImageDataRGB& img, int y) { return reinterpret_cast<const float*>(img.row(y)); };
    // The sum is carried from row to row, so the work is divided into column strips instead of
    // rows; strips write separate columns. src and dst must be different images, because rows
    // already passed are read again for subtraction.
    return parallelRows(strips, [&](int s0, int s1) {
        std::vector<float> acc(stripWidth);
        for (int s = s0; s < s1; ++s) {
            const int x0 = s * stripWidth, n = std::min(stripWidth, w - x0);
            float* a = acc.data();
            std::fill(a, a + n, 0.f);
            for (int k = -r; k <= r; ++k) {
                const float* row = rowOf(src, std::clamp(k, 0, h - 1)) + x0;
                for (int x = 0; x < n; ++x)
                    a[x] += row[x];
            }
            for (int y = 0; y < h; ++y) {
                float* d = reinterpret_cast<float*>(dst.row(y)) + x0;
                const float* add = rowOf(src, std::min(y + r + 1, h - 1)) + x0;
                const float* sub = rowOf(src, std::max(y - r, 0)) + x0;
                for (int x = 0; x < n; ++x) {
                    d[x] = a[x] * inv;
                    a[x] += add[x] - sub[x];
                }
            }
        }
    }, flag, 1);
}

bool kernelRows(ImageDataRGB& img, const std::vector<float>& k, const InterruptionFlag* flag)
{
    const int w = img.width(), r = int(k.size() / 2);
    return parallelRows(img.height(), [&](int y0, int y1) {
        std::vector<PixelRGBf> tmp(w + 2 * r);
        for (int y = y0; y < y1; ++y) {
            PixelRGBf* row = img.row(y);
            // Pads the row by r repeated edge pixels on both sides, so the inner loop needs no
            // clamping and the row can be overwritten.
            for (int x = -r; x < w + r; ++x)
                tmp[x + r] = row[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                PixelRGBf acc {0.f, 0.f, 0.f};
                for (int i = 0; i <= 2 * r; ++i)
                    acc += tmp[x + i] * k[i];
                row[x] = acc;
            }
        }
    }, flag, 8);
}

bool kernelColumns(const ImageDataRGB& src, ImageDataRGB& dst, const std::vector<float>& k, const InterruptionFlag* flag)
{
    const int w = src.width(), h = src.height(), r = int(k.size() / 2);
    return parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            PixelRGBf* d = dst.row(y);
            // Output rows are gathered independently by adding whole weighted source rows, so this
            // pass can be split by rows. dst must not be src, since neighbouring rows are still
            // being read.
            std::fill(d, d + w, PixelRGBf {0.f, 0.f, 0.f});
            for (int i = -r; i <= r; ++i) {
                const PixelRGBf* s = src.row(std::clamp(y + i, 0, h - 1));
                const float kv = k[i + r];
                for (int x = 0; x < w; ++x)
                    d[x] += s[x] * kv;
            }
        }
    }, flag, 8);
}

} // namespace

const std::vector<ParameterDescription>& GaussianBlurEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {"radius", 0.f, 25.f, 1.f, false},
    };
    return table;
}

float GaussianBlurEffect::sigma(const EffectRenderContext& context) const
{
    // The radius is a percentage of the shorter canvas side, so the look does not depend on
    // resolution. Radius 1 on a 6000 x 4000 canvas at scale 0.25 gives a sigma of 10 pixels.
    float side = float(std::min(context.canvasSize.width, context.canvasSize.height));
    return parameterValue(0) / 100.f * side * context.scale;
}

int GaussianBlurEffect::margin(const EffectRenderContext& context) const
{
    float s = sigma(context);
    if (s < 0.3f)
        return 0;
    // Successive boxes reach as far as the sum of their radii: sigma 3 gives 2 + 2 + 3, plus one
    // spare pixel, so 8. A smaller margin would let clamped edge pixels leak into the result.
    if (useBoxes(s)) {
        int m = 0;
        for (int r : boxRadii(s))
            m += r;
        return m + 1;
    }
    return int(std::ceil(3.f * s)) + 1;
}

bool GaussianBlurEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const float s = sigma(context);
    const int dx = outRect.x - inRect.x, dy = outRect.y - inRect.y;
    // Below this sigma the picture passes unblurred, matching the zero margin. memmove is used
    // because input and output may be the same image, with overlapping rows.
    if (s < 0.3f) {
        if (&input == &output && dx == 0 && dy == 0)
            return true;
        return parallelRows(outRect.height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memmove(output.row(y), input.row(y + dy) + dx, sizeof(PixelRGBf) * outRect.width);
        }, context.flag);
    }
    // The passes work on a copy because the input is const and may also be the output. The full
    // input is filtered, margin included, as the column passes need the rows beyond outRect.
    auto a = input.copy();
    auto b = ImageDataRGB::create(input.width(), input.height(), input.colorProfileType());
    if (!a || !b)
        throw std::bad_alloc();
    const InterruptionFlag* flag = context.flag;
    if (useBoxes(s)) {
        auto radii = boxRadii(s);
        for (int r : radii)
            if (!boxRows(*a, r, flag))
                return false;
        // Row and column passes are separable, so the three row passes can run first. Three column
        // passes alternate a to b, b to a, a to b, which leaves the result in b, where the kernel
        // branch also ends.
        if (!boxColumns(*a, *b, radii[0], flag) || !boxColumns(*b, *a, radii[1], flag) || !boxColumns(*a, *b, radii[2], flag))
            return false;
    } else {
        auto k = gaussianKernel(s);
        if (!kernelRows(*a, k, flag) || !kernelColumns(*a, *b, k, flag))
            return false;
    }
    return parallelRows(outRect.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(output.row(y), b->row(y + dy) + dx, sizeof(PixelRGBf) * outRect.width);
    }, flag);
}

// Tone curve -------------------------------------------------------------------------------

const std::vector<ParameterDescription>& ToneCurveEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {"amount", 0.f, 1.f, 1.f, false},
    };
    return table;
}

std::vector<std::pair<float, float>> ToneCurveEffect::controlPoints() const
{
    std::vector<std::pair<float, float>> points;
    const auto* values = std::get_if<std::vector<float>>(&m_parameters[0].optionalData());
    if (!values)
        return points;
    // The data is a flat list of x, y pairs; a leftover last value is ignored, so five numbers
    // give at most two points.
    for (std::size_t i = 0; i + 1 < values->size(); i += 2) {
        float x = (*values)[i], y = (*values)[i + 1];
        if (std::isfinite(x) && std::isfinite(y))
            points.emplace_back(std::clamp(x, 0.f, 1.f), std::clamp(y, 0.f, 1.f));
    }
    // Sorting by x, then y, means the lowest y survives among points sharing an x: of (0.5, 0.8)
    // and (0.5, 0.2) the second stays. CurveTable divides by x differences, so they must not be
    // zero.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end(), [](auto& p, auto& q) { return p.first == q.first; }), points.end());
    // A non-empty result therefore has at least two points, which CurveTable requires.
    if (points.size() < 2)
        points.clear();
    return points;
}

bool ToneCurveEffect::isIdentity() const
{
    if (parameterValue(0) == 0.f)
        return true;
    auto points = controlPoints();
    // Also true for an empty list, so a missing or unusable curve counts as identity.
    return std::all_of(points.begin(), points.end(), [](auto& p) { return p.first == p.second; });
}

namespace {

struct CurveTable {
    static constexpr int kSize = 4096;
    std::vector<float> lut;   // kSize + 1 samples over 0..1
    float x0 = 0.f, y0 = 0.f, slope0 = 1.f;
    float x1 = 1.f, y1 = 1.f, slope1 = 1.f;

    explicit CurveTable(const std::vector<std::pair<float, float>>& p)
    {
        const std::size_t n = p.size();
        std::vector<float> d(n - 1), m(n);
        for (std::size_t i = 0; i + 1 < n; ++i)
            d[i] = (p[i + 1].second - p[i].second) / (p[i + 1].first - p[i].first);
        m[0] = d[0];
        m[n - 1] = d[n - 2];
        // Tangents are the mean of the neighbouring slopes, or zero at a peak, valley or flat
        // piece so the curve does not overshoot there.
        for (std::size_t i = 1; i + 1 < n; ++i)
            m[i] = (d[i - 1] * d[i] <= 0.f) ? 0.f : (d[i - 1] + d[i]) * 0.5f;
        // Fritsch-Carlson: keeps each piece monotone.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (d[i] == 0.f) {
                m[i] = m[i + 1] = 0.f;
                continue;
            }
            // Limits the tangents to a circle of radius 3 relative to the piece's slope. Points
            // (0, 0), (0.5, 0.1), (1, 1) have slopes 0.2 and 1.8, so the first piece has a = 1, b
            // = 5, h = 26, and its tangents shrink from 0.2 and 1 to about 0.118 and 0.588.
            float a = m[i] / d[i], b = m[i + 1] / d[i], h = a * a + b * b;
            if (h > 9.f) {
                float t = 3.f / std::sqrt(h);
                m[i] = t * a * d[i];
                m[i + 1] = t * b * d[i];
            }
        }
        // Taken after the limiting, so the straight extensions beyond the end points continue with
        // the curve's own end slopes.
        x0 = p.front().first; y0 = p.front().second; slope0 = m[0];
        x1 = p.back().first; y1 = p.back().second; slope1 = m[n - 1];
        lut.resize(kSize + 1);
        std::size_t seg = 0;
        for (int i = 0; i <= kSize; ++i) {
            float x = float(i) / kSize;
            if (x <= x0) { lut[i] = y0 + slope0 * (x - x0); continue; }
            if (x >= x1) { lut[i] = y1 + slope1 * (x - x1); continue; }
            // x only grows over the loop, so seg moves forward and is not searched anew for each
            // sample.
            while (seg + 2 < n && x > p[seg + 1].first)
                ++seg;
            float h = p[seg + 1].first - p[seg].first, t = (x - p[seg].first) / h;
            float t2 = t * t, t3 = t2 * t;
            lut[i] = (2 * t3 - 3 * t2 + 1) * p[seg].second + (t3 - 2 * t2 + t) * h * m[seg]
                + (-2 * t3 + 3 * t2) * p[seg + 1].second + (t3 - t2) * h * m[seg + 1];
        }
    }

    float operator()(float v) const
    {
        // The negated test also catches NaN, which becomes 0. Negative values follow the line
        // through the first point.
        if (!(v >= 0.f))
            return v < 0.f ? y0 + slope0 * (v - x0) : 0.f;
        // Values above 1 are extended, not clipped: with the end point (1, 1) and slope 1.8, an
        // input of 1.5 gives 1.9.
        if (v >= 1.f)
            return x1 >= 1.f ? lut[kSize] + slope1 * (v - 1.f) : y1 + slope1 * (v - x1);
        float f = v * kSize;
        // v is below 1 here, so i is at most 4095 and i + 1 stays within the kSize + 1 samples.
        int i = int(f);
        float t = f - i;
        return lut[i] + (lut[i + 1] - lut[i]) * t;
    }
};

} // namespace

bool ToneCurveEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    auto points = controlPoints();
    const float amount = parameterValue(0);
    // The output still has to be filled when there is nothing to apply, so the pixels are copied
    // through.
    if (points.empty() || amount == 0.f)
        return pointwise(input, inRect, output, outRect, context, [](const PixelRGBf& p) { return p; });
    const CurveTable curve(points);
    return pointwise(input, inRect, output, outRect, context, [&](const PixelRGBf& p) {
        PixelRGBf c {curve(p.r), curve(p.g), curve(p.b)};
        // Blends between the original and the curved colour; an amount of 0.5 lands halfway.
        return p + (c - p) * amount;
    });
}

} // namespace kord
