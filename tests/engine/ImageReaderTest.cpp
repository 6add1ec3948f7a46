/*
 * Writes small image files with known pixels, reads them back through the shared image reader and
 * checks pixels, sizes, metadata, status codes and log output. The fixtures build ordinary
 * formats, hand-made TIFFs and synthetic DNGs in a temporary directory, so each expectation
 * follows from values set in the test. Reads return linear light and keep the stored orientation,
 * while reported sizes and thumbnails are upright. Cancellation is covered both through a flag per
 * read and through a token handed to the RAW develop.
 */
#include "ImageFixtures.h"
#include "common/TestSupport.h"

#include "engine/io/CameraProfiles.h"
#include "engine/io/ColorSpace.h"
#include "engine/io/ImageReader.h"
#include "engine/io/RawReader.h"
#include "engine/io/TiffStructure.h"
#include "engine/io/WhiteBalance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

using namespace kord;

namespace {

// The tests using this share one directory, so a name used twice refers to the same file. The
// extension is left to the caller, as some tests choose a misleading one.
std::string tempPath(const std::string& name)
{
    return heliant::test::containerDir().toStdString() + "/" + name;
}

// The standard sRGB decoding, with its straight part near black. Fixture patterns are written as
// encoded values, so 0.5 in a pattern is expected back as about 0.214.
float srgbToLinear(float v)
{
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The option set most tests start from. They add a bit with | or take one out with & ~, which
// keeps each comparison down to a single option.
const std::uint32_t kPlainRead = ImageReaderBaseOptions | ImageReaderNewOpenMethod | ImageReaderApplyRawDevelop
    | ImageReaderFineDenoise;

// SizeZero asks for the full size. The default argument makes a new flag for each call, so one
// read can't cancel another.
Image::Ptr readFile(const std::string& path, std::uint32_t options = kPlainRead, InterruptionFlagPtr flag = makeInterruptionFlag())
{
    return ImageReader::instance().read(path, SizeZero, options, flag);
}

} // namespace

TEST(ImageReader, ReadsEveryOrdinaryFormatAsLinearLight)
{
    struct Case {
        const char* format;
        int bits;
        int expectedDepth;
        float tolerance;
    };
    const Case cases[] = {
        {"jpg", 8, 8, 0.02f},
        {"png", 8, 8, 0.002f},
        {"png", 16, 16, 0.001f},
        {"tif", 8, 8, 0.002f},
        {"tif", 16, 16, 0.001f},
        {"tif", 32, 32, 0.001f},
        {"exr", 32, 32, 0.002f},
        {"hdr", 32, 32, 0.02f},
        {"webp", 8, 8, 0.03f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bits));
        fixtures::ImageSpecFixture spec;
        spec.format = c.format;
        spec.bits = c.bits;
        // Red changes at column 8 while the samples are taken at columns 2 and 12, well away from
        // the edge, where a lossy format would mix the two halves.
        spec.pattern = [](int x, int, float rgb[3]) { rgb[0] = x < 8 ? 0.8f : 0.2f; rgb[1] = 0.5f; rgb[2] = 0.25f; };
        // The bit depth is part of the name, so the two PNG and three TIFF cases don't overwrite
        // each other.
        std::string path = tempPath(std::string("fmt") + std::to_string(c.bits) + "." + c.format);
        // writeImage returns the path it wrote, or an empty string when it failed.
        ASSERT_FALSE(fixtures::writeImage(path, spec).empty());
        auto image = readFile(path);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->size(), (_Size<int> {16, 12}));
        auto data = image->imageData();
        const auto& p = data->at(2, 6);
        // The table's tolerance is widened four times: 0.08 for JPEG, 0.004 for 16-bit TIFF.
        EXPECT_NEAR(p.r, srgbToLinear(0.8f), c.tolerance * 4);
        EXPECT_NEAR(p.g, srgbToLinear(0.5f), c.tolerance * 4);
        EXPECT_NEAR(p.b, srgbToLinear(0.25f), c.tolerance * 4);
        EXPECT_NEAR(data->at(12, 6).r, srgbToLinear(0.2f), c.tolerance * 4);
        EXPECT_EQ(image->exif().bitsPerSample, c.expectedDepth);
        // The depth has to agree between a full read and the query that only takes the path.
        EXPECT_EQ(ImageReader::instance().getColorDepth(path), c.expectedDepth);
        EXPECT_EQ(image->exif().isHDR, c.bits == 32);
        EXPECT_FALSE(ImageReader::instance().isRawImageFile(path));
    }
}

