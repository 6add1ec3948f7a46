#pragma once

// Reading 3D look-up table files: .cube, .3dl, .csp and .look.

#include "engine/ImageData.h"

#include <string>
#include <vector>

namespace kord {

// A look-up table as its file gives it.
struct LutFile {
    static constexpr int kMaxSize = 256; // lattice points a side

    int size = 0;
    std::string title;
    std::vector<PixelRGBf> cube; // red index fastest, then green, blue
    PixelRGBf domainMin {0.f, 0.f, 0.f}, domainMax {1.f, 1.f, 1.f};
    // Optional per-channel shaper before the cube: input x values and the 0..1 cube positions.
    std::vector<float> shaperIn[3], shaperOut[3];
};

// Parses the text of a LUT file of the kind its extension (without the dot, any case)
// names; false with the reason in `error` when it is damaged or of an unknown kind.
bool parseLutFile(const std::string& text, const std::string& extension, LutFile& lut, std::string& error);
// Reads and parses a LUT file; false with "<path>: <reason>" in `error` when the file is
// missing, too large, damaged or of an unknown kind.
bool readLutFile(const std::string& path, LutFile& lut, std::string& error);

// The identity lattice of `size` points a side, red index fastest.
std::vector<PixelRGBf> identityLutCube(int size);

} // namespace kord
