#pragma once

// Clone and stamp: brush strokes that copy pixels from the clone point's neighbourhood to
// the stamp point's, at the fixed offset between the two, into a working copy of an image.

#include "engine/Geometry.h"
#include "engine/ImageData.h"
#include "engine/masks/BrushController.h"

#include <memory>
#include <vector>

namespace kord {

// The engine pixel (origin at the top left) that holds a point given with its origin at the
// bottom left of a canvas `canvasHeight` pixels high. Clone and stamp points both go through
// this, so that equal offsets on the canvas are equal offsets in the image.
_Point<int> enginePixelFromBottomLeft(const _Point<float>& point, int canvasHeight);

class CloneAndStampController : public BaseBrushController {
public:
    using Ptr = std::shared_ptr<CloneAndStampController>;
    static constexpr int kPreviewSide = 500;

    // `source` is kept as the unedited picture; the result starts as a copy of it.
    explicit CloneAndStampController(std::shared_ptr<const ImageDataRGB> source,
        std::shared_ptr<const MaskImage> processMask = {});
    ~CloneAndStampController() override;

    // Kept for the caller (the union of the image layers' masks); the clone acts everywhere.
    void setProcessMask(std::shared_ptr<const MaskImage> mask) { m_processMask = std::move(mask); }
    const std::shared_ptr<const MaskImage>& processMask() const { return m_processMask; }

    _Size<int> getCanvasSize() const { return m_size; }

    // Pixels of the image, origin at the top left. A stroke copies the pixel at
    // p + (clone - stamp) of the unedited picture to p; erase mode puts back the unedited p.
    void setClonePoint(const _Point<int>& point) { m_clone = point; }
    void setStampPoint(const _Point<int>& point) { m_stamp = point; }
    _Point<int> clonePoint() const { return m_clone; }
    _Point<int> stampPoint() const { return m_stamp; }

    bool beginStroke() override;
    bool endStroke() override;
    bool cancelStroke() override;
    // Point relative to the image (0..1, top left), radius relative to its shorter side.
    bool addStrokePoint(const _Point<float>& point, const BrushSetting& setting) override;

    // One dab shown at the hover position; replaced by the next preview, taken away by
    // cancelPreview or by the next stroke.
    bool preview(const _Point<float>& point, const BrushSetting& setting);
    bool cancelPreview();

    // What changed since the last read, read resets: the working rect is in the pixels of
    // the output of the last getLastResult (canvas pixels before there was one), the
    // preview's in those of getPreview().
    _Rect<int> getWorkingImageUpdateRect();
    _Rect<int> getPreviewUpdateRect();

    // The whole result fitted into 500 x 500 (never enlarged); kept up to date in place.
    ImageDataRGB::Ptr getPreview() const { return m_preview; }
    // `region` of the result (canvas pixels, empty: all) at `size` (empty: the region's
    // size). With the region and size of the previous call, only `updateRect` (output
    // pixels; empty: all) is rendered again.
    ImageDataRGB::Ptr getLastResult(const _Rect<float>& region, const _Size<int>& size, const _Rect<int>& updateRect);
    // A copy of the full-size result (the flag selects nothing else).
    ImageDataRGB::Ptr getFullResult(bool flag = false) const;

private:
    struct Backup;
    void dab(const _Point<float>& p0, const BrushSetting& s0, const _Point<float>& p1, const BrushSetting& s1,
        bool commitCoverage);
    void changed(const _Rect<int>& rect);
    void refreshPreview(const _Rect<int>& rect);
    BrushSetting toPixels(const BrushSetting& s) const;

    std::shared_ptr<const ImageDataRGB> m_source;
    std::shared_ptr<const MaskImage> m_processMask;
    ImageDataRGB::Ptr m_work;
    ImageDataRGB::Ptr m_preview;
    _Size<int> m_size {};
    _Point<int> m_clone {}, m_stamp {};

    StrokeCoverage m_cover;
    std::unique_ptr<Backup> m_backup; // result tiles at the stroke's start
    bool m_hasLast = false;
    _Point<float> m_last {};
    BrushSetting m_lastSetting {};

    _Rect<int> m_hoverRect {}; // where the hover dab is
    ImageDataRGB::Ptr m_hoverSaved; // the result under it

    _Rect<int> m_workingChanged {}; // canvas pixels
    _Rect<int> m_previewChanged {};
    _Rect<float> m_lastRegion {};
    _Size<int> m_lastSize {};
    ImageDataRGB::Ptr m_lastResult;
};

} // namespace kord
