// The merge on a bracket set made in the test and on the shared fixtures (error against the
// truth, ghosts), the effect of each option, the phases and bad bracket sets.

#include "HdrTestSupport.h"
#include "ImageFixtures.h"
#include "engine/TransferCurves.h"
#include "engine/hdr/HDRInternal.h"
#include "engine/hdr/HDRMerge.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <QDir>

#include <cstdio>

using namespace kord;
using namespace kord::hdr;

namespace {

// Reads with default options and returns the frames in the order assignEVsAndSort leaves them,
// which relativeExposures relies on for finding the middle bracket. A failed read is only
// recorded, because gtest's ASSERT macros cannot return from a function with a result; the frame
// is still added.
std::vector<BracketFrame> readSorted(const hdrtest::Fixture& fx)
{
    std::vector<BracketFrame> frames;
    for (const auto& p : fx.paths()) {
        BracketFrame f;
        const kord::Status read = readBracket(p, {}, f);
        EXPECT_TRUE(read.ok()) << read.message();
        frames.push_back(std::move(f));
    }
    assignEVsAndSort(frames);
    return frames;
}

// Turns EVs into exposure factors relative to the frame at index size / 2, so the frames must
// already be sorted. A higher EV means less light: EVs of 12.9, 10.9 and 8.9 give 0.25, 1 and 4.
// With an even count the upper of the two middle frames is the unit.
std::vector<float> relativeExposures(const std::vector<BracketFrame>& frames)
{
    std::vector<float> rel;
    for (const auto& f : frames)
        rel.push_back(std::exp2(frames[frames.size() / 2].ev - f.ev));
    return rel;
}

// Baseline for the tests that study one option: colour denoise is off so it cannot alter the
// pixels being compared, and everything else keeps its default.
HDRSettings plainSettings()
{
    HDRSettings s;
    s.colorDenoise = false;
    return s;
}

// Runs the whole file-level merge at full size and drops the middle bracket. A failed merge gives
// an empty Mat rather than a test failure, so callers need to check empty() before using the
// pixels.
cv::Mat mergedMat(const std::vector<std::string>& paths, const HDRSettings& s)
{
    auto [image, middle] = make_HDR(paths, s, SizeZero, {});
    if (!image)
        return {};
    return hdrtest::toMat(*image->imageData());
}

// Writes 8-bit RGB codes; with `exposureTime` > 0 the file carries it (f/8).
std::string writeImage(const std::string& path, const cv::Mat& rgb8, float exposureTime)
{
    std::map<std::string, double> exif;
    // Without a positive exposure time the map stays empty and the file is written with no
    // exposure data at all.
    if (exposureTime > 0)
        exif = {{"Exif.Photo.ExposureTime", exposureTime}, {"Exif.Photo.FNumber", 8.0}};
    // writeRaster receives a bare data pointer and no row stride, so the rows must follow each
    // other without gaps; clone() packs a Mat that has them.
    cv::Mat packed = rgb8.isContinuous() ? rgb8 : rgb8.clone();
    EXPECT_FALSE(fixtures::writeRaster(path, packed.cols, packed.rows, 3, 8, packed.data, exif).empty());
    return path;
}

// A smooth colour scene as 8-bit sRGB codes at a given exposure, with optional chroma noise.
cv::Mat syntheticScene(int w, int h, float gain, float chromaNoise = 0.f, int seed = 1)
{
    cv::Mat img(h, w, CV_8UC3);
    cv::RNG rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Brightness climbs from 2^-6 at the left edge to nearly 2^1 at the right, then is
            // scaled by 0.2 to 1.0 down the rows. At gain 1 the brightest pixels on the right
            // therefore exceed 1 and clip at code 255.
            float base = std::exp2(-6.f + 7.f * float(x) / w) * (0.6f + 0.4f * std::sin(y * 0.05f));
            float rgb[3] = {base * 0.9f, base, base * 0.7f};
            // One draw per pixel pushes red and blue in opposite directions and leaves green
            // alone, so the noise is mostly chroma with little change in luminance. The same seed
            // repeats the same noise.
            float n = chromaNoise > 0 ? float(rng.gaussian(chromaNoise)) : 0.f;
            rgb[0] *= 1 + n;
            rgb[2] *= 1 - n;
            for (int c = 0; c < 3; ++c)
                img.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<std::uint8_t>(255.f * linearToSrgb(rgb[c] * gain));
        }
    return img;
}

