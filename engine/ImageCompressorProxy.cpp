/*
 * Packs float RGB pictures and one-channel masks without loss into a checksummed byte buffer and
 * reads them back. encode cuts the picture into chunks of whole rows, replaces values by
 * differences from their neighbours, splits these into byte planes and compresses the chunks with
 * zstd in parallel. The buffer holds the header, a table of chunk sizes and then the chunks in
 * order. decode first has validate check all of that, then allocates the picture and lets
 * decodeChunks undo the steps. Writers answer a failure with an empty vector, readers with a null
 * handle and a Status.
 */
#include "engine/ImageCompressorProxy.h"

#include "engine/Log.h"
#include "engine/Status.h"
#include "engine/Parallel.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace kord {

namespace {

// Why a buffer does not decode; each is reported as a Status with its own message.
enum class Fault {
    None,
    Truncated, // fewer bytes than the header promises
    BadMagic, // not a buffer of this codec
    UnsupportedVersion,
    WrongKind, // a mask buffer read as RGB or the other way round
    CorruptHeader, // header checksum or inconsistent fields
    TooLarge, // dimensions beyond kMaxPixels
    ChecksumMismatch, // payload damaged
    CorruptPayload, // payload passes the checksum but does not decode to the image
    OutOfMemory,
};

// Truncated, CorruptHeader, ChecksumMismatch and CorruptPayload share the default and become
// Damaged. A new Fault lands there too unless it gets its own case.
StatusCode faultCode(Fault f)
{
    switch (f) {
    case Fault::None: return StatusCode::Ok;
    case Fault::BadMagic:
    case Fault::UnsupportedVersion:
    case Fault::WrongKind: return StatusCode::Unsupported;
    case Fault::TooLarge: return StatusCode::TooLarge;
    case Fault::OutOfMemory: return StatusCode::OutOfMemory;
    default: return StatusCode::Damaged;
    }
}

const char* faultText(Fault f)
{
    switch (f) {
    case Fault::None: return "ok";
    case Fault::Truncated: return "truncated buffer";
    case Fault::BadMagic: return "not a compressed image buffer";
    case Fault::UnsupportedVersion: return "unsupported codec version";
    case Fault::WrongKind: return "wrong kind of compressed buffer (image versus mask)";
    case Fault::CorruptHeader: return "damaged header";
    case Fault::TooLarge: return "image dimensions too large";
    case Fault::ChecksumMismatch: return "payload checksum mismatch";
    case Fault::CorruptPayload: return "damaged payload";
    case Fault::OutOfMemory: return "out of memory";
    }
    return "unknown";
}
using Kind = ImageCompressorProxy::Kind;

constexpr std::uint8_t kMagic[8] = {0x89, 'K', 'R', 'D', '\r', '\n', 0x1A, '\n'};
// Left-neighbour integer delta, zigzag, four byte planes, zstd.
constexpr std::uint8_t kTransformDeltaPlanes = 1;
// A low level favours speed. It can be changed without a new format version, because a zstd frame
// decodes the same way whatever level made it.
constexpr int kZstdLevel = 1;
// Raw bytes of one chunk: large enough for zstd to find repeats, small enough to spread
// a 24 Mpixel image over many threads.
constexpr std::size_t kTargetChunkBytes = std::size_t(2) << 20;
// A reader accepts chunks up to this size (one row of the widest image is far below it).
constexpr std::size_t kMaxChunkBytes = std::size_t(64) << 20;

// The header's fields in memory. The magic bytes and the header's own checksum are not kept here:
// writeHeader adds them and validate checks them.
struct Header {
    std::uint16_t version = 0;
    std::uint8_t kind = 0;
    std::uint8_t transform = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t profile = 0;
    std::uint32_t rowsPerChunk = 0;
    std::uint32_t chunkCount = 0;
    // Counts the size table and all chunks, but not the header.
    std::uint64_t payloadSize = 0;
    std::uint32_t payloadCrc = 0;
};

// Lowest byte first, one byte at a time, so p needs no alignment: 0x1234 is stored as 0x34, 0x12.
void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
// The bytes are widened to unsigned before the shifts, so a top byte of 0x80 or more cannot turn
// the value negative.
std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32); }

static_assert(std::endian::native == std::endian::little, "the codec stores native float bits");

