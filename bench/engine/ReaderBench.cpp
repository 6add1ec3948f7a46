// Image input: reads and 640 px thumbnails of 24 MP files, against the bare 8-bit decode.

#include "engine/io/ImageFile.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ImageWriter.h"
#include "engine/io/TiffStructure.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace kord;

namespace {

// Times full reads and quick thumbnails through ImageReader for a JPEG, a 16-bit TIFF and a DNG,
// and plain JPEG decodes through readImageFile. The three test files come from one formula,
// pattern(), and are written to a temporary folder when a benchmark first asks for their path,
// which happens before its timed loop. Files already there are reused by later runs, so after a
// change to the pattern or to the writing code the folder must be emptied. These dimensions also
// fix the coordinates in which the pattern is defined.
constexpr int kW = 6000, kH = 4000;

std::string folder()
{
    // Uses TMPDIR when it is set and /tmp otherwise; the folder is created once per process, and
    // one that already exists is no error.
    static const std::string dir = [] {
        std::string d = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/heliant-reader-bench";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Returns values between about 0.15 and 0.944: 0.5 plus or minus 0.35 from the waves, plus at most
// 0.1 * 16 / 17 from the fine grain. The DNG code relies on this range, since it scales the result
// without clamping. The channel c shifts the phase, so the three colours differ.
float pattern(int x, int y, int c)
{
    return 0.5f + 0.35f * std::sin(x * 0.013f + c) * std::cos(y * 0.011f - c) + 0.1f * float((x * 7 + y * 13) % 17) / 17.f;
}

// The pattern as 8- or 16-bit codes in a JPEG (quality > 0) or an uncompressed TIFF.
bool writePattern(const std::string& path, int w, int h, int bits, int quality)
{
    const double max = bits == 8 ? 255.0 : 65535.0;
    // Only the buffer for the requested depth gets a size; the other stays empty.
    std::vector<std::uint16_t> wide(bits == 16 ? std::size_t(w) * h * 3 : 0);
    std::vector<std::uint8_t> narrow(bits == 8 ? std::size_t(w) * h * 3 : 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y) * w + x) * 3 + c;
                // Positions are scaled to the 6000x4000 grid, so a small version shows the same
                // scene: x = 320 of 640 samples the pattern at 3000. A value of 0.5 becomes 127.5
                // and rounds to 128 at 8 bits.
                const double v = std::clamp(double(pattern(x * kW / w, y * kH / h, c)), 0.0, 1.0) * max;
                if (bits == 8)
                    narrow[i] = std::uint8_t(std::lround(v));
                else
                    wide[i] = std::uint16_t(std::lround(v));
            }
    // The view only points into the buffers above, so they must outlive the write call. The cast
    // gives both arms of the choice the common type const void*.
    RasterView view {w, h, 3, bits == 8 ? SampleType::UInt8 : SampleType::UInt16,
        bits == 8 ? static_cast<const void*>(narrow.data()) : wide.data()};
    ImageWriteOptions options;
    options.quality = quality;
    options.tiffCompression = TiffCompression::None;
    return (quality > 0 ? writeJpeg(path, view, options) : writeTiff(path, view, options)).ok();
}

std::vector<std::uint8_t> bytesOf(const std::string& path)
{
    // Binary mode keeps the bytes as they are; a file that cannot be opened yields an empty
    // vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string& jpegPath()
{
    static const std::string path = [] {
        std::string p = folder() + "/24mp.jpg", t = folder() + "/thumb640.jpg";
        if (!std::filesystem::exists(p)) {
            writePattern(p, kW, kH, 8, 90);
            // An EXIF thumbnail must fit the 64 KB segment: lower the quality until it does.
            std::vector<std::uint8_t> thumb;
            // Tries 85, 75 and so on down to 25 and stops at the first file of 60000 bytes or
            // less, which leaves room in the segment for the other EXIF data.
            for (int q = 85; q >= 20 && (thumb.empty() || thumb.size() > 60000); q -= 10) {
                writePattern(t, 640, 427, 8, q);
                thumb = bytesOf(t);
            }
            // Exiv2 edits an existing file, so the JPEG has to be on disk by now. The thumbnail
            // reaches it only with writeMetadata.
            auto image = Exiv2::ImageFactory::open(p);
            image->readMetadata();
            Exiv2::ExifThumb(image->exifData()).setJpegThumbnail(thumb.data(), long(thumb.size()));
            image->writeMetadata();
        }
        return p;
    }();
    return path;
}

const std::string& tiffPath()
{
    static const std::string path = [] {
        std::string p = folder() + "/24mp16.tif";
        // Quality 0 makes writePattern choose the TIFF branch.
        if (!std::filesystem::exists(p))
            writePattern(p, kW, kH, 16, 0);
        return p;
    }();
    return path;
}

const std::string& dngPath()
{
    static const std::string path = [] {
        std::string p = folder() + "/24mp.dng";
        if (std::filesystem::exists(p))
            return p;
        // The file is assembled in memory from two directories: ifd0 with the RGB preview and raw
        // with the sensor mosaic.
        TiffBuilder b;
        int ifd0 = b.addDirectory(), raw = b.addDirectory();
        // Main directory: a 1024 px preview, as cameras embed.
        const int pw = 1024, ph = 683;
        std::vector<std::uint8_t> preview(std::size_t(pw) * ph * 3);
        // The preview samples the same scene as the mosaic: x = 512 of 1024 reads the pattern at
        // 3000. The largest value is about 240, so the cast to 8 bits cannot overflow.
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                for (int c = 0; c < 3; ++c)
                    preview[(std::size_t(y) * pw + x) * 3 + c] = std::uint8_t(255 * pattern(x * kW / pw, y * kH / ph, c));
        b.setLongs(ifd0, 254, {1});
        b.setLongs(ifd0, 256, {pw});
        b.setLongs(ifd0, 257, {ph});
        b.setShorts(ifd0, 258, {8, 8, 8});
        b.setShorts(ifd0, 259, {1});
        b.setShorts(ifd0, 262, {2});
        b.setAscii(ifd0, 271, "Benchmaker");
        b.setAscii(ifd0, 272, "Bench 24");
        b.setData(ifd0, 273, 279, std::move(preview));
        b.setShorts(ifd0, 277, {3});
        b.setLongs(ifd0, 278, {ph});
        // Hangs the raw directory below the main one.
        b.setChild(ifd0, 330, raw);
        b.setBytes(ifd0, 50706, TiffByte, {1, 4, 0, 0});
        b.setAscii(ifd0, 50708, "Benchmaker Bench 24");
        b.setRationals(ifd0, 50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}, true);
        b.setShorts(ifd0, 50778, {21});
        b.setRationals(ifd0, 50728, {0.6, 1.0, 0.8}, false);
        std::vector<std::uint8_t> cfa(std::size_t(kW) * kH * 2);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Numbers the place in each 2x2 cell: 0 and 1 on even rows, 2 and 3 on odd rows.
                int c = (y % 2) * 2 + (x % 2);
                // Place 0 takes channel 0, place 3 takes channel 2, and the two between take
                // channel 1. The largest sample is about 37800, which fits 16 bits.
                auto v = std::uint16_t(40000 * pattern(x, y, c == 0 ? 0 : c == 3 ? 2
                                                                                 : 1));
                // Low byte first, whatever the host's own order: 20000 is 0x4E20 and is stored as
                // 0x20, 0x4E.
                cfa[(std::size_t(y) * kW + x) * 2] = std::uint8_t(v);
                cfa[(std::size_t(y) * kW + x) * 2 + 1] = std::uint8_t(v >> 8);
            }
        b.setLongs(raw, 254, {0});
        b.setLongs(raw, 256, {kW});
        b.setLongs(raw, 257, {kH});
        b.setShorts(raw, 258, {16});
        b.setShorts(raw, 259, {1});
        b.setShorts(raw, 262, {32803});
        b.setData(raw, 273, 279, std::move(cfa));
        b.setShorts(raw, 277, {1});
        b.setLongs(raw, 278, {kH});
        b.setShorts(raw, 33421, {2, 2});
        // These four bytes repeat the channel choice of the loop above for places 0 to 3, so the
        // two must change together.
        b.setBytes(raw, 33422, TiffByte, {0, 1, 1, 2});
        b.setLongs(raw, 50717, {65535});
        auto bytes = b.build();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }();
    return path;
}

