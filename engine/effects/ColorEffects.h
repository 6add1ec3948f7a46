#pragma once

// Colour effects: split toning, bi-colour toning, photo filter, black and white, and the
// per-colour-range hue / saturation / luminance adjustment.

#include "engine/effects/EffectKernels.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string SplitToningEffectID = "KORDSplitToningEffect";
inline const std::string BiColorEffectID = "KORDBiColorEffect";
inline const std::string PhotoFilterEffectID = "KORDPhotoFilterEffect";
inline const std::string BlackWhiteEffectID = "KORDBlackWhiteEffect";
inline const std::string BWChannelsEffectID = "KORDBWChannelsEffect";
inline const std::string ColorEffectID = "KORDColorEffect";

// The eight colour ranges of the black-and-white and colour effects, with their hue centres.
struct ColorRange {
    const char* name;
    float hueDegrees;
};
const std::vector<ColorRange>& colorRanges();

// Tints shadows and highlights ("HighlightsHue", "ShadowsHue" in degrees; saturations and
// "Amount" 0..100; "Balance" -100..100 moves the split towards the shadows or highlights),
// weighted by luminance, keeping each pixel's luminance.
class SplitToningEffect : public effects::TableEffect<SplitToningEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    SplitToningEffect() : TableEffect(SplitToningEffectID) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

// Two colours over a graduated split, as a pair of coloured graduated filters. Colours are
// hue (degrees), saturation and brightness (percent); a colour acts when its enable value is
// above 0 (1 from a preset, 10 from the check box). The split is the graduated filters' linear
// gradient (effects::GradientSplit: "Rotation", "HorizontalShift", "VerticalShift", "Blend").
// "Preset" is the editor's; it does not change pixels.
class BiColorEffect : public effects::TableEffect<BiColorEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    BiColorEffect() : TableEffect(BiColorEffectID) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

// A coloured filter ("Hue" degrees, "Saturation" percent) of density "Amount" percent;
// "PreserveLuminosity" above 0 keeps each pixel's luminance.
class PhotoFilterEffect : public effects::TableEffect<PhotoFilterEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    PhotoFilterEffect() : TableEffect(PhotoFilterEffectID) { }
    bool isIdentity() const override { return value("Amount") == 0.f; }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

// Monochrome by hue-weighted luminance: each colour range's weight (-100..100) brightens or
// darkens colours of that hue by up to 1.5 stops, in proportion to their saturation;
// "Brightness" (+-1 stop), "Contrast", "Whites" and "Blacks" follow. At the defaults the result is the plain
// luminance, so a grey picture is unchanged.
class BlackWhiteEffect : public effects::TableEffect<BlackWhiteEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    explicit BlackWhiteEffect(const std::string& id = BlackWhiteEffectID) : TableEffect(id) { }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

// Hue (+-30 degrees), saturation (+-100 %) and luminance (+-1 stop) per colour range:
// parameters "Hue<Range>", "Saturation<Range>", "Luminance<Range>" for the ranges of
// colorRanges(), each -100..100.
class ColorEffect : public effects::TableEffect<ColorEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    ColorEffect() : TableEffect(ColorEffectID) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
};

namespace effects {
// Weights of the eight ranges interpolated at a hue (0..1), circularly between neighbours.
float hueRangeWeight(const float (&weights)[8], float hue);
} // namespace effects

} // namespace kord
