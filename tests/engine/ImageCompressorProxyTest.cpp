/*
 * Checks that the codec returns floats bit for bit, writes the same bytes with one thread as with
 * many, and refuses damaged buffers with a definite code and message. The generators fill images
 * and masks with a noisy ramp plus awkward bit patterns, and firstDifference compares the result
 * as raw bits. Damage tests edit a good buffer at fixed header offsets, then recompute the
 * checksums where the damage has to get past them. Those offsets and the message texts mirror the
 * codec, so a change of its format or wording has to be made here as well.
 */
#include "engine/ImageCompressorProxy.h"
#include "engine/Parallel.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using kord::ImageCompressorProxy;
using kord::Status;
using kord::StatusCode;
using Bytes = std::vector<std::uint8_t>;

namespace {

// What the codec reports for each kind of damage.
struct Failure {
    StatusCode code;
    const char* message;
};
// Both code and text must match, so two faults that share a code, such as truncation and a damaged
// header, stay distinct. Being declared beside Failure lets EXPECT_EQ find this operator by
// argument-dependent lookup.
bool operator==(const Status& s, const Failure& f) { return s.code() == f.code && s.message() == f.message; }
std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << Status::codeName(f.code) << ": " << f.message; }

namespace Fault {
const Failure Truncated {StatusCode::Damaged, "truncated buffer"};
const Failure BadMagic {StatusCode::Unsupported, "not a compressed image buffer"};
const Failure UnsupportedVersion {StatusCode::Unsupported, "unsupported codec version"};
const Failure WrongKind {StatusCode::Unsupported, "wrong kind of compressed buffer (image versus mask)"};
const Failure CorruptHeader {StatusCode::Damaged, "damaged header"};
const Failure TooLarge {StatusCode::TooLarge, "image dimensions too large"};
const Failure ChecksumMismatch {StatusCode::Damaged, "payload checksum mismatch"};
const Failure CorruptPayload {StatusCode::Damaged, "damaged payload"};
} // namespace Fault

// Bit patterns a lossless float codec must keep: signed zeros, denormals, infinities,
// quiet and signalling NaNs with payloads and either sign, values far above 1.
const std::uint32_t kSpecialBits[] = {
    0x00000000u,
    0x80000000u,
    0x00000001u,
    0x007FFFFFu,
    0x80000001u,
    0x807FFFFFu,
    0x7F800000u,
    0xFF800000u,
    0x7FC00000u,
    0xFFC00000u,
    0x7F800001u,
    0x7FBFFFFFu,
    0xFFC12345u,
    0xFF800001u,
    0x7F7FFFFFu,
    0xFF7FFFFFu,
    0x3F800000u,
    0x447A0000u /* 1000 */,
    0x00800000u,
    0x3F800001u,
};

float fromBits(std::uint32_t b)
{
    // Copying the bytes keeps the pattern, where a cast would convert the number: 0x3F800000 has
    // to become 1.0, not 1065353216.0.
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// A smooth ramp with mild noise, special values scattered over it, and a few pixels of
// arbitrary bits so every exponent and payload occurs.
void fillValues(float* v, std::size_t count, int width, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 0.002f);
    for (std::size_t i = 0; i < count; ++i) {
        // `count` is in floats, three to a pixel. With width 7, i = 25 is pixel 8 at x = 1, y = 1,
        // channel 1, so the ramp gives 0.2 + 0.001 + 0.0005 + 0.3 = 0.5015 before noise.
        std::size_t x = (i / 3) % std::size_t(width), y = (i / 3) / std::size_t(width);
        v[i] = 0.2f + 0.001f * float(x) + 0.0005f * float(y) + 0.3f * float(i % 3) + noise(rng);
        std::uint32_t pick = rng() % 64;
        // The table has 20 entries, so picks 0 to 9 of 64 place a special value, about 16 % of the
        // floats; 63 places random bits and the rest keep the ramp.
        if (pick < std::size(kSpecialBits) / 2)
            v[i] = fromBits(kSpecialBits[rng() % std::size(kSpecialBits)]);
        else if (pick == 63)
            v[i] = fromBits(std::uint32_t(rng()));
    }
}

