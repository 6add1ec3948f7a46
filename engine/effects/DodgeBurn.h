#pragma once

// Dodge and burn: the exposure change that the dodge and burn layers paint through their masks.

#include "engine/effects/EffectKernels.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string DodgeBurnEffectID = "KORDDodgeBurnEffect";

// "Lighten" and "Darken" (0..100, 100 = two stops) add up to one exposure change. Highlights
// take less of the lightening and shadows less of the darkening, so that painted strokes do
// not clip whites or crush blacks (both at once therefore lower the contrast). The layer's
// mask decides where it acts.
class DodgeBurnEffect : public effects::TableEffect<DodgeBurnEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    DodgeBurnEffect() : TableEffect(DodgeBurnEffectID) { }
    bool isIdentity() const override { return value("Lighten") == 0.f && value("Darken") == 0.f; }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

} // namespace kord
