/*
 * Reads the tag directories of a TIFF-structured byte buffer into maps, and writes such a buffer
 * from directories assembled in memory. Reading follows the main chain from the header, queues the
 * SubIFD and EXIF pointers it meets, and visits those directories afterwards. Values are copied in
 * the file's byte order, so decoding them to numbers needs that order again. Writing first
 * collects values, data blobs and parent-child links, because no offset is known until build()
 * lays everything out. The output is little-endian throughout.
 */
#include "engine/io/TiffStructure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>

namespace kord {

namespace {

std::uint16_t get16(const std::uint8_t* p, bool le)
{
    return le ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[1] | p[0] << 8);
}

std::uint32_t get32(const std::uint8_t* p, bool le)
{
    // Each byte is widened to unsigned 32 bits before shifting, because a byte of 128 or more
    // shifted by 24 would overflow a signed int.
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}

// Low byte first. `out` must already be large enough, as nothing is appended.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = std::uint8_t(v >> (8 * i));
}

// Caps the directories kept and, separately, the queue of child offsets, which bounds the work one
// file can ask for.
constexpr std::size_t kMaxDirectories = 64;
constexpr std::uint32_t kMaxEntries = 4096;
// Room for the values of a tiny file, whose entries may share a few bytes.
constexpr std::uint64_t kBudgetSlack = 64u << 10;

} // namespace

// Size in bytes of one element. Zero marks an unknown type: parse() skips such entries, numbers()
// gives nothing for them and setEntry() ignores them.
std::size_t tiffTypeSize(std::uint16_t type)
{
    switch (type) {
    case TiffByte:
    case TiffAscii:
    case TiffSByte:
    case TiffUndefined: return 1;
    case TiffShort:
    case TiffSShort: return 2;
    case TiffLong:
    case TiffSLong:
    case TiffFloat: return 4;
    case TiffRational:
    case TiffSRational:
    case TiffDouble: return 8;
    default: return 0;
    }
}

// Decodes the value into doubles, which hold every 32-bit integer exactly. The result is empty for
// an unknown type, for text, and when `bytes` is shorter than `count` elements, so check its size
// before indexing.
std::vector<double> TiffEntry::numbers(bool le) const
{
    std::vector<double> out;
    std::size_t size = tiffTypeSize(type);
    if (!size || bytes.size() < size * count)
        return out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes.data() + i * size;
        switch (type) {
        case TiffByte:
        case TiffUndefined: out.push_back(p[0]); break;
        case TiffSByte: out.push_back(std::int8_t(p[0])); break;
        case TiffShort: out.push_back(get16(p, le)); break;
        // The cast restores the sign of the 16 bits read: 0xFFFE becomes -2.
        case TiffSShort: out.push_back(std::int16_t(get16(p, le))); break;
        case TiffLong: out.push_back(get32(p, le)); break;
        case TiffSLong: out.push_back(std::int32_t(get32(p, le))); break;
        case TiffRational: {
            std::uint32_t d = get32(p + 4, le);
            // A zero denominator yields 0 in place of infinity or NaN.
            out.push_back(d ? double(get32(p, le)) / d : 0.0);
            break;
        }
        case TiffSRational: {
            std::int32_t d = std::int32_t(get32(p + 4, le));
            out.push_back(d ? double(std::int32_t(get32(p, le))) / d : 0.0);
            break;
        }
        case TiffFloat: {
            std::uint32_t bits = get32(p, le);
            float f;
            std::memcpy(&f, &bits, 4);
            out.push_back(f);
            break;
        }
        case TiffDouble: {
            // The high half comes second in little-endian data and first in big-endian data.
            std::uint64_t bits = le ? (std::uint64_t(get32(p + 4, le)) << 32 | get32(p, le))
                                    : (std::uint64_t(get32(p, le)) << 32 | get32(p + 4, le));
            double d;
            std::memcpy(&d, &bits, 8);
            out.push_back(d);
            break;
        }
        default: break;
        }
    }
    return out;
}

// Cuts at the first NUL, so padding and further strings in the same value are dropped. A value
// without a NUL is taken whole.
std::string TiffEntry::text() const
{
    std::string s(bytes.begin(), bytes.end());
    auto nul = s.find('\0');
    if (nul != std::string::npos)
        s.resize(nul);
    return s;
}

