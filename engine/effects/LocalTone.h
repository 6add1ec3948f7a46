#pragma once

// Edge-aware base layer of log luminance (a self-guided filter computed on a subsampled grid
// and applied at full resolution), and the tone zones shared by the tone effects.

#include "engine/effects/EffectKernels.h"

#include <vector>

namespace kord::effects {

// log2 of the luminance of a pixel, as the base layer sees it (at least about -22 stops).
inline constexpr float kMinBaseLuminance = 1.0f / 65536.f / 64.f;
inline vf logLuminance(const PixelBatch& p, int i) { return fastLog2(vmax(luminance(p, i), splat(kMinBaseLuminance))); }

// The guided-filter base layer of log luminance: base(x, y) = A(x, y) * log(x, y) + B(x, y),
// with A and B computed on a coarse grid (one cell per `subsampling` pixels) and upsampled
// bilinearly while rendering.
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
    int gridWidth() const { return m_gridW; }

    // Prepares the horizontal sampling of input columns [x0, x0 + n) for upsample().
    void prepareColumns(int x0, int n);
    // A and B of input row y, interpolated vertically on the grid (gridWidth() + 1 values each,
    // the last repeating the one before).
    void gridRow(int y, float* a, float* b) const;
    // A and B of kBatch prepared columns from `column` on (columns past the prepared ones
    // repeat the last), from the output of gridRow().
    void upsample(const float* gridA, const float* gridB, int column, float* a, float* b) const;

    // Values of the base on the grid (for statistics).
    std::vector<float> gridBase() const;

private:
    static int subsampling(float radius);
    int m_width = 0, m_height = 0;
    int m_step = 1, m_offsetX = 0, m_offsetY = 0;
    int m_gridW = 0, m_gridH = 0;
    std::vector<float> m_gridMean; // grid means of log
    std::vector<float> m_a, m_b; // smoothed coefficients on the grid
    std::vector<std::int32_t> m_column; // per prepared column: left grid cell
    std::vector<float> m_columnT; // and the weight of the right one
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

} // namespace kord::effects
