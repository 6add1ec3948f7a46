/*
 * Reads a picture by content rather than by file extension: the leading bytes pick a Kind, kinds
 * that could be RAW are confirmed with a RAW probe, and the rest go through the format libraries.
 * The main path runs from read to readImage, then to a RAW preview, a RAW development or
 * readOrdinary, and ends with a fit into the requested size. Metadata, size and thumbnail queries
 * make the same first decision but stop earlier or prefer an embedded preview. Reads that register
 * a Task share a running count and a cancel generation in the reader, which is how cancelAll and
 * waitForAllTasks reach them. Pixels from read keep their file orientation as far as this code
 * goes; the thumbnail methods turn them upright as their last geometric step.
 */
#include "engine/io/ImageReader.h"

#include "engine/Log.h"
#include "engine/Status.h"
#include "engine/TransferCurves.h"

#include "engine/io/CameraProfiles.h"
#include "engine/io/ColorSpace.h"
#include "engine/io/Exif.h"
#include "engine/io/ImageFile.h"
#include "engine/io/RawReader.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kord {

namespace {

// What the first bytes prove, and no more. Missing also covers directories and files that cannot
// be opened. Unknown does not mean unreadable, because a RAW file may carry no signature tested
// here, so callers still probe it.
enum class Kind { Missing,
    Empty,
    Jpeg,
    Png,
    Tiff,
    WebP,
    Exr,
    Hdr,
    Heif,
    RawMagic,
    Unknown };

Kind sniff(const std::string& path)
{
    // With the error_code overload a filesystem error gives false instead of an exception, so it
    // ends as Missing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Kind::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Kind::Missing;
    // A file shorter than 16 bytes leaves zeros at the end, and each test below also checks n, so
    // a truncated signature never matches.
    unsigned char h[16] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    std::streamsize n = in.gcount();
    if (n <= 0)
        return Kind::Empty;
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF)
        return Kind::Jpeg;
    if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0)
        return Kind::Png;
    if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0)
        return Kind::WebP;
    if (n >= 4 && h[0] == 0x76 && h[1] == 0x2F && h[2] == 0x31 && h[3] == 0x01)
        return Kind::Exr;
    if (n >= 2 && h[0] == '#' && h[1] == '?')
        return Kind::Hdr;
    // ISO media files hold the box type in bytes 4 to 7 and the brand in bytes 8 to 11. The brand
    // "crx " marks a RAW file; any other brand counts as Heif here, so a later open decides
    // whether it can really be read.
    if (n >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0)
        return std::memcmp(h + 8, "crx ", 4) == 0 ? Kind::RawMagic : Kind::Heif;
    // TIFF stores its 42 in the byte order named by the first two letters, so "II" needs 42, 0 and
    // "MM" needs 0, 42.
    if (n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) || (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)))
        return Kind::Tiff;
    return Kind::Unknown;
}

bool mayBeRaw(Kind k)
{
    // Many RAW formats are built on TIFF and share its header, so a Tiff result is still open
    // until probeRawFile has looked at it. Testing the kind first also spares JPEG, PNG and the
    // like that probe.
    return k == Kind::Tiff || k == Kind::RawMagic || k == Kind::Unknown;
}

const float* srgbLut8()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // is read-only afterwards, so worker threads can share the pointer.
    static const std::vector<float> lut = [] {
        std::vector<float> t(256);
        for (int i = 0; i < 256; ++i)
            t[i] = srgbDecode(i / 255.f);
        return t;
    }();
    return lut.data();
}

// Codes as stored, code / max, in a loop the compiler vectorises.
template<typename Code>
void storedRow(const Code* src, int w, int channels, float scale, float* d)
{
    // Three channels need no per-pixel structure: the row is one flat run of 3 * w values, counted
    // in size_t.
    if (channels == 3) {
        for (std::size_t i = 0, n = std::size_t(w) * 3; i < n; ++i)
            d[i] = float(src[i]) * scale;
    } else {
        // Otherwise src holds one sample per pixel, which is repeated into r, g and b.
        for (int x = 0; x < w; ++x)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = float(src[x]) * scale;
    }
}

const float* srgbLut16()
{
    // One entry per 16-bit code, so a lookup needs no interpolation or range check. The 65536
    // floats take 256 KB and are built on first use.
    static const std::vector<float> lut = [] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i)
            t[i] = srgbDecode(i / 65535.f);
        return t;
    }();
    return lut.data();
}

