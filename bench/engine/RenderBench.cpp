// Render speed of a 24-megapixel picture under ten adjustment layers.

#include "engine/effects/BasicEffects.h"
#include "engine/ImageProcessor.h"
#include "engine/MemoryManager.h"
#include "engine/Parallel.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>

using namespace kord;

namespace {

// Times ImageProcessor on one layer stack in three situations: a preview after a small parameter
// change, an uncached region and a full-size export. makeStack builds a new stack for each
// benchmark over one shared picture, so nudged parameters do not carry over. The preview runs
// leave caching at its default and warm it first, whereas the other two switch it off so that each
// pass computes everything. The export also reports peak memory in units of one full picture.
constexpr int kWidth = 6000, kHeight = 4000;

// The points are taken by value and moved into the parameter called "amount"; the edited copy of
// the parameters takes effect only with setParameters.
Effect::Ptr toneCurve(std::vector<float> points)
{
    auto effect = makeEffect(ToneCurveEffectID);
    auto p = effect->getCurrentParameters();
    p[std::size_t(effect->parameterIndex("amount"))].setOptionalData(std::move(points));
    effect->setParameters(p);
    return effect;
}

ImageDataRGBPtr makePicture()
{
    auto image = ImageDataRGB::create(kWidth, kHeight);
    parallelRows(kHeight, [&](int y0, int y1) {
        // Red rises towards the bottom right corner to almost 1.55, so the layers also get values
        // above 1. Green stays within 0.1 to 0.9 and blue within 0.1 to 0.5.
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < kWidth; ++x)
                image->at(x, y) = {0.05f + 1.5f * x / kWidth * y / kHeight, 0.5f + 0.4f * std::sin(x * 0.01f),
                    0.3f + 0.2f * std::cos(y * 0.013f)};
    });
    return image;
}

// Ten layers: exposure, blur and curve in turn; every third masked, some blended.
ImageProcessor::Ptr makeStack()
{
    // Made on the first call and shared by later stacks, so only the first benchmark spends time
    // on it, outside its timed loop.
    static ImageDataRGBPtr picture = makePicture();
    auto p = std::make_shared<ImageProcessor>();
    p->addLayer(std::make_shared<ImageLayer>(std::make_shared<Image>(picture)), 0);
    // The picture is layer 0, so adjustment i ends up at index i + 1 and the stack has 11 layers.
    for (int i = 0; i < 10; ++i) {
        auto layer = std::make_shared<AdjustmentLayer>(0);
        layer->setLevel(1);
        // Exposure falls on i = 0, 3, 6 and 9 with 0.1, 0.4, 0.7 and 1.0; blur on 1, 4 and 7; the
        // curve on 2, 5 and 8.
        switch (i % 3) {
        case 0: layer->addEffect(makeEffect(ExposureEffectID, {{"exposure", 0.1f * float(i + 1)}})); break;
        case 1: layer->addEffect(makeEffect(GaussianBlurEffectID, {{"radius", 0.5f}})); break;
        default: layer->addEffect(toneCurve({0.f, 0.f, 0.3f, 0.4f, 1.f, 1.f})); break;
        }
        // The masks fall on the curve layers. Each is a ramp from 0 at the left edge to 5999 /
        // 6000 at the right, so the blend weight changes across the picture.
        if (i % 3 == 2) {
            layer->createMaskWithSize({kWidth, kHeight}, 0.f);
            auto mask = layer->mask();
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    mask->at(x, y) = float(x) / kWidth;
            layer->setUseMask(true);
        }
        if (i == 4)
            layer->setBlendMode(BlendModeType::Screen);
        if (i == 7) {
            layer->setBlendMode(BlendModeType::SoftLight);
            layer->setOpacity(0.6f);
        }
        p->addLayer(layer);
    }
    return p;
}

// Moves the first parameter between 0.031 and 0.029 of its range, so that each pass differs from
// the one before and the layer has to be computed again. The cast is unchecked: index must name an
// adjustment layer, not the picture at 0.
void nudge(ImageProcessor& p, std::size_t index, int iteration)
{
    auto layer = std::static_pointer_cast<AdjustmentLayer>(p.layerAtIndex(index));
    auto e = layer->effectAtIndex(0);
    auto params = e->getCurrentParameters();
    params[0].setValue(params[0].min() + (iteration % 2 ? 0.31f : 0.29f) * (params[0].max() - params[0].min()) * 0.1f
        + (e->id() == ToneCurveEffectID ? 0.9f : 0.f));
    e->setParameters(params);
}

void setThreads(const benchmark::State& state)
{
    ThreadPool::shared().setThreadCount(int(state.range(0)));
}

double peakRssMB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes. It is a high-water mark for the whole process and
    // never falls, so it includes earlier benchmarks.
    return usage.ru_maxrss / 1024.0;
}

void previewAfterChange(benchmark::State& state, bool top)
{
    setThreads(state);
    auto p = makeStack();
    ImageProcessorSettings s;
    s.fitWidth = 1700;
    s.fitHeight = 1275;
    s.applyCrop = true;
    p->startProcessing(s); // warm caches and pyramid
    int i = 0;
    // With 11 layers the top one is index 10, with nothing above it; index 1 lies under the nine
    // other adjustments. Both hold an exposure effect, so the position makes the difference.
    const std::size_t index = top ? p->getLayersCount() - 1 : 1;
    for (auto _ : state) {
        nudge(*p, index, ++i);
        p->startProcessing(s);
        benchmark::DoNotOptimize(p->getLastResult());
    }
    // Shows the size that was really rendered, or 0 when there is no result.
    auto r = p->getLastResult();
    state.counters["w"] = r ? r->width() : 0;
    state.counters["h"] = r ? r->height() : 0;
    ThreadPool::shared().setThreadCount(0);
}

void BM_PreviewTopLayerChange(benchmark::State& state) { previewAfterChange(state, true); }
void BM_PreviewBottomLayerChange(benchmark::State& state) { previewAfterChange(state, false); }

void BM_Region1920x1080(benchmark::State& state)
{
    setThreads(state);
    auto p = makeStack();
    ImageProcessorSettings s;
    // The region ends at x = 3920 and y = 2580, well inside the picture.
    s.roi = {2000.f, 1500.f, 1920.f, 1080.f};
    s.useCache = false;
    for (auto _ : state) {
        p->startProcessing(s);
        benchmark::DoNotOptimize(p->getLastResult());
    }
    ThreadPool::shared().setThreadCount(0);
}

void BM_FullSize(benchmark::State& state)
{
    setThreads(state);
    auto p = makeStack();
    ImageProcessorSettings s;
    s.exportMode = true;
    s.useCache = false;
    // Taken after the stack is built and before the first render, so the two counters together
    // show how much the export adds to the peak.
    const double before = peakRssMB();
    for (auto _ : state) {
        p->startProcessing(s);
        benchmark::DoNotOptimize(p->getLastResult());
    }
    // With 12 bytes per pixel this is about 274.7 MB.
    const double fullImageMB = double(kWidth) * kHeight * sizeof(PixelRGBf) / (1024.0 * 1024.0);
    state.counters["peakRSS_full_images"] = peakRssMB() / fullImageMB;
    state.counters["rss_before_full_images"] = before / fullImageMB;
    ThreadPool::shared().setThreadCount(0);
}

} // namespace

BENCHMARK(BM_PreviewTopLayerChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewBottomLayerChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Region1920x1080)->Arg(0)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullSize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
