/*
 * Encodes an 8-bit, 16-bit or float pixel view as a JPEG, PNG, TIFF or OpenEXR file, with
 * writeImageFile choosing the format from the extension. Each writer checks the view, hands the
 * rows to the format's library and reports the result as a Status. Library errors come back by
 * longjmp for JPEG and PNG, through a per-thread flag for TIFF and as exceptions for OpenEXR. EXIF
 * goes only into JPEG files, and the ICC profile into all but OpenEXR. On an encoding failure the
 * output is closed first and then removed by finish.
 */
#include "engine/io/ImageWriter.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <Imath/half.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kord {

namespace {

Status cannotWrite(const std::string& path)
{
    return KORD_FAIL(StatusCode::WriteFailed, "cannot write %s", path.c_str());
}

// Rules shared by the four writers: positive sides, a data pointer, and one (grey) or three (RGB)
// channels, so alpha is refused. Sample types differ by format and are checked in the writers.
Status checkView(const RasterView& image, const std::string& path)
{
    if (image.width <= 0 || image.height <= 0 || !image.data || (image.channels != 1 && image.channels != 3))
        return KORD_FAIL(StatusCode::InvalidInput, "nothing to write to %s", path.c_str());
    return {};
}

// Covers a writer left early by an exception. On the ordinary path the writers release the handle
// and call fclose themselves, because a deleter cannot report a failed close.
struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A half-written file is removed so that nothing takes it for a picture.
Status finish(Status status, const std::string& path)
{
    if (!status.ok()) {
        // The error_code overload does not throw and its result is ignored, so the caller gets the
        // original failure even if the removal fails too. Callers close the file before they come
        // here.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return status;
}

// MARK: JPEG

struct JpegWriteError {
    // Must stay the first member: libjpeg hands back only a pointer to mgr, which
    // jpegWriteErrorExit casts to the whole struct to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lands in jpegEncode, which must still be on the stack, and makes it return false.
void jpegWriteErrorExit(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<JpegWriteError*>(c->err)->jump, 1);
}

void jpegWriteQuiet(j_common_ptr, int) { }

// Kept apart so that nothing with a destructor lives across the setjmp.
bool jpegEncode(jpeg_compress_struct& cinfo, JpegWriteError& err, std::FILE* file, const RasterView& image,
    const ImageWriteOptions& o)
{
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first. They also reset the quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(o.quality, 1, 100), TRUE);
    // Huffman tables fitted to this image give a smaller file, at the price of a second pass with
    // the whole image's coefficients buffered.
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    // Markers have to be written after jpeg_start_compress and before the first scanline.
    if (!o.exif.empty()) {
        // "Exif\0\0" and the TIFF structure, in one APP1 segment.
        std::vector<std::uint8_t> app1 {'E', 'x', 'i', 'f', 0, 0};
        // The block may come with or without its six-byte header. An existing one is skipped so
        // that it does not appear twice.
        const bool prefixed = o.exif.size() >= 6 && std::memcmp(o.exif.data(), "Exif\0\0", 6) == 0;
        app1.insert(app1.end(), o.exif.begin() + (prefixed ? 6 : 0), o.exif.end());
        // A segment's 16-bit length counts its own two bytes, leaving 65535 - 2 = 65533 for data,
        // or 65527 after the six-byte header. A larger EXIF block is left out and the picture is
        // still written.
        if (app1.size() <= 65533)
            jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    }
    if (!o.icc.empty())
        jpeg_write_icc_profile(&cinfo, o.icc.data(), unsigned(o.icc.size()));
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row[1] = {const_cast<JSAMPLE*>(image.row(int(cinfo.next_scanline)))};
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// MARK: PNG

struct PngWriteState {
    std::jmp_buf jump;
};

// libpng also requires that its error function does not return. The state arrives through the
// error pointer given to png_create_write_struct, and pngEncode must have run setjmp on it.
void pngWriteError(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngWriteState*>(png_get_error_ptr(png))->jump, 1);
}

void pngWriteWarning(png_structp, png_const_charp) { }

bool pngEncode(png_structp png, png_infop info, PngWriteState& state, std::FILE* file, const RasterView& image,
    const ImageWriteOptions& o)
{
    if (setjmp(state.jump))
        return false;
    png_init_io(png, file);
    const int depth = image.type == SampleType::UInt16 ? 16 : 8;
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), depth,
        image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!o.icc.empty())
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, o.icc.data(), png_uint_32(o.icc.size()));
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, while the rows hold them in little-endian host
    // order: 0x1234 lies in memory as 34 12 and is written as 12 34. The swap is set after
    // png_write_info and before the first row.
    if (depth == 16)
        png_set_swap(png);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.row(y));
    png_write_end(png, info);
    return true;
}

