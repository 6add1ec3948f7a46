// Image files through the format libraries: what the writers store comes back, every TIFF
// layout reads alike, JPEG decodes at reduced scales, and damaged files are refused by name.

#include "ImageFixtures.h"
#include "common/TestSupport.h"

#include "engine/io/ColorSpace.h"
#include "engine/io/Exif.h"
#include "engine/io/ImageFile.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ImageWriter.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>
#include <filesystem>

using namespace kord;

// The HEVC encoder that makes the HEIF fixture keeps one buffer for the process; the leak
// checker of the sanitizer run is told so.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}

namespace {

std::string dir()
{
    return heliant::test::containerDir().toStdString();
}

// A smooth pattern with some detail, as codes of `max` (or floats up to 4 for max 0).
template<typename T>
std::vector<T> pattern(int w, int h, int channels, double max)
{
    std::vector<T> v(std::size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                double t = 0.5 + 0.4 * std::sin(0.21 * x + c) * std::cos(0.17 * y - c);
                v[(std::size_t(y) * w + x) * channels + c] = max > 0 ? T(std::lround(t * max)) : T(t * 4.0);
            }
    return v;
}

// The sample at (x, y, c) of a read raster as a double.
double sampleAt(const Raster& r, int x, int y, int c)
{
    const std::size_t i = (std::size_t(y) * r.info.width + x) * 3 + c;
    switch (r.info.type) {
    case SampleType::UInt8: return r.pixels[i];
    case SampleType::UInt16: {
        std::uint16_t v;
        std::memcpy(&v, &r.pixels[i * 2], 2);
        return v;
    }
    case SampleType::Float: {
        float v;
        std::memcpy(&v, &r.pixels[i * 4], 4);
        return v;
    }
    }
    return 0;
}

std::vector<std::uint8_t> bytesOf(const std::string& path)
{
    return fixtures::readBytes(path);
}

// 8-bit RGB through libheif's encoder of `compression`; false when this build has none.
bool writeHeif(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgb, heif_compression_format compression)
{
    if (!heif_have_encoder_for_format(compression))
        return false;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    bool ok = heif_context_get_encoder_for_format(ctx, compression, &encoder).code == heif_error_Ok
        && heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok
        && heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < h; ++y)
            std::memcpy(plane + std::size_t(y) * stride, &rgb[std::size_t(y) * w * 3], std::size_t(w) * 3);
        heif_encoder_set_lossy_quality(encoder, 90);
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok
            && heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

} // namespace

