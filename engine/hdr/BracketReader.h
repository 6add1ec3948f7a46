#pragma once

// Brackets through the engine's image reader: stored code values for rendered files (decoded
// straight into the frame, no float copy), linear values for RAW (the same daylight balance
// for the whole set) and floating-point files, and the exposure record from the metadata.

#include "engine/hdr/HDRFrames.h"
#include "engine/Parallel.h"
#include "engine/Status.h"

#include <optional>
#include <string>

namespace kord::hdr {

// Exposure data of a file's metadata.
ExposureRecord exposureRecordOf(const ImageMetadata& metadata);

// Exposure data only; nullopt when the file cannot be read as an image.
std::optional<ExposureRecord> readExposureRecord(const std::string& path);

struct BracketReadOptions {
    int maxSide = 0; // > 0: reduce the frame to fit this side
    bool fullQualityRaw = true; // the better demosaic instead of the fast one
};

// Reads one bracket; the reader's status when it cannot (Cancelled when the read was stopped
// through `cancel` or ImageReader::cancelAll()).
Status readBracket(const std::string& path, const BracketReadOptions& options, BracketFrame& out,
    const InterruptionFlagPtr& cancel = nullptr);

} // namespace kord::hdr