// Size that fits (w, h) into the request (see getThumbnailQuickly); never larger.
_Size<int> fitInto(int w, int h, const _Size<int>& request)
{
    // A side of zero or less means "not given" and takes the other side's value; with neither
    // given the size stays as it is. For example 6000x4000 with request 300x0 becomes a 300x300
    // box, s = min(1, 0.05, 0.075) = 0.05, and the result is 300x200.
    int bw = request.width, bh = request.height;
    if (bw <= 0 && bh <= 0)
        return {w, h};
    if (bw <= 0)
        bw = bh;
    if (bh <= 0)
        bh = bw;
    // The 1.0 prevents enlarging. The floor of 1 below keeps very thin pictures alive: 10000x10
    // into 100x100 gives s = 0.01, and the height would otherwise round to 0.
    double s = std::min({1.0, double(bw) / w, double(bh) / h});
    return {std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s)))};
}

bool orientationSwaps(int orientation)
{
    // Codes 5 to 8 include a quarter turn or a transpose, so width and height trade places; 2 to 4
    // only mirror or turn by 180 degrees.
    return orientation >= 5 && orientation <= 8;
}

// The picture upright: a new buffer for orientations 2..8, the same one otherwise.
ImageDataRGBPtr orient(const ImageDataRGBPtr& src, int o)
{
    if (!src || o < 2 || o > 8)
        return src;
    // W and H are the source size, while the loops run over the output, so each output pixel looks
    // up its source and the rows can be written in parallel. With W = 4, H = 3 and code 6 the
    // output is 3x4, and its pixel (0, 0) comes from source (0, 2): the bottom left corner moves
    // to the top left, a clockwise quarter turn.
    const int W = src->width(), H = src->height();
    const bool swap = orientationSwaps(o);
    auto out = ImageDataRGB::create(swap ? H : W, swap ? W : H, src->colorProfileType());
    if (!out)
        return {};
    const int ow = out->width();
    parallelRows(out->height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            PixelRGB<float>* d = out->row(y);
            for (int x = 0; x < ow; ++x) {
                int sx = x, sy = y;
                switch (o) {
                case 2: sx = W - 1 - x; break;
                case 3:
                    sx = W - 1 - x;
                    sy = H - 1 - y;
                    break;
                case 4: sy = H - 1 - y; break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = H - 1 - x;
                    break;
                case 7:
                    sx = W - 1 - y;
                    sy = H - 1 - x;
                    break;
                case 8:
                    sx = W - 1 - y;
                    sy = x;
                    break;
                }
                d[x] = src->at(sx, sy);
            }
        }
    });
    return out;
}

ImageDataRGBPtr fitData(const ImageDataRGBPtr& data, const _Size<int>& request)
{
    // Null passes through, and a picture that already fits comes back as the same pointer, so the
    // result may share its pixels with the input and fitting twice costs nothing.
    if (!data || (request.width <= 0 && request.height <= 0))
        return data;
    auto target = fitInto(data->width(), data->height(), request);
    if (target == data->size())
        return data;
    return data->resize(target);
}

// 8-bit RGB (encoded sRGB) to linear float.
ImageDataRGBPtr fromRgb8(const std::uint8_t* rgb, int w, int h, std::size_t stride)
{
    auto out = ImageDataRGB::create(w, h, ImageDataColorProfileType::sRGB);
    if (!out)
        return {};
    // Fetched before the workers start, so the table is complete and they just index it. The
    // stride is in bytes and may exceed 3 * w, as it can for a cv::Mat.
    const float* lut = srgbLut8();
    parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* s = rgb + std::size_t(y) * stride;
            PixelRGB<float>* d = out->row(y);
            for (int x = 0; x < w; ++x)
                d[x] = {lut[s[3 * x]], lut[s[3 * x + 1]], lut[s[3 * x + 2]]};
        }
    });
    return out;
}

} // namespace

// Registers one running read for as long as it lives. Tasks may nest, as when getThumbnailHardly
// calls read and readMetadata; each adds one to the count, and the mutex is held just for the
// counting, never during a read. The token's address is handed to decoders and workers, so the
// Task must outlive those calls.
struct ImageReader::Task {
    ImageReader& reader;
    CancelToken token; // the caller's token, and cancelAll() from now on

    Task(ImageReader& r, const InterruptionFlagPtr& cancel) : reader(r), token(cancel, &r.m_generation)
    {
        std::lock_guard lock(reader.m_mutex);
        ++reader.m_running;
    }
    ~Task()
    {
        // The count changes and the wake-up is sent under the same mutex that waitForAllTasks
        // uses, so a waiter cannot miss the moment it reaches zero.
        std::lock_guard lock(reader.m_mutex);
        if (--reader.m_running == 0)
            reader.m_idle.notify_all();
    }
    bool cancelled() const { return token.isCancelled(); }
    // False with a cancelled status once the read is cancelled.
    bool check(Status& status) const
    {
        // Leaves status untouched when the read goes on, so an earlier result survives the check.
        if (!cancelled())
            return true;
        status = Status::cancelled("the read was cancelled");
        return false;
    }
};

