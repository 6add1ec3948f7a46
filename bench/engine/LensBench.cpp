// Speed of the lens correction and the develop transform on a 24-megapixel picture, at full
// size and fitted to 1700x1275, on 8 threads and on 1; OpenCV's undistort (same coefficient)
// and warpPerspective (same homography, bicubic) as peers.

#include "engine/effects/LensCorrection.h"
#include "engine/effects/ToneEffects.h"
#include "engine/effects/Transform.h"

#include "BenchPicture.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

using namespace kord;

namespace {

using bench::kFitHeight;
using bench::kFitWidth;
using bench::kHeight;
using bench::kWidth;
// Times the engine's geometric corrections and runs two OpenCV functions on the same pictures for
// comparison. The engine runs take their effect and settings from a case table, while the OpenCV
// runs rebuild the same geometry by hand from this constant and from TransformSettings. All of
// them read the shared pictures from picture(), which are made before timing starts and must not
// be written to. Engine and OpenCV have separate thread settings, and each benchmark resets the
// one it changed.
constexpr float kDistortion = 40.f; // k1 = -0.1

// One row of the engine runs: name goes into the label, id picks the effect, and values holds
// pairs of parameter name and setting for makeEffect.
struct Case {
    const char* name;
    std::string id;
    std::vector<std::pair<std::string, float>> values;
};

const std::vector<Case>& cases()
{
    // lensArguments reads the size of this list during static initialisation, so it is built on
    // first use. A new row gets its four runs without further changes.
    static const std::vector<Case> list = {
        {"lens distortion", LensCorrectionEffectID, {{"Distortion", kDistortion}}},
        {"lens vignette", LensCorrectionEffectID, {{"Vignette", 50.f}}},
        {"lens distortion+vignette+defringe", LensCorrectionEffectID,
            {{"Distortion", kDistortion}, {"Vignette", 50.f}, {"DefringeOn", 1.f}}},
        {"develop transform", DevelopCommonEffectID, {{"Vertical", 30.f}, {"Rotate", 3.f}}},
        {"develop lens+transform", DevelopCommonEffectID, {{"Distortion", kDistortion}, {"Vertical", 30.f}, {"Rotate", 3.f}}},
    };
    return list;
}

ImageDataRGBPtr makePicture(int w, int h)
{
    auto image = ImageDataRGB::create(w, h);
    parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                // Brightness climbs ten stops from left to right, from 0.01 to nearly 10.24, and
                // the sine scales it by 0.2 to 1.0 down the rows. Values well above 1 are
                // therefore part of the test.
                const float v = 0.01f * std::exp2(10.f * x / w) * (0.6f + 0.4f * std::sin(y * 0.01f));
                // A checkerboard of 37x41 pixel cells gives hard edges: x = 37, y = 0 sums to 1
                // and gives 1.0, while x = 0, y = 0 gives 0.3. The cells are counted in pixels, so
                // they are as large in the fitted picture as in the full one.
                const float edge = ((x / 37 + y / 41) % 2) ? 1.f : 0.3f;
                image->at(x, y) = {v * edge, v * (0.7f + 0.3f * std::cos(x * 0.003f)), v * 0.5f * edge};
            }
    });
    return image;
}

const ImageDataRGBPtr& picture(bool fitted)
{
    // The first call builds both pictures, so callers fetch theirs ahead of the timed loop. They
    // live until exit, which keeps the returned reference valid.
    static ImageDataRGBPtr full = makePicture(kWidth, kHeight);
    static ImageDataRGBPtr small = makePicture(kFitWidth, kFitHeight);
    return fitted ? small : full;
}

EffectRenderContext contextFor(bool fitted)
{
    // BM_Lens and the warpPerspective peer both use this context, so they work from the same scale
    // and full size.
    return {fitted ? float(kFitWidth) / kWidth : 1.f, {kWidth, kHeight}, nullptr};
}

