#include "engine/BasicEffects.h"
#include "engine/Effect.h"

namespace kord {

// Every effect of the engine, in catalogue order.
void registerAll(EffectFactory& factory)
{
    factory.registerEffect(ExposureEffectID, [](auto) { return std::make_shared<ExposureEffect>(); });
    factory.registerEffect(GaussianBlurEffectID, [](auto) { return std::make_shared<GaussianBlurEffect>(); });
    factory.registerEffect(ToneCurveEffectID, [](auto) { return std::make_shared<ToneCurveEffect>(); });
}

} // namespace kord
