#include "ImageFixtures.h"

#include "engine/io/ColorSpace.h"
#include "engine/io/TiffStructure.h"

#include "engine/io/ImageWriter.h"

#include <webp/encode.h>
#include <exiv2/exiv2.hpp>
#include <atomic>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace fixtures {

namespace {

void ramp(int x, int y, float rgb[3])
{
    rgb[0] = float(x % 16) / 15.f;
    rgb[1] = float(y % 16) / 15.f;
    rgb[2] = 0.5f;
}

float srgbToLinear(float v)
{
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

} // namespace

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> jpegBytes(int width, int height, const float rgb[3], int quality)
{
    static std::atomic<int> counter {0};
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/jpeg-bytes-"
        + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".jpg";
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(std::lround(std::clamp(rgb[i % 3], 0.f, 1.f) * 255.f));
    kord::RasterView view {width, height, 3, kord::SampleType::UInt8, pixels.data()};
    kord::ImageWriteOptions options;
    options.quality = quality;
    if (!kord::writeJpeg(path, view, options).ok())
        return {};
    auto bytes = readBytes(path);
    std::remove(path.c_str());
    return bytes;
}

namespace {

// Radiance RGBE, run-length coded scanlines (as writers store rows of 8 to 32767 pixels).
bool writeRgbe(const std::string& path, int width, int height, const std::vector<float>& rgb)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << height << " +X " << width << "\n";
    const bool rle = width >= 8 && width < 32768;
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float* v = &rgb[(std::size_t(y) * width + x) * 3];
            const float m = std::max({v[0], v[1], v[2]});
            std::uint8_t* p = &row[std::size_t(x) * 4];
            p[0] = p[1] = p[2] = p[3] = 0;
            if (m > 1e-32f) {
                int e = 0;
                const float scale = std::frexp(m, &e) * 256.f / m;
                for (int c = 0; c < 3; ++c)
                    p[c] = std::uint8_t(v[c] * scale);
                p[3] = std::uint8_t(e + 128);
            }
        }
        if (!rle) {
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
            continue;
        }
        const std::uint8_t head[4] = {2, 2, std::uint8_t(width >> 8), std::uint8_t(width & 0xFF)};
        out.write(reinterpret_cast<const char*>(head), 4);
        for (int c = 0; c < 4; ++c) {
            int x = 0;
            while (x < width) {
                int run = 1;
                while (x + run < width && run < 127 && row[std::size_t(x + run) * 4 + c] == row[std::size_t(x) * 4 + c])
                    ++run;
                if (run >= 3) {
                    out.put(char(128 + run));
                    out.put(char(row[std::size_t(x) * 4 + c]));
                    x += run;
                    continue;
                }
                int n = 0; // literals up to the next run of three
                while (x + n < width && n < 128
                    && !(x + n + 2 < width && row[std::size_t(x + n) * 4 + c] == row[std::size_t(x + n + 1) * 4 + c]
                        && row[std::size_t(x + n) * 4 + c] == row[std::size_t(x + n + 2) * 4 + c]))
                    ++n;
                n = std::max(n, 1);
                out.put(char(n));
                for (int i = 0; i < n; ++i)
                    out.put(char(row[std::size_t(x + i) * 4 + c]));
                x += n;
            }
        }
    }
    return bool(out);
}

bool writeWebp(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb)
{
    std::uint8_t* encoded = nullptr;
    const std::size_t n = WebPEncodeRGB(rgb.data(), width, height, width * 3, 100.f, &encoded);
    const bool ok = n > 0 && writeBytes(path, std::vector<std::uint8_t>(encoded, encoded + n));
    WebPFree(encoded);
    return ok;
}

} // namespace