TEST(ImageReader, ReportsOrientationWithoutApplyingIt)
{
    fixtures::ImageSpecFixture spec;
    spec.orientation = 6;
    // One red 4 x 4 block in the stored top-left corner makes the turn visible, as its position
    // tells which way the pixels went.
    spec.pattern = [](int x, int y, float rgb[3]) { rgb[0] = (x < 4 && y < 4) ? 1.f : 0.f; rgb[1] = rgb[2] = 0.f; };
    std::string path = fixtures::writeImage(tempPath("orient6.jpg"), spec);
    ASSERT_FALSE(path.empty());
    auto image = readFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (_Size<int> {16, 12})); // as stored
    EXPECT_EQ(image->exif().orientation, 6);
    EXPECT_GT(image->imageData()->at(1, 1).r, 0.5f);
    EXPECT_EQ(ImageReader::instance().getImageSize(path), (_Size<int> {12, 16})); // as shown

    // The thumbnail is upright: turned clockwise, the stored top-left corner is at the top right.
    auto thumb = ImageReader::instance().getThumbnailHardly(path, {-1, 16}, nullptr, makeInterruptionFlag());
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), (_Size<int> {12, 16}));
    // A stored pixel (x, y) is shown at (11 - y, x), so the block moves to columns 8 to 11 and
    // rows 0 to 3. (10, 1) lies inside it and (1, 1) outside.
    EXPECT_GT(thumb->at(10, 1).r, 0.5f);
    EXPECT_LT(thumb->at(1, 1).r, 0.2f);
}

TEST(ImageReader, EmbeddedIccProfileIsConvertedIntoWorkingPrimaries)
{
    auto adobe = createColorSpace(ImageDataColorProfileType::AdobeRGB, false);
    ASSERT_TRUE(adobe);
    fixtures::ImageSpecFixture spec;
    spec.format = "tif";
    spec.icc = adobe->iccData();
    spec.pattern = [](int, int, float rgb[3]) { rgb[0] = 0.f; rgb[1] = 1.f; rgb[2] = 0.f; };
    std::string tagged = fixtures::writeImage(tempPath("adobe.tif"), spec);
    // The second file is the same but for the missing profile, so any difference in the pixels
    // comes from the profile alone.
    spec.icc.clear();
    std::string untagged = fixtures::writeImage(tempPath("untagged.tif"), spec);
    ASSERT_FALSE(tagged.empty());
    ASSERT_FALSE(untagged.empty());

    // `auto` copies the pixel here. A reference would dangle, since the image that owns it may be
    // gone at the end of the statement.
    auto a = readFile(tagged)->imageData()->at(3, 3);
    auto u = readFile(untagged)->imageData()->at(3, 3);
    // Adobe RGB's green lies outside sRGB: negative red in linear sRGB.
    EXPECT_LT(a.r, -0.2f);
    EXPECT_NEAR(a.g, 1.f, 0.02f);
    EXPECT_NEAR(u.r, 0.f, 1e-4f);
    EXPECT_NEAR(u.g, 1.f, 1e-4f);
    // Without the colour-managed bit the profile is ignored.
    auto plain = readFile(tagged, kPlainRead & ~std::uint32_t(ImageReaderColorManaged))->imageData()->at(3, 3);
    // With the bit cleared, the tagged file gives the same zero red as the untagged one.
    EXPECT_NEAR(plain.r, 0.f, 1e-4f);
}

TEST(ImageReader, MislabelledFileIsReadByContent)
{
    fixtures::ImageSpecFixture spec;
    spec.format = "png";
    std::string png = fixtures::writeImage(tempPath("real.png"), spec);
    std::string named = tempPath("actually-png.jpg");
    // Overwriting lets the test run again in a directory that still holds the file from an earlier
    // run.
    std::filesystem::copy_file(png, named, std::filesystem::copy_options::overwrite_existing);
    auto image = readFile(named);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (_Size<int> {16, 12}));
    // The reported format follows the content, not the .jpg in the name.
    EXPECT_EQ(image->metadata().properties.at("format"), "png");
}

