#include "engine/effects/BasicEffects.h"
#include "engine/Effect.h"
#include "engine/effects/ColorEffects.h"
#include "engine/effects/LUT.h"
#include "engine/effects/ToneEffects.h"
#include "engine/effects/ToneMapping.h"

namespace kord {

// Every effect of the engine, in catalogue order.
void registerAll(EffectFactory& factory)
{
    factory.registerEffect(ExposureEffectID, [](auto) { return std::make_shared<ExposureEffect>(); });
    factory.registerEffect(GaussianBlurEffectID, [](auto) { return std::make_shared<GaussianBlurEffect>(); });
    factory.registerEffect(ToneCurveEffectID, [](auto) { return std::make_shared<ToneCurveEffect>(); });

    factory.registerEffect(HDRToneMappingEffectID, [](auto) { return std::make_shared<HDRToneMappingEffect>(); });
    factory.registerEffect(DevelopCommonEffectID, [](auto) { return std::make_shared<DevelopEffect>(false); });
    factory.registerEffect(DevelopCommonEffectRawID, [](auto) { return std::make_shared<DevelopEffect>(true); });
    factory.registerEffect(WhiteBalanceEffectID, [](auto) { return std::make_shared<WhiteBalanceEffect>(WhiteBalanceEffectID); });
    factory.registerEffect(RawWhiteBalanceEffectID, [](auto) { return std::make_shared<WhiteBalanceEffect>(RawWhiteBalanceEffectID); });
    factory.registerEffect(HighlightsEffectID, [](auto) { return std::make_shared<HighlightsEffect>(HighlightsEffectID); });
    factory.registerEffect(HighlightsEffectHDRID, [](auto) { return std::make_shared<HighlightsEffect>(HighlightsEffectHDRID); });
    factory.registerEffect(CurveEffectID, [](auto) { return std::make_shared<CurveEffect>(); });
    factory.registerEffect(LUTMappingEffectID, [](auto) { return std::make_shared<LUTMappingEffect>(); });
    factory.registerEffect(SplitToningEffectID, [](auto) { return std::make_shared<SplitToningEffect>(); });
    factory.registerEffect(BiColorEffectID, [](auto) { return std::make_shared<BiColorEffect>(); });
    factory.registerEffect(PhotoFilterEffectID, [](auto) { return std::make_shared<PhotoFilterEffect>(); });
    factory.registerEffect(BlackWhiteEffectID, [](auto) { return std::make_shared<BlackWhiteEffect>(BlackWhiteEffectID); });
    factory.registerEffect(BWChannelsEffectID, [](auto) { return std::make_shared<BlackWhiteEffect>(BWChannelsEffectID); });
    factory.registerEffect(ColorEffectID, [](auto) { return std::make_shared<ColorEffect>(); });
}

} // namespace kord
