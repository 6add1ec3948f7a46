// Speed of the tone and colour effects on a 24-megapixel picture, at full size and fitted to
// 1700x1275, on 8 threads and on 1.

#include "engine/effects/ColorEffects.h"
#include "engine/effects/LUT.h"
#include "engine/effects/ToneEffects.h"
#include "engine/effects/ToneMapping.h"

#include "BenchPicture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace kord;

namespace {

using bench::kFitHeight;
using bench::kFitWidth;
using bench::kHeight;
using bench::kWidth;

// Times render() for a list of effects, with a plain scaled copy as the yardstick. An argument
// triple picks the effect by its index here, the picture size and the thread count;
// makeBenchEffect then gives that effect non-default settings, so render() has real work to do.
// Pictures, output and effect are ready before the timed loop starts. The thread pool is shared by
// the whole process, so a benchmark sets its count first and puts 0 back at the end.
const std::vector<std::string>& effectIds()
{
    // Built on first call, because filterArguments already asks for the size while the benchmarks
    // register during static initialisation.
    static const std::vector<std::string> ids = {HDRToneMappingEffectID, DevelopCommonEffectID, DevelopCommonEffectRawID,
        WhiteBalanceEffectID, HighlightsEffectID, HighlightsEffectHDRID, CurveEffectID, LUTMappingEffectID,
        SplitToningEffectID, BiColorEffectID, PhotoFilterEffectID, BlackWhiteEffectID, ColorEffectID};
    return ids;
}

std::string lutFile()
{
    // Written once per process; the stream closes when the lambda returns, so the file is complete
    // before a caller gets its path.
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "filter-bench.cube";
        std::ofstream out(p);
        const int n = 33;
        out << "LUT_3D_SIZE " << n << "\n";
        // Red runs fastest, the order the .cube format requires. The 33 nodes sit at n / 32, so
        // node 16 is 0.5 and gives about 0.536 red, 0.5 green and 0.467 blue.
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r)
                    out << std::pow(r / 32.f, 0.9f) << " " << g / 32.f << " " << std::pow(b / 32.f, 1.1f) << "\n";
        return p.string();
    }();
    return path;
}

// Every parameter a third of the way from its default to its maximum, plus the data the
// effect needs.
Effect::Ptr makeBenchEffect(const std::string& id)
{
    std::vector<std::pair<std::string, float>> values;
    const auto plain = makeEffect(id); // held: parameters() refers into it
    // A default of 0 with a maximum of 100 gives 30; a default of 1 with a maximum of 2 gives 1.3.
    for (const auto& p : plain->parameters())
        values.emplace_back(p.id(), p.defaultValue() + 0.3f * (p.max() - p.defaultValue()));
    auto effect = makeEffect(id, values);
    // This is a local copy, so the data added below reaches the effect only through setParameters.
    auto params = effect->getCurrentParameters();
    if (id == CurveEffectID)
        for (int i = 0; i < 4; ++i)
            params[std::size_t(i)].setOptionalData(std::vector<float> {0.5f, 0.f, 0.f, 0.4f, 0.5f, 1.f, 1.f});
    if (id == LUTMappingEffectID)
        params[std::size_t(effect->parameterIndex("Texture"))].setOptionalData(lutFile());
    effect->setParameters(params);
    return effect;
}

void BM_Filter(benchmark::State& state)
{
    const auto& id = effectIds()[std::size_t(state.range(0))];
    const bool fitted = state.range(1) != 0;
    ThreadPool::shared().setThreadCount(int(state.range(2)));
    // Both sizes are built on the first call and kept until exit, so later runs pay nothing for
    // them.
    static ImageDataRGBPtr full = bench::makeRampPicture(kWidth, kHeight);
    static ImageDataRGBPtr small = bench::makeRampPicture(kFitWidth, kFitHeight);
    const auto& input = fitted ? small : full;
    auto effect = makeBenchEffect(id);
    // The scale is fitted width over full width, 1700 / 6000 = 0.283, while the size passed stays
    // that of the full picture in both cases.
    EffectRenderContext context {fitted ? float(kFitWidth) / kWidth : 1.f, {kWidth, kHeight}, nullptr};
    auto output = ImageDataRGB::create(input->width(), input->height());
    // Once untimed: the output's pages are touched and file caches filled, as in an editor.
    effect->render(*input, input->rect(), *output, input->rect(), context);
    for (auto _ : state) {
        effect->render(*input, input->rect(), *output, input->rect(), context);
        benchmark::DoNotOptimize(output->data());
    }
    state.SetLabel(id + (fitted ? " 1700x1133" : " 6000x4000"));
    // kIsRate divides by the elapsed time: 10 passes over 24 MPix in 0.3 s show as 800.
    state.counters["MPix/s"] = benchmark::Counter(double(input->pixelCount()) * double(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    ThreadPool::shared().setThreadCount(0);
}

// Reading and writing the picture once: the memory-bandwidth floor of a per-pixel effect.
void BM_CopyFloor(benchmark::State& state)
{
    ThreadPool::shared().setThreadCount(int(state.range(0)));
    static ImageDataRGBPtr full = bench::makeRampPicture(kWidth, kHeight);
    auto output = ImageDataRGB::create(kWidth, kHeight);
    for (auto _ : state) {
        // Each band writes only its own rows, so the threads need no lock. The factor differs from
        // 1, so the multiplication cannot be dropped.
        parallelRows(kHeight, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const PixelRGBf* s = full->row(y);
                PixelRGBf* d = output->row(y);
                for (int x = 0; x < kWidth; ++x)
                    d[x] = s[x] * 1.0001f;
            }
        });
        benchmark::DoNotOptimize(output->data());
    }
    ThreadPool::shared().setThreadCount(0);
}

void filterArguments(benchmark::internal::Benchmark* b)
{
    // 13 effects, 2 sizes and 2 thread counts make 52 runs; the order of the three values must
    // match the range() indices in BM_Filter.
    for (int e = 0; e < int(effectIds().size()); ++e)
        for (int fitted : {0, 1})
            for (int threads : {8, 1})
                b->Args({e, fitted, threads});
}

} // namespace

BENCHMARK(BM_CopyFloor)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter)->Apply(filterArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

BENCHMARK_MAIN();