TEST(ImageReader, BadInputFailsCleanly)
{
    fixtures::ImageSpecFixture spec;
    std::string good = fixtures::writeImage(tempPath("good.jpg"), spec);
    auto bytes = fixtures::readBytes(good);

    // A TIFF that claims 40000 x 25000 pixels (10^9) with ten bytes of data.
    TiffBuilder huge;
    // Declares one uncompressed strip of 25000 rows with three 8-bit samples per pixel, which
    // comes to 3 x 10^9 bytes against the ten supplied. The reader has to refuse this from the
    // declared size.
    int d = huge.addDirectory();
    huge.setLongs(d, 256, {40000});
    huge.setLongs(d, 257, {25000});
    huge.setShorts(d, 258, {8, 8, 8});
    huge.setShorts(d, 259, {1});
    huge.setShorts(d, 262, {2});
    huge.setShorts(d, 277, {3});
    huge.setLongs(d, 278, {25000});
    huge.setData(d, 273, 279, std::vector<std::uint8_t>(10, 7));
    fixtures::writeBytes(tempPath("huge.tif"), huge.build());
    fixtures::writeBytes(tempPath("empty.jpg"), {});
    // The first 100 bytes keep the JPEG signature, so the file is recognised as a JPEG and then
    // fails for want of data. It counts as damaged, not as unsupported.
    fixtures::writeBytes(tempPath("truncated.jpg"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
    fixtures::writeBytes(tempPath("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
    fixtures::writeBytes(tempPath("garbage.dng"), std::vector<std::uint8_t>(4096, 0x49));

    struct Case {
        std::string name;
        StatusCode code;
    };
    const Case cases[] = {
        {"missing.jpg", StatusCode::NotFound},
        {"empty.jpg", StatusCode::Damaged},
        {"truncated.jpg", StatusCode::Damaged},
        {"text.png", StatusCode::Unsupported},
        {"garbage.dng", StatusCode::Unsupported},
        {"huge.tif", StatusCode::TooLarge},
    };
    auto& reader = ImageReader::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tempPath(c.name);
        Status status;
        // The read logs to stderr, so the capture has to surround exactly this call. The text is
        // fetched before the checks below, which may print messages of their own.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(reader.read(path, SizeZero, kPlainRead, makeInterruptionFlag(), {}, &status)) << "read succeeded";
        const std::string log = testing::internal::GetCapturedStderr();
        const std::size_t at = log.find(status.message());
        // The message must be in the log, must not occur again after its first place, and must end
        // the log together with a newline.
        EXPECT_TRUE(at != std::string::npos && log.find(status.message(), at + 1) == std::string::npos
            && log.ends_with(status.message() + "\n"))
            << "logged once: " << log;
        EXPECT_FALSE(status.ok());
        // For the damaged files the exact code is left open and only the failure and its message
        // count. The other codes must match exactly.
        if (c.code != StatusCode::Damaged) {
            EXPECT_EQ(status.code(), c.code) << status.message();
        }
        EXPECT_FALSE(status.message().empty());
        // The remaining entry points take the same bad file and have to fail by their return value
        // too.
        EXPECT_FALSE(reader.getThumbnailQuickly(path, {-1, 64}, nullptr, makeInterruptionFlag()));
        EXPECT_FALSE(reader.getThumbnailQuicklyNative(path, {-1, 64}, nullptr, makeInterruptionFlag()));
        EXPECT_FALSE(reader.isRawImageFile(path));
        EXPECT_FALSE(reader.getTemperatureAndTint(path, nullptr, nullptr));
        // These two begin with a real header, so their size or metadata may be readable although
        // the pixels are not. They are left out of the checks that expect nothing at all.
        if (c.name != "huge.tif" && c.name != "truncated.jpg") {
            EXPECT_EQ(reader.getImageSize(path), SizeZero);
            EXPECT_FALSE(reader.readMetadata(path));
            EXPECT_FALSE(ImageReaderObjCHelper::canOpenImageAtURL(path));
        }
    }
    EXPECT_TRUE(ImageReaderObjCHelper::canOpenImageAtURL("file://" + good));
}

TEST(ImageReader, CancellationIsPerRequestOrForAllRunningReads)
{
    fixtures::ImageSpecFixture spec;
    std::string path = fixtures::writeImage(tempPath("cancel.png"), spec);
    auto& reader = ImageReader::instance();

    // The flag is up before the read begins, so no timing is involved. The status must say
    // cancelled, which callers can tell apart from a damaged file.
    auto raised = makeInterruptionFlag();
    raised->store(true);
    Status status;
    EXPECT_FALSE(reader.read(path, SizeZero, kPlainRead, raised, {}, &status)) << "a cancelled read succeeded";
    EXPECT_TRUE(status.isCancelled()) << status.message();
    // Another request's flag is its own; cancelAll stops only reads already running.
    EXPECT_TRUE(readFile(path));
    // With no read running, cancelAll must leave nothing behind that would stop the next one.
    reader.cancelAll();
    EXPECT_TRUE(readFile(path));

    std::vector<std::thread> threads;
    std::atomic<int> done {0};
    // Four reads of one file at the same time through the shared reader. The threads only count,
    // and the check follows on the test's own thread once they are joined.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            readFile(path);
            ++done;
        });
    for (auto& t : threads)
        t.join();
    // The threads have been joined by now, so this has to return at once instead of waiting for a
    // task that was not signed off.
    reader.waitForAllTasks();
    EXPECT_EQ(done.load(), 4);
}

// LibRaw's progress callback polls the develop's token chain: a raised token, or a raised
// parent, stops the develop inside LibRaw with a cancelled status and no log line.
TEST(ImageReader, RawDevelopStopsInsideLibRawOnItsToken)
{
    fixtures::DngFixture dng;
    const std::string path = tempPath("cancel.dng");
    ASSERT_TRUE(fixtures::writeDng(path, dng));
    for (int raised : {0, 1, 2}) { // none, the develop's own token, its parent
        SCOPED_TRACE(raised);
        auto parent = makeInterruptionFlag();
        // The token also answers for its parent. In case 2 only the parent is cancelled, and the
        // develop has to notice it through the token.
        CancelToken token(parent);
        if (raised == 1)
            token.cancel();
        if (raised == 2)
            parent->cancel();
        RawDevelopSettings settings;
        // The settings hold a plain pointer, so the token has to live until the develop returns.
        settings.cancel = &token;
        Status status;
        testing::internal::CaptureStderr();
        auto data = developRawFile(path, settings, nullptr, &status);
        const std::string log = testing::internal::GetCapturedStderr();
        if (raised == 0) {
            EXPECT_TRUE(data);
            EXPECT_TRUE(status.ok()) << status.message();
        } else {
            EXPECT_FALSE(data);
            EXPECT_TRUE(status.isCancelled()) << status.message();
            // Cancelling is the caller's wish and not an error, so unlike a failed read it writes
            // nothing to the log.
            EXPECT_EQ(log, "");
        }
    }
}

TEST(ImageReader, ScalesToTheRequestedSize)
{
    fixtures::ImageSpecFixture spec;
    spec.width = 40;
    spec.height = 20;
    std::string path = fixtures::writeImage(tempPath("scaled.png"), spec);
    // The size is a box to fit into with the proportions kept: the smaller of 10/40 and 10/20 is
    // 0.25, so 40 x 20 becomes 10 x 5.
    auto image = ImageReader::instance().read(path, {10, 10}, kPlainRead, makeInterruptionFlag());
    EXPECT_EQ(image->size(), (_Size<int> {10, 5}));
}

TEST(ImageReader, ThumbnailsUseTheEmbeddedPreviewWhenLargeEnough)
{
    // The embedded thumbnail is red and the picture itself blue, so the colour of a result tells
    // which of the two it was made from.
    const float thumbColour[3] = {1.f, 0.f, 0.f};
    fixtures::ImageSpecFixture spec;
    spec.width = 320;
    spec.height = 240;
    spec.pattern = [](int, int, float rgb[3]) { rgb[0] = 0.f; rgb[1] = 0.f; rgb[2] = 1.f; };
    spec.thumbnailJpeg = fixtures::jpegBytes(160, 120, thumbColour);
    std::string path = fixtures::writeImage(tempPath("withthumb.jpg"), spec);
    ASSERT_FALSE(path.empty());
    auto& reader = ImageReader::instance();

    ImageMetadata md;
    auto quick = reader.getThumbnailQuickly(path, {-1, 100}, &md, makeInterruptionFlag());
    ASSERT_TRUE(quick);
    // With -1 as the first number, the second one limits the longer side: 320 x 240 becomes 100 x
    // 75. The embedded 160 x 120 thumbnail is large enough for that.
    EXPECT_EQ(quick->size(), (_Size<int> {100, 75}));
    EXPECT_GT(quick->at(50, 30).r, 0.8f); // from the embedded thumbnail
    // The metadata describes the file, so the width is 320 even though the pixels came from the
    // thumbnail.
    EXPECT_EQ(md.exif.width, 320);

    // 200 is more than the thumbnail's 160, and enlarging it would blur the result, so this one
    // has to come from the picture.
    auto large = reader.getThumbnailQuickly(path, {200, -1}, nullptr, makeInterruptionFlag());
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), (_Size<int> {200, 150}));
    EXPECT_GT(large->at(50, 30).b, 0.8f); // decoded from the pixels

    auto native = reader.getThumbnailQuicklyNative(path, {-1, 80}, nullptr, makeInterruptionFlag());
    ASSERT_TRUE(native);
    EXPECT_EQ(native->width, 80);
    EXPECT_EQ(native->height, 60);
    // Four bytes per pixel in rows of 80, so this is the red byte of pixel (40, 30). Byte 3 on the
    // next line is the alpha of the first pixel.
    EXPECT_GT(native->rgba[(30 * 80 + 40) * 4], 200);
    EXPECT_EQ(native->rgba[3], 255);
    // 400 is beyond both the embedded thumbnail and the picture. The native variant then gives
    // null instead of a smaller image.
    EXPECT_FALSE(reader.getThumbnailQuicklyNative(path, {-1, 400}, nullptr, makeInterruptionFlag()));
}

