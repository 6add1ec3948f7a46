/*
 * Checks loading and applying colour lookup tables. Small writers produce the same identity table
 * as .cube, .3dl, .csp and .look text, which goes through a temporary file into LUT3D::load and
 * into an effect rendered over a test picture. Other cases parse a table directly to check
 * interpolation per colour and per batch, feed in damaged files that must give a named error and
 * an untouched picture, and mix an inverting table by amount.
 */
#include "EngineTestImages.h"

#include "engine/effects/LUT.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kord;
using namespace kord::test;

namespace {

std::string write(const std::string& name, const std::string& text)
{
    // The shared test main gives every test its own TMPDIR.
    const auto dir = std::filesystem::temp_directory_path() / "luts";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Red changes fastest, then green, then blue. n must be at least 2, since n - 1 is the divisor;
// the same holds for the other writers.
std::string identityCube(int n)
{
    std::ostringstream s;
    s << "# identity\nTITLE \"Identity\"\nLUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                s << float(r) / (n - 1) << " " << float(g) / (n - 1) << " " << float(b) / (n - 1) << "\n";
    return s.str();
}

// Unlike the other formats, blue changes fastest here. The first line lists the n input positions
// on a 0 to 1023 scale, and the entries run from 0 to 4095. Integer division rounds down: with n =
// 17, step 1 gives 4095 / 16 = 255, or 0.0623 instead of 0.0625, which the identity test's
// tolerance has to absorb.
std::string identity3dl(int n)
{
    std::ostringstream s;
    for (int i = 0; i < n; ++i)
        s << i * 1023 / (n - 1) << (i + 1 < n ? " " : "\n");
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b)
                s << r * 4095 / (n - 1) << " " << g * 4095 / (n - 1) << " " << b * 4095 / (n - 1) << "\n";
    return s.str();
}

std::string identityCsp(int n)
{
    std::ostringstream s;
    s << "CSPLUTV100\n3D\n\nBEGIN_METADATA\nidentity\nEND_METADATA\n";
    // Each channel gets a two-point curve from 0..1 to 0..1, so the shaping stage before the table
    // changes nothing.
    for (int c = 0; c < 3; ++c)
        s << "2\n0.0 1.0\n0.0 1.0\n";
    s << n << " " << n << " " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                s << float(r) / (n - 1) << " " << float(g) / (n - 1) << " " << float(b) / (n - 1) << "\n";
    return s.str();
}

std::string identityLook(int n)
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" ?>\n<look>\n  <shaders></shaders>\n  <LUT>\n    <size>\"" << n << "\"</size>\n    <data>\"";
    char hex[9];
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                for (int v : {r, g, b}) {
                    // Each value is written as the hex of its float bytes, lowest byte first: 1.0
                    // has the bits 3F800000 and becomes 0000803F. The buffer holds these eight
                    // digits and the terminator.
                    const float f = float(v) / (n - 1);
                    std::uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff, bits >> 24);
                    s << hex;
                }
    s << "\"\n    </data>\n  </LUT>\n</look>\n";
    return s.str();
}

Effect::Ptr lutEffect(const std::string& path, float amount = 100.f)
{
    auto effect = EffectFactory::instance().makeEffectWithID(LUTMappingEffectID);
    // This is a copy of the parameters, so the edits below reach the effect only through
    // setParameters.
    auto p = effect->getCurrentParameters();
    p[std::size_t(effect->parameterIndex("Texture"))].setOptionalData(path);
    p[std::size_t(effect->parameterIndex("Amount"))].setValue(amount);
    effect->setParameters(p);
    return effect;
}

} // namespace

TEST(LUT, IdentityFilesOfEveryKindAreIdentity)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"identity.cube", identityCube(17)},
        {"identity.3dl", identity3dl(17)},
        {"identity.csp", identityCsp(9)},
        {"identity.look", identityLook(8)},
        {"upper.CUBE", identityCube(2)},
    };
    auto picture = makePattern(40, 30); // values up to about 1.5: above 1 keeps ratios
    for (const auto& [name, text] : files) {
        const std::string path = write(name, text);
        std::string error;
        ASSERT_TRUE(LUT3D::load(path, error)) << name << ": " << error;
        auto effect = lutEffect(path);
        // A loaded table counts as an effect even if its values change nothing; isIdentity does
        // not look into the entries.
        EXPECT_FALSE(effect->isIdentity()) << name;
        // Tolerance: a quarter of an 8-bit level (the encoding tables and 12-bit .3dl values).
        auto diff = compareImages(*renderEffect(*effect, picture), *picture, 1e-3f);
        EXPECT_LT(diff.max, 1e-3f) << name << " " << diff.describe();
    }
}