// The options shared by the full reads; the two DNG reads each add one more flag.
const std::uint32_t kRead = ImageReaderBaseOptions | ImageReaderNewOpenMethod | ImageReaderApplyRawDevelop | ImageReaderFineDenoise;

void readWith(benchmark::State& state, const std::string& path, std::uint32_t options)
{
    // Each pass reads the whole file again with an interruption flag of its own.
    for (auto _ : state) {
        auto image = ImageReader::instance().read(path, SizeZero, options, makeInterruptionFlag());
        benchmark::DoNotOptimize(image);
        if (!image)
            state.SkipWithError("read failed");
    }
}

void thumbnailOf(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        // Takes the same path as a full read but calls getThumbnailQuickly, so the gap between the
        // two shows what the shortcut saves.
        auto thumb = ImageReader::instance().getThumbnailQuickly(path, {-1, 640}, nullptr, makeInterruptionFlag());
        benchmark::DoNotOptimize(thumb);
        if (!thumb)
            state.SkipWithError("thumbnail failed");
    }
}

// The floor of every JPEG read: the library's decode to 8-bit RGB, nothing after it.
void BM_FileJpegDecodeRgb8(benchmark::State& state)
{
    const std::string& path = jpegPath();
    for (auto _ : state) {
        // A new Raster in each pass means that allocating the pixel buffer is part of the measured
        // time.
        Raster raster;
        if (!readImageFile(path, raster).ok())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(raster.pixels.data());
    }
}

