/*
 * Measures how fast kord::ImageCompressorProxy packs and unpacks a picture, and how far it shrinks
 * it. A synthetic picture is built on first use and shared by both benchmarks. Each run fetches it
 * before setting the shared pool's thread count, and a scope guard resets the pool when the run
 * ends. The unpacking run also prepares its compressed bytes before the timed loop, so only the
 * unpacking is measured.
 */
#include "engine/ImageCompressorProxy.h"
#include "engine/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

// A 24 Mpixel scene-referred picture: sky gradient, soft bright and dark shapes, texture,
// and photon-like noise. Noise comes from a per-row generator, so the image is the same
// whatever the thread count.
const kord::ImageDataRGB& photo()
{
    static const kord::ImageDataRGBPtr image = [] {
        const int w = 6000, h = 4000;
        auto img = kord::ImageDataRGB::create(w, h, kord::ImageDataColorProfileType::Generic);
        kord::parallelRows(
            h, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    // The multiplier is odd and y + 1 is never zero, so no row starts from state
                    // 0, where the shifts and xors below would stay forever.
                    std::uint64_t state = 0x9E3779B97F4A7C15ull * std::uint64_t(y + 1);
                    auto uniform = [&] {
                        state ^= state << 13;
                        state ^= state >> 7;
                        state ^= state << 17;
                        // The top 24 bits fit a float exactly, so the result runs from 0 up to but
                        // not including 1.
                        return float(state >> 40) / float(1 << 24);
                    };
                    float fy = float(y) / h;
                    for (int x = 0; x < w; ++x) {
                        float fx = float(x) / w;
                        float sky = 4.f * (1.f - fy) + 0.2f;
                        // The peak of 20 lies at pixel (4200, 800); at a distance of 0.1 in these
                        // shares it has fallen to about 2.7.
                        float sun = 20.f * std::exp(-((fx - 0.7f) * (fx - 0.7f) + (fy - 0.2f) * (fy - 0.2f)) * 200.f);
                        float ground = fy > 0.6f ? 0.3f + 0.1f * std::sin(fx * 40.f) * std::cos(fy * 30.f) : 0.f;
                        float base = fy > 0.6f ? ground : sky + sun;
                        // Roughly Gaussian, independent per channel, growing with the signal.
                        float amp = 0.004f * std::sqrt(base + 0.01f);
                        // Three uniform draws less 1.5 give a mean of 0 and a range of 1.5 amp
                        // either way. For a base of 4.2, amp is about 0.0082, so the noise stays
                        // within about 0.0123.
                        auto noise = [&] { return (uniform() + uniform() + uniform() - 1.5f) * amp; };
                        float r = base * 0.9f + noise();
                        float g = base + noise();
                        float b = base * (1.1f - 0.3f * fy) + noise();
                        img->at(x, y) = {std::max(0.f, r), std::max(0.f, g), std::max(0.f, b)};
                    }
                }
            },
            nullptr, 16);
        return img;
    }();
    return *image;
}

// Being a scope guard, it also resets the pool on the early returns after an error. It sets 0, not
// the count that was there before.
struct Threads {
    explicit Threads(int n) { kord::ThreadPool::shared().setThreadCount(n); }
    ~Threads() { kord::ThreadPool::shared().setThreadCount(0); }
};

void BM_Compress(benchmark::State& state)
{
    const auto& image = photo();
    Threads threads(int(state.range(0)));
    std::size_t compressed = 0;
    for (auto _ : state) {
        auto bytes = kord::ImageCompressorProxy::compress(image);
        compressed = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    // The last size is the divisor of the ratio below, so an empty result ends the run here.
    if (compressed == 0) {
        state.SkipWithError("compression failed");
        return;
    }
    // Both benchmarks count uncompressed bytes, which makes their rates directly comparable.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.byteCount()));
    state.counters["ratio"] = double(image.byteCount()) / double(compressed);
    state.counters["threads"] = kord::ThreadPool::shared().threadCount();
}

void BM_Uncompress(benchmark::State& state)
{
    const auto& image = photo();
    // Runs before the guard, so compression is neither timed nor bound to the run's thread count.
    const auto bytes = kord::ImageCompressorProxy::compress(image);
    Threads threads(int(state.range(0)));
    for (auto _ : state) {
        auto back = kord::ImageCompressorProxy::uncompress(bytes);
        if (!back) {
            state.SkipWithError("decompression failed");
            return;
        }
        benchmark::DoNotOptimize(back->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.byteCount()));
    state.counters["ratio"] = double(image.byteCount()) / double(bytes.size());
    state.counters["threads"] = kord::ThreadPool::shared().threadCount();
}

} // namespace

// Wall time shows the gain from 8 threads over 1; the main thread's CPU time would leave out work
// done on pool threads.
BENCHMARK(BM_Compress)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Uncompress)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
