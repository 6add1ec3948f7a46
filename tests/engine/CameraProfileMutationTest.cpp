/*
 * Feeds broken pixels and damaged profiles through DngCameraProfile and checks that the code copes
 * or refuses with a reason. Damage enters at three points: in the pixels given to apply(), in
 * single fields that are then saved and loaded, and in the serialised bytes handed to fromBytes().
 * The tests build on mappedProfile(), whose filled tables give them something to damage and to
 * index. A profile that survives mutation must pass allFinite() and then develop a picture.
 */
#include "ImageFixtures.h"
#include "common/TestSupport.h"

#include "engine/io/CameraProfiles.h"
#include "engine/io/TiffStructure.h"

#include "platform/MutationSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace kord;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The tone curve is a flat list of x, y pairs, here (0, 0), (0.5, 0.6) and (1, 1), so index 2 is
// the middle point's x and index 3 its y. The damage cases below rely on this layout and on the
// tables being filled.
DngCameraProfile mappedProfile()
{
    DngCameraProfile p;
    p.profileName = "Mapped";
    p.uniqueCameraModel = "Testmaker Testcam 1";
    p.illuminant1 = 17;
    p.illuminant2 = 21;
    p.colorMatrix1 = {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570};
    p.colorMatrix2 = p.colorMatrix1;
    p.forwardMatrix1 = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
    // Three floats per entry: hue shift, saturation scale, value scale. A 6 x 3 x 1 map gets 18
    // entries, 54 floats, with shifts from -3 to 3 and saturation from 0.9 to 0.94, so
    // neighbouring entries differ.
    auto table = [](DngCameraProfile::HueSatMap& map, std::uint32_t hues, std::uint32_t sats, std::uint32_t vals) {
        map.hueDivisions = hues;
        map.satDivisions = sats;
        map.valDivisions = vals;
        map.data.clear();
        for (std::uint32_t i = 0; i < hues * sats * vals; ++i)
            map.data.insert(map.data.end(), {float(i % 7) - 3.f, 0.9f + 0.01f * float(i % 5), 1.f});
    };
    table(p.hueSatMap1, 6, 3, 1);
    table(p.hueSatMap2, 6, 3, 1);
    table(p.lookTable, 4, 2, 3);
    p.lookTable.srgbValueEncoding = true;
    p.toneCurve = {0.f, 0.f, 0.5f, 0.6f, 1.f, 1.f};
    return p;
}

std::string tempPath(const std::string& name)
{
    return heliant::test::containerDir().toStdString() + "/" + name;
}

QByteArray toQt(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

Bytes fromQt(const QByteArray& q)
{
    return Bytes(reinterpret_cast<const std::uint8_t*>(q.constData()),
        reinterpret_cast<const std::uint8_t*>(q.constData()) + q.size());
}

// A field with no elements passes, so a forwardMatrix2 left unset does not count as a failure.
bool allFinite(const DngCameraProfile& p)
{
    auto finite = [](const auto& v) {
        for (auto x : v)
            if (!std::isfinite(x))
                return false;
        return true;
    };
    return finite(p.colorMatrix1) && finite(p.colorMatrix2) && finite(p.forwardMatrix1) && finite(p.forwardMatrix2)
        && finite(p.hueSatMap1.data) && finite(p.hueSatMap2.data) && finite(p.lookTable.data) && finite(p.toneCurve)
        && std::isfinite(p.baselineExposureOffset);
}

} // namespace

// For the broken pixels the check is that apply() returns at all: a NaN or inf turned into a table
// index would read outside the data. The offset goes straight into the struct, so the range check
// in load() does not step in first. Two to the power 128 is the first whole power too large for a
// float.
TEST(CameraProfileMutation, NonFiniteAndHugePixelsNeverIndexOutsideTheTables)
{
    // A huge exposure offset overflows the gain to inf; NaN and inf pixels reach the maps.
    for (float offset : {0.f, 128.f, 1000.f}) {
        SCOPED_TRACE(offset);
        DngCameraProfile p = mappedProfile();
        p.baselineExposureOffset = offset;
        auto data = ImageDataRGB::create(6, 1, ImageDataColorProfileType::sRGB);
        data->at(0, 0) = {0.2f, 0.4f, 0.6f};
        data->at(1, 0) = {kNaN, 0.5f, 0.5f};
        data->at(2, 0) = {kInf, 0.f, 0.f};
        data->at(3, 0) = {kInf, kInf, kInf};
        data->at(4, 0) = {-kInf, kNaN, 1e30f};
        data->at(5, 0) = {1.f, 1.f, 1.f};
        p.apply(*data, 5000.f);
        if (offset == 0.f) {
            EXPECT_TRUE(std::isfinite(data->at(0, 0).r) && std::isfinite(data->at(0, 0).g) && std::isfinite(data->at(0, 0).b));
            EXPECT_TRUE(std::isfinite(data->at(5, 0).g));
        }
    }
}

