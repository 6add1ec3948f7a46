/*
 * Corrects a picture for its lens by resampling it about the centre, scaling its light by radius
 * and taking the colour out of fringes. The effect turns parameter values into settings, and
 * makeLensModel joins these with the image's lens profile and the cached red and blue scales into
 * one LensModel. Margin, identity test, render and row kernel are all derived from that model, so
 * they have to agree on it. renderLens then picks a path: copy, gain alone, warp alone, or a
 * temporary picture that defringe reads.
 */
#include "engine/effects/LensCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kord {

using namespace effects;

namespace {

// Distortion 100 moves a corner by this fraction of the half diagonal.
constexpr float kMaxDistortion = 0.25f;
// Fringes are looked for this far (in half diagonals) around each pixel.
constexpr float kFringeReach = 0.0012f;

struct Frame {
    float cx, cy, f, invF2;
    _Rect<int> picture;
};

// The centre and f come from the unrounded scaled size, while picture is rounded to whole pixels.
// A 3200 x 2400 canvas at scale 0.5 gives cx = 800, cy = 600 and f = 1000. The floor of 1e-3 keeps
// invF2 finite for an empty canvas.
Frame frameOf(const EffectRenderContext& context)
{
    const float s = context.scale;
    const float w = float(context.canvasSize.width), h = float(context.canvasSize.height);
    const float f = std::max(0.5f * std::hypot(w, h) * s, 1e-3f);
    return {0.5f * w * s, 0.5f * h * s, f, 1.f / (f * f), renderPictureRect(context)};
}

// At least 1, so that small previews still compare a pixel with its neighbours: f = 1000 gives
// 1.2, rounded to 1, and f = 3606 gives 4.3, rounded to 4.
int fringeRadius(const EffectRenderContext& context)
{
    return std::max(1, int(std::lround(kFringeReach * frameOf(context).f)));
}

// Bilinear reads at index coordinates (x, y); 0 outside the picture. The neighbours are
// clamped to the input, which holds every position the margin allows.
struct Sampler {
    const PixelRGBf* base;
    std::size_t stride;
    int x0, y0, x1, y1; // last column and row that have a right or lower neighbour: x1 - 1, y1 - 1
    float minX, minY, maxX, maxY; // the picture in index coordinates

    // Index coordinates put pixel centres on whole numbers, so the picture's edges lie half a
    // pixel beyond its first and last index. The region's bounds limit memory reads; the picture's
    // bounds decide what is black.
    Sampler(const InputRegion& region, const _Rect<int>& pic)
        : base(region.at(region.rect().x, region.rect().y)), stride(std::size_t(region.image().width())),
          x0(region.rect().x), y0(region.rect().y), x1(region.rect().right() - 1), y1(region.rect().bottom() - 1),
          minX(float(pic.x) - 0.5f), minY(float(pic.y) - 0.5f), maxX(float(pic.right()) - 0.5f),
          maxY(float(pic.bottom()) - 0.5f)
    {
    }
    // NaN fails these comparisons, so such a coordinate reads as 0 and is not converted to an
    // integer.
    bool inside(float x, float y) const { return x >= minX && y >= minY && x <= maxX && y <= maxY; }

