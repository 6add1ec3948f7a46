#pragma once

// Lossless codec of float images: RGB image data ("kordcompressedimagedata" files) and
// one-channel masks ("kordcompressedmaskdata" files). Every bit of every float comes back,
// NaN payloads included.
//
// Layout (little-endian): a 48-byte header (magic, version, kind, transform, width, height,
// colour-profile type, rows per chunk, chunk count, payload size, CRC-32 of the payload,
// CRC-32 of the header), then the payload: one 32-bit compressed size per chunk followed by
// the chunks. A chunk is a band of rows, coded on its own: each value's bits minus its left
// neighbour's, zigzagged, split into byte planes and compressed with zstd.

#include "engine/ImageData.h"
#include "engine/Status.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kord {

class ImageCompressorProxy {
public:
    enum class Kind : std::uint8_t {
        RGB = 1,
        Mask = 2,
    };

    static constexpr std::size_t kHeaderSize = 48;
    static constexpr std::uint16_t kVersion = 1;
    // Largest image the codec writes or reads (256 Mpixel).
    static constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

    // Empty result on failure (empty image, too large, out of memory).
    static std::vector<std::uint8_t> compress(const _ImageData<PixelRGB<float>>& image);
    static std::vector<std::uint8_t> compress(const ImageDataRGBPtr& image);
    // Null on failure; `status` (when given) tells why: Damaged (truncated, damaged header,
    // checksum or payload), Unsupported (not this codec's buffer, another version or the
    // other kind), TooLarge or OutOfMemory.
    static ImageDataRGBPtr uncompress(const std::vector<std::uint8_t>& bytes, Status* status = nullptr);
    static ImageDataRGBPtr uncompress(const std::uint8_t* bytes, std::size_t size, Status* status = nullptr);

    // Masks and other one-channel float images.
    static std::vector<std::uint8_t> compressMask(const _ImageData<float>& mask);
    static std::vector<std::uint8_t> compressMask(const MaskImage::Ptr& mask);
    static MaskImage::Ptr uncompressMask(const std::vector<std::uint8_t>& bytes, Status* status = nullptr);
    static MaskImage::Ptr uncompressMask(const std::uint8_t* bytes, std::size_t size, Status* status = nullptr);
};

} // namespace kord
