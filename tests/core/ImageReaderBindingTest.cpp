/*
 * Checks how QXImageReader turns its switches and arguments into an engine call, and how it
 * reports EXIF data. RecordingReader replaces the engine step, so option bits, paths and cancel
 * flags can be inspected without any picture file. Tests of cancelling, failure and EXIF use real
 * readers or the static functions on files written by the fixtures. Failure travels as a value: an
 * exception or an unreadable file becomes an empty image handle, and a file without EXIF becomes
 * an info object holding fixed unknown values.
 */
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "frameworks/QXComputeUnitsManager.h"

#include <QDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Records what reaches the engine instead of reading.
class RecordingReader : public QXImageReader {
public:
    std::uint32_t options = 0;
    std::string path;
    std::string extraPath;
    kord::InterruptionFlagPtr cancel;
    bool throwOnRead = false;

protected:
    kord::Image::Ptr readWithEngine(const std::string& p, std::uint32_t o, const kord::InterruptionFlagPtr& c,
        const std::string& extra) override
    {
        // Arguments are stored before the possible throw, so they can be inspected after a failed
        // read too.
        options = o;
        path = p;
        extraPath = extra;
        cancel = c;
        if (throwOnRead)
            throw std::runtime_error("engine failure");
        // A small valid image lets the read succeed, so the tests can tell success from the empty
        // handle of a failure.
        return std::make_shared<kord::Image>(kord::ImageDataRGB::create(2, 2), kord::ImageMetadata {});
    }
};

// Returns the path of the written file, or an empty string if encoding or writing failed.
QString jpegWithExif(const fixtures::ExifFixture& exif, int width = 40, int height = 30)
{
    return fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("photo.jpg")), width, height, exif);
}

} // namespace

