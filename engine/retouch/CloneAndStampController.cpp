/*
 * Brush strokes edit m_work, a copy of the source picture, while m_source stays unedited.
 * addStrokePoint and preview turn relative points and settings into pixels and hand them to dab,
 * which mixes source pixels into m_work and passes the box of real changes to changed; that grows
 * m_workingChanged and renders the same part of the small preview again. A stroke runs from
 * beginStroke to endStroke or cancelStroke, with the tiles it touches saved in m_backup.
 * getLastResult remembers the region and size it rendered, and getWorkingImageUpdateRect uses them
 * to map pending changes to output pixels.
 */
#include "engine/retouch/CloneAndStampController.h"

#include "engine/Parallel.h"
#include "engine/masks/PixelBounds.h"
#include "engine/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace kord {

// Floors both coordinates and flips y, so with a canvas 100 high the point (3.2, 0.5) gives pixel
// (3, 99) and y = 99.9 gives row 0. Nothing is clamped: y = 100 gives row -1.
_Point<int> enginePixelFromBottomLeft(const _Point<float>& point, int canvasHeight)
{
    return {int(std::floor(point.x)), canvasHeight - 1 - int(std::floor(point.y))};
}

namespace {

constexpr int T = StrokeCoverage::kTile;

using Bounds = PixelBounds;

_Size<int> previewSize(_Size<int> size)
{
    float s = std::min(1.f, std::min(float(CloneAndStampController::kPreviewSide) / size.width, float(CloneAndStampController::kPreviewSide) / size.height));
    return {std::max(1, int(std::lround(size.width * s))), std::max(1, int(std::lround(size.height * s)))};
}

} // namespace

// Pixels of the result as they were at the stroke's start, in T x T tiles made when a stroke first
// reaches them. touched lists the indices (ty * tilesX + tx) of the tiles that exist, so ending or
// cancelling a stroke need not scan them all.
struct CloneAndStampController::Backup {
    int tilesX = 0;
    std::vector<std::unique_ptr<PixelRGBf[]>> tiles;
    std::vector<int> touched;
};

CloneAndStampController::CloneAndStampController(std::shared_ptr<const ImageDataRGB> source,
    std::shared_ptr<const MaskImage> processMask)
    : m_source(std::move(source)), m_processMask(std::move(processMask)), m_backup(std::make_unique<Backup>())
{
    // On an early return m_work stays null, and the public methods that draw or render test for
    // that first.
    if (!m_source || m_source->isEmpty())
        return;
    m_work = m_source->copy();
    if (!m_work)
        return;
    m_size = m_work->size();
    m_cover.reset(m_size);
    m_backup->tilesX = m_cover.tilesX();
    m_backup->tiles.resize(std::size_t(m_cover.tilesX()) * ((m_size.height + T - 1) / T));
    m_preview = m_work->resize(previewSize(m_size));
}

CloneAndStampController::~CloneAndStampController() = default;

BrushSetting CloneAndStampController::toPixels(const BrushSetting& s) const
{
    BrushSetting p;
    // The radius is relative to the shorter side: 0.1 on 4000 x 3000 gives 300 pixels. Values that
    // are not finite become 0 here and below, since a NaN would pass through std::clamp.
    p.radius = std::max(0.f, std::isfinite(s.radius) ? s.radius : 0.f) * float(std::min(m_size.width, m_size.height));
    p.opacity = std::clamp(std::isfinite(s.opacity) ? s.opacity : 0.f, 0.f, 1.f);
    p.softness = std::clamp(std::isfinite(s.softness) ? s.softness : 0.f, 0.f, 1.f);
    return p;
}

bool CloneAndStampController::beginStroke()
{
    if (m_inStroke)
        endStroke();
    // The hover dab has to go before tiles are saved, or the backup would hold it as part of the
    // result.
    cancelPreview();
    m_inStroke = true;
    m_hasLast = false;
    return false;
}

bool CloneAndStampController::endStroke()
{
    if (!m_inStroke)
        return false;
    m_inStroke = false;
    m_hasLast = false;
    // The stroke's pixels are already in m_work, so ending only drops the backups and the
    // coverage. The tiles are freed through touched, so that list is cleared after them.
    for (int i : m_backup->touched)
        m_backup->tiles[i].reset();
    m_backup->touched.clear();
    m_cover.clear();
    return false;
}

