// Retouching: a 200-point brush stroke on a 24-megapixel mask, a content-aware fill of a
// 200x200 hole in a 24-megapixel picture, and the fill's error against OpenCV's inpainting
// (Telea and Navier-Stokes) on the same holes of textured pictures, in the same run.

#include "engine/Layer.h"
#include "engine/Parallel.h"
#include "engine/io/ImageReader.h"
#include "engine/masks/BrushController.h"
#include "engine/retouch/Inpaint.h"

#include <benchmark/benchmark.h>
#include <opencv2/photo.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace kord;

namespace {

// Times brush strokes and hole filling on a 6000x4000 canvas, and scores fills by their distance
// from the known picture. Procedural textures feed render, which gives the speed benchmarks one
// large stone picture and the quality benchmark four small ones, joined by scene files where they
// exist. In the quality run a picture is rounded to 8 bits, its holes are painted over, each
// method fills them, and holeError compares the results with the untouched picture. The large
// picture and its mask are built once and shared between benchmarks, while the thread count
// belongs to a shared pool that Threads sets for the length of a benchmark.
constexpr int kWidth = 6000, kHeight = 4000;

// Sets the shared pool's thread count for one scope. The destructor sets 0 and does not put back
// an earlier count, so two of these should not be nested. Declare it before any work that is meant
// to run with n threads.
struct Threads {
    explicit Threads(int n) { ThreadPool::shared().setThreadCount(n); }
    ~Threads() { ThreadPool::shared().setThreadCount(0); }
};

// Repeatable noise in [0, 1) from a pair of integers: equal inputs give equal values, so pictures
// are the same on every run and with any thread count.
float hashNoise(std::uint64_t x, std::uint64_t y)
{
    std::uint64_t s = x * 0x9E3779B97F4A7C15ull ^ (y + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    s ^= s >> 29;
    s *= 0xBF58476D1CE4E5B9ull;
    s ^= s >> 32;
    // The shift by 40 leaves the top 24 bits, which a float holds exactly, so the quotient cannot
    // round up to 1.
    return float(s >> 40) / float(1 << 24);
}

// Value noise summed over octaves: a rough, stone-like texture.
float fractal(float x, float y, int octaves)
{
    // The first octave has cells of 32 pixels at amplitude 0.5, and both halve with each octave.
    // The sum therefore stays below 1 - 2^-octaves, for example 0.9375 for four octaves.
    float sum = 0.f, amp = 0.5f, f = 1.f / 32.f;
    for (int o = 0; o < octaves; ++o, amp *= 0.5f, f *= 2.f) {
        float fx = x * f, fy = y * f;
        int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        float tx = fx - ix, ty = fy - iy;
        // Smoothstep weights have zero slope at both cell edges, which hides the lattice lines
        // that plain linear weights would show.
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        // Adding 1000000 keeps slightly negative cells positive before the unsigned cast. The step
        // of 100000 per octave gives each octave its own lattice values, as long as a picture
        // spans fewer cells than that.
        auto n = [&](int a, int b) { return hashNoise(std::uint64_t(a + 100000 * o + 1000000), std::uint64_t(b + 1000000)); };
        float v = (n(ix, iy) * (1 - tx) + n(ix + 1, iy) * tx) * (1 - ty) + (n(ix, iy + 1) * (1 - tx) + n(ix + 1, iy + 1) * tx) * ty;
        sum += amp * v;
    }
    return sum;
}

using Texture = PixelRGBf (*)(int x, int y);

// Bricks are 48x24 pixels with 3 pixels of mortar along their top and left edges.
PixelRGBf bricks(int x, int y)
{
    // Odd rows move by half a brick. At (30, 30) the row is 1 and off is 24, so y % 24 is 6 and
    // (30 + 24) % 48 is 6: inside a brick, the one with index 54 / 48 = 1.
    int row = y / 24, off = (row & 1) * 24;
    bool mortar = (y % 24) < 3 || ((x + off) % 48) < 3;
    float grain = 0.15f * fractal(float(x), float(y), 4);
    if (mortar)
        return {0.75f + grain, 0.74f + grain, 0.7f + grain};
    // The hash takes the brick's indices and not the pixel's, so a whole brick shares one tone
    // while grain varies inside it.
    float tone = 0.1f * hashNoise(std::uint64_t((x + off) / 48), std::uint64_t(row));
    return {0.55f + tone + grain, 0.25f + tone * 0.5f + grain, 0.18f + grain};
}

// Two sine waves with periods of 14 pixels across and 10 down, plus per-pixel noise. It tests
// whether a fill carries on a regular pattern, and its values stay within 0 to 1 without clamping.
PixelRGBf weave(int x, int y)
{
    const float k = 2.f * 3.14159265f;
    float a = std::sin(k * x / 14.f), b = std::sin(k * y / 10.f);
    float n = 0.08f * hashNoise(std::uint64_t(x), std::uint64_t(y));
    return {0.5f + 0.3f * a * b + n, 0.45f + 0.2f * a + n, 0.4f + 0.2f * b + n};
}

// One five-octave noise value drives all three channels, so the hue hardly changes and the
// structure is irregular.
PixelRGBf stone(int x, int y)
{
    float v = fractal(float(x), float(y), 5);
    return {0.3f + 0.6f * v, 0.28f + 0.55f * v, 0.25f + 0.5f * v};
}

PixelRGBf grass(int x, int y)
{
    // Stripes about 7 pixels wide (2π / 0.9). The noise bends them by shifting the phase, and
    // scaling y by 0.2 stretches that noise five times vertically, so the stripes run mostly
    // upright.
    float blades = 0.5f + 0.5f * std::sin(0.9f * x + 6.f * fractal(float(x), float(y) * 0.2f, 3));
    float v = 0.6f * blades + 0.4f * fractal(float(x), float(y), 4);
    return {0.15f + 0.25f * v, 0.3f + 0.5f * v, 0.1f + 0.15f * v};
}

// Fills the picture in bands of rows. A texture's pixel depends on its coordinates alone, so bands
// can run in any order without changing the result.
ImageDataRGB render(Texture t, int w, int h)
{
    ImageDataRGB img(w, h);
    parallelRows(
        h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < w; ++x)
                    img.at(x, y) = t(x, y);
        },
        nullptr, 16);
    return img;
}

