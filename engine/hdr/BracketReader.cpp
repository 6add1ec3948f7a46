#include "engine/hdr/BracketReader.h"

#include <OpenImageIO/imageio.h>
#include <libraw/libraw.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace kord::hdr {

namespace {

std::string lowerExtension(const std::string& path)
{
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

float attributeFloat(const OIIO::ImageSpec& spec, const char* name)
{
    const OIIO::ParamValue* p = spec.find_attribute(name);
    if (!p)
        return -1.f;
    if (p->type() == OIIO::TypeFloat || p->type() == OIIO::TypeInt || p->type() == OIIO::TypeUInt
        || p->type().basetype == OIIO::TypeDesc::UINT16 || p->type().basetype == OIIO::TypeDesc::INT16
        || p->type() == OIIO::TypeRational || p->type().basetype == OIIO::TypeDesc::DOUBLE)
        return p->get_float();
    return -1.f;
}

ExposureRecord exposureFromSpec(const OIIO::ImageSpec& spec)
{
    ExposureRecord e;
    e.exposureTime = attributeFloat(spec, "ExposureTime");
    e.fNumber = attributeFloat(spec, "FNumber");
    e.iso = attributeFloat(spec, "Exif:PhotographicSensitivity");
    if (e.iso <= 0.f)
        e.iso = attributeFloat(spec, "Exif:ISOSpeedRatings");
    if (spec.find_attribute("Exif:ExposureBiasValue")) {
        e.exposureBias = attributeFloat(spec, "Exif:ExposureBiasValue");
        e.hasBias = std::isfinite(e.exposureBias);
        if (!e.hasBias)
            e.exposureBias = 0.f;
    }
    return e;
}

void fillMetadata(const OIIO::ImageSpec& spec, const std::string& path, ImageMetadata& md)
{
    auto& x = md.exif;
    x.width = spec.width;
    x.height = spec.height;
    x.orientation = spec.get_int_attribute("Orientation", 1);
    x.shutterSpeed = attributeFloat(spec, "ExposureTime");
    x.fNumber = attributeFloat(spec, "FNumber");
    x.isoSpeed = attributeFloat(spec, "Exif:PhotographicSensitivity");
    x.focalLength = attributeFloat(spec, "Exif:FocalLength");
    x.exposureBias = std::max(-100.f, attributeFloat(spec, "Exif:ExposureBiasValue"));
    x.dateTime = spec.get_string_attribute("Exif:DateTimeOriginal");
    x.cameraName = spec.get_string_attribute("Make");
    x.cameraModel = spec.get_string_attribute("Model");
    x.bitsPerSample = int(spec.format.size() * 8);
    x.extension = lowerExtension(path);
}

struct RawCloser {
    void operator()(LibRaw* r) const
    {
        r->recycle();
        delete r;
    }
};
using RawPtr = std::unique_ptr<LibRaw, RawCloser>;

RawPtr openRaw(const std::string& path, std::string& error)
{
    RawPtr raw(new LibRaw(0));
    int rc = raw->open_file(path.c_str());
    if (rc != LIBRAW_SUCCESS) {
        error = "cannot open RAW file " + path + ": " + libraw_strerror(rc);
        return nullptr;
    }
    return raw;
}

ExposureRecord exposureFromRaw(const LibRaw& raw)
{
    ExposureRecord e;
    const auto& o = raw.imgdata.other;
    if (o.shutter > 0.f)
        e.exposureTime = o.shutter;
    if (o.aperture > 0.f)
        e.fNumber = o.aperture;
    if (o.iso_speed > 0.f)
        e.iso = o.iso_speed;
    return e;
}

bool readRaw(const std::string& path, const BracketReadOptions& options, BracketFrame& out, std::string& error)
{
    RawPtr raw = openRaw(path, error);
    if (!raw)
        return false;
    auto& p = raw->imgdata.params;
    p.output_bps = 16;
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.output_color = 1;      // sRGB primaries, linear
    p.user_qual = options.fullQualityRaw ? 3 : 0;
    p.half_size = (!options.fullQualityRaw && options.maxSide > 0
                      && std::max(raw->imgdata.sizes.width, raw->imgdata.sizes.height) / 2 >= options.maxSide) ? 1 : 0;
    p.highlight = 0;
    if (options.rawWhiteBalance) {
        for (int i = 0; i < 4; ++i)
            p.user_mul[i] = options.rawWhiteBalance[i];
    } else {
        p.use_camera_wb = 1;
    }
    int rc = raw->unpack();
    if (rc == LIBRAW_SUCCESS)
        rc = raw->dcraw_process();
    if (rc != LIBRAW_SUCCESS) {
        error = "cannot decode RAW file " + path + ": " + libraw_strerror(rc);
        return false;
    }
    int errc = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&errc);
    if (!img || img->colors != 3 || img->bits != 16) {
        if (img)
            LibRaw::dcraw_clear_mem(img);
        error = "cannot develop RAW file " + path;
        return false;
    }
    cv::Mat codes(img->height, img->width, CV_16UC3, img->data);
    codes.convertTo(out.pixels, CV_32FC3, 1.0 / 65535.0);
    LibRaw::dcraw_clear_mem(img);
    out.linear = true;
    out.exposure = exposureFromRaw(*raw);
    auto& x = out.metadata.exif;
    x.width = out.pixels.cols;
    x.height = out.pixels.rows;
    x.orientation = 1;
    x.isRaw = true;
    x.shutterSpeed = out.exposure.exposureTime;
    x.fNumber = out.exposure.fNumber;
    x.isoSpeed = out.exposure.iso;
    x.cameraName = raw->imgdata.idata.make;
    x.cameraModel = raw->imgdata.idata.model;
    x.extension = lowerExtension(path);
    return true;
}

} // namespace