// A bad directory ends the chain, or is passed over if it is a child, and the parse still succeeds
// with what it has read. The whole parse fails only for a bad header, an exhausted budget, lack of
// memory or no readable directory.
bool TiffFile::parse(const std::vector<std::uint8_t>& data, std::initializer_list<std::uint16_t> magics)
{
    directories.clear();
    error.clear();
    // Dropping the directories on refusal keeps callers from seeing a partial result.
    auto refuse = [this](const char* reason) {
        directories.clear();
        error = reason;
        return false;
    };
    // The `data.size() - 2` in readDir also relies on this minimum, as it would wrap for a buffer
    // under 2 bytes.
    if (data.size() < 8)
        return refuse("too short for a TIFF header");
    if (data[0] == 'I' && data[1] == 'I')
        littleEndian = true;
    else if (data[0] == 'M' && data[1] == 'M')
        littleEndian = false;
    else
        return refuse("no TIFF byte-order mark");
    magic = get16(data.data() + 2, littleEndian);
    bool known = false;
    for (auto m : magics)
        known = known || m == magic;
    if (!known)
        return refuse("unexpected TIFF magic number");

    // Entries may point at the same bytes; the copies of one file share one budget.
    std::uint64_t budget = std::uint64_t(data.size()) * kBudgetFactor + kBudgetSlack;
    // Offsets already visited. Without them a chain pointing back at itself would be read again
    // and again.
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> subs;
    bool overBudget = false;
    // Reads one directory. It is stored, and `next` written, only when its entries all pass the
    // checks.
    auto readDir = [&](std::uint32_t offset, std::uint32_t* next) -> bool {
        if (offset < 8 || offset > data.size() - 2 || !seen.insert(offset).second)
            return false;
        std::uint32_t n = get16(data.data() + offset, littleEndian);
        // The count, the 12-byte entries and the 4-byte next pointer must all lie inside the data:
        // 3 entries need 2 + 36 + 4 = 42 bytes from `offset`.
        if (n > kMaxEntries || std::size_t(offset) + 2 + 12 * std::size_t(n) + 4 > data.size())
            return false;
        TiffDirectory dir;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* e = data.data() + offset + 2 + 12 * i;
            std::uint16_t tag = get16(e, littleEndian);
            std::uint16_t type = get16(e + 2, littleEndian);
            std::uint32_t count = get32(e + 4, littleEndian);
            std::size_t size = tiffTypeSize(type);
            if (!size || dir.count(tag))
                continue; // unknown types and repeated tags are skipped, not copied
            // The value is exactly its declared extent, inside the file.
            std::uint64_t total = std::uint64_t(size) * count;
            if (total > data.size())
                return false;
            const std::uint8_t* from = e + 8;
            // Values of up to 4 bytes sit in the entry itself, larger ones elsewhere: two shorts
            // are inline, three take 6 bytes at an offset. The end is computed in 64 bits so that
            // a huge offset cannot wrap past the check.
            if (total > 4) {
                std::uint32_t at = get32(e + 8, littleEndian);
                if (std::uint64_t(at) + total > data.size())
                    return false;
                from = data.data() + at;
            }
            // A 1000-byte file may copy 4 * 1000 + 65536 = 69536 bytes in total. Otherwise many
            // entries naming the same large range would multiply memory use far beyond the file's
            // size. The flag fails the whole parse, unlike the other false returns here.
            if (total > budget) {
                overBudget = true;
                return false;
            }
            budget -= total;
            TiffEntry entry;
            entry.type = type;
            entry.count = count;
            entry.bytes.assign(from, from + total);
            // SubIFDs (330) and EXIF (34665) hold offsets of further directories. Queuing them
            // keeps the main chain at the first indices of `directories`.
            if ((tag == 330 || tag == 34665) && subs.size() < kMaxDirectories)
                for (double o : entry.numbers(littleEndian))
                    if (subs.size() < kMaxDirectories && o >= 8 && o < double(data.size()))
                        subs.push_back(std::uint32_t(o));
            dir.emplace(tag, std::move(entry));
        }
        directories.push_back(std::move(dir));
        if (next)
            *next = get32(data.data() + offset + 2 + 12 * n, littleEndian);
        return true;
    };
    try {
        std::uint32_t offset = get32(data.data() + 4, littleEndian);
        while (offset && directories.size() < kMaxDirectories && !overBudget) {
            std::uint32_t next = 0;
            if (!readDir(offset, &next))
                break;
            offset = next;
        }
        // Indexed because readDir can append to `subs` during the loop, which is how children of
        // children are reached.
        for (std::size_t i = 0; i < subs.size() && directories.size() < kMaxDirectories && !overBudget; ++i)
            readDir(subs[i], nullptr);
    } catch (const std::bad_alloc&) {
        return refuse("out of memory reading the tag directories");
    } catch (const std::length_error&) {
        return refuse("out of memory reading the tag directories");
    }
    if (overBudget)
        return refuse("tag values larger than the file allows");
    if (directories.empty())
        return refuse("no readable tag directory");
    return true;
}

// An absent tag and a directory index out of range both give an empty result.
std::vector<double> TiffFile::numbers(std::size_t dir, std::uint16_t tag) const
{
    if (dir >= directories.size())
        return {};
    auto it = directories[dir].find(tag);
    return it == directories[dir].end() ? std::vector<double> {} : it->second.numbers(littleEndian);
}

