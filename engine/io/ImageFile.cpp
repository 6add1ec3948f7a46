/*
 * Decodes JPEG, PNG, TIFF, WebP, OpenEXR, HEIF and Radiance files into interleaved RGB rows of
 * 8-bit, 16-bit or float samples; grey is spread to three samples and alpha is dropped. The
 * path-based calls detect the format from the first bytes and hand over to one reader per format,
 * while JPEG bytes in memory go straight to the JPEG reader. A reader fills in the image info,
 * stops there for a probe, then obtains a pixel buffer through a shared step that checks the size,
 * and decodes into it row by row using its stride.
 */
#include "engine/io/ImageFile.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTestFile.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace kord {

namespace {

Status damaged(const std::string& name)
{
    return KORD_FAIL(StatusCode::Damaged, "damaged image file: %s", name.c_str());
}

bool cancelled(const RasterReadOptions& o)
{
    return o.cancel && o.cancel->isCancelled();
}

// The product is taken in 64 bits: 65536 x 65536 is 2^32, which would wrap in 32 bits. This runs
// as part of getting the buffer, so a probe still reports the size of an image over the limit.
Status checkSize(const RasterInfo& info, const RasterReadOptions& o, const std::string& name)
{
    if (info.width <= 0 || info.height <= 0)
        return damaged(name);
    if (std::int64_t(info.width) * info.height > o.maxPixels)
        return KORD_FAIL(StatusCode::TooLarge, "image too large (%dx%d): %s", info.width, info.height, name.c_str());
    return {};
}

// The pixel buffer for `out.info`; null (and `status` set) when there is none.
std::uint8_t* destination(Raster& out, const RasterReadOptions& o, std::size_t& stride, const std::string& name,
    Status& status)
{
    status = checkSize(out.info, o, name);
    if (!status.ok())
        return nullptr;
    // The tight row size is the starting stride. Decoders step by `stride` and not by rowBytes(),
    // so rows in memory supplied by the caller may be padded.
    stride = out.info.rowBytes();
    if (o.destination) {
        std::uint8_t* p = o.destination(out.info, stride);
        if (!p || stride < out.info.rowBytes())
            status = KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", name.c_str());
        return p;
    }
    // Caught here and not further out because the JPEG and PNG decoders call this with library
    // state open; with a status they return normally and their callers can release that state.
    try {
        out.pixels.resize(stride * std::size_t(out.info.height));
    } catch (const std::bad_alloc&) {
        status = KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", name.c_str());
        return nullptr;
    }
    return out.pixels.data();
}

Status cancelledStatus()
{
    return Status::cancelled("the read was cancelled");
}

// One stored row of `channels` samples into RGB (grey spread, extra channels dropped).
template<typename T>
void toRgb(const T* src, int width, int channels, T* dst)
{
    // With four or more channels the first three are kept. With one or two, the first is repeated,
    // so grey 90 with alpha 255 becomes 90, 90, 90.
    if (channels == 3) {
        std::memcpy(dst, src, std::size_t(width) * 3 * sizeof(T));
        return;
    }
    for (int x = 0; x < width; ++x) {
        const T* s = src + std::size_t(x) * channels;
        if (channels >= 3) {
            dst[3 * x] = s[0];
            dst[3 * x + 1] = s[1];
            dst[3 * x + 2] = s[2];
        } else {
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = s[0];
        }
    }
}

// gcount tells how much arrived: a short file gives a shorter vector and an unreadable one an
// empty vector, so callers must test the size before indexing.
std::vector<std::uint8_t> fileHead(const std::string& path, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> h(n);
    in.read(reinterpret_cast<char*>(h.data()), std::streamsize(n));
    h.resize(std::size_t(std::max<std::streamsize>(0, in.gcount())));
    return h;
}

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// MARK: JPEG

struct JpegError {
    // Must stay the first member: the callbacks receive a jpeg_error_mgr pointer and cast it to
    // JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    // Set by jpegMessage for warnings that mean lost image data; libjpeg itself carries on after
    // them.
    bool damaged = false;
};

// libjpeg requires that this handler does not return. The jump lands at the setjmp in jpegDecode,
// after which readJpeg destroys the decoder.
void jpegErrorExit(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}

// Negative levels are warnings, the others trace messages. libjpeg patches over damaged data and
// decodes on, so the listed codes (early end, bad Huffman data, lost sync and the like) are noted
// here and fail the read at its end. Other warnings are ignored.
void jpegMessage(j_common_ptr c, int level)
{
    if (level >= 0)
        return;
    switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        reinterpret_cast<JpegError*>(c->err)->damaged = true;
        break;
    default:
        break;
    }
}

