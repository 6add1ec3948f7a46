#pragma once

// Skin softening: the fine structure of every channel is smoothed where the colour looks like skin.

#include "engine/effects/EffectKernels.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string SkinSoftenerEffectID = "KORDSkinSoftenerEffect";

// "Amount" (0..100) of smoothing. "Additional colors" holds, as kind-3 optional data, picks
// {"included_color" or "excluded_color", {"X": x, "Y": y}} at canvas points; the colour under
// each pick (of the original image) joins or leaves the skin colours.
class SkinSoftenerEffect : public effects::TableEffect<SkinSoftenerEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    SkinSoftenerEffect() : TableEffect(SkinSoftenerEffectID) { }
    bool isIdentity() const override { return value("Amount") <= 0.f; }
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;

    // A picked colour as chromaticity (r and g over r + g + b).
    struct Pick {
        float r = 0.f, g = 0.f;
        bool included = true;
    };
    // The picks whose colour could be read, for a canvas of `canvasSize`.
    std::vector<Pick> picks(const _Size<int>& canvasSize) const;
    // How much a colour counts as skin (0..1) with these picks.
    static float skinWeight(const PixelRGBf& p, const std::vector<Pick>& picks);
};

} // namespace kord
