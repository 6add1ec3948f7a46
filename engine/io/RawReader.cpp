/*
 * Reads camera RAW files through LibRaw at four levels of cost: a probe, metadata, the embedded
 * preview and the full develop. The functions that take a path start with openRaw, which reads the
 * headers and refuses unusable dimensions before pixel data is unpacked. Metadata comes from the
 * EXIF reader first and from LibRaw second, so that the latter can fill gaps. A develop runs
 * unpack, dcraw_process and dcraw_make_mem_image in that order, copies the linear 16-bit result to
 * floats and applies a camera profile last.
 */
#include "engine/io/RawReader.h"

#include "engine/ColorMath.h"

#include "engine/io/CameraProfiles.h"
#include "engine/io/Exif.h"
#include "engine/io/ImageFile.h"
#include "engine/io/WhiteBalance.h"
#include "engine/io/ColorSpace.h"
#include "engine/Parallel.h"

#include <libraw/libraw.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kord {

namespace {

constexpr std::int64_t kMaxRawPixels = std::int64_t(1) << 28;

// Returns null on failure, with the LibRaw code in status. A file that opens but has a zero
// dimension or more than 2^28 (268435456) raw pixels is reported as unsupported; the product is
// formed in 64 bits so that it cannot wrap.
std::unique_ptr<LibRaw> openRaw(const std::string& path, int& status)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    status = raw->open_file(path.c_str());
    if (status != LIBRAW_SUCCESS)
        return {};
    const auto& s = raw->imgdata.sizes;
    if (s.raw_width == 0 || s.raw_height == 0 || s.width == 0 || s.height == 0
        || std::int64_t(s.raw_width) * s.raw_height > kMaxRawPixels) {
        status = LIBRAW_FILE_UNSUPPORTED;
        return {};
    }
    return raw;
}