// Three synthetic brackets (EV −2, 0, +2 around 1/60 s) in `dir`.
std::vector<std::string> syntheticSet(const std::string& dir, float chromaNoise, int w = 160, int h = 120)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        // The gains are 0.25, 1 and 4, and the times written are the same factors over 60, that is
        // 1/240, 1/60 and 1/15 s. Keeping the two proportional is what makes the files agree on
        // one scene. The list comes out darkest first, with paths[1] in the middle.
        float gain = std::exp2(float(2 * (i - 1)));
        // A separate seed for each bracket keeps their noise independent; with a shared seed the
        // same noise pattern would appear in all three.
        paths.push_back(writeImage(dir + "/b" + std::to_string(i) + ".tif",
            syntheticScene(w, h, gain, chromaNoise, 10 + i), gain / 60.f));
    }
    return paths;
}

// Root mean square of the change in log(R/G) between horizontal neighbours. Taking differences
// cancels the constant tint, so what remains is noise. The darkest third of the columns and a
// small border are left out, and the result is 0 when no pair qualifies.
double chromaSpread(const cv::Mat& img)
{
    // Spread of log(R/G) along rows, where the scene's chroma is constant.
    double sum = 0;
    int n = 0;
    for (int y = 2; y < img.rows - 2; ++y)
        for (int x = img.cols / 3; x < img.cols - 4; ++x) {
            const auto& a = img.at<cv::Vec3f>(y, x);
            const auto& b = img.at<cv::Vec3f>(y, x + 1);
            // The logarithm needs positive values, so a pair with a zero or negative red or green
            // is left out of both the sum and the count.
            if (a[1] <= 0 || b[1] <= 0 || a[0] <= 0 || b[0] <= 0)
                continue;
            double d = std::log(a[0] / a[1]) - std::log(b[0] / b[1]);
            sum += d * d;
            ++n;
        }
    return n ? std::sqrt(sum / n) : 0;
}

// Averages each channel first and then applies the Rec. 709 weights, which gives the same result
// as averaging per-pixel luminance because the weighting is linear. Channel 0 must be red.
double meanLuminance(const cv::Mat& img)
{
    cv::Scalar m = cv::mean(img);
    return 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
}

} // namespace

// A tiny bracket set made here (8-bit TIFFs two stops apart, exposure data in EXIF) over a
// known linear scene: it comes back darkest first with the EVs of its EXIF data whatever the
// order given, and the merge is on the middle bracket's scale (its exposure is 1) in the
// shadows, the mid-tones and where the middle bracket clips.
TEST(HdrMerge, SyntheticBracketOrderAndScale)
{
    const std::string dir = heliant::test::makeTempDir().toStdString();
    const int w = 96, h = 32;
    // Linear scene value at the middle exposure: 12 stops left to right.
    auto scene = [w](int x, int y) { return std::exp2(-8.f + 12.f * (x + 0.5f) / w) * (0.8f + 0.2f * std::cos(y * 0.3f)); };
    const float tint[3] = {0.9f, 1.f, 0.7f};
    struct Frame {
        std::string name;
        const char* time;
        double seconds;
        float gain;
    };
    // Each gain equals the exposure time times 60, so pixels and EXIF tell the same story. The
    // array is listed darkest first, and that makes `written` the expected sort order later on.
    const Frame frames[] = {{"dark", "1/240", 1.0 / 240, 0.25f}, {"mid", "1/60", 1.0 / 60, 1.f}, {"bright", "1/15", 1.0 / 15, 4.f}};
    std::vector<std::string> written;
    for (const Frame& f : frames) {
        fixtures::ImageSpecFixture spec;
        spec.width = w;
        spec.height = h;
        spec.format = "tif";
        spec.exif = {{"Exif.Photo.ExposureTime", f.time}, {"Exif.Photo.FNumber", "8/1"}, {"Exif.Photo.ISOSpeedRatings", "200"}};
        const float gain = f.gain;
        spec.pattern = [&scene, &tint, gain](int x, int y, float rgb[3]) {
            // Clamping before encoding imitates a clipped exposure. With gain 4 the green channel
            // saturates from a scene value of 0.25, with gain 1 from 1, and with gain 0.25 only
            // from 4.
            for (int c = 0; c < 3; ++c)
                rgb[c] = srgbEncode(std::clamp(scene(x, y) * gain * tint[c], 0.f, 1.f));
        };
        written.push_back(fixtures::writeImage(dir + "/" + f.name + ".tif", spec));
        ASSERT_FALSE(written.back().empty()) << f.name;
    }
    // Passed as middle, bright, dark, so that neither the sorted list nor the merge can come out
    // right by keeping the input order.
    const std::vector<std::string> given {written[1], written[2], written[0]};

    auto [sorted, evs] = getSortedPathsAndEVsFromPaths(given);
    EXPECT_EQ(sorted, written) << "darkest first";
    ASSERT_EQ(evs.size(), 3u);
    // The expected EV is log2(N²/t) less one stop for ISO 200. For the middle frame that is
    // log2(64 × 60) − 1, about 10.91; its neighbours lie two stops to either side.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(evs[i], std::log2(64.0 / frames[i].seconds) - 1.0, 0.01) << frames[i].name;

    auto [image, middle] = make_HDR(given, plainSettings(), SizeZero, {});
    ASSERT_TRUE(image);
    ASSERT_TRUE(middle);
    const cv::Mat merged = hdrtest::toMat(*image->imageData());
    // Green has a tint of 1, so merged green divided by the scene value is directly the scale of
    // the merge.
    ASSERT_EQ(merged.size(), cv::Size(w, h));
    // Median of merged / scene (green) over the columns whose middle-bracket value is in [lo, hi).
    auto scaleIn = [&](float lo, float hi) {
        // The median keeps a few badly quantised pixels from moving the result. An empty range
        // answers 0, which fails the comparison with 1 instead of passing unnoticed.
        std::vector<float> ratios;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float v = scene(x, y);
                if (v >= lo && v < hi)
                    ratios.push_back(merged.at<cv::Vec3f>(y, x)[1] / v);
            }
        if (ratios.empty())
            return 0.f;
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        return ratios[ratios.size() / 2];
    };
    struct Zone {
        const char* name;
        float lo, hi;
    };
    // The last zone lies above 1, where the middle bracket is saturated, but below 4, where the
    // dark one still holds detail: 3.5 × 0.25 is 0.875. The scale there has to come from the dark
    // bracket.
    for (Zone z : {Zone {"shadows", 0.004f, 0.02f}, Zone {"mid-tones", 0.05f, 0.5f}, Zone {"clipped in the middle bracket", 1.5f, 3.5f}})
        EXPECT_NEAR(scaleIn(z.lo, z.hi), 1.0, 0.05) << z.name;
}

