#pragma once

// Test images made in code: small JPEG/PNG/TIFF/EXR files with chosen EXIF, orientation,
// depth and ICC profile, and tiny DNGs.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fixtures {

// Encoded (display) RGB in 0..1 for pixel (x, y).
using Pattern = std::function<void(int x, int y, float rgb[3])>;

struct ImageSpecFixture {
    int width = 16;
    int height = 12;
    std::string format = "jpg"; // jpg, png, tif, exr, hdr, webp
    int bits = 8; // 8, 16 or 32 (float)
    int orientation = 0; // 0: no tag
    std::vector<std::uint8_t> icc; // embedded profile
    std::map<std::string, std::string> exif; // Exiv2 keys -> values ("Exif.Photo.FNumber" -> "28/10")
    std::vector<std::uint8_t> thumbnailJpeg; // EXIF thumbnail
    Pattern pattern; // default: a ramp
};

// Writes the file; returns its path (empty on failure).
std::string writeImage(const std::string& path, const ImageSpecFixture& spec);

// Samples as stored (8/16-bit codes or floats, 1 or 3 channels) in a file of the name's kind
// (jpg, png, tif, exr), then these EXIF numbers ("Exif.Photo.ExposureTime" -> 1/60.) as
// rationals. Returns the path (empty on failure).
std::string writeRaster(const std::string& path, int width, int height, int channels, int bits, const void* data,
    const std::map<std::string, double>& exif = {});

// A JPEG of the given size and colour, as bytes.
std::vector<std::uint8_t> jpegBytes(int width, int height, const float rgb[3], int quality = 85);

struct DngFixture {
    int width = 64;
    int height = 48;
    // Camera response = linear sRGB (the colour matrix is sRGB's); the scene is a grey card of
    // `grey` lit by light whose camera-space white is `light` (green 1).
    float grey = 0.3f;
    float light[3] = {1.f, 1.f, 1.f};
    // The as-shot neutral written into the file (camera space, green 1).
    float asShotNeutral[3] = {1.f, 1.f, 1.f};
    int orientation = 1;
    int previewWidth = 0; // 0: no preview; else an 8-bit RGB preview of this size
    int previewHeight = 0;
    bool forwardMatrix = false;
    bool toneCurve = false;
    std::string make = "Testmaker";
    std::string model = "Testcam 1";
    std::string profileName = "Embedded Test Profile";
    // EXIF
    double exposureTime = 1.0 / 125.0;
    double fNumber = 8.0;
    int iso = 200;
    std::string dateTime = "2021:06:01 10:20:30";
};

bool writeDng(const std::string& path, const DngFixture& dng);

// Writes raw bytes to a file.
bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readBytes(const std::string& path);

} // namespace fixtures
