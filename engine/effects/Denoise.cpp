/*
 * Removes noise by splitting root-encoded luminance and two colour-difference planes into oriented
 * bands, shrinking the coefficients that are no stronger than the expected noise, and summing what
 * is left. Both effect classes reduce their parameters to a DenoiseSettings and end in
 * renderDenoise, which cuts the output into tiles through forEachTile. For each tile the body
 * fills the channel planes, filterOriented calls back a shrink function for each band, and the
 * planes are decoded into the output. The shrink functions scale the user's strength by
 * orientedNoise, a table measured with the same filter code. The margin an effect reports and the
 * margin its tiles use come from the same BandLevels, so they have to change together.
 */
#include "engine/effects/Denoise.h"

#include <array>
#include <cstring>

namespace kord {

using namespace effects;

namespace effects {

// With 4 canvas levels, scale 1 gives offset 0 and 4 levels, scale 0.5 gives offset 1 and 3
// levels, and scale 1/16 gives none. Enlarging adds levels below the canvas ones: scale 2 gives
// offset -1 and 5 levels.
BandLevels bandLevels(float scale, int canvasLevels)
{
    BandLevels levels;
    // Written as a negation so that a NaN scale also ends here, with zero levels.
    if (!(scale > 0.f) || canvasLevels <= 0)
        return levels;
    levels.offset = std::log2(1.f / scale);
    const float count = float(canvasLevels) - levels.offset;
    // The small subtraction keeps rounding in log2 from adding a level when the count is whole, as
    // 3.0001 would become 4. The upper bound stops the margin, which doubles with each level, from
    // growing without limit at large scales.
    levels.count = std::clamp(int(std::ceil(count - 1e-3f)), 0, canvasLevels + 3);
    return levels;
}

// Planes only grow, so a smaller tile uses the front part of the larger buffers, packed with a
// stride of the new width. The size of a stands for b, tmp and the channels, which therefore have
// to be resized together with it. Old contents stay, and growth invalidates pointers taken
// earlier.
void BandPlanes::resize(int w, int h)
{
    width = w;
    height = h;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (a.size() < n) {
        a.resize(n);
        b.resize(n);
        tmp.resize(n);
        for (auto& c : channel)
            c.resize(n);
    }
}

// Leaves stale values in the plane, so a caller has to write it before reading it.
float* BandPlanes::plane(std::vector<float>& v)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    if (v.size() < n)
        v.resize(n);
    return v.data();
}

// Since tmp holds the result of the horizontal pass, neither src nor dst may be tmp, while src and
// dst may be the same plane.
void BandPlanes::smooth(const float* src, float* dst, int step)
{
    smoothX(src, tmp.data(), step);
    smoothY(tmp.data(), dst, step);
}

// Weights 1, 4, 6, 4, 1 over 16 sum to one, so a flat area keeps its value. The samples lie step
// pixels apart, and src has to differ from dst because later pixels still read earlier ones.
void BandPlanes::smoothX(const float* src, float* dst, int step)
{
    const int w = width, h = height, s2 = 2 * step;
    auto at = [&](const float* row, int x) { return row[std::clamp(x, 0, w - 1)]; };
    auto edge = [&](const float* s, int x) {
        return (at(s, x - s2) + at(s, x + s2) + 4.f * (at(s, x - step) + at(s, x + step)) + 6.f * s[x]) * (1.f / 16.f);
    };
    for (int y = 0; y < h; ++y) {
        const float* s = src + std::size_t(y) * w;
        float* t = dst + std::size_t(y) * w;
        // Between x0 and x1 all five taps lie inside the row, so four pixels can be loaded without
        // clamping. With w = 10 and step = 1 the range is 2 to 8: one group covers 2..5 and the
        // scalar loop finishes 6..9. A row no wider than s2 gets x0 = w and is done entirely by
        // edge().
        const int x0 = std::min(s2, w), x1 = std::max(x0, w - s2);
        int x = 0;
        for (; x < x0; ++x)
            t[x] = edge(s, x);
        for (; x + 4 <= x1; x += 4)
            store4(t + x, (load4(s + x - s2) + load4(s + x + s2) + 4.f * (load4(s + x - step) + load4(s + x + step)) + 6.f * load4(s + x)) * (1.f / 16.f));
        for (; x < w; ++x)
            t[x] = edge(s, x);
    }
}

void BandPlanes::smoothY(const float* src, float* dst, int step)
{
    const int w = width, h = height, s2 = 2 * step;
    for (int y = 0; y < h; ++y) {
        // Clamping picks whole rows, so unlike in smoothX the vector loop can start at column 0
        // and needs no special case at the sides. Here too src and dst must be different planes.
        auto row = [&](int yy) { return src + std::size_t(std::clamp(yy, 0, h - 1)) * w; };
        const float *r0 = row(y - s2), *r1 = row(y - step), *r2 = row(y), *r3 = row(y + step), *r4 = row(y + s2);
        float* d = dst + std::size_t(y) * w;
        int x = 0;
        for (; x + 4 <= w; x += 4)
            store4(d + x, (load4(r0 + x) + load4(r4 + x) + 4.f * (load4(r1 + x) + load4(r3 + x)) + 6.f * load4(r2 + x)) * (1.f / 16.f));
        for (; x < w; ++x)
            d[x] = (r0[x] + r4[x] + 4.f * (r1[x] + r3[x]) + 6.f * r2[x]) * (1.f / 16.f);
    }
}

// The table is a function-local static, so the first caller pays for the measurement and threads
// arriving meanwhile wait for it. It runs filterOriented with a callback that only measures; a
// callback that called orientedNoise here would re-enter the initialisation.
float orientedNoise(int level, int orientation)
{
    // Measured once on unit white noise, away from the plane's sides.
    static const std::array<std::array<float, 3>, 8> table = [] {
        std::array<std::array<float, 3>, 8> t {};
        constexpr int size = 384, levels = 8;
        BandPlanes planes;
        planes.resize(size, size);
        // A fixed seed makes the table, and so the render, repeatable from run to run.
        std::uint32_t state = 12345u;
        auto uniform = [&state] {
            state = state * 1664525u + 1013904223u;
            // The half keeps the result above zero, so the logarithm below stays finite.
            return (float(state >> 8) + 0.5f) / 16777216.f;
        };
        float* p = planes.channel[0].data();
        for (int i = 0; i < size * size; i += 2) {
            // Box-Muller pairs.
            const float r = std::sqrt(-2.f * std::log(uniform())), a = 6.2831853f * uniform();
            // Each pair of uniform draws yields two normal samples; size is even, so i + 1 stays
            // inside the plane.
            p[i] = r * std::cos(a);
            p[i + 1] = r * std::sin(a);
        }
        planes.filterOriented(p, levels, [&](int level, int orientation, float* band) {
            // The skipped border grows with the band's step, from 2 pixels at level 0 to 128 at
            // level 6. The cap of 184 leaves a 16 x 16 square at level 7, so count is never zero.
            const int m = std::min(size / 2 - 8, 2 << level);
            double s2 = 0;
            long count = 0;
            for (int y = m; y < size - m; ++y)
                for (int x = m; x < size - m; ++x, ++count)
                    s2 += double(band[std::size_t(y) * size + x]) * band[std::size_t(y) * size + x];
            // The root mean square serves as the standard deviation, because the weights behind
            // each band sum to zero and its mean is close to zero.
            t[std::size_t(level)][std::size_t(orientation)] = float(std::sqrt(s2 / double(count)));
        });
        return t;
    }();
    // Levels past the table reuse its last row.
    return table[std::size_t(std::clamp(level, 0, 7))][std::size_t(std::clamp(orientation, 0, 2))];
}

// The result lives in the shared energy plane and is overwritten by the next call. The band itself
// is left alone, so a caller can read the energy while it rewrites the band in place.
const float* BandPlanes::localEnergy(const float* band, int level)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    float* q = plane(square);
    float* e = plane(energy);
    sweep(
        n, [&](std::size_t i) { store4(q + i, load4(band + i) * load4(band + i)); },
        [&](std::size_t i) { q[i] = band[i] * band[i]; });
    // The step has to be the one that produced the band, because energyMargin() allows for exactly
    // this extra reach.
    smooth(q, e, 1 << level);
    return e;
}

