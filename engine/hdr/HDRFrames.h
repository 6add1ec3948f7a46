#pragma once

// In-memory brackets and the merge's building blocks, used by the file-level glue and tests.

#include "engine/Image.h"
#include "engine/ImageData.h"
#include "engine/Parallel.h"

#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kord::hdr {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Exposure data of one bracket; unknown numbers are negative.
struct ExposureRecord {
    float exposureTime = -1.f; // seconds
    float fNumber = -1.f;
    float iso = -1.f;
    float exposureBias = 0.f;
    bool hasBias = false;

    bool hasTime() const { return exposureTime > 0.f && std::isfinite(exposureTime); }
    bool isEmpty() const { return !hasTime() && !hasBias; }
};

// log2(N²/t) − log2(ISO/100), with f/1 and ISO 100 for missing values; −bias without a time;
// NaN without either.
float exposureValue(const ExposureRecord& e);

// One bracket as read: rendered code values (8 or 16 bit) or linear float (RAW).
struct BracketFrame {
    cv::Mat pixels; // CV_8UC3, CV_16UC3 or CV_32FC3, RGB order
    bool linear = false; // pixels are linear sensor values (0..1 = white)
    ExposureRecord exposure;
    float ev = kNaN;
    std::string path;
    ImageMetadata metadata;

    int width() const { return pixels.cols; }
    int height() const { return pixels.rows; }
    int levels() const { return pixels.depth() == CV_8U ? 256 : 65536; }
    float maxCode() const { return pixels.depth() == CV_8U ? 255.f : pixels.depth() == CV_16U ? 65535.f
                                                                                              : 1.f; }
};

// Fills each frame's ev (pixel-based for frames without exposure data) and sorts the frames
// from darkest to brightest. Frames of equal EV keep their order.
void assignEVsAndSort(std::vector<BracketFrame>& frames);

// Exposure of frame b relative to frame a, from the mean brightness of pixels well exposed in
// both (sRGB-linearised for rendered frames). NaN when they share too few such pixels.
float measuredExposureRatio(const BracketFrame& a, const BracketFrame& b);

// Code value -> linear value (0..1 at white) for each channel.
struct CameraResponse {
    int levels = 256;
    std::array<std::vector<float>, 3> inverse;
    bool recovered = false;

    static CameraResponse srgb(int levels);
    static CameraResponse linear(int levels);
};

// Debevec–Malik recovery on pixels sampled from the set (frames sorted, same size, rendered).
// `relExposure[i]` is frame i's exposure relative to the reference. Falls back to the sRGB
// curve when the set cannot constrain a curve.
CameraResponse recoverResponse(const std::vector<BracketFrame>& frames, const std::vector<float>& relExposure);

// Pixel mapping of an aligned frame: aligned(x, y) = frame(m · (x, y, 1)), or through the
// homography h when `perspective` is set.
struct FrameTransform {
    cv::Matx23d m {1, 0, 0, 0, 1, 0};
    bool translationOnly = true;
    bool perspective = false;
    cv::Matx33d h = cv::Matx33d::eye();

    cv::Point2d apply(cv::Point2d p) const
    {
        if (perspective) {
            double z = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
            return {(h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / z, (h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / z};
        }
        return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
    }
    bool isIdentity() const;
};

// Exposure-matched grey of a frame (gamma-encoded, 0..1, reference brightness), downscaled by
// `scale` (≤ 1). Clipped or black pixels are marked 0 in `valid`.
cv::Mat matchedGrey(const BracketFrame& f, const CameraResponse& r, float relExposure, double scale, cv::Mat* valid);

// Integer translation of `img` against `ref` by median-threshold bitmaps on a pyramid:
// img(x + d) ≈ ref(x).
cv::Point2i mtbTranslation(const cv::Mat& ref8, const cv::Mat& img8, int maxLevels = 6);

// Transform of every frame to frames[refIdx]: MTB translation, a feature-based similarity
// when rotation or scale shows, then a sub-pixel refinement; a homography of the matched
// features when a similarity leaves them misfit (perspective).
std::vector<FrameTransform> estimateAlignment(const std::vector<BracketFrame>& frames, const CameraResponse& r,
    const std::vector<float>& relExposure, int refIdx, const InterruptionFlag* cancel);

// Resamples the frame in place (bicubic; borders replicated), in parallel row bands.
void warpFrame(BracketFrame& f, const FrameTransform& t);

// Lateral chromatic aberration: scale about the centre of the red and blue channels against
// green, red(c + s·(p − c)) ≈ green(p). 1 when nothing can be measured.
struct LateralCA {
    double redScale = 1.0;
    double blueScale = 1.0;
};
LateralCA estimateLateralCA(const BracketFrame& f);
void correctLateralCA(BracketFrame& f, const LateralCA& ca);

struct MergeOptions {
    bool ghostReduction = false;
    int ghostRefIdx = 0;
    int ghostAmount = 1;
};

// Weighted merge into `out` (allocated when empty or of another size), in radiance with
// relExposure[i] = 1 for the reference. With `middleOut`, frame `middleIdx` linearised (not
// scaled) comes out of the same pass. Answers false when cancelled.
bool mergeFrames(const std::vector<BracketFrame>& frames, const CameraResponse& r, const std::vector<float>& relExposure,
    const MergeOptions& options, ImageDataRGBPtr& out, const InterruptionFlag* cancel, cv::Mat* ghostMaskOut = nullptr,
    int middleIdx = -1, ImageDataRGBPtr* middleOut = nullptr);

// One frame in linear light divided by its relative exposure.
ImageDataRGBPtr linearizedFrame(const BracketFrame& f, const CameraResponse& r, float relExposure);

// Chroma noise reduction in place: luminance kept, chroma averaged over a few pixels.
void reduceColorNoise(ImageDataRGB& img, const InterruptionFlag* cancel);

// Local tone mapping of linear data (detail kept, range compressed), in place, still linear.
void toneMapLocal(ImageDataRGB& img, float compression, float detail);

// Default look of a merged image as 8-bit sRGB (RGB interleaved) for previews and export.
cv::Mat renderDefaultLook(const ImageDataRGB& img);

} // namespace kord::hdr
