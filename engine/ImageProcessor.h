#pragma once

// One edited picture: the flat layer list (a tree read by level), the crop, the orientation,
// the display overlays, and the renders made from them.

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/ImageData.h"
#include "engine/Layer.h"
#include "engine/Parallel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kord {

// An output sharpening in the sharpen effect's units, its parameters 0-3 in this order.
struct SharpenValues {
    float amount = 0.f;
    float radius = 0.f;
    float masking = 0.f;
    float dehalo = 0.f;
};

// Fields in the order the callers fill them.
struct ImageProcessorSettings {
    _Rect<float> roi {}; // region of the (cropped) picture, y down; empty: all of it
    _Rect<int> updateRect {}; // unused: always RectZero
    int fitWidth = 0; // the region is fitted into fitWidth x fitHeight; 0: 100 %
    int fitHeight = 0;
    bool applyCrop = false;
    bool lowRes = false;
    bool useCache = true;
    bool exportMode = false;
    bool quickPreview = false;
    InterruptionFlagPtr interruptionFlag;
};

class RenderPipeline;
class CloneAndStampController;

class ImageProcessor {
public:
    using Ptr = std::shared_ptr<ImageProcessor>;
    using UpdateCallback = std::function<void()>;

    ImageProcessor();
    // Deep copy: layers, masks, effects, crop, orientation and switches; no caches, no result.
    ImageProcessor(const ImageProcessor& other);
    ImageProcessor& operator=(const ImageProcessor&) = delete;
    ~ImageProcessor();

    // Called on an engine thread whenever the picture changes (e.g. a new base image).
    void setUpdateCallback(UpdateCallback callback);

    // Layers. The list is the layer tree read depth-first: a layer's children follow it with
    // a greater level. Index 0 is the image layer that gives the picture.
    std::size_t getLayersCount() const;
    BaseLayer::Ptr layerAtIndex(std::size_t index) const;
    // Negative when the layer is not in the list.
    std::ptrdiff_t layerIndex(const BaseLayer::Ptr& layer) const;
    // Index past the end (SIZE_MAX) appends; 0 inserts at the bottom. A layer already in
    // the list, or none, is refused.
    bool addLayer(BaseLayer::Ptr layer, std::size_t index = SIZE_MAX);
    bool removeLayer(const BaseLayer::Ptr& layer);
    // Moves the layer together with the deeper-level layers that follow it, so that it ends
    // at the index the layer at `toIndex` had; moving up the list it lands after that
    // layer's own block. Refuses a target inside its own block.
    bool moveLayer(const BaseLayer::Ptr& layer, std::size_t toIndex);
    std::shared_ptr<ImageLayer> convertLayerAtIndexToImageLayer(std::size_t index, const Image& image);
    std::shared_ptr<AdjustmentLayer> convertLayerAtIndexToAdjustmentLayer(std::size_t index);

    // Size of the base picture; 0 x 0 before one is set.
    _Size<int> canvasSize() const;

    CropDescription getCropDescription() const;
    void setCropDescription(const CropDescription& crop);
    int orientation() const;
    // EXIF orientation 1..8; other values are ignored.
    void setOrientation(int orientation);

    bool getShowHotPixels() const;
    void setShowHotPixels(bool show);
    bool getShowColdPixels() const;
    void setShowColdPixels(bool show);
    // 0 none, 1 highlights only, 2 shadows only (of the hot/cold overlays).
    int getOverlayPixelsType() const;
    void setOverlayPixelsType(int type);
    BaseLayer::Ptr getShowMaskLayer() const;
    void setShowMaskLayer(BaseLayer::Ptr layer);

    // Renders synchronously; the result is read with getLastResult. An interrupted render
    // leaves no result. Throws std::runtime_error for invalid settings of a layer.
    void startProcessing(const ImageProcessorSettings& settings);
    ImageDataRGBPtr getLastResult() const;
    // The last result fitted into 256 x 256.
    ImageDataRGBPtr getLastResultThumbnail() const;

    // The unedited base picture.
    Image::Ptr getOriginalImage() const;
    // The base picture at full size, after the develop effect of its develop layer when
    // `rawDevelop`. Callers that replace a full-size picture with it (the HDR document's
    // middle bracket) pass `shared` false and copy it; the answer is the same either way.
    ImageDataRGBPtr getOriginalImageWithRawDevelop(bool rawDevelop, bool shared) const;
    ImageDataRGBPtr getOriginalThumbnail() const;

    void clearCache();

    // (the image layer alone as a picture, everything else); empty handles when the layer
    // is not an image layer of this processor.
    std::pair<Ptr, Ptr> getImageLayerPreviewAndBackgroundProcessors(const BaseLayer::Ptr& layer) const;

    // Union of the image layers' working masks, in layer order; none when no image layer
    // has a mask.
    MaskImage::Ptr imageLayersProcessMask() const;
    // Renders the cropped canvas at full size and makes a clone and stamp controller over a
    // clamped copy of it, with the image layers' process mask. None when the render fails.
    std::shared_ptr<CloneAndStampController> obtainCloneAndStampController();
    // The luminosity of a full-size render of the canvas (crop not applied).
    MaskImage::Ptr obtainLuminosityMask();

    // Rasterizes (mode 3) the top-level layers at `indexes`, each with its sublayers: the
    // enabled ones are rendered at full canvas size over everything below them, without the
    // unselected layers between them and without anything above, and one image layer with
    // that picture takes the place of the lowest one. The selected layers and the disabled
    // layers between them go; index 0, the picture, is rendered but kept. None, with the
    // stack left as it was, for another mode, an index that is not a top-level layer, or a
    // render that yields no image.
    std::shared_ptr<ImageLayer> mergeLayersWithIndexes(const std::vector<std::size_t>& indexes, unsigned mode = 3);
    // Writes every layer's brush stack into its mask, density and feather applied, and
    // empties the stack, so that the mask alone holds the painting. Answers whether a layer
    // had one.
    bool migrateBrushStackToLayerMask();
    // An adjustment layer holding one "KORDSharpenEffect" with `values`, inserted as a
    // top-level layer at `index` (past the end appends) at the level of the top-level
    // layers there. Sharpen level 0, an index inside another layer's block or below the
    // picture, or no sharpen effect in the factory give none and change nothing.
    std::shared_ptr<AdjustmentLayer> createSharpenLayerWithLevel(unsigned level, std::size_t index, const SharpenValues& values);

    // The output rectangle (of a render of `region` fitted to `size`) that changes when
    // `layerRect` (canvas pixels) of the layer changes; RectZero when nothing visible changes.
    _Rect<int> getResultImageUpdateRectForUpdateRectInLayer(const BaseLayer::Ptr& layer, const _Rect<int>& layerRect,
        const _Rect<float>& region, const _Size<int>& size) const;

private:
    void notifyUpdate();
    // Tells each image layer which layers are its children; m_mutex held.
    void linkChildLayers() const;

    mutable std::mutex m_mutex;
    std::vector<BaseLayer::Ptr> m_layers;
    CropDescription m_crop {};
    int m_orientation = 1;
    bool m_showHotPixels = false;
    bool m_showColdPixels = false;
    int m_overlayPixelsType = 0;
    std::weak_ptr<BaseLayer> m_showMaskLayer;
    UpdateCallback m_updateCallback;

    mutable std::mutex m_resultMutex;
    ImageDataRGBPtr m_lastResult;
    mutable ImageDataRGBPtr m_lastThumbnail;

    std::shared_ptr<RenderPipeline> m_pipeline;
};

} // namespace kord