namespace {

// A JPEG asked for smaller is decoded at the smallest DCT scaling still covering the fit; 1
// for other files. `stored` gets the header when it was read.
int reducedScale(const std::string& path, const _Size<int>& fit, RasterInfo& stored)
{
    // The tests run in order: without a requested size the file is not even opened and `stored`
    // keeps what it held. With one, the header is probed for other formats too, so `stored` is
    // filled although the answer is 1.
    if ((fit.width <= 0 && fit.height <= 0) || !probeImageFile(path, stored).ok() || stored.format != "jpeg")
        return 1;
    const _Size<int> target = fitInto(stored.width, stored.height, fit);
    // Tries the strongest reduction first and rounds the reduced sides up. For 6000x4000 fitted
    // into 1000x1000 the target is 1000x667: d = 8 gives 750x500, too small, while d = 4 gives
    // 1500x1000, which covers it. The remaining shrink is left to fitData.
    for (int d : {8, 4, 2})
        if ((stored.width + d - 1) / d >= target.width && (stored.height + d - 1) / d >= target.height)
            return d;
    return 1;
}

// An ordinary file through its format library, as stored, into linear float sRGB primaries;
// null with `status` set on failure.
ImageDataRGBPtr readOrdinary(const std::string& path, const ImageReader::Task& task, bool colorManaged,
    ImageMetadata* metadata, bool asStored, Status& status, const _Size<int>& fit = SizeZero)
{
    // Floats land in the image itself; codes in a buffer converted below.
    ImageDataRGBPtr out;
    std::vector<std::uint8_t> codes;
    // Remembers why the destination returned null, since a refusal by size needs a TooLarge status
    // and not the reader's general one.
    bool tooLarge = false;
    RasterReadOptions ro;
    ro.cancel = &task.token;
    ro.maxPixels = ImageReader::kMaxPixels;
    RasterInfo stored;
    if (fit.width > 0 || fit.height > 0)
        ro.scaleDenominator = reducedScale(path, fit, stored);
    // Called with the size about to be delivered, after any reduced decode, so the side limit
    // applies to the decoded picture and not to the size in the header.
    ro.destination = [&](const RasterInfo& info, std::size_t& rowBytes) -> std::uint8_t* {
        if (info.width > kMaxImageSide || info.height > kMaxImageSide) {
            tooLarge = true;
            return nullptr;
        }
        out = ImageDataRGB::create(info.width, info.height, ImageDataColorProfileType::sRGB);
        if (!out)
            return nullptr;
        if (info.type == SampleType::Float) {
            // Float rows are written straight into the image, which relies on PixelRGB<float>
            // being three packed floats and on the image rows being contiguous.
            rowBytes = std::size_t(info.width) * sizeof(PixelRGB<float>);
            return reinterpret_cast<std::uint8_t*>(out->data());
        }
        // Rows are packed without padding; the conversion below computes its stride from the same
        // rowBytes(), so the two must stay equal.
        rowBytes = info.rowBytes();
        codes.resize(rowBytes * std::size_t(info.height));
        return codes.data();
    };
    Raster raster;
    status = readImageFile(path, raster, ro);
    if (tooLarge)
        status = KORD_FAIL(StatusCode::TooLarge, "image too large (%dx%d): %s", raster.info.width,
            raster.info.height, path.c_str());
    if (!status.ok())
        return {};
    if (!task.check(status))
        return {};
    const RasterInfo& info = raster.info;
    const int w = info.width, h = info.height;
    const bool isFloat = info.type == SampleType::Float;

    std::shared_ptr<ProfileTransform> transform;
    // The profile is applied just to files stored as RGB. Grey and CMYK files also arrive as three
    // RGB channels, but their profiles describe the original channels and would not match these
    // rows. Without a transform codes are taken as sRGB and floats as linear.
    if (colorManaged && info.channels == 3 && !asStored && !info.icc.empty()) {
        auto space = ColorSpace::fromIcc(info.icc.data(), info.icc.size());
        if (space) {
            // The element type must match the buffer that apply reads: bytes, 16-bit words or
            // floats.
            int elem = info.type == SampleType::UInt8 ? ColorElementRGB8
                : info.type == SampleType::UInt16     ? ColorElementRGB16
                                                      : ColorElementRGBFloat;
            transform = std::make_shared<ProfileTransform>(*space, elem, ImageDataColorProfileType::sRGB);
            // An unusable profile does not fail the read; it falls back to the conversion without
            // a profile.
            if (!transform->isValid())
                transform.reset();
        }
    }

    if (isFloat) {
        // Float files may carry NaN or infinities; they would poison every later step.
        parallelRows(
            h, [&](int a, int b) {
                // The transform reads from a copy and writes into the image row, so input and
                // output do not overlap. The buffer is local to each call of the lambda, which
                // keeps workers from sharing it, and stays empty when there is no transform.
                std::vector<PixelRGB<float>> copy(transform ? std::size_t(w) : 0);
                for (int y = a; y < b; ++y) {
                    PixelRGB<float>* d = out->row(y);
                    for (int x = 0; x < w; ++x) {
                        if (!std::isfinite(d[x].r))
                            d[x].r = 0.f;
                        if (!std::isfinite(d[x].g))
                            d[x].g = 0.f;
                        if (!std::isfinite(d[x].b))
                            d[x].b = 0.f;
                    }
                    if (transform) {
                        std::copy(d, d + w, copy.begin());
                        transform->apply(copy.data(), &d[0].r, std::size_t(w));
                        // Checked again because the transform can itself turn finite input into
                        // NaN or infinity.
                        for (int x = 0; x < w; ++x) {
                            if (!std::isfinite(d[x].r))
                                d[x].r = 0.f;
                            if (!std::isfinite(d[x].g))
                                d[x].g = 0.f;
                            if (!std::isfinite(d[x].b))
                                d[x].b = 0.f;
                        }
                    }
                }
            },
            &task.token, 4);
    } else {
        const std::size_t stride = info.rowBytes();
        const bool wide = info.type == SampleType::UInt16;
        const float* lut = wide ? srgbLut16() : srgbLut8();
        parallelRows(
            h, [&](int a, int b) {
                for (int y = a; y < b; ++y) {
                    const std::uint8_t* src = codes.data() + std::size_t(y) * stride;
                    PixelRGB<float>* d = out->row(y);
                    // The order sets the precedence: a profile first, then plain scaling for
                    // asStored, then the sRGB tables. A transform is never built when asStored is
                    // set, so the first two cannot compete.
                    if (transform) {
                        transform->apply(src, &d[0].r, std::size_t(w));
                    } else if (asStored) {
                        if (wide)
                            storedRow(reinterpret_cast<const std::uint16_t*>(src), w, 3, 1.f / 65535.f, &d[0].r);
                        else
                            storedRow(src, w, 3, 1.f / 255.f, &d[0].r);
                    } else if (wide) {
                        // A row takes 6 * w bytes, an even number, so each row starts on a 16-bit
                        // boundary.
                        const auto* s16 = reinterpret_cast<const std::uint16_t*>(src);
                        for (int x = 0; x < w; ++x)
                            d[x] = {lut[s16[3 * x]], lut[s16[3 * x + 1]], lut[s16[3 * x + 2]]};
                    } else {
                        for (int x = 0; x < w; ++x)
                            d[x] = {lut[src[3 * x]], lut[src[3 * x + 1]], lut[src[3 * x + 2]]};
                    }
                }
            },
            &task.token, 4);
    }
    // Workers were given the token, so after a cancel some rows may not be converted; this check
    // keeps such a picture from being returned as a success.
    if (!task.check(status))
        return {};

    if (metadata) {
        readExifFromFile(path, metadata->exif);
        auto& e = metadata->exif;
        // Metadata reports the file's full size, not the reduced decode: a 6000x4000 JPEG decoded
        // at 1/4 has w = 1500 but still records 6000. A denominator above 1 implies that
        // reducedScale read the header, so `stored` is valid then.
        e.width = ro.scaleDenominator > 1 ? stored.width : w;
        e.height = ro.scaleDenominator > 1 ? stored.height : h;
        e.bitsPerSample = info.bitsPerSample;
        e.isHDR = isFloat;
        // EXIF orientation wins; the container's code fills in when EXIF gives 0, and just if it
        // is within 1 to 8.
        if (e.orientation == 0 && info.orientation >= 1 && info.orientation <= 8)
            e.orientation = info.orientation;
        metadata->properties["format"] = info.format;
        if (transform)
            metadata->properties["iccConverted"] = std::string(1, '1');
    }
    return out;
}

void fillOrdinaryMetadata(const std::string& path, ImageMetadata& md)
{
    // EXIF is read first so that the header's size and depth replace whatever it claims. If the
    // header cannot be read, the EXIF part alone remains.
    readExifFromFile(path, md.exif);
    RasterInfo info;
    if (!probeImageFile(path, info).ok())
        return;
    md.exif.width = info.width;
    md.exif.height = info.height;
    md.exif.bitsPerSample = info.bitsPerSample;
    md.exif.isHDR = info.type == SampleType::Float;
    if (md.exif.orientation == 0 && info.orientation >= 1 && info.orientation <= 8)
        md.exif.orientation = info.orientation;
    md.properties["format"] = info.format;
}

// The embedded preview (RAW) or EXIF thumbnail (other files) as 8-bit RGB.
RawPreview embeddedPreview(const std::string& path, Kind kind, bool isRaw, int fitSide)
{
    if (isRaw)
        return readRawEmbeddedPreview(path, fitSide);
    RawPreview p;
    // No preview is reported through an empty result, which fittedPreview recognises by its width.
    if (kind != Kind::Jpeg && kind != Kind::Tiff && kind != Kind::Png && kind != Kind::WebP && kind != Kind::Heif)
        return p;
    auto bytes = readExifThumbnail(path);
    if (!bytes.empty())
        p = decodeJpegPreview(bytes.data(), bytes.size(), fitSide);
    return p;
}

} // namespace