// Either an open file or a range of bytes; `file` wins when it is set. Neither is owned, so both
// must outlive the decode.
struct JpegSource {
    std::FILE* file = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Kept apart from the callers so that nothing with a destructor lives across the setjmp.
// 0: done, 1: decoder error, 2: damaged, 3: cancelled, 4: refused by the buffer
int jpegDecode(jpeg_decompress_struct& cinfo, JpegError& err, const JpegSource& src, bool probe, Raster& out,
    const RasterReadOptions& o, const std::string& name, Status& status, std::vector<std::uint8_t>& row)
{
    // A library error comes back to this point with a nonzero value. `row` and `out` belong to
    // callers, so their destructors still run after the jump.
    if (setjmp(err.jump))
        return err.damaged ? 2 : 1;
    jpeg_create_decompress(&cinfo);
    if (src.file)
        jpeg_stdio_src(&cinfo, src.file);
    else
        jpeg_mem_src(&cinfo, src.data, static_cast<unsigned long>(src.size));
    // Must precede jpeg_read_header: ICC profiles travel in APP2 markers, which libjpeg discards
    // unless told to keep them.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    RasterInfo& info = out.info;
    info.format = "jpeg";
    info.bitsPerSample = 8;
    info.type = SampleType::UInt8;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    // libjpeg joins the profile's segments into one malloc block owned by the caller, hence the
    // copy and the free.
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength) && icc) {
        info.icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    // libjpeg can turn YCCK into CMYK but neither of them into RGB, so both are read as CMYK and
    // converted below. `channels` describes the file (4, 1 or 3); the pixels written are RGB in
    // each case.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    info.channels = cmyk ? 4 : cinfo.num_components == 1 ? 1
                                                         : 3;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // libjpeg shrinks while decoding, which is cheaper than resizing afterwards. A denominator
    // other than 2, 4 or 8 reads at full size. The scale must be set before the output dimensions
    // are computed; these round up, so a width of 1001 at 1/8 gives 126.
    int denominator = o.scaleDenominator;
    cinfo.scale_num = 1;
    cinfo.scale_denom = (denominator == 2 || denominator == 4 || denominator == 8) ? denominator : 1;
    jpeg_calc_output_dimensions(&cinfo);
    info.width = int(cinfo.output_width);
    info.height = int(cinfo.output_height);
    if (probe)
        return 0;
    std::size_t stride = 0;
    std::uint8_t* dst = destination(out, o, stride, name, status);
    if (!dst)
        return 4;
    // Scratch space for one CMYK scanline; RGB scanlines go straight into the destination.
    row.resize(std::size_t(info.width) * 4);
    jpeg_start_decompress(&cinfo);
    // Files with an Adobe marker store the inks inverted, 255 meaning no ink. The formula below
    // needs that form, so other files are inverted first.
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Polls at rows 0, 64, 128 and so on, which keeps the check cheap.
        if ((cinfo.output_scanline & 63) == 0 && cancelled(o))
            return 3;
        std::uint8_t* line = dst + std::size_t(cinfo.output_scanline) * stride;
        JSAMPROW rows[1] = {cmyk ? row.data() : line};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            return 2;
        if (cmyk) {
            for (int x = 0; x < info.width; ++x) {
                const std::uint8_t* s = &row[std::size_t(x) * 4];
                int c = s[0], m = s[1], y = s[2], k = s[3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                // With inverted inks each colour is ink * black / 255. Plain values C = 55 and K =
                // 51 became 200 and 204, so red is 200 * 204 / 255 = 160.
                line[3 * x] = std::uint8_t(c * k / 255);
                line[3 * x + 1] = std::uint8_t(m * k / 255);
                line[3 * x + 2] = std::uint8_t(y * k / 255);
            }
        }
    }
    // Finishing reads on to the end marker and can raise more warnings, so the flag is tested
    // after it.
    jpeg_finish_decompress(&cinfo);
    return err.damaged ? 2 : 0;
}

Status readJpeg(const JpegSource& src, const std::string& name, bool probe, Raster& out, const RasterReadOptions& o)
{
    // Zeroed so that jpeg_destroy_decompress has nothing to release if creation itself fails.
    jpeg_decompress_struct cinfo {};
    JpegError err {};
    cinfo.err = jpeg_std_error(&err.mgr);
    // jpeg_std_error fills in the whole table, so these handlers have to be set after it.
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegMessage;
    Status status;
    std::vector<std::uint8_t> row;
    int result = jpegDecode(cinfo, err, src, probe, out, o, name, status, row);
    jpeg_destroy_decompress(&cinfo);
    switch (result) {
    case 0: return {};
    case 3: return cancelledStatus();
    case 4: return status;
    default: return damaged(name);
    }
}

// MARK: PNG

struct PngState {
    // libpng holds a pointer to this struct as its error pointer, so it has to outlive the png
    // struct.
    std::jmp_buf jump;
    std::FILE* file = nullptr;
};

// libpng does not allow an error handler to return. The jump goes to the setjmp in pngDecode,
// which reports a decoder error.
void pngError(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngState*>(png_get_error_ptr(png))->jump, 1);
}