// MARK: TIFF

thread_local bool tiffWriteFailed = false;

// Records failures that have no return value to check, such as those during TIFFClose. The flag is
// per thread, so parallel writes do not mix. Returning 1 keeps libtiff from also calling its
// process-wide handler.
int tiffWriteErrorHandler(TIFF*, void*, const char*, const char*, va_list)
{
    tiffWriteFailed = true;
    return 1;
}

int tiffWriteWarningHandler(TIFF*, void*, const char*, const char*, va_list)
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

Status tiffEncode(const std::string& path, const RasterView& image, const ImageWriteOptions& o)
{
    if (image.type == SampleType::Float && o.tiffCompression == TiffCompression::Jpeg)
        return KORD_FAIL(StatusCode::InvalidInput, "JPEG compression takes 8-bit samples: %s", path.c_str());
    if (image.type == SampleType::UInt16 && o.tiffCompression == TiffCompression::Jpeg)
        return KORD_FAIL(StatusCode::InvalidInput, "JPEG compression takes 8-bit samples: %s", path.c_str());
    tiffWriteFailed = false;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffWriteErrorHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWriteWarningHandler, nullptr);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path.c_str(), "w", opts));
    // libtiff has copied the handlers by the time the open returns, so the options can go whether
    // or not it succeeded.
    TIFFOpenOptionsFree(opts);
    if (!tif)
        return cannotWrite(path);
    TIFF* t = tif.get();
    const int bits = int(sampleSize(image.type)) * 8;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(image.channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, image.type == SampleType::Float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    std::uint16_t compression = COMPRESSION_NONE;
    switch (o.tiffCompression) {
    case TiffCompression::None: compression = COMPRESSION_NONE; break;
    case TiffCompression::Deflate: compression = COMPRESSION_ADOBE_DEFLATE; break;
    case TiffCompression::Lzw: compression = COMPRESSION_LZW; break;
    case TiffCompression::Jpeg: compression = COMPRESSION_JPEG; break;
    }
    // The compression is set before the quality, colour mode and predictor, because those tags
    // belong to the codec and are unknown to libtiff until it is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp(o.quality, 1, 100));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.channels == 3 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
        // The file holds YCbCr, but the rows passed in are RGB; this mode makes the codec convert
        // them.
        if (image.channels == 3)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        if (compression != COMPRESSION_NONE)
            TIFFSetField(t, TIFFTAG_PREDICTOR, image.type == SampleType::Float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    }
    // The default strip size is worked out from the row size and codec, so the fields above must
    // already be set.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (!o.icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(o.icc.size()), o.icc.data());
    // Pixel bytes only, without any padding between the view's rows: 100 RGB pixels of 16 bits
    // give 100 * 3 * 2 = 600.
    const std::size_t rowBytes = std::size_t(image.width) * image.channels * sampleSize(image.type);
    std::vector<std::uint8_t> row(rowBytes); // the library may change the row it is given
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), image.row(y), rowBytes);
        if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0 || tiffWriteFailed)
            return cannotWrite(path);
    }
    if (!TIFFWriteDirectory(t) || tiffWriteFailed)
        return cannotWrite(path);
    // TIFFClose returns nothing, so the file is closed here, before the flag is read for the last
    // time.
    tif.reset();
    return tiffWriteFailed ? cannotWrite(path) : Status {};
}

} // namespace

Status writeJpeg(const std::string& path, const RasterView& image, const ImageWriteOptions& options)
{
    if (Status s = checkView(image, path); !s.ok())
        return s;
    // Tested before fopen, whose "wb" mode empties an existing file, so a refused image leaves the
    // old one as it was.
    if (image.type != SampleType::UInt8)
        return KORD_FAIL(StatusCode::InvalidInput, "JPEG takes 8-bit samples: %s", path.c_str());
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return cannotWrite(path);
    // Zeroed so that jpeg_destroy_compress also works when jpeg_create_compress failed early.
    jpeg_compress_struct cinfo {};
    JpegWriteError err {};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegWriteErrorExit;
    err.mgr.emit_message = jpegWriteQuiet;
    bool ok = jpegEncode(cinfo, err, file.get(), image, options);
    jpeg_destroy_compress(&cinfo);
    // fclose stands first so that it runs even after a failed encode. Its result counts because
    // the last buffered bytes may reach the disk only here.
    ok = std::fclose(file.release()) == 0 && ok;
    return finish(ok ? Status {} : cannotWrite(path), path);
}

