#pragma once

// The process-wide image reader: files into engine images and metadata. Ordinary files go
// through their format libraries (embedded ICC profiles honoured), RAW and DNG through LibRaw. Pixels
// come out as linear float RGB in sRGB primaries, as stored: the EXIF orientation is
// reported in the metadata and never applied to an image (thumbnails come out upright).

#include "engine/Image.h"
#include "engine/Parallel.h"
#include "engine/Status.h"
#include "engine/io/ImageFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kord {

// Option bits of ImageReader::read.
enum ImageReaderOption : std::uint32_t {
    ImageReaderReadPixels = 0x2,
    ImageReaderReadMetadata = 0x4,
    ImageReaderColorManaged = 0x8, // embedded ICC profiles converted into the working primaries
    ImageReaderHighQuality = 0x10, // the better demosaic on full RAW reads
    ImageReaderNewOpenMethod = 0x20, // accepted; both open methods read alike
    ImageReaderApplyRawDevelop = 0x40, // as-shot white balance and camera profile
    ImageReaderFineDenoise = 0x200,
    ImageReaderFastRawPreview = 0x400, // embedded preview, else a half-size develop
    ImageReaderLinearOutput = 0x1000, // linear light (always so)
    // 8- and 16-bit files: the stored codes as code / max (0..1), neither linearised nor colour
    // managed; metadata bitsPerSample says which. RAW and floating-point files are unaffected.
    ImageReaderValuesAsStored = 0x2000,
    ImageReaderBaseOptions = 0x101E,
};

// An 8-bit bitmap for the platform: RGBA, sRGB-encoded, alpha 255, rows from the top.
struct NativeBitmap {
    using Ptr = std::shared_ptr<NativeBitmap>;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class ImageReader {
public:
    // Images above this many pixels are refused before any pixel memory is taken.
    static constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

    static ImageReader& instance();

    // Reads `path`. `size` (empty: full size) bounds the result, which is scaled down to fit.
    // `extraPath`, when not empty, is a precached JPEG of the file whose pixels stand for it.
    // A raised `cancel` token or cancelAll() stops the read. Null on failure; `status` (when
    // given) says why: NotFound, Unsupported, Damaged, TooLarge, OutOfMemory or Cancelled.
    Image::Ptr read(const std::string& path, const _Size<int>& size, std::uint32_t options,
        const InterruptionFlagPtr& cancel, const std::string& extraPath = {}, Status* status = nullptr);

    // 8- and 16-bit ordinary files as the codes they store (RGB, no float frame made), into
    // `out` (or `options.destination`), with the metadata read() gives; a JPEG is decoded at
    // the DCT scaling that still covers `fit` (the result may be larger than the fit). False,
    // with nothing read or logged, for RAW, floating-point and unknown files: read() those.
    // True otherwise, with `status` saying how the read went.
    bool readStoredCodes(const std::string& path, const _Size<int>& fit, RasterReadOptions options, Raster& out,
        ImageMetadata& metadata, const InterruptionFlagPtr& cancel, Status& status);

    // Stops every read running now (reads started later are not affected).
    void cancelAll();
    // Raised by every cancelAll(): a CancelToken watching it stops the work it guards.
    const std::atomic<std::uint64_t>& cancelGeneration() const { return m_generation; }
    // Blocks until no read or thumbnail of this reader is running.
    void waitForAllTasks();

    // Metadata of a file, none when it cannot be read as an image.
    std::shared_ptr<ImageMetadata> readMetadata(const std::string& path);
    bool isRawImageFile(const std::string& path);
    bool isDngImageFile(const std::string& path);
    // Bits per channel of the stored pixels; 0 when unknown.
    int getColorDepth(const std::string& path);
    // Size as the picture shows (sides swapped for orientations 5..8); zero when unknown.
    _Size<int> getImageSize(const std::string& path);
    // As-shot white balance (RAW files); false when the file has none.
    bool getTemperatureAndTint(const std::string& path, float* temperature, float* tint);

    // Thumbnails fitted to `size`: a side given as -1 (or 0) is the engine's choice, so
    // (-1, s) and (s, -1) both bound the longer side by s. Upright. Empty handle on failure.
    // Quickly: the embedded preview when it is large enough, else as Hardly.
    ImageDataRGBPtr getThumbnailQuickly(const std::string& path, const _Size<int>& size, ImageMetadata* metadata,
        const InterruptionFlagPtr& cancel);
    // Hardly: decoded from the pixels (reduced decode where the format allows).
    ImageDataRGBPtr getThumbnailHardly(const std::string& path, const _Size<int>& size, ImageMetadata* metadata,
        const InterruptionFlagPtr& cancel);
    // The embedded preview as an 8-bit bitmap; none when the file has no preview that large.
    NativeBitmap::Ptr getThumbnailQuicklyNative(const std::string& path, const _Size<int>& size,
        ImageMetadata* metadata, const InterruptionFlagPtr& cancel);

    // The EXIF block; none when the file cannot be read, empty when it has no EXIF.
    std::shared_ptr<std::vector<std::uint8_t>> getBinaryExif(const std::string& path);

    struct Task;

private:
    ImageReader() = default;
    friend struct Task;
    Image::Ptr readImage(const std::string& path, const _Size<int>& size, std::uint32_t options, const Task& task,
        const std::string& extraPath, Status& status);

    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
    std::atomic<std::uint64_t> m_generation {0};
};

std::shared_ptr<std::vector<std::uint8_t>> getBinaryExif(const std::string& path);

class ImageReaderObjCHelper {
public:
    // Whether the file (a path or a file:// URL) can be read as an image.
    static bool canOpenImageAtURL(const std::string& url);
};

} // namespace kord