// Native float bits; the engine only runs on little-endian machines, so a buffer's bytes are
// the same on every machine that writes or reads it.
inline std::uint32_t loadBits(const std::uint8_t* p)
{
    // memcpy reads a float's bits as an integer without breaking the aliasing rules and without
    // asking for alignment.
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void storeBits(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Interleaves positive and negative differences so that small ones of either sign get small codes:
// 0, -1, 1, -2 become 0, 1, 2, 3. Without it -1 would be 0xFFFFFFFF and fill all four byte planes
// with ones.
inline std::uint32_t zigzag(std::uint32_t d) { return (d << 1) ^ (0u - (d >> 31)); }
// The exact inverse: for 3 the shift gives 1 and the set low bit flips all bits, which makes -2.
inline std::uint32_t unzigzag(std::uint32_t z) { return (z >> 1) ^ (0u - (z & 1u)); }

// Starting from 0 gives each piece a complete checksum of its own, which is what crc32_combine
// needs to join them later.
std::uint32_t crc(const std::uint8_t* p, std::size_t n) { return std::uint32_t(crc32_z(0L, p, n)); }

// The fields fill bytes 0 to 43 and their checksum takes 44 to 47, so it has to be written last.
// readHeader uses the same offsets and validate the same 44, so all three must change together.
void writeHeader(std::uint8_t* p, const Header& h)
{
    std::memcpy(p, kMagic, sizeof kMagic);
    put16(p + 8, h.version);
    p[10] = h.kind;
    p[11] = h.transform;
    put32(p + 12, std::uint32_t(h.width));
    put32(p + 16, std::uint32_t(h.height));
    put32(p + 20, std::uint32_t(h.profile));
    put32(p + 24, h.rowsPerChunk);
    put32(p + 28, h.chunkCount);
    put64(p + 32, h.payloadSize);
    put32(p + 40, h.payloadCrc);
    put32(p + 44, crc(p, 44));
}

// Checks nothing itself. validate calls it after it has made sure that the header is complete and
// its checksum matches.
Header readHeader(const std::uint8_t* p)
{
    Header h;
    h.version = get16(p + 8);
    h.kind = p[10];
    h.transform = p[11];
    h.width = std::int32_t(get32(p + 12));
    h.height = std::int32_t(get32(p + 16));
    h.profile = std::int32_t(get32(p + 20));
    h.rowsPerChunk = get32(p + 24);
    h.chunkCount = get32(p + 28);
    h.payloadSize = get64(p + 32);
    h.payloadCrc = get32(p + 40);
    return h;
}

// Owns one zstd context. Creation can fail and leave ctx null, so users test it first. A context
// must not serve two threads at once, hence each band of chunks makes its own and reuses it for
// its chunks.
struct ZstdCCtx {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ~ZstdCCtx() { ZSTD_freeCCtx(ctx); }
};
struct ZstdDCtx {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    ~ZstdDCtx() { ZSTD_freeDCtx(ctx); }
};

// Geometry of one buffer: `channels` floats a pixel, rows of `width` pixels.
struct Layout {
    int width = 0;
    int height = 0;
    int channels = 0;
    int rowsPerChunk = 0;
    int chunkCount = 0;

    // The factors are widened before multiplying so that the product is not computed in int; 4 is
    // the size of a float.
    std::size_t rowBytes() const { return std::size_t(width) * std::size_t(channels) * 4; }
    // The last chunk takes what is left: 100 rows in chunks of 43 give 43, 43 and 14.
    int chunkRows(int chunk) const { return std::min(rowsPerChunk, height - chunk * rowsPerChunk); }
    std::size_t chunkBytes(int chunk) const { return rowBytes() * std::size_t(chunkRows(chunk)); }
};

// Rows [y0, y0 + rows) of `pixels` into byte planes: plane, then row, then channel, then x.
void encodeRows(const Layout& l, const std::uint8_t* pixels, int y0, int rows, std::uint8_t* planes)
{
    const std::size_t w = std::size_t(l.width), ch = std::size_t(l.channels);
    // One byte for each value of the chunk, so the four planes together are as large as the raw
    // rows.
    const std::size_t planeSize = std::size_t(rows) * ch * w;
    // p0 takes the lowest byte of each value and p3 the highest. Where neighbours are similar the
    // high planes are mostly zeros, which zstd shrinks well.
    std::uint8_t* p0 = planes;
    std::uint8_t* p1 = planes + planeSize;
    std::uint8_t* p2 = planes + 2 * planeSize;
    std::uint8_t* p3 = planes + 3 * planeSize;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* row = pixels + std::size_t(y0 + r) * l.rowBytes();
        for (std::size_t c = 0; c < ch; ++c) {
            // Each channel of a row lies in one run of w bytes. With w = 4 and 3 channels, row 1,
            // channel 2 starts at (1 * 3 + 2) * 4 = 20.
            std::size_t base = (std::size_t(r) * ch + c) * w;
            // The first value of a row is predicted from the one above (within the chunk).
            std::uint32_t prev = r > 0 ? loadBits(row - l.rowBytes() + c * 4) : 0u;
            for (std::size_t x = 0; x < w; ++x) {
                std::uint32_t v = loadBits(row + (x * ch + c) * 4);
                // The subtraction works on the float's bits as an unsigned integer and wraps
                // around, so any bit pattern, NaN and negative zero included, comes back exactly.
                std::uint32_t z = zigzag(v - prev);
                prev = v;
                p0[base + x] = std::uint8_t(z);
                p1[base + x] = std::uint8_t(z >> 8);
                p2[base + x] = std::uint8_t(z >> 16);
                p3[base + x] = std::uint8_t(z >> 24);
            }
        }
    }
}

// Mirrors encodeRows; the loop order, plane order and prediction must stay the same in both. It
// writes nothing outside rows y0 to y0 + rows - 1, which lets chunks be decoded in parallel into
// one picture.
void decodeRows(const Layout& l, const std::uint8_t* planes, int y0, int rows, std::uint8_t* pixels)
{
    const std::size_t w = std::size_t(l.width), ch = std::size_t(l.channels);
    const std::size_t planeSize = std::size_t(rows) * ch * w;
    const std::uint8_t* p0 = planes;
    const std::uint8_t* p1 = planes + planeSize;
    const std::uint8_t* p2 = planes + 2 * planeSize;
    const std::uint8_t* p3 = planes + 3 * planeSize;
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* row = pixels + std::size_t(y0 + r) * l.rowBytes();
        for (std::size_t c = 0; c < ch; ++c) {
            std::size_t base = (std::size_t(r) * ch + c) * w;
            // The row above is already restored at this point. The first row of a chunk starts
            // from 0 instead, so that a chunk never depends on the one before it, which another
            // thread may still be decoding.
            std::uint32_t prev = r > 0 ? loadBits(row - l.rowBytes() + c * 4) : 0u;
            for (std::size_t x = 0; x < w; ++x) {
                std::uint32_t z = std::uint32_t(p0[base + x]) | (std::uint32_t(p1[base + x]) << 8)
                    | (std::uint32_t(p2[base + x]) << 16) | (std::uint32_t(p3[base + x]) << 24);
                // Wraps like the subtraction in encodeRows: a previous value of 10 and a code of 3
                // give 10 - 2 = 8.
                std::uint32_t v = prev + unzigzag(z);
                prev = v;
                storeBits(row + (x * ch + c) * 4, v);
            }
        }
    }
}

