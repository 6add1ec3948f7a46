// Colour of the merge over a wide bracket set made in the test: a grey ramp and saturated
// patches, five 8-bit brackets two stops apart through a camera curve with a shoulder.

#include "HdrTestSupport.h"
#include "ImageFixtures.h"
#include "engine/hdr/HDRInternal.h"
#include "engine/hdr/HDRMerge.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

using namespace kord;

namespace {

// The camera: a shoulder that reaches white at 1, then the sRGB encoding.
float cameraCurve(float x)
{
    x = std::clamp(x, 0.f, 1.f);
    return hdr::linearToSrgb(1.25f * x / (1.f + 0.25f * x));
}

// The scene at the middle exposure (1 = the middle bracket's clip): the top half a grey ramp
// over 13 stops left to right, the bottom half rows of saturated patches at several levels.
cv::Mat colourScene(int w, int h)
{
    static const float patches[][3] = {
        {1.f, 0.08f, 0.05f},
        {0.1f, 1.f, 0.12f},
        {0.06f, 0.1f, 1.f},
        {1.f, 0.85f, 0.1f},
        {0.1f, 0.9f, 1.f},
        {0.9f, 0.1f, 0.95f},
        {1.f, 0.45f, 0.1f},
        {0.5f, 0.3f, 0.2f},
    };
    cv::Mat scene(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            cv::Vec3f& v = scene.at<cv::Vec3f>(y, x);
            if (y < h / 2) {
                float g = std::exp2(-9.f + 13.f * float(x) / float(w - 1));
                v = {g, g, g};
            } else {
                int p = x * 8 / w;
                int level = (y - h / 2) * 6 / (h - h / 2);
                float gain = std::exp2(-7.f + 2.f * float(level));
                v = {patches[p][0] * gain, patches[p][1] * gain, patches[p][2] * gain};
            }
        }
    return scene;
}

std::vector<std::string> writeBrackets(const std::string& dir, const cv::Mat& scene)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        float gain = std::exp2(float(2 * (i - 2)));
        cv::Mat codes(scene.size(), CV_8UC3);
        cv::RNG rng(40 + i);
        for (int y = 0; y < scene.rows; ++y)
            for (int x = 0; x < scene.cols; ++x)
                for (int c = 0; c < 3; ++c) {
                    float v = scene.at<cv::Vec3f>(y, x)[c] * gain * (1.f + float(rng.gaussian(0.06)));
                    codes.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<std::uint8_t>(255.f * cameraCurve(v));
                }
        std::string path = dir + "/c" + std::to_string(i) + ".tif";
        std::map<std::string, double> exif = {{"Exif.Photo.ExposureTime", gain / 60.0}, {"Exif.Photo.FNumber", 8.0}};
        EXPECT_FALSE(fixtures::writeRaster(path, codes.cols, codes.rows, 3, 8, codes.data, exif).empty());
        paths.push_back(path);
    }
    return paths;
}

struct Chroma {
    double error = 0; // mean (|Δ log2 R/G| + |Δ log2 B/G|) / 2 against the scene
    double greyCast = 0; // largest |mean (log2 R/G + log2 B/G) / 2| over one-stop spans of the grey ramp
};

// Over pixels some bracket records unclipped and above 2^-10 of its clip.
Chroma chromaAgainst(const cv::Mat& img, const cv::Mat& scene)
{
    Chroma c;
    double sum = 0;
    int n = 0;
    std::vector<double> cast(16, 0.0);
    std::vector<int> ng(16, 0);
    for (int y = 1; y < img.rows - 1; ++y)
        for (int x = 1; x < img.cols - 1; ++x) {
            const auto& a = img.at<cv::Vec3f>(y, x);
            const auto& t = scene.at<cv::Vec3f>(y, x);
            float tmax = std::max({t[0], t[1], t[2]}), tmin = std::min({t[0], t[1], t[2]});
            if (tmax >= 0.9f * 16.f || tmin <= std::exp2(-14.f))
                continue;
            double rg = std::log2(std::max(a[0], 1e-9f) / std::max(a[1], 1e-9f)) - std::log2(t[0] / t[1]);
            double bg = std::log2(std::max(a[2], 1e-9f) / std::max(a[1], 1e-9f)) - std::log2(t[2] / t[1]);
            sum += (std::abs(rg) + std::abs(bg)) / 2;
            ++n;
            if (y < img.rows / 2) {
                int stop = std::clamp(int(std::floor(std::log2(t[1]))) + 14, 0, 15);
                cast[stop] += (rg + bg) / 2;
                ++ng[stop];
            }
        }
    c.error = n ? sum / n : 1e9;
    for (int i = 0; i < 16; ++i)
        if (ng[i] > 4)
            c.greyCast = std::max(c.greyCast, std::abs(cast[i] / ng[i]));
    return c;
}

} // namespace

