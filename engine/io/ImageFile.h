#pragma once

// Ordinary image files (JPEG, PNG, TIFF, WebP, OpenEXR, HEIF, Radiance) through their format
// libraries: the header, and the pixels as stored (codes or floats, three channels RGB). A
// decoder's report of missing or corrupt data fails the read as Damaged, naming the file.

#include "engine/Parallel.h"
#include "engine/Status.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kord {

enum class SampleType { UInt8,
    UInt16,
    Float };

inline std::size_t sampleSize(SampleType t)
{
    return t == SampleType::UInt8 ? 1 : t == SampleType::UInt16 ? 2
                                                                : 4;
}

struct RasterInfo {
    int width = 0; // as stored, after any reduced decode
    int height = 0;
    SampleType type = SampleType::UInt8;
    int bitsPerSample = 0; // as stored in the file
    int channels = 3; // colour channels as stored: 1 grey, 3 RGB, 4 CMYK (alpha not counted)
    int orientation = 0; // the container's own orientation code; 0: none
    std::string format; // "jpeg", "png", "tiff", "webp", "openexr", "hdr", "heif"
    std::vector<std::uint8_t> icc;

    std::size_t rowBytes() const { return std::size_t(width) * 3 * sampleSize(type); }
};

struct RasterReadOptions {
    int scaleDenominator = 1; // JPEG: 1, 2, 4 or 8 (a reduced decode)
    std::int64_t maxPixels = std::int64_t(1) << 28; // refused above, before any allocation
    const CancelToken* cancel = nullptr;
    // Where the pixels go: a buffer of info.height rows of `rowBytes` (>= info.rowBytes()),
    // or null to refuse. Unset: Raster::pixels.
    std::function<std::uint8_t*(const RasterInfo& info, std::size_t& rowBytes)> destination;
};

struct Raster {
    RasterInfo info;
    std::vector<std::uint8_t> pixels; // interleaved RGB, rows of info.rowBytes(), unless a destination was given
};

// The file's kind by content; an empty string when no reader here takes it.
std::string imageFileFormat(const std::string& path);

// Header only (size, depth, profile). Unsupported / Damaged / NotFound on failure.
Status probeImageFile(const std::string& path, RasterInfo& info);

Status readImageFile(const std::string& path, Raster& out, const RasterReadOptions& options = {});

// JPEG bytes in memory; `name` stands for the source in messages.
Status readJpegBytes(const std::uint8_t* data, std::size_t size, const std::string& name, Raster& out,
    const RasterReadOptions& options = {});
Status probeJpegBytes(const std::uint8_t* data, std::size_t size, const std::string& name, RasterInfo& info);

} // namespace kord
