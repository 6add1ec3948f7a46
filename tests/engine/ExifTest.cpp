/*
 * Writes small image files with chosen Exif tags and checks what ImageReader makes of them. Each
 * test fills an ImageSpecFixture, lets writeImage store it in the test container directory and
 * reads it back through readMetadata, and in two tests through getBinaryExif as well. Between them
 * they cover parsed and derived values, the values that stand for unknown, and the clean-up of
 * camera names.
 */
#include "ImageFixtures.h"
#include "common/TestSupport.h"

#include "engine/io/ImageReader.h"

#include <gtest/gtest.h>

using namespace kord;

namespace {
std::string tempPath(const std::string& name)
{
    return heliant::test::containerDir().toStdString() + "/" + name;
}
} // namespace

TEST(Exif, ReadsTheRecordFieldsOfAPhotograph)
{
    fixtures::ImageSpecFixture spec;
    spec.orientation = 3;
    // Rational tags are written as fraction text, so the reader has to divide: 1/125 becomes 0.008
    // s.
    spec.exif = {
        {"Exif.Image.Make", "NIKON CORPORATION"},
        {"Exif.Image.Model", "NIKON D800"},
        {"Exif.Photo.ExposureTime", "1/125"},
        {"Exif.Photo.FNumber", "8/1"},
        {"Exif.Photo.ISOSpeedRatings", "400"},
        {"Exif.Photo.ExposureBiasValue", "-2/1"},
        {"Exif.Photo.FocalLength", "50/1"},
        {"Exif.Photo.FocalLengthIn35mmFilm", "75"},
        {"Exif.Photo.DateTimeOriginal", "2018:03:05 14:07:59"},
        {"Exif.Photo.MeteringMode", "5"},
        {"Exif.Photo.LightSource", "10"},
        {"Exif.Photo.LensModel", "50mm f/1.8"},
        {"Exif.Photo.LensMake", "Nikon"},
        {"Exif.Photo.LensSpecification", "24/1 70/1 28/10 28/10"},
    };
    std::string path = fixtures::writeImage(tempPath("exif.jpg"), spec);
    // writeImage returns an empty path on failure; stopping here keeps a write error from looking
    // like a reader error.
    ASSERT_FALSE(path.empty());
    auto md = ImageReader::instance().readMetadata(path);
    ASSERT_TRUE(md);
    const auto& e = md->exif;
    EXPECT_EQ(e.width, 16);
    EXPECT_EQ(e.height, 12);
    EXPECT_EQ(e.orientation, 3);
    EXPECT_FLOAT_EQ(e.shutterSpeed, 1.f / 125.f);
    EXPECT_FLOAT_EQ(e.fNumber, 8.f);
    EXPECT_FLOAT_EQ(e.isoSpeed, 400.f);
    EXPECT_FLOAT_EQ(e.exposureBias, -2.f);
    EXPECT_FLOAT_EQ(e.focalLength, 50.f);
    EXPECT_FLOAT_EQ(e.focalLength35, 75.f);
    // The lens specification lists shortest and longest focal length first, then the f-numbers at
    // both; 24/1 and 70/1 are the two read here.
    EXPECT_FLOAT_EQ(e.minFocalLength, 24.f);
    EXPECT_FLOAT_EQ(e.maxFocalLength, 70.f);
    // Derived from f-number and exposure time: log2(8 * 8 * 125) = log2(8000) = 12.9658. The ISO
    // speed of 400 does not enter into it.
    EXPECT_NEAR(e.ev, 12.9658f, 1e-3f);
    // The aperture is in APEX units, 2 * log2(8) = 6, not the f-number itself.
    EXPECT_NEAR(e.aperture, 6.f, 1e-3f); // from the f-number when ApertureValue is absent
    EXPECT_EQ(e.meteringMode, 5);
    EXPECT_EQ(e.lightSource, 10);
    EXPECT_EQ(e.bitsPerSample, 8);
    EXPECT_EQ(e.dateTime, "2018:03:05 14:07:59");
    // The maker is shortened and recased, and its name is removed from the front of the model.
    EXPECT_EQ(e.cameraName, "Nikon");
    EXPECT_EQ(e.cameraModel, "D800");
    EXPECT_EQ(e.lensName, "50mm f/1.8");
    EXPECT_EQ(e.lensMaker, "Nikon");
    EXPECT_EQ(e.extension, "jpg");
    EXPECT_FALSE(e.isRaw);
    EXPECT_FALSE(e.isAppleCamera);

    auto block = ImageReader::instance().getBinaryExif(path);
    ASSERT_TRUE(block);
    // A TIFF header alone takes 8 bytes, so a larger block also holds data.
    ASSERT_GT(block->size(), 8u);
    // The block starts at the TIFF header, whose first two bytes give the byte order: II for
    // little endian, MM for big endian.
    EXPECT_TRUE(((*block)[0] == 'I' && (*block)[1] == 'I') || ((*block)[0] == 'M' && (*block)[1] == 'M'));
}

