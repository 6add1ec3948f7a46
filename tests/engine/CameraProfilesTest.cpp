/*
 * Takes small camera profiles through their normal life: found by camera name, saved and loaded,
 * applied to pixels, and extracted from a DNG. sampleProfile() is the common starting point, and
 * its tables are neutral so that a test can change one thing and see its effect alone. The name
 * test swaps the engine's context through kordInit() and has to put the default back at the end.
 * Files go under fixed names in the test's container folder, so a repeated name overwrites the
 * earlier file.
 */
#include "ImageFixtures.h"
#include "common/TestSupport.h"

#include "engine/Kord.h"
#include "engine/io/CameraProfiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kord;

namespace {
std::string tempPath(const std::string& name)
{
    return heliant::test::containerDir().toStdString() + "/" + name;
}

// The map shifts no hue and scales by 1, and the tone curve is the straight line from (0, 0) to
// (1, 1), so only the matrices act on a colour. The colour test below depends on that.
DngCameraProfile sampleProfile()
{
    DngCameraProfile p;
    p.profileName = "Test Look";
    p.uniqueCameraModel = "Testmaker Testcam 1";
    p.illuminant1 = 17;
    p.illuminant2 = 21;
    p.colorMatrix1 = {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570};
    p.colorMatrix2 = p.colorMatrix1;
    p.forwardMatrix1 = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
    p.hueSatMap1.hueDivisions = 6;
    p.hueSatMap1.satDivisions = 2;
    p.hueSatMap1.valDivisions = 1;
    p.hueSatMap1.data.assign(6 * 2 * 3, 0.f);
    // Steps over triples of hue shift, saturation scale and value scale: 6 x 2 x 1 entries make 36
    // floats. The zero from assign() is right for the shift, but as a scale it would wipe out the
    // colour.
    for (std::size_t i = 0; i < p.hueSatMap1.data.size(); i += 3) {
        p.hueSatMap1.data[i + 1] = 1.f;
        p.hueSatMap1.data[i + 2] = 1.f;
    }
    p.toneCurve = {0.f, 0.f, 1.f, 1.f};
    return p;
}
} // namespace

TEST(CameraProfiles, NamesAreCanonicalAndKnowTheirOtherNames)
{
    std::string name = "Canon EOS Rebel T3i!";
    CamerasProfiles::canonizeName(name);
    EXPECT_EQ(name, "canoneosrebelt3i");
    // The name asked for comes first, spelled as it was passed. An unknown camera therefore gives
    // a list of one, and an empty name an empty list.
    auto names = CamerasProfiles::getAlsoKnownAsNames("canon eos 600d");
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "canon eos 600d");
    EXPECT_NE(std::find(names.begin(), names.end(), "Canon EOS Kiss X5"), names.end());
    EXPECT_EQ(CamerasProfiles::getAlsoKnownAsNames("Unknown Cam").size(), 1u);
    EXPECT_TRUE(CamerasProfiles::getAlsoKnownAsNames("").empty());

    // The context's list adds names of its own.
    std::string plist = tempPath("CamerasProfiles.plist");
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Testmaker Testcam 1</key>"
                      "<array><string>Testmaker TC-1</string></array></dict></plist>";
    // Written before kordInit(), so the list is in place whenever the engine comes to read it.
    fixtures::writeBytes(plist, std::vector<std::uint8_t>(xml.begin(), xml.end()));
    SKordContext ctx;
    ctx.cameraProfilesPaths.profilesList = plist;
    ctx.cameraProfilesPaths.bundledProfiles = tempPath("CameraProfiles");
    ctx.cameraProfilesPaths.userProfiles = tempPath("absent-folder");
    kordInit(ctx);
    auto more = CamerasProfiles::getAlsoKnownAsNames("testmaker testcam 1");
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1], "Testmaker TC-1");

    // A profile in the bundled folder is found under the camera's other name; the missing
    // user folder is fine.
    std::filesystem::create_directories(ctx.cameraProfilesPaths.bundledProfiles);
    // The file name says nothing of the camera, so the match has to come from the model stored
    // inside, reached from the alias back to the listed name. The upper-case extension must be
    // accepted too.
    ASSERT_TRUE(sampleProfile().save(ctx.cameraProfilesPaths.bundledProfiles + "/Test.DCP"));
    auto found = CamerasProfiles::profilePathsForCamera("Testmaker TC-1");
    ASSERT_EQ(found.size(), 1u);
    // The context outlives this test; later ones would otherwise keep looking in its folders.
    SKordContext defaults;
    kordInit(defaults); // back to the default context
}

