/*
 * Keeps a source picture together with the renderings made from it, and decides for each change
 * how much has to be made again. Requests for a missing rendering go through one routine, which
 * either resamples the source directly or builds a matrix from source to output pixels and copies
 * through it. New settings are compared with the stored ones before they replace them, and that
 * comparison decides which renderings go. In-place changes of the source are mapped to output
 * rectangles, which are rendered again and gathered until a reader takes them. The picture variant
 * runs a second unit over a mask of ones through the same settings.
 */
#pragma once

// Compute units: for one source picture, the images derived from it under a canvas
// transform (a working region at an output size, a 500 x 500 preview, a thumbnail at most
// 120 px wide, the whole canvas), made on first request, dropped when the transform makes
// them wrong, and re-rendered only inside what changed when the source changes in place.

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/ImageData.h"
#include "engine/Log.h"
#include "engine/Resample.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <type_traits>
#include <utility>

namespace kord {

// A canvas rectangle in the pixels of the cropped picture (the bounding box of its image).
inline _Rect<float> roiForWorkingRoi(const _Rect<float>& rect, const CropDescription& crop)
{
    // Without a crop, canvas and cropped picture share their coordinates.
    if (crop.isNone())
        return rect;
    return crop.getAffineTransform().apply(rect);
}

namespace detail {

// Makes a cleared output image, or returns null for a size the type refuses, so callers must test
// the result. Cleared matters: pixels that a later transform does not reach keep this value.
template<typename T>
std::shared_ptr<T> makeComputeImage(int w, int h, ImageDataColorProfileType profile)
{
    if (!T::isValidSize(w, h))
        return nullptr;
    // The mask constructor used here takes a fill value but no profile, so the profile is set
    // afterwards.
    if constexpr (std::is_same_v<T, MaskImage>) {
        auto m = std::make_shared<MaskImage>(w, h, 0.f);
        m->setColorProfileType(profile);
        return m;
    } else {
        return std::make_shared<T>(w, h, profile, typename T::Pixel {});
    }
}

// The pixel data of a source, kept alive by the returned handle.
template<typename U>
auto computeSourceData(const std::shared_ptr<U>& source)
{
    // An Image has to be asked for its pixels, while the other sources are pixel data themselves
    // and are returned as a const handle to the same object. A null source gives a null handle
    // either way.
    if constexpr (std::is_same_v<std::remove_const_t<U>, Image>) {
        return source ? source->imageData(SizeZero, RectF {}, true) : ImageDataRGBPtr {};
    } else {
        return std::shared_ptr<const std::remove_const_t<U>>(source);
    }
}

// Settings that change how the canvas is made, leaving out the region and output size.
inline bool sameCanvasTransform(const ImageTransformSettings& a, const ImageTransformSettings& b)
{
    // Region and output size are left to setTransform(), which can treat a mere change of size
    // more cheaply than a change of the canvas.
    return a.canvasSize == b.canvasSize && a.transformKind == b.transformKind && a.transform == b.transform
        && a.crop == b.crop && a.orientation == b.orientation;
}

// Equal, or both non-zero and within the relative bound (which in single precision means equal).
inline bool nearlyEqual(float a, float b)
{
    if (a == b)
        return true;
    // The relative test below means nothing against zero, so zero matches only zero.
    if (a == 0.f || b == 0.f)
        return false;
    float d = std::fabs(a - b);
    // Neighbouring floats just above 1 differ by about 1.2e-7, and divided by their sum of 2 that
    // is 6e-8, already over the bound. Differences below the smallest normal float count as
    // unequal, and so does NaN, because both comparisons fail.
    return d >= 1.17549435e-38f && d / (std::fabs(a) + std::fabs(b)) < 1e-8f;
}

} // namespace detail

// T is the type of the renderings and U the type of the source. When both are the same, the
// whole-canvas image can be the source object itself.
template<typename T, typename U>
class ImageDataComputeUnit {
public:
    using Derived = T;
    using DerivedPtr = std::shared_ptr<T>;
    using Source = U;
    using SourcePtr = std::shared_ptr<U>;

    ImageDataComputeUnit() = default;
    explicit ImageDataComputeUnit(SourcePtr image) : m_image(std::move(image)) { }
    // Takes the other unit's settings only.
    ImageDataComputeUnit(const ImageDataComputeUnit& other) : m_settings(other.m_settings) { }
    ImageDataComputeUnit& operator=(const ImageDataComputeUnit&) = delete;
    virtual ~ImageDataComputeUnit() = default;