TEST(ImageReader, DngIsDetectedByContentAndDevelopedWithAsShotWhiteBalance)
{
    // A grey card under 3200 K light, shot with the camera set for that light.
    PixelRGB<float> light = whiteForTemperatureTint(3200.f, 0.f);
    // Only red and blue are set from the light, both in the scene and in the camera's neutral. As
    // the two agree, an as-shot white balance must turn the card grey again.
    fixtures::DngFixture dng;
    dng.light[0] = light.r;
    dng.light[2] = light.b;
    dng.asShotNeutral[0] = light.r;
    dng.asShotNeutral[2] = light.b;
    dng.orientation = 8;
    std::string path = tempPath("card.bin"); // no RAW extension
    ASSERT_TRUE(fixtures::writeDng(path, dng));
    auto& reader = ImageReader::instance();
    EXPECT_TRUE(reader.isRawImageFile(path));
    EXPECT_TRUE(reader.isDngImageFile(path));
    // Orientation 8 is a quarter turn, so the stored 64 x 48 is reported as 48 x 64. The developed
    // image further down keeps the stored size and only carries the orientation.
    EXPECT_EQ(reader.getImageSize(path), (_Size<int> {48, 64}));

    float t = 0, tint = 0;
    ASSERT_TRUE(reader.getTemperatureAndTint(path, &t, &tint));
    // The temperature is worked back from the neutral stored in the file, so it is met within a
    // range and not exactly.
    EXPECT_NEAR(t, 3200.f, 60.f);
    EXPECT_NEAR(tint, 0.f, 5.f);

    auto developed = readFile(path);
    ASSERT_TRUE(developed);
    EXPECT_EQ(developed->size(), (_Size<int> {64, 48}));
    EXPECT_EQ(developed->exif().orientation, 8);
    EXPECT_TRUE(developed->exif().isRaw);
    EXPECT_TRUE(developed->exif().isDng);
    EXPECT_NEAR(developed->exif().asShotTemperature, 3200.f, 60.f);
    EXPECT_EQ(developed->exif().isoSpeed, 200.f);
    EXPECT_NEAR(developed->exif().fNumber, 8.f, 1e-3f);
    auto p = developed->imageData()->at(30, 20);
    // Checked before the ratios below, which would mean little on an almost black pixel.
    EXPECT_GT(p.g, 0.05f);
    EXPECT_NEAR(p.r / p.g, 1.f, 0.05f);
    EXPECT_NEAR(p.b / p.g, 1.f, 0.05f);

    // Without develop the light's colour stays: warm.
    auto undeveloped = readFile(path, kPlainRead & ~std::uint32_t(ImageReaderApplyRawDevelop));
    auto q = undeveloped->imageData()->at(30, 20);
    EXPECT_GT(q.r / q.b, 1.5f);
}

