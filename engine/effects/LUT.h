#pragma once

// 3D look-up tables (read by engine/io/LutFiles) and the LUT mapping effect.

#include "engine/effects/EffectKernels.h"
#include "engine/io/LutFiles.h"

#include <memory>
#include <string>
#include <vector>

namespace kord {

inline const std::string LUTMappingEffectID = "KORDLUTMappingEffect";

class LUT3D {
public:
    using Ptr = std::shared_ptr<const LUT3D>;

    static constexpr int kMaxSize = LutFile::kMaxSize;

    // Reads a LUT file by its extension; empty handle and a message in `error` when the file
    // is missing, damaged or of an unknown kind.
    static Ptr load(const std::string& path, std::string& error);
    static Ptr parse(const std::string& text, const std::string& extension, std::string& error);
    // The same through a process-wide cache keyed by path, size and modification time.
    static Ptr loadCached(const std::string& path, std::string& error);

    static Ptr identity(int size);

    int size() const { return m_size; }
    const std::string& title() const { return m_title; }

    // Maps a colour given in the LUT's input encoding (0..1) with tetrahedral interpolation.
    PixelRGBf operator()(const PixelRGBf& in) const;
    // The same for every pixel of a batch.
    void map(effects::PixelBatch& p) const;

private:
    static Ptr fromFile(LutFile&& file);
    // Moves the parsed cube into the lattice.
    void prepare();
    int m_size = 0;
    std::string m_title;
    std::vector<PixelRGBf> m_cube; // as parsed: red index fastest, then green, blue
    // The cube in the same order, four floats a point (RGB and padding), so that a point is
    // one aligned 16-byte load that never straddles a cache line.
    std::vector<float> m_lattice;
    bool m_hasShaper[3] = {false, false, false};
    PixelRGBf m_domainMin {0.f, 0.f, 0.f}, m_domainMax {1.f, 1.f, 1.f};
    // Optional per-channel shaper before the cube: input x values and the 0..1 cube positions.
    std::vector<float> m_shaperIn[3], m_shaperOut[3];
    float shape(int channel, float v) const;
};

// Applies the LUT named by "Texture" (kind-5 data: its path) to display-encoded (sRGB) values.
// "Amount" 0..100 mixes it in; "Zoom" -100..100 moves the picture's tones along the LUT (up
// to 2 stops in and back out); "Contrast" and "Saturation" -100..100 follow the LUT. No LUT
// (or one that cannot be read) is identity; the reason is logged once and kept in loadError().
class LUTMappingEffect : public effects::TableEffect<LUTMappingEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    LUTMappingEffect() : TableEffect(LUTMappingEffectID) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;

    std::string lutPath() const;
    // The LUT of "Texture" (empty handle, with the reason, when there is none or it is damaged).
    LUT3D::Ptr lut(std::string* error = nullptr) const;
};

// Inline, so that the kernels built for wider instruction sets take it along.
KORD_PIXEL_INLINE void LUT3D::map(effects::PixelBatch& p) const
{
    using namespace effects;
    const float n1 = float(m_size - 1);
    const std::int32_t n = m_size;
    const float lo[3] = {m_domainMin.r, m_domainMin.g, m_domainMin.b};
    const float hi[3] = {m_domainMax.r, m_domainMax.g, m_domainMax.b};
    float* planes[3] = {p.r, p.g, p.b};
    // Lattice positions of every pixel, channel by channel.
    alignas(16) float f[3][kBatch];
    for (int c = 0; c < 3; ++c) {
        if (lo[c] == 0.f && hi[c] == 1.f)
            std::memcpy(f[c], planes[c], sizeof f[c]); // (x - 0) / 1 is x
        else
            for (int i = 0; i < kBatch; i += kLanes)
                store4(f[c] + i, (load4(planes[c] + i) - lo[c]) / (hi[c] - lo[c]));
        if (m_hasShaper[c])
            for (int i = 0; i < kBatch; ++i)
                f[c][i] = shape(c, f[c][i]);
        for (int i = 0; i < kBatch; i += kLanes)
            store4(f[c] + i, vclamp(load4(f[c] + i), splat(0.f), splat(1.f)) * n1);
    }
    // Tetrahedral interpolation: the cell is split into six tetrahedra by the order of the
    // fractions; the path from the cell's first corner to its last goes along the axis of the
    // largest fraction, then the middle one, then the smallest.
    // Each lattice point is four floats, so a corner is one vector load for all channels.
    const vi stepR {1, 1, 1, 1}, stepG = stepR * n, stepB = stepG * n, all = stepR + stepG + stepB;
    const float* lattice = m_lattice.data();
    for (int i = 0; i < kBatch; i += kLanes) {
        const vf fr = load4(f[0] + i), fg = load4(f[1] + i), fb = load4(f[2] + i);
        const vi r0 = truncToInt(vmin(fr, splat(n1 - 1.f))), g0 = truncToInt(vmin(fg, splat(n1 - 1.f)));
        const vi b0 = truncToInt(vmin(fb, splat(n1 - 1.f)));
        const vf dr = fr - toFloat(r0), dg = fg - toFloat(g0), db = fb - toFloat(b0);
        const vf largest = vmax(dr, vmax(dg, db)), smallest = vmin(dr, vmin(dg, db));
        const vf middle = vmax(vmin(dr, dg), vmin(vmax(dr, dg), db));
        const vi first = (dr >= dg) & (dr >= db) ? stepR : (dg >= db ? stepG : stepB);
        const vi last = (dr < dg) & (dr < db) ? stepR : (dg < db ? stepG : stepB);
        const vi c0 = ((b0 * n + g0) * n + r0) * 4;
        const vi c1 = c0 + first * 4, c2 = c0 + (all - last) * 4, c3 = c0 + all * 4;
        vf o[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            const vf v0 = load4(lattice + c0[j]), v1 = load4(lattice + c1[j]);
            const vf v2 = load4(lattice + c2[j]), v3 = load4(lattice + c3[j]);
            o[j] = v0 + (v1 - v0) * largest[j] + (v2 - v1) * middle[j] + (v3 - v2) * smallest[j];
        }
        // Pixel vectors (r, g, b, pad) to channel vectors.
        const vf lo01 = __builtin_shuffle(o[0], o[1], vi {0, 4, 1, 5}), lo23 = __builtin_shuffle(o[2], o[3], vi {0, 4, 1, 5});
        const vf hi01 = __builtin_shuffle(o[0], o[1], vi {2, 6, 3, 7}), hi23 = __builtin_shuffle(o[2], o[3], vi {2, 6, 3, 7});
        store4(p.r + i, __builtin_shuffle(lo01, lo23, vi {0, 1, 4, 5}));
        store4(p.g + i, __builtin_shuffle(lo01, lo23, vi {2, 3, 6, 7}));
        store4(p.b + i, __builtin_shuffle(hi01, hi23, vi {0, 1, 4, 5}));
    }
}

} // namespace kord
