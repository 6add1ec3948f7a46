/*
 * Writes small images with chosen EXIF values and checks which pairs QXHDRBracketURL takes for
 * frames of one exposure bracket. The fixture gives each test a new folder and an empty metadata
 * cache; its helpers write a file and ask the pair question in one direction. The tests cover the
 * EXIF and time rules, dates, exposure order, the comparison of images without EXIF, and the
 * cache. The last one uses shared image sets and is skipped where they are absent.
 */
#include "BracketTestFiles.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/HDR/QXHDRBracketURL.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>

using brackets::BracketExif;
using brackets::writeBracket;

namespace {

class BracketDetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache belongs to the class and not to one object, so entries would otherwise carry
        // over from one test to the next.
        QXHDRBracketURL::clearMetadataCache();
        dir_ = heliant::test::makeTempDir(QStringLiteral("brackets"));
    }
    void TearDown() override { QXHDRBracketURL::clearMetadataCache(); }

    // No exif value means a file without any EXIF block. The gain changes only the pixels, never
    // the EXIF values.
    QUrl file(const QString& name, const std::optional<BracketExif>& exif, double gain = 1.0, QSize size = {96, 64})
    {
        const QString path = writeBracket(QDir(dir_).filePath(name), brackets::scene(size.width(), size.height(), gain), exif);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        return QUrl::fromLocalFile(path);
    }
    // a is the receiver and b the argument; tests swap them where the answer must not depend on
    // the order.
    static bool bracket(const QUrl& a, const QUrl& b) { return QXHDRBracketURL(a).isBracketWithURL(b); }

    QString dir_;
};

// Sets only bias, shutter time and date. The rest keeps the BracketExif defaults, so two files
// differ just in what a test names.
BracketExif exposure(double bias, const QString& date, double time = 1.0 / 100)
{
    BracketExif exif;
    exif.bias = bias;
    exif.exposureTime = time;
    exif.dateTimeOriginal = date;
    return exif;
}