    const SourcePtr& image() const { return m_image; }
    ImageTransformSettings imageTransformSettings() const { return m_settings; }
    // Tests the cache without filling it, unlike workingImage().
    bool hasWorkingImage() const { return bool(m_workingImage); }
    bool hasThumbnail() const { return bool(m_thumbnail); }

    // Compares the new settings with the stored ones in steps, from a changed canvas down to a
    // changed output size. Nothing is rendered from the source here; dropped images come back on
    // the next request.
    virtual void setTransform(const ImageTransformSettings& settings)
    {
        // These three renderings all show the canvas as the transform made it, so none can be
        // kept. The pending update rectangle goes too, since it refers to pixels of the dropped
        // image.
        if (!detail::sameCanvasTransform(settings, m_settings)) {
            m_transformedImage.reset();
            m_workingImage.reset();
            m_thumbnail.reset();
            m_workingImageUpdateRect = RectZero;
        }
        const _Rect<float>& a = settings.roi;
        const _Rect<float>& b = m_settings.roi;
        // Another region may need source pixels the old working image never held, so it cannot be
        // derived from that image.
        if (!detail::nearlyEqual(a.x, b.x) || !detail::nearlyEqual(a.y, b.y) || !detail::nearlyEqual(a.width, b.width)
            || !detail::nearlyEqual(a.height, b.height))
            m_workingImage.reset();
        // Reached with an image only if canvas and region are unchanged, so the cached pixels can
        // be rescaled without going back to the source. The new size is stored first because
        // updateFinalSize() reads it from m_settings.
        if (m_workingImage && settings.finalSize != m_settings.finalSize) {
            m_settings.finalSize = settings.finalSize;
            updateFinalSize();
        }
        if (settings.transformKind != m_settings.transformKind || settings.transform != m_settings.transform
            || !(settings.crop == m_settings.crop)) {
            m_preview.reset();
            m_previewUpdateRect = RectZero;
        }
        // Stored last, since the comparisons above need the previous settings.
        m_settings = settings;
    }

    DerivedPtr workingImage()
    {
        // A failed creation leaves the pointer null, so the caller may get null and the next call
        // tries again.
        if (!m_workingImage)
            createWorkingImage();
        return m_workingImage;
    }
    DerivedPtr preview()
    {
        if (!m_preview)
            createPreview();
        return m_preview;
    }
    DerivedPtr thumbnail()
    {
        if (!m_thumbnail)
            createThumbnail();
        return m_thumbnail;
    }
    DerivedPtr transformedImage()
    {
        if (!m_transformedImage)
            createTransformedImage();
        return m_transformedImage;
    }

    void createWorkingImage()
    {
        // Renders even if an image is already there. The whole new image counts as updated, so a
        // reader that takes only the update rectangle still gets all of it.
        m_workingImage = createTransformedRoi(m_settings.finalSize, m_settings.roi);
        m_workingImageUpdateRect = m_workingImage ? m_workingImage->rect() : RectZero;
    }
    void createPreview()
    {
        m_preview = createTransformedRoi(getPreviewSize(), getPreviewRoi());
        m_previewUpdateRect = m_preview ? m_preview->rect() : RectZero;
    }
    // Has no update rectangle: a thumbnail is replaced as a whole, never patched.
    void createThumbnail() { m_thumbnail = createTransformedRoi(getThumbnailSize(), getThumbnailRoi()); }