// Zero-filling a large output page by page costs more than compressing it; huge pages
// (where the system offers them on request) make that fill cheap.
void adviseHugePages(void* data, std::size_t size)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    // Below 8 MiB the advice is not given.
    if (size < 4 * kHugePage)
        return;
    // The start is rounded up and the end down, so the advice covers whole huge pages inside the
    // block and no neighbouring memory. A block of 16 MiB that starts at address 3 MiB is advised
    // from 4 MiB to 18 MiB.
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~std::uintptr_t(kHugePage - 1);
    // The result is ignored because this is a hint: if the system refuses, the memory works as
    // before.
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

struct CompressedChunk {
    // Allocated for zstd's worst case; size tells how many of its bytes are used.
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    // Checksum of the compressed bytes, not of the pixels.
    std::uint32_t crc = 0;
};

// Expects the rows packed one after another without padding. The result is complete, or empty when
// the input is empty or too large, zstd fails or memory runs out.
std::vector<std::uint8_t> encode(const std::uint8_t* pixels, int width, int height, int channels, int profile, Kind kind)
{
    if (!pixels || width <= 0 || height <= 0) {
        KORD_LOG("empty image");
        return {};
    }
    // The product is taken in 64 bits, as width * height could overflow an int.
    if (width > kMaxImageSide || height > kMaxImageSide
        || std::int64_t(width) * height > ImageCompressorProxy::kMaxPixels) {
        KORD_LOG("image of %dx%d is too large", width, height);
        return {};
    }
    try {
        Layout l;
        l.width = width;
        l.height = height;
        l.channels = channels;
        // An RGB row of 4000 pixels has 48000 bytes, so 2 MiB hold 43 rows. The lower bound gives
        // a row wider than the target a chunk of its own, and the upper one keeps a small picture
        // in a single chunk.
        l.rowsPerChunk = int(std::clamp<std::size_t>(kTargetChunkBytes / l.rowBytes(), 1, std::size_t(height)));
        l.chunkCount = (height + l.rowsPerChunk - 1) / l.rowsPerChunk;

        std::vector<CompressedChunk> chunks(std::size_t(l.chunkCount));
        std::atomic<bool> zstdFailed {false};
        parallelRows(
            l.chunkCount,
            [&](int c0, int c1) {
                ZstdCCtx cctx;
                if (!cctx.ctx)
                    throw std::bad_alloc();
                // The first chunk of a band is never shorter than a later one.
                std::unique_ptr<std::uint8_t[]> planes(new std::uint8_t[l.chunkBytes(c0)]);
                for (int c = c0; c < c1; ++c) {
                    std::size_t raw = l.chunkBytes(c);
                    encodeRows(l, pixels, c * l.rowsPerChunk, l.chunkRows(c), planes.get());
                    // With room for the worst case, data that does not compress cannot overrun the
                    // output.
                    std::size_t bound = ZSTD_compressBound(raw);
                    CompressedChunk& out = chunks[std::size_t(c)];
                    out.data.reset(new std::uint8_t[bound]);
                    std::size_t n = ZSTD_compressCCtx(cctx.ctx, out.data.get(), bound, planes.get(), raw, kZstdLevel);
                    if (ZSTD_isError(n)) {
                        // The band cannot return an error, so it leaves a flag that is read once
                        // all bands are done.
                        zstdFailed.store(true);
                        return;
                    }
                    out.size = n;
                    out.crc = crc(out.data.get(), n);
                }
            },
            nullptr, 1);
        if (zstdFailed.load()) {
            KORD_LOG("zstd compression failed");
            return {};
        }

        std::size_t tableSize = 4 * std::size_t(l.chunkCount);
        std::size_t payloadSize = tableSize;
        // The positions are fixed before anything is copied, so that the chunks can be copied in
        // parallel. Sizes 100, 50 and 70 need a table of 12 bytes and start at 12, 112 and 162
        // after the header; the payload is 232 bytes.
        std::vector<std::size_t> offsets(chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            offsets[i] = ImageCompressorProxy::kHeaderSize + payloadSize;
            payloadSize += chunks[i].size;
        }

        std::vector<std::uint8_t> out;
        // The order matters: reserve obtains the memory without filling it, the advice is given,
        // and then resize writes the zeros. resize stays within the reserved capacity, so the
        // block that was advised is the one that is used.
        out.reserve(ImageCompressorProxy::kHeaderSize + payloadSize);
        adviseHugePages(out.data(), out.capacity());
        out.resize(ImageCompressorProxy::kHeaderSize + payloadSize);
        std::uint8_t* table = out.data() + ImageCompressorProxy::kHeaderSize;
        for (std::size_t i = 0; i < chunks.size(); ++i)
            put32(table + 4 * i, std::uint32_t(chunks[i].size));
        std::uint32_t payloadCrc = crc(table, tableSize);
        // Gives the checksum of the table and chunks as one run of bytes without reading the
        // chunks again. The joining order must be the order in the buffer, and validate repeats
        // it.
        for (const CompressedChunk& chunk : chunks)
            payloadCrc = std::uint32_t(crc32_combine(payloadCrc, chunk.crc, z_off_t(chunk.size)));

        // The target ranges do not overlap, so the copies need no lock.
        parallelRows(
            l.chunkCount,
            [&](int c0, int c1) {
                for (int c = c0; c < c1; ++c)
                    std::memcpy(out.data() + offsets[std::size_t(c)], chunks[std::size_t(c)].data.get(), chunks[std::size_t(c)].size);
            },
            nullptr, 1);

        Header h;
        h.version = ImageCompressorProxy::kVersion;
        h.kind = std::uint8_t(kind);
        h.transform = kTransformDeltaPlanes;
        h.width = width;
        h.height = height;
        h.profile = profile;
        h.rowsPerChunk = std::uint32_t(l.rowsPerChunk);
        h.chunkCount = std::uint32_t(l.chunkCount);
        h.payloadSize = payloadSize;
        h.payloadCrc = payloadCrc;
        writeHeader(out.data(), h);
        return out;
    } catch (const std::bad_alloc&) {
        KORD_LOG("out of memory compressing a %dx%d image", width, height);
        return {};
    }
}

