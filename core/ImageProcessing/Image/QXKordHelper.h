#pragma once

// The bridge between the engine's float images and bitmaps (QImage) and files: colour-space
// codes, 8- and 16-bit bitmaps of float RGB data, red mask bitmaps, raw float image files and
// the engine's compressed image files ("kordcompressedimagedata").
//
// Raw float image file: width and height as 32-bit little-endian signed integers, then
// width × height pixels of three 32-bit little-endian floats (R, G, B), rows from the top.

#include "core/ImageProcessing/Image/QXImageColorSpace.h"
#include "engine/Image.h"
#include "engine/ImageData.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QSize>

#include <memory>

inline const QString kQXKordCompressedImageDataExtension = QStringLiteral("kordcompressedimagedata");

class QXKordHelper {
public:
    static kord::ImageDataColorProfileType colorProfileTypeForColorSpace(int colorSpace);
    static int colorSpaceForColorProfileType(kord::ImageDataColorProfileType type);
    // The colour space of the code's profile type; invalid when the type has none.
    static QColorSpace cgColorSpaceForQXImageColorSpace(int colorSpace);
    static QColorSpace colorSpaceForProfileType(kord::ImageDataColorProfileType type);

    // A bitmap of the data: depth 8 gives Format_RGBX8888, depth 16 Format_RGBX64. Converted to
    // the code's profile type when the code is not 0 and names another type. Values are
    // clamped to 0..1 and rounded. Null for empty data, another depth or no colour space.
    static QImage createCGImageWithColorspaceDepth(const std::shared_ptr<const kord::ImageDataRGB>& data,
        int colorSpace, int depth);
    static QImage createCGImageWith(const std::shared_ptr<const kord::ImageDataRGB>& data)
    {
        return createCGImageWithColorspaceDepth(data, QXImageColorSpaceDefault, 16);
    }
    // Premultiplied float RGBA: (m, 0, 0, m) a pixel, opaque red of `size` without a mask.
    static QImage createCGImageWithMaskDataSize(const std::shared_ptr<const kord::ImageDataF>& mask, const QSize& size);

    // Empty handle when the bytes are not a complete raw float image file of a sane size.
    static kord::Image::Ptr kordImagePtrFromKordimagedata(const QByteArray& data);
    // Empty handle when the bytes are not a valid compressed image.
    static kord::Image::Ptr kordImagePtrFromKordcompressedimagedata(const QByteArray& data);
    // Empty for an empty image or when compression fails.
    static QByteArray compressedImageDataForImage(const kord::Image::Ptr& image);
};