// Replaces the default handler, which prints to stderr.
void pngWarning(png_structp, png_const_charp) { }

// Uses the result codes of jpegDecode: 0 done, 1 decoder error, 3 cancelled, 4 refused by the
// buffer. `rows` comes from the caller because a longjmp would skip the destructor of a vector
// made here.
int pngDecode(png_structp png, png_infop pinfo, PngState& state, bool probe, Raster& out, const RasterReadOptions& o,
    const std::string& name, Status& status, std::vector<png_bytep>& rows)
{
    if (setjmp(state.jump))
        return 1;
    png_init_io(png, state.file);
    // Lifts libpng's default limit of one million pixels per side and leaves the decision to the
    // size check in destination. Must come before png_read_info, which applies the limit to the
    // header.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, pinfo);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, pinfo, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    RasterInfo& info = out.info;
    info.format = "png";
    info.width = int(std::min<png_uint_32>(w, 0x7fffffff));
    info.height = int(std::min<png_uint_32>(h, 0x7fffffff));
    info.bitsPerSample = depth;
    // Depths below 8 are expanded to 8 bits further down, so 16 is the one depth that needs the
    // wide type. bitsPerSample keeps the stored depth.
    info.type = depth == 16 ? SampleType::UInt16 : SampleType::UInt8;
    info.channels = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 1 : 3;
    png_charp iccName = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(png, pinfo, &iccName, &compression, &icc, &iccLength) && icc && iccLength > 0)
        info.icc.assign(icc, icc + iccLength);
    if (probe)
        return 0;
    // These calls queue transforms that png_read_update_info puts into effect. Expansion turns
    // palettes into RGB, low-depth grey into 8 bits and transparency chunks into alpha; with alpha
    // stripped and grey spread, each pixel ends as three samples.
    png_set_expand(png);
    png_set_strip_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // PNG stores 16-bit samples high byte first; the swap makes them little-endian.
    if (depth == 16)
        png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, pinfo);
    std::size_t stride = 0;
    std::uint8_t* dst = destination(out, o, stride, name, status);
    if (!dst)
        return 4;
    // This is the row size after the transforms. A row longer than the stride would run into the
    // next one and, at the last row, past the buffer.
    if (png_get_rowbytes(png, pinfo) > stride)
        return 1;
    rows.resize(std::size_t(info.height));
    for (int y = 0; y < info.height; ++y)
        rows[std::size_t(y)] = dst + std::size_t(y) * stride;
    // png_read_image decodes the whole image in one call, so this is the last point at which to
    // cancel.
    if (cancelled(o))
        return 3;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return 0;
}

Status readPng(const std::string& path, bool probe, Raster& out, const RasterReadOptions& o)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return KORD_FAIL(StatusCode::NotFound, "no such file: %s", path.c_str());
    PngState state;
    state.file = file.get();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    png_infop pinfo = png ? png_create_info_struct(png) : nullptr;
    // Covers failure of either allocation, as png_destroy_read_struct accepts a null png.
    if (!pinfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
    }
    Status status;
    std::vector<png_bytep> rows;
    int result = pngDecode(png, pinfo, state, probe, out, o, path, status, rows);
    png_destroy_read_struct(&png, &pinfo, nullptr);
    switch (result) {
    case 0: return {};
    case 3: return cancelledStatus();
    case 4: return status;
    default: return damaged(path);
    }
}

// MARK: TIFF

// Errors of one open file land in its own flag; warnings are dropped.
int tiffError(TIFF*, void* failed, const char*, const char*, va_list)
{
    *static_cast<bool*>(failed) = true;
    // A nonzero result tells libtiff that the message is dealt with, so its global handler does
    // not print it.
    return 1;
}

int tiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const
    {
        if (t)
            TIFFClose(t);
    }
};

// The handler keeps the address of `failed`, so the flag must outlive the returned TIFF. The
// options may be freed as soon as the file is open.
TIFF* openTiff(const std::string& path, bool& failed)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &failed);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    TIFF* t = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    return t;
}

// Writes one colour plane into every third sample of an RGB row, starting at `plane`; the other
// two samples are left alone.
template<typename T>
void planeInto(const T* src, int width, int plane, T* dst)
{
    for (int x = 0; x < width; ++x)
        dst[std::size_t(x) * 3 + plane] = src[x];
}

