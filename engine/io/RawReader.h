#pragma once

// RAW and DNG files through LibRaw: identification, develop into linear float RGB, the
// embedded preview and the camera's metadata.

#include "engine/Image.h"
#include "engine/Parallel.h"
#include "engine/Status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kord {

class DngCameraProfile;

struct RawProbe {
    bool isDng = false;
    int width = 0; // as stored (after the sensor's crop), before orientation
    int height = 0;
    int orientation = 1; // EXIF code
    int bitsPerSample = 0;
    bool hasAsShotWhiteBalance = false;
    float asShotTemperature = 0.f;
    float asShotTint = 0.f;
};

struct RawDevelopSettings {
    bool applyDevelop = true; // as-shot white balance (else daylight) and the camera profile
    bool halfSize = false; // fast: half-size, no demosaic interpolation
    bool highQuality = true; // full reads: the better demosaic
    bool fineDenoise = false;
    std::shared_ptr<const DngCameraProfile> profile; // applied when applyDevelop
    const CancelToken* cancel = nullptr; // polled by LibRaw's progress callback
};

// True when LibRaw identifies the content as RAW (any extension). Fills `probe` when given.
bool probeRawFile(const std::string& path, RawProbe* probe = nullptr);

// Key of the metadata property that holds, for a develop through LibRaw's own colour matrix,
// the nine numbers (row by row) of the matrix from white-balanced camera RGB to the output:
// a camera profile chosen later starts again from camera space through its inverse.
inline constexpr const char* kRawCameraToRgbProperty = "rawCameraToRgb";

// Develops the file into linear float RGB in sRGB primaries, as stored (not oriented).
// Fills `metadata` (EXIF merged from LibRaw, the camera matrix above) when given. Empty handle on failure, `status`
// (when given) says why (Cancelled when the settings' cancel token stopped it).
ImageDataRGBPtr developRawFile(const std::string& path, const RawDevelopSettings& settings, ImageMetadata* metadata,
    Status* status = nullptr);

// The embedded preview as 8-bit RGB (encoded, as stored): empty when there is none.
struct RawPreview {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};
// Previews declaring more pixels than this are refused.
inline constexpr std::int64_t kMaxPreviewPixels = std::int64_t(1) << 26;
// `fitSide` > 0: the longer side the caller will fit the preview to; a JPEG preview is then
// decoded at the smallest DCT scaling (1/2, 1/4, 1/8) still at least that large.
RawPreview readRawEmbeddedPreview(const std::string& path, int fitSide = 0);
// Decodes JPEG bytes (as stored, EXIF orientation not applied) into 8-bit RGB; empty when the
// bytes are damaged or declare a size beyond kMaxPreviewPixels or beyond what they can hold.
RawPreview decodeJpegPreview(const std::uint8_t* data, std::size_t size, int fitSide = 0);

// EXIF of a RAW file: Exiv2's reading completed with what LibRaw knows.
bool readRawMetadata(const std::string& path, ImageMetadata& metadata);

} // namespace kord
