/*
 * Paints strokes and gradients into a buffer of mask values and passes the result on to a layer.
 * Each painting call first makes sure of a mask, saves the tiles it is about to touch, recomputes
 * pixels from those saved values, then publishes the changed rectangle and records it for readers.
 * The buffer is either the layer's mask itself or, once density or feather is not neutral, a
 * separate copy from which the mask is derived. Saved tiles live until the stroke ends, which is
 * what lets a stroke be cancelled or a gradient be redrawn.
 */
#include "engine/masks/BrushController.h"

#include "engine/Parallel.h"
#include "engine/masks/PixelBounds.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace kord {

// Between the hard core and the rim this is an inverted smoothstep. With radius 10 and softness
// 0.5 the core ends at 5, so d = 7.5 gives u = 0.5 and a result of 0.5.
float brushProfile(float d, float radius, float softness)
{
    // The negated test also turns away a NaN radius, which a plain radius <= 0 would let through.
    if (!(radius > 0.f) || d >= radius)
        return 0.f;
    float s = std::clamp(softness, 0.f, 1.f);
    float hard = radius * (1.f - s);
    // With softness 0 the core reaches the radius, so every remaining d returns here and the
    // division below does not meet a zero width.
    if (d <= hard)
        return 1.f;
    float u = (d - hard) / (radius - hard);
    return 1.f - u * u * (3.f - 2.f * u);
}

float featherWidthPixels(float feather, int shortSide)
{
    if (!(feather > 0.f) || shortSide <= 0)
        return 0.f;
    // A feather of 1000 spans a quarter of the shorter side; a feather of 100 on a side of 2000
    // pixels gives 0.1 * 0.25 * 2000 = 50 pixels.
    return feather / 1000.f * 0.25f * float(shortSide);
}

void applyMaskSetting(const MaskImage& painted, const MaskSetting& setting, MaskImage& mask)
{
    if (painted.size() != mask.size() || painted.isEmpty())
        return;
    const float density = std::clamp(setting.density, 0.f, 100.f) / 100.f;
    const float width = featherWidthPixels(setting.feather, std::min(painted.width(), painted.height()));
    if (width > 0.f) {
        // A Gaussian's 10-90 % transition is 2.563 sigma wide.
        double sigma = width / 2.563;
        // Both headers wrap the existing buffers without copying, which relies on rows lying
        // tightly one after another. The const_cast is there because cv::Mat takes a mutable
        // pointer; src is only read.
        cv::Mat src(painted.height(), painted.width(), CV_32F, const_cast<float*>(painted.data()));
        cv::Mat dst(mask.height(), mask.width(), CV_32F, mask.data());
        // The empty kernel size makes OpenCV derive it from sigma. Replicated borders keep an
        // evenly filled mask even right up to its edges. As dst already has the right size and
        // type, the result lands directly in the mask's memory.
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        dst *= density;
        return;
    }
    const float* s = painted.data();
    float* d = mask.data();
    const std::size_t n = painted.pixelCount();
    for (std::size_t i = 0; i < n; ++i)
        d[i] = s[i] * density;
}

// Stroke coverage ----------------------------------------------------------------------------

void StrokeCoverage::reset(_Size<int> size)
{
    m_size = size;
    // Rounds up so that a partial tile at the edge gets a slot: a width of 130 needs (130 + 63) /
    // 64 = 3 tiles.
    m_tilesX = (size.width + kTile - 1) / kTile;
    m_tilesY = (size.height + kTile - 1) / kTile;
    m_tiles.clear();
    m_tiles.resize(std::size_t(m_tilesX) * std::size_t(m_tilesY));
    m_touched.clear();
}

void StrokeCoverage::clear()
{
    // Visits just the tiles in use, so ending a small stroke on a large canvas stays cheap.
    for (int i : m_touched)
        m_tiles[i].reset();
    m_touched.clear();
}

// Allocates a zeroed tile on first use and lists it as touched. That changes shared state, so
// tiles have to exist before several threads ask for them.
float* StrokeCoverage::coverageTile(int tx, int ty)
{
    auto& t = m_tiles[std::size_t(ty) * m_tilesX + tx];
    if (!t) {
        t.reset(new float[kTile * kTile]);
        std::fill_n(t.get(), kTile * kTile, 0.f);
        m_touched.push_back(ty * m_tilesX + tx);
    }
    return t.get();
}