Status readTiff(const std::string& path, bool probe, Raster& out, const RasterReadOptions& o)
{
    // Declared before `tif` so that it is destroyed after it: closing the file may still report an
    // error into the flag.
    bool tiffFailed = false;
    std::unique_ptr<TIFF, TiffCloser> tif(openTiff(path, tiffFailed));
    if (!tif)
        return damaged(path);
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 8, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
    std::uint16_t compression = COMPRESSION_NONE, orientation = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    // A file without this tag is read as RGB from three samples up, otherwise as grey with 0 as
    // black.
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        out.info.orientation = orientation;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        out.info.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccLength);

    RasterInfo& info = out.info;
    info.format = "tiff";
    info.width = int(std::min<std::uint32_t>(w, 0x7fffffff));
    info.height = int(std::min<std::uint32_t>(h, 0x7fffffff));
    info.bitsPerSample = bits;
    // Direct files have their samples copied unchanged: 8 or 16 bits non-float, or 32-bit float,
    // as RGB, as grey with 0 as black, or as JPEG-compressed YCbCr that the codec converts. The
    // rest, such as palettes or 4-bit grey, goes through libtiff's own rendering, which is why
    // 8-bit samples are reported for it.
    const bool direct = (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK
                            || (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG))
        && spp >= 1 && (((bits == 8 || bits == 16) && format != SAMPLEFORMAT_IEEEFP) || (bits == 32 && format == SAMPLEFORMAT_IEEEFP));
    info.type = !direct || bits == 8 ? SampleType::UInt8 : bits == 16 ? SampleType::UInt16
                                                                      : SampleType::Float;
    info.channels = direct ? (spp < 3 ? 1 : 3) : photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                                      : 3;
    if (!direct)
        info.bitsPerSample = 8;
    if (probe)
        return {};
    Status status;
    std::size_t stride = 0;
    std::uint8_t* dst = destination(out, o, stride, path, status);
    if (!dst)
        return status;

    if (!direct) {
        // Palettes, CMYK, Lab and odd depths: the library's own 8-bit RGBA rendering.
        std::vector<std::uint32_t> rgba(std::size_t(info.width) * info.height);
        // The final 0 lets libtiff continue past damaged parts, so tiffFailed is tested as well as
        // the result. Each pixel arrives packed into 32 bits, and the macros below take it apart.
        if (!TIFFReadRGBAImageOriented(tif.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) || tiffFailed)
            return damaged(path);
        for (int y = 0; y < info.height; ++y) {
            std::uint8_t* d = dst + std::size_t(y) * stride;
            for (int x = 0; x < info.width; ++x) {
                std::uint32_t p = rgba[std::size_t(y) * info.width + x];
                d[3 * x] = std::uint8_t(TIFFGetR(p));
                d[3 * x + 1] = std::uint8_t(TIFFGetG(p));
                d[3 * x + 2] = std::uint8_t(TIFFGetB(p));
            }
        }
        return {};
    }
    // Makes the JPEG codec return full-resolution RGB. It has to be set before tile and strip
    // sizes are requested, because it can change them.
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    const std::size_t elem = sampleSize(info.type);
    // Separate planes hold one sample per pixel and are read one after another: three for colour,
    // just the first for grey with alpha. A contiguous file counts as a single plane with `spp`
    // samples per pixel.
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    const int planes = separate ? (spp < 3 ? 1 : 3) : 1;
    const int perPixel = separate ? 1 : spp;
    const bool grey = spp < 3;
    // Rows of one plane (or of all samples) before they are spread into RGB.
    auto place = [&](const std::uint8_t* src, int y, int plane, int count) {
        std::uint8_t* d = dst + std::size_t(y) * stride;
        if (!separate) {
            if (elem == 1)
                toRgb(src, count, perPixel, d);
            else if (elem == 2)
                toRgb(reinterpret_cast<const std::uint16_t*>(src), count, perPixel, reinterpret_cast<std::uint16_t*>(d));
            else
                toRgb(reinterpret_cast<const float*>(src), count, perPixel, reinterpret_cast<float*>(d));
            return;
        }
        // A grey plane is written to samples 0, 1 and 2 in turn; a colour plane goes to its own
        // position.
        for (int p = grey ? 0 : plane; p < (grey ? 3 : plane + 1); ++p) {
            if (elem == 1)
                planeInto(src, count, p, d);
            else if (elem == 2)
                planeInto(reinterpret_cast<const std::uint16_t*>(src), count, p, reinterpret_cast<std::uint16_t*>(d));
            else
                planeInto(reinterpret_cast<const float*>(src), count, p, reinterpret_cast<float*>(d));
        }
    };

    if (TIFFIsTiled(tif.get())) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &th);
        // Caps a tile at 2^26 pixels, such as 8192 x 8192, before memory is allocated for it,
        // since a header can claim far more. Zero sizes would keep the loops below from advancing.
        if (tw == 0 || th == 0 || std::uint64_t(tw) * th > (std::uint64_t(1) << 26))
            return damaged(path);
        const tmsize_t tileSize = TIFFTileSize(tif.get());
        std::vector<std::uint8_t> tile(std::size_t(std::max<tmsize_t>(tileSize, 0)));
        // The copies below read up to tileRow * th bytes, so a tile that libtiff sizes smaller
        // than that is refused.
        const std::size_t tileRow = std::size_t(tw) * perPixel * elem;
        if (tile.size() < tileRow * th)
            return damaged(path);
        // Assembled into whole rows of the tile band, then spread.
        std::vector<std::uint8_t> band(std::size_t(info.width) * perPixel * elem * std::min(th, h));
        for (std::uint32_t ty = 0; ty < h; ty += th) {
            if (cancelled(o))
                return cancelledStatus();
            for (int plane = 0; plane < planes; ++plane) {
                for (std::uint32_t tx = 0; tx < w; tx += tw) {
                    if (TIFFReadTile(tif.get(), tile.data(), tx, ty, 0, std::uint16_t(plane)) < 0 || tiffFailed)
                        return damaged(path);
                    // Edge tiles are stored at full size with padding. With w = 1000 and tw = 256
                    // the last tile starts at 768 and contributes 232 columns; the row loop stops
                    // at h in the same way.
                    const std::uint32_t cw = std::min(tw, w - tx);
                    for (std::uint32_t r = 0; r < th && ty + r < h; ++r)
                        std::memcpy(band.data() + (std::size_t(r) * w + tx) * perPixel * elem, tile.data() + r * tileRow,
                            std::size_t(cw) * perPixel * elem);
                }
                // The band's rows are complete once the last tile across has been copied. Separate
                // planes reuse the band, so each plane is placed before the next is read.
                for (std::uint32_t r = 0; r < th && ty + r < h; ++r)
                    place(band.data() + std::size_t(r) * w * perPixel * elem, int(ty + r), plane, info.width);
            }
        }
        return {};
    }

    // A missing tag can read as 2^32 - 1, meaning one strip for the whole image. The clamp brings
    // that down to h and keeps a zero from stalling the loop. std::clamp needs h >= 1 here, which
    // the size check in destination has established.
    std::uint32_t rowsPerStrip = h;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, h);
    const std::size_t rowBytes = std::size_t(w) * perPixel * elem;
    std::vector<std::uint8_t> strip(rowBytes * rowsPerStrip);
    for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t y = 0; y < h; y += rowsPerStrip) {
            if (cancelled(o))
                return cancelledStatus();
            // The last strip may be short: h = 1000 with 128 rows per strip leaves 104 rows at y =
            // 896. Fewer bytes than these rows need counts as damage.
            const std::uint32_t rows = std::min(rowsPerStrip, h - y);
            const tstrip_t s = TIFFComputeStrip(tif.get(), y, std::uint16_t(plane));
            tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, strip.data(), tmsize_t(rowBytes * rows));
            if (got < tmsize_t(rowBytes * rows) || tiffFailed)
                return damaged(path);
            for (std::uint32_t r = 0; r < rows; ++r)
                place(strip.data() + r * rowBytes, int(y + r), plane, info.width);
        }
    }
    return {};
}

