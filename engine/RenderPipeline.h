#pragma once

// Renders a layer list into a region of the picture. Internal to the engine.

#include "engine/Geometry.h"
#include "engine/ImageData.h"
#include "engine/Layer.h"
#include "engine/MemoryManager.h"
#include "engine/Parallel.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kord {

struct RenderRequest {
    std::vector<BaseLayer::Ptr> layers; // index 0: the image layer of the picture
    CropDescription crop {}; // CropDescriptionNone: the whole canvas
    _Rect<float> roi {}; // in the (cropped) picture; empty: all of it
    _Size<int> outputSize {}; // empty: the region at 100 %
    bool useCache = true;
    bool quickPreview = false;
    const InterruptionFlag* flag = nullptr;
};

// Geometry of one render: render space is the canvas scaled by (scaleX, scaleY).
struct RenderGeometry {
    _Size<int> canvas {};
    _Size<int> renderCanvas {};
    float scaleX = 1.f;
    float scaleY = 1.f;
    _Rect<float> roi {};
    _Size<int> outputSize {};
    AffineTransform renderToOutput {}; // render-space pixels -> output pixels
    float scale() const;
};

// Builds the geometry; false when there is nothing to render.
bool makeRenderGeometry(const _Size<int>& canvas, const CropDescription& crop, _Rect<float> roi, _Size<int> outputSize,
    RenderGeometry& geometry);

class RenderPipeline : public CacheHolder {
public:
    static std::shared_ptr<RenderPipeline> create();

    // Throws RenderInterrupted when the flag is raised, std::bad_alloc when memory is short,
    // std::runtime_error for invalid layer settings. Empty answer when there is no picture.
    ImageDataRGBPtr render(const RenderRequest& request);

    std::size_t cachedBytes() const override;
    void trimCache(std::size_t keepBytes) override;

    // Number of layer stages computed by the last render (for tests of the caches).
    int lastComputedStages() const { return m_lastComputedStages; }

    struct MaskTileEntry {
        std::string key;
        ImageDataFPtr image;
    };

    struct Node {
        std::size_t index = 0;
        std::vector<Node> children;
    };
    static std::vector<Node> buildForest(const std::vector<BaseLayer::Ptr>& layers, std::size_t first);

    // A cached top-level stage: its key and the part of render space it holds.
    struct Stage {
        std::string key;
        _Rect<int> rect {};
        ImageDataRGBPtr image;
    };

private:
    RenderPipeline() = default;

    mutable std::mutex m_mutex;
    std::vector<Stage> m_stages; // [0] the picture, [k] after top-level node k - 1
    std::map<const BaseLayer*, MaskTileEntry> m_maskTiles;
    int m_lastComputedStages = 0;
};

} // namespace kord
