/*
 * Turns an image file into a bracket frame, or into its exposure record alone. A frame read first
 * offers the decoder a buffer for 8- or 16-bit codes; when the reader does not take that path, the
 * file is read as float values, which are kept if linear and turned back into codes otherwise.
 * Both paths derive the exposure from the metadata they read and set the metadata's size to that
 * of the final pixels.
 */
#include "engine/hdr/BracketReader.h"

#include "engine/io/ImageReader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kord::hdr {

ExposureRecord exposureRecordOf(const ImageMetadata& metadata)
{
    const auto& x = metadata.exif;
    ExposureRecord e;
    // A zero, negative or non-finite number leaves the record's default of -1, which hasTime() and
    // exposureValue() take as unknown.
    if (x.shutterSpeed > 0.f && std::isfinite(x.shutterSpeed))
        e.exposureTime = x.shutterSpeed;
    if (x.fNumber > 0.f && std::isfinite(x.fNumber))
        e.fNumber = x.fNumber;
    if (x.isoSpeed > 0.f && std::isfinite(x.isoSpeed))
        e.iso = x.isoSpeed;
    // The record keeps no "bias present" mark: a zero bias counts as unknown.
    if (std::isfinite(x.exposureBias) && x.exposureBias != 0.f && std::abs(x.exposureBias) < 100.f) {
        e.exposureBias = x.exposureBias;
        e.hasBias = true;
    }
    return e;
}

std::optional<ExposureRecord> readExposureRecord(const std::string& path)
{
    auto md = ImageReader::instance().readMetadata(path);
    if (!md)
        return std::nullopt;
    return exposureRecordOf(*md);
}

Status readBracket(const std::string& path, const BracketReadOptions& options, BracketFrame& out,
    const InterruptionFlagPtr& cancel)
{
    cv::Mat prepared = out.pixels; // a buffer made ahead for the codes, if any
    // The reset clears every field, so the buffer survives only through the Mat header copied
    // above, which shares it. `path` must not refer to out.path, which is emptied here.
    out = BracketFrame {};
    out.path = path;
    const _Size<int> fit = options.maxSide > 0 ? _Size<int> {options.maxSide, options.maxSide} : SizeZero;

    // Rendered 8- and 16-bit files: the codes straight from the decoder into the frame.
    {
        Status status;
        Raster raster;
        RasterReadOptions direct;
        cv::Mat codes;
        direct.destination = [&](const RasterInfo& info, std::size_t& rowBytes) -> std::uint8_t* {
            const int type = info.type == SampleType::UInt8 ? CV_8UC3 : CV_16UC3;
            try {
                // Decoding into the prepared buffer needs exactly this size and type and rows
                // without gaps; otherwise a new buffer is allocated.
                if (prepared.rows == info.height && prepared.cols == info.width && prepared.type() == type
                    && prepared.isContinuous())
                    codes = prepared;
                else
                    codes.create(info.height, info.width, type);
            } catch (const cv::Exception&) {
                return nullptr;
            }
            rowBytes = codes.step[0];
            return codes.data;
        };
        // True means this path has settled the file, and `status` tells whether it worked; false
        // leads on to the float read below.
        if (ImageReader::instance().readStoredCodes(path, fit, std::move(direct), raster, out.metadata, cancel, status)) {
            if (!status.ok())
                return status;
            out.exposure = exposureRecordOf(out.metadata);
            out.linear = false;
            const int longSide = std::max(codes.cols, codes.rows);
            try {
                if (options.maxSide > 0 && longSide > options.maxSide) {
                    // For 6000 × 4000 codes and a maxSide of 512, s is about 0.0853 and the frame
                    // becomes 512 × 341. The lower bound of 1 keeps a very thin image from
                    // rounding to an empty side.
                    const double s = double(options.maxSide) / longSide;
                    cv::resize(codes, out.pixels, cv::Size(std::max(1, int(std::lround(codes.cols * s))), std::max(1, int(std::lround(codes.rows * s)))), 0, 0, cv::INTER_AREA);
                } else {
                    out.pixels = codes;
                }
            } catch (const cv::Exception&) {
                return KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
            }
            out.metadata.exif.width = out.pixels.cols;
            out.metadata.exif.height = out.pixels.rows;
            return {};
        }
    }

    // RAW and floating-point files: linear values through the reader.
    std::uint32_t bits = ImageReaderReadPixels | ImageReaderReadMetadata | ImageReaderLinearOutput
        | ImageReaderValuesAsStored | (options.fullQualityRaw ? ImageReaderHighQuality : 0u);
    Status status;
    Image::Ptr image = ImageReader::instance().read(path, fit, bits, cancel, {}, &status);
    if (!image)
        return status;
    ImageDataRGBPtr data = image->source()->data();
    if (!data || data->isEmpty())
        return KORD_FAIL(StatusCode::Damaged, "cannot read %s", path.c_str());
    out.metadata = image->metadata();
    out.exposure = exposureRecordOf(out.metadata);
    const auto& x = out.metadata.exif;
    // This header only wraps the memory of `data`, hence the clone for linear frames: their pixels
    // must outlive the image.
    cv::Mat stored(data->height(), data->width(), CV_32FC3, data->data());
    out.linear = x.isRaw || x.isHDR;
    try {
        if (out.linear) {
            out.pixels = stored.clone();
        } else {
            // Stored codes back from code / max: exact after rounding.
            const bool eight = x.bitsPerSample <= 8;
            // convertTo writes into this buffer when size and type match and allocates otherwise.
            // A stored 200 / 255 times 255 rounds back to 200.
            out.pixels = prepared;
            stored.convertTo(out.pixels, eight ? CV_8UC3 : CV_16UC3, eight ? 255.0 : 65535.0);
        }
    } catch (const cv::Exception&) {
        return KORD_FAIL(StatusCode::OutOfMemory, "not enough memory for %s", path.c_str());
    }
    out.metadata.exif.width = out.pixels.cols;
    out.metadata.exif.height = out.pixels.rows;
    return {};
}

} // namespace kord::hdr