TEST(LUT, TetrahedralInterpolationIsExactForLinearTables)
{
    // A channel swap with a gain is linear in each tetrahedron: exact between grid points.
    std::ostringstream s;
    s << "LUT_3D_SIZE 3\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    for (int b = 0; b < 3; ++b)
        for (int g = 0; g < 3; ++g)
            for (int r = 0; r < 3; ++r)
                s << b / 2.f << " " << r / 2.f * 0.5f << " " << g / 2.f << "\n";
    std::string error;
    auto lut = LUT3D::parse(s.str(), "cube", error);
    ASSERT_TRUE(lut) << error;
    for (PixelRGBf in : {PixelRGBf {0.1f, 0.7f, 0.3f}, PixelRGBf {0.9f, 0.2f, 0.55f}, PixelRGBf {1.f, 1.f, 0.f}}) {
        const PixelRGBf out = (*lut)(in);
        EXPECT_NEAR(out.r, in.b, 1e-6f);
        EXPECT_NEAR(out.g, in.r * 0.5f, 1e-6f);
        EXPECT_NEAR(out.b, in.g, 1e-6f);
    }
    // A whole batch: every pixel keeps its own place and channels.
    effects::PixelBatch batch;
    std::vector<PixelRGBf> pixels(effects::kBatch);
    // The channels step differently, so swapped pixels or channels show up: pixel 1 is (1, 37, 11)
    // / 63 and must come out as (11, 0.5, 37) / 63.
    for (int i = 0; i < effects::kBatch; ++i)
        pixels[std::size_t(i)] = {float(i) / 63.f, float((i * 37) % 64) / 63.f, float((i * 11) % 64) / 63.f};
    batch.load(pixels.data(), effects::kBatch);
    // The batch is overwritten in place, which is why the expected values below come from pixels.
    lut->map(batch);
    for (int i = 0; i < effects::kBatch; ++i) {
        const PixelRGBf in = pixels[std::size_t(i)];
        EXPECT_NEAR(batch.r[i], in.b, 1e-6f) << "pixel " << i;
        EXPECT_NEAR(batch.g[i], in.r * 0.5f, 1e-6f) << "pixel " << i;
        EXPECT_NEAR(batch.b[i], in.g, 1e-6f) << "pixel " << i;
    }
}

TEST(LUT, DamagedFilesAreClearErrorsAndLeaveThePictureAlone)
{
    // The cases break different things: too few rows (size 4 needs 64), no size, an absurd size,
    // words for numbers, incomplete tables, bad hex digits, an empty file and an extension that is
    // no table format.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"short.cube", "LUT_3D_SIZE 4\n0 0 0\n1 1 1\n"},
        {"nosize.cube", "0 0 0\n"},
        {"huge.cube", "LUT_3D_SIZE 100000\n"},
        {"text.cube", "LUT_3D_SIZE 2\n0 0 zero\n"},
        {"nan.cube", "LUT_3D_SIZE 2\n" + std::string(8, 'x')},
        {"bad.3dl", "0 512 1023\n1 2\n"},
        {"bad.csp", "CSPLUTV100\n3D\n2\n0 1\n"},
        {"bad.look", "<look><LUT><size>\"2\"</size><data>\"00ZZ\"</data></LUT></look>"},
        {"empty.look", ""},
        {"image.png", "\x89PNG"},
    };
    auto picture = makePattern(16, 12);
    for (const auto& [name, text] : cases) {
        const std::string path = write(name, text);
        std::string error;
        EXPECT_FALSE(LUT3D::load(path, error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << name << ": " << error;
        auto effect = std::static_pointer_cast<LUTMappingEffect>(lutEffect(path));
        EXPECT_TRUE(effect->isIdentity()) << name;
        std::string reason;
        EXPECT_FALSE(effect->lut(&reason));
        EXPECT_FALSE(reason.empty()) << name;
        // Compared with exactly 0, not a tolerance: after a failed load the picture must pass
        // through unchanged.
        EXPECT_EQ(compareImages(*renderEffect(*effect, picture), *picture).max, 0.f) << name;
    }
    std::string error;
    EXPECT_FALSE(LUT3D::load("/no/such/file.cube", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(LUT, AmountMixesTheLook)
{
    // A LUT that inverts: at 50 % mid grey stays, black goes to the middle.
    std::ostringstream s;
    // Two points per axis are enough, because inversion is linear between the corners.
    s << "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                s << 1 - r << " " << 1 - g << " " << 1 - b << "\n";
    const std::string path = write("invert.cube", s.str());
    auto full = renderEffect(*lutEffect(path), makeFlat(1, 1, {0.f, 1.f, 0.f}));
    EXPECT_NEAR(full->at(0, 0).r, 1.f, 1e-4f);
    EXPECT_NEAR(full->at(0, 0).g, 0.f, 1e-4f);
    // Halfway between the input (0, 1, 0) and its inverse (1, 0, 1), red and green both land on
    // 0.5.
    auto half = renderEffect(*lutEffect(path, 50.f), makeFlat(1, 1, {0.f, 1.f, 0.f}));
    EXPECT_NEAR(half->at(0, 0).r, 0.5f, 1e-4f);
    EXPECT_NEAR(half->at(0, 0).g, 0.5f, 1e-4f);
}
