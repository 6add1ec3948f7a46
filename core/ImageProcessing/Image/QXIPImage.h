#pragma once

// An image value: the engine's float RGB data or float mask, and a bitmap made from it on
// first use (once, under the object's lock). A clamp request is applied lazily, before the
// data is handed out or drawn.

#include "core/ImageProcessing/Image/QXImageProtocol.h"
#include "engine/ImageData.h"

#include <memory>
#include <mutex>

class QXIPImage : public QXImageProtocol, public std::enable_shared_from_this<QXIPImage> {
    struct Private { };

public:
    explicit QXIPImage(Private) { }

    // Width, height and depth from the bitmap; colour-space code 0. Null for a null bitmap.
    static std::shared_ptr<QXIPImage> initWithCGImage(const QImage& bitmap);
    static std::shared_ptr<QXIPImage> initWithNSImage(const QImage& image) { return initWithNSImageColorspaceDepth(image, 0, 8); }
    // Converted to the image's size, code and depth when a code is given or the bitmap's
    // pixel size differs from the image's (device-independent) size.
    static std::shared_ptr<QXIPImage> initWithNSImageColorspaceDepth(const QImage& image, int colorSpace, int depth);
    // Null for empty data.
    static std::shared_ptr<QXIPImage> initWithImageData(const kord::ImageDataRGBPtr& data);
    static std::shared_ptr<QXIPImage> initWithImageDataShouldClampImageData(const kord::ImageDataRGBPtr& data, bool clamp);
    static std::shared_ptr<QXIPImage> initWithImageDataColorspaceDepth(const kord::ImageDataRGBPtr& data, int colorSpace, int depth);
    static std::shared_ptr<QXIPImage> initWithImageDataColorspaceDepthShouldClampImageData(const kord::ImageDataRGBPtr& data,
        int colorSpace, int depth, bool clamp);
    // Size from the mask, or `size` when the mask is empty.
    static std::shared_ptr<QXIPImage> initWithMaskDataSize(const kord::ImageDataFPtr& mask, const QSizeF& size);

    // The system's sRGB colour space.
    static QColorSpace imageColorSpace();
    // Bits per component of a bitmap.
    static int depthOfBitmap(const QImage& bitmap);

    // The (clamped) image data.
    kord::ImageDataRGBPtr imageData();
    void setCGImage(const QImage& bitmap);
    bool colorProfileMatchesWithColorSpace(int colorSpace);
    int colorSpaceCode() const { return colorSpace_; }
    int depth() const;

    void getImage(std::function<void(const QImage&)> completion) override;
    QImage CGImage() override;
    QImage CGImageWithColorspaceDepth(int colorSpace, int depth) override;
    void applyOrientation(int orientation) override;
    void reverseFromOrientation(int orientation) override;
    std::shared_ptr<QXImageProtocol> tileForRectSize(const QRectF& rect, const QSizeF& size) override;
    std::shared_ptr<QXImageProtocol> imageWithCropRectCropAngle(const QRectF& rect, double angle) override;
    std::shared_ptr<QXImageProtocol> imageByApplyingOrientation(int orientation) override;
    std::shared_ptr<QXImageProtocol> imageByApplyingOrientationColorSpaceDepth(int orientation, int colorSpace,
        int depth) override;
    QImage resize(const QSizeF& size) override;
    std::shared_ptr<QXImageProtocol> updatedImageWithImageInRect(const std::shared_ptr<QXImageProtocol>& image,
        const QRectF& rect) override;

    unsigned imageWidth() const override;
    unsigned imageHeight() const override;
    QSizeF size() const override;
    bool isMask() const override { return isMask_; }
    const float* floatImageData() override;
    QColorSpace colorSpace() const override;

private:
    void clampIfNeeded();
    void orientBitmap(int orientation, bool reversed);

    mutable std::recursive_mutex mutex_;
    QImage bitmap_;
    kord::ImageDataRGBPtr imageData_;
    kord::ImageDataFPtr maskData_;
    int colorSpace_ = 0;
    int depth_ = 8;
    double width_ = 0;
    double height_ = 0;
    bool clampPending_ = false;
    bool isMask_ = false;
};