void BM_FileJpegDecodeRgb8_Eighth(benchmark::State& state)
{
    const std::string& path = jpegPath();
    RasterReadOptions options;
    // An eighth of each side turns 6000x4000 into 750x500.
    options.scaleDenominator = 8;
    for (auto _ : state) {
        Raster raster;
        if (!readImageFile(path, raster, options).ok())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(raster.pixels.data());
    }
}

void BM_ReaderJpeg24MP(benchmark::State& state) { readWith(state, jpegPath(), kRead); }
void BM_ReaderTiff16_24MP(benchmark::State& state) { readWith(state, tiffPath(), kRead); }
// Differs from the fast preview run below only in the added flag, so the two times compare
// directly.
void BM_ReaderDng24MP_Full(benchmark::State& state) { readWith(state, dngPath(), kRead | ImageReaderHighQuality); }
void BM_ReaderDng24MP_FastPreview(benchmark::State& state) { readWith(state, dngPath(), kRead | ImageReaderFastRawPreview); }
void BM_ThumbnailJpeg640(benchmark::State& state) { thumbnailOf(state, jpegPath()); }
void BM_ThumbnailTiff16_640(benchmark::State& state) { thumbnailOf(state, tiffPath()); }
void BM_ThumbnailDng640(benchmark::State& state) { thumbnailOf(state, dngPath()); }

} // namespace

BENCHMARK(BM_FileJpegDecodeRgb8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FileJpegDecodeRgb8_Eighth)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ReaderJpeg24MP)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReaderTiff16_24MP)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Iterations fixes the number of passes, so this result is the mean of two reads, however long
// they take.
BENCHMARK(BM_ReaderDng24MP_Full)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReaderDng24MP_FastPreview)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ThumbnailJpeg640)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ThumbnailTiff16_640)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThumbnailDng640)->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
