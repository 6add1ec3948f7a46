// The pictures a mask produces while it is painted: the rendered region, the mask of that
// region and the low-resolution mask preview, each with the part that changed.

#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "frameworks/QXAdditions.h"

#include <cmath>
#include <limits>

namespace {
// Side of the square size given with the empty image when there is no low-resolution mask.
constexpr int kLowResSide = 500;

// Relative comparison: the difference is weighed against the sum of both magnitudes, so large and
// small coordinates are judged alike.
bool nearlyEqual(float a, float b)
{
    if (a == b)
        return true;
    // Zero matches only zero: against it the ratio below would be 1 for every other number.
    if (a == 0.f || b == 0.f)
        return false;
    const float diff = std::fabs(a - b);
    return diff >= std::numeric_limits<float>::min() && diff / (std::fabs(a) + std::fabs(b)) < 1e-8f;
}

bool sameRegion(const kord::_Rect<float>& a, const kord::_Rect<float>& b)
{
    return nearlyEqual(a.x, b.x) && nearlyEqual(a.y, b.y) && nearlyEqual(a.width, b.width) && nearlyEqual(a.height, b.height);
}

// Engine rectangle (y down) of an output of `height` rows as a callback rectangle (y up),
// or the zero rectangle when it covers the whole output.
QRectF flippedOrWhole(const kord::_Rect<int>& r, const kord::_Size<int>& output)
{
    // The zero rectangle stands for "all"; both preview builders below read it that way and take
    // the full picture.
    if (r.x == 0 && r.y == 0 && r.width == output.width && r.height == output.height)
        return QRectF();
    // Only y changes, because the rows are counted from the other edge: in 100 rows, y 20 with
    // height 40 becomes 100 - 20 - 40 = 40.
    return QRectF(r.x, output.height - r.y - r.height, r.width, r.height);
}
} // namespace

// Fractions are cut off, not rounded: 99.9 becomes 99.
kord::_Size<int> QXLayerMask::kordSizeFromSize(const QSizeF& size)
{
    return {int(size.width()), int(size.height())};
}

// Converts against the size of the picture the region refers to; without a layer or a processor
// the result is an empty region.
kord::_Rect<float> QXLayerMask::kordRoiFromRoi(const QRectF& roi) const
{
    auto layer = parent();
    auto processor = layer ? layer->processor() : nullptr;
    if (!processor)
        return {};
    kord::_Size<int> size = processor->canvasSize();
    const kord::CropDescription crop = processor->getCropDescription();
    // With a crop set, the region is relative to the cropped picture, which agrees with applyCrop
    // in the rendering settings below.
    if (!(crop == kord::CropDescriptionNone))
        size = crop.rect.size();
    return kord::rectRoiFromCGRect({roi.x(), roi.y(), roi.width(), roi.height()}, size);
}

// Renders the region through the layer's processor and wraps its last result. Returns null without
// a processor, for a zero rectangle or when there is no result.
std::shared_ptr<QXImageProtocol> QXLayerMask::processImageForRoiSizeUpdateRect(const QRectF& roi, const QSizeF& size,
    const QRectF& update) const
{
    auto layer = parent();
    auto processor = layer ? layer->processor() : nullptr;
    if (!processor)
        return nullptr;
    const kord::_Rect<float> region = kordRoiFromRoi(roi);
    const kord::_Size<int> output = kordSizeFromSize(size);
    kord::_Rect<int> rect {0, 0, output.width, output.height};
    // Undoes the flip of flippedOrWhole: with 100 rows, an update at y 40 of height 40 starts at
    // engine row 20. An empty update leaves the full output in `rect`.
    if (!update.isEmpty())
        rect = {int(update.x()), int(output.height - update.y() - update.height()), int(update.width()), int(update.height())};
    if (rect.isZero())
        return nullptr;
    kord::ImageProcessorSettings settings;
    settings.roi = region;
    settings.updateRect = rect;
    settings.fitWidth = output.width;
    settings.fitHeight = output.height;
    settings.applyCrop = true;
    settings.lowRes = false;
    settings.useCache = true;
    processor->startProcessing(settings);
    auto result = processor->getLastResult();
    return result ? QXIPImage::initWithImageData(result) : nullptr;
}

// Copies the changed part out of the working mask; nothing is rendered here. When there is no
// mask, the image is built from null data but keeps the requested size.
std::shared_ptr<QXImageProtocol> QXLayerMask::obtainMaskPreviewForRoiSizeUpdateRect(const QRectF& roi, const QSizeF& size,
    const QRectF& update) const
{
    Q_UNUSED(roi);
    auto layer = parent();
    auto cpp = layer ? layer->cppLayer() : nullptr;
    auto working = cpp && cpp->hasMask() ? cpp->workingMask() : nullptr;
    if (!working || working->isEmpty())
        return QXIPImage::initWithMaskDataSize(nullptr, size);
    QRectF part(0, 0, working->width(), working->height());
    // Clipped to the mask, so the copy below stays within its pixels horizontally and vertically.
    if (!update.isNull())
        part = update.intersected(part);
    const int height = int(size.height());
    // Back to y down, counted from the height of `size`, so the whole mask starts at row 0 when
    // both heights agree.
    const kord::_Rect<int> rect {int(part.x()), int(height - part.height() - part.y()), int(part.width()), int(part.height())};
    return QXIPImage::initWithMaskDataSize(working->copy(rect), size);
}