bool CloneAndStampController::cancelStroke()
{
    if (!m_inStroke || !m_work)
        return false;
    Bounds box;
    for (int i : m_backup->touched) {
        int tx = i % m_backup->tilesX, ty = i / m_backup->tilesX;
        int w = std::min(T, m_size.width - tx * T), h = std::min(T, m_size.height - ty * T);
        for (int y = 0; y < h; ++y)
            std::memcpy(m_work->row(ty * T + y) + tx * T, m_backup->tiles[i].get() + y * T, sizeof(PixelRGBf) * w);
        // Two opposite corners are enough to bring the whole tile into the box. The reported area
        // is thus made of full tiles and can be larger than what was painted.
        box.add(tx * T, ty * T);
        box.add(tx * T + w - 1, ty * T + h - 1);
    }
    endStroke();
    auto r = box.rect();
    if (!r.isEmpty())
        changed(r);
    return !r.isEmpty();
}

bool CloneAndStampController::addStrokePoint(const _Point<float>& point, const BrushSetting& setting)
{
    if (!m_work || !std::isfinite(point.x) || !std::isfinite(point.y))
        return false;
    cancelPreview();
    const bool autoStroke = !m_inStroke;
    if (autoStroke)
        beginStroke();
    _Point<float> p1 {point.x * m_size.width, point.y * m_size.height};
    BrushSetting s1 = toPixels(setting);
    // The first point has no predecessor and draws a round dab; later ones draw the segment from
    // the last point, with the setting blended between the two ends.
    _Point<float> p0 = m_hasLast ? m_last : p1;
    BrushSetting s0 = m_hasLast ? m_lastSetting : s1;
    m_last = p1;
    m_lastSetting = s1;
    m_hasLast = true;
    // Pending changes are set aside so that the return value tells only whether this dab changed
    // pixels; they are united again afterwards.
    _Rect<int> before = m_workingChanged;
    m_workingChanged = RectZero;
    dab(p0, s0, p1, s1, true);
    bool any = !m_workingChanged.isEmpty();
    m_workingChanged = m_workingChanged.united(before);
    if (autoStroke)
        endStroke();
    return any;
}

bool CloneAndStampController::preview(const _Point<float>& point, const BrushSetting& setting)
{
    if (!m_work || m_inStroke || !std::isfinite(point.x) || !std::isfinite(point.y))
        return false;
    bool any = cancelPreview();
    _Point<float> p {point.x * m_size.width, point.y * m_size.height};
    BrushSetting s = toPixels(setting);
    // The same box that dab works out when both ends are p, so the saved pixels cover all that it
    // can write.
    _Rect<int> box = integralRect(_Rect<float>(p.x - s.radius, p.y - s.radius, 2 * s.radius, 2 * s.radius))
                         .intersected(m_work->rect());
    if (box.isEmpty())
        return any;
    m_hoverSaved = m_work->copy(box);
    m_hoverRect = box;
    _Rect<int> before = m_workingChanged;
    m_workingChanged = RectZero;
    dab(p, s, p, s, false);
    any = any || !m_workingChanged.isEmpty();
    m_workingChanged = m_workingChanged.united(before);
    return any;
}

bool CloneAndStampController::cancelPreview()
{
    if (!m_hoverSaved)
        return false;
    const _Rect<int> r = m_hoverRect;
    for (int y = 0; y < r.height; ++y)
        std::memcpy(m_work->row(r.y + y) + r.x, m_hoverSaved->row(y), sizeof(PixelRGBf) * r.width);
    m_hoverSaved.reset();
    m_hoverRect = RectZero;
    changed(r);
    return true;
}

