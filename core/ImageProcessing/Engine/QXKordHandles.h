#pragma once

// Shared handles to engine objects: an engine object lives while a handle to it exists; an
// operation that cannot produce its object answers an empty handle. Calls on a processor,
// its layers and effects run on that processor's processing queue.

#include "engine/Effect.h"
#include "engine/Image.h"
#include "engine/ImageData.h"
#include "engine/ImageProcessor.h"
#include "engine/Layer.h"
#include "engine/Parallel.h"

#include <memory>
#include <vector>

using QXKordProcessorHandle = std::shared_ptr<kord::ImageProcessor>;
using QXKordLayerHandle = std::shared_ptr<kord::BaseLayer>;
using QXKordAdjustmentLayerHandle = std::shared_ptr<kord::AdjustmentLayer>;
using QXKordImageLayerHandle = std::shared_ptr<kord::ImageLayer>;
using QXKordEffectHandle = std::shared_ptr<kord::Effect>;
using QXKordImageHandle = std::shared_ptr<kord::Image>;
using QXKordImageDataHandle = kord::ImageDataRGBPtr;
using QXKordParametersContextHandle = std::shared_ptr<kord::EffectParametersContext>;
using QXKordInterruptionFlagHandle = kord::InterruptionFlagPtr;

// The layer-kind query: 1 image layer, 2 adjustment layer, 0 no layer.
inline int kordLayerKind(const QXKordLayerHandle& layer)
{
    return layer ? static_cast<int>(layer->kind()) : 0;
}

// An effect's parameter descriptions with their current values, in the engine's order.
inline const std::vector<kord::Parameter>& kordParameterDescriptions(const kord::Effect& effect)
{
    return effect.parameters();
}
