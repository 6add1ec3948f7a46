#pragma once

// Graduated filters: a linear split of the picture into a top and a bottom part, each with its
// own exposure, contrast and saturation ("Top & Bottom Lighting" and the adjustable gradients).

#include "engine/effects/EffectKernels.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string AdjustableGraduatedEffectID = "KORDAdjustableGraduatedEffect";
inline const std::string AdjustableGraduatedEffectHDRID = "KORDAdjustableGraduatedEffectHDR";
inline const std::string ToolGraduatedNaturalDensityEffectID = "KORDToolGraduatedNaturalDensityEffect";

namespace effects {

// Where a pixel lies across a linear gradient placed by "Rotation" (degrees, counter-clockwise
// on screen), "HorizontalShift" and "VerticalShift" (the centre in percent of the shown
// picture from its top left) and "Blend" (0..200; the two outer lines lie Blend / 200 of the
// picture height either side of the centre line). The shown picture is the cropped one when
// the render has a crop (effects::PictureFrame).
struct GradientSplit {
    // Distance from the centre line towards the bottom part, in frame pixels, for the render
    // pixel centre (x + 0.5, y + 0.5): dx (x + 0.5) + dy (y + 0.5) + d0.
    float dx = 0.f, dy = 1.f, d0 = 0.f;
    float invWidth = 0.f; // 1 / distance between the outer lines; 0 for a hard edge

    GradientSplit(const Effect& effect, const EffectRenderContext& context);
    // Distance along the normal from the top outer line, in line distances (0 top, 1 bottom).
    float along(float x, float y) const
    {
        const float d = (x + 0.5f) * dx + (y + 0.5f) * dy + d0;
        return invWidth > 0.f ? d * invWidth + 0.5f : (d < 0.f ? 0.f : 1.f);
    }
    // Weight of the bottom part: 0 above the top line, 1 below the bottom line, smooth between.
    float bottomWeight(float x, float y) const
    {
        const float t = std::clamp(along(x, y), 0.f, 1.f);
        return t * t * (3.f - 2.f * t);
    }
};

} // namespace effects

// Exposure (stops), contrast and saturation (-100..100) for the top and the bottom part of a
// linear gradient; contrast turns luminance about mid grey in stops, saturation scales the
// distance from the luminance. The HDR variant reads the same parameters; its values are not
// limited to [0, 1] anyway.
class GraduatedEffect : public effects::TableEffect<GraduatedEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    explicit GraduatedEffect(const std::string& id = AdjustableGraduatedEffectID) : TableEffect(id) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

} // namespace kord