    // The four neighbours of (x, y) and the weights between them.
    struct Taps {
        const PixelRGBf *a, *b, *c, *d;
        float tx, ty;
    };
    // Needs a position that passed inside(). At x = -0.5 the shift gives ix = -1 and tx = 0.5; in
    // a region starting at column 0 both columns clamp to 0, so the outer half pixel repeats the
    // edge value.
    Taps taps(float x, float y) const
    {
        // Inside the picture x, y > -1: truncation after a shift is the floor.
        const int ix = int(x + 1.f) - 1, iy = int(y + 1.f) - 1;
        Taps t;
        t.tx = x - float(ix);
        t.ty = y - float(iy);
        if (ix >= x0 && ix < x1 && iy >= y0 && iy < y1) {
            t.a = base + std::size_t(iy - y0) * stride + std::size_t(ix - x0);
            t.b = t.a + 1;
            t.c = t.a + stride;
            t.d = t.c + 1;
            return t;
        }
        const int xa = std::clamp(ix, x0, x1) - x0, xb = std::clamp(ix + 1, x0, x1) - x0;
        const std::size_t ya = std::size_t(std::clamp(iy, y0, y1) - y0) * stride;
        const std::size_t yb = std::size_t(std::clamp(iy + 1, y0, y1) - y0) * stride;
        t.a = base + ya + xa;
        t.b = base + ya + xb;
        t.c = base + yb + xa;
        t.d = base + yb + xb;
        return t;
    }
    template<int Channel>
    float channel(float x, float y) const
    {
        if (!inside(x, y))
            return 0.f;
        const Taps t = taps(x, y);
        const float a = (&t.a->r)[Channel], b = (&t.b->r)[Channel], c = (&t.c->r)[Channel], d = (&t.d->r)[Channel];
        const float top = a + (b - a) * t.tx, bottom = c + (d - c) * t.tx;
        return top + (bottom - top) * t.ty;
    }
    PixelRGBf pixel(float x, float y) const
    {
        if (!inside(x, y))
            return {0.f, 0.f, 0.f};
        const int ix = int(x + 1.f) - 1, iy = int(y + 1.f) - 1;
        // One column stricter than taps(): the load at c + 3 also touches the red of pixel ix + 2,
        // which at the end of the last row could lie past the image's memory.
        if (ix >= x0 && ix + 2 <= x1 && iy >= y0 && iy < y1) {
            // Four lanes per pixel; the fourth reads the next pixel's red and is dropped.
            const float tx = x - float(ix), ty = y - float(iy);
            const float* a = &(base + std::size_t(iy - y0) * stride + std::size_t(ix - x0))->r;
            const float* c = a + 3 * stride;
            const Float4 va = load4(a), vb = load4(a + 3), vc = load4(c), vd = load4(c + 3);
            const Float4 top = va + (vb - va) * tx, bottom = vc + (vd - vc) * tx;
            const Float4 v = top + (bottom - top) * ty;
            return {v[0], v[1], v[2]};
        }
        const Taps t = taps(x, y);
        const PixelRGBf top = *t.a + (*t.b - *t.a) * t.tx, bottom = *t.c + (*t.d - *t.c) * t.tx;
        return top + (bottom - top) * t.ty;
    }
};

// The geometric part over `rect`, with the gain, into `dst` (which holds `rect`).
bool warp(const LensModel& m, const Frame& fr, const InputRegion& in, const OutputRegion& dst, const _Rect<int>& rect,
    const InterruptionFlag* flag)
{
    const Sampler sampler(in, fr.picture);
    const bool light = m.changesLight(), split = m.scaleR != 1.f || m.scaleB != 1.f;
    const LensGainTable gain(m);
    const float k1 = m.k1, k2 = m.k2, k3 = m.k3, cx = fr.cx, cy = fr.cy, invF2 = fr.invF2;
    return parallelRows(
        rect.height, [&](int b0, int b1) {
            // Per row: the distortion factor of every pixel (a loop that vectorises), then the reads.
            std::vector<float> factors(std::size_t(rect.width)), radii(std::size_t(rect.width));
            for (int y = rect.y + b0; y < rect.y + b1; ++y) {
                PixelRGBf* d = dst.at(rect.x, y);
                const float py = float(y) + 0.5f - cy;
                const float py2 = py * py;
                float* kf = factors.data();
                float* rr = radii.data();
                for (int i = 0; i < rect.width; ++i) {
                    const float px = float(rect.x + i) + 0.5f - cx;
                    const float r2 = (px * px + py2) * invF2;
                    rr[i] = r2;
                    // Horner form of LensModel::distortionFactor written out, so the two have to
                    // change together. With k1 = -0.25 a corner (r2 = 1) gets 0.75 and reads its
                    // source a quarter of the half diagonal nearer the centre.
                    kf[i] = 1.f + r2 * (k1 + r2 * (k2 + r2 * k3));
                }
                for (int i = 0; i < rect.width; ++i) {
                    const float px = float(rect.x + i) + 0.5f - cx;
                    const float k = kf[i], r2 = rr[i];
                    // The factor scales the pixel centre's offset from the picture's centre; the
                    // final -0.5 turns the result back into index coordinates.
                    const float gx = cx + px * k - 0.5f, gy = cy + py * k - 0.5f;
                    PixelRGBf p;
                    if (split) {
                        p.r = sampler.channel<0>(fr.cx + px * k * m.scaleR - 0.5f, fr.cy + py * k * m.scaleR - 0.5f);
                        p.g = sampler.channel<1>(gx, gy);
                        p.b = sampler.channel<2>(fr.cx + px * k * m.scaleB - 0.5f, fr.cy + py * k * m.scaleB - 0.5f);
                    } else {
                        p = sampler.pixel(gx, gy);
                    }
                    // Falloff belongs to the place in the source where the light was recorded, so
                    // the gain is taken at the squared source radius: k = 0.75 at a corner gives
                    // 0.5625. The channels share green's radius, so the gain adds no colour.
                    if (light)
                        p = p * gain(r2 * k * k);
                    d[i] = p;
                }
            }
        },
        flag, 8);
}

// Light falloff alone, pixel by pixel.
void applyGain(const LensGainTable& gain, const Frame& fr, const PixelRGBf* in, PixelRGBf* out, int count, int x, int y)
{
    // Takes the output radius for the source radius, which holds because callers come here only
    // with models that move no pixels.
    const float py = float(y) + 0.5f - fr.cy;
    for (int i = 0; i < count; ++i) {
        const float px = float(x + i) + 0.5f - fr.cx;
        const float g = gain((px * px + py * py) * fr.invF2);
        out[i] = {in[i].r * g, in[i].g * g, in[i].b * g};
    }
}

// Purple and green fringes next to strong edges lose their colour (the luminance stays).
bool defringe(const ImageDataRGB& src, const _Rect<int>& srcRect, const OutputRegion& out, const _Rect<int>& outRect,
    int radius, const InterruptionFlag* flag)
{
    // The first pass finds each row's minimum and maximum luminance, the second their extremes
    // over the rows around y; together they give a square window of 2 * radius + 1 pixels, cut at
    // the borders. The buffers are indexed from srcRect's corner, and outRect has to lie inside
    // srcRect.
    const int w = srcRect.width, h = srcRect.height;
    // Left uninitialised: the bands below write every value (and touch their pages in parallel).
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::unique_ptr<float[]> maxBuffer(new float[n]), minBuffer(new float[n]);
    float* const maxData = maxBuffer.get();
    float* const minData = minBuffer.get();
    if (!parallelRows(
            h, [&](int y0, int y1) {
                std::vector<float> lum(static_cast<std::size_t>(w));
                float* l = lum.data();
                for (int y = y0; y < y1; ++y) {
                    const PixelRGBf* s = src.row(y);
                    for (int x = 0; x < w; ++x)
                        l[x] = std::max(0.f, luminance(s[x]));
                    float* mx = maxData + std::size_t(y) * w;
                    float* mn = minData + std::size_t(y) * w;
                    std::copy(l, l + w, mx);
                    std::copy(l, l + w, mn);
                    // The window [x - radius, x + radius] within the row, one offset at a time.
                    for (int k = 1; k <= radius && k < w; ++k) {
                        // Compares with the untouched values in l; reading back from mx or mn
                        // would let the window grow beyond radius.
                        for (int x = 0; x < w - k; ++x) {
                            mx[x] = std::max(mx[x], l[x + k]);
                            mn[x] = std::min(mn[x], l[x + k]);
                        }
                        for (int x = k; x < w; ++x) {
                            mx[x] = std::max(mx[x], l[x - k]);
                            mn[x] = std::min(mn[x], l[x - k]);
                        }
                    }
                }
            },
            flag, 16))
        return false;
    const InputRegion in(src, srcRect);
    return parallelRows(
        outRect.height, [&](int b0, int b1) {
            std::vector<float> windowMax(std::size_t(outRect.width)), windowMin(std::size_t(outRect.width));
            const std::size_t column = std::size_t(outRect.x - srcRect.x);
            for (int y = outRect.y + b0; y < outRect.y + b1; ++y) {
                const PixelRGBf* s = in.at(outRect.x, y);
                PixelRGBf* d = out.at(outRect.x, y);
                const int ry0 = std::max(srcRect.y, y - radius) - srcRect.y, ry1 = std::min(srcRect.bottom() - 1, y + radius) - srcRect.y;
                // The rows' windows over the rows around y.
                float* wmx = windowMax.data();
                float* wmn = windowMin.data();
                std::copy_n(maxData + std::size_t(ry0) * w + column, outRect.width, wmx);
                std::copy_n(minData + std::size_t(ry0) * w + column, outRect.width, wmn);
                for (int yy = ry0 + 1; yy <= ry1; ++yy) {
                    const float* rmx = maxData + std::size_t(yy) * w + column;
                    const float* rmn = minData + std::size_t(yy) * w + column;
                    for (int i = 0; i < outRect.width; ++i) {
                        wmx[i] = std::max(wmx[i], rmx[i]);
                        wmn[i] = std::min(wmn[i], rmn[i]);
                    }
                }
                for (int i = 0; i < outRect.width; ++i) {
                    const float mx = wmx[i], mn = wmn[i];
                    const PixelRGBf p = s[i];
                    const float hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
                    const float chroma = hi - lo;
                    float weight = 0.f;
                    if (chroma > 1e-6f) {
                        // Purple needs red and blue above green, green has to exceed both. For
                        // (0.5, 0.2, 0.6) purple is 0.3 and chroma 0.4, so hue is clamped from 1.5
                        // to 1; a pure red gives 0 and keeps its colour.
                        const float purple = std::min(p.r, p.b) - p.g, green = p.g - std::max(p.r, p.b);
                        const float hue = std::clamp(2.f * std::max(purple, green) / chroma, 0.f, 1.f);
                        // Fringes lie beside a much brighter edge: a purple or green detail of
                        // its own (the brightest thing around) keeps its colour.
                        const float contrast = (mx - mn) / (mx + 1e-4f);
                        // Luminance 0.25 beside a maximum of 1 gives about 4 and the full factor,
                        // while the brightest pixel of its window has a ratio near 1 and gets 0.
                        // The small constant avoids dividing by 0 at black.
                        const float brighter = mx / (std::max(0.f, luminance(p)) + 1e-4f);
                        weight = hue * smoothstep(0.25f, 0.6f, contrast) * smoothstep(1.5f, 3.f, brighter);
                    }
                    if (weight > 0.f) {
                        const float l = luminance(p);
                        d[i] = {p.r + (l - p.r) * weight, p.g + (l - p.g) * weight, p.b + (l - p.b) * weight};
                    } else {
                        d[i] = p;
                    }
                }
            }
        },
        flag, 8);
}

} // namespace

