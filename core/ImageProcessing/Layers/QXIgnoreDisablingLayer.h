#pragma once

#include "core/ImageProcessing/Layers/QXIPLayer.h"

// A layer whose switch never reaches its engine layer: disabling it makes each of its
// effects ignore disabling instead (its parameters show their defaults).
class QXIgnoreDisablingLayer : public QXIPLayer {
public:
    // The base layer, tagged "1" in the engine.
    bool initWithDefaultSettings() override;
    QXLayerType layerType() const override { return QXLayerTypeIgnoreDisabling; }
    bool shouldUpdateCppLayerEnabledState() const override { return false; }
    void setEnabled(bool enabled) override;
    void validateEffectsIgnoring();
    void enumerateEffects(const std::function<void(const std::shared_ptr<QXIPEffect>& effect, qsizetype index, bool& stop)>& block) const;
};
