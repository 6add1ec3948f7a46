#pragma once

// The image object handed out and taken in by the core: render results, originals,
// previews, textures, masks and thumbnails. Rectangles are image pixels, origin top left.

#include <QColorSpace>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>

class QXAsyncImageProtocol {
public:
    virtual ~QXAsyncImageProtocol() = default;
    // The bitmap: at once when it exists, else later on a background thread.
    virtual void getImage(std::function<void(const QImage&)> completion) = 0;
};

class QXImageProtocol : public QXAsyncImageProtocol {
public:
    // The bitmap, made on first use.
    virtual QImage CGImage() = 0;
    // A new bitmap of the image data in that colour space and depth; null without image data.
    virtual QImage CGImageWithColorspaceDepth(int colorSpace, int depth) = 0;
    // Turn the bitmap in place (EXIF orientation 1..8); the float data is not touched.
    virtual void applyOrientation(int orientation) = 0;
    virtual void reverseFromOrientation(int orientation) = 0;
    // The part of the image in `rect`, scaled to `size`.
    virtual std::shared_ptr<QXImageProtocol> tileForRectSize(const QRectF& rect, const QSizeF& size) = 0;
    // `rect` of the image turned by `angle` (radians, clockwise on screen).
    virtual std::shared_ptr<QXImageProtocol> imageWithCropRectCropAngle(const QRectF& rect, double angle) = 0;
    virtual std::shared_ptr<QXImageProtocol> imageByApplyingOrientation(int orientation) = 0;
    virtual std::shared_ptr<QXImageProtocol> imageByApplyingOrientationColorSpaceDepth(int orientation,
        int colorSpace, int depth)
        = 0;
    virtual QImage resize(const QSizeF& size) = 0;
    // A new image with `image` drawn over this one in `rect`.
    virtual std::shared_ptr<QXImageProtocol> updatedImageWithImageInRect(const std::shared_ptr<QXImageProtocol>& image,
        const QRectF& rect)
        = 0;

    virtual unsigned imageWidth() const = 0;
    virtual unsigned imageHeight() const = 0;
    virtual QSizeF size() const = 0;
    virtual bool isMask() const = 0;
    // The first float of the image data, else of the mask data, else null.
    virtual const float* floatImageData() = 0;
    virtual QColorSpace colorSpace() const = 0;
};
