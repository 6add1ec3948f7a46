// Brackets come through the engine's image reader: stored codes back exactly, linear files
// linear, and the reader's cancellation reaches a running merge.

#include "HdrTestSupport.h"
#include "ImageFixtures.h"
#include "engine/hdr/HDRMerge.h"
#include "engine/io/ImageReader.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <thread>

using namespace kord;
using namespace kord::hdr;

namespace {

std::string writeCodes(const std::string& path, const cv::Mat& codes, float exposureTime)
{
    const int bits = codes.depth() == CV_8U ? 8 : codes.depth() == CV_16U ? 16
                                                                          : 32;
    std::string written = fixtures::writeRaster(path, codes.cols, codes.rows, codes.channels(), bits, codes.data,
        {{"Exif.Photo.ExposureTime", exposureTime}, {"Exif.Photo.FNumber", 8.0}});
    EXPECT_FALSE(written.empty());
    return path;
}

} // namespace

// Every 8-bit code and a spread of 16-bit codes come back as stored, and the merge's frames
// hold them; without the option the reader answers the sRGB-linearised values.
TEST(HdrRead, StoredCodesComeBackExactly)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    cv::Mat c8(16, 48, CV_8UC3), c16(64, 64, CV_16UC3);
    for (int i = 0; i < int(c8.total()) * 3; ++i)
        c8.data[i] = std::uint8_t((i * 7) % 256);
    cv::RNG rng(5);
    rng.fill(c16, cv::RNG::UNIFORM, 0, 65536);
    c16.at<cv::Vec3w>(0, 0) = cv::Vec3w(0, 1, 65535);
    c16.at<cv::Vec3w>(0, 1) = cv::Vec3w(2, 32768, 65534);
    std::string p8 = writeCodes(dir + "/c8.tif", c8, 1.f / 60.f);
    std::string p16 = writeCodes(dir + "/c16.tif", c16, 1.f / 60.f);

    struct Case {
        std::string path;
        cv::Mat codes;
        double max;
    };
    for (const Case& c : {Case {p8, c8, 255.0}, Case {p16, c16, 65535.0}}) {
        SCOPED_TRACE(c.path);
        auto& reader = ImageReader::instance();
        auto stored = reader.read(c.path, SizeZero, ImageReaderBaseOptions | ImageReaderValuesAsStored, nullptr);
        auto linear = reader.read(c.path, SizeZero, ImageReaderBaseOptions, nullptr);
        ASSERT_TRUE(stored && linear);
        const ImageDataRGB& s = *stored->imageData();
        const ImageDataRGB& l = *linear->imageData();
        int mismatches = 0;
        double linearGap = 0;
        for (int y = 0; y < c.codes.rows; ++y)
            for (int x = 0; x < c.codes.cols; ++x) {
                const float* v = &s.at(x, y).r;
                const float* lv = &l.at(x, y).r;
                for (int k = 0; k < 3; ++k) {
                    double code = c.max == 255.0 ? c.codes.at<cv::Vec3b>(y, x)[k] : c.codes.at<cv::Vec3w>(y, x)[k];
                    mismatches += std::lround(v[k] * c.max) != std::lround(code);
                    linearGap = std::max(linearGap, std::abs(double(lv[k]) - code / c.max));
                }
            }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(linearGap, 0.1) << "without the option the values are linearised";

        BracketFrame f;
        const kord::Status read = readBracket(c.path, {}, f);
        ASSERT_TRUE(read.ok()) << read.message();
        EXPECT_FALSE(f.linear);
        ASSERT_EQ(f.pixels.type(), c.codes.type());
        EXPECT_EQ(cv::norm(f.pixels, c.codes, cv::NORM_INF), 0.0);
        EXPECT_NEAR(f.exposure.exposureTime, 1.f / 60.f, 1e-6);
        EXPECT_NEAR(f.exposure.fNumber, 8.f, 1e-6);
    }

    // A floating-point file is linear already and stays so.
    cv::Mat lin(8, 8, CV_32FC3, cv::Scalar(0.25f, 2.5f, 0.01f));
    std::string pf = dir + "/lin.exr";
    ASSERT_FALSE(fixtures::writeRaster(pf, 8, 8, 3, 32, lin.data).empty());
    BracketFrame f;
    const kord::Status read = readBracket(pf, {}, f);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_TRUE(f.linear);
    EXPECT_LT(cv::norm(f.pixels, lin, cv::NORM_INF), 1e-6);
}

// A merge cancelled from another thread, through ImageReader::cancelAll() or the merge's own
// flag, at any point of its work, comes back cancelled with nothing; the next merge runs.
TEST(HdrRead, MergeCancelledFromAnotherThread)
{
    std::string dir = heliant::test::makeTempDir().toStdString();
    std::vector<std::string> paths;
    cv::RNG rng(3);
    for (int i = 0; i < 3; ++i) {
        cv::Mat img(900, 1200, CV_8UC3);
        rng.fill(img, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
        img = img * (0.5 + 0.5 * i);
        paths.push_back(writeCodes(dir + "/f" + std::to_string(i) + ".tif", img,
            float(1 << (2 * i)) / 240.f));
    }
    HDRSettings settings;
    settings.alignment = true;
    settings.ghostReduction = true;
    settings.ghostRefIdx = 1;

    struct Case {
        bool readerWide;
        HDRMergingPhaseName at;
    };
    for (Case c : {Case {true, HDRPhaseLoadingImages}, Case {true, HDRPhaseDetectingSceneObjects},
             Case {false, HDRPhaseLoadingImages}, Case {false, HDRPhaseImprovingDynamicRange}}) {
        SCOPED_TRACE(std::to_string(c.readerWide) + " at phase " + std::to_string(int(c.at)));
        InterruptionFlag flag {false};
        std::atomic<bool> reached {false}, raised {false}, done {false};
        hdrtest::MergeResult out;
        std::thread merge([&] {
            out = hdrtest::mergeWithStatus(
                paths, settings, SizeZero, [&](HDRMergingPhaseName p) {
                    if (p != c.at)
                        return;
                    reached = true;
                    // Hold the merge until the other thread has cancelled, then let it run on:
                    // the cancellation must be seen by the work that follows.
                    while (!raised)
                        std::this_thread::yield();
                },
                &flag);
            done = true;
        });
        ASSERT_TRUE(heliant::test::waitUntil([&] { return reached.load(); }, std::chrono::milliseconds(60000)));
        if (c.readerWide)
            ImageReader::instance().cancelAll();
        else
            flag.cancel();
        raised = true;
        EXPECT_TRUE(heliant::test::waitUntil([&] { return done.load(); }, std::chrono::milliseconds(60000)));
        merge.join();
        EXPECT_TRUE(out.status.isCancelled());
        EXPECT_FALSE(out.image);
        EXPECT_FALSE(out.middleBracket);
    }
    // A merge started after cancelAll() is not affected by it.
    auto out = hdrtest::mergeWithStatus(paths, HDRSettings {}, SizeZero, {}, nullptr);
    EXPECT_TRUE(out.image) << out.status.message();
    EXPECT_TRUE(out.middleBracket);
}