Status writePng(const std::string& path, const RasterView& image, const ImageWriteOptions& options)
{
    if (Status s = checkView(image, path); !s.ok())
        return s;
    if (image.type == SampleType::Float)
        return KORD_FAIL(StatusCode::InvalidInput, "PNG takes 8- or 16-bit samples: %s", path.c_str());
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return cannotWrite(path);
    PngWriteState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngWriteError, pngWriteWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is null when either libpng structure could not be created; the encode is then skipped
    // and the write reported as failed.
    bool ok = info && pngEncode(png, info, state, file.get(), image, options);
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(file.release()) == 0 && ok;
    return finish(ok ? Status {} : cannotWrite(path), path);
}

Status writeTiff(const std::string& path, const RasterView& image, const ImageWriteOptions& options)
{
    if (Status s = checkView(image, path); !s.ok())
        return s;
    return finish(tiffEncode(path, image, options), path);
}

Status writeExr(const std::string& path, const RasterView& image, const ImageWriteOptions& options)
{
    if (Status s = checkView(image, path); !s.ok())
        return s;
    if (image.type != SampleType::Float)
        return KORD_FAIL(StatusCode::InvalidInput, "OpenEXR takes float samples: %s", path.c_str());
    const Imf::PixelType stored = options.exrHalf ? Imf::HALF : Imf::FLOAT;
    const char* rgb[3] = {"R", "G", "B"};
    const char* grey[1] = {"Y"};
    const char** names = image.channels == 3 ? rgb : grey;
    try {
        Imf::Header header(image.width, image.height);
        header.compression() = Imf::ZIP_COMPRESSION;
        // OpenEXR matches channels by name, so the names here and in the frame buffer must agree.
        for (int c = 0; c < image.channels; ++c)
            header.channels().insert(names[c], Imf::Channel(stored));
        Imf::OutputFile file(path.c_str(), header);
        // Bands of rows, converted to half where asked, so no second full-size copy exists.
        const int band = 64;
        const std::size_t pixelFloats = std::size_t(image.channels);
        std::vector<half> halves;
        for (int y0 = 0; y0 < image.height; y0 += band) {
            const int y1 = std::min(image.height, y0 + band);
            Imf::FrameBuffer fb;
            if (options.exrHalf) {
                halves.resize(std::size_t(image.width) * pixelFloats * std::size_t(y1 - y0));
                for (int y = y0; y < y1; ++y) {
                    const float* s = reinterpret_cast<const float*>(image.row(y));
                    half* d = halves.data() + std::size_t(y - y0) * image.width * pixelFloats;
                    // Half floats end at 65504, so a sample such as 70000 becomes infinity.
                    for (std::size_t i = 0; i < std::size_t(image.width) * pixelFloats; ++i)
                        d[i] = half(s[i]);
                }
                // OpenEXR finds a row at base + y * stride with y counted from the top of the
                // image, so the base is moved back by y0 rows. At y0 = 64 with 100 RGB pixels, a
                // row is 600 bytes and the base lies 38400 before the buffer, which puts row 64 at
                // its start.
                char* base = reinterpret_cast<char*>(halves.data())
                    - std::ptrdiff_t(y0) * std::ptrdiff_t(image.width * pixelFloats * sizeof(half));
                for (int c = 0; c < image.channels; ++c)
                    fb.insert(names[c], Imf::Slice(Imf::HALF, base + c * sizeof(half), pixelFloats * sizeof(half), image.width * pixelFloats * sizeof(half)));
            } else {
                // Float samples are read straight from the view with its own stride, so the base
                // is row 0 for every band.
                char* base = const_cast<char*>(reinterpret_cast<const char*>(image.row(0)));
                for (int c = 0; c < image.channels; ++c)
                    fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), pixelFloats * sizeof(float), image.stride()));
            }
            file.setFrameBuffer(fb);
            // Continues from the row where the previous band ended, so bands must go in order from
            // the top.
            file.writePixels(y1 - y0);
        }
    } catch (const std::exception&) {
        // Unwinding has already destroyed the OutputFile, so the file is closed when finish
        // removes it.
        return finish(cannotWrite(path), path);
    }
    return {};
}

Status writeImageFile(const std::string& path, const RasterView& image, const ImageWriteOptions& options)
{
    std::string ext = std::filesystem::path(path).extension().string();
    // Makes "photo.JPG" match ".jpg". The unsigned char parameter matters because tolower is
    // undefined for negative values, which bytes above 127 can be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".jpg" || ext == ".jpeg")
        return writeJpeg(path, image, options);
    if (ext == ".png")
        return writePng(path, image, options);
    if (ext == ".tif" || ext == ".tiff")
        return writeTiff(path, image, options);
    if (ext == ".exr")
        return writeExr(path, image, options);
    return KORD_FAIL(StatusCode::Unsupported, "no writer for %s", path.c_str());
}

} // namespace kord
