#pragma once

// Reading and writing the tag directories of TIFF-structured files (DNG, DCP camera
// profiles). Bounds-checked: a damaged file gives false, never a read outside the bytes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kord {

enum TiffType : std::uint16_t {
    TiffByte = 1,
    TiffAscii = 2,
    TiffShort = 3,
    TiffLong = 4,
    TiffRational = 5,
    TiffSByte = 6,
    TiffUndefined = 7,
    TiffSShort = 8,
    TiffSLong = 9,
    TiffSRational = 10,
    TiffFloat = 11,
    TiffDouble = 12,
};

struct TiffEntry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes; // the value, in the file's byte order

    std::vector<double> numbers(bool littleEndian) const;
    std::string text() const;
};

using TiffDirectory = std::map<std::uint16_t, TiffEntry>;

struct TiffFile {
    bool littleEndian = true;
    std::uint16_t magic = 42;
    std::vector<TiffDirectory> directories; // the main chain, then SubIFDs in order found
    std::string error; // why the last parse refused the bytes

    // All entry values of one file together copy at most this many times its size.
    static constexpr std::size_t kBudgetFactor = 4;

    // Parses `data`; `magics` lists the accepted header magics (42 TIFF/DNG, 0x4352 DCP).
    // False with the reason in `error` when the bytes are damaged or would cost more than
    // the budget; never throws.
    bool parse(const std::vector<std::uint8_t>& data, std::initializer_list<std::uint16_t> magics);
    std::vector<double> numbers(std::size_t dir, std::uint16_t tag) const;
    std::string text(std::size_t dir, std::uint16_t tag) const;
    bool has(std::size_t dir, std::uint16_t tag) const;
};

// Builds a little-endian TIFF-structured file.
class TiffBuilder {
public:
    explicit TiffBuilder(std::uint16_t magic = 42) : m_magic(magic) { }

    // A new directory; the directories not used as children are chained in creation order.
    int addDirectory();
    void set(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, const void* littleEndianValue);
    void setEntry(int dir, std::uint16_t tag, const TiffEntry& entry, bool entryLittleEndian);
    void setShorts(int dir, std::uint16_t tag, const std::vector<std::uint16_t>& values);
    void setLongs(int dir, std::uint16_t tag, const std::vector<std::uint32_t>& values);
    void setBytes(int dir, std::uint16_t tag, std::uint16_t type, const std::vector<std::uint8_t>& values);
    void setAscii(int dir, std::uint16_t tag, const std::string& text);
    void setRationals(int dir, std::uint16_t tag, const std::vector<double>& values, bool isSigned);
    void setFloats(int dir, std::uint16_t tag, const std::vector<float>& values);
    // Pixel data: `offsetsTag` gets its offset, `countsTag` its length.
    void setData(int dir, std::uint16_t offsetsTag, std::uint16_t countsTag, std::vector<std::uint8_t> data);
    // A pointer to a child directory (SubIFDs 330, EXIF 34665).
    void setChild(int dir, std::uint16_t tag, int child);

    std::vector<std::uint8_t> build() const;

private:
    struct Value {
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::uint8_t> bytes;
        int child = -1;
        int blob = -1;
    };
    std::uint16_t m_magic;
    std::vector<std::map<std::uint16_t, Value>> m_dirs;
    std::vector<std::vector<std::uint8_t>> m_blobs;
};

std::size_t tiffTypeSize(std::uint16_t type);

} // namespace kord
