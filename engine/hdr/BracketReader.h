#pragma once

// Reading brackets for the merge: pixels as code values (rendered files) or linear values
// (RAW, one white balance for the set) and the exposure record.

#include "engine/hdr/HDRFrames.h"

#include <optional>
#include <string>

namespace kord::hdr {

bool isRawPath(const std::string& path);

// Exposure data only; nullopt when the file cannot be opened as an image.
std::optional<ExposureRecord> readExposureRecord(const std::string& path, std::string* error = nullptr);

struct BracketReadOptions {
    int maxSide = 0;                 // > 0: reduce the frame to fit this side
    bool fullQualityRaw = true;      // AHD demosaic instead of the fast one
    const float* rawWhiteBalance = nullptr;   // 4 multipliers shared by the set, or null
};

// Reads one bracket; false with `error` set when it cannot.
bool readBracket(const std::string& path, const BracketReadOptions& options, BracketFrame& out, std::string& error);

// The camera's as-shot multipliers of a RAW file (4 values); false when unknown.
bool readRawWhiteBalance(const std::string& path, float mul[4]);

} // namespace kord::hdr