// Response recovery beats the sRGB curve on rendered brackets and stays within a bound.
TEST(HdrMerge, MergeErrorAgainstTruth)
{
    struct Case {
        const char* set;
        double bound;
    };
    // The bounds are in log2 units, so 0.08 allows a mean error of roughly 6 percent.
    for (Case c : {Case {"courtyard-3", 0.08}, Case {"interior-3-tiff16", 0.08}}) {
        SCOPED_TRACE(c.set);
        // GTEST_SKIP leaves the whole test function, so a missing first set also ends the run for
        // the second.
        auto fx = hdrtest::loadFixture(c.set);
        if (!fx.valid)
            GTEST_SKIP() << "shared fixtures not present";
        cv::Mat truth = hdrtest::readLinear(fx.dir + "/truth.exr");
        ASSERT_FALSE(truth.empty());

        cv::Mat merged = mergedMat(fx.paths(), plainSettings());
        ASSERT_FALSE(merged.empty());
        auto recovered = hdrtest::logLuminanceError(merged, truth, fx.margin, {}, 1e-4, fx.ceiling());

        auto frames = readSorted(fx);
        // mergeFrames takes the exposures from its caller. Making the middle frame 1 puts this
        // merge on the same scale as make_HDR, so the two errors can be compared.
        auto rel = relativeExposures(frames);
        ImageDataRGBPtr out;
        // Merges the same files with a fixed sRGB response, as the reference that the recovered
        // response has to beat.
        ASSERT_TRUE(mergeFrames(frames, CameraResponse::srgb(frames[0].levels()), rel, {}, out, nullptr));
        auto plain = hdrtest::logLuminanceError(hdrtest::toMat(*out), truth, fx.margin, {}, 1e-4, fx.ceiling());
        std::printf("%s: log2 error %.4f (offset %.3f) with response recovery, %.4f (offset %.3f) with the sRGB curve\n",
            c.set, recovered.mean, recovered.offset, plain.mean, plain.offset);
        EXPECT_LT(recovered.mean, c.bound);
        EXPECT_LT(recovered.mean, plain.mean);
        EXPECT_LT(std::abs(recovered.offset), 0.5) << "scale: the middle bracket's exposure is 1";
    }
}

