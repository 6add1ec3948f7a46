#pragma once

// The engine's basic effects: exposure, Gaussian blur and tone curve.

#include "engine/effects/EffectKernels.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kord {

inline const std::string ExposureEffectID = "KORDExposureEffect";
inline const std::string GaussianBlurEffectID = "KORDGaussianBlurEffect";
inline const std::string ToneCurveEffectID = "KORDToneCurveEffect";

// Multiplies linear values by 2^"exposure".
class ExposureEffect : public effects::TableEffect<ExposureEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    ExposureEffect() : TableEffect(ExposureEffectID) { }
    bool isIdentity() const override { return value("exposure") == 0.f; }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const override;
};

// Gaussian blur; "radius" is the standard deviation in percent of the canvas's shorter side,
// so a preview at any scale blurs like the full-size render.
class GaussianBlurEffect : public effects::TableEffect<GaussianBlurEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    GaussianBlurEffect() : TableEffect(GaussianBlurEffectID) { }
    bool isIdentity() const override { return value("radius") <= 0.f; }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
    bool streamsRows() const override { return true; }
    bool renderRows(const ImageDataRGB& input, const _Rect<int>& inRect, const _Rect<int>& outRect,
        const EffectRenderContext& context, const RowSink& sink) const override;
    // Standard deviation in render pixels.
    float sigma(const EffectRenderContext& context) const;
};

// A tone curve applied to each channel. The curve comes as optional data of "amount":
// control points x0, y0, x1, y1, ... in 0..1, joined by a monotone cubic; beyond the last
// point the curve goes on with its end slope (so values above 1 stay ordered).
class ToneCurveEffect : public effects::TableEffect<ToneCurveEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    ToneCurveEffect() : TableEffect(ToneCurveEffectID) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const override;

    // The curve's control points (sorted by x, validated); empty when there is no curve.
    std::vector<std::pair<float, float>> controlPoints() const;
};

} // namespace kord
