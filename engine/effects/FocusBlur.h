#pragma once

// Focus-area blur: sharp inside an elliptic area, blurring more and more outside it.

#include "engine/effects/EffectKernels.h"

#include <map>
#include <string>
#include <vector>

namespace kord {

inline const std::string FocusBlurEffectID = "KORDFocusBlurEffect";

// The area follows the focus-area tool, in the shown picture (the cropped one when the render
// has a crop): "OriginX", "OriginY" (centre as fractions of the picture, y from the bottom),
// "InnerRadius" and "OuterRadius" (horizontal semi-axes as fractions of the shorter side), "AspectRatio" (vertical over horizontal semi-axis), "Tilt"
// (radians, counter-clockwise) and "Inverted" (above 0: blur inside). Between the inner and the
// outer ellipse the blur grows from none to "Radius" (standard deviation in percent of the
// shorter side), through a blur of half that radius, as a lens's defocus grows with distance.
// The defaults are the tool's fresh area: a centred circle, inner 0.2 and outer 0.4.
class FocusBlurEffect : public effects::TableEffect<FocusBlurEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    FocusBlurEffect() : TableEffect(FocusBlurEffectID) { }
    bool isIdentity() const override { return value("Radius") <= 0.f; }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;

    // Sets the area from a focus-area dictionary (keys "kQXFocusBlurUserInfoTiltKey" and the
    // others of the tool); missing keys keep their values.
    void setFocusArea(const std::map<std::string, float>& area);
    // Blur weight (0 sharp .. 1 full blur) at a render-space pixel.
    float blurWeight(float x, float y, const EffectRenderContext& context) const;
};

} // namespace kord