// MARK: WebP

Status readWebp(const std::string& path, bool probe, Raster& out, const RasterReadOptions& o)
{
    // Demuxer and decoder both work on the complete file in memory. A file that cannot be opened
    // gives no bytes and fails the feature check.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RasterInfo& info = out.info;
    info.format = "webp";
    info.type = SampleType::UInt8;
    info.bitsPerSample = 8;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return damaged(path);
    if (features.has_animation)
        return KORD_FAIL(StatusCode::Unsupported, "animated WebP files are not read: %s", path.c_str());
    info.width = features.width;
    info.height = features.height;
    // The demuxer serves to find the ICC chunk. It borrows `bytes`, and the profile is copied out
    // before the iterator and the demuxer are released.
    WebPData data {bytes.data(), bytes.size()};
    if (WebPDemuxer* demux = WebPDemux(&data)) {
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
            info.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        WebPDemuxDelete(demux);
    } else {
        return damaged(path);
    }
    if (probe)
        return {};
    Status status;
    std::size_t stride = 0;
    std::uint8_t* dst = destination(out, o, stride, path, status);
    if (!dst)
        return status;
    // One call decodes the whole image, so a read cannot be cancelled from here on.
    if (!WebPDecodeRGBInto(bytes.data(), bytes.size(), dst, stride * std::size_t(info.height), int(stride)))
        return damaged(path);
    return {};
}

// MARK: OpenEXR

