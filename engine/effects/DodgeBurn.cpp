/*
 * Builds a kernel that changes exposure by luminance: the curve is tabulated once per kernel, then
 * each batch looks up its luminances and scales r, g and b by one common factor.
 */
#include "engine/effects/DodgeBurn.h"

namespace kord {

using namespace effects;

const std::vector<ParameterDescription>& DodgeBurnEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Lighten", .min = 0.f, .max = 100.f},
        {.id = "Darken", .min = 0.f, .max = 100.f},
    };
    return table;
}

std::unique_ptr<PixelKernel> DodgeBurnEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    const float lighten = value("Lighten") / 50.f, darken = value("Darken") / 50.f;
    // Lightening fades out towards white and darkening towards black; tabulated over the
    // luminance.
    ToneTable table([lighten, darken](float l) {
        const float e = std::clamp(encodeGamma(l), 0.f, 1.f);
        // With lighten = 2, black gets the full 2 stops and white 2 * 0.4 = 0.8. Without the clamp
        // on e, values far above 1 would turn the factor negative.
        const float stops = lighten * (1.f - 0.6f * e * e) - darken * (1.f - 0.6f * (1.f - e) * (1.f - e));
        return l * std::exp2(stops);
    });
    return batchKernel([table = std::move(table)](PixelBatch& p, int, int) { applyLuminanceTable(table, p); });
}

} // namespace kord