void CloneAndStampController::dab(const _Point<float>& p0, const BrushSetting& s0, const _Point<float>& p1,
    const BrushSetting& s1, bool stroke)
{
    const float rmax = std::max(s0.radius, s1.radius);
    if (!(rmax > 0.f))
        return;
    _Rect<int> box = integralRect(_Rect<float>(std::min(p0.x, p1.x) - rmax, std::min(p0.y, p1.y) - rmax,
                                      std::fabs(p1.x - p0.x) + 2 * rmax, std::fabs(p1.y - p0.y) + 2 * rmax))
                         .intersected(m_work->rect());
    if (box.isEmpty())
        return;
    const int W = m_size.width, H = m_size.height;
    if (stroke) {
        // Save what the stroke is about to touch, and make its coverage tiles.
        for (int ty = box.y / T; ty <= (box.bottom() - 1) / T; ++ty)
            for (int tx = box.x / T; tx <= (box.right() - 1) / T; ++tx) {
                // All tiles are made before the parallel rows below ask for them, so those need
                // not create shared state.
                m_cover.coverageTile(tx, ty);
                auto& b = m_backup->tiles[std::size_t(ty) * m_backup->tilesX + tx];
                // A tile saved earlier in this stroke is kept, since m_work there may already be
                // painted.
                if (b)
                    continue;
                b.reset(new PixelRGBf[T * T]);
                int w = std::min(T, W - tx * T), h = std::min(T, H - ty * T);
                for (int y = 0; y < h; ++y)
                    std::memcpy(b.get() + y * T, m_work->row(ty * T + y) + tx * T, sizeof(PixelRGBf) * w);
                m_backup->touched.push_back(ty * m_backup->tilesX + tx);
            }
    }
    const bool erase = m_mode == BrushMode::Erase;
    // With clone (120, 80) and stamp (100, 100) the offset is (20, -20), so pixel (105, 100) takes
    // the source's (125, 80). Erase uses offset 0 and so paints the source's own pixels back.
    const int ox = erase ? 0 : m_clone.x - m_stamp.x, oy = erase ? 0 : m_clone.y - m_stamp.y;
    const float dx = p1.x - p0.x, dy = p1.y - p0.y, len2 = dx * dx + dy * dy;
    const ImageDataRGB& src = *m_source;
    std::mutex mutex;
    Bounds changedBox;
    parallelRows(
        box.height, [&](int y0, int y1) {
            Bounds local;
            for (int yy = y0; yy < y1; ++yy) {
                const int y = box.y + yy, sy = y + oy;
                if (sy < 0 || sy >= H)
                    continue;
                const float cy = y + 0.5f;
                PixelRGBf* out = m_work->row(y);
                const PixelRGBf* in = src.row(sy);
                const int ty = y / T;
                for (int x = box.x; x < box.right();) {
                    const int tx = x / T, xe = std::min(box.right(), (tx + 1) * T);
                    float* cover = nullptr;
                    const PixelRGBf* base = nullptr;
                    if (stroke) {
                        // Both pointers are shifted so that the picture's x indexes them directly.
                        // They are valid only for x inside tile tx, which is why the row is walked
                        // tile by tile.
                        cover = m_cover.coverageTile(tx, ty) + (y - ty * T) * T - tx * T;
                        base = m_backup->tiles[std::size_t(ty) * m_backup->tilesX + tx].get() + (y - ty * T) * T - tx * T;
                    }
                    for (; x < xe; ++x) {
                        const int sx = x + ox;
                        if (sx < 0 || sx >= W)
                            continue;
                        const float cx = x + 0.5f;
                        // t is the nearest position on the segment, 0 at p0 and 1 at p1; equal
                        // ends give 0. From (0, 0) to (10, 0) a pixel centre at x = 4.5 gives t =
                        // 0.45, and radii 10 and 20 give r = 14.5 there.
                        float t = len2 > 0.f ? std::clamp(((cx - p0.x) * dx + (cy - p0.y) * dy) / len2, 0.f, 1.f) : 0.f;
                        float qx = p0.x + t * dx - cx, qy = p0.y + t * dy - cy;
                        float r = s0.radius + (s1.radius - s0.radius) * t;
                        float d2 = qx * qx + qy * qy;
                        if (d2 >= r * r)
                            continue;
                        float a = brushProfile(std::sqrt(d2), r, s0.softness + (s1.softness - s0.softness) * t)
                            * (s0.opacity + (s1.opacity - s0.opacity) * t);
                        PixelRGBf b = out[x];
                        if (stroke) {
                            // Coverage keeps the strongest value the stroke has had here, and the
                            // mix starts from the saved pixel, not the current one. Two dabs of
                            // 0.5 over each other so stay at 0.5 instead of growing to 0.75.
                            if (a <= cover[x])
                                continue;
                            cover[x] = a;
                            b = base[x];
                        }
                        if (!(a > 0.f))
                            continue;
                        const PixelRGBf s = in[sx];
                        PixelRGBf v = a >= 1.f ? s : b + (s - b) * a;
                        if (v.r != out[x].r || v.g != out[x].g || v.b != out[x].b) {
                            out[x] = v;
                            local.add(x, y);
                        }
                    }
                }
            }
            std::lock_guard lock(mutex);
            changedBox.add(local);
        },
        nullptr, 4);
    auto r = changedBox.rect();
    if (!r.isEmpty())
        changed(r);
}

void CloneAndStampController::changed(const _Rect<int>& rect)
{
    m_workingChanged = m_workingChanged.united(rect);
    refreshPreview(rect);
}