bool forEachTile(const _Rect<int>& inRect, const _Rect<int>& outRect, int margin, const InterruptionFlag* flag,
    const std::function<void(const _Rect<int>& in, const _Rect<int>& out, BandPlanes& planes)>& body)
{
    // An empty output counts as a finished render, not as an interrupted one.
    if (outRect.width <= 0 || outRect.height <= 0)
        return true;
    // Tiles stay in cache while the margin costs little.
    const int tile = std::clamp(4 * margin, 256, 768);
    // Rounded up, so the last column or row may be narrower: a width of 600 with tiles of 256
    // gives three columns, the last 88 wide.
    const int nx = (outRect.width + tile - 1) / tile, ny = (outRect.height + tile - 1) / tile;
    // A few bands per thread, each with its own planes: fewer, larger allocations.
    const int tiles = nx * ny;
    // Aims at about two bands per thread: 48 tiles on 8 threads go out three at a time. The lower
    // bound keeps small renders from asking for bands of zero tiles.
    const int perBand = std::max(1, tiles / (2 * ThreadPool::shared().threadCount()));
    return parallelRows(
        tiles, [&](int t0, int t1) {
            BandPlanes planes;
            for (int t = t0; t < t1; ++t) {
                // Tiles are numbered row by row, so one index covers the whole grid and a band is
                // a run of neighbouring tiles.
                const int tx = t % nx, ty = t / nx;
                _Rect<int> out {outRect.x + tx * tile, outRect.y + ty * tile, 0, 0};
                out.width = std::min(tile, outRect.x + outRect.width - out.x);
                out.height = std::min(tile, outRect.y + outRect.height - out.y);
                // Clipping only shortens the margin. The bodies find their output pixels at out
                // minus in, so outRect has to lie within inRect for that offset to stay inside the
                // planes.
                const int x0 = std::max(inRect.x, out.x - margin), y0 = std::max(inRect.y, out.y - margin);
                const int x1 = std::min(inRect.x + inRect.width, out.x + out.width + margin);
                const int y1 = std::min(inRect.y + inRect.height, out.y + out.height + margin);
                const _Rect<int> in {x0, y0, x1 - x0, y1 - y0};
                // Done before body runs, so the channel pointers it takes stay valid for the tile.
                planes.resize(in.width, in.height);
                body(in, out, planes);
            }
        },
        flag, perBand);
}