std::string writeImage(const std::string& path, const ImageSpecFixture& f)
{
    Pattern pattern = f.pattern ? f.pattern : Pattern(ramp);
    const std::size_t count = std::size_t(f.width) * f.height * 3;
    std::vector<float> pixels(count);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float* p = &pixels[(std::size_t(y) * f.width + x) * 3];
            pattern(x, y, p);
            if (f.bits == 32)
                for (int c = 0; c < 3; ++c)
                    p[c] = srgbToLinear(p[c]); // float files hold linear light
        }
    std::vector<std::uint8_t> c8;
    std::vector<std::uint16_t> c16;
    kord::RasterView view {f.width, f.height, 3, kord::SampleType::Float, pixels.data()};
    if (f.bits == 8) {
        c8.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            c8[i] = std::uint8_t(std::lround(std::clamp(pixels[i], 0.f, 1.f) * 255.f));
        view.type = kord::SampleType::UInt8;
        view.data = c8.data();
    } else if (f.bits == 16) {
        c16.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            c16[i] = std::uint16_t(std::lround(std::clamp(pixels[i], 0.f, 1.f) * 65535.f));
        view.type = kord::SampleType::UInt16;
        view.data = c16.data();
    }
    kord::ImageWriteOptions options;
    options.quality = 95;
    options.icc = f.icc;
    bool written = false;
    if (f.format == "hdr")
        written = f.bits == 32 && writeRgbe(path, f.width, f.height, pixels);
    else if (f.format == "webp")
        written = f.bits == 8 && writeWebp(path, f.width, f.height, c8);
    else if (f.format == "jpg")
        written = kord::writeJpeg(path, view, options).ok();
    else if (f.format == "png")
        written = kord::writePng(path, view, options).ok();
    else if (f.format == "tif")
        written = kord::writeTiff(path, view, options).ok();
    else if (f.format == "exr")
        written = kord::writeExr(path, view, options).ok();
    if (!written)
        return {};

    if (f.orientation || !f.exif.empty() || !f.thumbnailJpeg.empty()) {
        try {
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            Exiv2::ExifData& exif = image->exifData();
            if (f.orientation)
                exif["Exif.Image.Orientation"] = std::uint16_t(f.orientation);
            for (const auto& [key, value] : f.exif)
                exif[key] = value;
            if (!f.thumbnailJpeg.empty()) {
                Exiv2::ExifThumb thumb(exif);
                thumb.setJpegThumbnail(f.thumbnailJpeg.data(), long(f.thumbnailJpeg.size()));
            }
            image->writeMetadata();
        } catch (const std::exception&) {
            return {};
        }
    }
    return path;
}

std::string writeRaster(const std::string& path, int width, int height, int channels, int bits, const void* data,
    const std::map<std::string, double>& exif)
{
    kord::RasterView view {width, height, channels,
        bits == 8 ? kord::SampleType::UInt8 : bits == 16 ? kord::SampleType::UInt16
                                                         : kord::SampleType::Float,
        data};
    kord::ImageWriteOptions options;
    options.quality = 95;
    if (!kord::writeImageFile(path, view, options).ok())
        return {};
    if (exif.empty())
        return path;
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData& e = image->exifData();
        for (const auto& [key, value] : exif)
            e[key] = Exiv2::floatToRationalCast(float(value));
        image->writeMetadata();
    } catch (const std::exception&) {
        return {};
    }
    return path;
}

