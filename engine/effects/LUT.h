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
    std::vector<PixelRGBf> m_cube;                 // as parsed: red index fastest, then green, blue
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
    LUTMappingEffect() : TableEffect(LUTMappingEffectID) {}
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;

    std::string lutPath() const;
    // The LUT of "Texture" (empty handle, with the reason, when there is none or it is damaged).
    LUT3D::Ptr lut(std::string* error = nullptr) const;
};

} // namespace kord
