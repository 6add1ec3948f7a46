/*
 * Checks what QXExifReader answers about a picture file. Four of the tests build a reader on one
 * path and compare its optional values with what is known of that file: a shared photograph, a
 * JPEG written with chosen tags, a PNG without tags, and no path at all. The last test calls the
 * static extension check, which needs no reader. Throughout, a fallback number for a tag that a
 * readable file lacks is kept apart from an empty optional.
 */
#include "ImageTestFixtures.h"

#include "common/TestSupport.h"
#include "core/Services/QXExifReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(ExifSummary, RealJpegFromABracketSet)
{
    const QString fixtures = heliant::test::sharedFixturesDir();
    if (fixtures.isEmpty())
        GTEST_SKIP() << "shared bracket fixtures are not on this machine";
    const QDir set(fixtures + QStringLiteral("/brackets/courtyard-3"));
    // Sorted by name, so the first frame is the same file on every run.
    const QStringList frames = set.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(frames.isEmpty());
    const QString path = set.filePath(frames.first());

    QXExifReader reader(path);
    EXPECT_EQ(reader.path(), path);
    EXPECT_EQ(reader.url(), QUrl::fromLocalFile(path));
    // The values are optional, and dereferencing an empty one is undefined, so their presence is
    // asserted before the lines below read them.
    ASSERT_TRUE(reader.isoSpeed() && reader.fNumber() && reader.shutterSpeed() && reader.focalLength());
    EXPECT_GT(*reader.isoSpeed(), 0);
    EXPECT_GT(*reader.fNumber(), 0);
    EXPECT_GT(*reader.shutterSpeed(), 0);
    EXPECT_GT(*reader.focalLength(), 0);
    EXPECT_EQ(reader.width(), 672.0);
    EXPECT_EQ(reader.height(), 448.0);
    ASSERT_TRUE(reader.cameraName());
    EXPECT_FALSE(reader.cameraName()->isEmpty());
    EXPECT_FALSE(reader.cameraMaker());
    EXPECT_EQ(reader.whiteBalance(), 0);
    ASSERT_TRUE(reader.date());
    EXPECT_TRUE(reader.date()->isValid());
    EXPECT_EQ(reader.fileSize(), QFileInfo(path).size());
    EXPECT_EQ(reader.modificationDate(), QFileInfo(path).lastModified());
    const QString description = reader.description();
    EXPECT_TRUE(description.startsWith(QStringLiteral("path: ") + path + QStringLiteral("\n\nisoSpeed: ")));
    EXPECT_TRUE(description.contains(QStringLiteral("\nwidth: 672")));
}

TEST(ExifSummary, ValuesOfAJpegWithChosenExif)
{
    fixtures::ExifFixture exif;
    exif.orientation = 8;
    exif.make = QStringLiteral("Testmaker");
    exif.model = QStringLiteral("Testcam 1");
    exif.iso = 800;
    exif.fNumber = 4;
    exif.exposureTime = 0.5;
    exif.focalLength = 35;
    exif.dateTimeOriginal = QStringLiteral("2021:06:01 10:20:30");
    const QString path = fixtures::writeJpeg(heliant::test::makeTempDir() + QStringLiteral("/p.jpg"), 20, 10, exif);
    QXExifReader reader(path);
    EXPECT_EQ(reader.orientation(), 8.0);
    EXPECT_EQ(reader.isoSpeed(), 800.0);
    // EXIF keeps these three as fractions, so they are compared within 1e-4, while ISO and
    // orientation above must match exactly.
    EXPECT_NEAR(*reader.fNumber(), 4, 1e-4);
    EXPECT_NEAR(*reader.shutterSpeed(), 0.5, 1e-4);
    EXPECT_NEAR(*reader.focalLength(), 35, 1e-4);
    EXPECT_EQ(reader.date(), QDateTime(QDate(2021, 6, 1), QTime(10, 20, 30)));
}

TEST(ExifSummary, FileWithoutExifDatesFromTheFileSystemOnce)
{
    const QString path = fixtures::writePng(heliant::test::makeTempDir() + QStringLiteral("/p.png"), fixtures::positionImage(5, 4));
    QXExifReader reader(path);
    // The PNG can be read, so its missing tags come back as numbers: -1 for ISO and f-number, 0
    // for aperture and orientation.
    EXPECT_EQ(reader.isoSpeed(), -1.0);
    EXPECT_EQ(reader.fNumber(), -1.0);
    EXPECT_EQ(reader.aperture(), 0.0);
    EXPECT_EQ(reader.orientation(), 0.0);
    const auto date = reader.date();
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, *reader.creationDate());
    // creationDate() has also been read by now, yet it is empty once the file is gone, while
    // date() keeps its first answer.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(reader.date(), date); // kept: the file system is not asked again
    EXPECT_FALSE(reader.creationDate());
    EXPECT_FALSE(reader.fileSize()); // unknown and gone: nothing to keep
}

TEST(ExifSummary, EmptyPathLeavesEverythingNone)
{
    QXExifReader reader {QString()};
    EXPECT_FALSE(reader.width());
    EXPECT_FALSE(reader.isoSpeed());
    EXPECT_FALSE(reader.cameraName());
    EXPECT_TRUE(reader.url().isEmpty());
    EXPECT_FALSE(reader.date());
    EXPECT_FALSE(reader.modificationDate());
    EXPECT_FALSE(reader.fileSize());
    // A real file's description goes on with a blank line and the values; here it ends after the
    // path line.
    EXPECT_EQ(reader.description(), QStringLiteral("path: \n"));
}

TEST(ExifSummary, ExceptionalExtensions)
{
    // Letter case does not matter: MEF and mef are both accepted.
    const std::pair<const char*, bool> cases[] = {{"MEF", true}, {"mef", true}, {"kdc", true}, {"KDC", true}, {"dcr", false}, {"", false}};
    for (const auto& [extension, expected] : cases)
        EXPECT_EQ(QXExifReader::isExceptionalFileExtension(QString::fromLatin1(extension)), expected) << extension;
}
