#pragma once

#include "core/ImageProcessing/Layers/QXIPLayer.h"

// The first adjustment layer of a processor, tagged "2" in the engine.
class QXIPLayerFirst : public QXIPLayer {
public:
    bool initWithDefaultSettings() override;
    // Old lens-correction states are migrated instead of applied.
    void setState(const std::shared_ptr<QXLayerStateModelProtocol>& state) override;
};