    void createTransformedImage()
    {
        auto data = detail::computeSourceData(m_image);
        const _Size<int> canvas = m_settings.canvasSize;
        // Zero sizes must stop here because the fill scale below divides by the source's width and
        // height.
        if (canvas.width == 0 || canvas.height == 0 || !data || data->width() == 0 || data->height() == 0) {
            std::cerr << "ImageDataComputeUnit::createTransformedImage "
                         "Can't create transformed image with these canvas and/or image sizes!\n";
            return;
        }
        if (m_settings.transformKind == 0 && m_settings.crop.isNone()) {
            // When the source is shared, the caller holds the source itself, and writing to the
            // result changes it.
            if (canvas == data->size()) {
                // A source that may be changed is shared; a constant one is copied.
                if constexpr (std::is_same_v<U, T>)
                    m_transformedImage = m_image;
                else
                    m_transformedImage = copyOf(*data);
                return;
            }
            // Fill the canvas and centre.
            const float scale = std::max(float(canvas.width) / data->width(), float(canvas.height) / data->height());
            // The larger ratio makes the picture cover the canvas, and the excess is cut equally
            // on both sides. A 400 x 300 source on a 200 x 200 canvas gets scale 0.667, so nw is
            // 266, nh is 200 and ox is 33.
            const int nw = int(data->width() * scale), nh = int(scale * data->height());
            const float ox = (nw - canvas.width) * 0.5f, oy = (nh - canvas.height) * 0.5f;
            auto out = detail::makeComputeImage<T>(canvas.width, canvas.height, data->colorProfileType());
            if (!out)
                return;
            // The centred canvas of the scaled picture, as a region of the source.
            const float inv = 1.f / scale;
            // Dividing by the scale turns the canvas back into a source region, so the picture is
            // resampled once, straight to its final size. In the 400 x 300 example this reads 300
            // x 300 source pixels starting at x = 49.5.
            resample(*data, _Rect<float>(int(ox) * inv, int(oy) * inv, canvas.width * inv, canvas.height * inv), *out,
                ResampleQuality::High, nullptr);
            m_transformedImage = out;
            return;
        }
        // With a transform or a crop, the whole canvas is simply rendered as one region at its own
        // size.
        m_transformedImage = createTransformedRoi(canvas, _Rect<float>(0.f, 0.f, float(canvas.width), float(canvas.height)));
    }

    _Size<int> getThumbnailSize() const
    {
        const _Size<int> c = cropCanvas();
        // A quarter of the width, capped at 120: 4000 x 3000 gives 120 x 90, and 300 x 200 gives
        // 75 x 50. A canvas narrower than 4 pixels yields width 0 and thus no thumbnail.
        const int w = std::min(c.width / 4, 120);
        if (c.width == 0 || w == 0)
            return {0, 0};
        return {w, int(std::lround(float(w) / float(c.width) * float(c.height)))};
    }
    _Size<int> getPreviewSize() const
    {
        const _Size<int> c = cropCanvas();
        if (c.width <= 0 || c.height <= 0)
            return {0, 0};
        // The smaller ratio fits both sides into 500 and may also enlarge: 4000 x 3000 becomes 500
        // x 375, and 100 x 50 becomes 500 x 250.
        const float s = std::min(500.f / c.width, 500.f / c.height);
        return {int(std::lround(c.width * s)), int(std::lround(s * c.height))};
    }
    // Starts at 0, 0 even with a crop, because regions are measured after the crop's transform has
    // been applied.
    _Rect<float> getThumbnailRoi() const
    {
        auto c = cropCanvas();
        return {0.f, 0.f, float(c.width), float(c.height)};
    }
    _Rect<float> getPreviewRoi() const { return getThumbnailRoi(); }

    // Maps a changed rectangle to the pixels of an image that shows `roi` at `size`. With no crop,
    // a region of 1000 x 500 at 0, 0 and a size of 500 x 250, the rectangle 101, 51, 18 x 8 widens
    // to 100, 50, 20 x 10 and gives 50, 25, 10 x 5.
    _Rect<int> imageRectForRect(const _Rect<int>& rect, const _Rect<float>& roi, const _Size<int>& size) const
    {
        _Rect<float> r(float(rect.x), float(rect.y), float(rect.width), float(rect.height));
        if (!m_settings.crop.isNone())
            r = roiForWorkingRoi(r, m_settings.crop);
        // One pixel is added on each side because interpolation mixes changed pixels into their
        // neighbours; the result is then cut to the region.
        float l = std::max(r.x - 1.f, roi.x), t = std::max(r.y - 1.f, roi.y);
        float rr = std::min(r.x + r.width + 1.f, roi.x + roi.width), b = std::min(r.y + r.height + 1.f, roi.y + roi.height);
        // Also keeps the scale factors below from dividing by an empty region.
        if (rr - l <= 0.f || b - t <= 0.f || roi.width <= 0.f || roi.height <= 0.f)
            return RectZero;
        const float sx = size.width / roi.width, sy = size.height / roi.height;
        const int W = int(std::ceil((rr - l) * sx)), H = int(std::ceil((b - t) * sy));
        if (W <= 0 || H <= 0)
            return RectZero;
        int X = int(std::floor(sx * (l - roi.x))), Y = int(std::floor(sy * (t - roi.y)));
        // The far edges are taken before X and Y are clamped, so clamping the near edge does not
        // push them outwards.
        const int right = std::min(X + W, size.width), bottom = std::min(Y + H, size.height);
        X = std::max(X, 0);
        Y = std::max(Y, 0);
        if (right - X <= 0 || bottom - Y <= 0)
            return RectZero;
        return {X, Y, right - X, bottom - Y};
    }
    _Rect<int> workingRectForRect(const _Rect<int>& rect) const
    {
        return imageRectForRect(rect, m_settings.roi, m_settings.finalSize);
    }
    _Rect<int> previewRectForRect(const _Rect<int>& rect) const
    {
        return imageRectForRect(rect, getPreviewRoi(), getPreviewSize());
    }

