/*
 * Feeds LUT files of four text kinds, written on the spot, to the reader and checks that they end
 * in a finite, well-formed table or in a refusal with a message. The text builders mostly take the
 * declared size as a string, apart from the number of points written, so a header can disagree
 * with its data. One test plants chosen bad values and goes through files on disk. The other
 * parses randomly changed bytes in memory, under limits on time and memory. Accepted tables go
 * through finiteAndSane in both.
 */
#include "engine/io/LutFiles.h"

#include "platform/MutationSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

using namespace kord;

namespace {

// A warm look of `n` points a side as each of the four kinds writes it.
float warm(int i, int n, int channel) { return std::pow(float(i) / float(n - 1), 0.9f + 0.1f * float(channel)); }

// Red runs fastest in the rows, then green, then blue. n must be at least 2, as warm divides by n
// - 1. With n = 3 the middle point is 0.536 in red, 0.5 in green and 0.467 in blue.
std::string cubeText(int n, const std::string& size)
{
    std::ostringstream s;
    s << "TITLE \"Warm\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE " << size << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                s << warm(r, n, 0) << " " << warm(g, n, 1) << " " << warm(b, n, 2) << "\n";
    return s.str();
}

// Blue runs fastest here, the reverse of cubeText. All numbers are whole: grid positions from 0 to
// 1023, so n = 3 writes 0 511 1023, and colours from 0 to 4095 with the fraction cut off.
std::string threeDLText(int n)
{
    std::ostringstream s;
    s << "3DMESH\nMesh 2 12\n";
    for (int i = 0; i < n; ++i)
        s << i * 1023 / (n - 1) << (i + 1 < n ? " " : "\n");
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b)
                s << int(warm(r, n, 0) * 4095) << " " << int(warm(g, n, 1) * 4095) << " " << int(warm(b, n, 2) * 4095) << "\n";
    return s.str();
}

// Each channel gets a three-point shaper that takes 0.5 to 0.45, so the reader has shaper tables
// to fill as well as the cube.
std::string cspText(int n, const std::string& size)
{
    std::ostringstream s;
    s << "CSPLUTV100\n3D\n\nBEGIN_METADATA\nwarm\nEND_METADATA\n";
    for (int c = 0; c < 3; ++c)
        s << "3\n0.0 0.5 1.0\n0.0 0.45 1.0\n";
    s << size << " " << size << " " << size << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                s << warm(r, n, 0) << " " << warm(g, n, 1) << " " << warm(b, n, 2) << "\n";
    return s.str();
}

// A first of 0 or more replaces the very first value of the table, which lets a test plant
// infinity or a huge number; the default -1 leaves the table alone.
std::string lookText(int n, const std::string& size, float first = -1.f)
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" ?>\n<look>\n  <LUT>\n    <size>\"" << size << "\"</size>\n    <data>\"";
    char hex[9];
    bool firstValue = true;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < 3; ++c) {
                    float f = warm(c == 0 ? r : c == 1 ? g
                                                       : b,
                        n, c);
                    if (firstValue && first >= 0.f)
                        f = first;
                    firstValue = false;
                    std::uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    // The bytes are written lowest first: 1.0 has the bits 3F800000 and becomes
                    // 0000803F. Eight digits and the terminating null fill hex exactly.
                    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff,
                        bits >> 24);
                    s << hex;
                }
    s << "\"\n    </data>\n  </LUT>\n</look>\n";
    return s.str();
}

std::string writeFile(const std::string& name, const std::string& text)
{
    const auto dir = std::filesystem::temp_directory_path() / "lut-files";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // reader gets its path. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

bool finiteAndSane(const LutFile& lut)
{
    auto ok = [](float v) { return std::isfinite(v) && std::abs(v) <= 1e6f; };
    // The size range is tested before the product, which is formed in std::size_t, so a wild size
    // cannot overflow into a match with the table's length.
    if (lut.size < 2 || lut.size > LutFile::kMaxSize || lut.cube.size() != std::size_t(lut.size) * lut.size * lut.size)
        return false;
    for (const auto& p : lut.cube)
        if (!ok(p.r) || !ok(p.g) || !ok(p.b))
            return false;
    for (int c = 0; c < 3; ++c) {
        // Every shaper input needs an output. Two empty lists pass, as for a file without a
        // shaper.
        if (lut.shaperIn[c].size() != lut.shaperOut[c].size())
            return false;
        for (std::size_t k = 0; k < lut.shaperIn[c].size(); ++k)
            if (!ok(lut.shaperIn[c][k]) || !ok(lut.shaperOut[c][k]))
                return false;
    }
    return ok(lut.domainMin.r) && ok(lut.domainMax.r);
}

} // namespace

