// The blur's streamed rows and column passes against a plain reference of the same kernel.

#include "EngineTestImages.h"

#include "engine/effects/BasicEffects.h"
#include "engine/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kord;
using namespace kord::test;

namespace {

// Box widths of the cascade, as the effect chooses them.
std::vector<int> cascadeRadii(float sigma)
{
    double wIdeal = std::sqrt(12.0 * sigma * sigma / 3 + 1.0);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    int m = int(std::lround((12.0 * sigma * sigma - 3 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0)));
    std::vector<int> radii;
    for (int i = 0; i < 3; ++i)
        radii.push_back(((i < m ? wl : wl + 2) - 1) / 2);
    return radii;
}

// Three boxes along rows, then three down columns, edges clamped, in double.
std::vector<double> referenceBlur(const ImageDataRGB& in, float sigma)
{
    const int w = in.width(), h = in.height();
    std::vector<double> a(std::size_t(w) * h * 3), b(a.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PixelRGBf& p = in.at(x, y);
            const std::size_t i = (std::size_t(y) * w + x) * 3;
            a[i] = p.r;
            a[i + 1] = p.g;
            a[i + 2] = p.b;
        }
    auto pass = [&](bool rows, int r) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int k = -r; k <= r; ++k) {
                        const int sx = rows ? std::clamp(x + k, 0, w - 1) : x, sy = rows ? y : std::clamp(y + k, 0, h - 1);
                        sum += a[(std::size_t(sy) * w + sx) * 3 + c];
                    }
                    b[(std::size_t(y) * w + x) * 3 + c] = sum / (2 * r + 1);
                }
        std::swap(a, b);
    };
    const auto radii = cascadeRadii(sigma);
    for (bool rows : {true, false})
        for (int r : radii)
            pass(rows, r);
    return a;
}

Effect::Ptr blurWithRadius(float radius)
{
    auto effect = EffectFactory::instance().makeEffectWithID(GaussianBlurEffectID);
    auto p = effect->getCurrentParameters();
    p[0].setValue(radius);
    effect->setParameters(p);
    return effect;
}

} // namespace

TEST(Blur, BoxCascadeMatchesTheReferenceForWholeAndPartialOutputs)
{
    struct Case {
        int width, height;
        float radius; // percent of the canvas's shorter side
        _Rect<int> outRect; // inside the input's rectangle {0, 0, width, height}
        int canvasFactor = 1; // canvas size over picture size
    };
    const Case cases[] = {
        {97, 61, 10.f, {0, 0, 97, 61}}, // sigma 6.1: radii about 5
        {300, 40, 25.f, {0, 0, 300, 40}}, // sigma 10: boxes wider than a third of the height
        {250, 23, 25.f, {0, 0, 250, 23}, 5}, // boxes taller than the picture: clamping on both ends
        {400, 90, 8.f, {37, 11, 291, 52}}, // a region: columns and rows from the middle
        {13, 200, 25.f, {2, 150, 9, 50}}, // narrower than one column block
        {1, 9, 25.f, {0, 0, 1, 9}, 20}, // one pixel wide
        {40, 30, 10.f, {17, 3, 1, 20}}, // one column out of a wider picture
    };
    for (int threads : {1, 0}) {
        ThreadPool::shared().setThreadCount(threads);
        for (const auto& c : cases) {
            auto input = makePattern(c.width, c.height);
            auto effect = blurWithRadius(c.radius);
            const EffectRenderContext context {1.f, {c.width * c.canvasFactor, c.height * c.canvasFactor}, nullptr};
            const float sigma = static_cast<const GaussianBlurEffect&>(*effect).sigma(context);
            ASSERT_GE(sigma, 2.5f); // the box cascade, not the direct kernel
            auto out = ImageDataRGB::create(c.outRect.width, c.outRect.height);
            ASSERT_TRUE(effect->render(*input, input->rect(), *out, c.outRect, context));
            const auto expected = referenceBlur(*input, sigma);
            double worst = 0;
            int worstX = -1, worstY = -1;
            for (int y = 0; y < c.outRect.height; ++y)
                for (int x = 0; x < c.outRect.width; ++x) {
                    const PixelRGBf& p = out->at(x, y);
                    const std::size_t i = (std::size_t(y + c.outRect.y) * c.width + x + c.outRect.x) * 3;
                    const double d = std::max({std::fabs(p.r - expected[i]), std::fabs(p.g - expected[i + 1]),
                        std::fabs(p.b - expected[i + 2])});
                    if (d > worst) {
                        worst = d;
                        worstX = x;
                        worstY = y;
                    }
                }
            // Running float sums over a few hundred values: well below 1e-4 on values up to 1.5.
            EXPECT_LT(worst, 1e-4) << c.width << "x" << c.height << " radius " << c.radius << " threads " << threads
                                   << ": worst at " << worstX << "," << worstY;
        }
    }
    ThreadPool::shared().setThreadCount(0);
}

TEST(Blur, StreamedRowsEqualTheStoredOutputAndInPlaceRendering)
{
    auto input = makePattern(180, 120);
    const EffectRenderContext context {1.f, {180, 120}, nullptr};
    for (float radius : {0.1f, 2.f, 12.f}) { // a copy, the direct kernel, the box cascade
        auto effect = blurWithRadius(radius);
        const auto& blur = static_cast<const GaussianBlurEffect&>(*effect);
        const _Rect<int> outRect {20, 10, 150, 100};
        auto stored = ImageDataRGB::create(outRect.width, outRect.height);
        ASSERT_TRUE(blur.render(*input, input->rect(), *stored, outRect, context));
        auto streamed = ImageDataRGB::create(outRect.width, outRect.height, ImageDataColorProfileType::sRGB, {-1.f, -1.f, -1.f});
        ASSERT_TRUE(blur.renderRows(*input, input->rect(), outRect, context, [&](int y, int x, const PixelRGBf* p, int n) {
            std::copy(p, p + n, streamed->row(y) + x);
        }));
        EXPECT_EQ(compareImages(*stored, *streamed).max, 0.f) << radius;

        auto inPlace = input->copy();
        ASSERT_TRUE(blur.render(*inPlace, inPlace->rect(), *inPlace, inPlace->rect(), context));
        auto whole = ImageDataRGB::create(180, 120);
        ASSERT_TRUE(blur.render(*input, input->rect(), *whole, input->rect(), context));
        EXPECT_EQ(compareImages(*whole, *inPlace).max, 0.f) << radius;
    }
}
