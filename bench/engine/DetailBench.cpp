// Speed of the detail and noise effects at 24 megapixels and fitted to 1700x1275, on 8
// threads and on 1; and the denoise against OpenCV's non-local means on the same noisy scene
// (speed, and PSNR against the clean scene as counters).

#include "engine/TransferCurves.h"
#include "engine/effects/Denoise.h"
#include "engine/effects/DetailEffects.h"
#include "engine/effects/SkinSoftener.h"

#include "BenchPicture.h"

#include <benchmark/benchmark.h>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdint>
#include <random>

using namespace kord;

namespace {

using bench::kFitHeight;
using bench::kFitWidth;
using bench::kHeight;
using bench::kWidth;

// Shot noise: photons collected at full white; read noise: standard deviation at full white.
constexpr float kPhotonsAtWhite = 400.f;
constexpr float kReadNoise = 0.01f;

const std::vector<std::string>& effectIds()
{
    static const std::vector<std::string> ids = {SharpenEffectID, DenoiseEffectID, DenoiseLaplacianEffectID, HushelEffectID,
        DetailsEffectID, SkinSoftenerEffectID};
    return ids;
}

float hash(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffffff) / float(0xffffff);
}

// Value noise of a lattice of `cell` pixels.
float valueNoise(float x, float y, float cell, std::uint32_t seed)
{
    const float u = x / cell, v = y / cell;
    const int i = int(std::floor(u)), j = int(std::floor(v));
    float fu = u - float(i), fv = v - float(j);
    fu = fu * fu * (3.f - 2.f * fu);
    fv = fv * fv * (3.f - 2.f * fv);
    auto at = [&](int a, int b) { return hash(std::uint32_t(a) + seed * 7919u, std::uint32_t(b) + seed * 104729u); };
    return (at(i, j) * (1.f - fu) + at(i + 1, j) * fu) * (1.f - fv) + (at(i, j + 1) * (1.f - fu) + at(i + 1, j + 1) * fu) * fv;
}

// A photograph-like scene in linear light: a sky gradient, a textured hill with a hard
// horizon, skin-coloured and saturated discs with sharp and soft edges, fine texture.
// Sizes are in shares of the picture, so that every size shows the same scene.
ImageDataRGBPtr makeScene(int w, int h)
{
    auto image = ImageDataRGB::create(w, h);
    const float unit = float(std::min(w, h));
    parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                const float u = float(x) / unit, v = float(y) / unit;
                PixelRGBf p {0.25f + 0.2f * v, 0.45f + 0.15f * v, 0.8f};
                const float horizon = 0.55f + 0.06f * std::sin(5.f * u) + 0.03f * valueNoise(u, 0, 0.05f, 3);
                if (v > horizon) {
                    float t = 0.f;
                    for (int o = 0; o < 4; ++o)
                        t += valueNoise(u, v, 0.08f / float(1 << o), std::uint32_t(o + 11)) / float(1 << o);
                    p = {0.08f + 0.12f * t, 0.12f + 0.2f * t, 0.04f + 0.05f * t};
                }
                const float d1 = std::hypot(u - 0.45f, v - 0.4f), d2 = std::hypot(u - 1.05f, v - 0.7f);
                if (d1 < 0.15f)
                    p = {0.6f, 0.38f, 0.28f}; // skin-like, sharp edge
                const float soft = std::clamp((0.12f - d2) / 0.02f, 0.f, 1.f);
                p = p * (1.f - soft) + PixelRGBf {0.7f, 0.1f, 0.08f} * soft;
                // Fine stripes on the right.
                if (u > 1.3f && v < 0.5f)
                    p = p * (0.8f + 0.2f * std::sin(900.f * u));
                image->at(x, y) = p;
            }
    });
    return image;
}

ImageDataRGBPtr addNoise(const ImageDataRGB& clean, std::uint32_t seed)
{
    auto noisy = clean.copy();
    parallelRows(clean.height(), [&](int y0, int y1) {
        std::mt19937 rng(seed + std::uint32_t(y0) * 2654435761u);
        std::normal_distribution<float> normal(0.f, 1.f);
        for (int y = y0; y < y1; ++y) {
            PixelRGBf* p = noisy->row(y);
            for (int x = 0; x < clean.width(); ++x)
                for (float* c : {&p[x].r, &p[x].g, &p[x].b}) {
                    // Poisson through its normal approximation, then read noise.
                    const float mean = std::max(*c, 0.f) * kPhotonsAtWhite;
                    *c = (mean + std::sqrt(mean) * normal(rng)) / kPhotonsAtWhite + kReadNoise * normal(rng);
                }
        }
    });
    return noisy;
}

// Peak signal-to-noise ratio of display (sRGB-encoded, 0..1) values.
double psnr(const ImageDataRGB& clean, const ImageDataRGB& result)
{
    double sum = 0;
    for (int y = 0; y < clean.height(); ++y)
        for (int x = 0; x < clean.width(); ++x) {
            const PixelRGBf a = clean.at(x, y), b = result.at(x, y);
            for (auto [p, q] : {std::pair {a.r, b.r}, {a.g, b.g}, {a.b, b.b}}) {
                const double d = double(srgbEncode(std::clamp(p, 0.f, 1.f))) - double(srgbEncode(std::clamp(q, 0.f, 1.f)));
                sum += d * d;
            }
        }
    return 10.0 * std::log10(1.0 / (sum / (3.0 * double(clean.pixelCount()))));
}