const float* StrokeCoverage::coverageTileIfAny(int tx, int ty) const
{
    return m_tiles[std::size_t(ty) * m_tilesX + tx].get();
}

// Controller ---------------------------------------------------------------------------------

namespace {

constexpr int T = StrokeCoverage::kTile;

using Bounds = PixelBounds;

// Moves base by the share cover. For base 0.4 and cover 0.5, Paint gives 0.7, Erase 0.2, and Level
// with target 0.6 gives 0.5. Just Level reads target.
inline float combine(BrushMode mode, float base, float cover, float target)
{
    switch (mode) {
    case BrushMode::Erase: return base * (1.f - cover);
    case BrushMode::Level: return base + (target - base) * cover;
    default: return base + (1.f - base) * cover;
    }
}

} // namespace

BrushController::BrushController(BaseLayer::Ptr layer, _Size<int> canvasSize, bool)
    : m_layer(std::move(layer)), m_canvasSize(canvasSize)
{
    if (!m_layer)
        return;
    m_raw = m_layer->mask();
    // Go on painting what earlier controllers painted, not the mask made of it.
    auto stack = m_layer->brushStack();
    // The stored buffer is adopted along with its setting, so density is applied to the painted
    // values again and not to a mask that already contains it.
    if (m_raw && stack.painted && stack.painted->size() == m_raw->size()) {
        m_raw = stack.painted;
        m_setting = stack.setting;
        m_separateRaw = true;
    }
}

// Needs a layer and a buffer. The layer's stack gets the same pointer as m_raw, and ensureMask
// later compares the two to notice a mask replaced from outside.
void BrushController::keepSeparateRaw()
{
    m_raw = std::make_shared<MaskImage>(*m_raw);
    m_separateRaw = true;
    m_layer->setBrushStack({m_raw, m_setting});
}

BrushController::~BrushController() = default;

// Run before every change: it creates a missing mask, adopts a replaced one and sizes the tile
// tables to match. After true, m_raw, m_cover and m_backup agree in size.
bool BrushController::ensureMask()
{
    if (!m_layer)
        return false;
    auto current = m_layer->mask();
    if (!current) {
        _Size<int> size = m_canvasSize.isEmpty() ? SizeZero : m_canvasSize;
        if (size.isEmpty() || !m_layer->createMaskWithSize(size, 0.f))
            return false;
        current = m_layer->mask();
        // Marks a mask born inside a stroke, so that cancelStroke removes it altogether instead of
        // leaving an empty one.
        if (m_inStroke)
            m_maskMadeByStroke = true;
        m_raw.reset();
    }
    // The layer's mask was replaced from outside (which drops its brush stack): paint on the new one.
    const bool replaced = m_separateRaw ? m_layer->brushStack().painted != m_raw : m_raw != current;
    if (!m_raw || replaced || m_raw->size() != current->size()) {
        m_raw = current;
        m_separateRaw = false;
        // A setting that is not neutral needs its own buffer; painting on the mask itself would
        // apply density on top of density at the next publish.
        if (!(m_setting == MaskSetting {}))
            keepSeparateRaw();
        m_cover.reset(m_raw->size());
        // Clearing first drops old tiles; resize alone would keep those already there, with values
        // from another buffer.
        m_backup.clear();
        m_backup.resize(std::size_t(m_cover.tilesX()) * ((m_raw->height() + T - 1) / T));
        m_backupTouched.clear();
    }
    // Reached with a size mismatch when the constructor has already set m_raw: the buffer counts
    // as current, but the tile tables have not been sized yet.
    if (m_cover.size() != m_raw->size()) {
        m_cover.reset(m_raw->size());
        m_backup.clear();
        m_backup.resize(std::size_t(m_cover.tilesX()) * ((m_raw->height() + T - 1) / T));
        m_backupTouched.clear();
    }
    return true;
}