// The scene pictures next to the repository's test data, mapped to display values.
std::vector<std::pair<std::string, ImageDataRGB>> scenes()
{
    std::vector<std::pair<std::string, ImageDataRGB>> out;
    const std::filesystem::path dir = "/work/shared/fixtures/scenes";
    std::error_code ec;
    // Without the directory the list is empty and the quality benchmark runs on the generated
    // textures only.
    if (!std::filesystem::is_directory(dir, ec))
        return out;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".exr")
            continue;
        auto image = ImageReader::instance().read(e.path().string(), SizeZero, 0, nullptr);
        auto data = image ? image->imageData() : nullptr;
        // Files that cannot be read are left out, so the set of pictures, and with it the mean
        // errors, depends on what was readable.
        if (!data)
            continue;
        ImageDataRGB d(*data);
        for (std::size_t i = 0; i < d.pixelCount(); ++i) {
            PixelRGBf& p = d.data()[i];
            // v / (1 + v) brings unbounded linear light into 0 to 1, and the power 1 / 2.2 encodes
            // it for display: 1.0 becomes 0.5 and then about 0.73. Negative values are raised to 0
            // first, because pow with a fractional exponent would return NaN for them.
            auto tone = [](float v) { v = std::max(0.f, v); return std::pow(v / (1.f + v), 1.f / 2.2f); };
            p = {tone(p.r), tone(p.g), tone(p.b)};
        }
        out.emplace_back(e.path().stem().string(), std::move(d));
    }
    return out;
}

// Converts to OpenCV's 8-bit layout, where channels are stored as blue, green, red. Values outside
// 0 to 1 are clamped and the rest rounded to the nearest code, so 0.5 becomes 128.
cv::Mat to8(const ImageDataRGB& img)
{
    cv::Mat m(img.height(), img.width(), CV_8UC3);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const PixelRGBf p = img.at(x, y);
            auto q = [](float v) { return std::uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
            m.at<cv::Vec3b>(y, x) = {q(p.b), q(p.g), q(p.r)};
        }
    return m;
}

// Reverses to8, including the channel swap. An 8-bit picture passed through from8 and to8 comes
// back with the same codes.
ImageDataRGB from8(const cv::Mat& m)
{
    ImageDataRGB img(m.cols, m.rows);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const cv::Vec3b v = m.at<cv::Vec3b>(y, x);
            img.at(x, y) = {v[2] / 255.f, v[1] / 255.f, v[0] / 255.f};
        }
    return img;
}

