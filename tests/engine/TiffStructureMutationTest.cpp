/*
 * Builds TIFF files in memory, some with absurd claims and some randomly changed, and checks that
 * parsing ends in directories or in an error message at a limited cost. Entries may point at the
 * same bytes, so a small file can ask for copies many times its own size, and the parser's budget
 * has to stop that. Time and memory are watched around the parsing, and one test shrinks the
 * process's address space until an allocation fails. The camera profile loader is given some of
 * the same files and has to refuse them with its own message.
 */
#include "engine/io/CameraProfiles.h"
#include "engine/io/TiffStructure.h"

#include "platform/MutationSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace kord;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, to match the II mark that chainOfWholeFileClaims writes. The bytes must already
// exist, as the vector is not grown.
void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// `directories` chained directories of `entries` entries each, every entry an UNDEFINED
// value claiming the file from byte 8 to its end.
Bytes chainOfWholeFileClaims(int directories, int entries, std::uint16_t magic)
{
    // A directory is a 2-byte entry count, 12 bytes per entry and the 4-byte offset of the next
    // directory. For 4096 entries that is 49,158 bytes, so four directories and the 8-byte header
    // make 196,640.
    const std::size_t dirBytes = 2 + 12 * std::size_t(entries) + 4;
    Bytes b(8 + dirBytes * std::size_t(directories), 0);
    b[0] = b[1] = 'I';
    put16(b, 2, magic);
    put32(b, 4, 8);
    for (int d = 0; d < directories; ++d) {
        const std::size_t at = 8 + dirBytes * std::size_t(d);
        put16(b, at, std::uint16_t(entries));
        for (int e = 0; e < entries; ++e) {
            // An entry holds tag, type, count and offset at bytes 0, 2, 4 and 8. Tags count up
            // from 1, so none repeats within a directory. UNDEFINED values are one byte each, so
            // the count is also the length, and from byte 8 it ends exactly at the end of the
            // file.
            const std::size_t p = at + 2 + 12 * std::size_t(e);
            put16(b, p, std::uint16_t(e + 1));
            put16(b, p + 2, TiffUndefined);
            put32(b, p + 4, std::uint32_t(b.size() - 8));
            put32(b, p + 8, 8);
        }
        // The next offset of the last directory is 0, which ends the chain.
        put32(b, at + dirBytes - 4, d + 1 < directories ? std::uint32_t(at + dirBytes) : 0);
    }
    return b;
}

QByteArray toQt(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

Bytes fromQt(const QByteArray& q)
{
    return Bytes(reinterpret_cast<const std::uint8_t*>(q.constData()),
        reinterpret_cast<const std::uint8_t*>(q.constData()) + q.size());
}

} // namespace

TEST(TiffStructureMutation, ChainedDirectoriesClaimingTheWholeFileAreRefusedCheaply)
{
    // 4 directories make a 197 KB file, 64 (the most read) a 3 MB one: 16 384 and 262 144
    // entries that each claim nearly all of it.
    for (int directories : {4, 64}) {
        SCOPED_TRACE(directories);
        const Bytes bytes = chainOfWholeFileClaims(directories, 4096, 0x4352);
        // The bound is made after the file, so building the file does not count against it.
        // Copying each claim would take about 16,384 * 197 KB = 3.2 GB for the smaller file alone.
        const heliant::test::WorkBound bound(std::chrono::seconds(5), 64);
        TiffFile tiff;
        EXPECT_FALSE(tiff.parse(bytes, {0x4352}));
        // A refusal leaves no directories behind, not even ones read before it.
        EXPECT_TRUE(tiff.directories.empty());
        EXPECT_NE(tiff.error.find("larger than the file"), std::string::npos) << tiff.error;
        std::string error;
        EXPECT_FALSE(DngCameraProfile::fromBytes(bytes, &error));
        EXPECT_NE(error.find("not a camera profile"), std::string::npos) << error;
        EXPECT_FALSE(bound.pastDeadline());
        EXPECT_FALSE(bound.overMemory()) << bound.peakGrowthMiB() << " MiB";
    }
}

TEST(TiffStructureMutation, EntriesCopyTheirDeclaredExtentAndMaySharePlainly)
{
    // Three entries over the same bytes stay within the budget; each copies its own count.
    Bytes bytes = chainOfWholeFileClaims(1, 3, 42);
    put32(bytes, 8 + 2 + 12 + 4, 5); // the second entry: 5 bytes from byte 8
    TiffFile tiff;
    ASSERT_TRUE(tiff.parse(bytes, {42})) << tiff.error;
    ASSERT_EQ(tiff.directories.size(), 1u);
    // The file has 8 + 2 + 3 * 12 + 4 = 50 bytes, so the first entry copies 42 of them, including
    // the 5 that the second entry copies too.
    EXPECT_EQ(tiff.directories[0].at(1).bytes.size(), bytes.size() - 8);
    EXPECT_EQ(tiff.directories[0].at(2).bytes.size(), 5u);
    EXPECT_EQ(tiff.directories[0].at(2).count, 5u);
    EXPECT_TRUE(tiff.error.empty());

    // A value running past the end of the file ends the directory; nothing is read outside.
    put32(bytes, 8 + 2 + 4, std::uint32_t(bytes.size()));
    // A length of 50 from byte 8 would end at 58, 8 bytes past the end. The same object is parsed
    // again, so the error has to be set after an earlier success.
    EXPECT_FALSE(tiff.parse(bytes, {42}));
    EXPECT_FALSE(tiff.error.empty());
}