kord::ImageDataRGBPtr makeRGB(int w, int h, std::uint32_t seed,
    kord::ImageDataColorProfileType type = kord::ImageDataColorProfileType::ProPhotoRGB)
{
    auto image = kord::ImageDataRGB::create(w, h, type);
    fillValues(&image->data()->r, image->pixelCount() * 3, w, seed);
    // The very first values are the special ones in order, so small images hold them all.
    float* v = &image->data()->r;
    // A 1x1 image has room for only the first three patterns; the min() keeps the loop inside it.
    for (std::size_t i = 0; i < std::min(std::size(kSpecialBits), image->pixelCount() * 3); ++i)
        v[i] = fromBits(kSpecialBits[i]);
    return image;
}

kord::MaskImage::Ptr makeMask(int w, int h, std::uint32_t seed)
{
    auto mask = kord::MaskImage::create({w, h});
    // The mask is one channel of an RGB-sized buffer, picked by the seed: 10 takes channel 1, 11
    // channel 2 and 12 channel 0. The ramp then advances by one pixel per mask value, as
    // fillValues counts in triples.
    std::vector<float> rgb(mask->pixelCount() * 3);
    fillValues(rgb.data(), rgb.size(), w, seed);
    for (std::size_t i = 0; i < mask->pixelCount(); ++i)
        mask->data()[i] = rgb[i * 3 + std::size_t(seed % 3)];
    for (std::size_t i = 0; i < std::min(std::size(kSpecialBits), mask->pixelCount()); ++i)
        mask->data()[i] = fromBits(kSpecialBits[i]);
    return mask;
}

// Empty string when the buffers hold the same bits, else where they first differ.
template<typename Image>
std::string firstDifference(const Image& expected, const Image& actual, int channels)
{
    if (expected.width() != actual.width() || expected.height() != actual.height())
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + " instead of "
            + std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    // Bits are compared instead of floats because NaN differs from itself and -0 equals +0, so a
    // float comparison would report false differences and miss a lost sign.
    const auto* a = reinterpret_cast<const std::uint32_t*>(expected.data());
    const auto* b = reinterpret_cast<const std::uint32_t*>(actual.data());
    std::size_t n = expected.pixelCount() * std::size_t(channels);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y) {
            std::size_t px = i / std::size_t(channels);
            char text[160];
            std::snprintf(text, sizeof text, "pixel (%zu, %zu) channel %zu: bits %08x instead of %08x",
                px % std::size_t(expected.width()), px / std::size_t(expected.width()), i % std::size_t(channels), y, x);
            return text;
        }
    }
    return {};
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    // Header fields are little-endian, so 1001 (0x3E9) is stored as E9 03 00 00. There is no
    // bounds check: `b` must hold `at` + 4 bytes.
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// After editing header fields, makes the header checksum match again.
void resealHeader(Bytes& b) { put32(b, 44, std::uint32_t(crc32(0L, b.data(), 44))); }

// After editing the payload, makes both checksums match again.
void resealPayload(Bytes& b)
{
    // The order matters: this checksum sits at byte 40, inside the 44 bytes that the header
    // checksum covers. `b` must be at least a header long, or the unsigned subtraction wraps
    // round.
    put32(b, 40, std::uint32_t(crc32_z(0L, b.data() + ImageCompressorProxy::kHeaderSize, b.size() - ImageCompressorProxy::kHeaderSize)));
    resealHeader(b);
}

struct SingleThreaded {
    SingleThreaded() { kord::ThreadPool::shared().setSingleThreaded(true); }
    // The destructor also runs when an ASSERT leaves the scope early, so later tests get the
    // parallel pool back. It sets false instead of restoring an earlier state, so guards must not
    // be nested.
    ~SingleThreaded() { kord::ThreadPool::shared().setSingleThreaded(false); }
};

} // namespace