    // The source was changed in place inside rect; `data` is the changed source.
    void updateWorkingImage(const std::shared_ptr<const T>& data, const _Rect<int>& rect)
    {
        // `data` serves the check only. The pixels are read from m_image again, so the change must
        // already be in the source when this is called.
        if (!acceptUpdate(data, rect))
            return;
        _Rect<int> r = workingRectForRect(rect);
        if (!r.isEmpty()) {
            // Without a working image there is nothing to patch; creating one later marks all of
            // it as updated anyway.
            if (m_workingImage)
                updateTransformedRoi(*m_workingImage, m_settings.roi, r);
            markWorkingImageUpdatedInRect(r);
        }
        // Done even if the change lies outside the working region, since the thumbnail shows the
        // whole canvas.
        m_thumbnail.reset();
    }
    void updatePreview(const std::shared_ptr<const T>& data, const _Rect<int>& rect)
    {
        // Follows the same steps as updateWorkingImage() but touches the preview alone, so a
        // caller that uses both images has to make both calls.
        if (!acceptUpdate(data, rect))
            return;
        _Rect<int> r = previewRectForRect(rect);
        if (!r.isEmpty()) {
            if (m_preview)
                updateTransformedRoi(*m_preview, getPreviewRoi(), r);
            markPreviewUpdatedInRect(r);
        }
    }

    // Changes gather in one rectangle covering them all, so several small updates can be collected
    // by a single read.
    void markWorkingImageUpdatedInRect(const _Rect<int>& r) { m_workingImageUpdateRect = m_workingImageUpdateRect.united(r); }
    void markPreviewUpdatedInRect(const _Rect<int>& r) { m_previewUpdateRect = m_previewUpdateRect.united(r); }
    // Hands the gathered rectangle out and clears it, so it suits one reader: a second one would
    // get RectZero.
    _Rect<int> getWorkingImageUpdateRect() { return std::exchange(m_workingImageUpdateRect, RectZero); }
    _Rect<int> getPreviewUpdateRect() { return std::exchange(m_previewUpdateRect, RectZero); }

    // `roi` of the canvas at `size`.
    DerivedPtr createTransformedRoi(const _Size<int>& size, const _Rect<float>& roi)
    {
        auto data = detail::computeSourceData(m_image);
        if (!data || size.isEmpty())
            return nullptr;
        // With neither transform nor crop, canvas and source coordinates agree, so a region that
        // is not enlarged can be resampled directly. If either side has to grow, the matrix route
        // below is taken.
        if (m_settings.crop.isNone() && m_settings.transformKind == 0 && float(size.width) <= roi.width
            && float(size.height) <= roi.height) {
            auto out = detail::makeComputeImage<T>(size.width, size.height, data->colorProfileType());
            // The region is cut to whole source pixels: x = 10.7 reads from 10.
            if (!out || !resample(*data, _Rect<float>(float(int(roi.x)), float(int(roi.y)), float(int(roi.width)), float(int(roi.height))), *out, ResampleQuality::High, nullptr))
                return nullptr;
            return out;
        }
        auto out = detail::makeComputeImage<T>(size.width, size.height, data->colorProfileType());
        // The empty rectangle asks for the whole output. If the render declines, as for affine
        // settings without a transform, the caller gets the cleared image and not null.
        if (out)
            updateTransformedRoi(*out, roi, RectZero);
        return out;
    }

