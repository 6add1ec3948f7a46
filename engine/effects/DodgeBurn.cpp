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
    const float stops = (value("Lighten") - value("Darken")) / 50.f;
    // The change fades out towards white when lightening and towards black when darkening;
    // tabulated over the luminance.
    ToneTable table([stops](float l) {
        const float e = std::min(encodeGamma(l), 1.f);
        const float protect = stops > 0.f ? 1.f - 0.6f * e * e : 1.f - 0.6f * (1.f - e) * (1.f - e);
        return l * std::exp2(stops * protect);
    });
    return batchKernel([table = std::move(table)](PixelBatch& p, int, int) { applyLuminanceTable(table, p); });
}

} // namespace kord