namespace effects {

// The profile's part divides by the falloff: v1 = -0.5 gives 1 / 0.5 = 2 at a corner. The floor of
// 0.05 limits that part to 20 times, also where the polynomial reaches 0 or turns negative.
float LensModel::gain(float r2) const
{
    float g = 1.f;
    if (v1 != 0.f || v2 != 0.f || v3 != 0.f)
        g = 1.f / std::max(0.05f, 1.f + r2 * (v1 + r2 * (v2 + r2 * v3)));
    if (vignetteStops != 0.f)
        g *= fastExp2(vignetteStops * smoothstep(vignetteStart, 1.f, std::sqrt(r2)));
    return g;
}

// Tries 257 radii up to slightly beyond the corner, because the polynomial may peak on the way
// there. With k1 = -0.25 alone the largest shift is at r = 1.02: 1.02 * 0.2601, about 0.265.
float LensModel::maxShift() const
{
    float worst = 0.f;
    for (int i = 0; i <= 256; ++i) {
        const float r = 1.02f * float(i) / 256.f, k = distortionFactor(r * r);
        for (float s : {1.f, scaleR, scaleB})
            worst = std::max(worst, r * std::fabs(k * s - 1.f));
    }
    return worst;
}

_Rect<int> renderPictureRect(const EffectRenderContext& context)
{
    return {0, 0, std::max(1, int(std::lround(context.canvasSize.width * double(context.scale)))),
        std::max(1, int(std::lround(context.canvasSize.height * double(context.scale))))};
}

// Takes green's radial slope at strong edges, reads red and blue at positions stretched by a trial
// scale, and keeps the scale where the slopes agree best. The result multiplies source positions,
// as scaleR and scaleB do in warp.
ChannelScales estimateLateralAberration(const ImageDataRGB& picture)
{
    const int w = picture.width(), h = picture.height();
    ChannelScales none;
    if (w < 16 || h < 16)
        return none;
    const float cx = 0.5f * w, cy = 0.5f * h, f = 0.5f * std::hypot(float(w), float(h));
    auto value = [&](int c, float x, float y) {
        x = std::clamp(x, 0.f, float(w - 1));
        y = std::clamp(y, 0.f, float(h - 1));
        const int ix = std::min(int(x), w - 2), iy = std::min(int(y), h - 2);
        const float tx = x - ix, ty = y - iy;
        auto at = [&](int xx, int yy) { return (&picture.at(xx, yy).r)[c]; };
        const float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
        const float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
        return a + (b - a) * ty;
    };
    // Edge points of the outer picture with their radial direction and green's radial slope.
    struct Point {
        float x, y, ux, uy, green;
    };
    std::vector<Point> points;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const float px = x + 0.5f - cx, py = y + 0.5f - cy, r = std::hypot(px, py);
            // The displacement grows with the radius, r * (s - 1), so edges near the centre say
            // little about the scale.
            if (r < 0.3f * f)
                continue;
            const float ux = px / r, uy = py / r;
            const float gx = 0.5f * (picture.at(x + 1, y).g - picture.at(x - 1, y).g);
            const float gy = 0.5f * (picture.at(x, y + 1).g - picture.at(x, y - 1).g);
            const float g = gx * ux + gy * uy;
            if (std::fabs(g) > 0.02f)
                points.push_back({x + 0.5f - cx, y + 0.5f - cy, ux, uy, g});
        }
    if (points.size() < 200)
        return none;
    // The strongest edges, at most 60000 of them, spread over the picture.
    if (points.size() > 60000) {
        std::vector<float> mags(points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            mags[i] = std::fabs(points[i].green);
        std::nth_element(mags.begin(), mags.begin() + std::ptrdiff_t(mags.size() - 60000), mags.end());
        const float threshold = mags[mags.size() - 60000];
        std::erase_if(points, [&](const Point& p) { return std::fabs(p.green) < threshold; });
    }
    // The scan covers 0.996 to 1.004 in 33 trials. In a 1536 x 1024 picture the half diagonal is
    // 923 pixels, so the ends stand for about 3.7 pixels at a corner and one step for about 0.23.
    constexpr int kSteps = 16;
    constexpr float kStep = 2.5e-4f;
    auto correlation = [&](int c, float s) {
        double sab = 0, saa = 0, sbb = 0;
        for (const Point& p : points) {
            const float x = cx + p.x * s - 0.5f, y = cy + p.y * s - 0.5f;
            const float slope = 0.5f * (value(c, x + p.ux, y + p.uy) - value(c, x - p.ux, y - p.uy));
            sab += double(slope) * p.green;
            saa += double(slope) * slope;
            sbb += double(p.green) * p.green;
        }
        // Normalising makes the score independent of the channel's strength; slopes opposite to
        // green's count against it.
        return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
    };
    auto best = [&](int c) {
        std::vector<double> rho(2 * kSteps + 1);
        for (int i = 0; i <= 2 * kSteps; ++i)
            rho[std::size_t(i)] = correlation(c, 1.f + float(i - kSteps) * kStep);
        const int top = int(std::max_element(rho.begin(), rho.end()) - rho.begin());
        // A peak at either end may lie outside the scan and lacks a neighbour for the fit below. A
        // flat channel ends here too: its scores are all 0, and max_element returns the first,
        // index 0.
        if (top == 0 || top == 2 * kSteps || rho[std::size_t(top)] < 0.5)
            return 1.f;
        const double a = rho[std::size_t(top - 1)], b = rho[std::size_t(top)], d = rho[std::size_t(top + 1)];
        const double denom = a - 2 * b + d;
        // Vertex of the parabola through the three scores, in steps from the peak. Scores 0.8, 0.9
        // and 0.85 give 0.5 * -0.05 / -0.15 = 0.17; with top = 20 the scale becomes 1 + 4.17 *
        // 0.00025, about 1.00104.
        const double offset = denom < 0 ? 0.5 * (a - d) / denom : 0.0;
        return 1.f + (float(top - kSteps) + float(std::clamp(offset, -0.5, 0.5))) * kStep;
    };
    return {best(0), best(2)};
}

ChannelScales AberrationCache::scalesFor(const std::shared_ptr<Image>& image)
{
    // Held through the estimate, so that threads asking at the same time wait for one result
    // instead of each computing it.
    std::lock_guard lock(m_mutex);
    // The weak pointer does not keep the image alive. Once the image is gone it locks to null, so
    // a new image at the same address is not mistaken for the old one.
    if (m_valid && m_image.lock() == image)
        return m_scales;
    // Resetting first means that an empty image or a failed read leaves 1, 1, and that result is
    // cached as well.
    m_scales = {};
    if (image && !image->isEmpty()) {
        // Fitted to 1536 pixels: aberrations of a few pixels at full size stay measurable.
        const _Size<int> size = image->size();
        // 6000 x 4000 pixels give s = 0.256 and 1536 x 1024. The scales are ratios about the
        // centre, so they also apply at other sizes.
        const float s = std::min(1.f, 1536.f / float(std::max(size.width, size.height)));
        auto data = s < 1.f ? image->imageData({std::max(16, int(std::lround(size.width * s))),
                                                   std::max(16, int(std::lround(size.height * s)))},
                        {}, true)
                            : image->imageData();
        if (data)
            m_scales = estimateLateralAberration(*data);
    }
    m_image = image;
    m_valid = true;
    return m_scales;
}

LensModel makeLensModel(const LensSettings& settings, const std::shared_ptr<EffectParametersContext>& context,
    AberrationCache* cache)
{
    LensModel m;
    m.k1 = -kMaxDistortion * settings.distortion / 100.f;
    const std::shared_ptr<Image> image = context ? context->originalImage : nullptr;
    if (settings.autoCorrection && image) {
        const auto& lens = image->exif().lensCorrection;
        if (lens && lens->mapper1) {
            // The profile adds to the manual distortion instead of replacing it, and coefficients
            // absent from a short list count as 0.
            const auto& c = lens->mapper1->coefficients;
            m.k1 += c.size() > 0 ? c[0] : 0.f;
            m.k2 += c.size() > 1 ? c[1] : 0.f;
            m.k3 += c.size() > 2 ? c[2] : 0.f;
        }
        if (lens && lens->mapper2) {
            const auto& c = lens->mapper2->coefficients;
            m.v1 = c.size() > 0 ? c[0] : 0.f;
            m.v2 = c.size() > 1 ? c[1] : 0.f;
            m.v3 = c.size() > 2 ? c[2] : 0.f;
        }
    }
    if (settings.chromaticAberration && image && cache) {
        const ChannelScales s = cache->scalesFor(image);
        m.scaleR = s.red;
        m.scaleB = s.blue;
    }
    m.vignetteStops = settings.vignette / 100.f;
    m.vignetteStart = 0.9f * std::clamp(settings.midpoint, 0.f, 100.f) / 100.f;
    m.defringe = settings.defringe;
    // One NaN or infinite coefficient would spread to the positions or gains of nearly the whole
    // picture, so it is dropped and the others stay.
    for (float* v : {&m.k1, &m.k2, &m.k3, &m.v1, &m.v2, &m.v3})
        if (!std::isfinite(*v))
            *v = 0.f;
    return m;
}

// The parts add up because defringe reads pixels around the output, and these are warped in turn.
// With f = 1000 and k1 = -0.25 the shift of 265.3 rounds up to 266; 2 more leave room for the
// bilinear neighbours, and a fringe radius of 1 makes 269.
int lensMargin(const LensModel& model, const EffectRenderContext& context)
{
    if (!model.movesPixels() && !model.defringe)
        return 0;
    int m = model.movesPixels() ? int(std::ceil(model.maxShift() * frameOf(context).f)) + 2 : 0;
    if (model.defringe)
        m += fringeRadius(context);
    return m;
}

bool renderLens(const LensModel& model, const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context)
{
    const RenderRegions r = preflight(input, inRect, output, outRect);
    const Frame fr = frameOf(context);
    if (model.isIdentity())
        return copyThrough(input, inRect, output, outRect, context);
    const LensGainTable gain(model);
    if (!model.movesPixels() && !model.defringe) {
        return parallelRows(
            outRect.height, [&](int y0, int y1) {
                for (int y = outRect.y + y0; y < outRect.y + y1; ++y)
                    applyGain(gain, fr, r.in.at(outRect.x, y), r.out.at(outRect.x, y), outRect.width, outRect.x, y);
            },
            context.flag, 8);
    }
    if (!model.defringe)
        return warp(model, fr, r.in, r.out, outRect, context.flag);
    // Fringes are judged on the corrected picture, around the output.
    const _Rect<int> mid = outRect.outset(fringeRadius(context)).intersected(inRect).intersected(fr.picture);
    // mid stops at the picture because warp writes black outside it, and black in the window would
    // look like a strong edge. It stops at inRect because unmoved pixels are read at their own
    // position.
    auto tmp = allocateImage(mid.size(), input.colorProfileType());
    const OutputRegion tmpRegion(*tmp, mid);
    if (model.movesPixels()) {
        if (!warp(model, fr, r.in, tmpRegion, mid, context.flag))
            return false;
    } else if (!parallelRows(
                   mid.height, [&](int y0, int y1) {
                       for (int y = mid.y + y0; y < mid.y + y1; ++y) {
                           if (model.changesLight())
                               applyGain(gain, fr, r.in.at(mid.x, y), tmpRegion.at(mid.x, y), mid.width, mid.x, y);
                           else
                               std::memcpy(tmpRegion.at(mid.x, y), r.in.at(mid.x, y), sizeof(PixelRGBf) * std::size_t(mid.width));
                       }
                   },
                   context.flag, 8)) {
        return false;
    }
    return defringe(*tmp, mid, r.out, outRect, fringeRadius(context), context.flag);
}

} // namespace effects

