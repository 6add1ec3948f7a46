#pragma once

// The mask object of one layer, as the layer holds it; the painting and file operations of
// masks belong to the mask classes.
class QXLayerMaskProtocol {
public:
    virtual ~QXLayerMaskProtocol() = default;
    // Ends a running brush stroke; nothing when none runs.
    virtual void finishDrawing() { }
};
