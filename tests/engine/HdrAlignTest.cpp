// Alignment: median-threshold translation and the full estimate on the handheld fixtures.

#include "HdrTestSupport.h"
#include "engine/hdr/HDRMerge.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace kord;
using namespace kord::hdr;

namespace {

cv::Mat texture(int w, int h, int seed)
{
    cv::Mat m(h, w, CV_8U);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(0, 0), 3.0);
    cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
    return m;
}

} // namespace

TEST(HdrAlign, MedianThresholdTranslation)
{
    cv::Mat big = texture(360, 280, 3);
    cv::Mat ref = big(cv::Rect(40, 40, 256, 192)).clone();
    struct Case { int dx, dy; };
    for (Case c : {Case {0, 0}, Case {3, -2}, Case {-11, 9}, Case {14, -13}}) {
        cv::Mat img = big(cv::Rect(40 + c.dx, 40 + c.dy, 256, 192)).clone();
        // img(x) = ref(x + d), so img(x − d) = ref(x).
        cv::Mat darker = img * 0.5;
        cv::Point2i d = mtbTranslation(ref, darker);
        EXPECT_EQ(d.x, -c.dx) << "case " << c.dx << "," << c.dy;
        EXPECT_EQ(d.y, -c.dy) << "case " << c.dx << "," << c.dy;
    }
}

// The known shifts of the fixture frames are recovered within half a pixel at the centre
// (the frames rotate about it).
TEST(HdrAlign, RecoversFixtureShifts)
{
    for (const char* name : {"courtyard-5-handheld", "sunset-3-ghost"}) {
        SCOPED_TRACE(name);
        auto fx = hdrtest::loadFixture(name);
        if (!fx.valid)
            GTEST_SKIP() << "shared fixtures not present";
        std::vector<BracketFrame> frames;
        for (const auto& p : fx.paths()) {
            BracketFrame f;
            std::string error;
            ASSERT_TRUE(readBracket(p, {}, f, error)) << error;
            frames.push_back(std::move(f));
        }
        assignEVsAndSort(frames);
        std::vector<float> rel;
        for (const auto& f : frames)
            rel.push_back(std::exp2(frames[fx.referenceIndex].ev - f.ev));
        auto response = recoverResponse(frames, rel);
        auto t = estimateAlignment(frames, response, rel, fx.referenceIndex, nullptr);
        ASSERT_EQ(t.size(), fx.frames.size());
        cv::Point2d c(frames[0].width() / 2.0, frames[0].height() / 2.0);
        for (std::size_t i = 0; i < t.size(); ++i) {
            cv::Point2d moved = t[i].apply(c) - c;
            const auto& f = fx.frames[i];
            std::printf("%s frame %zu: expected (%.2f, %.2f, %.2f°), found (%.2f, %.2f, %.3f°)%s\n", name, i, -f.dx, -f.dy,
                f.rot, moved.x, moved.y, std::atan2(t[i].m(1, 0), t[i].m(0, 0)) * 180 / CV_PI,
                t[i].translationOnly ? " translation" : "");
            EXPECT_NEAR(moved.x, -f.dx, 0.5) << "frame " << i;
            EXPECT_NEAR(moved.y, -f.dy, 0.5) << "frame " << i;
            double angle = std::atan2(t[i].m(1, 0), t[i].m(0, 0)) * 180 / CV_PI;
            EXPECT_NEAR(std::abs(angle), std::abs(f.rot), 0.05) << "frame " << i;
        }
    }
}