TiledRender::TiledRender(const ImageDataRGB& input, const ImageDataRGB& output) : source(&input)
{
    // Tiles overlap in their margins, so writing in place would feed finished pixels into a
    // neighbour's input. Sameness is judged by the address of the image object, and copy keeps the
    // duplicate alive as long as this object lives.
    if (&input == &output) {
        copy = requireImage(input.copy());
        source = copy.get();
    }
}

namespace {

// At scale 1 four levels reach 30 pixels, or 46 with the local energy.
constexpr int kDenoiseLevels = 4;
// Noise, in root-encoded units, that strength 100 removes.
constexpr float kFullStrengthNoise = 0.035f;
// They sum to one, so a grey pixel has zero in both colour-difference planes.
constexpr float kLumaWeights[3] = {0.299f, 0.587f, 0.114f};

} // namespace

// An effect reports this margin, while renderDenoise works out its own by the same choice of
// formula; if the two differed, tiles at the border would miss input.
int denoiseMargin(const DenoiseSettings& settings, const EffectRenderContext& context)
{
    if (settings.isIdentity())
        return 0;
    const BandLevels levels = bandLevels(context.scale, kDenoiseLevels);
    return settings.pointwise ? levels.margin() : levels.energyMargin();
}

bool renderDenoise(const DenoiseSettings& settings, const ImageDataRGB& input, const _Rect<int>& inRect,
    ImageDataRGB& output, const _Rect<int>& outRect, const EffectRenderContext& context)
{
    const RenderRegions regions = preflight(input, inRect, output, outRect);
    const BandLevels levels = bandLevels(context.scale, kDenoiseLevels);
    if (settings.isIdentity() || levels.count == 0)
        return copyThrough(input, inRect, output, outRect, context);

    // Noise per render level, root-encoded: luminance, then chroma (colour noise is blotchier
    // and may go further). A downscaled render has averaged part of the noise away.
    const float perPixel = std::min(1.f, context.scale);
    const float d = std::clamp(settings.detail, 0.f, 100.f) / 100.f;
    std::vector<float> lumaScale(std::size_t(levels.count)), chromaScale(std::size_t(levels.count));
    for (int l = 0; l < levels.count; ++l) {
        // Detail 0 raises the threshold of the two finest canvas bands to 1.25, 50 leaves it at 1
        // and 100 lowers it to 0.75. At scale 0.5 only render level 0 still counts as fine, since
        // level 1 is already canvas level 2.
        const float fine = levels.canvasLevel(l) < 2.f ? 1.25f - 0.5f * d : 1.f;
        lumaScale[std::size_t(l)] = settings.luminance / 100.f * kFullStrengthNoise * perPixel * fine;
        chromaScale[std::size_t(l)] = settings.color / 100.f * kFullStrengthNoise * perPixel * 1.5f;
    }
    // The Laplacian form: a garrote on each coefficient of the plain bands, nothing below
    // sqrt(3) noise and large values nearly kept.
    auto garrote = [](const std::vector<float>& scale, BandPlanes& planes) {
        // Holds references to the strengths and the planes, so both have to outlive the
        // filterOriented call it is passed to.
        return [&scale, &planes](int level, int orientation, float* band) {
            const float sigma = scale[std::size_t(level)] * orientedNoise(level, orientation);
            // A coefficient of 2 sigma gets the gain 1 - 3/4 and ends at 0.5 sigma, while one of
            // 10 sigma keeps 97 percent.
            const float t2 = 3.f * sigma * sigma;
            if (t2 <= 0.f)
                return;
            BandPlanes::sweep(
                std::size_t(planes.width) * std::size_t(planes.height),
                [&](std::size_t i) {
                    const vf c = load4(band + i), c2 = c * c;
                    // Both sides of a vector choice are computed, so lanes that will be zeroed
                    // divide by one instead of by a possible zero.
                    const vf safe = c2 > t2 ? c2 : splat(1.f);
                    store4(band + i, c2 > t2 ? c * (1.f - t2 / safe) : splat(0.f));
                },
                [&](std::size_t i) {
                    const float c = band[i], c2 = c * c;
                    band[i] = c2 > t2 ? c * (1.f - t2 / c2) : 0.f;
                });
        };
    };
    // The plain form: oriented bands, each shrunk by a Wiener gain from its local energy.
    auto wiener = [](const std::vector<float>& scale, BandPlanes& planes) {
        return [&scale, &planes](int level, int orientation, float* band) {
            const float sigma = scale[std::size_t(level)] * orientedNoise(level, orientation);
            // Without noise the gain would be 0/0 wherever the energy is zero, so the band is left
            // as it is.
            if (sigma <= 0.f)
                return;
            const float n2 = sigma * sigma;
            const float* e = planes.localEnergy(band, level);
            BandPlanes::sweep(
                std::size_t(planes.width) * std::size_t(planes.height),
                [&](std::size_t i) {
                    // Energy is signal plus noise, so the noise share is subtracted first: an
                    // energy of 4 n2 leaves 3 n2 and a gain of 0.75, and an energy at or below n2
                    // clears the coefficient.
                    const vf signal = vmax(load4(e + i) - n2, splat(0.f));
                    store4(band + i, load4(band + i) * signal / (signal + n2));
                },
                [&](std::size_t i) {
                    const float signal = std::max(e[i] - n2, 0.f);
                    band[i] *= signal / (signal + n2);
                });
        };
    };
    const bool pointwise = settings.pointwise;

    const TiledRender tiled(input, output);
    // Reads through tiled.source, not input, so that an in-place render sees the untouched copy.
    const InputRegion in(*tiled.source, inRect);
    const OutputRegion& out = regions.out;
    return forEachTile(inRect, outRect, settings.pointwise ? levels.margin() : levels.energyMargin(), context.flag,
        [&](const _Rect<int>& ti, const _Rect<int>& to, BandPlanes& planes) {
            const int w = ti.width;
            float* Y = planes.channel[0].data();
            float* Cb = planes.channel[1].data();
            float* Cr = planes.channel[2].data();
            for (int y = 0; y < ti.height; ++y) {
                const PixelRGBf* s = in.at(ti.x, ti.y + y);
                const std::size_t o = std::size_t(y) * w;
                for (int x = 0; x < w; ++x) {
                    const float r = rootEncode(s[x].r), g = rootEncode(s[x].g), b = rootEncode(s[x].b);
                    const float l = kLumaWeights[0] * r + kLumaWeights[1] * g + kLumaWeights[2] * b;
                    Y[o + x] = l;
                    Cb[o + x] = b - l;
                    Cr[o + x] = r - l;
                }
            }
            if (pointwise) {
                // A plane with zero strength skips the split altogether. The planes are filtered
                // one after the other because they share the same work planes.
                if (settings.luminance > 0.f)
                    planes.filterOriented(Y, levels.count, garrote(lumaScale, planes));
                if (settings.color > 0.f) {
                    planes.filterOriented(Cb, levels.count, garrote(chromaScale, planes));
                    planes.filterOriented(Cr, levels.count, garrote(chromaScale, planes));
                }
            } else {
                if (settings.luminance > 0.f)
                    planes.filterOriented(Y, levels.count, wiener(lumaScale, planes));
                if (settings.color > 0.f) {
                    planes.filterOriented(Cb, levels.count, wiener(chromaScale, planes));
                    planes.filterOriented(Cr, levels.count, wiener(chromaScale, planes));
                }
            }
            for (int y = 0; y < to.height; ++y) {
                // Index of the output tile's first pixel in this row of the larger input tile; the
                // margin around it is dropped here.
                const std::size_t o = std::size_t(to.y + y - ti.y) * w + std::size_t(to.x - ti.x);
                PixelRGBf* dst = out.at(to.x, to.y + y);
                for (int x = 0; x < to.width; ++x) {
                    const float l = Y[o + x], b = Cb[o + x] + l, r = Cr[o + x] + l;
                    // Solves the luminance sum for green, the one channel not stored: l = 0.5, r =
                    // 0.4 and b = 0.6 give about 0.53. With unchanged planes this returns the
                    // original colour, up to rounding.
                    const float g = (l - kLumaWeights[0] * r - kLumaWeights[2] * b) / kLumaWeights[1];
                    dst[x] = {rootDecode(r), rootDecode(g), rootDecode(b)};
                }
            }
        });
}

} // namespace effects

