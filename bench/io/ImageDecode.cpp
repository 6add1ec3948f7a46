// image-decode IN OUT.ppm: an image file through the engine's readers to 8-bit RGB, written
// as binary PPM (what `djpeg -ppm` does). image-decode --make-jpeg OUT W H writes a test JPEG.

#include "engine/io/ImageFile.h"
#include "engine/io/ImageWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds the picture in memory and writes it at quality 90; the same w and h give the same pixels,
// so runs can be compared.
int makeJpeg(const char* path, int w, int h)
{
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The waves span 0.15 to 0.85 and the fine pattern adds at most 0.1 * 16 / 17, so
                // v stays between 0.15 and about 0.944, or codes 38 to 241.
                double v = 0.5 + 0.35 * std::sin(x * 0.013 + c) * std::cos(y * 0.011 - c) + 0.1 * ((x * 7 + y * 13) % 17) / 17.0;
                px[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(std::lround(std::min(1.0, std::max(0.0, v)) * 255));
            }
    kord::ImageWriteOptions options;
    options.quality = 90;
    const kord::Status s = kord::writeJpeg(path, kord::RasterView {w, h, 3, kord::SampleType::UInt8, px.data()}, options);
    if (!s.ok()) {
        std::fprintf(stderr, "image-decode: %s\n", s.message().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--make-jpeg")
        return makeJpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc != 3) {
        std::fprintf(stderr, "usage: image-decode IN OUT.ppm | image-decode --make-jpeg OUT W H\n");
        return 2;
    }
    kord::Raster raster;
    const kord::Status s = kord::readImageFile(argv[1], raster);
    if (!s.ok()) {
        std::fprintf(stderr, "image-decode: %s\n", s.message().c_str());
        return 1;
    }
    // The PPM header below promises one byte per sample with a maximum of 255. The check comes
    // before fopen, which would empty an existing output file.
    if (raster.info.type != kord::SampleType::UInt8) {
        std::fprintf(stderr, "image-decode: only 8-bit files are written as PPM\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "image-decode: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", raster.info.width, raster.info.height);
    const bool ok = std::fwrite(raster.pixels.data(), 1, raster.pixels.size(), out) == raster.pixels.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also flushes, so a disk that fills up late still gives exit code 1.
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
