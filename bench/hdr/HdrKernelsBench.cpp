// Kernels of the merge on synthetic 6 MP frames: the weighted merge, ghost reduction,
// colour denoise and the default look.

#include "engine/hdr/HDRFrames.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace {

using namespace kord::hdr;

// Times the merge steps on frames generated in memory, so no file reading is involved. The
// generator draws one brightness ramp at exposures two stops apart and gives each frame a matching
// ev. The merge benchmark combines such frames with and without ghost reduction, and the second
// benchmark turns a single frame into linear light and runs colour denoise and the default look on
// it. Frames are made before the timed loops.
std::vector<BracketFrame> syntheticFrames(int n, int w, int h)
{
    std::vector<BracketFrame> frames(n);
    cv::RNG rng(7);
    for (int i = 0; i < n; ++i) {
        frames[i].pixels.create(h, w, CV_8UC3);
        float gain = std::exp2(float(2 * (i - n / 2)));
        for (int y = 0; y < h; ++y) {
            auto* p = frames[i].pixels.ptr<cv::Vec3b>(y);
            for (int x = 0; x < w; ++x) {
                // The ramp spans 12 stops, from 2^-8 at the left towards 2^4 at the right. In the
                // middle frame it reaches 1 two thirds across, and everything beyond is clipped to
                // code 255.
                float v = std::exp2(-8.f + 12.f * x / w) * gain;
                int code = std::min(255, int(255 * std::pow(std::min(v, 1.f), 1 / 2.2f)));
                p[x] = cv::Vec3b(code, code, code);
            }
        }
        // The sign is opposite to the gain: for three frames the gains are 1/4, 1 and 4, and the
        // ev values 2, 0 and -2.
        frames[i].ev = float(-2 * (i - n / 2));
    }
    return frames;
}

void BM_Merge(benchmark::State& state)
{
    int n = int(state.range(0));
    bool ghost = state.range(1) != 0;
    auto frames = syntheticFrames(n, 3000, 2000);
    std::vector<float> rel;
    // Relative exposures must follow the frames' order and equal the gains used to draw them. For
    // five frames they are 1/16, 1/4, 1, 4 and 16, with the middle frame as 1.
    for (int i = 0; i < n; ++i)
        rel.push_back(std::exp2(float(2 * (i - n / 2))));
    auto response = CameraResponse::srgb(256);
    kord::ImageDataRGBPtr out;
    MergeOptions options;
    options.ghostReduction = ghost;
    options.ghostRefIdx = n / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(mergeFrames(frames, response, rel, options, out, nullptr));
    // Counts output pixels and not input pixels, so the rates for three and five frames compare
    // per merged picture.
    state.SetItemsProcessed(state.iterations() * 3000 * 2000);
}
BENCHMARK(BM_Merge)->Args({3, 0})->Args({5, 0})->Args({5, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorDenoiseAndLook(benchmark::State& state)
{
    auto frames = syntheticFrames(1, 3000, 2000);
    // A single frame has gain 1, hence the exposure of 1. Linearising happens once, outside the
    // timing.
    auto img = linearizedFrame(frames[0], CameraResponse::srgb(256), 1.f);
    for (auto _ : state) {
        reduceColorNoise(*img, nullptr);
        cv::Mat look = renderDefaultLook(*img);
        benchmark::DoNotOptimize(look.data);
    }
}
BENCHMARK(BM_ColorDenoiseAndLook)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
