// The runner's default look of a merged image: the full tonal range, in order.

#include "EngineTestImages.h"
#include "HdrTestSupport.h"
#include "engine/effects/ToneMapping.h"
#include "engine/TransferCurves.h"
#include "engine/hdr/HDRFrames.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

using namespace kord;

namespace {

// 1st and 99th percentiles of the look's luminance codes.
std::pair<int, int> percentiles(const cv::Mat& look)
{
    cv::Mat grey;
    cv::cvtColor(look, grey, cv::COLOR_RGB2GRAY);
    std::vector<std::uint8_t> v(grey.begin<std::uint8_t>(), grey.end<std::uint8_t>());
    std::sort(v.begin(), v.end());
    return {v[v.size() / 100], v[v.size() * 99 / 100]};
}

ImageDataRGBPtr imageOf(const cv::Mat& linear)
{
    auto img = ImageDataRGB::create(linear.cols, linear.rows);
    linear.copyTo(cv::Mat(linear.rows, linear.cols, CV_32FC3, img->data()));
    return img;
}

// Luminance percentiles of a linear picture as 8-bit sRGB codes.
std::pair<int, int> linearPercentiles(const ImageDataRGB& img)
{
    std::vector<int> v;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const auto& p = img.at(x, y);
            float l = std::clamp(colormath::luminance(p.r, p.g, p.b), 0.f, 1.f);
            v.push_back(int(std::lround(srgbEncode(l) * 255.f)));
        }
    std::sort(v.begin(), v.end());
    return {v[v.size() / 100], v[v.size() * 99 / 100]};
}

// The tone mapper with the default HDR layer's settings.
Effect::Ptr defaultHdrLook()
{
    auto effect = EffectFactory::instance().makeEffectWithID(HDRToneMappingEffectID);
    auto p = effect->getCurrentParameters();
    for (auto [id, value] : {std::pair {"Amount", 100.f}, {"Smart Tone", 35.f}, {"Highlights", -25.f},
             {"Whites", -10.f}, {"Blacks", -15.f}})
        p[std::size_t(effect->parameterIndex(id))].setValue(value);
    effect->setParameters(p);
    return effect;
}

} // namespace

// The default HDR look through the tone mapper on the shared sets' merges: blacks near 0 and
// highlights near white.
TEST(HdrLook, ToneMapperDefaultLookOnSharedSets)
{
    for (const char* set : {"courtyard-3", "courtyard-5-handheld", "interior-3-tiff16", "sunset-3-ghost"}) {
        SCOPED_TRACE(set);
        auto fx = hdrtest::loadFixture(set);
        if (!fx.valid)
            GTEST_SKIP() << "shared fixtures not present";
        HDRSettings s;
        s.alignment = true;
        auto [image, middle] = make_HDR(fx.paths(), s, SizeZero, {});
        ASSERT_TRUE(image);
        auto out = test::renderEffect(*defaultHdrLook(), image->imageData());
        ASSERT_TRUE(out);
        auto [p1, p99] = linearPercentiles(*out);
        std::printf("%s: tone-mapped p1 %d, p99 %d\n", set, p1, p99);
        EXPECT_LT(p1, 10);
        EXPECT_GT(p99, 235);
    }
}

// Scenes of 6, 12 and 18 stops: blacks near 0, highlights near white, and a brighter scene
// value never comes out darker along a smooth ramp.
TEST(HdrLook, UsesTheFullRangeInOrder)
{
    for (float stops : {6.f, 12.f, 18.f}) {
        SCOPED_TRACE(stops);
        cv::Mat scene(120, 360, CV_32FC3);
        for (int y = 0; y < scene.rows; ++y)
            for (int x = 0; x < scene.cols; ++x) {
                float v = std::exp2(-stops * 0.7f + stops * float(x) / float(scene.cols - 1));
                scene.at<cv::Vec3f>(y, x) = {v * 0.9f, v, v * 0.8f};
            }
        cv::Mat look = hdr::renderDefaultLook(*imageOf(scene));
        auto [p1, p99] = percentiles(look);
        std::printf("%.0f stops: look p1 %d, p99 %d\n", stops, p1, p99);
        EXPECT_LT(p1, 10);
        EXPECT_GT(p99, 235);
        const int y = scene.rows / 2;
        for (int x = 1; x < scene.cols; ++x)
            ASSERT_GE(look.at<cv::Vec3b>(y, x)[1] + 1, look.at<cv::Vec3b>(y, x - 1)[1]) << x;
    }
}

// The shared sets' truth through the look spans the range too.
TEST(HdrLook, SharedSetsTruth)
{
    for (const char* set : {"courtyard-3", "interior-3-tiff16", "sunset-3-ghost"}) {
        SCOPED_TRACE(set);
        auto fx = hdrtest::loadFixture(set);
        if (!fx.valid)
            GTEST_SKIP() << "shared fixtures not present";
        cv::Mat truth = hdrtest::readLinear(fx.dir + "/truth.exr");
        ASSERT_FALSE(truth.empty());
        auto [p1, p99] = percentiles(hdr::renderDefaultLook(*imageOf(truth)));
        EXPECT_LT(p1, 10);
        EXPECT_GT(p99, 235);
    }
}
