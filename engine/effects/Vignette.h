#pragma once

// The post-crop vignette: darkens (or lightens) the picture towards its edges around a centre
// that may be moved off the middle.

#include "engine/effects/EffectKernels.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string VignetteEffectID = "KORDVignetteEffect";

// "Amount" 0..100 is the strength at the edge; "DarkMode" above 0 darkens, 0 fades towards
// white. "Vignette Size" moves the start of the fall-off outwards, "Feather" widens it;
// "Roundness" 0 follows the picture's proportions, 100 is a circle and -100 nearly a
// rectangle. "Inner Light" brightens the inside by up to one stop. "Offset X" and "Offset Y"
// place the centre in percent of the half picture from the middle: 100 is the right edge and
// the bottom edge (the editor stores a click's upward offset negated). "CropMode" names the
// frame of the vignette and its offsets: 0 the picture as cropped (the render's crop, turn
// included), 10 the uncropped canvas.
class VignetteEffect : public effects::TableEffect<VignetteEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    VignetteEffect() : TableEffect(VignetteEffectID) { }
    bool isIdentity() const override { return value("Amount") == 0.f && value("Inner Light") == 0.f; }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

} // namespace kord