// Mean absolute error over the hole.
double holeError(const ImageDataRGB& a, const ImageDataRGB& truth, const MaskImage& m)
{
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (m.at(x, y) > 0.5f) {
                const PixelRGBf p = a.at(x, y), q = truth.at(x, y);
                // The three channel errors are averaged per pixel, so a pixel that is off by 0.3
                // in red alone adds 0.1.
                sum += (std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b)) / 3.0;
                ++n;
            }
    // An empty mask gives 0 and not a division by zero, so 0 can also mean that nothing was
    // measured.
    return n ? sum / n : 0;
}

// Square holes and a thin scratch, scaled to the picture.
MaskImage holes(int w, int h)
{
    MaskImage m(w, h, 0.f);
    // A 480x360 picture gets squares of 360 / 12 = 30 pixels centred at (120, 120), (240, 240) and
    // (360, 180). The lower limit of 12 keeps holes in small pictures from shrinking to a few
    // pixels.
    const int s = std::max(12, std::min(w, h) / 12);
    const int cx[] = {w / 4, w / 2, 3 * w / 4}, cy[] = {h / 3, 2 * h / 3, h / 2};
    for (int k = 0; k < 3; ++k)
        for (int y = cy[k] - s / 2; y < cy[k] + s / 2; ++y)
            for (int x = cx[k] - s / 2; x < cx[k] + s / 2; ++x)
                m.at(x, y) = 1.f;
    for (int x = w / 8; x < 7 * w / 8; ++x) {
        // The scratch falls one pixel for every four across and is three pixels tall. At 480x360
        // it runs from y = 72 at x = 60 to y = 161 at x = 419, clear of the squares.
        int y = h / 5 + (x - w / 8) / 4;
        m.at(x, y) = m.at(x, y + 1) = m.at(x, y + 2) = 1.f;
    }
    return m;
}

// One iteration is a full stroke of 200 points on a mask that stays in place between passes.
// Layer, mask and controller are set up before the timed loop.
void BM_BrushStroke200Points(benchmark::State& state)
{
    Threads threads(int(state.range(0)));
    auto layer = std::make_shared<AdjustmentLayer>(0);
    layer->createMaskWithSize({kWidth, kHeight}, 0.f);
    BrushController brush(layer, {kWidth, kHeight});
    // Positions and radius go in as fractions of the picture. The radius is divided by the height,
    // so 100 / 4000 = 0.025.
    const float radius = 100.f / kHeight; // 100 px on the shorter side
    double points = 0, seconds = 0;
    int pass = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        brush.beginStroke();
        for (int i = 0; i < 200; ++i) {
            // A wavy drag, points 12 px apart, a new path each pass.
            float x = 500.f + 12.f * i, y = 1000.f + 300.f * std::sin(i * 0.05f) + 400.f * (pass % 5);
            brush.addStrokePoint({x / kWidth, y / kHeight}, {radius, 0.8f, 0.5f});
        }
        brush.endStroke();
        // Measured by hand from beginStroke to endStroke, so ms_per_point spreads the cost of
        // opening and closing a stroke over its 200 points.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        points += 200;
        ++pass;
    }
    state.counters["ms_per_point"] = points > 0 ? 1000.0 * seconds / points : 0.0;
    state.counters["threads"] = ThreadPool::shared().threadCount();
}

// Rendered on first use and kept for the life of the process. Callers fetch it before their timed
// loop, so the rendering is not counted.
const ImageDataRGB& stonePicture()
{
    static const ImageDataRGB picture = render(&stone, kWidth, kHeight);
    return picture;
}

// The 200 x 200 hole in the middle of the 24 MP picture.
const MaskImage& centreHole()
{
    static const MaskImage mask = [] {
        MaskImage m(kWidth, kHeight, 0.f);
        // Rows 1900 to 2099 and columns 2900 to 3099. The rectangle in the OpenCV benchmark
        // repeats these numbers and has to change with them.
        for (int y = 1900; y < 2100; ++y)
            for (int x = 2900; x < 3100; ++x)
                m.at(x, y) = 1.f;
        return m;
    }();
    return mask;
}

void BM_Inpaint200Hole24MP(benchmark::State& state)
{
    Threads threads(int(state.range(0)));
    const ImageDataRGB& picture = stonePicture();
    const MaskImage& mask = centreHole();
    // Allocated once and reused, so the timing covers the fill and not the allocation of a
    // 24-megapixel result.
    ImageDataRGB dst(kWidth, kHeight);
    for (auto _ : state) {
        int status = -1;
        inpaint_image(picture, dst, mask, 1, 0.5f, nullptr, nullptr, &status, nullptr);
        if (status != InpaintSucceeded) {
            // SkipWithError only marks the run as failed. The loop has to be left explicitly, or
            // it would go on iterating.
            state.SkipWithError("inpaint failed");
            return;
        }
    }
    state.counters["threads"] = ThreadPool::shared().threadCount();
}