// The moving object leaves no double image with ghost reduction on.
TEST(HdrMerge, GhostReductionRemovesTheDoubleImage)
{
    auto fx = hdrtest::loadFixture("sunset-3-ghost");
    if (!fx.valid)
        GTEST_SKIP() << "shared fixtures not present";
    cv::Mat truth = hdrtest::readLinear(fx.dir + "/truth.exr");
    cv::Mat mask = hdrtest::readLinear(fx.dir + "/ghost_mask.png");
    ASSERT_FALSE(truth.empty());
    ASSERT_FALSE(mask.empty());
    HDRSettings s = plainSettings();
    // Alignment is on in both merges, so the difference between them comes from ghost reduction
    // alone.
    s.alignment = true;
    cv::Mat ghosted = mergedMat(fx.paths(), s);
    s.ghostReduction = true;
    s.ghostRefIdx = 1;
    s.ghostAmount = 1;
    cv::Mat clean = mergedMat(fx.paths(), s);
    ASSERT_FALSE(ghosted.empty());
    ASSERT_FALSE(clean.empty());
    auto before = hdrtest::logLuminanceError(ghosted, truth, fx.margin, mask);
    auto after = hdrtest::logLuminanceError(clean, truth, fx.margin, mask);
    // The complement of the mask, used to check that ghost reduction does not pay for its gain
    // inside the mask with damage elsewhere.
    cv::Mat outside = cv::Scalar::all(1) - mask;
    auto restBefore = hdrtest::logLuminanceError(ghosted, truth, fx.margin, outside);
    auto restAfter = hdrtest::logLuminanceError(clean, truth, fx.margin, outside);
    std::printf("ghost mask: log2 error %.4f without, %.4f with ghost reduction; elsewhere %.4f / %.4f\n", before.mean,
        after.mean, restBefore.mean, restAfter.mean);
    // Inside the mask the error must fall to less than half.
    EXPECT_LT(after.mean * 2.0, before.mean);
    // Outside, the error may grow by a quarter plus 0.01, so 0.04 may become just under 0.06. The
    // constant keeps the limit workable when the first error is close to zero.
    EXPECT_LT(restAfter.mean, restBefore.mean * 1.25 + 0.01);
}