// Must run before the first write to a tile. The rectangle has to be non-empty and inside the
// buffer, as its last tile comes from right() - 1.
void BrushController::backupTiles(const _Rect<int>& rect)
{
    int tx0 = rect.x / T, ty0 = rect.y / T, tx1 = (rect.right() - 1) / T, ty1 = (rect.bottom() - 1) / T;
    const int W = m_raw->width(), H = m_raw->height();
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            auto& b = m_backup[std::size_t(ty) * m_cover.tilesX() + tx];
            // A tile saved earlier in the stroke already holds the starting values; copying again
            // would store painted ones.
            if (b)
                continue;
            b.reset(new float[T * T]);
            // Tiles at the right and bottom edge are cut to the buffer. The rest of such a saved
            // tile stays uninitialised and must not be read.
            int w = std::min(T, W - tx * T), h = std::min(T, H - ty * T);
            for (int y = 0; y < h; ++y)
                std::memcpy(b.get() + y * T, m_raw->row(ty * T + y) + tx * T, sizeof(float) * w);
            m_backupTouched.push_back(ty * m_cover.tilesX() + tx);
        }
}

// Writes the saved tiles back and publishes the bounds of the pixels that really differ, so an
// undone stroke without effect reports no change.
bool BrushController::restoreBackup()
{
    if (!m_raw)
        return false;
    const int W = m_raw->width(), H = m_raw->height();
    Bounds changed;
    for (int i : m_backupTouched) {
        int tx = i % m_cover.tilesX(), ty = i / m_cover.tilesX();
        const float* b = m_backup[i].get();
        int w = std::min(T, W - tx * T), h = std::min(T, H - ty * T);
        for (int y = 0; y < h; ++y) {
            float* row = m_raw->row(ty * T + y) + tx * T;
            for (int x = 0; x < w; ++x)
                if (row[x] != b[y * T + x]) {
                    row[x] = b[y * T + x];
                    changed.add(tx * T + x, ty * T + y);
                }
        }
        m_backup[i].reset();
    }
    m_backupTouched.clear();
    m_cover.clear();
    auto r = changed.rect();
    if (!r.isEmpty()) {
        publish(r, false);
        markChanged(r);
    }
    return !r.isEmpty();
}

bool BrushController::beginStroke()
{
    if (m_inStroke)
        endStroke();
    // Both flags are set before ensureMask, which reads m_inStroke and may raise
    // m_maskMadeByStroke. A stroke still open was ended above, keeping its paint.
    m_inStroke = true;
    m_hasLast = false;
    m_maskMadeByStroke = false;
    ensureMask();
    return false;
}

bool BrushController::endStroke()
{
    if (!m_inStroke)
        return false;
    m_inStroke = false;
    m_hasLast = false;
    // Dropping the saved tiles makes the stroke final: the next one starts from the values as they
    // are now.
    for (int i : m_backupTouched)
        m_backup[i].reset();
    m_backupTouched.clear();
    m_cover.clear();
    m_maskMadeByStroke = false;
    return false;
}

bool BrushController::cancelStroke()
{
    if (!m_inStroke)
        return false;
    bool changed = restoreBackup();
    if (m_maskMadeByStroke && m_layer) {
        m_layer->removeMask();
        // Forgetting the buffer of the removed mask makes the next ensureMask adopt a new one. The
        // density and feather setting is kept.
        m_raw.reset();
        m_separateRaw = false;
        changed = true;
    }
    m_inStroke = false;
    m_hasLast = false;
    m_maskMadeByStroke = false;
    return changed;
}

