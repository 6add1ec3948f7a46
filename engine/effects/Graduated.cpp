#include "engine/effects/Graduated.h"

namespace kord {

using namespace effects;

namespace effects {

GradientSplit::GradientSplit(const Effect& effect, const EffectRenderContext& context)
{
    const float w = float(context.canvasSize.width) * context.scale, h = float(context.canvasSize.height) * context.scale;
    cx = effect.parameterValue(std::size_t(requireParameter(effect, "HorizontalShift"))) / 100.f * w;
    cy = effect.parameterValue(std::size_t(requireParameter(effect, "VerticalShift"))) / 100.f * h;
    const float angle = effect.parameterValue(std::size_t(requireParameter(effect, "Rotation"))) * 3.14159265f / 180.f;
    nx = std::sin(angle);
    ny = std::cos(angle);
    const float width = effect.parameterValue(std::size_t(requireParameter(effect, "Blend"))) / 100.f * h;
    invWidth = width > 1e-3f ? 1.f / width : 0.f;
}

} // namespace effects

const std::vector<ParameterDescription>& GraduatedEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Rotation", .min = -180.f, .max = 180.f},
        {.id = "HorizontalShift", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "VerticalShift", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Blend", .min = 0.f, .max = 200.f, .defaultValue = 25.f},
        {.id = "TopExposure", .min = -4.f, .max = 4.f},
        {.id = "TopContrast", .min = -100.f, .max = 100.f},
        {.id = "TopSaturation", .min = -100.f, .max = 100.f},
        {.id = "BottomExposure", .min = -4.f, .max = 4.f},
        {.id = "BottomContrast", .min = -100.f, .max = 100.f},
        {.id = "BottomSaturation", .min = -100.f, .max = 100.f},
    };
    return table;
}

bool GraduatedEffect::isIdentity() const
{
    for (const char* id : {"TopExposure", "TopContrast", "TopSaturation", "BottomExposure", "BottomContrast", "BottomSaturation"})
        if (value(id) != 0.f)
            return false;
    return true;
}

namespace {

struct PartAdjust {
    float exposure = 0.f, contrast = 0.f, saturation = 0.f;
};

} // namespace

std::unique_ptr<PixelKernel> GraduatedEffect::pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    const GradientSplit split(*this, context);
    const PartAdjust top {value("TopExposure"), value("TopContrast") / 100.f, value("TopSaturation") / 100.f};
    const PartAdjust bottom {value("BottomExposure"), value("BottomContrast") / 100.f, value("BottomSaturation") / 100.f};
    constexpr float kGreyLog = -2.473931188f;   // log2(0.18)
    return rowKernel([=](const PixelRGBf* s, PixelRGBf* d, int n, int x0, int y) {
        for (int i = 0; i < n; ++i) {
            const float w = split.bottomWeight(float(x0 + i), float(y));
            const float exposure = top.exposure + (bottom.exposure - top.exposure) * w;
            const float contrast = top.contrast + (bottom.contrast - top.contrast) * w;
            const float saturation = top.saturation + (bottom.saturation - top.saturation) * w;
            const PixelRGBf p = s[i];
            const float l = luminance(p);
            // Stops added to the luminance: the exposure plus the contrast's turn about grey.
            float stops = exposure;
            if (contrast != 0.f && l > 1e-6f)
                stops += (fastLog2(l) - kGreyLog) * contrast;
            const float k = stops != 0.f ? fastExp2(stops) : 1.f;
            const float lk = l * k, sk = k * (1.f + saturation);
            d[i] = {lk + (p.r - l) * sk, lk + (p.g - l) * sk, lk + (p.b - l) * sk};
        }
    });
}

} // namespace kord
