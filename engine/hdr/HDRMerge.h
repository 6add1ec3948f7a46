#pragma once

// Merging a bracket set into one scene-referred image, and ordering brackets by exposure.

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/ImageData.h"
#include "engine/Parallel.h"
#include "engine/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kord {

// Options of one merge, in the order callers fill them.
struct HDRSettings {
    bool alignment = false;
    bool ghostReduction = false;
    std::int32_t ghostRefIdx = 0; // index into the exposure-sorted set
    std::int32_t ghostAmount = 0; // 0 (least) .. 4 (most); higher replaces more
    bool reserved = false; // unused, kept zero
    bool colorDenoise = true;
    bool chromaticAberrationReduction = false;
    bool singleImageToneMapping = true;
    // Read and merge every bracket at full resolution and full RAW quality even when a
    // smaller result is asked for; without it a sized request reads reduced frames.
    bool fullOpen = false;
    std::uint8_t trailing[8] = {};
};

// Phases in the order a merge reports them.
enum HDRMergingPhaseName : std::int32_t {
    HDRPhasePreparing = 200, // checking the set
    HDRPhaseLoadingImages = 0, // decoding the brackets
    HDRPhaseDetectingSceneType = 1, // exposures, order, camera response
    HDRPhaseDetectingSceneObjects = 2, // alignment, lateral CA, moving objects
    HDRPhaseImprovingDynamicRange = 3, // the merge itself
    HDRPhaseEnhancingImageStructure = 4, // single-image tone mapping
    HDRPhaseImprovingColors = 5, // colour noise reduction
    HDRPhaseFinalTouches = 6, // result and middle bracket
};

using HDRPhaseFunction = std::function<void(HDRMergingPhaseName)>;

// Paths ordered from the darkest exposure to the brightest (EV descending), each with its EV
// at ISO 100: log2(N²/t) − log2(ISO/100); from −bias when only the exposure bias is known;
// measured from the pixels against the other brackets when a file has no exposure data.
// A file that cannot be read keeps a NaN EV and goes last.
std::pair<std::vector<std::string>, std::vector<float>> getSortedPathsAndEVsFromPaths(
    const std::vector<std::string>& paths);

// Merged image (linear, the middle bracket's exposure = 1) and the middle bracket (index
// count/2 of the sorted set) as linear float RGB. Both empty on failure. `size` empty means
// full size; otherwise the result fits inside it. Phases are reported on the calling thread.
std::pair<Image::Ptr, ImageDataRGBPtr> make_HDR(const std::vector<std::string>& paths, const HDRSettings& settings,
    const _Size<int>& size, const HDRPhaseFunction& phaseFn);

// make_HDR that can be stopped through `cancel` (may be null; its parents and
// cancelAllHDRMerges() and ImageReader::cancelAll() stop it too) and tells why it failed
// through `status` (when given; Cancelled when it was stopped).
std::pair<Image::Ptr, ImageDataRGBPtr> mergeHDR(const std::vector<std::string>& paths, const HDRSettings& settings,
    const _Size<int>& size, const HDRPhaseFunction& phaseFn, const InterruptionFlag* cancel, Status* status = nullptr);

// Raises all merges of the process to stop; cleared when the next merge starts.
void cancelAllHDRMerges();

// Brings two float ARGB buffers (w×h) to a common mean brightness, in place.
void autoExposureAdjustARGB(float* a, float* b, int w, int h);

namespace legacy {
// Float ARGB edge mask of a float ARGB image: per colour channel
// clamp(gain·(|∇c| / mean|∇c| − 1 − threshold), 0, 1) over a lightly smoothed channel; alpha 1.
void RDFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, int w, int h, float threshold, float gain);
} // namespace legacy

} // namespace kord