Status readExr(const std::string& path, bool probe, Raster& out, const RasterReadOptions& o)
{
    RasterInfo& info = out.info;
    info.format = "openexr";
    info.type = SampleType::Float;
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        // The corners of the data window are inclusive, hence the + 1: -10 to 9 is 20 columns.
        // 64-bit arithmetic holds the difference between extreme corners, which would overflow an
        // int.
        const std::int64_t ew = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t eh = std::int64_t(window.max.y) - window.min.y + 1;
        if (ew <= 0 || eh <= 0 || ew > 0x7fffffff || eh > 0x7fffffff)
            return damaged(path);
        info.width = int(ew);
        info.height = int(eh);
        const Imf::ChannelList& channels = file.header().channels();
        const Imf::Channel* first = nullptr;
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            first = &it.channel();
            break;
        }
        // The first channel stands for the stored precision; pixels are delivered as 32-bit float
        // either way.
        info.bitsPerSample = first && first->type == Imf::HALF ? 16 : 32;
        const bool rgb = channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B");
        if (!first)
            return damaged(path);
        info.channels = rgb ? 3 : 1;
        if (probe)
            return {};
        Status status;
        std::size_t stride = 0;
        std::uint8_t* dst = destination(out, o, stride, path, status);
        if (!dst)
            return status;
        // Without a full set of R, G and B, one channel is shown as grey: Y if present, otherwise
        // the first in the list.
        const char* names[3] = {"R", "G", "B"};
        if (!rgb)
            names[0] = names[1] = names[2] = channels.findChannel("Y") ? "Y" : channels.begin().name();
        // Rows relative to the data window's origin.
        char* base = reinterpret_cast<char*>(dst) - std::ptrdiff_t(window.min.x) * 12 - std::ptrdiff_t(window.min.y) * std::ptrdiff_t(stride);
        // OpenEXR finds a pixel at base + x * 12 + y * stride in data-window coordinates. With
        // min.x = 10, `base` lies 120 bytes earlier, so x = 10 lands on column 0. The step of 12
        // bytes is three floats, and stored half samples are converted to FLOAT by the library.
        Imf::FrameBuffer fb;
        // Grey gets a single slice, because a frame buffer holds one slice per name and three
        // under the same name would replace each other. The loop after the read copies it to the
        // other two samples.
        for (int c = 0; c < (rgb ? 3 : 1); ++c)
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * 4, 12, stride, 1, 1, 0.0));
        file.setFrameBuffer(fb);
        const int band = 64;
        // Reads 64 rows at a time so that cancellation can be polled in between.
        for (int y = window.min.y; y <= window.max.y; y += band) {
            if (cancelled(o))
                return cancelledStatus();
            file.readPixels(y, std::min(window.max.y, y + band - 1));
        }
        if (!rgb) {
            for (int y = 0; y < info.height; ++y) {
                float* d = reinterpret_cast<float*>(dst + std::size_t(y) * stride);
                for (int x = 0; x < info.width; ++x)
                    d[3 * x + 1] = d[3 * x + 2] = d[3 * x];
            }
        }
    } catch (const std::exception&) {
        return damaged(path);
    }
    return {};
}

// MARK: HEIF

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

Status readHeif(const std::string& path, bool probe, Raster& out, const RasterReadOptions& o)
{
    RasterInfo& info = out.info;
    info.format = "heif";
    // Declared first so that it is released last, after the image handle and the decoded image.
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx)
        return KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
    if (heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return damaged(path);
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok || !raw)
        return damaged(path);
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(raw);
    info.width = heif_image_handle_get_width(handle.get());
    info.height = heif_image_handle_get_height(handle.get());
    // libheif answers -1 for an unknown depth, which falls into the 8-bit case.
    const int luma = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    info.bitsPerSample = luma > 8 ? luma : 8;
    info.type = luma > 8 ? SampleType::UInt16 : SampleType::UInt8;
    // These two types carry ICC bytes. The other kind, nclx, describes colour by code numbers, so
    // `icc` stays as it was.
    if (heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_prof
        || heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_rICC) {
        std::size_t n = heif_image_handle_get_raw_color_profile_size(handle.get());
        info.icc.resize(n);
        if (n == 0 || heif_image_handle_get_raw_color_profile(handle.get(), info.icc.data()).code != heif_error_Ok)
            info.icc.clear();
    }
    if (probe)
        return {};
    Status status;
    std::size_t stride = 0;
    std::uint8_t* dst = destination(out, o, stride, path, status);
    if (!dst)
        return status;
    // Both choices are three interleaved samples per pixel, matching info.type: 8 bits each, or
    // 16-bit little-endian words that hold codes of `luma` bits.
    const heif_chroma chroma = luma > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, nullptr).code != heif_error_Ok
        || !decoded)
        return damaged(path);
    std::unique_ptr<heif_image, HeifImageDeleter> image(decoded);
    int srcStride = 0;
    const std::uint8_t* src = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &srcStride);
    // The destination was sized from the handle, so a decoded image of another size would make the
    // row loops read or write out of bounds.
    if (!src || heif_image_get_width(image.get(), heif_channel_interleaved) != info.width
        || heif_image_get_height(image.get(), heif_channel_interleaved) != info.height)
        return damaged(path);
    // Serves as the test for scaling: 0 for 8-bit and 16-bit samples, which already fill their
    // type, and 6 for 10-bit ones.
    const int shift = luma > 8 ? 16 - luma : 0;
    for (int y = 0; y < info.height; ++y) {
        const std::uint8_t* s = src + std::size_t(y) * srcStride;
        std::uint8_t* d = dst + std::size_t(y) * stride;
        if (shift == 0) {
            std::memcpy(d, s, info.rowBytes());
            continue;
        }
        // Codes of fewer than 16 bits scaled to the full range.
        const auto* s16 = reinterpret_cast<const std::uint16_t*>(s);
        auto* d16 = reinterpret_cast<std::uint16_t*>(d);
        const int max = (1 << luma) - 1;
        // Maps 0..max to 0..65535 with rounding. For 10 bits, 512 gives (512 * 65535 + 511) / 1023
        // = 32800 and 1023 gives 65535, where a plain shift by 6 would end at 65472. Codes above
        // max are clamped first.
        for (int i = 0; i < info.width * 3; ++i)
            d16[i] = std::uint16_t((std::uint32_t(std::min<int>(s16[i], max)) * 65535u + max / 2) / max);
    }
    return {};
}