TEST(ImageReaderBinding, OptionBitsPerSwitchReachTheEngine)
{
    // The first four flags set the reader's switches; applyRawDevelop and fastRawPreview are
    // arguments and count only for the forms that pass them.
    struct Case {
        const char* name;
        bool newOpenMethod, fineDenoise, applyRawDevelopSwitch, fastRawPreviewSwitch;
        int form; // 0 explicit arguments, 1 fastRawPreview argument only, 2 plain, 3 precached
        bool applyRawDevelop, fastRawPreview;
        std::uint32_t expected;
    };
    // Comparing rows shows the bits: raw develop adds 0x40 and fast preview 0x400, so both
    // together lift 0x123E to 0x167E. Turning off the new open method and fine denoise removes
    // 0x220, giving 0x101E. An explicit argument overrides its switch, and a missing one falls
    // back to it. The two precached rows expect the same 0x143E with the switches off and on, so
    // that form ignores them.
    const Case cases[] = {
        {"fresh, both arguments YES", true, true, true, true, 0, true, true, 0x167E},
        {"fresh, both arguments NO", true, true, true, true, 0, false, false, 0x123E},
        {"switches off, both arguments NO", false, false, true, true, 0, false, false, 0x101E},
        {"plain read, fast preview switch NO", true, true, true, false, 2, false, false, 0x127E},
        {"plain read, apply develop switch NO", true, true, false, true, 2, false, false, 0x163E},
        {"fast preview argument, develop switch NO", true, true, false, true, 1, false, true, 0x163E},
        {"precached JPEG, every switch NO", false, false, false, false, 3, false, false, 0x143E},
        {"precached JPEG, every switch YES", true, true, true, true, 3, false, false, 0x143E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReader reader;
        reader.setUseNewOpenMethod(c.newOpenMethod);
        reader.setFineDenoise(c.fineDenoise);
        reader.setApplyRawDevelop(c.applyRawDevelopSwitch);
        reader.setFastRawPreview(c.fastRawPreviewSwitch);
        kord::Image::Ptr image;
        switch (c.form) {
        // Both values are passed, so the two raw switches, which are on in the rows of this form,
        // must have no effect.
        case 0: image = reader.readImageWithPathApplyRawDevelopFastRawPreview(QStringLiteral("/a.cr2"), c.applyRawDevelop, c.fastRawPreview); break;
        // Fast preview comes from the argument while raw develop still comes from its switch.
        case 1: image = reader.readImageWithPathFastRawPreview(QStringLiteral("/a.cr2"), c.fastRawPreview); break;
        case 2: image = reader.readImageWithPath(QStringLiteral("/a.cr2")); break;
        default: image = reader.readImageWithPathPrecachedJpgPath(QStringLiteral("/a.cr2"), QStringLiteral("/cache/a.jpg")); break;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(reader.options, c.expected) << std::hex << reader.options;
        EXPECT_EQ(reader.path, "/a.cr2");
        // The extra path is empty for reads without a precached JPEG, so nothing may be left in it
        // by the other forms.
        EXPECT_EQ(reader.extraPath, c.form == 3 ? "/cache/a.jpg" : "");
    }
}

TEST(ImageReaderBinding, FreshReaderHasEverySwitchOnAndIsAComputeUnit)
{
    RecordingReader reader;
    EXPECT_TRUE(reader.isUseNewOpenMethod());
    EXPECT_TRUE(reader.isApplyRawDevelop());
    EXPECT_TRUE(reader.isFineDenoise());
    EXPECT_TRUE(reader.isFastRawPreview());
    // Being registered with the shared manager happens through construction alone; the test makes
    // no call to register.
    EXPECT_TRUE(QXComputeUnitsManager::sharedManager().isRegistered(&reader));
    bool called = false;
    // The flag is a plain local checked straight after the call, so with no read running the
    // handler has to be called before the function returns.
    reader.cancelWithCompletionHandler([&] { called = true; });
    EXPECT_TRUE(called);
    EXPECT_EQ(&QXImageReader::sharedReader(), &QXImageReader::sharedReader());
}

TEST(ImageReaderBinding, EngineFailureGivesAnEmptyHandle)
{
    RecordingReader reader;
    reader.throwOnRead = true;
    // The exception from the engine step must not leave the read function; the caller sees an
    // empty handle instead.
    EXPECT_FALSE(reader.readImageWithPath(QStringLiteral("/broken.jpg")));
    QXImageReader real;
    EXPECT_FALSE(real.readImageWithPath(QStringLiteral("/no/such/file.jpg")));
    const QString text = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("text.jpg"));
    // The name says JPEG but the content is text, so a reader that trusted the extension would go
    // wrong here.
    ASSERT_TRUE(fixtures::writeFile(text, "not a picture"));
    EXPECT_FALSE(real.readImageWithPath(text));
}

TEST(ImageReaderBinding, EachCallerCancelsOnlyItsOwnReads)
{
    RecordingReader recorder;
    // Cancelling works through a shared flag owned by the caller. The same pointer must reach the
    // engine, otherwise setting it would have no effect on the read.
    const auto mine = kord::makeInterruptionFlag();
    recorder.readImageWithPath(QStringLiteral("/a.jpg"), mine);
    EXPECT_EQ(recorder.cancel, mine);
    recorder.readImageWithPath(QStringLiteral("/b.jpg"));
    // A read without a flag still hands the engine a valid one, so the engine step does not
    // receive a null pointer from this form.
    ASSERT_TRUE(recorder.cancel);
    EXPECT_NE(recorder.cancel, mine); // a fresh flag per read without one

    const QString path = jpegWithExif({});
    QXImageReader reader;
    const auto cancelled = kord::makeInterruptionFlag();
    // The flag is raised before the read begins, and the read must then give nothing even though
    // the file is good.
    QXImageReader::cancelReadImage(cancelled);
    EXPECT_TRUE(cancelled->load());
    EXPECT_FALSE(reader.readImageWithPath(path, cancelled));
    // The same reader and the same file work again with another flag, which shows that cancelling
    // leaves no state behind in the reader.
    const auto image = reader.readImageWithPath(path, kord::makeInterruptionFlag());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 40);
    EXPECT_EQ(image->size().height, 30);
}

TEST(ImageReaderBinding, ExifOfAnOrientedJpegReportsStoredSizes)
{
    fixtures::ExifFixture exif;
    // Orientation 6 is a quarter turn, so a reader that swapped the sides for display would report
    // 30 x 40.
    exif.orientation = 6;
    exif.make = QStringLiteral("Testmaker");
    exif.model = QStringLiteral("Testcam 1");
    exif.dateTimeOriginal = QStringLiteral("2018:03:05 14:07:59");
    exif.iso = 200;
    exif.fNumber = 2.8;
    // The fixture stores this as 80/10000. Fractions come back through a division, hence the
    // tolerance of 1e-4 in the checks.
    exif.exposureTime = 0.008;
    exif.focalLength = 50;
    const QString path = jpegWithExif(exif, 40, 30);
    ASSERT_FALSE(path.isEmpty());

    const auto info = QXImageReader::exifInfoForImageAtPath(path);
    EXPECT_EQ(info->orientation(), 6);
    EXPECT_EQ(info->width(), 40); // as stored, not as shown
    EXPECT_EQ(info->height(), 30);
    EXPECT_DOUBLE_EQ(info->isoSpeed(), 200);
    EXPECT_NEAR(info->fNumber(), 2.8, 1e-4);
    EXPECT_NEAR(info->shutterSpeed(), 0.008, 1e-4);
    EXPECT_NEAR(info->focaleLen(), 50, 1e-4);
    EXPECT_FALSE(info->cameraName().isEmpty());
    EXPECT_FALSE(info->isRaw());
    // The maker stays null although the file has a make tag; the make and model are looked for in
    // cameraName.
    EXPECT_TRUE(info->cameraMaker().isNull());
    EXPECT_EQ(info->whiteBalance(), 0);
    EXPECT_EQ(info->whiteBalanceIndex(), 0);
    // The EXIF text carries no time zone, so it is taken as local time of the system.
    EXPECT_EQ(info->creationDate(), QDateTime(QDate(2018, 3, 5), QTime(14, 7, 59), QTimeZone::systemTimeZone()));
}

