#pragma once

// The engine's basic effects: exposure, Gaussian blur and tone curve.

#include "engine/Effect.h"

#include <functional>
#include <memory>
#include <vector>

namespace kord {

inline const std::string ExposureEffectID = "KORDExposureEffect";
inline const std::string GaussianBlurEffectID = "KORDGaussianBlurEffect";
inline const std::string ToneCurveEffectID = "KORDToneCurveEffect";

// Multiplies linear values by 2^exposure.
class ExposureEffect : public Effect {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    ExposureEffect() : Effect(ExposureEffectID, parameterTable()) {}
    Ptr copy() const override { return std::make_shared<ExposureEffect>(*this); }
    bool isIdentity() const override { return parameterValue(0) == 0.f; }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
};

// Gaussian blur; "radius" is the standard deviation in percent of the canvas's shorter side,
// so a preview at any scale blurs like the full-size render.
class GaussianBlurEffect : public Effect {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    GaussianBlurEffect() : Effect(GaussianBlurEffectID, parameterTable()) {}
    Ptr copy() const override { return std::make_shared<GaussianBlurEffect>(*this); }
    bool isIdentity() const override { return parameterValue(0) <= 0.f; }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
    // Standard deviation in render pixels.
    float sigma(const EffectRenderContext& context) const;

    // Takes finished output: `count` pixels of row y from column x (both relative to the
    // output rectangle). Called from several threads at once, for disjoint pieces.
    using RowSink = std::function<void(int y, int x, const PixelRGBf* pixels, int count)>;
    // render() that hands the output to `sink` instead of storing it.
    bool renderRows(const ImageDataRGB& input, const _Rect<int>& inRect, const _Rect<int>& outRect,
        const EffectRenderContext& context, const RowSink& sink) const;
};

// A tone curve applied to each channel. The curve comes as optional data of parameter 0:
// control points x0, y0, x1, y1, ... in 0..1, joined by a monotone cubic; beyond the last
// point the curve goes on with its end slope (so values above 1 stay ordered).
class ToneCurveEffect : public Effect {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    ToneCurveEffect() : Effect(ToneCurveEffectID, parameterTable()) {}
    Ptr copy() const override { return std::make_shared<ToneCurveEffect>(*this); }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;

    // The curve's control points (sorted by x, validated); empty when there is no curve.
    std::vector<std::pair<float, float>> controlPoints() const;
};

// The effect's per-pixel kernel for a render (see Effect::pixelKernel); none for effects
// that need neighbours.
std::unique_ptr<PixelKernel> makePixelKernel(const Effect& effect, const EffectRenderContext& context = {},
    ImageDataColorProfileType profile = ImageDataColorProfileType::sRGB);

} // namespace kord
