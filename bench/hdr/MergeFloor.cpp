// merge-floor OUT.jpg FILE...: the least work a bracket merge to a tone-mapped JPEG can do,
// with the engine's own readers and writer: the files decoded in parallel to 8-bit codes, a
// weighted average of their radiance per pixel (sRGB curve inverted, hat weights), a global
// tone curve with the sRGB curve back, and the JPEG written. Prints each phase's time.
// Exposures come from "_ev<EV>" in the file names, else two stops apart.

#include "engine/Parallel.h"
#include "engine/io/ImageFile.h"
#include "engine/io/ImageWriter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

float evFromName(const std::string& path, float fallback)
{
    const std::size_t at = path.rfind("_ev");
    if (at == std::string::npos)
        return fallback;
    char* end = nullptr;
    const float ev = std::strtof(path.c_str() + at + 3, &end);
    return end == path.c_str() + at + 3 ? fallback : ev;
}

float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

float linearToSrgb(float v)
{
    v = std::clamp(v, 0.f, 1.f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: merge-floor OUT.jpg FILE...\n");
        return 2;
    }
    const std::string outPath = argv[1];
    std::vector<std::string> files(argv + 2, argv + argc);
    const int n = int(files.size());

    const auto t0 = Clock::now();
    std::vector<kord::Raster> frames(files.size());
    std::vector<kord::Status> status(files.size());
    {
        std::vector<std::thread> readers;
        for (int i = 0; i < n; ++i)
            readers.emplace_back([&, i] { status[std::size_t(i)] = kord::readImageFile(files[std::size_t(i)], frames[std::size_t(i)]); });
        for (auto& t : readers)
            t.join();
    }
    for (int i = 0; i < n; ++i) {
        const auto& f = frames[std::size_t(i)].info;
        if (!status[std::size_t(i)].ok()) {
            std::fprintf(stderr, "merge-floor: %s\n", status[std::size_t(i)].message().c_str());
            return 1;
        }
        if (f.type != kord::SampleType::UInt8 || f.width != frames[0].info.width || f.height != frames[0].info.height) {
            std::fprintf(stderr, "merge-floor: %s is not an 8-bit frame of the first one's size\n", files[std::size_t(i)].c_str());
            return 1;
        }
    }
    const auto t1 = Clock::now();

    // Per frame and code: radiance (curve inverted, divided by the exposure) and weight.
    const int w = frames[0].info.width, h = frames[0].info.height;
    std::vector<std::array<float, 256>> radiance(files.size()), weight(files.size());
    for (int i = 0; i < n; ++i) {
        const float scale = std::exp2(-evFromName(files[std::size_t(i)], 2.f * float(i - n / 2)));
        for (int c = 0; c < 256; ++c) {
            radiance[std::size_t(i)][std::size_t(c)] = srgbToLinear(float(c) / 255.f) * scale;
            weight[std::size_t(i)][std::size_t(c)] = 1e-4f + float(std::min(c, 255 - c)) / 127.5f;
        }
    }
    std::unique_ptr<float[]> hdr(new float[std::size_t(w) * h * 3]); // not zeroed first
    kord::parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* d = hdr.get() + std::size_t(y) * w * 3;
            for (int x = 0; x < w * 3; ++x) {
                float sum = 0.f, wsum = 0.f;
                for (int i = 0; i < n; ++i) {
                    const std::uint8_t c = frames[std::size_t(i)].pixels[std::size_t(y) * w * 3 + std::size_t(x)];
                    sum += radiance[std::size_t(i)][c] * weight[std::size_t(i)][c];
                    wsum += weight[std::size_t(i)][c];
                }
                d[x] = sum / wsum;
            }
        }
    });
    const auto t2 = Clock::now();
    frames.clear();

    // Global tone curve v / (1 + v) after scaling the log-average (of every fourth pixel of
    // every fourth row) to 0.18, then sRGB.
    std::vector<double> logSums(std::size_t(h), 0.0);
    kord::parallelRows(h, [&](int y0, int y1) {
        for (int y = (y0 + 3) / 4 * 4; y < y1; y += 4) {
            double s = 0;
            const float* p = hdr.get() + std::size_t(y) * w * 3;
            for (int x = 0; x < w; x += 4)
                s += std::log(1e-6 + 0.2126 * p[3 * x] + 0.7152 * p[3 * x + 1] + 0.0722 * p[3 * x + 2]);
            logSums[std::size_t(y)] = s;
        }
    });
    double logSum = 0;
    for (double s : logSums)
        logSum += s;
    const float key = float(0.18 / std::exp(logSum / (double((w + 3) / 4) * ((h + 3) / 4))));
    constexpr int kSteps = 4096;
    std::vector<std::uint8_t> encode(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i)
        encode[std::size_t(i)] = std::uint8_t(std::lround(255.f * linearToSrgb(float(i) / kSteps)));
    std::unique_ptr<std::uint8_t[]> ldr(new std::uint8_t[std::size_t(w) * h * 3]);
    kord::parallelRows(h, [&](int y0, int y1) {
        for (std::size_t i = std::size_t(y0) * w * 3; i < std::size_t(y1) * w * 3; ++i) {
            const float v = hdr[i] * key;
            ldr[i] = encode[std::size_t(float(kSteps) * v / (1.f + v) + 0.5f)];
        }
    });
    const auto t3 = Clock::now();

    const kord::Status written = kord::writeJpeg(outPath, kord::RasterView {w, h, 3, kord::SampleType::UInt8, ldr.get()});
    if (!written.ok()) {
        std::fprintf(stderr, "merge-floor: %s\n", written.message().c_str());
        return 1;
    }
    const auto t4 = Clock::now();
    std::printf("  %-20s %8.1f ms\n  %-20s %8.1f ms\n  %-20s %8.1f ms\n  %-20s %8.1f ms\ntotal %.1f ms\n",
        "decode", ms(t1 - t0), "merge", ms(t2 - t1), "tone map", ms(t3 - t2), "write JPEG", ms(t4 - t3), ms(t4 - t0));
    return 0;
}
