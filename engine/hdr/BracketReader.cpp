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

std::optional<ExposureRecord> readExposureRecord(const std::string& path, std::string* error)
{
    auto md = ImageReader::instance().readMetadata(path);
    if (!md) {
        if (error)
            *error = "cannot read " + path + " as an image";
        return std::nullopt;
    }
    return exposureRecordOf(*md);
}

bool readBracket(const std::string& path, const BracketReadOptions& options, BracketFrame& out, std::string& error,
    const InterruptionFlagPtr& cancel, bool* cancelled)
{
    cv::Mat prepared = out.pixels;   // a buffer made ahead for the codes, if any
    out = BracketFrame {};
    out.path = path;
    if (cancelled)
        *cancelled = false;
    std::uint32_t bits = ImageReaderReadPixels | ImageReaderReadMetadata | ImageReaderLinearOutput
        | ImageReaderValuesAsStored | (options.fullQualityRaw ? ImageReaderHighQuality : 0u);
    _Size<int> size = options.maxSide > 0 ? _Size<int> {options.maxSide, options.maxSide} : SizeZero;
    Image::Ptr image;
    try {
        image = ImageReader::instance().read(path, size, bits, cancel);
    } catch (const ImageReadError& e) {
        error = e.what();
        if (cancelled)
            *cancelled = e.code() == ImageReadError::Cancelled;
        return false;
    }
    ImageDataRGBPtr data = image ? image->source()->data() : nullptr;
    if (!data || data->isEmpty()) {
        error = "cannot read " + path;
        return false;
    }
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
        error = "not enough memory for " + path;
        return false;
    }
    out.metadata.exif.width = out.pixels.cols;
    out.metadata.exif.height = out.pixels.rows;
    return true;
}

} // namespace kord::hdr