TEST(ImageCompressorProxy, RGBRoundTripKeepsEveryBit)
{
    // 1001 px rows make chunks of 174 rows: several chunks with a short last one.
    const kord::Size sizes[] = {{1, 1}, {7, 3}, {3, 7}, {1, 300}, {1000, 1}, {1001, 700}, {64, 64}};
    // At 174 rows a chunk, 700 rows give four full chunks (696 rows) and a last one of 4.
    std::uint32_t seed = 1;
    for (kord::Size s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        auto image = makeRGB(s.width, s.height, seed++);
        Bytes bytes = ImageCompressorProxy::compress(image);
        ASSERT_FALSE(bytes.empty());
        // Starting from an error shows that uncompress really writes success; a status it left
        // alone would fail the check below.
        Status status {StatusCode::Damaged, "not written"};
        auto back = ImageCompressorProxy::uncompress(bytes, &status);
        ASSERT_TRUE(back) << status.message();
        EXPECT_TRUE(status.ok());
        EXPECT_EQ(back->colorProfileType(), kord::ImageDataColorProfileType::ProPhotoRGB);
        EXPECT_EQ(firstDifference(*image, *back, 3), "");
    }
}

TEST(ImageCompressorProxy, MaskRoundTripKeepsEveryBitAndProfile)
{
    const kord::Size sizes[] = {{1, 1}, {7, 3}, {5000, 3}, {2049, 1100}};
    std::uint32_t seed = 10;
    for (kord::Size s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        auto mask = makeMask(s.width, s.height, seed++);
        Bytes bytes = ImageCompressorProxy::compressMask(mask);
        ASSERT_FALSE(bytes.empty());
        auto back = ImageCompressorProxy::uncompressMask(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->colorProfileType(), mask->colorProfileType());
        EXPECT_EQ(firstDifference(*mask, *back, 1), "");
    }
    // Plain one-channel image data goes through the mask codec too.
    kord::ImageDataF plain(9, 4, kord::ImageDataColorProfileType::DisplayP3, 0.25f);
    // 0.f == -0.f, so only the bit comparison below can tell whether the sign survived.
    plain.at(8, 3) = -0.f;
    auto back = ImageCompressorProxy::uncompressMask(ImageCompressorProxy::compressMask(plain));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->colorProfileType(), kord::ImageDataColorProfileType::DisplayP3);
    EXPECT_EQ(firstDifference<kord::ImageDataF>(plain, *back, 1), "");
}

TEST(ImageCompressorProxy, OutputDoesNotDependOnThreads)
{
    auto image = makeRGB(1001, 700, 42);
    Bytes parallel = ImageCompressorProxy::compress(image);
    Bytes serial;
    kord::ImageDataRGBPtr back;
    {
        // Covers the two calls in this block: packing again for the byte comparison, and unpacking
        // with one thread what the parallel pool had packed.
        SingleThreaded single;
        serial = ImageCompressorProxy::compress(image);
        back = ImageCompressorProxy::uncompress(parallel);
    }
    EXPECT_TRUE(parallel == serial);
    ASSERT_TRUE(back);
    EXPECT_EQ(firstDifference(*image, *back, 3), "");
}