TEST(ImageReaderBinding, ExifDateParsesOnlyItsOwnForm)
{
    EXPECT_EQ(QXImageReader::exifDateFromString(QStringLiteral("2018:03:05 14:07:59")),
        QDateTime(QDate(2018, 3, 5), QTime(14, 7, 59)));
    // The last text has the right shape but names month 13, so the values are checked as well as
    // the pattern.
    for (const char* text : {"2018-03-05 14:07:59", "", "2018:03:05", "yesterday", "2018:13:05 14:07:59"})
        EXPECT_FALSE(QXImageReader::exifDateFromString(QString::fromLatin1(text)).isValid()) << text;
}

TEST(ImageReaderBinding, FileWithoutExifGivesTheUnknownValues)
{
    const QString dir = heliant::test::makeTempDir();
    const QString png = fixtures::writePng(QDir(dir).filePath(QStringLiteral("plain.png")), fixtures::positionImage(8, 6));
    // A PNG without EXIF and a missing file must look alike to the caller: an info object comes
    // back in both cases.
    for (const QString& path : {png, QDir(dir).filePath(QStringLiteral("missing.jpg"))}) {
        SCOPED_TRACE(path.toStdString());
        const auto info = QXImageReader::exifInfoForImageAtPath(path);
        // Two markers for unknown are in use: -1 for ISO, f-number and focal length, and 0 for
        // aperture and orientation. Code reading these must test for the right one.
        EXPECT_EQ(info->isoSpeed(), -1);
        EXPECT_EQ(info->fNumber(), -1);
        EXPECT_EQ(info->focaleLen(), -1);
        EXPECT_EQ(info->aperture(), 0);
        EXPECT_EQ(info->orientation(), 0);
        EXPECT_TRUE(info->cameraName().isEmpty());
        EXPECT_FALSE(info->creationDate().isValid());
        EXPECT_TRUE(info->cameraMaker().isNull());
    }
}

TEST(ImageReaderBinding, ExifInfoFromARecordCopiesEveryField)
{
    kord::ZantrowExifData exif;
    // The numeric fields get different values, so a field copied into the wrong place is noticed.
    exif.isoSpeed = 400;
    exif.maxShutter = 30;
    exif.bitsPerSample = 14;
    exif.lightSource = 4;
    exif.meteringMode = 5;
    exif.isRaw = true;
    exif.isHDR = true;
    exif.extension = "nef";
    exif.cameraName = "Nikon";
    // Bytes that are not valid UTF-8 must give a null string rather than text with replacement
    // characters.
    exif.cameraModel = "\xff\xfe"; // not UTF-8
    exif.lensName = "50mm f/1.8";
    exif.lensMaker = "Nikon";
    exif.aperture = 1.7f;
    exif.lensCorrection = std::make_shared<kord::LensCorrectionData>();
    const auto withoutMappers = QXImageReader::exifInfoFromZantrowExif(exif);
    // A lens correction record without mappers does not count as available. This is checked before
    // mapper2 is set, and filling that one mapper is enough to change the answer.
    EXPECT_FALSE(withoutMappers->lcpAvailable());
    exif.lensCorrection->mapper2 = std::make_shared<kord::LensMapper>();
    const auto info = QXImageReader::exifInfoFromZantrowExif(exif);
    EXPECT_TRUE(info->lcpAvailable());
    EXPECT_EQ(info->isoSpeed(), 400);
    EXPECT_EQ(info->maxShutter(), 30);
    EXPECT_EQ(info->bitsPerSample(), 14);
    EXPECT_EQ(info->lightSource(), 4);
    EXPECT_EQ(info->meteringMode(), 5);
    EXPECT_TRUE(info->isRaw());
    EXPECT_TRUE(info->isHDR());
    EXPECT_FALSE(info->isAppleCamera());
    EXPECT_EQ(info->extension(), QStringLiteral("nef"));
    EXPECT_EQ(info->cameraName(), QStringLiteral("Nikon"));
    EXPECT_TRUE(info->cameraModel().isNull());
    EXPECT_EQ(info->lensPrettyName(), QStringLiteral("50mm f/1.8"));
    EXPECT_EQ(info->lensMaker(), QStringLiteral("Nikon"));
    // 1.7f is not exactly the double 1.7, so the value is brought back to float before comparing.
    EXPECT_FLOAT_EQ(float(info->aperture()), 1.7f);
}
