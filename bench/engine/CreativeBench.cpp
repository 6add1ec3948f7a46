// Speed of the creative and local effects on a 24-megapixel picture, at full size and fitted
// to 1700x1275, on 8 threads and on 1; the copy floor and the bi-colour split as peers.

#include "engine/effects/ColorEffects.h"
#include "engine/effects/DodgeBurn.h"
#include "engine/effects/FocusBlur.h"
#include "engine/effects/Graduated.h"
#include "engine/effects/SunRays.h"
#include "engine/effects/TextureOverlay.h"
#include "engine/effects/Vignette.h"

#include "BenchPicture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace kord;

namespace {

using bench::kFitHeight;
using bench::kFitWidth;
using bench::kHeight;
using bench::kWidth;

// Declared early because the texture overlay case below calls it.
std::string textureFile();

// Holds a factory instead of a finished effect, so each run gets a fresh one and building the
// table creates no effects.
struct BenchCase {
    const char* name;
    std::function<Effect::Ptr()> make;
};

// A case's position in this list is the first argument of BM_Creative, so reordering the list
// changes which effect an index means.
const std::vector<BenchCase>& cases()
{
    static const std::vector<BenchCase> list = {
        {"vignette", [] { return makeEffect(VignetteEffectID, {{"Amount", 60.f}, {"Inner Light", 20.f}, {"Offset X", 10.f}}); }},
        {"vignette square", [] { return makeEffect(VignetteEffectID, {{"Amount", 60.f}, {"Roundness", -60.f}}); }},
        {"adjustable gradient", [] { return makeEffect(AdjustableGraduatedEffectID, {{"TopExposure", -1.f}, {"TopContrast", 20.f}, {"BottomSaturation", 20.f}, {"Rotation", 15.f}}); }},
        {"adjustable gradient HDR", [] { return makeEffect(AdjustableGraduatedEffectHDRID, {{"TopExposure", -1.f}, {"BottomContrast", 20.f}}); }},
        {"top & bottom lighting", [] { return makeEffect(ToolGraduatedNaturalDensityEffectID, {{"TopExposure", -1.f}, {"BottomExposure", 0.5f}}); }},
        {"bi-colour", [] { return makeEffect(BiColorEffectID, {{"TopColorEnabled", 10.f}, {"BottomColorEnabled", 10.f}, {"Rotation", 15.f}}); }},
        {"black and white", [] { return makeEffect(BlackWhiteEffectID, {{"Whites", 30.f}, {"Blacks", -20.f}}); }},
        {"sun rays", [] { return makeEffect(SunLightRaysEffectID, {{"Amount", 60.f}, {"X", 40.f}, {"Y", 20.f}}); }},
        {"texture overlay", [] {
             // The texture is a file path, which the name and number pairs cannot carry. The
             // parameters are therefore copied, the path is stored in the copy, and the copy is
             // set back; without that last step the effect would not see it.
             auto e = makeEffect(TextureOverlayEffectID, {{"Amount", 60.f}, {"Zoom", 20.f}});
             auto p = e->getCurrentParameters();
             p[std::size_t(e->parameterIndex("Texture"))].setOptionalData(textureFile());
             e->setParameters(p);
             return e;
         }},
        {"focus blur", [] { return makeEffect(FocusBlurEffectID, {{"Radius", 0.5f}}); }},
        {"dodge and burn", [] { return makeEffect(DodgeBurnEffectID, {{"Lighten", 40.f}}); }},
    };
    return list;
}

// A 2048x1365 wavy grey texture written once as a binary PPM.
std::string textureFile()
{
    // Written on the first call in each process, replacing any earlier file. The stream closes
    // when the lambda returns, so the data is flushed before a caller gets the path.
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "creative-bench-texture.ppm";
        const int w = 2048, h = 1365;
        // Binary mode keeps the pixel bytes from being altered by newline translation on platforms
        // that do it.
        std::ofstream out(p, std::ios::binary);
        out << "P6\n"
            << w << " " << h << "\n255\n";
        std::vector<std::uint8_t> row(std::size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The value runs from 0.25 to 0.75, so the stored bytes run from 63 to 191 and
                // never leave the 8-bit range.
                const float v = 0.5f + 0.25f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
                row[std::size_t(x) * 3] = row[std::size_t(x) * 3 + 1] = row[std::size_t(x) * 3 + 2] = std::uint8_t(v * 255.f);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        return p.string();
    }();
    return path;
}

// The arguments are the case index, 1 for the fitted picture or 0 for full size, and the thread
// count.
void BM_Creative(benchmark::State& state)
{
    const auto& c = cases()[std::size_t(state.range(0))];
    const bool fitted = state.range(1) != 0;
    ThreadPool::shared().setThreadCount(int(state.range(2)));
    // Both pictures are made on the first run and kept for all later ones, outside the timed loop.
    static ImageDataRGBPtr full = bench::makeRampPicture(kWidth, kHeight);
    static ImageDataRGBPtr small = bench::makeRampPicture(kFitWidth, kFitHeight);
    const auto& input = fitted ? small : full;
    auto effect = c.make();
    // An effect that changes nothing would give a meaninglessly fast figure. After the error the
    // timed loop does not run, but the thread count is still reset at the end.
    if (effect->isIdentity())
        state.SkipWithError("the bench setting changes nothing");
    // A fitted run passes the scale 1700 / 6000, about 0.283, together with the full 6000x4000
    // size, so the effect is told that it works on a reduced view of the large picture.
    EffectRenderContext context {fitted ? float(kFitWidth) / kWidth : 1.f, {kWidth, kHeight}, nullptr};
    // Allocated once and overwritten by each iteration, so the allocation is not measured.
    auto output = ImageDataRGB::create(input->width(), input->height());
    for (auto _ : state) {
        effect->render(*input, input->rect(), *output, input->rect(), context);
        benchmark::DoNotOptimize(output->data());
    }
    state.SetLabel(std::string(c.name) + (fitted ? " 1700x1133" : " 6000x4000"));
    // The rate counter divides by the elapsed time. A full-size iteration adds 24 megapixels, so
    // one that takes 100 ms shows as 240 MPix/s; a fitted one adds about 1.93.
    state.counters["MPix/s"] = benchmark::Counter(double(input->pixelCount()) * double(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    ThreadPool::shared().setThreadCount(0);
}

// Reading and writing the picture once: the memory-bandwidth floor of a per-pixel effect.
void BM_CopyFloor(benchmark::State& state)
{
    const bool fitted = state.range(0) != 0;
    ThreadPool::shared().setThreadCount(int(state.range(1)));
    static ImageDataRGBPtr full = bench::makeRampPicture(kWidth, kHeight);
    static ImageDataRGBPtr small = bench::makeRampPicture(kFitWidth, kFitHeight);
    const auto& input = fitted ? small : full;
    auto output = ImageDataRGB::create(input->width(), input->height());
    for (auto _ : state) {
        // Rows are shared out through the engine's own parallelRows, so the floor includes the
        // cost of spreading work over the pool.
        parallelRows(input->height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const PixelRGBf* s = input->row(y);
                PixelRGBf* d = output->row(y);
                // The factor 1.0001 makes each pixel a real computation, so the loop cannot be
                // replaced by a plain memory copy.
                for (int x = 0; x < input->width(); ++x)
                    d[x] = s[x] * 1.0001f;
            }
        });
        benchmark::DoNotOptimize(output->data());
    }
    state.SetLabel(fitted ? "copy 1700x1133" : "copy 6000x4000");
    ThreadPool::shared().setThreadCount(0);
}

// Registers every case at both sizes and both thread counts: 11 cases give 44 runs. It is called
// while the benchmarks are being registered, before main, which works because cases() builds its
// list on first use.
void creativeArguments(benchmark::internal::Benchmark* b)
{
    for (int e = 0; e < int(cases().size()); ++e)
        for (int fitted : {0, 1})
            for (int threads : {8, 1})
                b->Args({e, fitted, threads});
}

} // namespace

// The pairs are size, then threads, the order in which BM_CopyFloor reads them.
BENCHMARK(BM_CopyFloor)->Args({0, 8})->Args({0, 1})->Args({1, 8})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
// A minimum of 0.3 seconds per run keeps the 44 combinations reasonably quick.
BENCHMARK(BM_Creative)->Apply(creativeArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

BENCHMARK_MAIN();