ImageReader& ImageReader::instance()
{
    static ImageReader* reader = new ImageReader(); // lives for the process
    return *reader;
}

void ImageReader::cancelAll()
{
    // Does not wait: running tasks notice the new generation at their next check, while tasks
    // created later are unaffected. Call waitForAllTasks afterwards when they must have finished.
    m_generation.fetch_add(1);
}

void ImageReader::waitForAllTasks()
{
    // Must not be called by a thread that holds a Task itself, because the count could then never
    // reach zero. It does not keep new reads from starting, either.
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

Image::Ptr ImageReader::read(const std::string& path, const _Size<int>& size, std::uint32_t options,
    const InterruptionFlagPtr& cancel, const std::string& extraPath, Status* status)
{
    Task task(*this, cancel);
    Status result;
    Image::Ptr image;
    // Decoder exceptions stop here and become a status. bad_alloc derives from std::exception, so
    // it must be caught first or it would be reported as Damaged.
    try {
        image = readImage(path, size, options, task, extraPath, result);
    } catch (const std::bad_alloc&) {
        result = KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
    } catch (const std::exception& e) {
        result = KORD_FAIL(StatusCode::Damaged, "cannot read %s: %s", path.c_str(), e.what());
    }
    // Ensures that a null image always comes with a failing status, even if a step below returned
    // null without setting one.
    if (!image && result.ok())
        result = KORD_FAIL(StatusCode::Damaged, "cannot read %s", path.c_str());
    report(status, std::move(result));
    return image;
}

Image::Ptr ImageReader::readImage(const std::string& path, const _Size<int>& size, std::uint32_t options,
    const Task& task, const std::string& extraPath, Status& status)
{
    Kind kind = sniff(path);
    if (kind == Kind::Missing) {
        status = KORD_FAIL(StatusCode::NotFound, "no such file: %s", path.c_str());
        return {};
    }
    if (kind == Kind::Empty) {
        status = KORD_FAIL(StatusCode::Damaged, "empty file: %s", path.c_str());
        return {};
    }
    if (!task.check(status))
        return {};

    ImageMetadata metadata;
    ImageDataRGBPtr data;
    // For a RAW file three sources are tried in order: the caller's prepared picture, the embedded
    // preview if a fast result was asked for, and development of the sensor data. Each later one
    // runs only while `data` is still null.
    const bool raw = mayBeRaw(kind) && probeRawFile(path);
    if (raw) {
        const bool develop = options & ImageReaderApplyRawDevelop;
        const bool fast = options & ImageReaderFastRawPreview;
        if (!extraPath.empty() && sniff(extraPath) != Kind::Missing) {
            // A separate status, so a broken prepared picture merely leads to the next source.
            // Cancellation is the exception and ends the whole read.
            Status preview;
            data = readOrdinary(extraPath, task, true, nullptr, false, preview);
            if (preview.isCancelled()) {
                status = preview;
                return {};
            }
            if (data)
                readRawMetadata(path, metadata);
            else
                KORD_LOG("precached preview unusable, reading the RAW file %s", path.c_str());
        }
        if (!data && fast) {
            RawPreview preview = readRawEmbeddedPreview(path);
            RawProbe probe;
            probeRawFile(path, &probe);
            int longRaw = std::max(probe.width, probe.height);
            int longPreview = std::max(preview.width, preview.height);
            // Accepts a preview whose long side is at least 1024 or half that of the RAW. With a
            // RAW of 6000, a preview of 800 fails both tests and the file is developed at half
            // size; with a RAW of 1500 the same preview passes, as 1600 >= 1500.
            if (longPreview > 0 && (longPreview >= 1024 || longPreview * 2 >= longRaw)) {
                data = fromRgb8(preview.rgb.data(), preview.width, preview.height, std::size_t(preview.width) * 3);
                readRawMetadata(path, metadata);
            }
        }
        if (!task.check(status))
            return {};
        if (!data) {
            RawDevelopSettings settings;
            settings.applyDevelop = develop;
            settings.halfSize = fast;
            settings.highQuality = options & ImageReaderHighQuality;
            settings.fineDenoise = options & ImageReaderFineDenoise;
            settings.cancel = &task.token;
            if (develop) {
                // A profile inside the file comes first, then the first one found for the camera's
                // name and model. If neither exists the profile stays null and development still
                // goes ahead.
                settings.profile = DngCameraProfile::fromDng(path);
                if (!settings.profile) {
                    ImageMetadata probeMd;
                    readRawMetadata(path, probeMd);
                    auto found = CamerasProfiles::profilePathsForCamera(
                        probeMd.exif.cameraName + " " + probeMd.exif.cameraModel);
                    if (!found.empty())
                        settings.profile = DngCameraProfile::load(found.front());
                }
            }
            data = developRawFile(path, settings, &metadata, &status);
            if (!data)
                return {};
        }
    } else {
        // The size goes along so that a JPEG can be decoded reduced; the result may still be
        // larger than asked, and fitData below finishes the job.
        data = readOrdinary(path, task, options & ImageReaderColorManaged, &metadata,
            options & ImageReaderValuesAsStored, status, size);
        if (!data)
            return {};
    }
    if (!task.check(status))
        return {};
    data = fitData(data, size);
    // `data` was not null before the fit, so null here means that the resize failed.
    if (!data) {
        status = KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
        return {};
    }
    return std::make_shared<Image>(data, std::move(metadata));
}

bool ImageReader::readStoredCodes(const std::string& path, const _Size<int>& fit, RasterReadOptions options,
    Raster& out, ImageMetadata& metadata, const InterruptionFlagPtr& cancel, Status& status)
{
    // The return value tells whether this route applies, not whether it worked. False means that
    // the file is not an ordinary one with integer codes and another route is needed; true means
    // that status holds the final outcome, good or bad.
    Task task(*this, cancel);
    const Kind kind = sniff(path);
    if (kind == Kind::Missing || kind == Kind::Empty || kind == Kind::Unknown || kind == Kind::RawMagic
        || imageFileFormat(path).empty() || (mayBeRaw(kind) && probeRawFile(path)))
        return false;
    RasterInfo stored;
    status = probeImageFile(path, stored);
    if (!status.ok())
        return true;
    // Floats have no codes to hand out. Deciding this from the header avoids decoding the pixels
    // first.
    if (stored.type == SampleType::Float)
        return false;
    if (stored.width > kMaxImageSide || stored.height > kMaxImageSide) {
        status = KORD_FAIL(StatusCode::TooLarge, "image too large (%dx%d): %s", stored.width, stored.height, path.c_str());
        return true;
    }
    // `options` is the function's own copy. Cancel, pixel limit and scale are overwritten whatever
    // the caller put there, while the caller's destination is kept.
    options.cancel = &task.token;
    options.maxPixels = kMaxPixels;
    options.scaleDenominator = reducedScale(path, fit, stored);
    try {
        status = readImageFile(path, out, options);
    } catch (const std::bad_alloc&) {
        status = KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
    }
    if (!status.ok())
        return true;
    metadata = ImageMetadata {};
    readExifFromFile(path, metadata.exif);
    auto& e = metadata.exif;
    // `stored` still has the full header size, whereas out.info describes the decoded, possibly
    // reduced, rows.
    e.width = stored.width;
    e.height = stored.height;
    e.bitsPerSample = out.info.bitsPerSample;
    e.isHDR = false;
    if (e.orientation == 0 && out.info.orientation >= 1 && out.info.orientation <= 8)
        e.orientation = out.info.orientation;
    metadata.properties["format"] = out.info.format;
    return true;
}

std::shared_ptr<ImageMetadata> ImageReader::readMetadata(const std::string& path)
{
    // No caller's flag is passed, but the Task still makes waitForAllTasks wait for this read.
    Task task(*this, nullptr);
    Kind kind = sniff(path);
    if (kind == Kind::Missing || kind == Kind::Empty)
        return {};
    auto md = std::make_shared<ImageMetadata>();
    try {
        // If the RAW reader cannot take the file, it is tried as an ordinary one, so a plain TIFF
        // ends up below.
        if (mayBeRaw(kind) && readRawMetadata(path, *md))
            return md;
        if (!ImageReaderObjCHelper::canOpenImageAtURL(path))
            return {};
        fillOrdinaryMetadata(path, *md);
        return md;
    } catch (const std::exception& e) {
        KORD_LOG("%s: %s", path.c_str(), e.what());
        return {};
    }
}

bool ImageReader::isRawImageFile(const std::string& path)
{
    return mayBeRaw(sniff(path)) && probeRawFile(path);
}

bool ImageReader::isDngImageFile(const std::string& path)
{
    RawProbe probe;
    // The && chain guarantees that isDng is read only after a successful probe.
    return mayBeRaw(sniff(path)) && probeRawFile(path, &probe) && probe.isDng;
}

int ImageReader::getColorDepth(const std::string& path)
{
    auto md = readMetadata(path);
    return md ? std::max(0, md->exif.bitsPerSample) : 0;
}

_Size<int> ImageReader::getImageSize(const std::string& path)
{
    Kind kind = sniff(path);
    if (kind == Kind::Missing || kind == Kind::Empty)
        return SizeZero;
    RawProbe probe;
    // Gives the upright size: a 6000x4000 file with orientation 6 is reported as 4000x6000.
    if (mayBeRaw(kind) && probeRawFile(path, &probe))
        return orientationSwaps(probe.orientation) ? _Size<int> {probe.height, probe.width}
                                                   : _Size<int> {probe.width, probe.height};
    RasterInfo info;
    if (imageFileFormat(path).empty() || !probeImageFile(path, info).ok() || info.width <= 0 || info.height <= 0)
        return SizeZero;
    ZantrowExifData exif;
    readExifFromFile(path, exif);
    // The same precedence as in the metadata: EXIF unless it is 0, then the container's code.
    int o = exif.orientation ? exif.orientation : info.orientation;
    return orientationSwaps(o) ? _Size<int> {info.height, info.width} : _Size<int> {info.width, info.height};
}

bool ImageReader::getTemperatureAndTint(const std::string& path, float* temperature, float* tint)
{
    RawProbe probe;
    if (!mayBeRaw(sniff(path)) || !probeRawFile(path, &probe) || !probe.hasAsShotWhiteBalance)
        return false;
    // Either pointer may be null when the caller needs just one value. When the method returns
    // false, neither is written.
    if (temperature)
        *temperature = probe.asShotTemperature;
    if (tint)
        *tint = probe.asShotTint;
    return true;
}

// The embedded preview (RAW) or EXIF thumbnail fitted into `size` as 8-bit RGB, with the
// file's orientation; false when there is none at least as large as asked. Scaling the 8-bit
// preview first is cheaper than converting all of it.
namespace {
bool fittedPreview(ImageReader& reader, const std::string& path, const _Size<int>& size,
    const std::function<bool()>& cancelled, ImageMetadata* metadata, cv::Mat& rgb, int& orientation)
{
    Kind kind = sniff(path);
    if (kind == Kind::Missing || kind == Kind::Empty)
        return false;
    bool raw = mayBeRaw(kind) && probeRawFile(path);
    int want = std::max(size.width, size.height);
    RawPreview p = embeddedPreview(path, kind, raw, want);
    // Compares long sides: a 160x120 thumbnail is refused for a 512x512 request. With want = 0 any
    // preview will do and it is not scaled.
    if (p.width <= 0 || cancelled() || (want > 0 && std::max(p.width, p.height) < want))
        return false;
    auto md = reader.readMetadata(path);
    if (metadata && md)
        *metadata = *md;
    orientation = md ? md->exif.orientation : 1;
    auto target = fitInto(p.width, p.height, size);
    // Wraps the preview's bytes without copying them, so `p` has to stay alive while src is used.
    cv::Mat src(p.height, p.width, CV_8UC3, p.rgb.data());
    if (target.width != p.width || target.height != p.height)
        cv::resize(src, rgb, cv::Size(target.width, target.height), 0, 0, cv::INTER_AREA);
    else
        rgb = src.clone(); // src points into the preview, which ends here
    return true;
}
} // namespace

ImageDataRGBPtr ImageReader::getThumbnailQuickly(const std::string& path, const _Size<int>& size,
    ImageMetadata* metadata, const InterruptionFlagPtr& cancel)
{
    {
        // The block ends this Task and frees the scaled preview before the slower path starts,
        // which registers a Task of its own.
        Task task(*this, cancel);
        cv::Mat small;
        int orientation = 1;
        if (fittedPreview(
                *this, path, size, [&] { return task.cancelled(); }, metadata, small, orientation))
            return orient(fromRgb8(small.data, small.cols, small.rows, small.step), orientation);
    }
    return getThumbnailHardly(path, size, metadata, cancel);
}

ImageDataRGBPtr ImageReader::getThumbnailHardly(const std::string& path, const _Size<int>& size,
    ImageMetadata* metadata, const InterruptionFlagPtr& cancel)
{
    Task task(*this, cancel);
    try {
        Kind kind = sniff(path);
        if (kind == Kind::Missing || kind == Kind::Empty)
            return {};
        // Read before the pixels because the orientation is needed at the end; without metadata
        // there is no thumbnail.
        auto md = readMetadata(path);
        if (!md)
            return {};
        if (metadata)
            *metadata = *md;
        // With the fast option a RAW file yields its embedded preview if that is large enough, and
        // otherwise a half-size development.
        std::uint32_t options = ImageReaderBaseOptions | ImageReaderApplyRawDevelop | ImageReaderFastRawPreview;
        auto image = read(path, size, options, cancel, {});
        // read has already fitted the picture, so this second fit normally returns the same
        // pointer.
        ImageDataRGBPtr data = image ? fitData(image->imageData(), size) : nullptr;
        if (task.cancelled())
            return {};
        return orient(data, md->exif.orientation);
    } catch (const std::exception&) {
        return {};
    }
}

NativeBitmap::Ptr ImageReader::getThumbnailQuicklyNative(const std::string& path, const _Size<int>& size,
    ImageMetadata* metadata, const InterruptionFlagPtr& cancel)
{
    Task task(*this, cancel);
    cv::Mat img;
    int orientation = 1;
    // Unlike getThumbnailQuickly there is no slower fallback: without a large enough preview the
    // result is null.
    if (!fittedPreview(
            *this, path, size, [&] { return task.cancelled(); }, metadata, img, orientation))
        return {};
    // Gives the same geometry as orient, but on 8-bit data. For case 7 the transpose maps output
    // (x, y) to source (y, x), and the half turn then makes that (W - 1 - y, H - 1 - x), as in
    // orient. Codes 0 and 1 need no change.
    switch (orientation) {
    case 2: cv::flip(img, img, 1); break;
    case 3: cv::rotate(img, img, cv::ROTATE_180); break;
    case 4: cv::flip(img, img, 0); break;
    case 5: cv::transpose(img, img); break;
    case 6: cv::rotate(img, img, cv::ROTATE_90_CLOCKWISE); break;
    case 7:
        cv::transpose(img, img);
        cv::rotate(img, img, cv::ROTATE_180);
        break;
    case 8: cv::rotate(img, img, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: break;
    }
    auto bitmap = std::make_shared<NativeBitmap>();
    bitmap->width = img.cols;
    bitmap->height = img.rows;
    // Multiplying in size_t from the first factor on keeps large pictures from overflowing int.
    bitmap->rgba.resize(std::size_t(img.cols) * img.rows * 4);
    for (int y = 0; y < img.rows; ++y) {
        // Source rows go through ptr because a cv::Mat may pad them; the bitmap's rows are packed
        // at 4 bytes per pixel with opaque alpha.
        const std::uint8_t* s = img.ptr(y);
        std::uint8_t* d = bitmap->rgba.data() + std::size_t(y) * img.cols * 4;
        for (int x = 0; x < img.cols; ++x) {
            d[4 * x] = s[3 * x];
            d[4 * x + 1] = s[3 * x + 1];
            d[4 * x + 2] = s[3 * x + 2];
            d[4 * x + 3] = 255;
        }
    }
    return bitmap;
}

std::shared_ptr<std::vector<std::uint8_t>> ImageReader::getBinaryExif(const std::string& path)
{
    Kind kind = sniff(path);
    if (kind == Kind::Missing || kind == Kind::Empty)
        return {};
    return readBinaryExif(path);
}

std::shared_ptr<std::vector<std::uint8_t>> getBinaryExif(const std::string& path)
{
    return ImageReader::instance().getBinaryExif(path);
}

bool ImageReaderObjCHelper::canOpenImageAtURL(const std::string& url)
{
    std::string path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
    Kind kind = sniff(path);
    if (kind == Kind::Missing || kind == Kind::Empty)
        return false;
    if (mayBeRaw(kind) && probeRawFile(path))
        return true;
    RasterInfo info;
    // Recognising the format is not enough; the header must also parse and give a size above zero.
    // Pixel data is not decoded here, so a true answer does not promise an undamaged picture.
    return !imageFileFormat(path).empty() && probeImageFile(path, info).ok() && info.width > 0 && info.height > 0;
}

} // namespace kord