TEST(ImageReader, FastRawPreviewTakesTheEmbeddedPreview)
{
    // The sensor image and the embedded preview differ in size, 200 x 150 against 120 x 90, so the
    // size of a result shows which one was used.
    fixtures::DngFixture dng;
    dng.width = 200;
    dng.height = 150;
    dng.previewWidth = 120;
    dng.previewHeight = 90;
    std::string path = tempPath("preview.dng");
    ASSERT_TRUE(fixtures::writeDng(path, dng));
    auto fast = readFile(path, kPlainRead | ImageReaderFastRawPreview);
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->size(), (_Size<int> {120, 90}));
    // The pixels are those of the preview, but the image still counts as RAW.
    EXPECT_TRUE(fast->exif().isRaw);
    auto full = readFile(path);
    EXPECT_EQ(full->size(), (_Size<int> {200, 150}));
    auto thumb = ImageReader::instance().getThumbnailQuickly(path, {-1, 60}, nullptr, makeInterruptionFlag());
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), (_Size<int> {60, 45}));

    // The precached JPEG stands for the file's pixels; the metadata stays the RAW's.
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    std::string jpeg = tempPath("precached.jpg");
    // 50 x 40 has other proportions than the RAW and its preview, so this size can only come from
    // the precached file.
    fixtures::writeBytes(jpeg, fixtures::jpegBytes(50, 40, grey));
    auto precached = ImageReader::instance().read(path, SizeZero, 0x143E, makeInterruptionFlag(), jpeg);
    EXPECT_EQ(precached->size(), (_Size<int> {50, 40}));
    EXPECT_TRUE(precached->exif().isRaw);
}

