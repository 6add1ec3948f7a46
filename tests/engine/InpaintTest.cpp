/*
 * Exercises inpaint_image on synthetic pictures whose true content is known. A picture is
 * generated from a formula, the masked pixels of a copy are overwritten, and the filled result is
 * scored against the formula's picture by mean error inside the mask. The remaining cases check
 * the contract around the fill: return value and status agree, progress rises to 1, a cancel or an
 * empty hole gives back the source, and unusable masks fail.
 */
#include "engine/retouch/Inpaint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace kord;

namespace {

ImageDataRGB makeImage(int w, int h, const std::function<PixelRGBf(int, int)>& f)
{
    ImageDataRGB img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = f(x, y);
    return img;
}

// Marks the pixels of r with 1 and leaves the rest 0. The rectangle is not clipped, so callers
// must keep it inside w x h.
MaskImage rectMask(int w, int h, _Rect<int> r)
{
    MaskImage m(w, h, 0.f);
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x)
            m.at(x, y) = 1.f;
    return m;
}

// Mean absolute error over the masked pixels.
double holeError(const ImageDataRGB& a, const ImageDataRGB& truth, const MaskImage& m)
{
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (m.at(x, y) > 0.5f) {
                const PixelRGBf p = a.at(x, y), q = truth.at(x, y);
                sum += (std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b)) / 3.0;
                ++n;
            }
    // An empty mask scores 0, the same as a perfect fill, so a caller must make sure its mask
    // selects something.
    return n ? sum / n : 0;
}

// The smooth fill a blur gives: the hole relaxed to the mean of its neighbours.
ImageDataRGB diffusionFill(const ImageDataRGB& src, const MaskImage& m)
{
    // Sweeps in place, so each pixel already uses neighbours updated in the same pass. Known
    // pixels never change and act as the fixed boundary. The outermost row and column are skipped
    // because they lack a neighbour, so a mask touching the border would keep its source values
    // there.
    ImageDataRGB img(src);
    for (int it = 0; it < 2000; ++it)
        for (int y = 1; y < img.height() - 1; ++y)
            for (int x = 1; x < img.width() - 1; ++x)
                if (m.at(x, y) > 0.5f)
                    img.at(x, y) = (img.at(x - 1, y) + img.at(x + 1, y) + img.at(x, y - 1) + img.at(x, y + 1)) * 0.25f;
    return img;
}

bool sameImage(const ImageDataRGB& a, const ImageDataRGB& b)
{
    // The sizes are compared first, so memcmp never runs over buffers of different length. The
    // comparison is bit for bit, without tolerance.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.byteCount()) == 0;
}

struct ProgressLog {
    std::vector<float> values;
    volatile char* cancelAt = nullptr;
    static void record(float f, void* ctx)
    {
        // The test passes its ProgressLog as the last argument of inpaint_image and gets it back
        // here as ctx. With cancelAt set, the first report above 0 raises the flag, so the cancel
        // comes from within the running call and needs no second thread.
        auto* self = static_cast<ProgressLog*>(ctx);
        self->values.push_back(f);
        if (self->cancelAt && f > 0.f)
            *self->cancelAt = 1;
    }
};

} // namespace

TEST(Inpaint, PeriodicTextureHoleIsFilledFarBetterThanABlur)
{
    const float kPi = 3.14159265f;
    // Everything repeats every 16 pixels in x and 12 in y, the 8 x 6 checker included. The 26 x 30
    // hole is wider and taller than one period, yet the missing content exists elsewhere in the
    // picture.
    ImageDataRGB truth = makeImage(128, 128, [&](int x, int y) {
        float a = std::sin(2 * kPi * x / 16.f), b = std::sin(2 * kPi * y / 12.f);
        float c = ((x / 8 + y / 6) & 1) ? 0.15f : -0.15f;
        return PixelRGBf {0.5f + 0.25f * a + c, 0.5f + 0.25f * b, 0.5f + 0.2f * a * b - c};
    });
    MaskImage mask = rectMask(128, 128, {50, 46, 26, 30});
    // The hole is painted magenta, so pixels left unfilled would raise the error.
    ImageDataRGB src(truth);
    for (int y = 46; y < 76; ++y)
        for (int x = 50; x < 76; ++x)
            src.at(x, y) = {1.f, 0.f, 1.f};
    // Starts at the wrong size on purpose: the call has to resize it to the source.
    ImageDataRGB dst(1, 1);
    ProgressLog log;
    int status = -1;
    EXPECT_EQ(inpaint_image(src, dst, mask, 1, 0.5f, nullptr, &ProgressLog::record, &status, &log), InpaintSucceeded);
    EXPECT_EQ(status, InpaintSucceeded);
    ASSERT_EQ(dst.size(), src.size());
    double ours = holeError(dst, truth, mask);
    double blur = holeError(diffusionFill(src, mask), truth, mask);
    EXPECT_LT(ours, 0.2 * blur) << "ours " << ours << " blur " << blur;
    // Known pixels are left exactly as they were.
    MaskImage outside(128, 128, 1.f);
    for (int y = 46; y < 76; ++y)
        for (int x = 50; x < 76; ++x)
            outside.at(x, y) = 0.f;
    EXPECT_EQ(holeError(dst, src, outside), 0.0);
    ASSERT_FALSE(log.values.empty());
    EXPECT_TRUE(std::is_sorted(log.values.begin(), log.values.end()));
    EXPECT_EQ(log.values.back(), 1.f);
}

