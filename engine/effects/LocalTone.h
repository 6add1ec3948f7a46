#pragma once

// Edge-aware base layer of log luminance (a self-guided filter computed on a subsampled grid
// and applied at full resolution), and the tone zones shared by the tone effects.

#include "engine/effects/EffectKernels.h"

#include <vector>

namespace kord::effects {

// log2 of the luminance of `input` and the coefficients of its guided-filter base layer:
// base(x, y) = A(x, y) * log(x, y) + B(x, y), with A, B smooth (bilinear from the grid).
class LogLuminanceBase {
public:
    // `originX`, `originY`: render-space position of the input's first pixel, so that the grid
    // is aligned to the render space and a region render equals the full one. `radius` in
    // render pixels; `epsilon` in squared stops (edges stronger than about sqrt(epsilon)
    // stops are kept). Answers false when interrupted.
    bool compute(const ImageDataRGB& input, int originX, int originY, float radius, float epsilon,
        const InterruptionFlag* flag);

    // Pixels of margin that the base needs around an output rectangle.
    static int margin(float radius);

    int width() const { return m_width; }
    int height() const { return m_height; }
    const float* logRow(int y) const { return m_log.data() + std::size_t(y) * m_width; }
    // A and B for row y (input coordinates), pixels [x0, x0 + n).
    void coefficientsRow(int y, int x0, int n, float* a, float* b) const;
    // Values of the base on the grid (for statistics).
    std::vector<float> gridBase() const;

private:
    static int subsampling(float radius);
    int m_width = 0, m_height = 0;
    int m_step = 1, m_offsetX = 0, m_offsetY = 0;
    int m_gridW = 0, m_gridH = 0;
    std::vector<float> m_log;            // width x height
    std::vector<float> m_gridMean;       // grid means of log
    std::vector<float> m_a, m_b;         // smoothed coefficients on the grid
};

// Tone zones over a perceptual coordinate: blacks, shadows, highlights, whites and contrast
// (each -100..100). The display form works on 2.2-encoded luminance (0..1 is black to white);
// the scene-referred form on stops around mid grey (0..1 spans 0.18 * 2^-5 .. 0.18 * 2^5).
struct ToneZones {
    float blacks = 0.f, shadows = 0.f, highlights = 0.f, whites = 0.f, contrast = 0.f;
    bool sceneReferred = false;

    bool isIdentity() const { return blacks == 0.f && shadows == 0.f && highlights == 0.f && whites == 0.f && contrast == 0.f; }
    // New luminance for a luminance (slow; for building tables).
    float map(float luminance) const;
    // A monotone table of map().
    ToneTable table() const;
};

// Applies a luminance table to a pixel, keeping its colour ratios.
inline PixelRGBf applyLuminanceTable(const ToneTable& table, const PixelRGBf& p)
{
    const float l = luminance(p);
    if (!(l > 1e-9f))
        return p;
    const float k = table(l) / l;
    return p * k;
}

} // namespace kord::effects
