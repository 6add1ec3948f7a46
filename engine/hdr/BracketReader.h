#pragma once

// Brackets through the engine's image reader: stored code values for rendered files, linear
// values for RAW (the same daylight balance for the whole set) and floating-point files, and
// the exposure record from the file's metadata.

#include "engine/hdr/HDRFrames.h"
#include "engine/Parallel.h"

#include <optional>
#include <string>

namespace kord::hdr {

// Exposure data of a file's metadata.
ExposureRecord exposureRecordOf(const ImageMetadata& metadata);

// Exposure data only; nullopt when the file cannot be read as an image.
std::optional<ExposureRecord> readExposureRecord(const std::string& path, std::string* error = nullptr);

struct BracketReadOptions {
    int maxSide = 0;                 // > 0: reduce the frame to fit this side
    bool fullQualityRaw = true;      // the better demosaic instead of the fast one
};

// Reads one bracket; false with `error` set when it cannot (and `*cancelled` set when the
// read was stopped through `cancel` or ImageReader::cancelAll()).
bool readBracket(const std::string& path, const BracketReadOptions& options, BracketFrame& out, std::string& error,
    const InterruptionFlagPtr& cancel = nullptr, bool* cancelled = nullptr);

} // namespace kord::hdr