// LibRaw's flip is a set of bits (1 mirrors columns, 2 mirrors rows, 4 swaps the axes), while EXIF
// numbers the eight cases: 3, a half turn, stays 3, and 5 becomes 8. Values outside 0..7 count as
// upright.
int orientationFromFlip(int flip)
{
    static const int table[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? table[flip] : 1;
}

// Counts the bits needed for the largest sample value: 4095 gives 12, 16383 gives 14 and 0 gives
// 0.
int bitsOf(unsigned maximum)
{
    int bits = 0;
    while (maximum > 0 && bits < 32) {
        maximum >>= 1;
        ++bits;
    }
    return bits;
}

bool asShotTemperatureTint(const LibRaw& raw, float& temperature, float& tint)
{
    const auto& c = raw.imgdata.color;
    // Written as negated comparisons so that NaN is refused along with zero and negative
    // multipliers, which are divided by below.
    if (!(c.cam_mul[0] > 0) || !(c.cam_mul[1] > 0) || !(c.cam_mul[2] > 0))
        return false;
    // The neutral in camera space and the camera's XYZ -> camera matrix give the light.
    double neutral[3] = {1.0 / c.cam_mul[0], 1.0 / c.cam_mul[1], 1.0 / c.cam_mul[2]};
    double camXyz[9];
    double sum = 0;
    // Copies the matrix and adds up its magnitudes in one step; a sum of 0 means LibRaw has no
    // matrix here.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            sum += std::fabs(camXyz[i * 3 + j] = c.cam_xyz[i][j]);
    // DNGs keep their matrices apart; prefer the D65 calibration.
    for (int k = 1; sum == 0 && k >= 0; --k) {
        // k matters only when neither calibration is marked 21 (D65): the second matrix is then
        // tried first, and the first one if that is all zeros.
        int pick = c.dng_color[1].illuminant == 21 ? 1 : c.dng_color[0].illuminant == 21 ? 0
                                                                                         : k;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                sum += std::fabs(camXyz[i * 3 + j] = c.dng_color[pick].colormatrix[i][j]);
    }
    if (sum == 0)
        return false;
    double inv[9];
    if (!colormath::invert3(camXyz, inv))
        return false;
    double xyz[3];
    // The neutral is the inverse of the multipliers, so 2, 1, 1.5 means a camera response of 0.5,
    // 1, 0.667; the inverted matrix takes it back to XYZ.
    for (int i = 0; i < 3; ++i)
        xyz[i] = inv[i * 3] * neutral[0] + inv[i * 3 + 1] * neutral[1] + inv[i * 3 + 2] * neutral[2];
    return xyzToTemperatureTint(xyz[0], xyz[1], xyz[2], temperature, tint);
}

void fillProbe(const LibRaw& raw, RawProbe& probe)
{
    const auto& d = raw.imgdata;
    probe.isDng = d.idata.dng_version != 0;
    probe.width = d.sizes.width;
    probe.height = d.sizes.height;
    probe.orientation = orientationFromFlip(d.sizes.flip);
    probe.bitsPerSample = bitsOf(d.color.maximum);
    probe.hasAsShotWhiteBalance = asShotTemperatureTint(raw, probe.asShotTemperature, probe.asShotTint);
}

// Frame facts such as size, orientation and bit depth overwrite what is in exif. Shooting values
// and lens data are set only where exif has none, which a negative number or an empty string
// marks.
void fillExifFromLibRaw(const LibRaw& raw, ZantrowExifData& exif)
{
    const auto& d = raw.imgdata;
    RawProbe probe;
    fillProbe(raw, probe);
    exif.isRaw = true;
    exif.isDng = probe.isDng;
    exif.width = probe.width;
    exif.height = probe.height;
    exif.orientation = probe.orientation;
    exif.bitsPerSample = probe.bitsPerSample;
    if (probe.hasAsShotWhiteBalance) {
        exif.asShotTemperature = probe.asShotTemperature;
        exif.asShotTint = probe.asShotTint;
    }
    if (exif.isoSpeed < 0 && d.other.iso_speed > 0)
        exif.isoSpeed = d.other.iso_speed;
    if (exif.shutterSpeed < 0 && d.other.shutter > 0)
        exif.shutterSpeed = d.other.shutter;
    if (exif.fNumber < 0 && d.other.aperture > 0)
        exif.fNumber = d.other.aperture;
    if (exif.focalLength < 0 && d.other.focal_len > 0)
        exif.focalLength = d.other.focal_len;
    // Comes after the aperture and shutter fallbacks, so that it can use values just taken from
    // LibRaw.
    if (exif.ev < 0)
        exif.ev = exposureValue(exif.fNumber, exif.shutterSpeed);
    if (exif.minFocalLength < 0 && d.lens.MinFocal > 0)
        exif.minFocalLength = d.lens.MinFocal;
    if (exif.maxFocalLength < 0 && d.lens.MaxFocal > 0)
        exif.maxFocalLength = d.lens.MaxFocal;
    if (exif.dateTime.empty() && d.other.timestamp > 0) {
        std::time_t t = d.other.timestamp;
        std::tm tm {};
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
        exif.dateTime = buf;
    }
    if (d.idata.make[0] || d.idata.model[0]) {
        exif.cameraName = normalizedCameraMaker(d.idata.make);
        exif.cameraModel = normalizedCameraModel(exif.cameraName, d.idata.model);
    }
    // Compares the normalized maker, so it has to follow the block that sets cameraName.
    exif.isAppleCamera = exif.cameraName == "Apple";
    if (exif.lensName.empty() && d.lens.Lens[0])
        exif.lensName = d.lens.Lens;
    if (exif.lensMaker.empty() && d.lens.LensMake[0])
        exif.lensMaker = d.lens.LensMake;
}

// LibRaw stops when this answers non-zero; `data` is the develop's cancel token.
int progressCallback(void* data, LibRaw_progress, int, int)
{
    return isInterrupted(static_cast<const CancelToken*>(data)) ? 1 : 0;
}

} // namespace

// A null probe is allowed and only tests whether the file opens as a usable RAW.
bool probeRawFile(const std::string& path, RawProbe* probe)
{
    int status = 0;
    auto raw = openRaw(path, status);
    if (!raw)
        return false;
    if (probe)
        fillProbe(*raw, *probe);
    return true;
}