// OpenCV's methods on the same hole of the same picture (8-bit, as they take it); the
// conversion is outside the timing.
void BM_OpenCVInpaint200Hole24MP(benchmark::State& state)
{
    const cv::Mat src8 = to8(stonePicture());
    cv::Mat mask8(kHeight, kWidth, CV_8U, cv::Scalar(0));
    mask8(cv::Rect(2900, 1900, 200, 200)).setTo(255);
    cv::Mat out;
    // The registered arguments 0 and 1 select the method: 0 is Telea and any other value
    // Navier-Stokes. The label tells the two rows apart in the output.
    const int method = state.range(0) == 0 ? cv::INPAINT_TELEA : cv::INPAINT_NS;
    for (auto _ : state) {
        cv::inpaint(src8, mask8, out, 5, method);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetLabel(method == cv::INPAINT_TELEA ? "telea" : "navier-stokes");
}

// Error of each method on the same holes; the counters are mean absolute errors (0..1).
void BM_InpaintQualityAgainstOpenCV(benchmark::State& state)
{
    Threads threads(8);
    std::vector<std::pair<std::string, ImageDataRGB>> pictures;
    pictures.emplace_back("bricks", render(&bricks, 480, 360));
    pictures.emplace_back("weave", render(&weave, 480, 360));
    pictures.emplace_back("stone", render(&stone, 480, 360));
    pictures.emplace_back("grass", render(&grass, 480, 360));
    for (auto& s : scenes())
        pictures.push_back(std::move(s));
    double ours = 0, telea = 0, ns = 0;
    for (auto _ : state) {
        // The sums restart on each iteration, so the means hold for one pass over the pictures
        // however many iterations run.
        ours = telea = ns = 0;
        for (const auto& [name, truthFloat] : pictures) {
            // Everyone starts from the same 8-bit picture.
            cv::Mat truth8 = to8(truthFloat);
            // The reference is the rounded picture and not the float original, so no method is
            // charged for the 8-bit rounding.
            ImageDataRGB truth = from8(truth8);
            MaskImage mask = holes(truth.width(), truth.height());
            cv::Mat mask8(truth.height(), truth.width(), CV_8U);
            for (int y = 0; y < truth.height(); ++y)
                for (int x = 0; x < truth.width(); ++x)
                    mask8.at<std::uint8_t>(y, x) = mask.at(x, y) > 0.5f ? 255 : 0;
            ImageDataRGB src(truth);
            for (int y = 0; y < src.height(); ++y)
                for (int x = 0; x < src.width(); ++x)
                    if (mask.at(x, y) > 0.5f)
                        src.at(x, y) = {1.f, 0.f, 1.f};
            cv::Mat src8 = to8(src), outT, outN;
            cv::inpaint(src8, mask8, outT, 5, cv::INPAINT_TELEA);
            cv::inpaint(src8, mask8, outN, 5, cv::INPAINT_NS);
            ImageDataRGB dst(src.width(), src.height());
            inpaint_image(src, dst, mask, 1, 0.5f, nullptr, nullptr, nullptr, nullptr);
            // OpenCV's results go through from8, so all three errors are taken in the same 0 to 1
            // range against the same reference and mask.
            double eo = holeError(dst, truth, mask), et = holeError(from8(outT), truth, mask),
                   en = holeError(from8(outN), truth, mask);
            state.counters["ours_" + name] = eo;
            state.counters["telea_" + name] = et;
            state.counters["ns_" + name] = en;
            ours += eo;
            telea += et;
            ns += en;
        }
    }
    const double n = double(pictures.size());
    state.counters["ours_mean"] = ours / n;
    state.counters["telea_mean"] = telea / n;
    state.counters["ns_mean"] = ns / n;
    // Divides by the peer with the lower total over all pictures, so a value below 1 means a
    // smaller error than either peer's. The picture count would cancel out, so sums serve as well
    // as means.
    state.counters["ours_over_best_peer"] = ours / std::min(telea, ns);
}

} // namespace

// Real time is reported because CPU time of the calling thread would leave out work done on pool
// threads.
BENCHMARK(BM_BrushStroke200Points)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Inpaint200Hole24MP)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenCVInpaint200Hole24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// One iteration is enough, as the result of interest is the error counters and not the time.
BENCHMARK(BM_InpaintQualityAgainstOpenCV)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