TEST(TiffStructureMutation, AllocationFailureIsARefusal)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // Four entries over a 24 MB file fit the budget but not an address space that has only
    // 48 MB to spare.
    Bytes bytes = chainOfWholeFileClaims(1, 4, 0x4352);
    bytes.resize(24u << 20);
    // The counts were written for the small file and have to be set again after it has grown. Each
    // entry then asks for nearly 24 MiB, about 96 in all, twice the room that will be left.
    for (int e = 0; e < 4; ++e)
        put32(bytes, 8 + 2 + 12 * std::size_t(e) + 4, std::uint32_t(bytes.size() - 8));
    long pages = 0;
    // The first number in statm is the total virtual size in pages, which is the quantity
    // RLIMIT_AS limits.
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    // Only the soft limit is lowered, since a process may raise it back up to the hard limit
    // without privileges.
    tight.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (48u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    std::string error;
    const bool loaded = bool(DngCameraProfile::fromBytes(bytes, &error));
    // The limit goes back before the checks: it holds for the whole process, and a failing check
    // needs memory for its message.
    setrlimit(RLIMIT_AS, &old);
    EXPECT_FALSE(loaded);
    EXPECT_NE(error.find("out of memory"), std::string::npos) << error;
#endif
}

TEST(TiffStructureMutation, SeededMutationsEndInAnAnswerOrAReason)
{
    // A directory with values of every type, a child directory and a second chained one.
    TiffBuilder builder(42);
    const int main = builder.addDirectory();
    const int child = builder.addDirectory();
    const int second = builder.addDirectory();
    builder.setShorts(main, 256, {64});
    builder.setLongs(main, 257, {48, 7, 9});
    builder.setAscii(main, 271, "Testmaker");
    builder.setRationals(main, 282, {300.0, 0.5}, false);
    builder.setRationals(main, 50721, {1.5, -0.25, 0.1, 0.2, 0.9, -0.1, 0, 0.01, 1.1}, true);
    builder.setFloats(main, 50940, {0.f, 0.f, 0.5f, 0.6f, 1.f, 1.f});
    builder.setBytes(main, 50706, TiffByte, {1, 4, 0, 0});
    builder.setData(main, 273, 279, Bytes(300, 0x5a));
    builder.setChild(main, 330, child);
    builder.setShorts(child, 259, {1});
    builder.setBytes(child, 700, TiffUndefined, Bytes(120, 0x3c));
    builder.setShorts(second, 256, {8});
    const QByteArray original = toQt(builder.build());

    heliant::test::Mutator mutator(31);
    const heliant::test::WorkBound bound(std::chrono::seconds(20), 256);
    int parsed = 0;
    for (int i = 0; i < 400; ++i) {
        const Bytes bytes = fromQt(mutator.mutate(original));
        TiffFile tiff;
        const bool ok = tiff.parse(bytes, {42});
        if (ok) {
            ++parsed;
            EXPECT_TRUE(tiff.error.empty()) << "mutation " << i;
            // Entries that overlap are each copied, so their sum can exceed the file; it may reach
            // kBudgetFactor times the file plus 64 KiB. The loop also decodes each entry with
            // numbers(), whatever type and count the mutation left it, and drops the result.
            std::size_t copied = 0;
            for (const auto& dir : tiff.directories)
                for (const auto& [tag, entry] : dir) {
                    // The copy has to match the declared type and count exactly: three LONGs, for
                    // example, make 12 bytes.
                    EXPECT_EQ(entry.bytes.size(), tiffTypeSize(entry.type) * entry.count) << "mutation " << i;
                    copied += entry.bytes.size();
                    (void)entry.numbers(tiff.littleEndian);
                }
            EXPECT_LE(copied, bytes.size() * TiffFile::kBudgetFactor + (64u << 10)) << "mutation " << i;
        } else {
            EXPECT_FALSE(tiff.error.empty()) << "mutation " << i;
            EXPECT_TRUE(tiff.directories.empty()) << "mutation " << i;
        }
        ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i;
        ASSERT_FALSE(bound.overMemory()) << "mutation " << i << ": " << bound.peakGrowthMiB() << " MiB";
    }
    // Some mutations must still parse, or the checks on entries and budget would never have run.
    EXPECT_GT(parsed, 0);
}
