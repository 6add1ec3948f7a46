/*
 * Wraps a picture that starts as a bitmap, as floating-point RGB data or as a float mask, and
 * turns it into a bitmap when one is first asked for. The bitmap is then kept in bitmap_, and
 * orienting the image in place replaces it. Cropping, tiling and composing draw into new images
 * and leave this one alone. One mutex guards the shared fields; methods call each other while
 * holding it, so it must stay recursive. Factories answer an empty pointer for unusable input,
 * except the mask factory.
 */
#include "core/ImageProcessing/Image/QXIPImage.h"

#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/Utils/QXImageUtils.h"
#include "frameworks/QXAdditions.h"
#include "platform/OperationQueue.h"

#include <QPainter>
#include <QTransform>

#include <cmath>
#include <numbers>

std::shared_ptr<QXIPImage> QXIPImage::initWithCGImage(const QImage& bitmap)
{
    if (bitmap.isNull())
        return {};
    auto image = std::make_shared<QXIPImage>(Private {});
    image->setCGImage(bitmap);
    return image;
}

std::shared_ptr<QXIPImage> QXIPImage::initWithNSImageColorspaceDepth(const QImage& systemImage, int colorSpace, int depth)
{
    if (systemImage.isNull())
        return {};
    QImage bitmap = systemImage;
    const QSizeF imageSize = systemImage.deviceIndependentSize();
    // Redrawn for a requested colour space, or when pixels and logical size differ: 200 by 100
    // pixels at a device pixel ratio of 2 become 100 by 50. With colour space 0 and equal sizes
    // the bitmap is used as it is.
    if (colorSpace != 0 || QSizeF(bitmap.size()) != imageSize) {
        bitmap = QXImageUtils::cgImageFromCGImageSizeColorSpaceDepth(systemImage, imageSize, colorSpace, depth);
        if (bitmap.isNull())
            return {};
    }
    auto image = initWithCGImage(bitmap);
    if (image) {
        // Set after construction, because setCGImage() has just derived the depth from the
        // bitmap's format.
        image->colorSpace_ = colorSpace;
        image->depth_ = depth;
    }
    return image;
}

std::shared_ptr<QXIPImage> QXIPImage::initWithImageData(const kord::ImageDataRGBPtr& data)
{
    return initWithImageDataShouldClampImageData(data, false);
}

std::shared_ptr<QXIPImage> QXIPImage::initWithImageDataShouldClampImageData(const kord::ImageDataRGBPtr& data, bool clamp)
{
    if (!data)
        return {};
    // Without an explicit request, the colour space follows the data's own profile and the depth
    // is 16.
    return initWithImageDataColorspaceDepthShouldClampImageData(data,
        QXKordHelper::colorSpaceForColorProfileType(data->colorProfileType()), 16, clamp);
}

std::shared_ptr<QXIPImage> QXIPImage::initWithImageDataColorspaceDepth(const kord::ImageDataRGBPtr& data, int colorSpace, int depth)
{
    return initWithImageDataColorspaceDepthShouldClampImageData(data, colorSpace, depth, false);
}

std::shared_ptr<QXIPImage> QXIPImage::initWithImageDataColorspaceDepthShouldClampImageData(const kord::ImageDataRGBPtr& data,
    int colorSpace, int depth, bool clamp)
{
    if (!data || data->isEmpty())
        return {};
    auto image = std::make_shared<QXIPImage>(Private {});
    // The data is shared with the caller, not copied.
    image->imageData_ = data;
    image->colorSpace_ = colorSpace;
    image->depth_ = depth;
    image->width_ = data->width();
    image->height_ = data->height();
    // Clamping is only noted here, so its cost falls on the first use that needs clamped values.
    image->clampPending_ = clamp;
    return image;
}

std::shared_ptr<QXIPImage> QXIPImage::initWithMaskDataSize(const kord::ImageDataFPtr& mask, const QSizeF& size)
{
    auto image = std::make_shared<QXIPImage>(Private {});
    image->maskData_ = mask;
    image->isMask_ = true;
    // The mask's own dimensions win; the given size counts only when the mask is missing or empty.
    const bool hasMask = mask && !mask->isEmpty();
    image->width_ = hasMask ? mask->width() : size.width();
    image->height_ = hasMask ? mask->height() : size.height();
    return image;
}

QColorSpace QXIPImage::imageColorSpace()
{
    return QColorSpace(QColorSpace::SRgb);
}

int QXIPImage::depthOfBitmap(const QImage& bitmap)
{
    switch (bitmap.format()) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
        return 16;
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return 32;
    // Every format not listed above counts as 8 bits, including the packed and indexed ones.
    default:
        return 8;
    }
}

// Carries out a clamp that was asked for at creation, at most once. Callers already hold the mutex
// when they come here, and locking it again relies on its being recursive.
void QXIPImage::clampIfNeeded()
{
    std::lock_guard lock(mutex_);
    if (!clampPending_ || !imageData_)
        return;
    // Clamping works on a copy, because whoever supplied the data may still be reading the
    // original.
    auto copy = imageData_->copy(kord::RectZero);
    if (!copy)
        return; // keep the request for the next use
    copy->clamp();
    imageData_ = std::move(copy);
    clampPending_ = false;
}