std::string TiffFile::text(std::size_t dir, std::uint16_t tag) const
{
    if (dir >= directories.size())
        return {};
    auto it = directories[dir].find(tag);
    return it == directories[dir].end() ? std::string {} : it->second.text();
}

bool TiffFile::has(std::size_t dir, std::uint16_t tag) const
{
    return dir < directories.size() && directories[dir].count(tag);
}

int TiffBuilder::addDirectory()
{
    m_dirs.emplace_back();
    return int(m_dirs.size()) - 1;
}

// `value` must hold `count` elements already in little-endian order. Setting a tag again replaces
// it, and an unknown directory index throws std::out_of_range through at().
void TiffBuilder::set(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, const void* value)
{
    Value v {type, count, {}};
    std::size_t n = tiffTypeSize(type) * count;
    v.bytes.assign(static_cast<const std::uint8_t*>(value), static_cast<const std::uint8_t*>(value) + n);
    // The map keeps tags ascending, the order TIFF requires of the entries build() writes.
    m_dirs.at(std::size_t(dir))[tag] = std::move(v);
}

// Takes over an entry from a parsed file, swapping it when that file was big-endian. An unknown
// type or too few bytes leaves the directory as it was.
void TiffBuilder::setEntry(int dir, std::uint16_t tag, const TiffEntry& entry, bool entryLittleEndian)
{
    std::size_t size = tiffTypeSize(entry.type);
    if (!size || entry.bytes.size() < size * entry.count)
        return;
    std::vector<std::uint8_t> bytes(entry.bytes.begin(), entry.bytes.begin() + size * entry.count);
    if (!entryLittleEndian && size > 1) {
        // Rationals swap as two 32-bit halves; doubles as one 64-bit word.
        std::size_t word = (entry.type == TiffRational || entry.type == TiffSRational) ? 4 : size;
        // The big-endian rational 1/2, bytes 00 00 00 01 00 00 00 02, becomes 01 00 00 00 02 00 00
        // 00. Reversing all 8 bytes at once would swap numerator and denominator.
        for (std::size_t i = 0; i + word <= bytes.size(); i += word)
            std::reverse(bytes.begin() + i, bytes.begin() + i + word);
    }
    set(dir, tag, entry.type, entry.count, bytes.data());
}

void TiffBuilder::setShorts(int dir, std::uint16_t tag, const std::vector<std::uint16_t>& values)
{
    std::vector<std::uint8_t> b(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i)
        put16(b, i * 2, values[i]);
    set(dir, tag, TiffShort, std::uint32_t(values.size()), b.data());
}