TEST(ImageFile, WrittenSamplesComeBackAsStored)
{
    auto profile = createColorSpace(ImageDataColorProfileType::AdobeRGB, false);
    ASSERT_TRUE(profile);
    const std::vector<std::uint8_t> icc = profile->iccData();
    const int w = 37, h = 23; // odd sizes: no row or block happens to line up
    struct Case {
        const char* name;
        int bits;
        int channels;
        bool half;
        double tolerance;
        bool withIcc;
        int storedBits;
    };
    const Case cases[] = {
        {"rgb8.jpg", 8, 3, false, 16, true, 8},
        {"grey8.jpg", 8, 1, false, 6, false, 8},
        {"rgb8.png", 8, 3, false, 0, true, 8},
        {"rgb16.png", 16, 3, false, 0, true, 16},
        {"grey16.png", 16, 1, false, 0, false, 16},
        {"rgb8.tif", 8, 3, false, 0, true, 8},
        {"rgb16.tif", 16, 3, false, 0, true, 16},
        {"float.tif", 32, 3, false, 0, true, 32},
        {"grey8.tif", 8, 1, false, 0, false, 8},
        {"float.exr", 32, 3, false, 0, false, 32},
        {"half.exr", 32, 3, true, 2e-3, false, 16},
        {"grey.exr", 32, 1, false, 0, false, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir() + "/" + c.name;
        auto p8 = pattern<std::uint8_t>(w, h, c.channels, 255);
        auto p16 = pattern<std::uint16_t>(w, h, c.channels, 65535);
        auto pf = pattern<float>(w, h, c.channels, 0);
        RasterView view {w, h, c.channels, c.bits == 8 ? SampleType::UInt8 : c.bits == 16 ? SampleType::UInt16
                                                                                          : SampleType::Float,
            c.bits == 8 ? static_cast<const void*>(p8.data()) : c.bits == 16 ? static_cast<const void*>(p16.data())
                                                                             : pf.data()};
        ImageWriteOptions options;
        options.exrHalf = c.half;
        if (c.withIcc)
            options.icc = icc;
        const Status written = writeImageFile(path, view, options);
        ASSERT_TRUE(written.ok()) << written.message();

        Raster r;
        const Status read = readImageFile(path, r);
        ASSERT_TRUE(read.ok()) << read.message();
        EXPECT_EQ(r.info.width, w);
        EXPECT_EQ(r.info.height, h);
        EXPECT_EQ(r.info.channels, c.channels);
        EXPECT_EQ(r.info.bitsPerSample, c.storedBits);
        EXPECT_EQ(r.info.icc, c.withIcc ? icc : std::vector<std::uint8_t> {});
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    const std::size_t i = (std::size_t(y) * w + x) * c.channels + (c.channels == 3 ? k : 0);
                    const double want = c.bits == 8 ? p8[i] : c.bits == 16 ? p16[i]
                                                                           : pf[i];
                    const double gap = std::abs(sampleAt(r, x, y, k) - want);
                    worst = std::max(worst, c.half ? gap / std::max(1.0, want) : gap);
                }
        EXPECT_LE(worst, c.tolerance);
    }

    // A writer refuses samples its format cannot hold, and leaves no file.
    auto f = pattern<float>(4, 4, 3, 0);
    for (const char* name : {"float.jpg", "float.png"}) {
        const std::string path = dir() + "/" + name;
        EXPECT_EQ(writeImageFile(path, RasterView {4, 4, 3, SampleType::Float, f.data()}).code(), StatusCode::InvalidInput);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(writeImageFile(dir() + "/x.bmp", RasterView {4, 4, 3, SampleType::Float, f.data()}).code(),
        StatusCode::Unsupported);
    EXPECT_EQ(writeImageFile("/no/such/folder/x.png", RasterView {4, 4, 3, SampleType::UInt8, pattern<std::uint8_t>(4, 4, 3, 255).data()}).code(),
        StatusCode::WriteFailed);
}

TEST(ImageFile, JpegCarriesItsExifBlockAndQuality)
{
    Exiv2::ExifData exif;
    exif["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::Rational(56, 10);
    exif["Exif.Image.Orientation"] = std::uint16_t(6);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    ASSERT_FALSE(blob.empty());

    auto px = pattern<std::uint8_t>(96, 64, 3, 255);
    ImageWriteOptions options;
    options.exif.assign(blob.begin(), blob.end());
    std::uintmax_t sizes[2] = {};
    for (int q : {40, 95}) {
        options.quality = q;
        const std::string path = dir() + "/exif" + std::to_string(q) + ".jpg";
        ASSERT_TRUE(writeJpeg(path, RasterView {96, 64, 3, SampleType::UInt8, px.data()}, options).ok());
        sizes[q == 95] = std::filesystem::file_size(path);
        ZantrowExifData e;
        ASSERT_TRUE(readExifFromFile(path, e));
        EXPECT_EQ(e.orientation, 6);
        EXPECT_NEAR(e.fNumber, 5.6f, 1e-4);
        auto image = ImageReader::instance().read(path, SizeZero, ImageReaderBaseOptions, nullptr);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->exif().orientation, 6);
        EXPECT_EQ(image->size(), (_Size<int> {96, 64})) << "stored as it is, not turned";
    }
    EXPECT_LT(sizes[0], sizes[1]) << "a lower quality stores fewer bytes";
}

TEST(ImageFile, EveryTiffLayoutReadsAlike)
{
    const int w = 40, h = 27;
    auto p16 = pattern<std::uint16_t>(w, h, 3, 65535);
    struct Case {
        const char* name;
        bool tiled;
        bool planar;
        int rowsPerStrip;
        std::uint16_t compression;
        int orientation;
    };
    const Case cases[] = {
        {"strips.tif", false, false, 4, COMPRESSION_NONE, 0},
        {"strips-lzw.tif", false, false, 5, COMPRESSION_LZW, 0},
        {"planar-strips.tif", false, true, 6, COMPRESSION_ADOBE_DEFLATE, 0},
        {"tiles.tif", true, false, 0, COMPRESSION_ADOBE_DEFLATE, 0},
        {"planar-tiles.tif", true, true, 0, COMPRESSION_NONE, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir() + "/" + c.name;
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        if (c.orientation)
            TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(c.orientation));
        const int planes = c.planar ? 3 : 1, per = c.planar ? 1 : 3;
        if (c.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(16));
            TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(16));
            std::vector<std::uint16_t> tile(16 * 16 * per);
            for (int p = 0; p < planes; ++p)
                for (int ty = 0; ty < h; ty += 16)
                    for (int tx = 0; tx < w; tx += 16) {
                        std::fill(tile.begin(), tile.end(), 0);
                        for (int y = ty; y < std::min(h, ty + 16); ++y)
                            for (int x = tx; x < std::min(w, tx + 16); ++x)
                                for (int k = 0; k < per; ++k)
                                    tile[((y - ty) * 16 + (x - tx)) * per + k] = p16[(std::size_t(y) * w + x) * 3 + (c.planar ? p : k)];
                        ASSERT_GE(TIFFWriteTile(t, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(p)), 0);
                    }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(c.rowsPerStrip));
            std::vector<std::uint16_t> row(std::size_t(w) * per);
            for (int p = 0; p < planes; ++p)
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x)
                        for (int k = 0; k < per; ++k)
                            row[std::size_t(x) * per + k] = p16[(std::size_t(y) * w + x) * 3 + (c.planar ? p : k)];
                    ASSERT_GE(TIFFWriteScanline(t, row.data(), std::uint32_t(y), std::uint16_t(p)), 0);
                }
        }
        TIFFClose(t);

        Raster r;
        const Status read = readImageFile(path, r);
        ASSERT_TRUE(read.ok()) << read.message();
        ASSERT_EQ(r.info.type, SampleType::UInt16);
        EXPECT_EQ(r.info.orientation, c.orientation);
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    mismatches += sampleAt(r, x, y, k) != p16[(std::size_t(y) * w + x) * 3 + k];
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(ImageFile, JpegDecodesAtReducedScales)
{
    const int w = 203, h = 131;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) {
        px[i] = 200;
        px[i + 1] = 90;
        px[i + 2] = 30;
    }
    const std::string path = dir() + "/flat.jpg";
    ASSERT_TRUE(writeJpeg(path, RasterView {w, h, 3, SampleType::UInt8, px.data()}).ok());
    for (int d : {1, 2, 4, 8}) {
        SCOPED_TRACE(d);
        RasterReadOptions options;
        options.scaleDenominator = d;
        Raster r;
        ASSERT_TRUE(readImageFile(path, r, options).ok());
        EXPECT_EQ(r.info.width, (w + d - 1) / d);
        EXPECT_EQ(r.info.height, (h + d - 1) / d);
        EXPECT_NEAR(sampleAt(r, r.info.width / 2, r.info.height / 2, 0), 200, 3);
        EXPECT_NEAR(sampleAt(r, r.info.width / 2, r.info.height / 2, 2), 30, 3);
    }
}

