/*
 * Moves pixels between the engine's float data, Qt bitmaps and two byte formats. On the way out,
 * RGB data is optionally colour-converted into a fresh buffer, quantised to 8 or 16 bits and
 * tagged with the colour space of its profile type; masks become float bitmaps. On the way in,
 * bytes are checked, decoded to float RGB and wrapped as an engine image. No state is kept between
 * calls, and failure comes back as a null bitmap, an empty handle or an empty array.
 */
#include "core/ImageProcessing/Image/QXKordHelper.h"

#include "engine/ImageCompressorProxy.h"
#include "engine/io/ColorSpace.h"
#include "platform/Log.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

using kord::ImageDataColorProfileType;

namespace {

// NaN reads as 0.
inline float unitClamped(float v)
{
    // NaN fails every comparison, so testing `v > 0` first sends it to the 0 branch. A form that
    // tests `v < 0` first would let NaN through to the integer casts below, where the conversion
    // is undefined.
    return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
}

// The integer part of the scaled value: 0.5 gives 127 and 32767.
inline quint8 toByte(float v)
{
    // Clamping before the cast keeps the value in the range of the integer type. Only an input of
    // 1 or more reaches 255: 0.999 scales to 254.745 and gives 254.
    return quint8(unitClamped(v) * 255.f);
}

inline quint16 toWord(float v)
{
    // A float has 24 significant bits and 65535 needs 16, so the product is exact in double. In
    // float it could round up to the next whole number before the cast drops the fraction.
    return quint16(double(unitClamped(v)) * 65535.0);
}

kord::Image::Ptr imageWithData(kord::ImageDataRGBPtr data)
{
    auto source = std::make_shared<kord::ImageSource>(std::move(data), kord::ImageMetadata {});
    return std::make_shared<kord::Image>(source);
}

} // namespace

// A code outside the enum becomes Other rather than the default type, so the two mappings are not
// full inverses: code 9 gives Other, and Other maps back to code 0.
ImageDataColorProfileType QXKordHelper::colorProfileTypeForColorSpace(int colorSpace)
{
    switch (colorSpace) {
    case QXImageColorSpaceDefault: return ImageDataColorProfileType::Generic;
    case QXImageColorSpaceSRGB: return ImageDataColorProfileType::sRGB;
    case QXImageColorSpaceAdobeRGB: return ImageDataColorProfileType::AdobeRGB;
    case QXImageColorSpaceProPhotoRGB: return ImageDataColorProfileType::ProPhotoRGB;
    case QXImageColorSpaceDisplayP3: return ImageDataColorProfileType::DisplayP3;
    default: return ImageDataColorProfileType::Other;
    }
}

// Generic and every type without a code of its own share code 0, so a 0 from here does not prove
// that the data is Generic.
int QXKordHelper::colorSpaceForColorProfileType(ImageDataColorProfileType type)
{
    switch (type) {
    case ImageDataColorProfileType::sRGB: return QXImageColorSpaceSRGB;
    case ImageDataColorProfileType::ProPhotoRGB: return QXImageColorSpaceProPhotoRGB;
    case ImageDataColorProfileType::AdobeRGB: return QXImageColorSpaceAdobeRGB;
    case ImageDataColorProfileType::DisplayP3: return QXImageColorSpaceDisplayP3;
    default: return QXImageColorSpaceDefault;
    }
}

// The engine's space crosses over to Qt as ICC profile bytes. The result is invalid when the
// engine has no space for the type or Qt cannot use the profile, so callers have to test
// isValid().
QColorSpace QXKordHelper::colorSpaceForProfileType(ImageDataColorProfileType type)
{
    const auto space = kord::createColorSpace(type);
    if (!space)
        return {};
    const std::vector<std::uint8_t> icc = space->iccData();
    return QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size())));
}

QColorSpace QXKordHelper::cgColorSpaceForQXImageColorSpace(int colorSpace)
{
    return colorSpaceForProfileType(colorProfileTypeForColorSpace(colorSpace));
}

QImage QXKordHelper::createCGImageWithColorspaceDepth(const std::shared_ptr<const kord::ImageDataRGB>& data,
    int colorSpace, int depth)
{
    if (!data || data->isEmpty())
        return {};
    // The code below treats every depth other than 8 as 16, so other depths have to stop here.
    if (depth != 8 && depth != 16)
        return {};

    std::shared_ptr<const kord::ImageDataRGB> pixels = data;
    // Code 0 means "keep the data's own profile", not "convert to Generic": sRGB data requested
    // with code 0 is written unconverted and tagged sRGB.
    if (colorSpace != QXImageColorSpaceDefault) {
        const ImageDataColorProfileType target = colorProfileTypeForColorSpace(colorSpace);
        if (target != data->colorProfileType()) {
            auto converted = kord::ImageDataRGB::create(data->width(), data->height(), target);
            if (!converted)
                return {};
            if (!kord::colorTransformIpp(data->data(), converted->data(), data->colorProfileType(), target,
                    kord::ColorElementRGBFloat, data->size())) {
                QX_LOG(QStringLiteral("kord::colorTransformIpp from %1 to %2 failed")
                           .arg(int(data->colorProfileType()))
                           .arg(int(target)));
                return {};
            }
            // This clamps the new buffer only; the caller's data is shared through a const pointer
            // and stays as it was.
            converted->clamp();
            pixels = converted;
        }
    }

    // Looked up from the pixels actually written, not from the requested code, so the tag stays
    // right whether or not a conversion took place.
    const QColorSpace space = colorSpaceForProfileType(pixels->colorProfileType());
    if (!space.isValid())
        return {};

    const int width = pixels->width();
    const int height = pixels->height();
    QImage image(width, height, depth == 8 ? QImage::Format_RGBX8888 : QImage::Format_RGBX64);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const kord::PixelRGBf* src = pixels->row(y);
        if (depth == 8) {
            quint8* dst = image.scanLine(y);
            for (int x = 0; x < width; ++x, dst += 4) {
                dst[0] = toByte(src[x].r);
                dst[1] = toByte(src[x].g);
                dst[2] = toByte(src[x].b);
                // The RGBX formats still store a fourth channel, which Qt expects to be fully
                // opaque; the 16-bit branch writes 65535 for the same reason.
                dst[3] = 255;
            }
        } else {
            auto* dst = reinterpret_cast<quint16*>(image.scanLine(y));
            for (int x = 0; x < width; ++x, dst += 4) {
                dst[0] = toWord(src[x].r);
                dst[1] = toWord(src[x].g);
                dst[2] = toWord(src[x].b);
                dst[3] = 65535;
            }
        }
    }
    // Setting the colour space only labels the bitmap and converts no pixels, which is correct
    // because the values are already in that space.
    image.setColorSpace(space);
    return image;
}