void CloneAndStampController::refreshPreview(const _Rect<int>& rect)
{
    if (!m_preview)
        return;
    const int pw = m_preview->width(), ph = m_preview->height();
    const double sx = double(m_size.width) / pw, sy = double(m_size.height) / ph;
    // With 4000 pixels shown as 500 the scale is 8: a change at x = 80, 16 wide, becomes 10 and 2,
    // then 9 and 4 with the extra pixel on each side. Going back from whole preview pixels gives x
    // = 72, 32 wide, so the part lines up with the preview's grid.
    _Rect<int> pr = integralRect(_Rect<float>(float(rect.x / sx), float(rect.y / sy), float(rect.width / sx),
                                     float(rect.height / sy)))
                        .outset(1)
                        .intersected(m_preview->rect());
    if (pr.isEmpty())
        return;
    // The same area averaging as the whole preview, for the changed part only.
    _Rect<float> srcRect(float(pr.x * sx), float(pr.y * sy), float(pr.width * sx), float(pr.height * sy));
    ImageDataRGB part(pr.width, pr.height, m_work->colorProfileType());
    if (!resample(*m_work, srcRect, part, ResampleQuality::High, nullptr))
        return;
    for (int y = 0; y < pr.height; ++y)
        std::memcpy(m_preview->row(pr.y + y) + pr.x, part.row(y), sizeof(PixelRGBf) * pr.width);
    m_previewChanged = m_previewChanged.united(pr);
}

_Rect<int> CloneAndStampController::getWorkingImageUpdateRect()
{
    _Rect<int> r = std::exchange(m_workingChanged, RectZero);
    if (r.isEmpty() || !m_lastResult)
        return r;
    // Into the pixels of the last result's output.
    const double sx = m_lastSize.width / double(m_lastRegion.width), sy = m_lastSize.height / double(m_lastRegion.height);
    // For a region at x = 1000, 2000 wide, shown 1000 wide, the scale is 0.5: a change at 1200,
    // 100 wide, becomes 100 and 50. The extra pixel per side allows for output pixels that mix
    // neighbouring ones.
    _Rect<float> out(float((r.x - m_lastRegion.x) * sx), float((r.y - m_lastRegion.y) * sy), float(r.width * sx),
        float(r.height * sy));
    return integralRect(out).outset(1).intersected({0, 0, m_lastSize.width, m_lastSize.height});
}

_Rect<int> CloneAndStampController::getPreviewUpdateRect() { return std::exchange(m_previewChanged, RectZero); }

ImageDataRGB::Ptr CloneAndStampController::getLastResult(const _Rect<float>& regionIn, const _Size<int>& sizeIn,
    const _Rect<int>& updateRect)
{
    if (!m_work)
        return nullptr;
    _Rect<float> region = regionIn.isEmpty() ? _Rect<float>(0.f, 0.f, float(m_size.width), float(m_size.height)) : regionIn;
    _Size<int> size = sizeIn.isEmpty() ? _Size<int> {std::max(1, int(region.width)), std::max(1, int(region.height))} : sizeIn;
    if (!ImageDataRGB::isValidSize(size.width, size.height))
        return nullptr;
    const bool same = m_lastResult && region == m_lastRegion && size == m_lastSize;
    const _Rect<int> part = updateRect.intersected({0, 0, size.width, size.height});
    // A partial render needs the previous image at the same region and size, and an update rect
    // that meets the output; otherwise everything is rendered. m_lastResult changes only once the
    // resample has succeeded.
    if (!same || updateRect.isEmpty() || part.isEmpty()) {
        auto result = ImageDataRGB::create(size.width, size.height, m_work->colorProfileType());
        if (!result || !resample(*m_work, region, *result, ResampleQuality::High, nullptr))
            return nullptr;
        m_lastResult = result;
        m_lastRegion = region;
        m_lastSize = size;
    } else {
        const double sx = region.width / size.width, sy = region.height / size.height;
        _Rect<float> srcRect(float(region.x + part.x * sx), float(region.y + part.y * sy), float(part.width * sx),
            float(part.height * sy));
        ImageDataRGB tile(part.width, part.height, m_work->colorProfileType());
        if (!resample(*m_work, srcRect, tile, ResampleQuality::High, nullptr))
            return nullptr;
        // The caller may still hold the previous image: never change it under them.
        auto result = std::make_shared<ImageDataRGB>(*m_lastResult);
        for (int y = 0; y < part.height; ++y)
            std::memcpy(result->row(part.y + y) + part.x, tile.row(y), sizeof(PixelRGBf) * part.width);
        m_lastResult = result;
    }
    return m_lastResult;
}

ImageDataRGB::Ptr CloneAndStampController::getFullResult(bool) const
{
    return m_work ? m_work->copy() : nullptr;
}

} // namespace kord
