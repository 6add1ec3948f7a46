#pragma once

#include <QString>

#include <memory>

class QXIPLayer;

// A serialisable snapshot of a layer tree, as a layer caches it until its next change.
class QXLayerStateModelProtocol {
public:
    virtual ~QXLayerStateModelProtocol() = default;
    // Equal identifiers mean the same snapshot.
    virtual QString identifier() const = 0;
    // Applies only the texture part of the snapshot to the layer.
    virtual void updateTextureOfLayer(const std::shared_ptr<QXIPLayer>& layer) = 0;
};