cv::Mat toDisplay8(const ImageDataRGB& image)
{
    cv::Mat m(image.height(), image.width(), CV_8UC3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const PixelRGBf p = image.at(x, y);
            auto q = [](float v) { return cv::saturate_cast<std::uint8_t>(srgbEncode(std::clamp(v, 0.f, 1.f)) * 255.f + 0.5f); };
            m.at<cv::Vec3b>(y, x) = {q(p.b), q(p.g), q(p.r)};
        }
    return m;
}

ImageDataRGBPtr fromDisplay8(const cv::Mat& m)
{
    auto image = ImageDataRGB::create(m.cols, m.rows);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const cv::Vec3b v = m.at<cv::Vec3b>(y, x);
            image->at(x, y) = {srgbDecode(v[2] / 255.f), srgbDecode(v[1] / 255.f), srgbDecode(v[0] / 255.f)};
        }
    return image;
}

// Every parameter a third of the way from its default to its maximum.
Effect::Ptr makeBenchEffect(const std::string& id)
{
    std::vector<std::pair<std::string, float>> values;
    const auto defaults = makeEffect(id);
    for (const auto& p : defaults->parameters())
        if (!p.isHidden())
            values.emplace_back(p.id(), p.defaultValue() + 0.3f * (p.max() - p.defaultValue()));
    return makeEffect(id, values);
}

void BM_Detail(benchmark::State& state)
{
    const auto& id = effectIds()[std::size_t(state.range(0))];
    const bool fitted = state.range(1) != 0;
    ThreadPool::shared().setThreadCount(int(state.range(2)));
    static ImageDataRGBPtr full = addNoise(*makeScene(kWidth, kHeight), 1);
    static ImageDataRGBPtr small = addNoise(*makeScene(kFitWidth, kFitHeight), 1);
    const auto& input = fitted ? small : full;
    auto effect = makeBenchEffect(id);
    EffectRenderContext context {fitted ? float(kFitWidth) / kWidth : 1.f, {kWidth, kHeight}, nullptr};
    auto output = ImageDataRGB::create(input->width(), input->height());
    for (auto _ : state) {
        effect->render(*input, input->rect(), *output, input->rect(), context);
        benchmark::DoNotOptimize(output->data());
    }
    state.SetLabel(id + (fitted ? " 1700x1133" : " 6000x4000"));
    state.counters["MPix/s"] = benchmark::Counter(double(input->pixelCount()) * double(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    ThreadPool::shared().setThreadCount(0);
}

// The peer comparison runs on one 1700x1133 scene (non-local means at 24 MP takes minutes).
struct PeerScene {
    ImageDataRGBPtr clean, noisy;
    cv::Mat noisy8;
};

const PeerScene& peerScene()
{
    static const PeerScene scene = [] {
        PeerScene s;
        s.clean = makeScene(kFitWidth, kFitHeight);
        s.noisy = addNoise(*s.clean, 7);
        s.noisy8 = toDisplay8(*s.noisy);
        return s;
    }();
    return scene;
}

// Ours: "luminance" and "color" strength (range 1), full-size render of the noisy scene.
void BM_DenoiseOurs(benchmark::State& state)
{
    ThreadPool::shared().setThreadCount(int(state.range(2)));
    const auto& scene = peerScene();
    auto effect = makeEffect(DenoiseEffectID, {{"luminance", float(state.range(0))}, {"color", float(state.range(1))}});
    EffectRenderContext context {1.f, scene.noisy->size(), nullptr};
    auto output = ImageDataRGB::create(scene.noisy->width(), scene.noisy->height());
    for (auto _ : state) {
        effect->render(*scene.noisy, scene.noisy->rect(), *output, scene.noisy->rect(), context);
        benchmark::DoNotOptimize(output->data());
    }
    state.counters["PSNR"] = psnr(*scene.clean, *output);
    state.counters["noisyPSNR"] = psnr(*scene.clean, *scene.noisy);
    ThreadPool::shared().setThreadCount(0);
}

// The peer: cv::fastNlMeansDenoisingColored on the 8-bit display image with filter strength
// h = hColor (range 0), templateWindowSize 7, searchWindowSize 21 (its defaults).
void BM_DenoiseOpenCV(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(1)));
    const auto& scene = peerScene();
    const float h = float(state.range(0));
    cv::Mat result;
    for (auto _ : state) {
        cv::fastNlMeansDenoisingColored(scene.noisy8, result, h, h, 7, 21);
        benchmark::DoNotOptimize(result.data);
    }
    state.counters["PSNR"] = psnr(*scene.clean, *fromDisplay8(result));
    cv::setNumThreads(-1);
}

void detailArguments(benchmark::internal::Benchmark* b)
{
    for (int e = 0; e < int(effectIds().size()); ++e)
        for (int fitted : {0, 1})
            for (int threads : {8, 1})
                b->Args({e, fitted, threads});
}

void oursArguments(benchmark::internal::Benchmark* b)
{
    for (int luminance : {60, 70, 80, 90})
        b->Args({luminance, 100, 8});
    b->Args({80, 100, 1});
}

void peerArguments(benchmark::internal::Benchmark* b)
{
    for (int h : {2, 3, 4, 5, 6, 8})
        b->Args({h, 8});
    b->Args({4, 1});
}

} // namespace

BENCHMARK(BM_Detail)->Apply(detailArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_DenoiseOurs)->Apply(oursArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_DenoiseOpenCV)->Apply(peerArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