// An embedded preview is taken at its word only as far as its bytes can back it: a declared
// size beyond the bound or beyond what the bytes can code is refused before any pixel memory,
// and a preview for a small fit is decoded at the DCT scaling that fit needs.
TEST(ImageReader, EmbeddedPreviewSizeIsCheckedAndDecodedOnlyAsLargeAsNeeded)
{
    const float colour[3] = {0.8f, 0.4f, 0.2f};
    const auto jpeg = fixtures::jpegBytes(64, 48, colour);
    ASSERT_FALSE(jpeg.empty());
    std::size_t sof = 0;
    // Looks for the JPEG frame header, baseline (FF C0) or progressive (FF C2), starting after the
    // two-byte start marker. The limit i + 9 keeps the size bytes patched below inside the buffer.
    // If none is found, sof stays 0 and the assertion stops the test.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            sof = i;
            break;
        }
    ASSERT_GT(sof, 0u);
    // Returns a copy that claims another size. Height and width are two bytes each, high byte
    // first, at 5 and 7 from the marker: 4096 is written as 16, 0. The coded data stays that of 64
    // x 48.
    auto declaring = [&](int w, int h) {
        auto b = jpeg;
        b[sof + 5] = std::uint8_t(h >> 8);
        b[sof + 6] = std::uint8_t(h);
        b[sof + 7] = std::uint8_t(w >> 8);
        b[sof + 8] = std::uint8_t(w);
        return b;
    };

    RawPreview full = decodeJpegPreview(jpeg.data(), jpeg.size());
    EXPECT_EQ(full.width, 64);
    EXPECT_EQ(full.height, 48);
    struct Case {
        int fitSide;
        int width;
        int height;
    };
    // The decoder can shrink by 2, 4 or 8 and takes the smallest size whose longer side still
    // reaches the fit. For 40, half size would give 32, so it stays at 64; for 32 half is just
    // enough; for 3 it ends at an eighth, 8 x 6. A fit of 0 means full size.
    for (const Case& c : {Case {0, 64, 48}, Case {64, 64, 48}, Case {40, 64, 48}, Case {32, 32, 24}, Case {16, 16, 12}, Case {3, 8, 6}}) {
        SCOPED_TRACE(c.fitSide);
        RawPreview p = decodeJpegPreview(jpeg.data(), jpeg.size(), c.fitSide);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        ASSERT_EQ(p.rgb.size(), std::size_t(c.width) * c.height * 3);
        // Red of the centre pixel, three bytes per pixel without row padding: 0.8 x 255 = 204,
        // with a little room for JPEG loss.
        EXPECT_NEAR(p.rgb[(std::size_t(c.height / 2) * c.width + c.width / 2) * 3], 204, 4);
    }
    // 2^28 pixels (beyond the bound), and 2^24 (within it, but not in these few hundred bytes).
    for (auto [w, h] : {std::pair {16384, 16384}, std::pair {4096, 4096}}) {
        SCOPED_TRACE(w);
        const auto lying = declaring(w, h);
        // The small fit would allow a strongly reduced decode, yet the refusal has to go by the
        // declared size. A refused preview comes back with width 0 and no pixels.
        RawPreview p = decodeJpegPreview(lying.data(), lying.size(), 256);
        EXPECT_EQ(p.width, 0);
        EXPECT_TRUE(p.rgb.empty());
    }
}
