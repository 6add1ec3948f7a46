#pragma once

// Lens correction: radial distortion, lateral chromatic aberration, purple and green fringes
// and lens vignetting. Positions are measured from the picture's centre in units of its half
// diagonal, so that a preview at any scale corrects like the full-size render.

#include "engine/effects/EffectKernels.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kord {

inline const std::string LensCorrectionEffectID = "KORDLensCorrectionEffect";

namespace effects {

// The radial model of one render. A picture position p (render pixels, centre c, half
// diagonal f) is read from the source at c + (p - c) * D(r^2) * s, r = |p - c| / f,
// D = 1 + k1 r^2 + k2 r^4 + k3 r^6, s the channel's scale (lateral aberration). The source's
// light falloff 1 + v1 r^2 + v2 r^4 + v3 r^6 is divided out, then the manual vignette
// 2^(amount * w(r)) is applied.
struct LensModel {
    float k1 = 0.f, k2 = 0.f, k3 = 0.f;
    float scaleR = 1.f, scaleB = 1.f;
    float v1 = 0.f, v2 = 0.f, v3 = 0.f;
    float vignetteStops = 0.f; // at the corners
    float vignetteStart = 0.45f; // radius where the manual vignette begins
    bool defringe = false;

    bool movesPixels() const { return k1 != 0.f || k2 != 0.f || k3 != 0.f || scaleR != 1.f || scaleB != 1.f; }
    bool changesLight() const { return v1 != 0.f || v2 != 0.f || v3 != 0.f || vignetteStops != 0.f; }
    bool isIdentity() const { return !movesPixels() && !changesLight() && !defringe; }
    float distortionFactor(float r2) const { return 1.f + r2 * (k1 + r2 * (k2 + r2 * k3)); }
    // Gain at source radius^2 r2.
    float gain(float r2) const;
    // Largest distance (in half diagonals) between an output position and a source position.
    float maxShift() const;
};

// The model's gain tabulated over squared radii [0, 4] (the corners lie at 1), read with
// linear interpolation; beyond, computed. The model must outlive the table.
struct LensGainTable {
    static constexpr int kSize = 4096;
    static constexpr float kMaxR2 = 4.f;
    const LensModel* model;
    std::vector<float> values;

    explicit LensGainTable(const LensModel& m) : model(&m), values(kSize + 2)
    {
        for (int i = 0; i <= kSize + 1; ++i)
            values[std::size_t(i)] = m.gain(kMaxR2 * float(i) / kSize);
    }
    float operator()(float r2) const
    {
        const float u = r2 * (kSize / kMaxR2);
        if (!(u < float(kSize)))
            return model->gain(r2);
        const int i = int(u);
        const float t = u - float(i);
        return values[std::size_t(i)] + (values[std::size_t(i) + 1] - values[std::size_t(i)]) * t;
    }
};

// Scales of red and blue about the centre that line them up with green, estimated from the
// picture's edges (1, 1 when it shows too few).
struct ChannelScales {
    float red = 1.f, blue = 1.f;
};
ChannelScales estimateLateralAberration(const ImageDataRGB& picture);

// The estimate for one source image, made once and shared by the effect's copies.
class AberrationCache {
public:
    ChannelScales scalesFor(const std::shared_ptr<Image>& image);

private:
    std::mutex m_mutex;
    std::weak_ptr<Image> m_image;
    ChannelScales m_scales;
    bool m_valid = false;
};

// Values of the lens parameters, as "DefringeOn" ... "Vignette Midpoint" give them.
struct LensSettings {
    bool defringe = false, chromaticAberration = false, autoCorrection = false;
    float distortion = 0.f, vignette = 0.f, midpoint = 50.f;
    bool isNeutral() const
    {
        return !defringe && !chromaticAberration && !autoCorrection && distortion == 0.f && vignette == 0.f;
    }
};

// The model for settings and a source image: the automatic correction takes the image's lens
// profile (distortion k1..k3 from the first mapper, light falloff from the second); the
// aberration scales come from `cache` (none without an image).
LensModel makeLensModel(const LensSettings& settings, const std::shared_ptr<EffectParametersContext>& context,
    AberrationCache* cache);

// Margin and render of a model over a picture of canvasSize * scale render pixels.
int lensMargin(const LensModel& model, const EffectRenderContext& context);
bool renderLens(const LensModel& model, const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context);

// The picture's rectangle in render space.
_Rect<int> renderPictureRect(const EffectRenderContext& context);

} // namespace effects

// "AutoLensCorrectionOn", "ChromaticAberrationOn", "DefringeOn" (on above 0), "Distortion"
// (-100..100; above 0 removes barrel distortion, below 0 pincushion), "Vignette" (-100..100;
// above 0 brightens the corners, up to one stop) and "Vignette Midpoint" (0..100: where the
// vignette correction begins).
class LensCorrectionEffect : public effects::TableEffect<LensCorrectionEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    LensCorrectionEffect() : TableEffect(LensCorrectionEffectID), m_cache(std::make_shared<effects::AberrationCache>()) { }

    // The source image the correction reads (the context's original image); may be none.
    std::shared_ptr<Image> getBaseImage() const { return m_context ? m_context->originalImage : nullptr; }

    effects::LensSettings settings() const;
    effects::LensModel model() const;

    bool isIdentity() const override;
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
    // Vignetting alone.
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const override;

private:
    std::shared_ptr<effects::AberrationCache> m_cache;
};

} // namespace kord