// What validate found out. The offsets and sizes may be used when status is None; after a fault
// they can be missing or half filled.
struct Decoded {
    Fault status = Fault::None;
    Header header;
    Layout layout;
    std::vector<std::size_t> offsets; // of each chunk in the buffer
    std::vector<std::size_t> sizes;
};

// Everything that can be checked before the image is allocated.
Decoded validate(const std::uint8_t* bytes, std::size_t size, Kind kind)
{
    Decoded d;
    // Hands back what has been gathered so far together with the fault.
    auto fail = [&](Fault s) {
        d.status = s;
        return d;
    };
    if (!bytes || size == 0)
        return fail(Fault::Truncated);
    // Compares no more bytes than there are, so the first few bytes of a real buffer count as
    // truncated and not as a foreign format.
    if (std::memcmp(bytes, kMagic, std::min(size, sizeof kMagic)) != 0)
        return fail(Fault::BadMagic);
    if (size < ImageCompressorProxy::kHeaderSize)
        return fail(Fault::Truncated);
    // Checked before any field is used, so a flipped bit in the version is reported as a damaged
    // header and not as an unsupported version.
    if (crc(bytes, 44) != get32(bytes + 44))
        return fail(Fault::CorruptHeader);
    const Header h = readHeader(bytes);
    d.header = h;
    if (h.version != ImageCompressorProxy::kVersion || h.transform != kTransformDeltaPlanes)
        return fail(Fault::UnsupportedVersion);
    // An unknown kind means a bad header, while a known kind that the caller did not ask for is
    // reported as WrongKind below.
    if (h.kind != std::uint8_t(Kind::RGB) && h.kind != std::uint8_t(Kind::Mask))
        return fail(Fault::CorruptHeader);
    if (h.kind != std::uint8_t(kind))
        return fail(Fault::WrongKind);
    // The profile must lie in the enum's range because decode casts it to
    // ImageDataColorProfileType.
    if (h.width <= 0 || h.height <= 0 || h.profile < 0 || h.profile > int(ImageDataColorProfileType::Other))
        return fail(Fault::CorruptHeader);
    if (h.width > kMaxImageSide || h.height > kMaxImageSide
        || std::int64_t(h.width) * h.height > ImageCompressorProxy::kMaxPixels)
        return fail(Fault::TooLarge);

    Layout& l = d.layout;
    l.width = h.width;
    l.height = h.height;
    l.channels = kind == Kind::RGB ? 3 : 1;
    // Limits the scratch memory a buffer can ask for in each band. The max lets a single row
    // through even if it alone exceeds the cap. As rowsPerChunk is at most the height, it also
    // fits the int it is stored in.
    if (h.rowsPerChunk == 0 || h.rowsPerChunk > std::uint32_t(h.height)
        || std::size_t(h.rowsPerChunk) * l.rowBytes() > std::max(kMaxChunkBytes, l.rowBytes()))
        return fail(Fault::CorruptHeader);
    l.rowsPerChunk = int(h.rowsPerChunk);
    // Worked out again from the height, rounding up, and compared with the stored count. The
    // arrays and loops below use this value.
    l.chunkCount = (l.height + l.rowsPerChunk - 1) / l.rowsPerChunk;
    if (h.chunkCount != std::uint32_t(l.chunkCount))
        return fail(Fault::CorruptHeader);

    const std::size_t available = size - ImageCompressorProxy::kHeaderSize;
    if (h.payloadSize > available)
        return fail(Fault::Truncated);
    if (h.payloadSize < available)
        return fail(Fault::CorruptPayload); // trailing bytes
    // The table must fit into the payload before its entries are read.
    const std::size_t tableSize = 4 * std::size_t(l.chunkCount);
    if (h.payloadSize < tableSize)
        return fail(Fault::CorruptHeader);

    // Payload checksum, chunk by chunk in parallel, then combined.
    const std::uint8_t* table = bytes + ImageCompressorProxy::kHeaderSize;
    d.offsets.resize(std::size_t(l.chunkCount));
    d.sizes.resize(std::size_t(l.chunkCount));
    std::size_t offset = ImageCompressorProxy::kHeaderSize + tableSize;
    for (std::size_t i = 0; i < d.sizes.size(); ++i) {
        d.sizes[i] = get32(table + 4 * i);
        d.offsets[i] = offset;
        // Subtracting from size cannot overflow as offset + size could. offset never passes size:
        // it starts behind the table, which fits, and grows by amounts checked here.
        if (d.sizes[i] > size - offset)
            return fail(Fault::ChecksumMismatch); // a damaged table; the checksum below would fail too
        offset += d.sizes[i];
    }
    // The chunks must fill the payload to its last byte.
    if (offset != size)
        return fail(Fault::ChecksumMismatch);
    std::vector<std::uint32_t> crcs(d.sizes.size());
    parallelRows(
        l.chunkCount,
        [&](int c0, int c1) {
            for (int c = c0; c < c1; ++c)
                crcs[std::size_t(c)] = crc(bytes + d.offsets[std::size_t(c)], d.sizes[std::size_t(c)]);
        },
        nullptr, 1);
    std::uint32_t payloadCrc = crc(table, tableSize);
    for (std::size_t i = 0; i < crcs.size(); ++i)
        payloadCrc = std::uint32_t(crc32_combine(payloadCrc, crcs[i], z_off_t(d.sizes[i])));
    if (payloadCrc != h.payloadCrc)
        return fail(Fault::ChecksumMismatch);

    for (std::size_t i = 0; i < d.sizes.size(); ++i) {
        // The frame states its unpacked size, which must be that of the chunk's rows. zstd's
        // special results for an unknown size or an error are huge numbers that match no chunk, so
        // they are refused as well.
        unsigned long long content = ZSTD_getFrameContentSize(bytes + d.offsets[i], d.sizes[i]);
        if (content != l.chunkBytes(int(i)))
            return fail(Fault::CorruptPayload);
    }
    return d;
}