TEST(LutFileMutation, SizesThatAreNotWholeAndAbsurdValuesAreRefused)
{
    std::string hugeCube = cubeText(2, "2");
    // The leading line break keeps the match off the DOMAIN_MIN line and on the first table row,
    // and + 1 steps over it. 1e39 fits a double but exceeds the largest float, about 3.4e38.
    hugeCube.replace(hugeCube.find("\n0 0 0\n") + 1, 5, "1e39 0 0");
    std::string infCube = cubeText(2, "2");
    infCube.replace(infCube.find("\n0 0 0\n") + 1, 5, "0 inf 0");
    std::string hugeDomain = cubeText(2, "2");
    hugeDomain.replace(hugeDomain.find("DOMAIN_MAX 1 1 1"), 16, "DOMAIN_MAX 1 1e39 1");
    std::string hugeCsp = cspText(2, "2");
    hugeCsp.replace(hugeCsp.find("0.0 0.45 1.0"), 12, "0.0 0.45 1e39");
    std::string fractionalMesh = threeDLText(2);
    fractionalMesh.replace(fractionalMesh.find("Mesh 2 12"), 9, "Mesh 2 11.5");
    const std::pair<const char*, std::string> cases[] = {
        {"size.cube", cubeText(2, "2.9")},
        {"size1d.cube", "LUT_1D_SIZE 2.5\n0 0 0\n1 1 1\n"},
        {"value.cube", hugeCube},
        {"inf.cube", infCube},
        {"domain.cube", hugeDomain},
        {"mesh.3dl", fractionalMesh},
        {"big.3dl", "0 1023\n" + std::string("0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n") + "1e39 0 0\n"},
        {"size.csp", cspText(2, "2.9")},
        {"value.csp", hugeCsp},
        {"size.look", lookText(2, "2.9")},
        {"inf.look", lookText(2, "2", std::numeric_limits<float>::infinity())},
        {"big.look", lookText(2, "2", 3e7f)},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::string path = writeFile(name, text);
        LutFile lut;
        std::string error;
        EXPECT_FALSE(readLutFile(path, lut, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    // The same files with whole sizes and ordinary values are read.
    const std::pair<const char*, std::string> good[] = {
        {"good.cube", cubeText(3, "3")},
        {"good.3dl", threeDLText(3)},
        {"good.csp", cspText(3, "3")},
        {"good.look", lookText(3, "3")},
        {"spaced.look", lookText(3, " 3 ")},
    };
    for (const auto& [name, text] : good) {
        SCOPED_TRACE(name);
        LutFile lut;
        std::string error;
        EXPECT_TRUE(readLutFile(writeFile(name, text), lut, error)) << error;
        EXPECT_EQ(lut.size, 3);
        EXPECT_TRUE(finiteAndSane(lut));
    }
}

TEST(LutFileMutation, SeededMutationsOfEveryKindEndInATableOrAReason)
{
    const std::pair<const char*, std::string> originals[] = {
        {"cube", cubeText(3, "3")},
        {"3dl", threeDLText(3)},
        {"csp", cspText(3, "3")},
        {"look", lookText(3, "3")},
    };
    // The seeds are fixed, 51 to 54 over the four kinds, and failures name the kind and the
    // mutation number, so a failing input can be found again.
    std::uint32_t seed = 51;
    // One bound covers all four kinds, 1200 mutations together.
    const heliant::test::WorkBound bound(std::chrono::seconds(20), 256);
    for (const auto& [kind, text] : originals) {
        SCOPED_TRACE(kind);
        heliant::test::Mutator mutator(seed++);
        const QByteArray original = QByteArray::fromStdString(text);
        int parsed = 0;
        for (int i = 0; i < 300; ++i) {
            const std::string bytes = mutator.mutate(original).toStdString();
            // Table and message start empty for each mutation, so nothing left from the previous
            // one can satisfy the checks.
            LutFile lut;
            std::string error;
            if (parseLutFile(bytes, kind, lut, error)) {
                ++parsed;
                EXPECT_TRUE(finiteAndSane(lut)) << "mutation " << i;
            } else {
                EXPECT_FALSE(error.empty()) << "mutation " << i;
            }
            ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i;
            ASSERT_FALSE(bound.overMemory()) << "mutation " << i << ": " << bound.peakGrowthMiB() << " MiB";
        }
        // At least one mutation of each kind has to be accepted, or the check of the table would
        // never have run for it.
        EXPECT_GT(parsed, 0);
    }
}