// Denoise ----------------------------------------------------------------------------------

const std::vector<ParameterDescription>& DenoiseEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "luminance", .min = 0.f, .max = 100.f, .defaultValue = 0.f},
        {.id = "color", .min = 0.f, .max = 100.f, .defaultValue = 0.f},
        {.id = "detail", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
    };
    return table;
}

// The values follow the field order of DenoiseSettings, and the id alone decides between the
// garrote and the Wiener gain.
DenoiseSettings DenoiseEffect::settings() const
{
    return {value("luminance"), value("color"), value("detail"), id() == DenoiseLaplacianEffectID};
}

int DenoiseEffect::margin(const EffectRenderContext& context) const { return denoiseMargin(settings(), context); }

bool DenoiseEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    return renderDenoise(settings(), input, inRect, output, outRect, context);
}

// Hushel -----------------------------------------------------------------------------------

const std::vector<ParameterDescription>& HushelEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "DullParameter", .min = 0.f, .max = 100.f, .defaultValue = 0.f},
    };
    return table;
}

DenoiseSettings HushelEffect::settings() const
{
    const float strength = value("DullParameter");
    // Colour is cleaned harder than luminance: strength 40 gives 60, and from about 67 upward it
    // stays at 100.
    DenoiseSettings s {strength, std::min(100.f, 1.5f * strength), 50.f, false};
    // Returns before the optional data is looked at, so an entry there cannot switch the filter
    // on.
    if (strength <= 0.f)
        return {0.f, 0.f, 50.f, false};
    const auto& data = m_parameters[std::size_t(requireParameter(*this, "DullParameter"))].optionalData();
    using Entries = std::vector<std::pair<std::string, std::map<std::string, float>>>;
    // Data of another type yields null here, and the values derived from the strength stand.
    if (const auto* entries = std::get_if<Entries>(&data)) {
        for (const auto& [name, values] : *entries) {
            if (name != DenoiseEffectID && name != DenoiseLaplacianEffectID)
                continue;
            // A missing or non-finite value falls back to the derived one, and others are clamped,
            // so 150 reads as 100.
            auto read = [&values](const char* key, float fallback) {
                const auto it = values.find(key);
                return it != values.end() && std::isfinite(it->second) ? std::clamp(it->second, 0.f, 100.f) : fallback;
            };
            // The fallbacks are read from s before it is replaced. The first matching entry wins,
            // and one with both strengths at 0 makes the effect an identity.
            s = {read("luminance", s.luminance), read("color", s.color), read("detail", s.detail),
                name == DenoiseLaplacianEffectID};
            break;
        }
    }
    return s;
}

int HushelEffect::margin(const EffectRenderContext& context) const { return denoiseMargin(settings(), context); }

bool HushelEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    return renderDenoise(settings(), input, inRect, output, outRect, context);
}

} // namespace kord