// Each case damages a fresh profile, so faults do not add up. save() has to accept the bad value,
// or load() would never meet it; the refusal must then name both the path and the field.
TEST(CameraProfileMutation, ValuesOutOfRangeRefuseTheProfileNamingTheFile)
{
    struct Case {
        const char* name;
        std::function<void(DngCameraProfile&)> damage;
        const char* reason;
    };
    // In a map, data[3] is the hue shift of the second entry, data[5] its value scale, and data[1]
    // the saturation scale of the first.
    const Case cases[] = {
        {"exposure offset 200", [](DngCameraProfile& p) { p.baselineExposureOffset = 200.f; }, "BaselineExposureOffset"},
        {"exposure offset -40", [](DngCameraProfile& p) { p.baselineExposureOffset = -40.f; }, "BaselineExposureOffset"},
        {"NaN hue shift", [](DngCameraProfile& p) { p.hueSatMap1.data[3] = kNaN; }, "HueSatMapData1"},
        {"inf value scale", [](DngCameraProfile& p) { p.hueSatMap2.data[5] = kInf; }, "HueSatMapData2"},
        {"negative saturation scale", [](DngCameraProfile& p) { p.lookTable.data[1] = -2.f; }, "LookTableData"},
        {"hue shift of 1e39", [](DngCameraProfile& p) { p.lookTable.data[0] = float(1e39); }, "LookTableData"},
        {"tone curve above 1", [](DngCameraProfile& p) { p.toneCurve[3] = 5.f; }, "ProfileToneCurve"},
        {"NaN in the tone curve", [](DngCameraProfile& p) { p.toneCurve[2] = kNaN; }, "ProfileToneCurve"},
        {"matrix entry 1e5", [](DngCameraProfile& p) { p.forwardMatrix1[4] = 1e5; }, "ForwardMatrix1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngCameraProfile p = mappedProfile();
        c.damage(p);
        const std::string path = tempPath("damaged.dcp");
        ASSERT_TRUE(p.save(path));
        std::string error;
        EXPECT_FALSE(DngCameraProfile::load(path, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // A non-finite colour matrix stored as floats.
    TiffBuilder builder(0x4352);
    const int d = builder.addDirectory();
    builder.setAscii(d, 50708, "Testmaker Testcam 1");
    builder.setFloats(d, 50721, {1.f, 0.f, 0.f, 0.f, kNaN, 0.f, 0.f, 0.f, 1.f});
    std::string error;
    EXPECT_FALSE(DngCameraProfile::fromBytes(builder.build(), &error));
    EXPECT_NE(error.find("ColorMatrix1"), std::string::npos) << error;

    // The undamaged profile loads, every value as written.
    const std::string path = tempPath("good.dcp");
    // Shows that the refusals above come from the damage and not from something else in
    // mappedProfile().
    ASSERT_TRUE(mappedProfile().save(path));
    auto good = DngCameraProfile::load(path, &error);
    ASSERT_TRUE(good) << error;
    EXPECT_TRUE(good->hueSatMap1.isValid() && good->hueSatMap2.isValid() && good->lookTable.isValid());
    EXPECT_EQ(good->toneCurve.size(), 6u);
}

TEST(CameraProfileMutation, SeededMutationsEndInAProfileOrAReason)
{
    DngCameraProfile p = mappedProfile();
    p.baselineExposureOffset = 0.5f;
    const QByteArray original = toQt(p.toDcpBytes());
    // If the untouched bytes did not parse, refusals in the loop would say nothing about the
    // mutations.
    ASSERT_TRUE(DngCameraProfile::fromBytes(fromQt(original)));

    heliant::test::Mutator mutator(41);
    // Made once before the loop, so the limits cover the 400 mutations together, not one at a
    // time.
    const heliant::test::WorkBound bound(std::chrono::seconds(20), 256);
    // Refilled before each apply(), which works in place. Red reaches 31/8 = 3.875, green 7/4 =
    // 1.75 and blue 2, so the tables also meet values above 1.
    auto image = ImageDataRGB::create(32, 8, ImageDataColorProfileType::sRGB);
    int loaded = 0;
    for (int i = 0; i < 400; ++i) {
        const Bytes bytes = fromQt(mutator.mutate(original));
        std::string error;
        auto profile = DngCameraProfile::fromBytes(bytes, &error);
        if (profile) {
            ++loaded;
            EXPECT_TRUE(allFinite(*profile)) << "mutation " << i;
            EXPECT_LE(std::abs(profile->baselineExposureOffset), DngCameraProfile::kMaxExposureOffset) << "mutation " << i;
            // Whatever was read develops a picture without reading outside its tables.
            for (int y = 0; y < image->height(); ++y)
                for (int x = 0; x < image->width(); ++x)
                    image->at(x, y) = {float(x) / 8.f, float(y) / 4.f, float((x * y) % 5) / 2.f};
            profile->apply(*image, 4000.f);
        } else {
            EXPECT_FALSE(error.empty()) << "mutation " << i;
        }
        ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i;
        ASSERT_FALSE(bound.overMemory()) << "mutation " << i << ": " << bound.peakGrowthMiB() << " MiB";
    }
    // Without this the test would pass even if every mutation were refused and no surviving
    // profile were ever applied.
    EXPECT_GT(loaded, 0);
}
