#pragma once

// Noise reduction: a translation-invariant band decomposition (a B3-spline "a trous" cascade,
// plain or cut by orientation, worked tile by tile) with per-band shrinkage of luminance and
// of chroma, in a square-root encoding where shot noise is about as strong in the shadows as
// in the highlights.
// The band machinery is shared with the detail and skin effects.

#include "engine/effects/EffectKernels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kord {

inline const std::string DenoiseLaplacianEffectID = "KORDDenoiseLaplacianEffect";
inline const std::string HushelEffectID = "KORDHushelEffect";

namespace effects {

// Square-root encoding (odd, so negatives survive) and its inverse.
inline float rootEncode(float v) { return v >= 0.f ? std::sqrt(v) : -std::sqrt(-v); }
inline float rootDecode(float e) { return e >= 0.f ? e * e : -e * e; }

// Band levels of a render: level l of the render is level l + offset of the full-size canvas,
// so a preview leaves out the bands that its scale cannot show and keeps the others' settings.
struct BandLevels {
    float offset = 0.f; // log2(1 / scale)
    int count = 0; // levels worked at this scale
    float canvasLevel(int level) const { return float(level) + offset; }
    // Reach of `count` levels of the cascade, in render pixels.
    int margin() const { return count > 0 ? 2 * ((1 << count) - 1) : 0; }
    // The same with each band's local energy (one more smoothing at its own step).
    int energyMargin() const { return count > 0 ? margin() + (1 << count) : 0; }
};
// Levels for `canvasLevels` bands of the canvas at this render scale.
BandLevels bandLevels(float scale, int canvasLevels);

// Strength of white noise in an oriented band of a level (see BandPlanes::filterOriented),
// relative to the noise itself.
float orientedNoise(int level, int orientation);

// Work planes of one tile.
struct BandPlanes {
    int width = 0, height = 0;
    std::vector<float> a, b, tmp;
    std::vector<float> channel[3]; // the tile's own planes, filled by the caller
    // Made on first use, by plane().
    std::vector<float> square, energy, along, across, oriented[3];
    void resize(int w, int h);
    // v, grown to the tile's size.
    float* plane(std::vector<float>& v);

    // Splits plane p (width x height) into `levels` bands and a residual, lets
    // shrink(level, band) change each band in place, and puts their sum back in p.
    template<typename Shrink>
    void filter(float* p, int levels, Shrink&& shrink)
    {
        const std::size_t n = std::size_t(width) * std::size_t(height);
        float* cur = p;
        float* next = a.data();
        float* sum = b.data();
        std::fill(sum, sum + n, 0.f);
        for (int l = 0; l < levels; ++l) {
            smooth(cur, next, 1 << l);
            sweep(
                n, [&](std::size_t i) { store4(cur + i, load4(cur + i) - load4(next + i)); },
                [&](std::size_t i) { cur[i] -= next[i]; });
            shrink(l, cur);
            sweep(
                n, [&](std::size_t i) { store4(sum + i, load4(sum + i) + load4(cur + i)); },
                [&](std::size_t i) { sum[i] += cur[i]; });
            std::swap(cur, next);
        }
        sweep(
            n, [&](std::size_t i) { store4(p + i, load4(sum + i) + load4(cur + i)); },
            [&](std::size_t i) { p[i] = sum[i] + cur[i]; });
    }

    // Runs four(i) over [0, n) four at a time and one(i) over the rest.
    template<typename Four, typename One>
    static void sweep(std::size_t n, Four&& four, One&& one)
    {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            four(i);
        for (; i < n; ++i)
            one(i);
    }

