/*
 * Reads camera, lens, exposure and size data from image files with Exiv2 into the engine's record.
 * The file and memory readers open an Exiv2 image, parse it and run the same tag-to-field pass, in
 * which a missing numeric tag leaves its field as it was. Two further readers return the EXIF
 * block or the thumbnail as bytes. Exiv2 reports damage by throwing, and each reader turns that
 * into false or an empty result.
 */
#include "engine/io/Exif.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace kord {

namespace {

// Each reader calls this before it opens an image; call_once makes concurrent first callers wait
// until the XMP parser is ready. Muting the log keeps warnings off stderr, while errors still
// arrive as exceptions.
void initExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// A dot before the last slash belongs to a folder: "/a.b/c" gives an empty string, "/a.b/c.JPG"
// gives "jpg".
std::string lowerExtension(const std::string& path)
{
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// NUL counts as blank because EXIF text can be padded with it.
std::string trimmed(std::string s)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c) && c != 0; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// Returns a pointer into `data`, valid while that container is unchanged. A tag without components
// counts as missing, so callers may read component 0.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key)
{
    auto it = data.findKey(Exiv2::ExifKey(key));
    if (it == data.end() || it->count() == 0)
        return nullptr;
    return &*it;
}

// Leaves `out` alone on failure, which lets callers pass a record field directly and keep its
// default.
bool number(const Exiv2::ExifData& data, const char* key, float& out, long index = 0)
{
    const auto* d = find(data, key);
    if (!d || index >= long(d->count()))
        return false;
    float v = d->toFloat(index);
    if (!std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool integer(const Exiv2::ExifData& data, const char* key, std::int32_t& out)
{
    const auto* d = find(data, key);
    if (!d)
        return false;
    out = std::int32_t(d->toLong(0));
    return true;
}

std::string text(const Exiv2::ExifData& data, const char* key)
{
    const auto* d = find(data, key);
    return d ? trimmed(d->toString()) : std::string();
}

// The order matters: exposure time and f-number come before the exposure value, the f-number
// before the aperture fallback, and the normalised maker before the model.
void fillFromExif(const Exiv2::ExifData& data, ZantrowExifData& exif)
{
    std::int32_t orientation = 0;
    if (integer(data, "Exif.Image.Orientation", orientation) && orientation >= 1 && orientation <= 8)
        exif.orientation = orientation;

    number(data, "Exif.Photo.ISOSpeedRatings", exif.isoSpeed);
    number(data, "Exif.Photo.ExposureTime", exif.shutterSpeed);
    // A negative time is taken as not found. The APEX shutter value then gives t = 2^-Tv, so 7
    // becomes 1/128 s.
    if (exif.shutterSpeed < 0) {
        float apex;
        if (number(data, "Exif.Photo.ShutterSpeedValue", apex))
            exif.shutterSpeed = std::pow(2.f, -apex);
    }
    number(data, "Exif.Photo.FNumber", exif.fNumber);
    number(data, "Exif.Photo.FocalLength", exif.focalLength);
    number(data, "Exif.Photo.FocalLengthIn35mmFilm", exif.focalLength35);
    exif.ev = exposureValue(exif.fNumber, exif.shutterSpeed);
    // Components 0 and 1 are the shortest and longest focal length; zero stands for unknown and is
    // skipped.
    float spec;
    if (number(data, "Exif.Photo.LensSpecification", spec, 0) && spec > 0)
        exif.minFocalLength = spec;
    if (number(data, "Exif.Photo.LensSpecification", spec, 1) && spec > 0)
        exif.maxFocalLength = spec;

    number(data, "Exif.Photo.ExposureBiasValue", exif.exposureBias);
    number(data, "Exif.Photo.BrightnessValue", exif.brightness);
    // The fallback is in APEX units like the tag itself: f/4 gives 2 * log2(4) = 4.
    if (!number(data, "Exif.Photo.ApertureValue", exif.aperture) && exif.fNumber > 0)
        exif.aperture = 2.f * std::log2(exif.fNumber);
    number(data, "Exif.Photo.SubjectDistance", exif.focusDistance);

    std::int32_t bits = 0;
    if (integer(data, "Exif.Image.BitsPerSample", bits) && bits > 0)
        exif.bitsPerSample = bits;
    integer(data, "Exif.Photo.MeteringMode", exif.meteringMode);
    integer(data, "Exif.Photo.LightSource", exif.lightSource);
    integer(data, "Exif.Photo.Flash", exif.flash);

    exif.dateTime = text(data, "Exif.Photo.DateTimeOriginal");
    if (exif.dateTime.empty())
        exif.dateTime = text(data, "Exif.Image.DateTime");

    std::string make = text(data, "Exif.Image.Make");
    std::string model = text(data, "Exif.Image.Model");
    if (!make.empty() || !model.empty()) {
        exif.cameraName = normalizedCameraMaker(make);
        exif.cameraModel = normalizedCameraModel(exif.cameraName, model);
    }
    exif.isAppleCamera = exif.cameraName == "Apple";

    exif.lensMaker = text(data, "Exif.Photo.LensMake");
    exif.lensModel = text(data, "Exif.Photo.LensModel");
    // The lens name written in the file is preferred. Otherwise Exiv2 looks one up and print turns
    // a numeric id into a name; ids it cannot resolve print in brackets or as "Unknown" and are
    // dropped.
    exif.lensName = exif.lensModel;
    if (exif.lensName.empty()) {
        auto it = Exiv2::lensName(data);
        if (it != data.end()) {
            std::string printed = trimmed(it->print(&data));
            if (!printed.empty() && printed.find("Unknown") == std::string::npos && printed[0] != '(')
                exif.lensName = printed;
        }
    }
    for (const auto& d : data) {
        if (d.groupName() == "GPSInfo") {
            exif.hasGPS = true;
            break;
        }
    }
    if (find(data, "Exif.Image.DNGVersion"))
        exif.isDng = true;
}

// readMetadata must run first, as size and tags are empty until then. This either returns true or
// throws.
bool fillFromImage(Exiv2::Image& image, ZantrowExifData& exif)
{
    image.readMetadata();
    if (image.pixelWidth() > 0 && image.pixelHeight() > 0) {
        exif.width = std::int32_t(image.pixelWidth());
        exif.height = std::int32_t(image.pixelHeight());
    }
    fillFromExif(image.exifData(), exif);
    return true;
}

} // namespace

bool readExifFromFile(const std::string& path, ZantrowExifData& exif)
{
    initExiv2();
    // Set before the open, so the extension survives a failure.
    exif.extension = lowerExtension(path);
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        return fillFromImage(*image, exif);
    } catch (const std::exception&) {
        return false;
    }
}

bool readExifFromMemory(const std::uint8_t* data, std::size_t size, ZantrowExifData& exif)
{
    initExiv2();
    if (!data || size == 0)
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(data, long(size));
        if (!image.get())
            return false;
        return fillFromImage(*image, exif);
    } catch (const std::exception&) {
        return false;
    }
}