bool readRawMetadata(const std::string& path, ImageMetadata& metadata)
{
    int status = 0;
    auto raw = openRaw(path, status);
    if (!raw)
        return false;
    // Must run before fillExifFromLibRaw, which looks for the fields still unset. Its outcome does
    // not affect the result.
    readExifFromFile(path, metadata.exif);
    fillExifFromLibRaw(*raw, metadata.exif);
    return true;
}

// Returns null on failure with the reason in result. The EXIF part of metadata is filled before
// the slow steps, so it is present even when the develop fails or is cancelled.
ImageDataRGBPtr developRawFile(const std::string& path, const RawDevelopSettings& settings, ImageMetadata* metadata,
    Status* result)
{
    int status = 0;
    auto raw = openRaw(path, status);
    if (!raw) {
        report(result, KORD_FAIL(StatusCode::Damaged, "cannot develop %s: %s", path.c_str(), status == LIBRAW_SUCCESS ? "not a usable RAW file" : libraw_strerror(status)));
        return {};
    }
    if (metadata) {
        readExifFromFile(path, metadata->exif);
        fillExifFromLibRaw(*raw, metadata->exif);
    }
    // LibRaw takes a plain void pointer, so const is cast away here and restored in
    // progressCallback. The token must outlive the unpack and process calls.
    raw->set_progress_handler(progressCallback, const_cast<CancelToken*>(settings.cancel));

    auto& p = raw->imgdata.params;
    p.output_bps = 16;
    // A gamma of 1 with slope 1 keeps the output linear, and no_auto_bright stops LibRaw from
    // scaling brightness by the histogram.
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.user_flip = 0; // orientation is reported, not applied
    p.use_camera_wb = settings.applyDevelop ? 1 : 0;
    p.use_camera_matrix = 1;
    p.half_size = settings.halfSize ? 1 : 0;
    // Half size merges each 2x2 sensor block into one pixel, so the choice of demosaic has no use
    // there; otherwise 3 is AHD and 2 the faster PPG.
    p.user_qual = settings.halfSize ? 0 : (settings.highQuality ? 3 : 2);
    p.fbdd_noiserd = settings.fineDenoise && !settings.halfSize ? 1 : 0;
    // Camera space out when a profile takes over the colour; else sRGB primaries.
    bool useProfile = settings.applyDevelop && settings.profile && settings.profile->hasForwardOrColorMatrix();
    p.output_color = useProfile ? 0 : 1;

    status = raw->unpack();
    if (status == LIBRAW_SUCCESS)
        status = raw->dcraw_process();
    // Cancelling arrives as a LibRaw error code too, so it is sorted out before the general
    // failure to avoid reporting a damaged file.
    if (status == LIBRAW_CANCELLED_BY_CALLBACK) {
        report(result, Status::cancelled("the read was cancelled"));
        return {};
    }
    if (status != LIBRAW_SUCCESS) {
        report(result, KORD_FAIL(StatusCode::Damaged, "cannot develop %s: %s", path.c_str(), libraw_strerror(status)));
        return {};
    }
    int errc = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&errc);
    if (!img || img->type != LIBRAW_IMAGE_BITMAP || img->bits != 16 || (img->colors != 3 && img->colors != 1)) {
        // No guard owns img yet, so this path frees it by hand.
        if (img)
            LibRaw::dcraw_clear_mem(img);
        report(result, KORD_FAIL(StatusCode::Damaged, "cannot develop %s: %s", path.c_str(), errc ? libraw_strerror(errc) : "unexpected RAW output"));
        return {};
    }
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(img, LibRaw::dcraw_clear_mem);
    if (metadata && !useProfile && img->colors == 3 && raw->imgdata.idata.colors == 3) {
        std::string numbers;
        char buf[32];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Nine digits are enough to restore a float exactly. The values are joined row by
                // row with single spaces, and have to be read before recycle.
                std::snprintf(buf, sizeof buf, "%s%.9g", numbers.empty() ? "" : " ", double(raw->imgdata.color.rgb_cam[i][j]));
                numbers += buf;
            }
        metadata->properties[kRawCameraToRgbProperty] = numbers;
    }
    // Releases LibRaw's own buffers before the float image is allocated, which lowers peak memory.
    // img is a separate allocation and stays valid until guard frees it.
    raw->recycle();

    auto out = ImageDataRGB::create(img->width, img->height, ImageDataColorProfileType::sRGB);
    if (!out) {
        report(result, KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str()));
        return {};
    }
    const auto* src = reinterpret_cast<const std::uint16_t*>(img->data);
    const int w = img->width, colors = img->colors;
    // Rows do not depend on one another, so bands can be converted in parallel. 65535 maps to 1,
    // and a grey sample is repeated in all three channels.
    parallelRows(img->height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint16_t* s = src + std::size_t(y) * w * colors;
            PixelRGB<float>* d = out->row(y);
            for (int x = 0; x < w; ++x) {
                if (colors == 3)
                    d[x] = {s[x * 3] / 65535.f, s[x * 3 + 1] / 65535.f, s[x * 3 + 2] / 65535.f};
                else
                    d[x] = {s[x] / 65535.f, s[x] / 65535.f, s[x] / 65535.f};
            }
        }
    });
    // Works on the camera-space pixels that output_color 0 left in place; without metadata the
    // temperature passed is 0.
    if (useProfile)
        settings.profile->apply(*out, metadata ? metadata->exif.asShotTemperature : 0.f);
    return out;
}