TEST(ImageCompressorProxy, SmoothImagesShrink)
{
    auto image = kord::ImageDataRGB::create(512, 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            image->at(x, y) = {x / 512.f, y / 512.f, 2.f * (x + y) / 1024.f};
    Bytes bytes = ImageCompressorProxy::compress(image);
    // 512 * 512 pixels of 12 bytes are 3,145,728 bytes, so the gradient has to fit below 1,048,576
    // and the flat image in the next check below 6,291.
    EXPECT_LT(bytes.size(), image->byteCount() / 3);
    EXPECT_LT(ImageCompressorProxy::compress(kord::ImageDataRGB::create(512, 512, kord::ImageDataColorProfileType::sRGB, {1.f, 1.f, 1.f})).size(),
        image->byteCount() / 500);
}

TEST(ImageCompressorProxy, NothingToCompressGivesEmptyResult)
{
    EXPECT_TRUE(ImageCompressorProxy::compress(kord::ImageDataRGBPtr {}).empty());
    EXPECT_TRUE(ImageCompressorProxy::compress(kord::ImageDataRGB {}).empty());
    EXPECT_TRUE(ImageCompressorProxy::compressMask(kord::MaskImage::Ptr {}).empty());
    EXPECT_TRUE(ImageCompressorProxy::compressMask(kord::MaskImage {}).empty());
}

TEST(ImageCompressorProxy, DamagedBuffersAreRefused)
{
    // 1001 px rows make two chunks, so the chunk table matters.
    auto image = makeRGB(1001, 300, 7);
    const Bytes good = ImageCompressorProxy::compress(image);
    ASSERT_GT(good.size(), 200u);
    const std::size_t payloadStart = ImageCompressorProxy::kHeaderSize;

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        Failure expected;
    };
    auto truncateTo = [](std::size_t n) { return [n](Bytes& b) { b.resize(std::min(n, b.size())); }; };
    // XOR with 0x10 changes the byte whatever it held. An offset past the end lands on the last
    // byte, so the buffer must not be empty.
    auto flip = [](std::size_t at) { return [at](Bytes& b) { b[std::min(at, b.size() - 1)] ^= 0x10; }; };
    // Resealing lets the edited value itself be judged; with a stale checksum the buffer could be
    // refused as a damaged header before the field was looked at.
    auto setField = [](std::size_t at, std::uint32_t v) {
        return [at, v](Bytes& b) {
            put32(b, at, v);
            resealHeader(b);
        };
    };
    // The good buffer holds 300 rows as 174 + 126. A height of 301 still needs two chunks, so it
    // is the payload that fails to match. 40000 by 25000 is refused for its product, 10^9. The
    // payload size 0xFFFFFFFFFFFFFFF0 is 16 short of 2^64, so adding the header length to it would
    // wrap to a small number. Five letters of text expect a wrong magic, though four bytes of a
    // good buffer expect truncation, so the magic has to be examined before the length of the
    // header.
    const Case cases[] = {
        {"empty", truncateTo(0), Fault::Truncated},
        {"magic only", truncateTo(4), Fault::Truncated},
        {"half a header", truncateTo(30), Fault::Truncated},
        {"header less one byte", truncateTo(payloadStart - 1), Fault::Truncated},
        {"header only", truncateTo(payloadStart), Fault::Truncated},
        {"inside the chunk table", truncateTo(payloadStart + 3), Fault::Truncated},
        {"half", truncateTo(good.size() / 2), Fault::Truncated},
        {"last byte missing", truncateTo(good.size() - 1), Fault::Truncated},
        {"byte appended", [](Bytes& b) { b.push_back(0); }, Fault::CorruptPayload},
        {"flipped chunk table byte", flip(payloadStart + 1), Fault::ChecksumMismatch},
        {"flipped byte in first chunk", flip(payloadStart + 40), Fault::ChecksumMismatch},
        {"flipped middle byte", flip(good.size() / 2), Fault::ChecksumMismatch},
        {"flipped last byte", flip(good.size() - 1), Fault::ChecksumMismatch},
        {"wrong magic", flip(1), Fault::BadMagic},
        {"text file", [](Bytes& b) { b.assign({'h', 'e', 'l', 'l', 'o'}); }, Fault::BadMagic},
        {"raw float file", [](Bytes& b) { put32(b, 0, 1001); put32(b, 4, 300); }, Fault::BadMagic},
        {"flipped header byte", flip(13), Fault::CorruptHeader},
        {"future version", setField(8, 2), Fault::UnsupportedVersion},
        {"zero width", setField(12, 0), Fault::CorruptHeader},
        {"negative height", setField(16, 0xFFFFFFFFu), Fault::CorruptHeader},
        {"10^9 pixels", [](Bytes& b) { put32(b, 12, 40000); put32(b, 16, 25000); resealHeader(b); }, Fault::TooLarge},
        {"side beyond the limit", setField(12, 1u << 20), Fault::TooLarge},
        {"unknown profile", setField(20, 99), Fault::CorruptHeader},
        {"zero rows per chunk", setField(24, 0), Fault::CorruptHeader},
        {"huge chunks", [](Bytes& b) { put32(b, 16, 60000); put32(b, 24, 60000); put32(b, 28, 1); resealHeader(b); }, Fault::CorruptHeader},
        {"chunk count off", setField(28, 5), Fault::CorruptHeader},
        {"height not matching the payload", setField(16, 301), Fault::CorruptPayload},
        {"width not matching the payload", setField(12, 1000), Fault::CorruptPayload},
        {"payload size beyond the buffer", [](Bytes& b) { put32(b, 32, 0xFFFFFFF0u); put32(b, 36, 0xFFFFFFFFu); resealHeader(b); }, Fault::Truncated},
        {"chunk sizes beyond the buffer", [](Bytes& b) { put32(b, ImageCompressorProxy::kHeaderSize, 0x7FFFFFFFu); resealPayload(b); }, Fault::ChecksumMismatch},
        {"kind byte damaged", [](Bytes& b) { b[10] = 9; resealHeader(b); }, Fault::CorruptHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.damage(bytes);
        Status status;
        EXPECT_FALSE(ImageCompressorProxy::uncompress(bytes, &status));
        EXPECT_EQ(status, c.expected) << status.message();
        // The buffer holds an image, so the mask decoder has to refuse it whatever the damage.
        // Passing no status is allowed.
        EXPECT_FALSE(ImageCompressorProxy::uncompressMask(bytes));
    }
    EXPECT_FALSE(ImageCompressorProxy::uncompress(nullptr, 0));
}

TEST(ImageCompressorProxy, KindMismatchFailsCleanly)
{
    Status status;
    Bytes mask = ImageCompressorProxy::compressMask(makeMask(30, 20, 3));
    EXPECT_FALSE(ImageCompressorProxy::uncompress(mask, &status));
    EXPECT_EQ(status, Fault::WrongKind);

    Bytes rgb = ImageCompressorProxy::compress(makeRGB(30, 20, 3));
    EXPECT_FALSE(ImageCompressorProxy::uncompressMask(rgb, &status));
    EXPECT_EQ(status, Fault::WrongKind);
    // A 3×-wide mask has the same payload size as the RGB image: the kind alone decides.
    Bytes wide = ImageCompressorProxy::compressMask(makeMask(90, 20, 3));
    // Both hold 1800 floats: 90 * 20 * 1 and 30 * 20 * 3.
    EXPECT_FALSE(ImageCompressorProxy::uncompress(wide, &status));
    EXPECT_EQ(status, Fault::WrongKind);
}

TEST(ImageCompressorProxy, MutatedPayloadsWithValidChecksumsNeverCrash)
{
    // A writer bug or a hostile file can carry matching checksums over a damaged stream:
    // the answer is an error or an image of the declared size, never a crash.
    auto image = makeRGB(333, 100, 5);
    const Bytes good = ImageCompressorProxy::compress(image);
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        int flips = 1 + int(rng() % 4);
        // Only bytes after the header are replaced, so the declared 333 x 100 stays intact. A draw
        // can repeat a position or the byte already there, so some rounds may change fewer than
        // `flips` bytes.
        for (int i = 0; i < flips; ++i)
            bytes[ImageCompressorProxy::kHeaderSize + rng() % (bytes.size() - ImageCompressorProxy::kHeaderSize)] = std::uint8_t(rng());
        resealPayload(bytes);
        Status status;
        auto back = ImageCompressorProxy::uncompress(bytes, &status);
        if (back) {
            EXPECT_EQ(back->width(), 333);
            EXPECT_EQ(back->height(), 100);
        } else {
            EXPECT_FALSE(status.ok());
        }
    }
}