// MARK: Radiance RGBE

float rgbeComponent(std::uint8_t m, int e)
{
    // 136 is the exponent bias of 128 plus 8 for the mantissa's bits: m = 128 with e = 129 gives
    // 128.5 / 128, about 1.004. The 0.5 picks the middle of the mantissa's step, and exponent 0
    // means black.
    return e == 0 ? 0.f : std::ldexp(float(m) + 0.5f, e - 136);
}

Status readRgbe(const std::string& path, bool probe, Raster& out, const RasterReadOptions& o)
{
    RasterInfo& info = out.info;
    info.format = "hdr";
    info.type = SampleType::Float;
    info.bitsPerSample = 32;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.rfind("#?", 0) != 0)
        return damaged(path);
    // A header without a FORMAT line is accepted as RGBE. The first blank line ends the header.
    bool rgbe = true;
    while (std::getline(in, line) && !line.empty()) {
        if (line.rfind("FORMAT=", 0) == 0)
            rgbe = line.find("32-bit_rle_rgbe") != std::string::npos;
    }
    if (!rgbe)
        return KORD_FAIL(StatusCode::Unsupported, "unsupported Radiance pixel format in %s", path.c_str());
    if (!std::getline(in, line))
        return damaged(path);
    char ya[3] = {}, xa[3] = {};
    long hh = 0, ww = 0;
    // The height comes first: "-Y 480 +X 640" is 640 wide and 480 high, stored from the top row
    // down. Other axis orders and directions are refused. The stream now stands at the first pixel
    // byte.
    if (std::sscanf(line.c_str(), "%2s %ld %2s %ld", ya, &hh, xa, &ww) != 4 || std::string(ya) != "-Y"
        || std::string(xa) != "+X") {
        return KORD_FAIL(StatusCode::Unsupported, "unsupported Radiance orientation in %s", path.c_str());
    }
    if (ww <= 0 || hh <= 0)
        return damaged(path);
    info.width = int(std::min<long>(ww, 0x7fffffff));
    info.height = int(std::min<long>(hh, 0x7fffffff));
    if (probe)
        return {};
    Status status;
    std::size_t stride = 0;
    std::uint8_t* dst = destination(out, o, stride, path, status);
    if (!dst)
        return status;
    const int w = info.width;
    std::vector<std::uint8_t> scan(std::size_t(w) * 4);
    // Returns false at the end of the file, which the loops below turn into a damaged status.
    auto byte = [&](std::uint8_t& b) {
        int c = in.get();
        if (c == EOF)
            return false;
        b = std::uint8_t(c);
        return true;
    };
    for (int y = 0; y < info.height; ++y) {
        if ((y & 63) == 0 && cancelled(o))
            return cancelledStatus();
        std::uint8_t head[4];
        for (auto& b : head)
            if (!byte(b))
                return damaged(path);
        // A run-length row opens with 2, 2 and the width in two bytes, so w = 1000 gives 2, 2, 3,
        // 232. This form covers widths from 8 to 32767; in other rows the four bytes are already
        // the first pixel.
        if (w >= 8 && w < 32768 && head[0] == 2 && head[1] == 2 && !(head[2] & 0x80)) {
            if (((int(head[2]) << 8) | head[3]) != w)
                return damaged(path);
            // The four components come one after another, each as its own series of runs that must
            // add up to exactly w.
            for (int c = 0; c < 4; ++c) {
                int x = 0;
                while (x < w) {
                    std::uint8_t count;
                    if (!byte(count) || count == 0)
                        return damaged(path);
                    // Above 128 the next byte is repeated count - 128 times, so 131 means three
                    // copies; otherwise `count` literal bytes follow. Testing the run's end
                    // against w first keeps the writes inside `scan`.
                    if (count > 128) {
                        int n = count - 128;
                        std::uint8_t v;
                        if (x + n > w || !byte(v))
                            return damaged(path);
                        for (int i = 0; i < n; ++i)
                            scan[std::size_t(x++) * 4 + c] = v;
                    } else {
                        if (x + count > w)
                            return damaged(path);
                        for (int i = 0; i < count; ++i)
                            if (!byte(scan[std::size_t(x++) * 4 + c]))
                                return damaged(path);
                    }
                }
            }
        } else {
            // Flat pixels (the run-length form of old files is not written by anything current).
            std::memcpy(scan.data(), head, 4);
            for (std::size_t i = 4; i < scan.size(); ++i)
                if (!byte(scan[i]))
                    return damaged(path);
        }
        float* d = reinterpret_cast<float*>(dst + std::size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &scan[std::size_t(x) * 4];
            d[3 * x] = rgbeComponent(p[0], p[3]);
            d[3 * x + 1] = rgbeComponent(p[1], p[3]);
            d[3 * x + 2] = rgbeComponent(p[2], p[3]);
        }
    }
    return {};
}

