// Exposure values and order of brackets, from EXIF, from the bias alone and from the pixels.

#include "HdrTestSupport.h"
#include "ImageFixtures.h"
#include "engine/hdr/HDRInternal.h"
#include "engine/hdr/HDRMerge.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kord;
using namespace kord::hdr;

namespace {

// A smooth grey scene as 8-bit sRGB codes at `gain`, written without exposure data unless
// `exposureTime` is positive.
std::string writeScene(const std::string& path, float gain, float exposureTime = -1.f)
{
    const int w = 96, h = 64;
    std::vector<std::uint8_t> px(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = std::exp2(-7.f + 7.f * float(x) / w) * (0.7f + 0.3f * std::sin(0.2f * y)) * gain;
            for (int c = 0; c < 3; ++c)
                px[(y * w + x) * 3 + c] = std::uint8_t(std::lround(255.f * linearToSrgb(v)));
        }
    std::map<std::string, double> exif;
    if (exposureTime > 0)
        exif = {{"Exif.Photo.ExposureTime", exposureTime}, {"Exif.Photo.FNumber", 4.0}};
    EXPECT_FALSE(fixtures::writeRaster(path, w, h, 3, 8, px.data(), exif).empty());
    return path;
}

} // namespace

TEST(HdrSorting, ExposureValueFormula)
{
    struct Case {
        ExposureRecord e;
        float ev;
    };
    ExposureRecord full {1.f / 125.f, 8.f, 100.f, 0.f, false};
    ExposureRecord iso400 {1.f / 125.f, 8.f, 400.f, 0.f, false};
    ExposureRecord noAperture {0.5f, -1.f, -1.f, 0.f, false};
    ExposureRecord biasOnly {-1.f, -1.f, -1.f, 1.5f, true};
    for (Case c : {Case {full, 12.9658f}, Case {iso400, 10.9658f}, Case {noAperture, 1.f}, Case {biasOnly, -1.5f}})
        EXPECT_NEAR(exposureValue(c.e), c.ev, 1e-3);
    EXPECT_TRUE(std::isnan(exposureValue(ExposureRecord {})));
}

// The fixture sets come back darkest first, with the EVs of their EXIF data, whatever the
// order given; rounded shutter speeds give the EVs they state.
TEST(HdrSorting, FixtureOrderAndValues)
{
    for (const char* name : {"courtyard-3", "courtyard-5-handheld", "interior-3-tiff16"}) {
        SCOPED_TRACE(name);
        auto fx = hdrtest::loadFixture(name);
        if (!fx.valid)
            GTEST_SKIP() << "shared fixtures not present";
        auto given = fx.paths();
        std::reverse(given.begin(), given.end());
        std::swap(given.front(), given[given.size() / 2]);
        auto [paths, evs] = getSortedPathsAndEVsFromPaths(given);
        ASSERT_EQ(paths.size(), fx.frames.size());
        ASSERT_EQ(evs.size(), fx.frames.size());
        // Manifest frames go from the shortest exposure to the longest.
        for (std::size_t i = 0; i < fx.frames.size(); ++i) {
            const auto& f = fx.frames[i];
            EXPECT_EQ(paths[i], f.path);
            double expected = std::log2(fx.fNumber * fx.fNumber / f.exposureTime) - std::log2(fx.iso / 100.0);
            EXPECT_NEAR(evs[i], expected, 0.01);
            if (i > 0) {
                double nominalStep = f.ev - fx.frames[i - 1].ev;
                EXPECT_NEAR(evs[i - 1] - evs[i], nominalStep, 0.1);
            }
        }
    }
}

// Files without exposure data are measured against the others from their pixels; an
// unreadable file keeps NaN and goes last.
TEST(HdrSorting, PixelsWhenThereIsNoExposureData)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    std::string dark = writeScene(dir + "/dark.tif", 0.25f);
    std::string mid = writeScene(dir + "/mid.tif", 1.f);
    std::string bright = writeScene(dir + "/bright.tif", 4.f);
    std::string broken = dir + "/broken.jpg";
    FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("not an image", f);
    std::fclose(f);

    auto [paths, evs] = getSortedPathsAndEVsFromPaths({bright, broken, dark, mid});
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], dark);
    EXPECT_EQ(paths[1], mid);
    EXPECT_EQ(paths[2], bright);
    EXPECT_EQ(paths[3], broken);
    EXPECT_NEAR(evs[0] - evs[1], 2.f, 0.25f);
    EXPECT_NEAR(evs[1] - evs[2], 2.f, 0.25f);
    EXPECT_TRUE(std::isnan(evs[3]));

    // Mixed: one file with EXIF anchors the others.
    std::string timed = writeScene(dir + "/timed.tif", 1.f, 1.f / 60.f);
    auto [p2, e2] = getSortedPathsAndEVsFromPaths({bright, timed});
    ASSERT_EQ(p2.size(), 2u);
    EXPECT_EQ(p2[0], timed);
    float timedEV = std::log2(16.f * 60.f);
    EXPECT_NEAR(e2[0], timedEV, 1e-3);
    EXPECT_NEAR(e2[1], timedEV - 2.f, 0.25f);

    EXPECT_TRUE(getSortedPathsAndEVsFromPaths({}).first.empty());
}