// Decodes the validated chunks into `pixels` (width * height * channels floats).
Fault decodeChunks(const Decoded& d, const std::uint8_t* bytes, std::uint8_t* pixels)
{
    const Layout& l = d.layout;
    // Shared by all bands: once one finds a bad chunk, the others stop before their next one.
    std::atomic<bool> corrupt {false};
    parallelRows(
        l.chunkCount,
        [&](int c0, int c1) {
            ZstdDCtx dctx;
            if (!dctx.ctx)
                throw std::bad_alloc();
            std::unique_ptr<std::uint8_t[]> planes(new std::uint8_t[l.chunkBytes(c0)]);
            for (int c = c0; c < c1 && !corrupt.load(); ++c) {
                std::size_t raw = l.chunkBytes(c);
                std::size_t n = ZSTD_decompressDCtx(dctx.ctx, planes.get(), raw, bytes + d.offsets[std::size_t(c)],
                    d.sizes[std::size_t(c)]);
                // A frame that unpacks to fewer bytes would leave bytes of the previous chunk in
                // planes, so a short result counts as damage too.
                if (ZSTD_isError(n) || n != raw) {
                    corrupt.store(true);
                    return;
                }
                decodeRows(l, planes.get(), c * l.rowsPerChunk, l.chunkRows(c), pixels);
            }
        },
        nullptr, 1);
    // After a fault some rows may already be written; decode then drops the picture.
    return corrupt.load() ? Fault::CorruptPayload : Fault::None;
}