TEST(ImageFile, SizeIsRefusedBeforeThePixelBufferIsAsked)
{
    auto px = pattern<std::uint8_t>(100, 80, 3, 255);
    const std::string path = dir() + "/size.png";
    ASSERT_TRUE(writePng(path, RasterView {100, 80, 3, SampleType::UInt8, px.data()}).ok());
    bool asked = false;
    RasterReadOptions options;
    options.maxPixels = 100 * 80 - 1;
    options.destination = [&](const RasterInfo&, std::size_t&) -> std::uint8_t* {
        asked = true;
        return nullptr;
    };
    Raster r;
    EXPECT_EQ(readImageFile(path, r, options).code(), StatusCode::TooLarge);
    EXPECT_FALSE(asked);
}

TEST(ImageFile, HeifAndAvifDecodeToTheirColours)
{
    const int w = 64, h = 48;
    auto p8 = pattern<std::uint8_t>(w, h, 3, 255);
    for (auto [name, compression] : {std::pair {"colours.heic", heif_compression_HEVC}, std::pair {"colours.avif", heif_compression_AV1}}) {
        SCOPED_TRACE(name);
        const std::string path = dir() + "/" + name;
        if (!writeHeif(path, w, h, p8, compression))
            GTEST_SKIP() << "no encoder for " << name;
        EXPECT_EQ(imageFileFormat(path), "heif");
        Raster r;
        const Status s = readImageFile(path, r);
        ASSERT_TRUE(s.ok()) << s.message();
        ASSERT_EQ(r.info.width, w);
        ASSERT_EQ(r.info.height, h);
        EXPECT_EQ(r.info.type, SampleType::UInt8);
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    sum += std::abs(sampleAt(r, x, y, k) - p8[(std::size_t(y) * w + x) * 3 + k]);
        EXPECT_LT(sum / (w * h * 3), 6.0) << "mean code error";
    }
}

