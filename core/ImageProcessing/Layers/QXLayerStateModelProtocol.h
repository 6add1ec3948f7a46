#pragma once

// A serialisable snapshot of a layer tree, as a layer caches it until its next change.
class QXLayerStateModelProtocol {
public:
    virtual ~QXLayerStateModelProtocol() = default;
};