    // Renders `roi` of the canvas into `rect` of dst (empty: all of it).
    void updateTransformedRoi(T& dst, const _Rect<float>& roi, const _Rect<int>& rect)
    {
        auto data = detail::computeSourceData(m_image);
        if (!data || roi.isEmpty() || dst.isEmpty())
            return;
        // The matrix takes source pixels to output pixels in a fixed order: transform, crop, shift
        // by the region's origin, scale to the output. Swapping the last two would shift by
        // unscaled amounts.
        AffineTransform m;
        const AffineTransform crop = m_settings.crop.getAffineTransform();
        if (m_settings.transformKind == 0) {
            m = crop;
        } else if (m_settings.transformKind == 1) {
            // Settings of the affine kind without a transform render nothing.
            if (!m_settings.transform) {
                KORD_LOG("affine transform settings without a transform");
                return;
            }
            m = m_settings.transform->appending(crop);
        } else {
            return;
        }
        // For a region 100, 50, 400 x 300 shown at 200 x 150, the point 300, 200 moves to 200, 150
        // and is then scaled to 100, 75.
        m.append(AffineTransform::makeTranslation(-roi.x, -roi.y));
        m.append(AffineTransform::makeScale(dst.width() / roi.width, dst.height() / roi.height));
        // `rect` limits what is written but does not enter the matrix, so a partial update lands
        // on the same pixels as a full render.
        data->copyAffineTransformedTo(dst, RectF {}, m, rect);
    }

    void updateFinalSize()
    {
        if (!m_workingImage || m_settings.finalSize.isEmpty())
            return;
        auto out = detail::makeComputeImage<T>(m_settings.finalSize.width, m_settings.finalSize.height,
            m_workingImage->colorProfileType());
        // If rescaling fails the image is dropped, and the next request renders it from the
        // source.
        if (out && resample(*m_workingImage, _Rect<float>(m_workingImage->rect()), *out, ResampleQuality::High, nullptr))
            m_workingImage = out;
        else
            m_workingImage.reset();
    }

    void clearCache()
    {
        // Source, settings and update rectangles stay, so the images can be made again on request.
        m_thumbnail.reset();
        m_workingImage.reset();
        m_transformedImage.reset();
        m_preview.reset();
    }

protected:
    template<typename D>
    static DerivedPtr copyOf(const D& data)
    {
        auto out = detail::makeComputeImage<T>(data.width(), data.height(), data.colorProfileType());
        if (out)
            std::copy(data.data(), data.data() + data.pixelCount(), out->data());
        return out;
    }

    _Size<int> cropCanvas() const
    {
        // The picture size seen by preview and thumbnail: the crop's own size if there is one,
        // else the canvas.
        return m_settings.crop.isNone() ? m_settings.canvasSize : _Size<int> {m_settings.crop.rect.width, m_settings.crop.rect.height};
    }

    bool acceptUpdate(const std::shared_ptr<const T>& data, const _Rect<int>& rect)
    {
        // A unit without a source has nothing the update could refer to; the data is not
        // taken as a source, since the caller meant to change a source it shares with us.
        if (!m_image) {
            KORD_LOG("an update of a compute unit without a source is ignored");
            return false;
        }
        auto source = detail::computeSourceData(m_image);
        // A rectangle reaching outside the source is refused whole, not clipped: with a width of
        // 100, x = 90 and width 20 fail. The sizes must match as well, because the rectangle is
        // given in the source's pixels.
        if (!data || !source || rect.x < 0 || rect.y < 0 || source->size() != data->size()
            || rect.x + rect.width > source->width() || rect.y + rect.height > source->height())
            return false;
        return true;
    }

    SourcePtr m_image;
    // These are handed out as shared pointers. A partial update writes into the object a caller
    // may still hold, while a reset only lets go of it and leaves the caller the old picture.
    DerivedPtr m_thumbnail;
    DerivedPtr m_transformedImage;
    DerivedPtr m_preview;
    DerivedPtr m_workingImage;
    _Rect<int> m_workingImageUpdateRect {};
    _Rect<int> m_previewUpdateRect {};
    // The settings the cached images were made for, and the basis of comparison in setTransform().
    ImageTransformSettings m_settings {};
};

// Over a mask: images answered as masks; a unit made from a size owns a new mask of it.
class MaskComputeUnit : public ImageDataComputeUnit<MaskImage, MaskImage> {
public:
    using Ptr = std::shared_ptr<MaskComputeUnit>;
    explicit MaskComputeUnit(MaskImage::Ptr mask) : ImageDataComputeUnit(std::move(mask)) { }
    // The new mask starts at 0 throughout.
    explicit MaskComputeUnit(const _Size<int>& size) : ImageDataComputeUnit(MaskImage::create(size, 0.f)) { }
    // Shares the other unit's source as well.
    MaskComputeUnit(const MaskComputeUnit& other) : ImageDataComputeUnit(other) { m_image = other.m_image; }
};

// Over an engine image, with a process mask where the transformed canvas leaves the picture.
class ImageComputeUnit : public ImageDataComputeUnit<ImageDataRGB, Image> {
public:
    using Ptr = std::shared_ptr<ImageComputeUnit>;
    explicit ImageComputeUnit(Image::Ptr image) : ImageDataComputeUnit(std::move(image)) { }
    // Shares the source; no process mask unit.
    ImageComputeUnit(const ImageComputeUnit& other) : ImageDataComputeUnit(other) { m_image = other.m_image; }

