#pragma once

// Painting into a layer's mask: brush strokes, linear and radial gradients, density and
// feather, whole-mask operations. Positions are relative to the mask (0..1, origin at the
// top left); radii are relative to the mask's shorter side.

#include "engine/Geometry.h"
#include "engine/ImageData.h"
#include "engine/Layer.h"

#include <memory>
#include <vector>

namespace kord {

// 0 paints towards 1, 1 erases towards 0, 2 levels the mask to the brush opacity (both ways).
enum class BrushMode : int { Paint = 0,
    Erase = 1,
    Level = 2 };

struct BrushSetting {
    float radius = 0.f; // relative to the shorter side
    float opacity = 1.f; // 0..1
    float softness = 0.f; // 0 hard edge .. 1 soft from the centre
};

// Share of a dab at distance `d` from its centre (radius r, softness s): 1 inside r * (1 - s),
// then a smooth fall to 0 at r.
float brushProfile(float d, float radius, float softness);

// Width in pixels of the feather transition for a mask whose shorter side is `shortSide`.
float featherWidthPixels(float feather, int shortSide);

// mask = painted with density and feather applied (the sizes must agree).
void applyMaskSetting(const MaskImage& painted, const MaskSetting& setting, MaskImage& mask);

// The common part of the brush tools: strokes of points with a brush setting.
class BaseBrushController {
public:
    virtual ~BaseBrushController() = default;

    virtual bool beginStroke() = 0;
    virtual bool endStroke() = 0;
    virtual bool cancelStroke() = 0;
    // Answers whether anything changed.
    virtual bool addStrokePoint(const _Point<float>& point, const BrushSetting& setting) = 0;

    BrushMode getBrushMode() const { return m_mode; }
    void setBrushMode(BrushMode mode) { m_mode = mode; }
    bool isStrokeInProgress() const { return m_inStroke; }

protected:
    BrushMode m_mode = BrushMode::Paint;
    bool m_inStroke = false;
};

// Per-stroke coverage of the canvas in tiles, so that a stroke never builds up beyond its
// opacity and a cancel can put back exactly what it touched.
class StrokeCoverage {
public:
    static constexpr int kTile = 64;
    void reset(_Size<int> size);
    void clear();
    // The coverage value of pixel (x, y); 0 where the stroke did not reach.
    float* coverageTile(int tx, int ty);
    const float* coverageTileIfAny(int tx, int ty) const;
    bool isEmpty() const { return m_touched.empty(); }
    const std::vector<int>& touchedTiles() const { return m_touched; }
    int tilesX() const { return m_tilesX; }
    _Size<int> size() const { return m_size; }

private:
    _Size<int> m_size {};
    int m_tilesX = 0, m_tilesY = 0;
    std::vector<std::unique_ptr<float[]>> m_tiles;
    std::vector<int> m_touched;
};

class BrushController : public BaseBrushController {
public:
    using Ptr = std::shared_ptr<BrushController>;

    // Paints into the layer's mask; a mask of canvasSize is made when the first change needs one.
    BrushController(BaseLayer::Ptr layer, _Size<int> canvasSize, bool flag = false);
    ~BrushController() override;

    bool beginStroke() override;
    bool endStroke() override;
    // Puts back what the stroke changed (a mask made by the stroke goes again).
    bool cancelStroke() override;
    bool addStrokePoint(const _Point<float>& point, const BrushSetting& setting) override;
    bool addStrokePoint(const _Point<float>& point, float radius, float opacity, float softness)
    {
        return addStrokePoint(point, BrushSetting {radius, opacity, softness});
    }

    // Within one stroke each call replaces the previous gradient of the stroke.
    // Linear: the 50 % line runs through `point` at `rotation` degrees (0: a vertical line,
    // values growing towards +x); `blend` is the ramp width relative to the shorter side.
    bool appendGradient(float blend, const _Point<float>& point, float rotation, bool applyToPreview, bool subtract);
    // Radial: an ellipse at `point`, turned by `rotation` degrees, full inside `inner` and
    // falling to 0 at `outer` (radii relative to the shorter side, along x; y radii are
    // multiplied by `aspect`); `invert` paints outside instead.
    bool appendRadialGradient(const _Point<float>& point, float rotation, float inner, float outer, float aspect,
        bool invert, bool applyToPreview);

    void setMaskSetting(const MaskSetting& setting);
    MaskSetting maskSetting() const { return m_setting; }
    // Writes the painted values with density and feather into the layer's mask.
    void forceDensityFeatherApplying();

    bool clear();
    bool setFill();
    bool invert();

    // Changed area since the last read (mask pixels), read resets; the preview's is in the
    // pixels of the layer's 500 x 500 mask preview.
    _Rect<int> getWorkingMaskUpdateRect();
    _Rect<int> getMaskPreviewUpdateRect();

    const BaseLayer::Ptr& layer() const { return m_layer; }
    _Size<int> canvasSize() const { return m_canvasSize; }

private:
    bool ensureMask();
    // Paints on a copy of the mask from now on, kept as the layer's brush stack.
    void keepSeparateRaw();
    // Maps the painted buffer to the layer's mask in rect (density, and feather when asked).
    void publish(const _Rect<int>& rect, bool withFeather);
    void markChanged(const _Rect<int>& rect);
    void backupTiles(const _Rect<int>& rect);
    bool restoreBackup();
    // Applies the stroke coverage over rect: base (backup or current) combined with the cover.
    _Rect<int> composeRect(const _Rect<int>& rect, float target);
    template<typename Fn>
    bool drawGradient(Fn value);

    BaseLayer::Ptr m_layer;
    _Size<int> m_canvasSize;
    MaskImage::Ptr m_raw; // painted values: the layer's brush stack, or its mask itself
        // while density and feather are neutral
    MaskSetting m_setting {};
    bool m_separateRaw = false;
    bool m_maskMadeByStroke = false;
    StrokeCoverage m_cover;
    std::vector<std::unique_ptr<float[]>> m_backup; // raw values of touched tiles at the stroke's start
    std::vector<int> m_backupTouched;
    bool m_hasLast = false;
    _Point<float> m_last {};
    BrushSetting m_lastSetting {};
    float m_strokeOpacity = 1.f;
    _Rect<int> m_workingRect {};
    _Rect<int> m_previewRect {};
};

} // namespace kord