std::shared_ptr<std::vector<std::uint8_t>> readBinaryExif(const std::string& path)
{
    initExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return {};
        image->readMetadata();
        auto block = std::make_shared<std::vector<std::uint8_t>>();
        if (image->exifData().empty())
            return block;
        // Encodes the parsed tags anew instead of copying the file's bytes. The image's byte order
        // is kept; a format that reports none is written little-endian.
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image->byteOrder(),
            image->exifData());
        block->assign(blob.begin(), blob.end());
        return block;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::uint8_t> readExifThumbnail(const std::string& path)
{
    initExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return {};
        image->readMetadata();
        // The thumbnail object refers to the image's EXIF data, so `image` must live until copy()
        // has made its own buffer.
        Exiv2::ExifThumbC thumb(image->exifData());
        Exiv2::DataBuf buf = thumb.copy();
        if (buf.size_ <= 0)
            return {};
        return std::vector<std::uint8_t>(buf.pData_, buf.pData_ + buf.size_);
    } catch (const std::exception&) {
        return {};
    }
}

std::string normalizedCameraMaker(const std::string& make)
{
    std::string m = trimmed(make);
    static const char* suffixes[] = {" CORPORATION", " Corporation", " IMAGING CORP.", " Imaging Corp.", " CORP.",
        " Corp.", " COMPANY", " Co., Ltd.", " CO.,LTD", " CO., LTD.", " Co.,Ltd.", " INC.", " Inc."};
    // The first match ends the search, so longer forms stand before their endings: with " CORP."
    // first, "ACME IMAGING CORP." would stop at "ACME IMAGING".
    for (const char* s : suffixes) {
        std::string suffix(s);
        if (m.size() > suffix.size() && m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0) {
            m.erase(m.size() - suffix.size());
            break;
        }
    }
    m = trimmed(m);
    // Names of up to three characters, or with a space inside, keep their capitals; "ACME" becomes
    // "Acme".
    bool allCaps = m.size() > 3 && std::none_of(m.begin(), m.end(), [](unsigned char c) { return std::islower(c); });
    if (allCaps && m.find(' ') == std::string::npos) {
        for (std::size_t i = 1; i < m.size(); ++i)
            m[i] = char(std::tolower(static_cast<unsigned char>(m[i])));
    }
    return m;
}

// The comparison ignores case because the maker may have been recased: "Acme" and "ACME-X100" give
// "X100". Without a space or hyphen after the maker, as in "ACMEX100", the model stays whole.
std::string normalizedCameraModel(const std::string& maker, const std::string& model)
{
    std::string m = trimmed(model);
    if (!maker.empty() && m.size() > maker.size()) {
        bool same = true;
        for (std::size_t i = 0; i < maker.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(maker[i])) == std::tolower(static_cast<unsigned char>(m[i]));
        if (same && (m[maker.size()] == ' ' || m[maker.size()] == '-'))
            m = trimmed(m.substr(maker.size() + 1));
    }
    return m;
}

// N = 4 and t = 1/64 s give log2(16 * 64) = 10. The negated tests also catch NaN.
float exposureValue(float fNumber, float exposureTime)
{
    if (!(fNumber > 0) || !(exposureTime > 0))
        return -1.f;
    return std::log2(fNumber * fNumber / exposureTime);
}

} // namespace kord