void BM_Lens(benchmark::State& state)
{
    const Case& c = cases()[std::size_t(state.range(0))];
    const bool fitted = state.range(1) != 0;
    ThreadPool::shared().setThreadCount(int(state.range(2)));
    const auto& input = picture(fitted);
    auto effect = makeEffect(c.id, c.values);
    const EffectRenderContext context = contextFor(fitted);
    auto output = ImageDataRGB::create(input->width(), input->height());
    for (auto _ : state) {
        effect->render(*input, input->rect(), *output, input->rect(), context);
        benchmark::DoNotOptimize(output->data());
    }
    state.SetLabel(std::string(c.name) + (fitted ? " 1700x1133" : " 6000x4000"));
    state.counters["MPix/s"] = benchmark::Counter(double(input->pixelCount()) * double(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    ThreadPool::shared().setThreadCount(0);
}

// The same radial model in OpenCV's terms: focal length the half diagonal, centre the
// picture's centre (pixel indices), k1 as the effect derives it.
void BM_OpenCvUndistort(benchmark::State& state)
{
    const bool fitted = state.range(0) != 0;
    cv::setNumThreads(int(state.range(1)));
    const auto& input = picture(fitted);
    const int w = input->width(), h = input->height();
    // The Mat wraps the picture's memory without copying it. This relies on rows that follow each
    // other without gaps and on pixels of exactly three floats.
    cv::Mat src(h, w, CV_32FC3, input->row(0)), dst;
    // With half the diagonal as focal length, a corner lies at radius 1. For 6000x4000 that is
    // about 3605.6, and the centre is (2999.5, 1999.5).
    const double f = 0.5 * std::hypot(w, h);
    const cv::Matx33d camera(f, 0, 0.5 * w - 0.5, 0, f, 0.5 * h - 0.5, 0, 0, 1);
    // -0.25 * 40 / 100 = -0.1, so a corner pixel is fetched from 1 - 0.1 = 0.9 of its radius.
    const cv::Vec4d coefficients(-0.25 * kDistortion / 100.0, 0, 0, 0);
    for (auto _ : state) {
        cv::undistort(src, dst, camera, coefficients);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetLabel(std::string("cv::undistort") + (fitted ? " 1700x1133" : " 6000x4000"));
    // A negative count returns OpenCV to its default number of threads.
    cv::setNumThreads(-1);
}

void BM_OpenCvWarpPerspective(benchmark::State& state)
{
    const bool fitted = state.range(0) != 0;
    cv::setNumThreads(int(state.range(1)));
    const auto& input = picture(fitted);
    const int w = input->width(), h = input->height();
    cv::Mat src(h, w, CV_32FC3, input->row(0)), dst;
    effects::TransformSettings settings;
    settings.vertical = 30.f;
    settings.rotate = 3.f;
    // The map leads from output to source, which is why warpPerspective gets WARP_INVERSE_MAP
    // below; without the flag OpenCV would invert the matrix first.
    const effects::Homography map = settings.outputToSource(contextFor(fitted));
    // OpenCV's pixel centres are at integers; ours at i + 0.5.
    const effects::Homography m = effects::Homography::translation(-0.5, -0.5) * map * effects::Homography::translation(0.5, 0.5);
    const cv::Matx33d toSource(m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5], m.m[6], m.m[7], m.m[8]);
    for (auto _ : state) {
        cv::warpPerspective(src, dst, toSource, src.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetLabel(std::string("cv::warpPerspective cubic") + (fitted ? " 1700x1133" : " 6000x4000"));
    cv::setNumThreads(-1);
}

void lensArguments(benchmark::internal::Benchmark* b)
{
    // 5 cases, 2 sizes and 2 thread counts make 20 runs.
    for (int c = 0; c < int(cases().size()); ++c)
        for (int fitted : {0, 1})
            for (int threads : {8, 1})
                b->Args({c, fitted, threads});
}

void peerArguments(benchmark::internal::Benchmark* b)
{
    // Only size and threads here, so the peers read them as range(0) and range(1), one place
    // earlier than BM_Lens does.
    for (int fitted : {0, 1})
        for (int threads : {8, 1})
            b->Args({fitted, threads});
}

} // namespace

BENCHMARK(BM_Lens)->Apply(lensArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_OpenCvUndistort)->Apply(peerArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_OpenCvWarpPerspective)->Apply(peerArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

BENCHMARK_MAIN();
