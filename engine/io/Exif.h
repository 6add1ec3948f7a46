#pragma once

// EXIF of image files through Exiv2, into the engine's EXIF record.

#include "engine/Image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kord {

// Fills `exif` from the file's EXIF (fields it does not find keep their defaults). The file
// extension is always filled. False when the file cannot be opened or parsed as an image.
bool readExifFromFile(const std::string& path, ZantrowExifData& exif);
// The same from bytes in memory (a whole file, or a JPEG).
bool readExifFromMemory(const std::uint8_t* data, std::size_t size, ZantrowExifData& exif);

// The file's EXIF as a TIFF-structured block (the body of a JPEG APP1 "Exif" segment, without
// its header): none when the file cannot be read as an image, empty when it has no EXIF.
std::shared_ptr<std::vector<std::uint8_t>> readBinaryExif(const std::string& path);

// The embedded EXIF thumbnail (usually a JPEG) of a file; empty when there is none.
std::vector<std::uint8_t> readExifThumbnail(const std::string& path);

// Maker and model names in the engine's display form ("Nikon", "D800"): corporate suffixes
// dropped, all-capital makers title-cased, a model's repeated maker prefix removed.
std::string normalizedCameraMaker(const std::string& make);
std::string normalizedCameraModel(const std::string& maker, const std::string& model);

// Exposure value from f-number and exposure time: log2(N^2 / t); -1 when either is unknown.
float exposureValue(float fNumber, float exposureTime);

} // namespace kord