kord::ImageDataRGBPtr QXIPImage::imageData()
{
    std::lock_guard lock(mutex_);
    clampIfNeeded();
    return imageData_;
}

void QXIPImage::setCGImage(const QImage& bitmap)
{
    std::lock_guard lock(mutex_);
    bitmap_ = bitmap;
    // Size and depth always follow the new bitmap, so a quarter turn also swaps the reported width
    // and height.
    width_ = bitmap.width();
    height_ = bitmap.height();
    depth_ = depthOfBitmap(bitmap);
}

int QXIPImage::depth() const
{
    std::lock_guard lock(mutex_);
    return depth_;
}

bool QXIPImage::colorProfileMatchesWithColorSpace(int colorSpace)
{
    // Zero asks for no particular colour space, so it matches everything. For any other value, an
    // image without RGB data does not match.
    if (colorSpace == 0)
        return true;
    std::lock_guard lock(mutex_);
    return imageData_ && imageData_->colorProfileType() == QXKordHelper::colorProfileTypeForColorSpace(colorSpace);
}

// Builds the bitmap on the first call and answers the stored one from then on. The lock is held
// throughout, so two threads cannot build it twice.
QImage QXIPImage::CGImage()
{
    std::lock_guard lock(mutex_);
    if (!bitmap_.isNull())
        return bitmap_;
    if (isMask_) {
        bitmap_ = QXKordHelper::createCGImageWithMaskDataSize(maskData_,
            QSize(int(std::lround(width_)), int(std::lround(height_))));
        // The bitmap takes the place of the mask. From here on floatImageData() has no mask values
        // to give, whereas RGB data is kept.
        maskData_.reset();
    } else if (imageData_) {
        clampIfNeeded();
        bitmap_ = QXKordHelper::createCGImageWithColorspaceDepth(imageData_, colorSpace_, depth_);
    }
    return bitmap_;
}

QImage QXIPImage::CGImageWithColorspaceDepth(int colorSpace, int depth)
{
    kord::ImageDataRGBPtr data;
    {
        std::lock_guard lock(mutex_);
        // Only the pointer is taken under the lock; the conversion runs outside it and does not
        // block other users of the image.
        data = imageData_;
    }
    return QXKordHelper::createCGImageWithColorspaceDepth(data, colorSpace, depth);
}

void QXIPImage::orientBitmap(int orientation, bool reversed)
{
    if (orientation == 1)
        return;
    // Held from reading to replacing the bitmap, so another thread cannot change it in between.
    std::lock_guard lock(mutex_);
    const QImage bitmap = CGImage();
    if (bitmap.isNull())
        return;
    setCGImage(QXImageUtils::imageByApplyingOrientationReversed(bitmap, orientation, reversed));
}

void QXIPImage::applyOrientation(int orientation)
{
    orientBitmap(orientation, false);
}

void QXIPImage::reverseFromOrientation(int orientation)
{
    orientBitmap(orientation, true);
}

std::shared_ptr<QXImageProtocol> QXIPImage::tileForRectSize(const QRectF& rect, const QSizeF& size)
{
    const QSizeF own = this->size();
    // A tile that covers the whole image at its own size needs no drawing, and the image itself is
    // returned.
    if (size == rect.size() && size == own && rect.topLeft() == QPointF(0, 0))
        return shared_from_this();
    const QImage bitmap = CGImage();
    const QSize pixels = size.toSize();
    if (bitmap.isNull() || pixels.isEmpty())
        return {};
    QImage tile(pixels, QImage::Format_RGBA8888_Premultiplied);
    if (tile.isNull())
        return {};
    tile.fill(Qt::transparent);
    {
        QPainter painter(&tile);
        // Source mode writes the pixels as they are, including their transparency, instead of
        // blending them with the background.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), size), bitmap, rect);
    }
    // The painter has ended with the block above, so the tile is free to be changed.
    tile.setColorSpace(bitmap.colorSpace());
    return initWithCGImage(tile);
}

std::shared_ptr<QXImageProtocol> QXIPImage::imageWithCropRectCropAngle(const QRectF& rect, double angle)
{
    const QImage bitmap = CGImage();
    const QSize pixels(int(std::lround(rect.width())), int(std::lround(rect.height())));
    if (bitmap.isNull() || pixels.isEmpty())
        return {};
    QImage cropped(pixels, QImage::Format_RGBA8888_Premultiplied);
    if (cropped.isNull())
        return {};
    cropped.fill(Qt::transparent);
    {
        QPainter painter(&cropped);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double w = rect.width();
        const double h = rect.height();
        // Qt applies these transforms to the picture in reverse order. For a rect at (10, 20) of
        // 100 by 50, the centre (60, 45) moves to the origin, the picture turns around it, and the
        // centre lands at (50, 25), the middle of the result.
        painter.translate(w / 2, h / 2);
        // The angle comes in radians and the painter wants degrees: half of pi becomes 90.
        painter.rotate(angle * 180.0 / std::numbers::pi);
        painter.translate(-(w / 2 + rect.x()), -(h / 2 + rect.y()));
        painter.drawImage(QPointF(0, 0), bitmap);
    }
    cropped.setColorSpace(bitmap.colorSpace());
    return initWithNSImage(cropped);
}