void TiffBuilder::setLongs(int dir, std::uint16_t tag, const std::vector<std::uint32_t>& values)
{
    std::vector<std::uint8_t> b(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        put32(b, i * 4, values[i]);
    set(dir, tag, TiffLong, std::uint32_t(values.size()), b.data());
}

// `type` must be a one-byte type, because the number of bytes is passed on as the element count.
void TiffBuilder::setBytes(int dir, std::uint16_t tag, std::uint16_t type, const std::vector<std::uint8_t>& values)
{
    set(dir, tag, type, std::uint32_t(values.size()), values.data());
}

void TiffBuilder::setAscii(int dir, std::uint16_t tag, const std::string& text)
{
    std::vector<std::uint8_t> b(text.begin(), text.end());
    // The terminator is part of the value: "abc" is stored with count 4.
    b.push_back(0);
    set(dir, tag, TiffAscii, std::uint32_t(b.size()), b.data());
}

// Writes fractions over 10000, so 1.5 becomes 15000/10000 and finer detail than 0.0001 is rounded
// away. Negative values become 0 unless `isSigned`.
void TiffBuilder::setRationals(int dir, std::uint16_t tag, const std::vector<double>& values, bool isSigned)
{
    std::vector<std::uint8_t> b(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int64_t den = 10000;
        std::int64_t num = std::llround(values[i] * den);
        put32(b, i * 8, isSigned ? std::uint32_t(std::int32_t(num)) : std::uint32_t(std::max<std::int64_t>(0, num)));
        put32(b, i * 8 + 4, std::uint32_t(den));
    }
    set(dir, tag, isSigned ? TiffSRational : TiffRational, std::uint32_t(values.size()), b.data());
}

void TiffBuilder::setFloats(int dir, std::uint16_t tag, const std::vector<float>& values)
{
    std::vector<std::uint8_t> b(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        put32(b, i * 4, bits);
    }
    set(dir, tag, TiffFloat, std::uint32_t(values.size()), b.data());
}

// The offset stays a 4-byte zero placeholder until build() knows the blob's position. The length
// is recorded first because `data` is moved from afterwards.
void TiffBuilder::setData(int dir, std::uint16_t offsetsTag, std::uint16_t countsTag, std::vector<std::uint8_t> data)
{
    setLongs(dir, countsTag, {std::uint32_t(data.size())});
    m_blobs.push_back(std::move(data));
    Value v {TiffLong, 1, std::vector<std::uint8_t>(4, 0)};
    v.blob = int(m_blobs.size()) - 1;
    m_dirs.at(std::size_t(dir))[offsetsTag] = std::move(v);
}

// Links by index, since the child's offset is not known yet. `child` must exist when build() runs,
// and linking it takes it out of the main chain.
void TiffBuilder::setChild(int dir, std::uint16_t tag, int child)
{
    Value v {TiffLong, 1, std::vector<std::uint8_t>(4, 0)};
    v.child = child;
    m_dirs.at(std::size_t(dir))[tag] = std::move(v);
}

// Two passes that must agree on sizes: the first assigns offsets, the second writes at them. With
// one directory holding a single 6-byte value, the directory starts at 8 and takes 2 + 12 + 4 = 18
// bytes, the value lands at 26 and the first blob at 32.
std::vector<std::uint8_t> TiffBuilder::build() const
{
    std::set<int> children;
    for (const auto& d : m_dirs)
        for (const auto& [tag, v] : d)
            if (v.child >= 0)
                children.insert(v.child);

    // Layout: header, each directory followed by its out-of-line values, then the blobs.
    std::vector<std::size_t> dirOffset(m_dirs.size());
    std::size_t at = 8;
    for (std::size_t i = 0; i < m_dirs.size(); ++i) {
        dirOffset[i] = at;
        at += 2 + 12 * m_dirs[i].size() + 4;
        // Out-of-line values are padded to an even length, so the offsets after them stay even: 5
        // bytes take 6.
        for (const auto& [tag, v] : m_dirs[i])
            if (v.bytes.size() > 4)
                at += (v.bytes.size() + 1) & ~std::size_t(1);
    }
    std::vector<std::size_t> blobOffset(m_blobs.size());
    for (std::size_t i = 0; i < m_blobs.size(); ++i) {
        blobOffset[i] = at;
        at += (m_blobs[i].size() + 1) & ~std::size_t(1);
    }

    std::vector<std::uint8_t> out(at, 0);
    out[0] = 'I';
    out[1] = 'I';
    put16(out, 2, m_magic);
    std::vector<int> chain;
    for (std::size_t i = 0; i < m_dirs.size(); ++i)
        if (!children.count(int(i)))
            chain.push_back(int(i));
    // An offset of 0 says there is no first directory, as when none was added.
    put32(out, 4, chain.empty() ? 0 : std::uint32_t(dirOffset[std::size_t(chain.front())]));

    for (std::size_t i = 0; i < m_dirs.size(); ++i) {
        std::size_t p = dirOffset[i];
        // Walks the space reserved after this directory, in the same tag order and with the same
        // rounding as the layout pass.
        std::size_t extra = p + 2 + 12 * m_dirs[i].size() + 4;
        put16(out, p, std::uint16_t(m_dirs[i].size()));
        p += 2;
        for (const auto& [tag, v] : m_dirs[i]) {
            put16(out, p, tag);
            put16(out, p + 2, v.type);
            put32(out, p + 4, v.count);
            // Links are tested before the byte count, because their 4-byte placeholder would
            // otherwise be written as an inline zero.
            if (v.child >= 0) {
                put32(out, p + 8, std::uint32_t(dirOffset[std::size_t(v.child)]));
            } else if (v.blob >= 0) {
                put32(out, p + 8, std::uint32_t(blobOffset[std::size_t(v.blob)]));
            } else if (v.bytes.size() <= 4) {
                std::memcpy(out.data() + p + 8, v.bytes.data(), v.bytes.size());
            } else {
                put32(out, p + 8, std::uint32_t(extra));
                std::memcpy(out.data() + extra, v.bytes.data(), v.bytes.size());
                extra += (v.bytes.size() + 1) & ~std::size_t(1);
            }
            p += 12;
        }
        // Stays 0 for the last directory of the chain and for children, which are reached through
        // their parent's tag.
        std::uint32_t next = 0;
        for (std::size_t c = 0; c + 1 < chain.size(); ++c)
            if (chain[c] == int(i))
                next = std::uint32_t(dirOffset[std::size_t(chain[c + 1])]);
        put32(out, p, next);
    }
    for (std::size_t i = 0; i < m_blobs.size(); ++i)
        std::memcpy(out.data() + blobOffset[i], m_blobs[i].data(), m_blobs[i].size());
    return out;
}

} // namespace kord
