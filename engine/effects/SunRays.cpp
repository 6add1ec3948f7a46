/*
 * Adds light streaks that radiate from a sun position, computed on a coarse grid and blended over
 * the full-resolution picture. render() runs three passes in strict order: it reduces the input to
 * a grid of bright areas, gathers that light for each cell along the line to the sun, then
 * interpolates the gathered grid and adds it, tinted, to every output pixel. The second pass reads
 * light cells far from its own row, so the first must be complete before it starts. Grid positions
 * derive from absolute render coordinates, which keeps separately rendered regions consistent.
 */
#include "engine/effects/SunRays.h"

#include "engine/effects/PictureFrame.h"

#include <cstdint>

namespace kord {

using namespace effects;

const std::vector<ParameterDescription>& SunLightRaysEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "X", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Y", .min = 0.f, .max = 100.f, .defaultValue = 25.f},
        {.id = "Amount", .min = 0.f, .max = 100.f},
        {.id = "Length", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Number", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Warmth", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
    };
    return table;
}

namespace {

constexpr int kGridSide = 320; // cells along the longer side
constexpr int kSteps = 48; // samples along each line to the sun

struct Grid {
    int w = 1, h = 1;
    std::vector<float> v;
    float at(int x, int y) const { return v[std::size_t(y) * w + x]; }
    // Bilinear read at cell coordinates (cell centres at i + 0.5); `outside` beyond the grid.
    float sample(float x, float y, float outside) const
    {
        x -= 0.5f;
        y -= 0.5f;
        // After the half-cell shift this accepts the grid's full extent, 0 to w in the caller's
        // coordinates, and the clamps below stretch the edge cells over the outer half cell. The
        // negated test also sends NaN to `outside`.
        if (!(x >= -0.5f && y >= -0.5f && x <= float(w) - 0.5f && y <= float(h) - 0.5f))
            return outside;
        x = std::clamp(x, 0.f, float(w - 1));
        y = std::clamp(y, 0.f, float(h - 1));
        const int x0 = std::min(int(x), w - 1), y0 = std::min(int(y), h - 1);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const float fx = x - float(x0), fy = y - float(y0);
        const float a = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
        const float b = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
        return a + (b - a) * fy;
    }
};

// A smooth periodic pattern of `n` lobes of random strength around the circle.
float rayPattern(float angle, int n)
{
    // No lobes means an even glow at full strength; otherwise the result stays between 0.25 and 1,
    // so the gaps between rays are dimmed but not black.
    if (n <= 0)
        return 1.f;
    auto strength = [n](int i) {
        // The double modulo wraps lobe n back onto lobe 0, so the pattern has no seam at the full
        // turn, and it accepts negative indices. The strength is a pure hash of the index, so
        // repeated renders give the same rays.
        std::uint32_t k = std::uint32_t((i % n + n) % n) * 2654435761u + 0x9e3779b9u;
        k ^= k >> 15;
        k *= 2246822519u;
        k ^= k >> 13;
        return float(k & 0xffff) / 65535.f;
    };
    const float t = angle / 6.2831853f * float(n);
    const float fl = std::floor(t), f = t - fl;
    const float s = f * f * (3.f - 2.f * f);
    const float a = strength(int(fl)), b = strength(int(fl) + 1);
    return 0.25f + 0.75f * (a + (b - a) * s);
}

} // namespace

int SunLightRaysEffect::margin(const EffectRenderContext& context) const
{
    if (isIdentity())
        return 0;
    const float w = float(context.canvasSize.width) * context.scale, h = float(context.canvasSize.height) * context.scale;
    // Width plus height exceeds either side, so growing any output rectangle by it covers the
    // whole picture: a 6000 x 4000 canvas at scale 0.5 gives 5001.
    return int(std::ceil(w + h)) + 1;
}