std::shared_ptr<QXImageProtocol> QXIPImage::imageByApplyingOrientation(int orientation)
{
    if (orientation == 1)
        return shared_from_this();
    // Colour space 0 asks for no conversion, and the present depth is carried over.
    return imageByApplyingOrientationColorSpaceDepth(orientation, 0, depth());
}

std::shared_ptr<QXImageProtocol> QXIPImage::imageByApplyingOrientationColorSpaceDepth(int orientation, int colorSpace,
    int depth)
{
    const QImage bitmap = CGImage();
    if (bitmap.isNull())
        return {};
    return initWithNSImageColorspaceDepth(QXImageUtils::imageByApplyingOrientationReversed(bitmap, orientation, false),
        colorSpace, depth);
}

// Scales the float data when there is any, so the reduction to the target depth happens after
// scaling. Images without it are scaled as bitmaps.
QImage QXIPImage::resize(const QSizeF& size)
{
    const kord::ImageDataRGBPtr data = imageData();
    if (!data) {
        const QImage bitmap = CGImage();
        return bitmap.isNull() ? QImage() : resizeImageToNewSize(bitmap, size.toSize());
    }
    // Written as a negated condition so that NaN is refused too, before the conversion to int
    // could go out of range.
    if (!(size.width() >= 1 && size.height() >= 1 && size.width() <= kord::kMaxImageSide
            && size.height() <= kord::kMaxImageSide))
        return {};
    // Fractions are cut off, not rounded: 99.9 becomes 99.
    const int width = int(size.width());
    const int height = int(size.height());
    if (!kord::ImageDataRGB::isValidSize(width, height))
        return {};
    const kord::ImageDataRGBPtr resized = data->resize(kord::_Size<int> {width, height}, kord::RectF {}, true);
    // Taken only now, for the colour space and depth; the scaling itself ran without the lock.
    std::lock_guard lock(mutex_);
    return QXKordHelper::createCGImageWithColorspaceDepth(resized, colorSpace_, depth_);
}

std::shared_ptr<QXImageProtocol> QXIPImage::updatedImageWithImageInRect(const std::shared_ptr<QXImageProtocol>& image,
    const QRectF& rect)
{
    const QImage bitmap = CGImage();
    if (bitmap.isNull())
        return {};
    QImage composed(bitmap.size(), bitmap.format());
    if (composed.isNull())
        return {};
    composed.fill(Qt::transparent);
    {
        QPainter painter(&composed);
        painter.drawImage(QPointF(0, 0), bitmap);
        const QImage other = image ? image->CGImage() : QImage();
        // Without a second image the result is a plain copy. Otherwise it is stretched to fill the
        // rect and blended over the first.
        if (!other.isNull())
            painter.drawImage(rect, other);
    }
    composed.setColorSpace(bitmap.colorSpace());
    return initWithCGImage(composed);
}

void QXIPImage::getImage(std::function<void(const QImage&)> completion)
{
    if (!completion)
        return;
    {
        std::unique_lock lock(mutex_);
        if (!bitmap_.isNull()) {
            const QImage bitmap = bitmap_;
            // Released before the callback, so that client code does not run with the image
            // locked.
            lock.unlock();
            completion(bitmap);
            return;
        }
    }
    // A weak pointer, so a pending request does not keep the image alive. If it has gone by then,
    // the callback still runs, with a null image.
    std::weak_ptr<QXIPImage> weak = weak_from_this();
    platform::runOnGlobalQueue([weak, completion = std::move(completion)] {
        const auto self = weak.lock();
        completion(self ? self->CGImage() : QImage());
    });
}

unsigned QXIPImage::imageWidth() const
{
    std::lock_guard lock(mutex_);
    // Negative sizes become 0 first, because converting a negative double to unsigned is
    // undefined. Fractions are cut off.
    return unsigned(std::max(0.0, width_));
}

unsigned QXIPImage::imageHeight() const
{
    std::lock_guard lock(mutex_);
    return unsigned(std::max(0.0, height_));
}

QSizeF QXIPImage::size() const
{
    std::lock_guard lock(mutex_);
    return QSizeF(width_, height_);
}

// Points into data owned by this image, so it is valid only while the image still holds that data;
// for a mask, that ends when CGImage() builds the bitmap. An image made from a bitmap alone
// answers null.
const float* QXIPImage::floatImageData()
{
    std::lock_guard lock(mutex_);
    if (imageData_) {
        clampIfNeeded(); // a pointer into data that a later clamp would replace would dangle
        // The address of the first pixel's red value, so the floats follow the pixel layout of the
        // data.
        return &imageData_->data()->r;
    }
    if (maskData_ && !maskData_->isEmpty())
        return maskData_->data();
    return nullptr;
}

QColorSpace QXIPImage::colorSpace() const
{
    std::lock_guard lock(mutex_);
    return QXKordHelper::cgColorSpaceForQXImageColorSpace(colorSpace_);
}