// Paints the swept shape between the previous point and this one, with radius, opacity and
// softness interpolated along the way. Outside a stroke, the point becomes a complete stroke of
// its own.
bool BrushController::addStrokePoint(const _Point<float>& point, const BrushSetting& setting)
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(setting.radius))
        return false;
    bool autoStroke = !m_inStroke;
    if (autoStroke)
        beginStroke();
    if (!ensureMask())
        return false;
    const int W = m_raw->width(), H = m_raw->height();
    const float side = float(std::min(W, H));
    _Point<float> p1 {point.x * W, point.y * H};
    BrushSetting s1 = setting;
    s1.radius = std::max(0.f, setting.radius) * side;
    s1.opacity = std::clamp(setting.opacity, 0.f, 1.f);
    s1.softness = std::clamp(setting.softness, 0.f, 1.f);
    // The first point is joined to itself, giving a segment of length 0 and thus a single round
    // dab.
    _Point<float> p0 = m_hasLast ? m_last : p1;
    BrushSetting s0 = m_hasLast ? m_lastSetting : s1;
    m_last = p1;
    m_lastSetting = s1;
    m_hasLast = true;
    bool changedAny = false;
    if (s1.radius > 0.f || s0.radius > 0.f) {
        float rmax = std::max(s0.radius, s1.radius);
        _Rect<int> box = integralRect(_Rect<float>(std::min(p0.x, p1.x) - rmax, std::min(p0.y, p1.y) - rmax,
                                          std::fabs(p1.x - p0.x) + 2 * rmax, std::fabs(p1.y - p0.y) + 2 * rmax))
                             .intersected(m_raw->rect());
        if (!box.isEmpty()) {
            backupTiles(box);
            // Creates the coverage tiles on this thread, because coverageTile allocates and
            // appends to a shared list; the parallel loop then just looks them up.
            for (int ty = box.y / T; ty <= (box.bottom() - 1) / T; ++ty)
                for (int tx = box.x / T; tx <= (box.right() - 1) / T; ++tx)
                    m_cover.coverageTile(tx, ty);
            const BrushMode mode = m_mode;
            const bool level = mode == BrushMode::Level;
            const float target = s1.opacity;
            const float dx = p1.x - p0.x, dy = p1.y - p0.y, len2 = dx * dx + dy * dy;
            std::mutex mutex;
            Bounds changed;
            parallelRows(
                box.height, [&](int y0, int y1) {
                    Bounds local;
                    for (int yy = y0; yy < y1; ++yy) {
                        const int y = box.y + yy;
                        const float cy = y + 0.5f;
                        float* raw = m_raw->row(y);
                        const int ty = y / T;
                        for (int x = box.x; x < box.right();) {
                            const int tx = x / T, xe = std::min(box.right(), (tx + 1) * T);
                            // Shifts the pointers so that they can be indexed by the absolute x of
                            // the mask while the run stays within one tile.
                            float* cover = m_cover.coverageTile(tx, ty) + (y - ty * T) * T - tx * T;
                            const float* base = m_backup[std::size_t(ty) * m_cover.tilesX() + tx].get() + (y - ty * T) * T - tx * T;
                            for (; x < xe; ++x) {
                                const float cx = x + 0.5f;
                                // Projects the pixel centre onto the segment. From (10.5, 20.5) to
                                // (30.5, 20.5), the centre (15.5, 23.5) gives t = 0.25 and
                                // distance 3; with radii 4 and 8, r is 5 there, so the pixel is
                                // painted.
                                float t = len2 > 0.f ? std::clamp(((cx - p0.x) * dx + (cy - p0.y) * dy) / len2, 0.f, 1.f) : 0.f;
                                float qx = p0.x + t * dx - cx, qy = p0.y + t * dy - cy;
                                float r = s0.radius + (s1.radius - s0.radius) * t;
                                float d2 = qx * qx + qy * qy;
                                if (d2 >= r * r)
                                    continue;
                                float a = brushProfile(std::sqrt(d2), r, s0.softness + (s1.softness - s0.softness) * t);
                                // When levelling, opacity is the value aimed at, so it must not
                                // weaken the coverage as well.
                                if (!level)
                                    a *= s0.opacity + (s1.opacity - s0.opacity) * t;
                                // Coverage keeps the maximum and is not summed: crossing an empty
                                // spot twice at opacity 0.5 leaves 0.5, not 0.75.
                                if (a <= cover[x])
                                    continue;
                                cover[x] = a;
                                // Starts from the saved value, not the painted one, so overlapping
                                // segments do not compound.
                                float v = combine(mode, base[x], a, target);
                                if (v != raw[x]) {
                                    raw[x] = v;
                                    local.add(x, y);
                                }
                            }
                        }
                    }
                    // Each band collects its own bounds and takes the lock once, not per pixel.
                    std::lock_guard lock(mutex);
                    changed.add(local);
                },
                nullptr, 4);
            auto r = changed.rect();
            if (!r.isEmpty()) {
                publish(r, false);
                markChanged(r);
                changedAny = true;
            }
        }
    }
    if (autoStroke)
        endStroke();
    return changedAny;
}

