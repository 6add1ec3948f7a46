#pragma once

// Image files written through their format libraries: JPEG (quality, ICC profile, EXIF), PNG
// 8/16-bit, TIFF 8/16-bit and float, OpenEXR half and float. Pixels are given as stored
// (RGB, or grey with one channel); nothing is converted but the sample type where a format
// asks for it (float to half for half EXR).

#include "engine/Status.h"
#include "engine/io/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kord {

struct RasterView {
    int width = 0;
    int height = 0;
    int channels = 3; // 1 or 3
    SampleType type = SampleType::UInt8;
    const void* data = nullptr;
    std::size_t rowBytes = 0; // 0: packed
    std::size_t stride() const { return rowBytes ? rowBytes : std::size_t(width) * channels * sampleSize(type); }
    const std::uint8_t* row(int y) const { return static_cast<const std::uint8_t*>(data) + std::size_t(y) * stride(); }
};

enum class TiffCompression { None,
    Deflate,
    Lzw,
    Jpeg };

struct ImageWriteOptions {
    int quality = 92; // JPEG, and JPEG inside TIFF
    std::vector<std::uint8_t> icc; // embedded profile (JPEG, PNG, TIFF)
    std::vector<std::uint8_t> exif; // JPEG: the EXIF block (TIFF structure)
    TiffCompression tiffCompression = TiffCompression::Deflate;
    bool exrHalf = false; // OpenEXR: half instead of float samples
};

Status writeJpeg(const std::string& path, const RasterView& image, const ImageWriteOptions& options = {});
Status writePng(const std::string& path, const RasterView& image, const ImageWriteOptions& options = {});
Status writeTiff(const std::string& path, const RasterView& image, const ImageWriteOptions& options = {});
Status writeExr(const std::string& path, const RasterView& image, const ImageWriteOptions& options = {});

// By the name's extension (jpg/jpeg, png, tif/tiff, exr); Unsupported for others.
Status writeImageFile(const std::string& path, const RasterView& image, const ImageWriteOptions& options = {});

} // namespace kord