// At every amount the ghost area comes from the reference whole: its error drops, and no pixel
// there is more than a stop darker than the darker of the reference bracket and the truth.
TEST(HdrMerge, GhostAreaHasNoHoles)
{
    auto fx = hdrtest::loadFixture("sunset-3-ghost");
    if (!fx.valid)
        GTEST_SKIP() << "shared fixtures not present";
    cv::Mat truth = hdrtest::readLinear(fx.dir + "/truth.exr");
    cv::Mat mask = hdrtest::readLinear(fx.dir + "/ghost_mask.png");
    ASSERT_FALSE(truth.empty());
    ASSERT_FALSE(mask.empty());
    HDRSettings s = plainSettings();
    s.alignment = true;
    cv::Mat ghosted = mergedMat(fx.paths(), s);
    ASSERT_FALSE(ghosted.empty());
    auto before = hdrtest::logLuminanceError(ghosted, truth, fx.margin, mask);
    s.ghostReduction = true;
    s.ghostRefIdx = 1;
    auto Y = [](const cv::Vec3f& v) { return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
    // The same settings object is reused and only the amount changes, so each of the five levels
    // has to pass the same limits.
    for (int amount = 0; amount <= 4; ++amount) {
        SCOPED_TRACE(amount);
        s.ghostAmount = amount;
        auto [image, middle] = make_HDR(fx.paths(), s, SizeZero, {});
        ASSERT_TRUE(image && middle);
        cv::Mat clean = hdrtest::toMat(*image->imageData());
        // The middle bracket returned by the merge serves as the reference picture, matching
        // ghostRefIdx 1 in a set of three.
        cv::Mat ref = hdrtest::toMat(*middle);
        auto after = hdrtest::logLuminanceError(clean, truth, fx.margin, mask);
        // Counts masked pixels below half the smaller luminance of reference and truth. With 0.4
        // in the reference and 0.1 in the truth, a pixel counts only under 0.05. Taking the
        // smaller value avoids blaming the merge where the two pictures differ in content.
        int dark = 0;
        for (int y = fx.margin; y < clean.rows - fx.margin; ++y)
            for (int x = fx.margin; x < clean.cols - fx.margin; ++x)
                if (mask.at<cv::Vec3f>(y, x)[0] >= 0.5f)
                    dark += Y(clean.at<cv::Vec3f>(y, x)) < 0.5 * std::min(Y(ref.at<cv::Vec3f>(y, x)), Y(truth.at<cv::Vec3f>(y, x)));
        std::printf("ghost amount %d: log2 error in the mask %.4f (without %.4f), %d dark pixels\n", amount, after.mean,
            before.mean, dark);
        // An absolute limit that is the same for every amount; the error without ghost reduction
        // is only printed for comparison.
        EXPECT_LT(after.mean, 0.1);
        EXPECT_EQ(dark, 0);
    }
}

// Alignment lowers the error of the handheld set.
TEST(HdrMerge, AlignmentImprovesTheHandheldSet)
{
    auto fx = hdrtest::loadFixture("courtyard-5-handheld");
    if (!fx.valid)
        GTEST_SKIP() << "shared fixtures not present";
    cv::Mat truth = hdrtest::readLinear(fx.dir + "/truth.exr");
    // The two merges differ only in the alignment flag.
    HDRSettings s = plainSettings();
    cv::Mat unaligned = mergedMat(fx.paths(), s);
    s.alignment = true;
    cv::Mat aligned = mergedMat(fx.paths(), s);
    auto e0 = hdrtest::logLuminanceError(unaligned, truth, fx.margin, {}, 1e-4, fx.ceiling());
    auto e1 = hdrtest::logLuminanceError(aligned, truth, fx.margin, {}, 1e-4, fx.ceiling());
    std::printf("courtyard-5-handheld: log2 error %.4f unaligned, %.4f aligned\n", e0.mean, e1.mean);
    EXPECT_LT(e1.mean, 0.12);
    // Besides the absolute limit there must be a clear gain: an aligned error of 0.10 needs an
    // unaligned one above 0.15.
    EXPECT_LT(e1.mean * 1.5, e0.mean);
}

// Phases come in order; the middle bracket is the linear middle exposure at the merge's scale.
TEST(HdrMerge, PhasesAndMiddleBracket)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    auto paths = syntheticSet(dir, 0.f);
    // Phases are kept as plain integers so the recorded sequence can be compared with literal
    // numbers.
    std::vector<std::int32_t> phases;
    HDRSettings s;
    // Given as bright, dark, middle, so the returned middle bracket has to be found by exposure
    // and not by position.
    auto [image, middle] = make_HDR({paths[2], paths[0], paths[1]}, s, SizeZero,
        [&](HDRMergingPhaseName p) { phases.push_back(p); });
    ASSERT_TRUE(image);
    ASSERT_TRUE(middle);
    // Whole-vector equality also rules out a repeated, skipped or extra phase.
    EXPECT_EQ(phases, (std::vector<std::int32_t> {200, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(middle->size(), image->size());
    cv::Mat m = hdrtest::toMat(*middle), merged = hdrtest::toMat(*image->imageData());
    cv::Mat ref = hdrtest::readLinear(paths[1]);
    // Middle bracket: the EV 0 file linearised (its codes map back monotonically).
    std::vector<double> ratios;
    for (int y = 0; y < m.rows; y += 3)
        for (int x = 0; x < m.cols; x += 3) {
            // Only pixels with mid-range codes in the middle file are compared, away from coarse
            // shadow steps and clipped highlights. Every third row and column gives 40 × 54 = 2160
            // candidates, of which more than 50 must remain for the median to mean something.
            float code = ref.at<cv::Vec3f>(y, x)[1];
            if (code > 0.2f && code < 0.8f)
                ratios.push_back(merged.at<cv::Vec3f>(y, x)[1] / m.at<cv::Vec3f>(y, x)[1]);
        }
    ASSERT_GT(ratios.size(), 50u);
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.05) << "the middle bracket's exposure is the unit";
}

// Cancels from inside the phase callback, first through the merge's own flag at three different
// phases, then through the global call with no flag passed. Either way the status must say
// cancelled, and a later merge must still work.
TEST(HdrMerge, CancelStopsTheMerge)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    auto paths = syntheticSet(dir, 0.f);
    for (int stopAt : {0, 2, 3}) {
        // Flag and phase list are made anew for each round, since a flag that is already cancelled
        // would spoil the next merge.
        InterruptionFlag flag {false};
        std::vector<std::int32_t> phases;
        auto out = hdrtest::mergeWithStatus(
            paths, HDRSettings {}, SizeZero, [&](HDRMergingPhaseName p) {
                phases.push_back(p);
                if (p == stopAt)
                    flag.cancel();
            },
            &flag);
        EXPECT_TRUE(out.status.isCancelled()) << stopAt;
        EXPECT_FALSE(out.image) << stopAt;
        // The phase that raised the flag must be the last one reported, which shows that no
        // further phase was announced after the cancellation.
        EXPECT_EQ(phases.back(), stopAt);
    }
    auto out = hdrtest::mergeWithStatus(
        paths, HDRSettings {}, SizeZero, [&](HDRMergingPhaseName p) {
            if (p == HDRPhaseDetectingSceneObjects)
                cancelAllHDRMerges();
        },
        nullptr);
    EXPECT_TRUE(out.status.isCancelled());
    // The next merge is not affected.
    EXPECT_TRUE(hdrtest::mergeWithStatus(paths, HDRSettings {}, SizeZero, {}, nullptr).image);
}

// Bad sets answer an error, never a crash; degenerate ones still give an image.
TEST(HdrMerge, BadBracketSets)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    auto paths = syntheticSet(dir, 0.f);
    // Half the width and height of the 160 × 120 set, to trigger the size check.
    std::string small = writeImage(dir + "/small.tif", syntheticScene(80, 60, 1.f), 1.f / 30.f);
    std::string broken = dir + "/broken.jpg";
    FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("\xff\xd8 truncated", f);
    std::fclose(f);
    // A JPEG cut to half its length, its header intact: decodable rows, then nothing.
    std::string half = writeImage(dir + "/half.jpg", syntheticScene(160, 120, 1.f), 1.f / 30.f);
    auto bytes = fixtures::readBytes(half);
    bytes.resize(bytes.size() / 2);
    fixtures::writeBytes(half, bytes);

    struct Case {
        std::vector<std::string> files;
        const char* errorPart;
    };
    // Each case pairs a file list with a piece of text the error must contain. For the unreadable
    // and the missing file that text is the file name, so the message has to say which bracket
    // failed.
    for (const Case& c : {Case {{}, "no brackets"}, Case {{paths[0], small, paths[2]}, "differ in size"},
             Case {{paths[0], broken, paths[2]}, "broken.jpg"}, Case {{paths[0], dir + "/missing.tif"}, "missing.tif"},
             Case {{paths[0], half, paths[2]}, "damaged image file: "}}) {
        auto out = hdrtest::mergeWithStatus(c.files, HDRSettings {}, SizeZero, {}, nullptr);
        EXPECT_FALSE(out.image) << c.errorPart;
        EXPECT_NE(out.status.message().find(c.errorPart), std::string::npos) << out.status.message();
        // The size test comes first because the first case has an empty list, where files[1] would
        // be out of range.
        if (c.files.size() > 1 && c.files[1] == half) {
            EXPECT_EQ(out.status.message(), "damaged image file: " + half);
        }
        // The same set goes through make_HDR, which returns no status, to check that it also
        // answers with a null image.
        auto pair = make_HDR(c.files, HDRSettings {}, SizeZero, {});
        EXPECT_FALSE(pair.first);
    }
    // One file, and a set of equal exposures, still merge.
    for (const auto& files : {std::vector<std::string> {paths[1]}, std::vector<std::string> {paths[1], paths[1], paths[1]}}) {
        // Alignment and ghost reduction are switched on deliberately: with one frame or three
        // identical ones they have nothing to correct and must leave the pixels as they are.
        HDRSettings s = plainSettings();
        s.alignment = true;
        s.ghostReduction = true;
        // Tone mapping would compress the single file's range, and the comparison with the middle
        // bracket below would then fail.
        s.singleImageToneMapping = false;
        auto [image, middle] = make_HDR(files, s, SizeZero, {});
        ASSERT_TRUE(image);
        ASSERT_TRUE(middle);
        cv::Mat a = hdrtest::toMat(*image->imageData()), b = hdrtest::toMat(*middle);
        // NORM_INF is the largest difference in any channel of any pixel, so a single stray value
        // is enough to fail.
        EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1e-4) << files.size() << " files: the image is the bracket itself";
    }
}

