/*
 * Feeds 300 seeded corruptions of one valid buffer to the image decoder and another 300 to the
 * mask decoder. Each must end in a decoded result with an OK status and a pixel count within the
 * codec's limit, or in a refusal that carries a message. runMutations holds the loop and the
 * checks, while each test supplies the original bytes and a lambda that turns its decoder's answer
 * into a success flag and a pixel count.
 */
#include "engine/ImageCompressorProxy.h"

#include "platform/MutationSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>

using kord::ImageCompressorProxy;
using kord::Status;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01. The buffer must already reach `at` +
    // 4 bytes.
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Makes both checksums match the damaged bytes again, as a writer with a bug would.
void reseal(Bytes& b)
{
    const std::size_t header = ImageCompressorProxy::kHeaderSize;
    if (b.size() < header)
        return;
    // The payload checksum at byte 40 goes in first, because the header checksum at 44 covers
    // bytes 0 to 43 and so includes it.
    put32(b, 40, std::uint32_t(crc32_z(0L, b.data() + header, b.size() - header)));
    put32(b, 44, std::uint32_t(crc32(0L, b.data(), 44)));
}

QByteArray toQt(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

Bytes fromQt(const QByteArray& q)
{
    return Bytes(reinterpret_cast<const std::uint8_t*>(q.constData()),
        reinterpret_cast<const std::uint8_t*>(q.constData()) + q.size());
}

// Seeded damage of `original`: the first third as it comes (checksums stale), the rest
// resealed so the damage reaches the header fields and the compressed chunks.
template<typename Decode>
void runMutations(const Bytes& original, std::uint32_t seed, Decode decode)
{
    heliant::test::Mutator mutator(seed);
    const heliant::test::WorkBound bound(std::chrono::seconds(20), 256);
    int decoded = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
        Bytes bytes = fromQt(mutator.mutate(toQt(original)));
        // i = 0, 3, 6 and so on keep their stale checksums, 100 of the 300; the other 200 are
        // resealed.
        if (i % 3)
            reseal(bytes);
        Status status;
        const auto [ok, pixels] = decode(bytes, &status);
        if (ok) {
            ++decoded;
            EXPECT_TRUE(status.ok()) << "mutation " << i;
            EXPECT_GT(pixels, 0) << "mutation " << i;
            EXPECT_LE(pixels, ImageCompressorProxy::kMaxPixels) << "mutation " << i;
        } else {
            ++refused;
            EXPECT_FALSE(status.ok()) << "mutation " << i;
            EXPECT_FALSE(status.message().empty()) << "mutation " << i;
        }
        // Checked after each decode, so the loop stops at the first mutation that runs too long or
        // grows memory too far.
        ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i;
        ASSERT_FALSE(bound.overMemory()) << "mutation " << i << ": " << bound.peakGrowthMiB() << " MiB";
    }
    EXPECT_GT(refused, 0);
    (void)decoded;
}

} // namespace

TEST(ImageCodecMutation, DamagedImageBuffersEndInAnImageOrAReason)
{
    auto image = kord::ImageDataRGB::create(96, 40, kord::ImageDataColorProfileType::ProPhotoRGB);
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x)
            image->at(x, y) = {0.01f * float(x), std::sin(0.2f * float(y)), float((x ^ y) & 7) * 3.f};
    const Bytes original = ImageCompressorProxy::compress(image);
    ASSERT_FALSE(original.empty());
    runMutations(original, 61, [](const Bytes& bytes, Status* status) {
        auto back = ImageCompressorProxy::uncompress(bytes, status);
        // Widening before the multiplication keeps the pixel count from overflowing int; a null
        // result counts 0 pixels.
        return std::pair<bool, std::int64_t>(bool(back), back ? std::int64_t(back->width()) * back->height() : 0);
    });
}

TEST(ImageCodecMutation, DamagedMaskBuffersEndInAMaskOrAReason)
{
    auto mask = kord::MaskImage::create({80, 50});
    for (std::size_t i = 0; i < mask->pixelCount(); ++i)
        mask->data()[i] = float(i % 80) / 79.f;
    const Bytes original = ImageCompressorProxy::compressMask(mask);
    ASSERT_FALSE(original.empty());
    runMutations(original, 62, [](const Bytes& bytes, Status* status) {
        auto back = ImageCompressorProxy::uncompressMask(bytes, status);
        return std::pair<bool, std::int64_t>(bool(back), back ? std::int64_t(back->pixelCount()) : 0);
    });
}
