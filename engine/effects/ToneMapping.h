#pragma once

// Local tone mapping of scene-referred data.

#include "engine/effects/EffectKernels.h"
#include "engine/effects/LocalTone.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string HDRToneMappingEffectID = "KORDHDRToneMappingEffect";

// Splits log luminance into an edge-aware base (guided filter) and detail; compresses the
// base towards a display range anchored at the scene's white, keeps (or boosts, "Structure")
// the detail, then applies display tone zones and colour.
//
// "Amount" 0..100: compression of the base (100 fits the scene's range into about 9 stops
// under a white of 0.92, stretching a scene of less range by at most 1.4×); "Smart Tone"
// 0..100: moves the scene's median towards mid grey, keeping its black and white;
// "Exposure" -5..5 EV; "Contrast", "Highlights", "Shadows", "Whites", "Blacks", "Structure",
// "Vibrance", "Saturation" -100..100. All 0 is identity; the HDR document's look
// uses Amount 100 and Smart Tone 50.
class HDRToneMappingEffect : public effects::TableEffect<HDRToneMappingEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    HDRToneMappingEffect() : TableEffect(HDRToneMappingEffectID) { }

    bool isIdentity() const override;
    int margin(const EffectRenderContext& context) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;

    // Radius of the base layer in render pixels.
    static float baseRadius(const EffectRenderContext& context);

    // Scene statistics in stops: the median and a robust white and black of the base.
    struct SceneStatistics {
        float black = -6.f;
        float median = -2.5f;
        float white = 0.f;
    };
    static SceneStatistics statistics(const std::vector<float>& logValues);

private:
    bool sceneStatistics(SceneStatistics& stats) const;
};

} // namespace kord