// Colour denoise lowers chroma noise and keeps the luminance.
TEST(HdrMerge, ColorDenoise)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    auto paths = syntheticSet(dir, 0.08f);
    HDRSettings s = plainSettings();
    cv::Mat noisy = mergedMat(paths, s);
    s.colorDenoise = true;
    cv::Mat clean = mergedMat(paths, s);
    ASSERT_FALSE(noisy.empty());
    ASSERT_FALSE(clean.empty());
    double before = chromaSpread(noisy), after = chromaSpread(clean);
    std::printf("chroma spread %.4f without, %.4f with colour denoise\n", before, after);
    // The spread must shrink by more than a factor of 2.5, while the next check holds mean
    // luminance to within 1 percent, so smoothing cannot pass by changing brightness.
    EXPECT_LT(after * 2.5, before);
    EXPECT_NEAR(meanLuminance(clean) / meanLuminance(noisy), 1.0, 0.01);
}

// A single image is tone-mapped (its range compressed) only when asked.
TEST(HdrMerge, SingleImageToneMapping)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    auto paths = syntheticSet(dir, 0.f);
    HDRSettings s = plainSettings();
    s.singleImageToneMapping = false;
    cv::Mat plain = mergedMat({paths[1]}, s);
    s.singleImageToneMapping = true;
    cv::Mat mapped = mergedMat({paths[1]}, s);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(mapped.empty());
    // Dynamic range in stops between the 2nd and 98th percentile of luminance. With 19200 pixels
    // these are sorted entries 384 and 18816, so isolated extremes do not count. The floor of 1e-6
    // keeps log2 away from zero.
    auto range = [](const cv::Mat& m) {
        std::vector<float> l;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                const auto& p = m.at<cv::Vec3f>(y, x);
                l.push_back(std::log2(std::max(1e-6f, 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2])));
            }
        std::sort(l.begin(), l.end());
        return l[l.size() * 98 / 100] - l[l.size() * 2 / 100];
    };
    std::printf("single image: range %.2f stops plain, %.2f tone-mapped\n", range(plain), range(mapped));
    EXPECT_LT(range(mapped), range(plain) * 0.85);
    // Tone mapping of a set of several brackets is not this option's business.
    s.singleImageToneMapping = false;
    cv::Mat a = mergedMat(paths, s);
    s.singleImageToneMapping = true;
    cv::Mat b = mergedMat(paths, s);
    // Exact equality is asked for, so the merge must also give identical output when run twice on
    // the same brackets.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