bool isRawPath(const std::string& path)
{
    static const std::array<const char*, 22> kRaw {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf",
        "orf", "rw2", "pef", "srw", "3fr", "iiq", "erf", "kdc", "mef", "mos", "mrw", "x3f"};
    std::string ext = lowerExtension(path);
    return std::find_if(kRaw.begin(), kRaw.end(), [&](const char* e) { return ext == e; }) != kRaw.end();
}

std::optional<ExposureRecord> readExposureRecord(const std::string& path, std::string* error)
{
    std::string err;
    if (isRawPath(path)) {
        RawPtr raw = openRaw(path, err);
        if (raw)
            return exposureFromRaw(*raw);
        if (error)
            *error = err;
        return std::nullopt;
    }
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        if (error)
            *error = "cannot open " + path + ": " + OIIO::geterror();
        return std::nullopt;
    }
    ExposureRecord e = exposureFromSpec(in->spec());
    in->close();
    return e;
}

bool readRawWhiteBalance(const std::string& path, float mul[4])
{
    std::string err;
    RawPtr raw = openRaw(path, err);
    if (!raw)
        return false;
    const float* cam = raw->imgdata.color.cam_mul;
    if (!(cam[0] > 0.f && cam[1] > 0.f && cam[2] > 0.f))
        return false;
    for (int i = 0; i < 4; ++i)
        mul[i] = cam[i] > 0.f ? cam[i] : cam[1];
    return true;
}

bool readBracket(const std::string& path, const BracketReadOptions& options, BracketFrame& out, std::string& error)
{
    out = BracketFrame {};
    out.path = path;
    if (isRawPath(path)) {
        if (!readRaw(path, options, out, error))
            return false;
    } else {
        auto in = OIIO::ImageInput::open(path);
        if (!in) {
            error = "cannot open " + path + ": " + OIIO::geterror();
            return false;
        }
        const OIIO::ImageSpec& spec = in->spec();
        if (spec.width <= 0 || spec.height <= 0 || !ImageDataRGB::isValidSize(spec.width, spec.height)
            || spec.nchannels < 1) {
            error = "unsupported image size in " + path;
            return false;
        }
        OIIO::TypeDesc type = spec.format == OIIO::TypeDesc::UINT8 ? OIIO::TypeDesc::UINT8
            : (spec.format == OIIO::TypeDesc::HALF || spec.format == OIIO::TypeDesc::FLOAT
                  || spec.format == OIIO::TypeDesc::DOUBLE) ? OIIO::TypeDesc::FLOAT
                                                          : OIIO::TypeDesc::UINT16;
        int cvDepth = type == OIIO::TypeDesc::UINT8 ? CV_8U : type == OIIO::TypeDesc::UINT16 ? CV_16U : CV_32F;
        int nc = std::min(spec.nchannels, 3);
        try {
            out.pixels.create(spec.height, spec.width, CV_MAKETYPE(cvDepth, 3));
        } catch (const cv::Exception&) {
            error = "not enough memory for " + path;
            return false;
        }
        bool ok = false;
        if (nc == 3) {
            ok = in->read_image(0, 0, 0, 3, type, out.pixels.data);
        } else {
            cv::Mat grey(spec.height, spec.width, CV_MAKETYPE(cvDepth, 1));
            ok = in->read_image(0, 0, 0, 1, type, grey.data);
            if (ok)
                cv::cvtColor(grey, out.pixels, cv::COLOR_GRAY2RGB);
        }
        if (!ok) {
            error = "cannot decode " + path + ": " + in->geterror();
            out.pixels.release();
            return false;
        }
        out.linear = type == OIIO::TypeDesc::FLOAT;
        out.exposure = exposureFromSpec(spec);
        fillMetadata(spec, path, out.metadata);
        in->close();
    }
    if (options.maxSide > 0 && std::max(out.pixels.cols, out.pixels.rows) > options.maxSide) {
        double s = double(options.maxSide) / std::max(out.pixels.cols, out.pixels.rows);
        cv::Mat small;
        cv::resize(out.pixels, small, cv::Size(std::max(1, int(std::lround(out.pixels.cols * s))),
                                          std::max(1, int(std::lround(out.pixels.rows * s)))),
            0, 0, cv::INTER_AREA);
        out.pixels = small;
    }
    return true;
}

} // namespace kord::hdr