bool SunLightRaysEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const RenderRegions r = preflight(input, inRect, output, outRect);
    if (isIdentity())
        return copyThrough(input, inRect, output, outRect, context);
    const float pw = std::max(float(context.canvasSize.width) * context.scale, 1.f);
    const float ph = std::max(float(context.canvasSize.height) * context.scale, 1.f);
    Grid light, rays;
    const float longer = std::max(context.canvasSize.width, context.canvasSize.height);
    // A 6000 x 4000 canvas gives 320 x 213 cells. The floor of 1 keeps very narrow pictures from
    // losing a whole dimension.
    light.w = rays.w = std::max(1, int(std::lround(kGridSide * context.canvasSize.width / std::max(longer, 1.f))));
    light.h = rays.h = std::max(1, int(std::lround(kGridSide * context.canvasSize.height / std::max(longer, 1.f))));
    const float cellX = pw / float(light.w), cellY = ph / float(light.h);

    // Light of each cell: how bright (in display terms) the mean luminance of its pixels is;
    // a cell smaller than a pixel reads the picture at its centre.
    light.v.assign(std::size_t(light.w) * light.h, 0.f);
    auto pixelAt = [&](float fx, float fy) {
        const int x = std::clamp(int(fx), inRect.x, inRect.right() - 1), y = std::clamp(int(fy), inRect.y, inRect.bottom() - 1);
        return luminance(*r.in.at(x, y));
    };
    const bool done = parallelRows(
        light.h, [&](int c0, int c1) {
            for (int cy = c0; cy < c1; ++cy) {
                // A pixel belongs to the cell that holds its centre. With cellY = 2.5, cell 0
                // takes rows 0 and 1 and cell 1 takes rows 2 to 4; one cell's end is the next
                // one's start, so no row is skipped or counted twice.
                const int y0 = std::max(int(std::ceil(cy * cellY - 0.5f)), inRect.y);
                const int y1 = std::min(int(std::ceil((cy + 1) * cellY - 0.5f)), inRect.bottom());
                for (int cx = 0; cx < light.w; ++cx) {
                    const int x0 = std::max(int(std::ceil(cx * cellX - 0.5f)), inRect.x);
                    const int x1 = std::min(int(std::ceil((cx + 1) * cellX - 0.5f)), inRect.right());
                    double sum = 0;
                    for (int y = y0; y < y1; ++y) {
                        const PixelRGBf* row = r.in.at(0, y);
                        for (int x = x0; x < x1; ++x)
                            sum += luminance(row[x]);
                    }
                    // Each extent is clamped separately, because for a cell outside the input two
                    // negative extents would multiply to a positive count.
                    const int count = std::max(0, x1 - x0) * std::max(0, y1 - y0);
                    const float mean = count > 0 ? float(sum / count) : pixelAt((cx + 0.5f) * cellX, (cy + 0.5f) * cellY);
                    // Encoded values up to 0.55 cast no light, 0.75 casts half and 0.95 or more
                    // casts all of it.
                    light.v[std::size_t(cy) * light.w + cx] = smoothstep(0.55f, 0.95f, encodeGamma(std::max(mean, 0.f)));
                }
            }
        },
        context.flag, 4);
    if (!done)
        return false;

    // Rays of each cell: light gathered along the line to the sun, fading with distance.
    // The sun is placed in the shown picture; the grid covers the render canvas.
    const PictureFrame frame(context);
    const _Point<float> sun = frame.toRender.apply({value("X") / 100.f * frame.width, value("Y") / 100.f * frame.height});
    const float toGridX = float(rays.w) / pw, toGridY = float(rays.h) / ph;
    const float sunX = sun.x * toGridX, sunY = sun.y * toGridY;
    // In cells, as a share of the grid's diagonal: 5 percent at Length 0, 42.5 at 50 and 80 at
    // 100. It never reaches 0, so the divisions by it below hold.
    const float reach = (0.05f + 0.75f * value("Length") / 100.f) * std::hypot(float(light.w), float(light.h));
    // Any setting above 0 gives at least 4 lobes: 50 makes 34 and 100 makes 64.
    const int count = value("Number") <= 0.f ? 0 : int(std::lround(4.f + value("Number") / 100.f * 60.f));
    rays.v.assign(light.v.size(), 0.f);
    if (!parallelRows(
            rays.h, [&](int c0, int c1) {
                for (int cy = c0; cy < c1; ++cy)
                    for (int cx = 0; cx < rays.w; ++cx) {
                        const float px = float(cx) + 0.5f, py = float(cy) + 0.5f;
                        const float dx = sunX - px, dy = sunY - py, dist = std::hypot(dx, dy);
                        const float step = dist / kSteps;
                        // The fall-off exp(-t dist / reach) at t = i / kSteps, one factor a step.
                        const float fade = std::exp(-step / reach);
                        float sum = 0.f, weight = 1.f;
                        // The samples run from just beyond the cell to the sun itself. Dark cells
                        // and points off the grid add nothing while the weight keeps falling,
                        // which is what leaves shadows behind obstacles.
                        for (int i = 1; i <= kSteps; ++i) {
                            const float t = float(i) / kSteps;
                            weight *= fade;
                            sum += light.sample(px + dx * t, py + dy * t, 0.f) * weight;
                        }
                        // Scaling by the step length turns the sum into an integral that stays
                        // below 1: a fully bright line as long as `reach` gives about 0.63.
                        const float glow = sum * step / reach;
                        // The angle is taken from the sun towards the cell, so all cells on one
                        // line out of the sun share a lobe strength and form a streak. Adding pi
                        // moves it to the 0 to 2 pi range.
                        rays.v[std::size_t(cy) * rays.w + cx] = glow * rayPattern(std::atan2(-dy, -dx) + 3.14159265f, count);
                    }
            },
            context.flag, 4))
        return false;

    const float amount = 1.5f * value("Amount") / 100.f, warmth = value("Warmth") / 100.f;
    const PixelRGBf colour {1.f, 1.f - 0.25f * warmth, 1.f - 0.6f * warmth};
    // Dividing by the colour's luminance gives the tint a luminance of `amount` at every Warmth,
    // so warming the rays does not dim them.
    const PixelRGBf tint = colour * (amount / luminance(colour));
    return parallelRows(
        outRect.height, [&](int y0, int y1) {
            // The rays of a row: the grid's two nearest rows blended, then read linearly across.
            std::vector<float> line(std::size_t(rays.w));
            for (int y = y0; y < y1; ++y) {
                const int ry = outRect.y + y;
                const PixelRGBf* s = r.in.at(outRect.x, ry);
                PixelRGBf* d = r.out.at(outRect.x, ry);
                const float gy = std::clamp((float(ry) + 0.5f) * toGridY - 0.5f, 0.f, float(rays.h - 1));
                const int ga = std::min(int(gy), rays.h - 1), gb = std::min(ga + 1, rays.h - 1);
                const float fy = gy - float(ga);
                // Blending the two grid rows once per output row leaves a single interpolation for
                // each pixel.
                for (int i = 0; i < rays.w; ++i)
                    line[std::size_t(i)] = rays.at(i, ga) + (rays.at(i, gb) - rays.at(i, ga)) * fy;
                for (int x = 0; x < outRect.width; ++x) {
                    const float gx = std::clamp((float(outRect.x + x) + 0.5f) * toGridX - 0.5f, 0.f, float(rays.w - 1));
                    const int xa = std::min(int(gx), rays.w - 1), xb = std::min(xa + 1, rays.w - 1);
                    const float g = line[std::size_t(xa)] + (line[std::size_t(xb)] - line[std::size_t(xa)]) * (gx - float(xa));
                    d[x] = s[x] + tint * g;
                }
            }
        },
        context.flag);
}

} // namespace kord