// Lateral CA: a magnified red channel is measured and put back.
TEST(HdrMerge, ChromaticAberrationReduction)
{
    const int w = 320, h = 240;
    const double s0 = 1.0025;
    cv::Mat pattern(h, w, CV_32F);
    // A smooth pattern with values from 0.1 to 0.9, so no channel clips. Being a function of real
    // coordinates, it can be sampled between pixels without interpolation error.
    auto scene = [](double x, double y) {
        return 0.5 + 0.4 * std::sin(x * 0.21) * std::sin(y * 0.17 + 0.3 * std::sin(x * 0.05));
    };
    BracketFrame f;
    f.pixels.create(h, w, CV_8UC3);
    double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double g = scene(x, y);
            // Red is read from a point slightly nearer the centre, which magnifies it by s0. At
            // the left and right edges the shift is 159.5 × (1 − 1/1.0025), about 0.4 pixel.
            double r = scene(cx + (x - cx) / s0, cy + (y - cy) / s0);
            // Blue repeats green exactly, so its expected scale is 1 and any other answer would be
            // an error of the estimate.
            f.pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<std::uint8_t>(255 * r),
                cv::saturate_cast<std::uint8_t>(255 * g), cv::saturate_cast<std::uint8_t>(255 * g));
        }
    LateralCA ca = estimateLateralCA(f);
    EXPECT_NEAR(ca.redScale, s0, 2e-4);
    EXPECT_NEAR(ca.blueScale, 1.0, 2e-4);
    // Mean absolute difference between red and green in 8-bit codes. Without the magnification the
    // two channels would be equal.
    auto misfit = [&](const BracketFrame& fr) {
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sum += std::abs(double(fr.pixels.at<cv::Vec3b>(y, x)[0]) - fr.pixels.at<cv::Vec3b>(y, x)[1]);
        return sum / (w * h);
    };
    double before = misfit(f);
    // Works on the frame in place, so the uncorrected misfit has to be measured first.
    correctLateralCA(f, ca);
    double after = misfit(f);
    EXPECT_LT(after * 3, before);

    // Through the file-level merge the option changes the result.
    std::string dir = heliant::test::makeTempDir().toStdString();
    cv::Mat codes;
    f.pixels.copyTo(codes);
    // The shifted picture is built again because f.pixels has already been corrected above.
    BracketFrame again;
    again.pixels.create(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double g = scene(x, y), r = scene(cx + (x - cx) / s0, cy + (y - cy) / s0);
            again.pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<std::uint8_t>(255 * r),
                cv::saturate_cast<std::uint8_t>(255 * g), cv::saturate_cast<std::uint8_t>(255 * g));
        }
    std::string path = writeImage(dir + "/ca.tif", again.pixels, 1.f / 60.f);
    HDRSettings st = plainSettings();
    st.singleImageToneMapping = false;
    cv::Mat off = mergedMat({path}, st);
    st.chromaticAberrationReduction = true;
    cv::Mat on = mergedMat({path}, st);
    EXPECT_GT(cv::norm(off, on, cv::NORM_INF), 0.01);
}