// Calls value(x, y, base) at every pixel centre, with base from the stroke's start. A further call
// in the same stroke therefore replaces what the stroke has drawn so far, which suits dragging a
// gradient.
template<typename Fn>
bool BrushController::drawGradient(Fn value)
{
    bool autoStroke = !m_inStroke;
    if (autoStroke)
        beginStroke();
    if (!ensureMask())
        return false;
    backupTiles(m_raw->rect());
    const int W = m_raw->width();
    std::mutex mutex;
    Bounds changed;
    parallelRows(
        m_raw->height(), [&](int y0, int y1) {
            Bounds local;
            for (int y = y0; y < y1; ++y) {
                float* raw = m_raw->row(y);
                const int ty = y / T;
                for (int x = 0; x < W;) {
                    const int tx = x / T, xe = std::min(W, (tx + 1) * T);
                    const float* base = m_backup[std::size_t(ty) * m_cover.tilesX() + tx].get() + (y - ty * T) * T - tx * T;
                    for (; x < xe; ++x) {
                        float v = value(x + 0.5f, y + 0.5f, base[x]);
                        if (v != raw[x]) {
                            raw[x] = v;
                            local.add(x, y);
                        }
                    }
                }
            }
            std::lock_guard lock(mutex);
            changed.add(local);
        },
        nullptr, 8);
    auto r = changed.rect();
    if (!r.isEmpty()) {
        publish(r, false);
        markChanged(r);
    }
    if (autoStroke)
        endStroke();
    return !r.isEmpty();
}

bool BrushController::appendGradient(float blend, const _Point<float>& point, float rotation, bool, bool subtract)
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(rotation) || !ensureMask())
        return false;
    const float W = float(m_raw->width()), H = float(m_raw->height());
    const float cx = point.x * W, cy = point.y * H;
    const float rad = rotation * float(M_PI / 180.0);
    // Unit normal of the gradient's 50 % line; d below is the signed distance from that line in
    // pixels.
    const float nx = std::cos(rad), ny = std::sin(rad);
    const float width = std::max(0.f, std::isfinite(blend) ? blend : 0.f) * std::min(W, H);
    const BrushMode mode = subtract ? BrushMode::Erase : BrushMode::Paint;
    return drawGradient([=](float x, float y, float base) {
        float d = (x - cx) * nx + (y - cy) * ny;
        // With a ramp of 100 pixels, d = 25 gives 0.75 and d = -50 gives 0. A ramp of zero width
        // becomes a hard step, with 0.5 exactly on the line.
        float g = width > 0.f ? std::clamp(0.5f + d / width, 0.f, 1.f) : (d > 0.f ? 1.f : (d < 0.f ? 0.f : 0.5f));
        return combine(mode, base, g, 1.f);
    });
}

bool BrushController::appendRadialGradient(const _Point<float>& point, float rotation, float inner, float outer,
    float aspect, bool invert, bool)
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(rotation) || !ensureMask())
        return false;
    const float W = float(m_raw->width()), H = float(m_raw->height()), side = std::min(W, H);
    const float cx = point.x * W, cy = point.y * H;
    const float rad = rotation * float(M_PI / 180.0);
    const float cs = std::cos(rad), sn = std::sin(rad);
    const float ro = std::max(0.f, std::isfinite(outer) ? outer : 0.f) * side;
    // Keeping inner within outer means that equal radii are settled by the first two cases of the
    // ramp, before its division by ro - ri.
    const float ri = std::clamp(std::isfinite(inner) ? inner * side : 0.f, 0.f, ro);
    const float asp = (std::isfinite(aspect) && aspect > 0.f) ? aspect : 1.f;
    return drawGradient([=](float x, float y, float base) {
        // Turns the offset into the ellipse's own axes and divides the second by the aspect, so
        // the ellipse can be measured as a circle. With radii 100 and 300, d = 200 gives 0.5.
        float u = (x - cx) * cs + (y - cy) * sn, v = (-(x - cx) * sn + (y - cy) * cs) / asp;
        float d = std::sqrt(u * u + v * v);
        float g = d <= ri ? 1.f : (d >= ro ? 0.f : 1.f - (d - ri) / (ro - ri));
        if (invert)
            g = 1.f - g;
        return combine(BrushMode::Paint, base, g, 1.f);
    });
}

