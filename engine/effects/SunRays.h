#pragma once

// Sun light rays: light streaks from a point, cast by the bright parts of the picture and
// blocked by its dark parts.

#include "engine/effects/EffectKernels.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string SunLightRaysEffectID = "KORDSunLightRaysEffect";

// The sun sits at "X" percent of the shown picture's width from the left and "Y" percent of
// its height from the top (the cropped picture when the render has a crop). Bright areas (sky, the sun itself) scatter light along the lines to the sun; dark
// areas on those lines (trees, buildings) leave shadows in the rays. "Amount" 0..100 is the
// strength, "Length" how far the rays reach, "Number" how many separate rays the light breaks
// into (0: a smooth glow), "Warmth" their colour from white to golden. The rays are worked out
// on a grid of about 320 cells across the whole picture, so every region and every preview
// scale sees the same rays; the margin is therefore the whole picture.
class SunLightRaysEffect : public effects::TableEffect<SunLightRaysEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    SunLightRaysEffect() : TableEffect(SunLightRaysEffectID) { }
    bool isIdentity() const override { return value("Amount") == 0.f; }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;
};

} // namespace kord