TEST_F(BracketDetectionTest, MetadataTestAndTimeWindow)
{
    // The reference frame. Going from 1/100 s to 1/25 s is four times the light, or two stops,
    // which matches the step in bias from -2 to 0.
    const QUrl dark = file("dark.jpg", exposure(-2, "2025:05:10 10:00:00"));
    const QUrl mid3s = file("mid3s.jpg", exposure(0, "2025:05:10 10:00:03", 1.0 / 25));
    const QUrl mid20s = file("mid20s.jpg", exposure(0, "2025:05:10 10:00:20", 1.0 / 25));
    // Same EXIF values as mid3s, which passes; only the case of the extension is different, and
    // that alone rules the pair out.
    const QUrl upper = file("upper.JPG", exposure(0, "2025:05:10 10:00:03", 1.0 / 25));
    // Differs from dark only by one second, so there is no exposure step between the two.
    BracketExif same = exposure(-2, "2025:05:10 10:00:01");
    const QUrl twin = file("twin.jpg", same);
    BracketExif noProgram = exposure(0, "2025:05:10 10:00:01", 1.0 / 25);
    noProgram.exposureProgram.reset();
    const QUrl programless = file("programless.jpg", noProgram);
    BracketExif otherFocal = exposure(0, "2025:05:10 10:00:01", 1.0 / 25);
    otherFocal.focalLength = 50;
    const QUrl zoomed = file("zoomed.jpg", otherFocal);
    // Well inside the time window and with a good exposure step, so only the image size can refuse
    // it.
    const QUrl smaller = file("smaller.jpg", exposure(0, "2025:05:10 10:00:01", 1.0 / 25), 1.0, {64, 64});

    struct Case {
        const char* what;
        QUrl a, b;
        bool expected;
    } cases[] = {
        {"3 s apart", dark, mid3s, true},
        {"3 s apart, other receiver", mid3s, dark, true},
        {"20 s apart", dark, mid20s, false},
        // The window is symmetric: the later file as receiver does not pass either.
        {"20 s apart, later receiver", mid20s, dark, false},
        {"JPG and jpg", dark, upper, false},
        {"equal shutter, bias and ISO", dark, twin, false},
        {"no exposure program", dark, programless, false},
        {"no exposure program, other receiver", programless, dark, false},
        {"other focal length", dark, zoomed, false},
        {"other size", dark, smaller, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bracket(c.a, c.b), c.expected) << c.what;
}

TEST_F(BracketDetectionTest, DateStampsAreNeverInvented)
{
    // The null date leaves out DateTimeOriginal, so the date can come only from the TIFF DateTime
    // tag.
    BracketExif tiffOnly = exposure(0, QString());
    tiffOnly.tiffDateTime = QStringLiteral("2025:05:10 10:00:02");
    const QUrl fromTiff = file("tiff-date.jpg", tiffOnly);
    const QUrl undatedA = file("undated-a.jpg", exposure(-2, QString()));
    const QUrl undatedB = file("undated-b.jpg", exposure(2, QString(), 1.0 / 25));
    const QUrl dated = file("dated.jpg", exposure(-2, "2025:05:10 10:00:00"));

    const auto tiffMetadata = QXHDRBracketURL(fromTiff).metadata();
    ASSERT_TRUE(tiffMetadata);
    ASSERT_TRUE(tiffMetadata->datestamp());
    EXPECT_EQ(tiffMetadata->datestamp()->toString("yyyy-MM-dd HH:mm:ss"), QStringLiteral("2025-05-10 10:00:02"));

    const auto undated = QXHDRBracketURL(undatedA).metadata();
    ASSERT_TRUE(undated);
    EXPECT_FALSE(undated->datestamp());
    // With one date missing there is no time difference at all, which is not the same as a
    // difference of 0.
    EXPECT_FALSE(undated->timeDiffTo(*tiffMetadata));

    // Two undated files are judged by the metadata alone; a dated and an undated one are not brackets.
    EXPECT_TRUE(bracket(undatedA, undatedB));
    EXPECT_FALSE(bracket(undatedB, dated));
    EXPECT_FALSE(bracket(dated, undatedB));
    // The shutter time is 1/100 s in both, so a different bias is enough for a bracket when the
    // dates are 2 s apart.
    EXPECT_TRUE(bracket(dated, fromTiff));

    // An undated file sorts before a dated one, and two undated files count as equal.
    EXPECT_EQ(QXHDRBracketURL(undatedA).compareByDatestampWithURL(dated), -1);
    EXPECT_EQ(QXHDRBracketURL(dated).compareByDatestampWithURL(fromTiff), -1);
    EXPECT_EQ(QXHDRBracketURL(fromTiff).compareByDatestampWithURL(dated), 1);
    EXPECT_EQ(QXHDRBracketURL(undatedA).compareByDatestampWithURL(undatedB), 0);
}

TEST_F(BracketDetectionTest, ExposureValuesAndOrderings)
{
    BracketExif f8 = exposure(0, "2025:05:10 10:00:00", 1.0 / 125);
    const QUrl a = file("a.jpg", f8);
    const QUrl b = file("b.jpg", f8);
    f8.bias = -1;
    const QUrl darker = file("darker.jpg", f8);
    // Shutter time and ISO remain, but without an aperture no EV can be computed.
    BracketExif bare;
    bare.bias.reset();
    bare.fNumber.reset();
    const QUrl noBias = file("nobias.jpg", bare);

    // log2(N * N / t) with f/8 and 1/125 s: log2(64 * 125) = log2(8000) = 12.9658, at ISO 100.
    EXPECT_NEAR(QXHDRBracketURL(a).evValue(), 12.9658, 5e-5);
    EXPECT_TRUE(std::isnan(QXHDRBracketURL(noBias).evValue()));
    EXPECT_TRUE(QXHDRBracketURL(a).isEqualExposure(b));
    // Only the bias differs; aperture, time and ISO are the same, so equal EVs alone don't make
    // equal exposures.
    EXPECT_FALSE(QXHDRBracketURL(a).isEqualExposure(darker));
    EXPECT_FALSE(QXHDRBracketURL(noBias).isEqualExposure(noBias)); // NaN EVs and missing biases equal nothing
    EXPECT_TRUE(QXHDRBracketURL(a).isEqualExposureIsEVsCorrect(b, true));
    EXPECT_FALSE(QXHDRBracketURL(a).isEqualExposureIsEVsCorrect(darker, true));

    EXPECT_DOUBLE_EQ(QXHDRBracketURL(darker).biasValue(), -1);
    // A missing bias reads as 0 here, which is why the comparison with a, whose bias is 0, finds
    // them equal below.
    EXPECT_DOUBLE_EQ(QXHDRBracketURL(noBias).biasValue(), 0);
    EXPECT_EQ(QXHDRBracketURL(darker).compareByExpWithURL(a), -1);
    EXPECT_EQ(QXHDRBracketURL(a).compareByExpWithURL(darker), 1);
    EXPECT_EQ(QXHDRBracketURL(noBias).compareByExpWithURL(a), 0);
}

TEST_F(BracketDetectionTest, FilesWithoutExifUseTheEdgeTest)
{
    const QUrl base = file("plain-a.png", std::nullopt);
    // 1.6 times as bright, but with the same shapes in the same places, as a real bracket frame
    // would be.
    const QUrl brighter = file("plain-b.png", std::nullopt, 1.6);
    const QUrl other = file("plain-c.png", std::nullopt, 1.0, {64, 96});
    // Half a turn keeps the 96 x 64 size, so this pair has to be refused for its content and not
    // for its dimensions.
    QImage shifted = brackets::scene(96, 64).transformed(QTransform().rotate(180));
    const QUrl rotated = QUrl::fromLocalFile(writeBracket(QDir(dir_).filePath("plain-d.png"), shifted, std::nullopt));

    // A readable image without EXIF still has a metadata object; only its EXIF flag is off.
    EXPECT_FALSE(QXHDRBracketURL(base).metadata()->hasExifData());
    EXPECT_TRUE(bracket(base, brighter));
    EXPECT_FALSE(bracket(base, other)); // thumbnails of different sizes
    EXPECT_FALSE(bracket(base, rotated));
    EXPECT_FALSE(bracket(base, QUrl::fromLocalFile(QDir(dir_).filePath("missing.png"))));
}

TEST_F(BracketDetectionTest, MetadataIsCachedUntilCleared)
{
    const QUrl url = file("cached.jpg", exposure(-2, "2025:05:10 10:00:00"));
    ASSERT_EQ(QXHDRBracketURL(url).biasValue(), -2);
    // Overwrites the same path. The old bias of -2 must still be answered until the cache is
    // cleared.
    file("cached.jpg", exposure(1, "2025:05:10 10:00:00"));
    EXPECT_EQ(QXHDRBracketURL(url).biasValue(), -2);
    QXHDRBracketURL::clearMetadataCache();
    EXPECT_EQ(QXHDRBracketURL(url).biasValue(), 1);

    // A file that is no image gives no metadata object, unlike the plain PNGs above.
    QFile junk(QDir(dir_).filePath("junk.jpg"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    EXPECT_FALSE(QXHDRBracketURL(QUrl::fromLocalFile(junk.fileName())).metadata());
}

TEST_F(BracketDetectionTest, SharedBracketSets)
{
    const QString courtyard = brackets::sharedSet("courtyard-3");
    const QString interior = brackets::sharedSet("interior-3-tiff16");
    if (courtyard.isEmpty() || interior.isEmpty())
        GTEST_SKIP() << "shared bracket fixtures are not on this machine";
    auto at = [](const QString& dir, const char* name) { return QUrl::fromLocalFile(QDir(dir).filePath(name)); };
    const QUrl c0 = at(courtyard, "frame0_ev-2.jpg"), c1 = at(courtyard, "frame1_ev+0.jpg"), c2 = at(courtyard, "frame2_ev+2.jpg");
    const QUrl t0 = at(interior, "frame0_ev-2.tif"), t1 = at(interior, "frame1_ev+0.tif");

    EXPECT_TRUE(bracket(c0, c1));
    EXPECT_TRUE(bracket(c2, c0));
    EXPECT_TRUE(bracket(t0, t1));
    // Frames of two different sets must not be joined, even though their exposures would fit.
    EXPECT_FALSE(bracket(c0, t0));
    const auto meta = QXHDRBracketURL(c0).metadata();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->imageSize(), QSizeF(672, 448));
    EXPECT_EQ(meta->exposureBias(), -2);
    EXPECT_EQ(meta->iso(), 100);
    EXPECT_DOUBLE_EQ(QXHDRBracketURL(c0).biasValue(), -2);
    // The darker frame has the higher EV, so going from -2 to +2 must give a difference of about 4
    // stops.
    EXPECT_NEAR(QXHDRBracketURL(c0).evValue() - QXHDRBracketURL(c2).evValue(), 4, 0.01);
}

} // namespace