QImage QXKordHelper::createCGImageWithMaskDataSize(const std::shared_ptr<const kord::ImageDataF>& mask, const QSize& size)
{
    // A mask with content decides the dimensions and `size` is then ignored. Otherwise `size`
    // comes straight from the caller, so the validity check below covers both cases.
    const bool hasMask = mask && !mask->isEmpty();
    const int width = hasMask ? mask->width() : size.width();
    const int height = hasMask ? mask->height() : size.height();
    if (!kord::ImageDataF::isValidSize(width, height))
        return {};
    QImage image(width, height, QImage::Format_RGBA32FPx4_Premultiplied);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        auto* dst = reinterpret_cast<float*>(image.scanLine(y));
        const float* src = hasMask ? mask->row(y) : nullptr;
        for (int x = 0; x < width; ++x, dst += 4) {
            const float m = src ? src[x] : 1.f;
            // The format is premultiplied, so full red at opacity m is stored as red = m and alpha
            // = m: a mask value of 0.25 gives (0.25, 0, 0, 0.25). Mask values are copied without
            // clamping.
            dst[0] = m;
            dst[1] = 0.f;
            dst[2] = 0.f;
            dst[3] = m;
        }
    }
    return image;
}

kord::Image::Ptr QXKordHelper::kordImagePtrFromKordimagedata(const QByteArray& data)
{
    // The header is two 4-byte integers, and both reads below depend on this check.
    if (data.size() < 8) {
        QX_LOG(QStringLiteral("raw float image data of %1 bytes has no header").arg(data.size()));
        return {};
    }
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qint32 width = qFromLittleEndian<qint32>(bytes);
    const qint32 height = qFromLittleEndian<qint32>(bytes + 4);
    // Refused dimensions stop here, before they are used for the payload size or an allocation.
    if (!kord::ImageDataRGB::isValidSize(width, height)) {
        QX_LOG(QStringLiteral("raw float image data of refused size %1 x %2").arg(width).arg(height));
        return {};
    }
    // Twelve bytes are three 4-byte floats. Widening first avoids 32-bit overflow: 20000 x 20000
    // pixels need 4,800,000,000 bytes. The match must be exact, so a 2 x 3 image takes 72 bytes
    // after the header, 80 in total, and trailing bytes are refused as well as missing ones.
    const qint64 payload = qint64(width) * qint64(height) * 12;
    if (data.size() - 8 != payload) {
        QX_LOG(QStringLiteral("raw float image data of %1 x %2 holds %3 pixel bytes, not %4")
                   .arg(width)
                   .arg(height)
                   .arg(data.size() - 8)
                   .arg(payload));
        return {};
    }
    // The format carries no profile, so the pixels are labelled Generic.
    auto image = kord::ImageDataRGB::create(width, height, ImageDataColorProfileType::Generic);
    if (!image) {
        QX_LOG(QStringLiteral("no memory for a raw float image of %1 x %2").arg(width).arg(height));
        return {};
    }
    // The pixels are filled as one flat run of floats, which relies on PixelRGBf being exactly r,
    // g, b and on rows following each other without gaps. A 2 x 3 image has 72 / 4 = 18 values.
    // Reading each through qFromLittleEndian handles byte order and needs no alignment of the
    // source.
    float* dst = &image->data()->r;
    const uchar* src = bytes + 8;
    const std::size_t count = std::size_t(payload / 4);
    for (std::size_t i = 0; i < count; ++i)
        dst[i] = qFromLittleEndian<float>(src + 4 * i);
    return imageWithData(std::move(image));
}

kord::Image::Ptr QXKordHelper::kordImagePtrFromKordcompressedimagedata(const QByteArray& data)
{
    // The status is read only when no image comes back, to put the reason in the log.
    kord::Status status;
    auto image = kord::ImageCompressorProxy::uncompress(reinterpret_cast<const std::uint8_t*>(data.constData()),
        std::size_t(data.size()), &status);
    if (!image) {
        QX_LOG(QStringLiteral("compressed image data of %1 bytes refused: %2")
                   .arg(data.size())
                   .arg(QString::fromStdString(status.message())));
        return {};
    }
    return imageWithData(std::move(image));
}

QByteArray QXKordHelper::compressedImageDataForImage(const kord::Image::Ptr& image)
{
    if (!image || image->isEmpty())
        return {};
    const kord::ImageDataRGBPtr data = image->imageData(kord::SizeZero, kord::RectF {}, true);
    if (!data)
        return {};
    // An empty vector, the compressor's sign of failure, turns into an empty array here. The bytes
    // are copied, so the result does not depend on the vector.
    const std::vector<std::uint8_t> bytes = kord::ImageCompressorProxy::compress(data);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}