TEST(Exif, FileWithoutExifGivesTheUnknownValues)
{
    fixtures::ImageSpecFixture spec;
    spec.format = "png";
    std::string path = fixtures::writeImage(tempPath("plain.png"), spec);
    auto md = ImageReader::instance().readMetadata(path);
    ASSERT_TRUE(md);
    const auto& e = md->exif;
    // Unknown is -1 for these fields, which no real exposure time, focal length or ISO speed can
    // be.
    for (float v : {e.isoSpeed, e.shutterSpeed, e.fNumber, e.focalLength, e.focalLength35, e.ev, e.minFocalLength,
             e.maxFocalLength, e.minShutter, e.maxShutter})
        EXPECT_EQ(v, -1.f);
    // Aperture and orientation use 0 for unknown instead, so a test for -1 would miss them.
    EXPECT_EQ(e.aperture, 0.f);
    EXPECT_EQ(e.orientation, 0);
    EXPECT_EQ(e.meteringMode, -1);
    EXPECT_EQ(e.lightSource, -1);
    EXPECT_TRUE(e.cameraName.empty());
    EXPECT_TRUE(e.dateTime.empty());

    auto block = ImageReader::instance().getBinaryExif(path);
    // A readable file without Exif gives an empty block, whereas a missing file gives null;
    // callers can tell the two apart.
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->empty());
    EXPECT_FALSE(ImageReader::instance().getBinaryExif(tempPath("missing.png")));
}

TEST(Exif, CameraNamesAreNormalised)
{
    // The first two fields are written to the file, the last two are what the reader must return.
    struct Case {
        const char* make;
        const char* model;
        const char* name;
        const char* outModel;
    };
    // Canon repeats the maker in the model, Sony and Olympus need recasing, Olympus also loses its
    // company suffix, and Apple passes through unchanged.
    const Case cases[] = {
        {"Canon", "Canon EOS 5D Mark III", "Canon", "EOS 5D Mark III"},
        {"SONY", "ILCE-7M3", "Sony", "ILCE-7M3"},
        {"OLYMPUS IMAGING CORP.", "E-M5", "Olympus", "E-M5"},
        {"Apple", "iPhone 12", "Apple", "iPhone 12"},
    };
    for (const auto& c : cases) {
        fixtures::ImageSpecFixture spec;
        spec.exif = {{"Exif.Image.Make", c.make}, {"Exif.Image.Model", c.model}};
        // The first three letters of the maker differ between the cases, so each gets its own
        // file, such as Can.jpg.
        std::string path = fixtures::writeImage(tempPath(std::string(c.make).substr(0, 3) + ".jpg"), spec);
        auto md = ImageReader::instance().readMetadata(path);
        ASSERT_TRUE(md);
        EXPECT_EQ(md->exif.cameraName, c.name);
        EXPECT_EQ(md->exif.cameraModel, c.outModel);
        // The flag must be set for Apple and clear for the other makers.
        EXPECT_EQ(md->exif.isAppleCamera, std::string(c.name) == "Apple");
    }
}