// Every format, cut short and with flipped bits in its coded data: the read fails naming the
// file, the reader and the merge refuse it, and nothing half-decoded is handed out.
TEST(ImageFile, DamagedFilesAreRefusedByName)
{
    const int w = 96, h = 64;
    auto p8 = pattern<std::uint8_t>(w, h, 3, 255);
    auto pf = pattern<float>(w, h, 3, 0);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto add = [&](const std::string& name) {
        cases.push_back({name, bytesOf(dir() + "/" + name)});
        ASSERT_GT(cases.back().bytes.size(), 200u) << name;
    };
    ASSERT_TRUE(writeJpeg(dir() + "/good.jpg", RasterView {w, h, 3, SampleType::UInt8, p8.data()}).ok());
    add("good.jpg");
    ASSERT_TRUE(writePng(dir() + "/good.png", RasterView {w, h, 3, SampleType::UInt8, p8.data()}).ok());
    add("good.png");
    ASSERT_TRUE(writeTiff(dir() + "/good.tif", RasterView {w, h, 3, SampleType::UInt8, p8.data()}).ok());
    add("good.tif");
    ASSERT_TRUE(writeExr(dir() + "/good.exr", RasterView {w, h, 3, SampleType::Float, pf.data()}).ok());
    add("good.exr");
    {
        std::uint8_t* encoded = nullptr;
        std::size_t n = WebPEncodeLosslessRGB(p8.data(), w, h, w * 3, &encoded);
        ASSERT_GT(n, 0u);
        fixtures::writeBytes(dir() + "/good.webp", std::vector<std::uint8_t>(encoded, encoded + n));
        WebPFree(encoded);
        add("good.webp");
    }
    {
        fixtures::ImageSpecFixture spec;
        spec.width = w;
        spec.height = h;
        spec.format = "hdr";
        spec.bits = 32;
        ASSERT_FALSE(fixtures::writeImage(dir() + "/good.hdr", spec).empty());
        add("good.hdr");
    }
    if (writeHeif(dir() + "/good.heic", w, h, p8, heif_compression_HEVC))
        add("good.heic");
    if (writeHeif(dir() + "/good.avif", w, h, p8, heif_compression_AV1))
        add("good.avif");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raster good;
        ASSERT_TRUE(readImageFile(dir() + "/" + c.name, good).ok());
        // Cut to 60 %, and every eighth byte of the middle third inverted. HEVC and AV1 decoders
        // conceal damage in their coded data without a word, so there the item boxes are hit.
        std::vector<std::uint8_t> cut(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(c.bytes.size() * 6 / 10));
        std::vector<std::uint8_t> flipped = c.bytes;
        const bool heif = c.name.ends_with(".heic") || c.name.ends_with(".avif");
        const std::size_t from = heif ? 32 : flipped.size() / 3, to = heif ? 256 : flipped.size() * 2 / 3;
        for (std::size_t i = from; i < to; i += 8)
            flipped[i] ^= 0xFF;
        for (const auto& [kind, bytes] : {std::pair {"cut-", cut}, std::pair {"flipped-", flipped}}) {
            const std::string path = dir() + "/" + kind + c.name;
            fixtures::writeBytes(path, bytes);
            SCOPED_TRACE(path);
            Raster r;
            const Status s = readImageFile(path, r);
            EXPECT_EQ(s.code(), StatusCode::Damaged);
            EXPECT_EQ(s.message(), "damaged image file: " + path);
            Status viaReader;
            EXPECT_FALSE(ImageReader::instance().read(path, SizeZero, ImageReaderBaseOptions, nullptr, {}, &viaReader));
            EXPECT_EQ(viaReader.code(), StatusCode::Damaged);
            EXPECT_EQ(viaReader.message(), "damaged image file: " + path);
        }
    }
}
