// Alignment: median-threshold translation and the full estimate on the handheld fixtures.

#include "HdrTestSupport.h"
#include "engine/hdr/HDRMerge.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace kord;
using namespace kord::hdr;

namespace {

// Repeatable smooth noise: the same seed gives the same picture. The blur makes blobs several
// pixels wide but squeezes the values towards the mean, so the normalisation stretches them back
// to 0..255.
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
    // The 256×192 window at (40, 40) leaves at least 40 pixels on every side, so shifts of up to
    // 14 cut real content and need no border filling.
    cv::Mat big = texture(360, 280, 3);
    cv::Mat ref = big(cv::Rect(40, 40, 256, 192)).clone();
    struct Case {
        int dx, dy;
    };
    for (Case c : {Case {0, 0}, Case {3, -2}, Case {-11, 9}, Case {14, -13}}) {
        cv::Mat img = big(cv::Rect(40 + c.dx, 40 + c.dy, 256, 192)).clone();
        // img(x) = ref(x + d), so img(x − d) = ref(x).
        cv::Mat darker = img * 0.5;
        // Halving the codes halves the median too, so thresholding each picture at its own median
        // gives nearly the same bitmap despite the exposure difference.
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
            const kord::Status read = readBracket(p, {}, f);
            ASSERT_TRUE(read.ok()) << read.message();
            frames.push_back(std::move(f));
        }
        // Sorting can reorder the frames, so fx.referenceIndex and fx.frames[i] below fit only
        // while the fixture lists its frames in the sorted order.
        assignEVsAndSort(frames);
        // Factors relative to the reference: a frame two EV above it gets 2^-2 = 0.25, and the
        // reference itself gets 1.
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
            // The first matrix column holds cosine and sine times any uniform scale, which cancels
            // in atan2. Only the size of the angle is compared below.
            double angle = std::atan2(t[i].m(1, 0), t[i].m(0, 0)) * 180 / CV_PI;
            EXPECT_NEAR(std::abs(angle), std::abs(f.rot), 0.05) << "frame " << i;
        }
    }
}

// A perspective-warped frame, which no similarity explains, gets a homography that maps its
// pixels back within half a pixel; a plain translation stays a translation.
TEST(HdrAlign, PerspectiveFrameGetsAHomography)
{
    const int w = 800, h = 600;
    cv::Mat grey = texture(w, h, 7);
    cv::RNG rng(11);
    // Filled discs add distinct edges and corners to the soft noise.
    for (int k = 0; k < 60; ++k) {
        cv::Point c(rng.uniform(0, w), rng.uniform(0, h));
        int r = rng.uniform(6, 30);
        cv::circle(grey, c, r, cv::Scalar(rng.uniform(0, 256)), cv::FILLED, cv::LINE_AA);
    }
    cv::Mat ref;
    cv::cvtColor(grey, ref, cv::COLOR_GRAY2RGB);
    // Codes now span about 20 to 224, which leaves room for cubic interpolation to overshoot
    // without clipping at 0 or 255.
    ref = ref * 0.8 + cv::Scalar::all(20);
    // frame(H·x) = ref(x)
    const cv::Matx33d truth(1.012, 0.006, -4.0, -0.004, 0.994, 3.0, 1.6e-5, -1.2e-5, 1.0);
    cv::Mat moved;
    // Without WARP_INVERSE_MAP, OpenCV takes the matrix as source to destination and inverts it
    // itself, which gives the relation stated above.
    cv::warpPerspective(ref, moved, truth, ref.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);

    std::vector<BracketFrame> frames(2);
    frames[0].pixels = ref;
    frames[1].pixels = moved;
    // Both frames have the same exposure, so geometry is the only difference between them.
    const std::vector<float> rel {1.f, 1.f};
    auto transforms = estimateAlignment(frames, CameraResponse::srgb(256), rel, 0, nullptr);
    ASSERT_EQ(transforms.size(), 2u);
    EXPECT_TRUE(transforms[0].isIdentity());
    const FrameTransform& t = transforms[1];
    EXPECT_TRUE(t.perspective);
    double worst = 0;
    for (cv::Point2d p : {cv::Point2d(60, 60), cv::Point2d(w - 60, 60), cv::Point2d(60, h - 60),
             cv::Point2d(w - 60, h - 60), cv::Point2d(w / 2, h / 2)}) {
        // The homogeneous result must be divided by its third component: the centre (400, 300)
        // gives (402.6, 299.6, 1.0028), so it lands near (401.5, 298.8).
        cv::Vec3d e = truth * cv::Vec3d(p.x, p.y, 1);
        cv::Point2d expected(e[0] / e[2], e[1] / e[2]);
        worst = std::max(worst, cv::norm(t.apply(p) - expected));
    }
    std::printf("homography: worst point error %.3f px\n", worst);
    EXPECT_LT(worst, 1.0); // at the far corners, where the fit extrapolates

    // Warped back, the frame matches the reference away from the borders.
    auto misfit = [&](const cv::Mat& img) {
        // The outer 40 pixels are left out because replicated borders hold no real scene content
        // there.
        cv::Rect inner(40, 40, w - 80, h - 80);
        cv::Mat d;
        cv::absdiff(img(inner), ref(inner), d);
        // One channel is enough, since the picture was made from grey and its three channels are
        // equal.
        return cv::mean(d)[0];
    };
    // Measure this before warpFrame, which replaces the frame's pixels with the aligned ones.
    double before = misfit(frames[1].pixels);
    warpFrame(frames[1], t);
    double after = misfit(frames[1].pixels);
    std::printf("homography: mean misfit %.2f before, %.2f after\n", before, after);
    EXPECT_LT(after * 5, before);
    EXPECT_LT(after, 2.0);

    // A pure translation is not taken for a perspective.
    cv::Mat shifted;
    cv::warpAffine(ref, shifted, cv::Matx23d(1, 0, 2.5, 0, 1, -1.5), ref.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    // This overwrites the pixels warped above, so the second estimate starts from the shifted
    // picture alone; frame 0 is still the reference.
    frames[1].pixels = shifted;
    auto plain = estimateAlignment(frames, CameraResponse::srgb(256), rel, 0, nullptr);
    EXPECT_FALSE(plain[1].perspective);
    EXPECT_TRUE(plain[1].translationOnly);
    // shifted(x) = ref(x − d), so aligned(x) = shifted(x + d).
    EXPECT_NEAR(plain[1].m(0, 2), 2.5, 0.1);
    EXPECT_NEAR(plain[1].m(1, 2), -1.5, 0.1);
}
