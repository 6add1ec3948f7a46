/*
 * Fills an effect factory with one maker per effect id, tying the ids to the classes that
 * implement them. EffectFactory::instance() runs it once, and makeEffectWithID() later calls the
 * maker stored under the requested id. The order of the calls becomes the order of
 * supportedEffects(). Several classes serve more than one id and are told apart by a constructor
 * argument.
 */
#include "engine/effects/BasicEffects.h"
#include "engine/Effect.h"
#include "engine/effects/ColorEffects.h"
#include "engine/effects/Denoise.h"
#include "engine/effects/DetailEffects.h"
#include "engine/effects/DodgeBurn.h"
#include "engine/effects/FocusBlur.h"
#include "engine/effects/Graduated.h"
#include "engine/effects/LUT.h"
#include "engine/effects/SkinSoftener.h"
#include "engine/effects/SunRays.h"
#include "engine/effects/TextureOverlay.h"
#include "engine/effects/ToneEffects.h"
#include "engine/effects/ToneMapping.h"
#include "engine/effects/Vignette.h"

namespace kord {

// Every effect of the engine, in catalogue order.
void registerAll(EffectFactory& factory)
{
    // The makers ignore the context they are passed; makeEffectWithID() gives it to the finished
    // object through setParametersContext(). Each call makes a new object, so two effects made
    // from one id do not share parameter values.
    factory.registerEffect(ExposureEffectID, [](auto) { return std::make_shared<ExposureEffect>(); });
    factory.registerEffect(GaussianBlurEffectID, [](auto) { return std::make_shared<GaussianBlurEffect>(); });
    factory.registerEffect(ToneCurveEffectID, [](auto) { return std::make_shared<ToneCurveEffect>(); });

    factory.registerEffect(HDRToneMappingEffectID, [](auto) { return std::make_shared<HDRToneMappingEffect>(); });
    // The two develop ids share one class, told apart by a bool and not by the id as in the pairs
    // below, so the flag must stay matched to its id: false here, true for the raw one.
    factory.registerEffect(DevelopCommonEffectID, [](auto) { return std::make_shared<DevelopEffect>(false); });
    factory.registerEffect(DevelopCommonEffectRawID, [](auto) { return std::make_shared<DevelopEffect>(true); });
    // The id appears twice on such lines, as the key for lookup and as the constructor argument.
    // Both must name the same effect, or a request for one id would build the other variant.
    factory.registerEffect(WhiteBalanceEffectID, [](auto) { return std::make_shared<WhiteBalanceEffect>(WhiteBalanceEffectID); });
    factory.registerEffect(RawWhiteBalanceEffectID, [](auto) { return std::make_shared<WhiteBalanceEffect>(RawWhiteBalanceEffectID); });
    factory.registerEffect(HighlightsEffectID, [](auto) { return std::make_shared<HighlightsEffect>(HighlightsEffectID); });
    factory.registerEffect(HighlightsEffectHDRID, [](auto) { return std::make_shared<HighlightsEffect>(HighlightsEffectHDRID); });
    factory.registerEffect(CurveEffectID, [](auto) { return std::make_shared<CurveEffect>(); });
    factory.registerEffect(LUTMappingEffectID, [](auto) { return std::make_shared<LUTMappingEffect>(); });
    factory.registerEffect(SplitToningEffectID, [](auto) { return std::make_shared<SplitToningEffect>(); });
    factory.registerEffect(BiColorEffectID, [](auto) { return std::make_shared<BiColorEffect>(); });
    factory.registerEffect(PhotoFilterEffectID, [](auto) { return std::make_shared<PhotoFilterEffect>(); });
    // BlackWhiteEffect also answers to two ids, so a change to the class reaches both entries.
    factory.registerEffect(BlackWhiteEffectID, [](auto) { return std::make_shared<BlackWhiteEffect>(BlackWhiteEffectID); });
    factory.registerEffect(BWChannelsEffectID, [](auto) { return std::make_shared<BlackWhiteEffect>(BWChannelsEffectID); });
    factory.registerEffect(ColorEffectID, [](auto) { return std::make_shared<ColorEffect>(); });

    // Creative and local effects.
    factory.registerEffect(VignetteEffectID, [](auto) { return std::make_shared<VignetteEffect>(); });
    // Three ids lead to GraduatedEffect, and only the argument separates them. A further variant
    // needs its own id, since registering a known one replaces the earlier maker instead of adding
    // an entry.
    factory.registerEffect(AdjustableGraduatedEffectID, [](auto) { return std::make_shared<GraduatedEffect>(AdjustableGraduatedEffectID); });
    factory.registerEffect(AdjustableGraduatedEffectHDRID, [](auto) { return std::make_shared<GraduatedEffect>(AdjustableGraduatedEffectHDRID); });
    factory.registerEffect(ToolGraduatedNaturalDensityEffectID,
        [](auto) { return std::make_shared<GraduatedEffect>(ToolGraduatedNaturalDensityEffectID); });
    factory.registerEffect(SunLightRaysEffectID, [](auto) { return std::make_shared<SunLightRaysEffect>(); });
    factory.registerEffect(TextureOverlayEffectID, [](auto) { return std::make_shared<TextureOverlayEffect>(); });
    factory.registerEffect(FocusBlurEffectID, [](auto) { return std::make_shared<FocusBlurEffect>(); });
    factory.registerEffect(DodgeBurnEffectID, [](auto) { return std::make_shared<DodgeBurnEffect>(); });

    // Detail and noise.
    factory.registerEffect(SharpenEffectID, [](auto) { return std::make_shared<SharpenEffect>(); });
    // DenoiseEffect serves this id and the next. The lambdas capture nothing and read the id when
    // the effect is made, which works because the ids are not local variables.
    factory.registerEffect(DenoiseEffectID, [](auto) { return std::make_shared<DenoiseEffect>(DenoiseEffectID); });
    factory.registerEffect(DenoiseLaplacianEffectID, [](auto) { return std::make_shared<DenoiseEffect>(DenoiseLaplacianEffectID); });
    factory.registerEffect(HushelEffectID, [](auto) { return std::make_shared<HushelEffect>(); });
    factory.registerEffect(DetailsEffectID, [](auto) { return std::make_shared<DetailsEffect>(); });
    // A new effect needs a line in this function and its header above; until then
    // makeEffectWithID() answers null for its id and makeEffect() throws.
    factory.registerEffect(SkinSoftenerEffectID, [](auto) { return std::make_shared<SkinSoftenerEffect>(); });
}

} // namespace kord
