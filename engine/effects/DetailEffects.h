#pragma once

// Detail effects: output sharpening (unsharp masking of luminance with an edge mask and halo
// suppression) and multi-scale local contrast.

#include "engine/effects/EffectKernels.h"

#include <memory>
#include <string>
#include <vector>

namespace kord {

inline const std::string SharpenEffectID = "KORDSharpenEffect";
inline const std::string DetailsEffectID = "KORDDetailsEffect";

// "amount", "radius", "masking", "dehalo" (parameters 0-3, each 0..100). The radius spans
// about 0.5 to 3 canvas pixels; masking keeps the sharpening off low-contrast areas (noise,
// skies); dehalo limits the result to the range of the pixel's neighbours.
class SharpenEffect : public effects::TableEffect<SharpenEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    SharpenEffect() : TableEffect(SharpenEffectID) { }
    bool isIdentity() const override { return value("amount") <= 0.f; }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
    // Standard deviation of the blur in render pixels.
    float sigma(const EffectRenderContext& context) const;
};

// "small", "medium" and "large" details (-100..100) raise or lower the contrast of fine,
// middle and coarse structure; "boost" (0..100) strengthens all three. Strong edges are
// raised less than texture, so contours get no halos.
class DetailsEffect : public effects::TableEffect<DetailsEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    DetailsEffect() : TableEffect(DetailsEffectID) { }
    bool isIdentity() const override;
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
};

} // namespace kord