bool writeDng(const std::string& path, const DngFixture& d)
{
    using namespace kord;
    TiffBuilder b;
    int ifd0 = b.addDirectory();
    int rawDir = b.addDirectory();
    int exifDir = b.addDirectory();

    // Main directory: a preview (or a tiny one) plus the DNG tags.
    int pw = d.previewWidth > 0 ? d.previewWidth : 4, ph = d.previewHeight > 0 ? d.previewHeight : 3;
    std::vector<std::uint8_t> preview(std::size_t(pw) * ph * 3);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            std::uint8_t* p = &preview[(std::size_t(y) * pw + x) * 3];
            p[0] = std::uint8_t(x * 255 / std::max(1, pw - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1, ph - 1));
            p[2] = 128;
        }
    b.setLongs(ifd0, 254, {1});
    b.setLongs(ifd0, 256, {std::uint32_t(pw)});
    b.setLongs(ifd0, 257, {std::uint32_t(ph)});
    b.setShorts(ifd0, 258, {8, 8, 8});
    b.setShorts(ifd0, 259, {1});
    b.setShorts(ifd0, 262, {2});
    b.setAscii(ifd0, 271, d.make);
    b.setAscii(ifd0, 272, d.model);
    b.setData(ifd0, 273, 279, preview);
    b.setShorts(ifd0, 274, {std::uint16_t(d.orientation)});
    b.setShorts(ifd0, 277, {3});
    b.setLongs(ifd0, 278, {std::uint32_t(ph)});
    b.setShorts(ifd0, 284, {1});
    b.setAscii(ifd0, 306, d.dateTime);
    b.setChild(ifd0, 330, rawDir);
    b.setChild(ifd0, 34665, exifDir);
    b.setBytes(ifd0, 50706, TiffByte, {1, 4, 0, 0});
    b.setBytes(ifd0, 50707, TiffByte, {1, 1, 0, 0});
    b.setAscii(ifd0, 50708, d.make + " " + d.model);
    // XYZ -> linear sRGB: the camera sees linear sRGB.
    b.setRationals(ifd0, 50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}, true);
    b.setShorts(ifd0, 50778, {21});
    b.setRationals(ifd0, 50728, {d.asShotNeutral[0], d.asShotNeutral[1], d.asShotNeutral[2]}, false);
    b.setAscii(ifd0, 50936, d.profileName);
    if (d.forwardMatrix) // linear sRGB -> XYZ D50
        b.setRationals(ifd0, 50964, {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141}, true);
    if (d.toneCurve)
        b.setFloats(ifd0, 50940, {0.f, 0.f, 0.25f, 0.4f, 1.f, 1.f});

    // The raw CFA image (RGGB, 16 bits).
    std::vector<std::uint8_t> raw(std::size_t(d.width) * d.height * 2);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            int c = (y % 2) * 2 + (x % 2); // 0 R, 1 G, 2 G, 3 B
            float v = d.grey * (c == 0 ? d.light[0] : c == 3 ? d.light[2]
                                                             : d.light[1]);
            auto q = std::uint16_t(std::lround(std::clamp(v, 0.f, 1.f) * 65535.f));
            raw[(std::size_t(y) * d.width + x) * 2] = std::uint8_t(q);
            raw[(std::size_t(y) * d.width + x) * 2 + 1] = std::uint8_t(q >> 8);
        }
    b.setLongs(rawDir, 254, {0});
    b.setLongs(rawDir, 256, {std::uint32_t(d.width)});
    b.setLongs(rawDir, 257, {std::uint32_t(d.height)});
    b.setShorts(rawDir, 258, {16});
    b.setShorts(rawDir, 259, {1});
    b.setShorts(rawDir, 262, {32803});
    b.setData(rawDir, 273, 279, raw);
    b.setShorts(rawDir, 277, {1});
    b.setLongs(rawDir, 278, {std::uint32_t(d.height)});
    b.setShorts(rawDir, 284, {1});
    b.setShorts(rawDir, 33421, {2, 2});
    b.setBytes(rawDir, 33422, TiffByte, {0, 1, 1, 2});
    b.setLongs(rawDir, 50714, {0});
    b.setLongs(rawDir, 50717, {65535});

    b.setRationals(exifDir, 33434, {d.exposureTime}, false);
    b.setRationals(exifDir, 33437, {d.fNumber}, false);
    b.setShorts(exifDir, 34855, {std::uint16_t(d.iso)});
    b.setAscii(exifDir, 36867, d.dateTime);
    b.setRationals(exifDir, 37380, {0.0}, true);
    b.setShorts(exifDir, 37383, {5});
    b.setShorts(exifDir, 37384, {0});
    b.setRationals(exifDir, 37386, {50.0}, false);

    return writeBytes(path, b.build());
}

} // namespace fixtures