TEST(CameraProfiles, DcpRoundTripsAndDamagedFilesAreRefused)
{
    std::string path = tempPath("look.dcp");
    ASSERT_TRUE(sampleProfile().save(path));
    auto loaded = DngCameraProfile::load(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->profileName, "Test Look");
    EXPECT_EQ(loaded->uniqueCameraModel, "Testmaker Testcam 1");
    EXPECT_EQ(loaded->illuminant2, 21);
    ASSERT_EQ(loaded->forwardMatrix1.size(), 9u);
    EXPECT_NEAR(loaded->forwardMatrix1[1], 0.3851, 1e-4);
    EXPECT_TRUE(loaded->hueSatMap1.isValid());
    EXPECT_EQ(loaded->toneCurve.size(), 4u);

    auto bytes = fixtures::readBytes(path);
    // An empty file, one that ends a byte short of the 8-byte TIFF header, and one whose beginning
    // is whole but whose second half is gone.
    for (std::size_t cut : {std::size_t(0), std::size_t(7), bytes.size() / 2}) {
        std::string damaged = tempPath("damaged.dcp");
        fixtures::writeBytes(damaged, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_FALSE(DngCameraProfile::load(damaged)) << cut;
    }
    // A hue/sat map whose dimensions disagree with its data is dropped, not read past.
    DngCameraProfile bad = sampleProfile();
    // 90 x 2 x 1 entries would need 540 floats, while the data still holds 36.
    bad.hueSatMap1.hueDivisions = 90;
    EXPECT_FALSE(bad.hueSatMap1.isValid());
}

TEST(CameraProfiles, ApplyingAProfileMapsCameraColourToSrgb)
{
    // The sample's forward matrix is sRGB's own: camera sRGB comes out unchanged.
    auto data = ImageDataRGB::create(2, 1, ImageDataColorProfileType::sRGB);
    data->at(0, 0) = {0.2f, 0.4f, 0.6f};
    data->at(1, 0) = {1.f, 1.f, 1.f};
    sampleProfile().apply(*data, 6500.f);
    EXPECT_NEAR(data->at(0, 0).r, 0.2f, 0.01f);
    EXPECT_NEAR(data->at(0, 0).g, 0.4f, 0.01f);
    EXPECT_NEAR(data->at(0, 0).b, 0.6f, 0.01f);
    EXPECT_NEAR(data->at(1, 0).g, 1.f, 0.01f);

    // A saturation-halving map pulls a colour towards grey.
    DngCameraProfile desat = sampleProfile();
    for (std::size_t i = 0; i < desat.hueSatMap1.data.size(); i += 3)
        desat.hueSatMap1.data[i + 1] = 0.5f;
    // The first apply() wrote into this pixel, so it is set again. Blue minus red starts at 0.4;
    // half the saturation brings it to roughly 0.2, and the limit of 0.3 leaves room for the
    // conversions.
    data->at(0, 0) = {0.2f, 0.4f, 0.6f};
    desat.apply(*data, 6500.f);
    EXPECT_LT(data->at(0, 0).b - data->at(0, 0).r, 0.3f);
}

TEST(CameraProfiles, ProfileEmbeddedInADngIsExtracted)
{
    fixtures::DngFixture dng;
    dng.forwardMatrix = true;
    dng.toneCurve = true;
    std::string path = tempPath("profile.dng");
    ASSERT_TRUE(fixtures::writeDng(path, dng));
    std::string dcp = tempPath("extracted.dcp");
    // The result is written as a profile file and read back with load(), so the checks below cover
    // both the extraction and the file it leaves.
    ASSERT_TRUE(extractDngCameraProfile(path, dcp));
    auto profile = DngCameraProfile::load(dcp);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->profileName, "Embedded Test Profile");
    EXPECT_EQ(profile->uniqueCameraModel, "Testmaker Testcam 1");
    EXPECT_EQ(profile->illuminant1, 21);
    EXPECT_NEAR(profile->colorMatrix1[0], 3.2406, 1e-4);
    EXPECT_EQ(profile->forwardMatrix1.size(), 9u);
    EXPECT_EQ(profile->toneCurve.size(), 6u);

    fixtures::ImageSpecFixture spec;
    std::string jpeg = fixtures::writeImage(tempPath("no-profile.jpg"), spec);
    EXPECT_FALSE(extractDngCameraProfile(jpeg, tempPath("none.dcp")));
    // A refused extraction must not leave an empty or partial file behind. This is checked before
    // the next call, which uses the same output path.
    EXPECT_FALSE(std::filesystem::exists(tempPath("none.dcp")));
    EXPECT_FALSE(extractDngCameraProfile(tempPath("missing.dng"), tempPath("none.dcp")));
}