    // The same split into oriented bands: each level's detail is cut into horizontal,
    // vertical and diagonal parts, and shrink(level, orientation, band) changes each. A
    // contour or a stripe then lies in one part and the other two lose their noise.
    template<typename Shrink>
    void filterOriented(float* p, int levels, Shrink&& shrink)
    {
        const std::size_t n = std::size_t(width) * std::size_t(height);
        float* cur = p;
        float* next = a.data();
        float* sum = b.data();
        float* x = plane(along);
        float* y = plane(across);
        float* o0 = plane(oriented[0]);
        float* o1 = plane(oriented[1]);
        float* o2 = plane(oriented[2]);
        std::fill(sum, sum + n, 0.f);
        for (int l = 0; l < levels; ++l) {
            smoothX(cur, x, 1 << l);
            smoothY(x, next, 1 << l);
            smoothY(cur, y, 1 << l);
            sweep(
                n,
                [&](std::size_t i) {
                    const Float4 c = load4(cur + i), lx = load4(x + i), ly = load4(y + i), ll = load4(next + i);
                    store4(o0 + i, lx - ll);
                    store4(o1 + i, ly - ll);
                    store4(o2 + i, c - lx - ly + ll);
                },
                [&](std::size_t i) {
                    o0[i] = x[i] - next[i];
                    o1[i] = y[i] - next[i];
                    o2[i] = cur[i] - x[i] - y[i] + next[i];
                });
            shrink(l, 0, o0);
            shrink(l, 1, o1);
            shrink(l, 2, o2);
            sweep(
                n, [&](std::size_t i) { store4(sum + i, load4(sum + i) + load4(o0 + i) + load4(o1 + i) + load4(o2 + i)); },
                [&](std::size_t i) { sum[i] += o0[i] + o1[i] + o2[i]; });
            std::swap(cur, next);
        }
        sweep(
            n, [&](std::size_t i) { store4(p + i, load4(sum + i) + load4(cur + i)); },
            [&](std::size_t i) { p[i] = sum[i] + cur[i]; });
    }

    // One B3-spline smoothing with holes of `step`, edges clamped; and its two halves.
    void smooth(const float* src, float* dst, int step);
    void smoothX(const float* src, float* dst, int step);
    void smoothY(const float* src, float* dst, int step);
    // The band's local energy at `level` (its squares smoothed at the band's step), in `energy`.
    const float* localEnergy(const float* band, int level);
};

// Runs body(inTile, outTile, planes) over tiles of outRect, each with its input rectangle
// (the tile grown by margin, clipped to inRect), in parallel; planes are per-thread scratch.
bool forEachTile(const _Rect<int>& inRect, const _Rect<int>& outRect, int margin, const InterruptionFlag* flag,
    const std::function<void(const _Rect<int>& in, const _Rect<int>& out, BandPlanes& planes)>& body);

// A render through tiles that reads `input` while writing `output`: when both are the same
// image the input is copied first.
struct TiledRender {
    ImageDataRGBPtr copy;
    const ImageDataRGB* source = nullptr;
    TiledRender(const ImageDataRGB& input, const ImageDataRGB& output);
};

// What a denoise render does.
struct DenoiseSettings {
    float luminance = 0.f; // 0..100
    float color = 0.f; // 0..100
    float detail = 50.f; // 0..100: how much fine texture survives
    bool pointwise = false; // each coefficient shrunk on its own instead of by its neighbourhood's energy
    bool isIdentity() const { return luminance <= 0.f && color <= 0.f; }
};

int denoiseMargin(const DenoiseSettings& settings, const EffectRenderContext& context);
bool renderDenoise(const DenoiseSettings& settings, const ImageDataRGB& input, const _Rect<int>& inRect,
    ImageDataRGB& output, const _Rect<int>& outRect, const EffectRenderContext& context);

} // namespace effects

// Edge-preserving noise reduction: "luminance" and "color" strengths, "detail" keeps fine
// texture. Both cut each band into horizontal, vertical and diagonal parts; the plain effect
// shrinks each part by a Wiener gain from its local energy, the Laplacian one shrinks each
// coefficient on its own (a garrote), which is faster and keeps more grain.
class DenoiseEffect : public effects::TableEffect<DenoiseEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    explicit DenoiseEffect(std::string id = DenoiseEffectID) : TableEffect(std::move(id)) { }
    bool isIdentity() const override { return settings().isIdentity(); }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
    effects::DenoiseSettings settings() const;
};

// The HDR denoise filter: one strength "DullParameter" (0..100). Its kind-3 optional data may
// name a denoise effect with its "luminance", "color" and "detail" values (an entry
// {DenoiseEffectID or DenoiseLaplacianEffectID, {...}}); those values then replace the ones
// derived from the strength, which still turns the filter off at 0.
class HushelEffect : public effects::TableEffect<HushelEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    HushelEffect() : TableEffect(HushelEffectID) { }
    bool isIdentity() const override { return settings().isIdentity(); }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
    effects::DenoiseSettings settings() const;
};

} // namespace kord