// Probes the header first, so that an implausible size is turned away before the decoder runs. Any
// failure gives back the preview unfilled.
RawPreview decodeJpegPreview(const std::uint8_t* data, std::size_t size, int fitSide)
{
    RawPreview preview;
    RasterInfo declared;
    if (!data || size < 4 || !probeJpegBytes(data, size, "embedded preview", declared).ok())
        return preview;
    // The declared size is the file's word: it must fit the bound and be one these bytes can
    // hold (a Huffman-coded block takes at least two bits; 256 pixels a byte is generous).
    const std::int64_t pixels = std::int64_t(declared.width) * declared.height;
    // A 20000-byte preview may declare at most 5120000 pixels, so a claim of 6000 x 4000 is
    // refused.
    if (declared.width <= 0 || declared.height <= 0 || pixels > kMaxPreviewPixels
        || pixels > std::int64_t(size) * 256)
        return preview;
    RasterReadOptions options;
    options.maxPixels = kMaxPreviewPixels;
    const int longSide = std::max(declared.width, declared.height);
    if (fitSide > 0) {
        // The smallest DCT scaling that still covers the fitted size.
        for (int d : {8, 4, 2}) {
            // Division rounds up. With a long side of 6000 and fitSide 1000, 8 gives 750 and is
            // too small, 4 gives 1500 and is taken. If even 2 falls short, the default scale
            // stays.
            if ((longSide + d - 1) / d >= fitSide) {
                options.scaleDenominator = d;
                break;
            }
        }
    }
    Raster raster;
    if (!readJpegBytes(data, size, "embedded preview", raster, options).ok())
        return preview;
    preview.width = raster.info.width;
    preview.height = raster.info.height;
    preview.rgb = std::move(raster.pixels);
    return preview;
}

RawPreview readRawEmbeddedPreview(const std::string& path, int fitSide)
{
    RawPreview preview;
    int status = 0;
    auto raw = openRaw(path, status);
    if (!raw || raw->unpack_thumb() != LIBRAW_SUCCESS)
        return preview;
    // The thumbnail memory belongs to raw, so it is decoded or copied before raw goes out of
    // scope. A bitmap is copied at its stored size, whatever fitSide says, and only if its length
    // covers width * height * 3: 160 x 120 needs 57600 bytes.
    const auto& t = raw->imgdata.thumbnail;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.thumb && t.tlength > 0) {
        return decodeJpegPreview(reinterpret_cast<const std::uint8_t*>(t.thumb), t.tlength, fitSide);
    } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.thumb && t.tcolors == 3 && t.twidth > 0 && t.theight > 0
        && std::size_t(t.tlength) >= std::size_t(t.twidth) * t.theight * 3) {
        preview.width = t.twidth;
        preview.height = t.theight;
        preview.rgb.assign(reinterpret_cast<const std::uint8_t*>(t.thumb),
            reinterpret_cast<const std::uint8_t*>(t.thumb) + std::size_t(t.twidth) * t.theight * 3);
    }
    return preview;
}

} // namespace kord