// Selects the reader by content, not by file extension. The error_code overload turns an
// unreachable path into a status instead of an exception, and the test also rejects folders.
Status dispatch(const std::string& path, bool probe, Raster& out, const RasterReadOptions& o)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return KORD_FAIL(StatusCode::NotFound, "no such file: %s", path.c_str());
    const std::string format = imageFileFormat(path);
    if (format == "jpeg") {
        FilePtr file(std::fopen(path.c_str(), "rb"));
        if (!file)
            return KORD_FAIL(StatusCode::NotFound, "no such file: %s", path.c_str());
        JpegSource src;
        src.file = file.get();
        return readJpeg(src, path, probe, out, o);
    }
    if (format == "png")
        return readPng(path, probe, out, o);
    if (format == "tiff")
        return readTiff(path, probe, out, o);
    if (format == "webp")
        return readWebp(path, probe, out, o);
    if (format == "openexr")
        return readExr(path, probe, out, o);
    if (format == "heif")
        return readHeif(path, probe, out, o);
    if (format == "hdr")
        return readRgbe(path, probe, out, o);
    return KORD_FAIL(StatusCode::Unsupported, "not an image file: %s", path.c_str());
}

} // namespace

// Compares signatures at the start of the file, testing the length before each comparison. An
// empty string means the format is not recognised.
std::string imageFileFormat(const std::string& path)
{
    auto h = fileHead(path, 16);
    const std::size_t n = h.size();
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF)
        return "jpeg";
    if (n >= 8 && std::memcmp(h.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return "png";
    if (n >= 12 && std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "WEBP", 4) == 0)
        return "webp";
    if (n >= 4 && h[0] == 0x76 && h[1] == 0x2F && h[2] == 0x31 && h[3] == 0x01)
        return "openexr";
    if (n >= 2 && h[0] == '#' && h[1] == '?')
        return "hdr";
    // Video files such as MP4 share this container, so the major brand at offset 8 decides. The
    // compatible brands that follow it are not examined.
    if (n >= 12 && std::memcmp(h.data() + 4, "ftyp", 4) == 0) {
        static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"};
        for (const char* b : brands)
            if (std::memcmp(h.data() + 8, b, 4) == 0)
                return "heif";
        return {};
    }
    // The number 42 in either byte order, "II" being little-endian and "MM" big-endian. Raw camera
    // formats built on a plain TIFF header answer "tiff" as well.
    if (n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) || (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42)))
        return "tiff";
    return {};
}

// `info` is replaced even on failure and then holds whatever the reader had filled in by that
// point.
Status probeImageFile(const std::string& path, RasterInfo& info)
{
    Raster raster;
    Status s = dispatch(path, true, raster, {});
    info = std::move(raster.info);
    return s;
}

// Resets `out` before anything else, so nothing of an earlier image remains. After a failure it
// may be partly filled, so callers have to go by the status.
Status readImageFile(const std::string& path, Raster& out, const RasterReadOptions& options)
{
    out = Raster {};
    if (cancelled(options))
        return cancelledStatus();
    // Covers allocations other than the pixel buffer, such as the tile, strip and scanline memory
    // of the readers.
    try {
        return dispatch(path, false, out, options);
    } catch (const std::bad_alloc&) {
        return KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
    }
}

// Reads `data` in place, so it must stay valid during the call; `name` is used for messages. The
// start marker is tested here because these bytes do not pass through format detection.
Status readJpegBytes(const std::uint8_t* data, std::size_t size, const std::string& name, Raster& out,
    const RasterReadOptions& options)
{
    out = Raster {};
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return damaged(name);
    JpegSource src;
    src.data = data;
    src.size = size;
    try {
        return readJpeg(src, name, false, out, options);
    } catch (const std::bad_alloc&) {
        return KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", name.c_str());
    }
}

// Bytes that fail the start marker test leave `info` unchanged; after that it is overwritten, even
// when the header turns out to be damaged.
Status probeJpegBytes(const std::uint8_t* data, std::size_t size, const std::string& name, RasterInfo& info)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return damaged(name);
    JpegSource src;
    src.data = data;
    src.size = size;
    Raster raster;
    Status s = readJpeg(src, name, true, raster, {});
    info = std::move(raster.info);
    return s;
}

} // namespace kord
