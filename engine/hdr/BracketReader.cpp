#include "engine/hdr/BracketReader.h"

#include "engine/io/ImageReader.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace kord::hdr {

ExposureRecord exposureRecordOf(const ImageMetadata& metadata)
{
    const auto& x = metadata.exif;
    ExposureRecord e;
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
    cv::Mat prepared = out.pixels;   // a buffer made ahead for the codes, if any
    out = BracketFrame {};
    out.path = path;
    std::uint32_t bits = ImageReaderReadPixels | ImageReaderReadMetadata | ImageReaderLinearOutput
        | ImageReaderValuesAsStored | (options.fullQualityRaw ? ImageReaderHighQuality : 0u);
    _Size<int> size = options.maxSide > 0 ? _Size<int> {options.maxSide, options.maxSide} : SizeZero;
    Status status;
    Image::Ptr image = ImageReader::instance().read(path, size, bits, cancel, {}, &status);
    if (!image)
        return status;
    ImageDataRGBPtr data = image->source()->data();
    if (!data || data->isEmpty())
        return KORD_FAIL(StatusCode::Damaged, "cannot read %s", path.c_str());
    out.metadata = image->metadata();
    out.exposure = exposureRecordOf(out.metadata);
    const auto& x = out.metadata.exif;
    cv::Mat stored(data->height(), data->width(), CV_32FC3, data->data());
    out.linear = x.isRaw || x.isHDR;
    try {
        if (out.linear) {
            out.pixels = stored.clone();
        } else {
            // Stored codes back from code / max: exact after rounding.
            const bool eight = x.bitsPerSample <= 8;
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