    // Tells whether some of the canvas falls outside the source. Only the transform is looked at,
    // so the answer can be true even if the crop cuts the uncovered part away.
    bool needProcessMaskForTransformSettings(const ImageTransformSettings& settings) const
    {
        if (settings.transformKind == 0 || !m_image)
            return false;
        const float W = float(settings.canvasSize.width), H = float(settings.canvasSize.height);
        // Corners of the canvas back in the source picture.
        AffineTransform m = settings.transform.value_or(AffineTransform::identity());
        auto inv = m.inverted();
        // A transform that cannot be inverted gives no way to check the corners, so a mask is
        // asked for.
        if (!inv)
            return true;
        const _Rect<int> r = m_image->rect();
        // Four corners are enough: an affine map turns the canvas into a parallelogram, which lies
        // inside a rectangle when its corners do. If the transform moves the picture 10 to the
        // right, corner 0, 0 comes from -10, 0 and a mask is needed.
        for (_Point<float> p : {_Point<float> {0.f, 0.f}, _Point<float> {0.f, H}, _Point<float> {W, H}, _Point<float> {W, 0.f}}) {
            _Point<float> q = inv->apply(p);
            // Points on the border count as inside. Written as a negated test, it also treats NaN
            // as outside.
            if (!(r.x <= q.x && q.x <= r.x + r.width && r.y <= q.y && q.y <= r.y + r.height))
                return true;
        }
        return false;
    }

    void setTransform(const ImageTransformSettings& settings) override
    {
        ImageDataComputeUnit::setTransform(settings);
        if (needProcessMaskForTransformSettings(settings)) {
            // A mask of ones in the source's size goes through the same transform as the picture,
            // so the canvas parts that the picture does not reach stay at 0.
            if (!m_processMaskUnit && m_image)
                m_processMaskUnit = std::make_shared<MaskComputeUnit>(MaskImage::create(m_image->size(), 1.f));
            // An existing mask unit is kept, and its own comparison decides which mask images are
            // still usable.
            if (m_processMaskUnit)
                m_processMaskUnit->setTransform(settings);
        } else {
            m_processMaskUnit.reset();
        }
    }

    const MaskComputeUnit::Ptr& processMaskUnit() const { return m_processMaskUnit; }
    // Null here normally means that no mask is needed, so callers have to accept it.
    MaskImage::Ptr getWorkingProcessMask() { return m_processMaskUnit ? m_processMaskUnit->workingImage() : nullptr; }
    MaskImage::Ptr getProcessMaskThumbnail() { return m_processMaskUnit ? m_processMaskUnit->thumbnail() : nullptr; }
    MaskImage::Ptr getProcessMaskPreview() { return m_processMaskUnit ? m_processMaskUnit->preview() : nullptr; }

    void setUpdateCallback(std::function<void()> callback)
    {
        // The callback is set on the shared image, not on this unit; without a source it is
        // discarded.
        if (m_image)
            m_image->setUpdateCallback(std::move(callback));
    }
    std::uint32_t getLoadState() const { return m_image ? m_image->getLoadState() : Image::NotLoaded; }
    // 1 with a lens profile, 0 without (no automatic distortion estimate is made).
    int distortionCorrectionType() const
    {
        if (!m_image)
            return 0;
        const auto& lens = m_image->exif().lensCorrection;
        // One mapper is enough; a lens entry with neither counts as no profile.
        return lens && (lens->mapper1 || lens->mapper2) ? 1 : 0;
    }

private:
    // Set only while the last settings call for a mask, and not carried over to copies.
    MaskComputeUnit::Ptr m_processMaskUnit;
};

} // namespace kord