void BrushController::publish(const _Rect<int>& rect, bool withFeather)
{
    if (!m_layer)
        return;
    // The buffer is the layer's mask here, so the values are already in place and just the reblend
    // is requested.
    if (!m_separateRaw) {
        m_layer->setNeedReblend(true, rect);
        return;
    }
    auto mask = m_layer->mask();
    if (!mask || mask->size() != m_raw->size())
        return;
    // A blur spreads beyond the changed rectangle, so feathering redoes the whole mask. Strokes
    // and gradients pass false and get density alone.
    if (withFeather && featherWidthPixels(m_setting.feather, std::min(m_raw->width(), m_raw->height())) > 0.f) {
        applyMaskSetting(*m_raw, m_setting, *mask);
        m_layer->setNeedReblend(true, mask->rect());
        return;
    }
    const float density = std::clamp(m_setting.density, 0.f, 100.f) / 100.f;
    for (int y = rect.y; y < rect.bottom(); ++y) {
        const float* s = m_raw->row(y);
        float* d = mask->row(y);
        for (int x = rect.x; x < rect.right(); ++x)
            d[x] = s[x] * density;
    }
    m_layer->setNeedReblend(true, rect);
}

void BrushController::markChanged(const _Rect<int>& rect)
{
    m_workingRect = m_workingRect.united(rect);
    if (!m_raw)
        return;
    // Scales down to fit 500 x 500 but not up: a 4000 x 2000 mask gives s = 0.125 and a preview of
    // 500 x 250.
    float s = std::min(1.f, std::min(500.f / m_raw->width(), 500.f / m_raw->height()));
    int pw = std::max(1, int(std::lround(m_raw->width() * s))), ph = std::max(1, int(std::lround(m_raw->height() * s)));
    // The extra pixel on each side covers the rounding of the preview size; the result is then
    // clipped to the preview.
    _Rect<int> p = integralRect(_Rect<float>(rect.x * s, rect.y * s, rect.width * s, rect.height * s)).outset(1);
    m_previewRect = m_previewRect.united(p.intersected({0, 0, pw, ph}));
}

void BrushController::setMaskSetting(const MaskSetting& setting)
{
    MaskSetting s = setting;
    // Replaced before the comparison, since NaN is unequal to itself and would make every call
    // look like a change.
    if (!std::isfinite(s.density))
        s.density = 100.f;
    if (!std::isfinite(s.feather) || s.feather < 0.f)
        s.feather = 0.f;
    if (s == m_setting)
        return;
    // Stored before ensureMask, which consults it when it adopts a new mask.
    m_setting = s;
    if (!ensureMask())
        return;
    // The first setting that is not neutral splits the buffer from the mask. Going back to neutral
    // does not join them again; the stack is just updated.
    if (!m_separateRaw && !(m_setting == MaskSetting {}))
        keepSeparateRaw();
    else if (m_separateRaw)
        m_layer->setBrushStack({m_raw, m_setting});
    forceDensityFeatherApplying();
}

void BrushController::forceDensityFeatherApplying()
{
    if (!m_raw || !m_layer || !m_layer->hasMask())
        return;
    if (!m_separateRaw)
        return;
    publish(m_raw->rect(), true);
    markChanged(m_raw->rect());
}

// Ends an open stroke first, so cancelStroke cannot bring the old values back. The mask stays on
// the layer, filled with zeros.
bool BrushController::clear()
{
    if (m_inStroke)
        endStroke();
    if (!ensureMask())
        return false;
    m_raw->fill(0.f);
    publish(m_raw->rect(), true);
    markChanged(m_raw->rect());
    return true;
}

bool BrushController::setFill()
{
    if (m_inStroke)
        endStroke();
    if (!ensureMask())
        return false;
    m_raw->fill(1.f);
    publish(m_raw->rect(), true);
    markChanged(m_raw->rect());
    return true;
}

bool BrushController::invert()
{
    if (m_inStroke)
        endStroke();
    if (!ensureMask())
        return false;
    float* p = m_raw->data();
    const std::size_t n = m_raw->pixelCount();
    const int W = m_raw->width();
    parallelRows(m_raw->height(), [&](int y0, int y1) {
        for (std::size_t i = std::size_t(y0) * W; i < std::size_t(y1) * W && i < n; ++i)
            p[i] = 1.f - p[i];
    });
    publish(m_raw->rect(), true);
    markChanged(m_raw->rect());
    return true;
}

// Changes between two reads are united, so two distant edits come back as one rectangle spanning
// both.
_Rect<int> BrushController::getWorkingMaskUpdateRect() { return std::exchange(m_workingRect, RectZero); }
_Rect<int> BrushController::getMaskPreviewUpdateRect() { return std::exchange(m_previewRect, RectZero); }

} // namespace kord