// The status of a decode, logged where the decode fails.
#define KORD_DECODE_STATUS(fault) \
    ((fault) == Fault::None ? Status {} : KORD_FAIL(faultCode(fault), "%s", faultText(fault)))

// The common path of both uncompress functions; Image is ImageDataRGB or MaskImage here, and make
// allocates one of the given size. The caller gets a fully decoded picture or null, never a partly
// filled one.
template<typename Image, typename Make>
std::shared_ptr<Image> decode(const std::uint8_t* bytes, std::size_t size, Kind kind, Status* status, Make make)
{
    try {
        Decoded d = validate(bytes, size, kind);
        if (d.status != Fault::None) {
            report(status, KORD_DECODE_STATUS(d.status));
            return nullptr;
        }
        // The dimensions have passed the limits and the payload its checksum, so a damaged buffer
        // is turned away before this allocation.
        std::shared_ptr<Image> image = make(d.header.width, d.header.height);
        if (!image) {
            report(status, KORD_DECODE_STATUS(Fault::OutOfMemory));
            return nullptr;
        }
        // Replaces the profile that make chose with the stored one.
        image->setColorProfileType(ImageDataColorProfileType(d.header.profile));
        Fault s = decodeChunks(d, bytes, reinterpret_cast<std::uint8_t*>(image->data()));
        // Reports on success as well, then with a default Status.
        report(status, KORD_DECODE_STATUS(s));
        return s == Fault::None ? image : nullptr;
    } catch (const std::bad_alloc&) {
        report(status, KORD_DECODE_STATUS(Fault::OutOfMemory));
        return nullptr;
    }
}

} // namespace