TEST(Inpaint, ThinLineAcrossAGradientIsRemoved)
{
    struct Case {
        const char* name;
        std::function<bool(int, int)> onLine;
    };
    const Case cases[] = {
        {"vertical", [](int x, int) { return x == 80 || x == 81; }},
        {"diagonal", [](int x, int y) { float d = (x - 0.6f * y - 50.f) / std::sqrt(1.36f); return std::fabs(d) < 1.f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDataRGB truth = makeImage(160, 120, [](int x, int y) {
            return PixelRGBf {x / 160.f, 0.2f + y / 240.f, 1.f - x / 320.f - y / 480.f};
        });
        ImageDataRGB src(truth);
        MaskImage mask(160, 120, 0.f);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                if (c.onLine(x, y)) {
                    src.at(x, y) = {0.f, 0.f, 0.f};
                    mask.at(x, y) = 1.f;
                }
        ImageDataRGB dst(160, 120);
        ASSERT_EQ(inpaint_image(src, dst, mask, 1, 0.5f, nullptr, nullptr, nullptr, nullptr), InpaintSucceeded);
        EXPECT_LT(holeError(dst, truth, mask), 0.01);
        // Shows that the black line really damaged the source; without this, a low error after
        // filling would prove little.
        EXPECT_GT(holeError(src, truth, mask), 0.3);
    }
}

TEST(Inpaint, CancelStopsAndLeavesTheSource)
{
    ImageDataRGB src = makeImage(200, 200, [](int x, int y) { return PixelRGBf {(x % 7) / 7.f, (y % 5) / 5.f, 0.5f}; });
    MaskImage mask = rectMask(200, 200, {60, 60, 80, 80});
    volatile char cancel = 0;
    ProgressLog log;
    log.cancelAt = &cancel;
    ImageDataRGB dst(200, 200);
    int status = -1;
    EXPECT_EQ(inpaint_image(src, dst, mask, 1, 0.5f, &cancel, &ProgressLog::record, &status, &log), InpaintCancelled);
    EXPECT_EQ(status, InpaintCancelled);
    EXPECT_TRUE(sameImage(dst, src));
    EXPECT_LT(log.values.back(), 1.f);
}

TEST(Inpaint, NothingToFillFromFails)
{
    ImageDataRGB src = makeImage(40, 30, [](int x, int y) { return PixelRGBf {x / 40.f, y / 30.f, 0.f}; });
    ImageDataRGB dst(1, 1);
    int status = -1;
    struct Case {
        const char* name;
        MaskImage mask;
        int expected;
    };
    const Case cases[] = {
        {"covers all", MaskImage(40, 30, 1.f), InpaintFailed},
        {"other size", MaskImage(30, 40, 0.f), InpaintFailed},
        {"only a rim known", rectMask(40, 30, {1, 1, 38, 28}), InpaintFailed},
        {"empty hole", MaskImage(40, 30, 0.f), InpaintSucceeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so a status left by the previous one cannot pass.
        status = -1;
        EXPECT_EQ(inpaint_image(src, dst, c.mask, 1, 0.5f, nullptr, nullptr, &status, nullptr), c.expected);
        EXPECT_EQ(status, c.expected);
    }
    // Relies on the empty hole being the last case: that successful call is the one that leaves
    // the source in dst.
    EXPECT_TRUE(sameImage(dst, src));
}