// Three outcomes: an image without data when there is no mask, null when nothing changed,
// otherwise a copy of the changed part.
std::shared_ptr<QXImageProtocol> QXLayerMask::obtainLowResMaskPreviewUpdate(QRectF* changed) const
{
    // Cleared first, so every path that does not set it later reports "all".
    if (changed)
        *changed = QRectF();
    auto layer = parent();
    auto cpp = layer ? layer->cppLayer() : nullptr;
    auto preview = cpp && cpp->hasMask() ? cpp->maskPreview() : nullptr;
    if (!preview)
        return QXIPImage::initWithMaskDataSize(nullptr, QSizeF(kLowResSide, kLowResSide));
    kord::_Rect<int> r = cpp->getMaskPreviewUpdateRect();
    // Clamps the rectangle to the preview: x -5 with width 20 becomes x 0 with width 15.
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(preview->width(), r.x + r.width), y1 = std::min(preview->height(), r.y + r.height);
    if (x1 <= x0 || y1 <= y0)
        return nullptr;
    r = {x0, y0, x1 - x0, y1 - y0};
    const bool whole = r == preview->rect();
    // Flipped to y up: in a preview of 500 rows, row 10 with height 20 is reported at y 470.
    if (!whole && changed)
        *changed = QRectF(r.x, preview->height() - r.height - r.y, r.width, r.height);
    // The size is that of the copied part, while the other mask preview passes the size of the
    // full output.
    return QXIPImage::initWithMaskDataSize(preview->copy(r), QSizeF(r.width, r.height));
}

// Builds all images on the calling thread and then hands them to the callbacks in one main-thread
// block, so they arrive together.
void QXLayerMask::deliverBatchPreviews(const PreviewRequest& request)
{
    // A low-resolution callback alone is not enough: one of the two other callbacks must be set as
    // well.
    if ((!request.preview && !request.maskPreview) || request.roi.isEmpty() || request.size.width() <= 0
        || request.size.height() <= 0 || !request.updatePreview)
        return;
    auto layer = parent();
    auto cpp = layer ? layer->cppLayer() : nullptr;
    auto processor = layer ? layer->processor() : nullptr;
    if (!cpp || !processor)
        return;
    const kord::_Rect<float> region = kordRoiFromRoi(request.roi);
    const kord::_Size<int> output = kordSizeFromSize(request.size);
    const kord::_Rect<int> workingRect = cpp->getWorkingMaskUpdateRect();
    const kord::_Rect<int> resultRect = processor->getResultImageUpdateRectForUpdateRectInLayer(cpp, workingRect, region, output);
    // Nothing visible changed, so neither the callbacks nor the stroke announcement follow.
    if (resultRect.isZero())
        return;

    QRectF renderedChange, maskChange;
    const kord::ImageTransformSettings settings = cpp->transformSettings();
    // A partial update only makes sense on top of a picture of the same region and size. Otherwise
    // both rectangles stay zero and everything is produced anew.
    if (sameRegion(settings.roi, region) && settings.finalSize == output) {
        renderedChange = flippedOrWhole(resultRect, output);
        maskChange = flippedOrWhole(workingRect, output);
    }
    std::shared_ptr<QXImageProtocol> rendered, maskImage, lowRes;
    if (request.preview)
        rendered = processImageForRoiSizeUpdateRect(request.roi, request.size, renderedChange);
    if (request.maskPreview)
        maskImage = obtainMaskPreviewForRoiSizeUpdateRect(request.roi, request.size, maskChange);
    QRectF lowResChange;
    if (request.lowRes)
        lowRes = obtainLowResMaskPreviewUpdate(&lowResChange);

    // Weak, so a waiting block does not keep the mask alive. The callbacks run from the copied
    // request even if the mask is gone; only the announcement is then dropped.
    std::weak_ptr<const QXLayerMask> weakSelf = weak_from_this();
    performMainThreadBlock([weakSelf, request, rendered, maskImage, lowRes, renderedChange, maskChange, lowResChange] {
        if (request.maskPreview)
            request.maskPreview(maskImage, request.roi, request.size, maskChange);
        if (request.preview)
            request.preview(rendered, request.roi, request.size, renderedChange);
        // Null means the low-resolution mask did not change. Region and size are passed empty, as
        // this picture does not depend on the requested region.
        if (request.lowRes && lowRes)
            request.lowRes(lowRes, QRectF(), QSizeF(), lowResChange);
        // Comes last, so the callbacks have received the new pictures before the stroke change is
        // reported.
        if (auto self = std::const_pointer_cast<QXLayerMask>(weakSelf.lock()))
            self->updateMaskWithInfo({{kQXLayerMaskChangeType, kQXLayerMaskStroke}});
    });
}