std::vector<std::uint8_t> ImageCompressorProxy::compress(const _ImageData<PixelRGB<float>>& image)
{
    // encode reads a pixel as three floats in a row; padding inside a pixel would shift the
    // channels.
    static_assert(sizeof(PixelRGB<float>) == 12, "float RGB pixels are packed");
    if (image.isEmpty()) {
        KORD_LOG("empty image");
        return {};
    }
    return encode(reinterpret_cast<const std::uint8_t*>(image.data()), image.width(), image.height(), 3,
        int(image.colorProfileType()), Kind::RGB);
}

std::vector<std::uint8_t> ImageCompressorProxy::compress(const ImageDataRGBPtr& image)
{
    if (!image) {
        KORD_LOG("no image");
        return {};
    }
    return compress(*image);
}

ImageDataRGBPtr ImageCompressorProxy::uncompress(const std::uint8_t* bytes, std::size_t size, Status* status)
{
    // sRGB is just a starting value, as decode sets the profile from the header.
    return decode<ImageDataRGB>(bytes, size, Kind::RGB, status,
        [](int w, int h) { return ImageDataRGB::create(w, h, ImageDataColorProfileType::sRGB); });
}

ImageDataRGBPtr ImageCompressorProxy::uncompress(const std::vector<std::uint8_t>& bytes, Status* status)
{
    return uncompress(bytes.data(), bytes.size(), status);
}

// Uses the same format with one channel. A row has a third of the bytes of an RGB row, so a chunk
// holds about three times as many: 131 rows instead of 43 at a width of 4000.
std::vector<std::uint8_t> ImageCompressorProxy::compressMask(const _ImageData<float>& mask)
{
    if (mask.isEmpty()) {
        KORD_LOG("empty mask");
        return {};
    }
    return encode(reinterpret_cast<const std::uint8_t*>(mask.data()), mask.width(), mask.height(), 1,
        int(mask.colorProfileType()), Kind::Mask);
}

std::vector<std::uint8_t> ImageCompressorProxy::compressMask(const MaskImage::Ptr& mask)
{
    if (!mask) {
        KORD_LOG("no mask");
        return {};
    }
    return compressMask(*mask);
}

// A buffer made by compress is refused here as the wrong kind, even if it is undamaged.
MaskImage::Ptr ImageCompressorProxy::uncompressMask(const std::uint8_t* bytes, std::size_t size, Status* status)
{
    return decode<MaskImage>(bytes, size, Kind::Mask, status,
        [](int w, int h) { return MaskImage::create({w, h}); });
}

MaskImage::Ptr ImageCompressorProxy::uncompressMask(const std::vector<std::uint8_t>& bytes, Status* status)
{
    return uncompressMask(bytes.data(), bytes.size(), status);
}

} // namespace kord