const std::vector<ParameterDescription>& LensCorrectionEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        // Switches: the catalogue's check boxes write 0 and 10.
        {.id = "DefringeOn", .min = 0.f, .max = 10.f},
        {.id = "ChromaticAberrationOn", .min = 0.f, .max = 10.f},
        {.id = "AutoLensCorrectionOn", .min = 0.f, .max = 10.f},
        {.id = "Distortion", .min = -100.f, .max = 100.f},
        {.id = "Vignette", .min = -100.f, .max = 100.f},
        {.id = "Vignette Midpoint", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
    };
    return table;
}

// Filled by position, so the order has to follow the fields of LensSettings; swapping two switches
// would still compile.
LensSettings LensCorrectionEffect::settings() const
{
    return {value("DefringeOn") > 0.f, value("ChromaticAberrationOn") > 0.f, value("AutoLensCorrectionOn") > 0.f,
        value("Distortion"), value("Vignette"), value("Vignette Midpoint")};
}

LensModel LensCorrectionEffect::model() const
{
    return makeLensModel(settings(), m_context, m_cache.get());
}

bool LensCorrectionEffect::isIdentity() const
{
    // Neutral settings are tested first, which avoids building a model and perhaps estimating
    // aberrations. The second test catches switches that find nothing to do, such as automatic
    // correction without a lens profile.
    return settings().isNeutral() || model().isIdentity();
}

int LensCorrectionEffect::margin(const EffectRenderContext& context) const
{
    return lensMargin(model(), context);
}

bool LensCorrectionEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    return renderLens(model(), input, inRect, output, outRect, context);
}

std::unique_ptr<PixelKernel> LensCorrectionEffect::pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const
{
    const LensModel m = model();
    if (m.movesPixels() || m.defringe)
        return nullptr;
    if (!m.changesLight())
        return copyKernel();
    // The table keeps a bare pointer to its model for radii beyond its range, so the kernel shares
    // ownership of both; the local m is gone once this function returns.
    auto model = std::make_shared<const LensModel>(m);
    auto gain = std::make_shared<const LensGainTable>(*model);
    return rowKernel([model, gain, fr = frameOf(context)](const PixelRGBf* in, PixelRGBf* out, int count, int x, int y) {
        applyGain(*gain, fr, in, out, count, x, y);
    });
}

} // namespace kord