// Without fullOpen a sized merge reads reduced frames; with it, full frames reduced at the end.
TEST(HdrMerge, SizeAndFullOpen)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    auto paths = syntheticSet(dir, 0.05f, 320, 240);
    HDRSettings s = plainSettings();
    // A box, not an exact size: 320 × 240 keeps its proportions and comes out as 100 × 75.
    _Size<int> size {100, 100};
    auto quick = make_HDR(paths, s, size, {});
    s.fullOpen = true;
    auto full = make_HDR(paths, s, size, {});
    ASSERT_TRUE(quick.first);
    ASSERT_TRUE(full.first);
    for (const auto& r : {quick, full}) {
        EXPECT_EQ(r.first->size(), (_Size<int> {100, 75}));
        EXPECT_EQ(r.second->size(), (_Size<int> {100, 75}));
    }
    cv::Mat a = hdrtest::toMat(*quick.first->imageData()), b = hdrtest::toMat(*full.first->imageData());
    // The results must differ somewhere, which shows that fullOpen really changes the order of
    // reducing and merging; the next check keeps their mean brightness within 5 percent.
    EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 0.0);
    EXPECT_NEAR(meanLuminance(a) / meanLuminance(b), 1.0, 0.05);
}

// Bracket detection's edge test: similar images give small sums, different ones large.
TEST(HdrMerge, EdgeMasksOfBrackets)
{
    auto a = hdrtest::loadFixture("courtyard-3");
    auto b = hdrtest::loadFixture("sunset-3-ghost");
    if (!a.valid || !b.valid)
        GTEST_SKIP() << "shared fixtures not present";
    // Packs the image as four floats per pixel with alpha first, fixed at 1, and the colours after
    // it. The flat index i becomes row i / cols and column i % cols.
    auto argb = [](const std::string& path) {
        cv::Mat lin = hdrtest::readLinear(path); // codes 0..1 for rendered files
        std::vector<float> out(lin.total() * 4);
        for (std::size_t i = 0; i < lin.total(); ++i) {
            const auto& p = lin.at<cv::Vec3f>(int(i / lin.cols), int(i % lin.cols));
            out[4 * i] = 1.f;
            out[4 * i + 1] = p[0];
            out[4 * i + 2] = p[1];
            out[4 * i + 3] = p[2];
        }
        return std::make_pair(out, lin.size());
    };
    // The buffers are taken by value because the exposure adjustment is handed writable pointers;
    // the copies keep a0 unchanged for the second comparison. One size describes both images, so
    // they need the same dimensions.
    auto diff = [](std::vector<float> x, std::vector<float> y, cv::Size sz) {
        autoExposureAdjustARGB(x.data(), y.data(), sz.width, sz.height);
        std::vector<float> ex(x.size()), ey(y.size());
        legacy::RDFX_MakeEdgesMaskARGBFFFF(x.data(), ex.data(), sz.width, sz.height, 0.6f, 10.f);
        legacy::RDFX_MakeEdgesMaskARGBFFFF(y.data(), ey.data(), sz.width, sz.height, 0.6f, 10.f);
        double sum = 0;
        // Steps pixel by pixel, expecting alpha to be exactly 1 in the first mask and summing the
        // differences of the first colour value only.
        for (std::size_t i = 0; i < ex.size(); i += 4) {
            EXPECT_EQ(ex[i], 1.f);
            sum += std::abs(ex[i + 1] - ey[i + 1]);
        }
        return sum;
    };
    auto [a0, size] = argb(a.frames[0].path);
    auto a1 = argb(a.frames[1].path).first;
    auto b1 = argb(b.frames[1].path).first;
    // A tenth of the pixel count, rounded down: a 600 × 400 image would give 24000. Brackets of
    // one scene must stay below it and different scenes above.
    double threshold = std::floor(size.height * (size.width * 0.1));
    double same = diff(a0, a1, size), other = diff(a0, b1, size);
    std::printf("edge sums: brackets %.0f, different scenes %.0f, threshold %.0f\n", same, other, threshold);
    EXPECT_LT(same, threshold);
    EXPECT_GT(other, threshold);
}
