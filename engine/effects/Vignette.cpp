#include "engine/effects/Vignette.h"

namespace kord {

using namespace effects;

const std::vector<ParameterDescription>& VignetteEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "DarkMode", .min = 0.f, .max = 10.f, .defaultValue = 10.f},
        {.id = "Amount", .min = 0.f, .max = 100.f},
        {.id = "Vignette Size", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Roundness", .min = -100.f, .max = 100.f},
        {.id = "Feather", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Inner Light", .min = 0.f, .max = 100.f},
        {.id = "CropMode", .min = 0.f, .max = 10.f},
        {.id = "Offset X", .min = -100.f, .max = 100.f},
        {.id = "Offset Y", .min = -100.f, .max = 100.f},
    };
    return table;
}

std::unique_ptr<PixelKernel> VignetteEffect::pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    const float w = float(context.canvasSize.width) * context.scale, h = float(context.canvasSize.height) * context.scale;
    const float cx = w * 0.5f * (1.f + value("Offset X") / 100.f);
    const float cy = h * 0.5f * (1.f + value("Offset Y") / 100.f);
    // Semi-axes: the half picture, drawn towards a circle of the shorter half side.
    const float roundness = value("Roundness") / 100.f, toCircle = std::max(roundness, 0.f);
    const float half = 0.5f * std::min(w, h);
    const float ax = std::max(0.5f * w + (half - 0.5f * w) * toCircle, 1e-3f);
    const float ay = std::max(0.5f * h + (half - 0.5f * h) * toCircle, 1e-3f);
    // Negative roundness: a superellipse, squarer as the exponent grows.
    const float exponent = 2.f + 6.f * std::max(-roundness, 0.f);
    const bool ellipse = exponent == 2.f;
    // Fall-off in units of the semi-axes (1 at the middle of the nearer edge).
    const float size = value("Vignette Size") / 100.f, feather = value("Feather") / 100.f;
    const float mid = 0.35f + 0.9f * size, spread = 0.02f + 0.6f * feather;
    const float r0 = mid - spread, invSpan = 1.f / (2.f * spread);
    const float amount = value("Amount") / 100.f;
    const bool dark = value("DarkMode") > 0.f;
    const float innerStops = value("Inner Light") / 100.f;
    const float invAx = 1.f / ax, invAy = 1.f / ay;
    return rowKernel([=](const PixelRGBf* s, PixelRGBf* d, int n, int x0, int y) {
        const float v = std::fabs((float(y) + 0.5f - cy) * invAy);
        const float vp = ellipse ? v * v : fastExp2(exponent * fastLog2(std::max(v, 1e-12f)));
        for (int i = 0; i < n; ++i) {
            const float u = std::fabs((float(x0 + i) + 0.5f - cx) * invAx);
            float rho;
            if (ellipse)
                rho = std::sqrt(u * u + vp);
            else
                rho = fastExp2(fastLog2(std::max(fastExp2(exponent * fastLog2(std::max(u, 1e-12f))) + vp, 1e-30f)) / exponent);
            const float t = std::clamp((rho - r0) * invSpan, 0.f, 1.f);
            const float edge = t * t * (3.f - 2.f * t);
            const PixelRGBf p = s[i];
            float k = 1.f;
            if (innerStops > 0.f)
                k = fastExp2(innerStops * (1.f - edge));
            const float a = amount * edge;
            if (dark) {
                k *= 1.f - a;
                d[i] = p * k;
            } else {
                const PixelRGBf q = p * k;
                d[i] = {q.r + (1.f - q.r) * a, q.g + (1.f - q.g) * a, q.b + (1.f - q.b) * a};
            }
        }
    });
}

} // namespace kord