// Neutral stays neutral from the deepest shadow to the brightest recorded highlight, and the
// saturated patches keep their hue, with the camera's curve recovered from the set.
TEST(HdrColour, WideSetKeepsTheSceneColours)
{
    const std::string dir = heliant::test::makeTempDir().toStdString();
    cv::Mat scene = colourScene(320, 192);
    auto paths = writeBrackets(dir, scene);
    HDRSettings s;
    s.colorDenoise = false;
    auto [image, middle] = make_HDR(paths, s, SizeZero, {});
    ASSERT_TRUE(image);
    cv::Mat merged = hdrtest::toMat(*image->imageData());
    // 4×4 block means: the noise of single pixels would hide a cast.
    cv::Mat mergedBlocks, sceneBlocks;
    cv::resize(merged, mergedBlocks, merged.size() / 4, 0, 0, cv::INTER_AREA);
    cv::resize(scene, sceneBlocks, scene.size() / 4, 0, 0, cv::INTER_AREA);
    Chroma c = chromaAgainst(mergedBlocks, sceneBlocks);
    std::printf("synthetic ±4 EV: chroma error %.4f stops, grey cast %.4f stops\n", c.error, c.greyCast);
    EXPECT_LT(c.error, 0.036);
    EXPECT_LT(c.greyCast, 0.015);

    // The grey ramp at the middle bracket's white comes out white in all three channels.
    int xw = int(std::lround((9.0 + std::log2(0.7)) / 13.0 * (scene.cols - 1)));
    cv::Scalar white = cv::mean(merged(cv::Rect(xw - 2, 4, 5, scene.rows / 2 - 8)));
    EXPECT_NEAR(std::log2(white[0] / white[1]), 0.0, 0.03);
    EXPECT_NEAR(std::log2(white[2] / white[1]), 0.0, 0.03);
}

// Sky clipped in every bracket, with stray codes just under the clip in the longer brackets
// (one channel clipped, the others pulled down by the codec): it comes out white at the
// radiance of the shortest bracket's clip, with no dark specks, and never darker than the
// brightest recorded part next to it.
TEST(HdrColour, ClippedEverywhereIsWhiteWithoutSpecks)
{
    const std::string dir = heliant::test::makeTempDir().toStdString();
    const int w = 96, h = 64;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        float gain = std::exp2(float(2 * (i - 1)));
        cv::Mat codes(h, w, CV_8UC3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Left: the sky; right: a ramp up to just under the shortest bracket's clip.
                float v = x < w / 2 ? 50.f : std::exp2(-8.f + 9.9f * float(x - w / 2) / float(w / 2 - 1));
                float t = 0.8f + 0.2f * float(y) / float(h - 1);
                for (int c = 0; c < 3; ++c)
                    codes.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<std::uint8_t>(255.f * cameraCurve(v * t * gain));
                if (i > 0 && x < w / 2 && (x * 7 + y * 3) % 11 == 0)
                    codes.at<cv::Vec3b>(y, x) = {249, 243, 240};
            }
        std::string path = dir + "/s" + std::to_string(i) + ".tif";
        std::map<std::string, double> exif = {{"Exif.Photo.ExposureTime", gain / 60.0}, {"Exif.Photo.FNumber", 8.0}};
        ASSERT_FALSE(fixtures::writeRaster(path, w, h, 3, 8, codes.data, exif).empty());
        paths.push_back(path);
    }
    HDRSettings s;
    s.colorDenoise = false;
    auto [image, middle] = make_HDR(paths, s, SizeZero, {});
    ASSERT_TRUE(image);
    cv::Mat merged = hdrtest::toMat(*image->imageData());
    double lo = 1e30, hi = 0, cast = 0, ramp = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w / 2 - 1; ++x) {
            const auto& p = merged.at<cv::Vec3f>(y, x);
            double l = colormath::luminance(p[0], p[1], p[2]);
            lo = std::min(lo, l);
            hi = std::max(hi, l);
            cast = std::max({cast, std::abs(std::log2(double(p[0]) / p[1])), std::abs(std::log2(double(p[2]) / p[1]))});
        }
        const auto& r = merged.at<cv::Vec3f>(y, w - 1);
        ramp = std::max(ramp, double(colormath::luminance(r[0], r[1], r[2])));
    }
    std::printf("clipped sky: luminance %.3f..%.3f, brightest ramp %.3f, cast %.4f stops\n", lo, hi, ramp, cast);
    EXPECT_GT(lo, 0.97 * hi) << "dark specks";
    EXPECT_LT(cast, 0.01);
    EXPECT_GT(lo, 0.97 * ramp);
    // The shortest bracket (a quarter of the middle exposure) clips at 4 on the merge's scale.
    EXPECT_NEAR(hi, 4.0, 0.4);
}
