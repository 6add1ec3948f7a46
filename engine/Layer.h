#pragma once

// Layers of an image processor: one flat list read as a tree by level.

#include "engine/BlendModes.h"
#include "engine/Effect.h"
#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/ImageData.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kord {

enum class LayerKind : int { Image = 1,
    Adjustment = 2 };

// Density 0..100 scales the painted values; feather blurs them. The 10-90 % transition of a
// hard edge becomes feather / 1000 * a quarter of the mask's shorter side wide.
struct MaskSetting {
    float density = 100.f;
    float feather = 0.f;
    bool operator==(const MaskSetting&) const = default;
};

// What the brushes painted into a layer while density or feather were set: the mask shows
// `painted` with `setting` applied. Empty while the mask itself is the painting.
struct BrushStack {
    MaskImage::Ptr painted;
    MaskSetting setting {};
    bool isEmpty() const { return !painted; }
};

class BaseLayer {
public:
    using Ptr = std::shared_ptr<BaseLayer>;

    virtual ~BaseLayer() = default;

    LayerKind kind() const { return m_kind; }
    bool isImageLayer() const { return m_kind == LayerKind::Image; }
    bool isAdjustmentLayer() const { return m_kind == LayerKind::Adjustment; }

    unsigned level() const { return m_level; }
    void setLevel(unsigned level) { m_level = level; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    float opacity() const { return m_opacity; }
    void setOpacity(float opacity);
    float getEffectAmount() const { return m_effectAmount; }
    void setEffectAmount(float amount);
    BlendModeType blendMode() const { return m_blendMode; }
    void setBlendMode(BlendModeType mode);

    void setTag(const std::string& tag) { m_tags.insert(tag); }
    void removeTag(const std::string& tag) { m_tags.erase(tag); }
    bool isTagPresent(const std::string& tag) const { return m_tags.count(tag) != 0; }
    const std::set<std::string>& tags() const { return m_tags; }

    // Mask, at canvas resolution.
    bool isUseMask() const { return m_useMask; }
    void setUseMask(bool use) { m_useMask = use; }
    bool hasMask() const;
    MaskImage::Ptr mask() const;
    void setMask(const MaskImage& mask);
    void setMask(MaskImage::Ptr mask);
    // Answers false for an invalid size.
    bool createMaskWithSize(const _Size<int>& size, float fill);
    void removeMask();
    // Tells the layer its mask's pixels were changed in place (e.g. by a brush) inside rect
    // (empty: all).
    void setNeedReblend(bool need, const _Rect<int>& rect = RectZero);
    void resetMaskCache();
    // The mask under the current transform settings (finalSize pixels); none without a mask.
    MaskImage::Ptr workingMask() const;
    // The mask fitted into 500 x 500.
    MaskImage::Ptr maskPreview() const;
    MaskImage::Ptr maskPreviewForTransform(const ImageTransformSettings& settings) const;
    // Changed area since the last read (canvas pixels); reading resets it.
    _Rect<int> getWorkingMaskUpdateRect();
    _Rect<int> getMaskPreviewUpdateRect();
    // Kept by the brush controllers across strokes; replacing or removing the mask drops it.
    BrushStack brushStack() const;
    void setBrushStack(BrushStack stack);
    // Grows with every change of the mask.
    std::uint64_t maskRevision() const { return m_maskRevision.load(); }

    ImageTransformSettings transformSettings() const;
    void setTransformSettings(const ImageTransformSettings& settings);

    // A new layer with the same settings, mask and content (deep copy).
    virtual Ptr copy() const = 0;

    // Text that changes whenever the layer's contribution to a render may change.
    virtual std::string stateKey() const;

protected:
    explicit BaseLayer(LayerKind kind) : m_kind(kind) { }
    BaseLayer(const BaseLayer& other);
    BaseLayer& operator=(const BaseLayer&) = delete;
    void markMaskChanged(const _Rect<int>& rect);

    LayerKind m_kind;
    unsigned m_level = 0;
    bool m_enabled = true;
    float m_opacity = 1.f;
    float m_effectAmount = 1.f;
    BlendModeType m_blendMode = BlendModeType::Normal;
    std::set<std::string> m_tags;
    bool m_useMask = false;
    mutable std::mutex m_mutex;
    MaskImage::Ptr m_mask;
    BrushStack m_brushStack;
    std::atomic<std::uint64_t> m_maskRevision {0};
    _Rect<int> m_workingMaskUpdateRect {};
    _Rect<int> m_maskPreviewUpdateRect {};
    ImageTransformSettings m_transformSettings {};
};

class AdjustmentLayer : public BaseLayer {
public:
    using Ptr = std::shared_ptr<AdjustmentLayer>;

    explicit AdjustmentLayer(int flags = 0);

    std::size_t effectsCount() const { return m_effects.size(); }
    Effect::Ptr effectAtIndex(std::size_t index) const;
    // Index past the end appends.
    void insertEffectAtIndex(Effect::Ptr effect, std::size_t index);
    void addEffect(Effect::Ptr effect) { insertEffectAtIndex(std::move(effect), m_effects.size()); }
    bool removeEffect(const Effect::Ptr& effect);
    const std::vector<Effect::Ptr>& effects() const { return m_effects; }

    BaseLayer::Ptr copy() const override;
    std::string stateKey() const override;

private:
    AdjustmentLayer(const AdjustmentLayer& other);
    std::vector<Effect::Ptr> m_effects;
};

class ImageLayer : public BaseLayer {
public:
    using Ptr = std::shared_ptr<ImageLayer>;

    explicit ImageLayer(Image::Ptr image);
    explicit ImageLayer(const Image& image) : ImageLayer(std::make_shared<Image>(image)) { }

    Image::Ptr getSourceImage() const { return m_image; }
    void setSourceImage(Image::Ptr image);
    // 0 nothing, 3 complete (see Image::LoadState).
    std::uint32_t getLoadState() const { return m_image ? m_image->getLoadState() : Image::NotLoaded; }

    // The source image under the layer's transform settings (finalSize pixels; the whole
    // image when the settings name no output size).
    ImageDataRGBPtr getWorkingImage() const;
    // The same after the develop effect of the layer's develop layer (all its groups).
    ImageDataRGBPtr getWorkingImageWithRawDevelop() const;
    // The same after the develop effect's lens and transform groups only: the unedited
    // colours in the edited geometry, for comparisons.
    ImageDataRGBPtr getWorkingImageForCompare() const;
    // The same after the effects of the lens-correction layer.
    ImageDataRGBPtr getWorkingImageWithLensCorrection() const;
    // The first enabled adjustment layer among the layer's children that holds a lens
    // correction effect; none when there is none.
    std::shared_ptr<AdjustmentLayer> getLensCorrectionLayer() const;
    MaskImage::Ptr processWorkingMask() const { return workingMask(); }

    // The full-size source after the develop effect of the layer's develop layer (all its
    // groups); the source itself without one.
    ImageDataRGBPtr developedSource() const;
    // The layers that follow this one in its processor with a greater level (kept weakly;
    // set by the processor whenever its list changes).
    void setChildLayers(std::vector<std::weak_ptr<BaseLayer>> children);

    BaseLayer::Ptr copy() const override;
    std::string stateKey() const override;

private:
    enum class Variant { Develop,
        Compare,
        Lens };
    ImageLayer(const ImageLayer& other);
    ImageDataRGBPtr workingImageOf(const ImageDataRGBPtr& full) const;
    std::vector<std::shared_ptr<AdjustmentLayer>> enabledChildren() const;
    // The source after the effects of one variant, cached for the last request.
    ImageDataRGBPtr variantSource(Variant variant) const;

    // The last variant made, given back when the memory manager cleans.
    class VariantCache;

    Image::Ptr m_image;
    mutable std::mutex m_childMutex;
    std::vector<std::weak_ptr<BaseLayer>> m_children;
    std::shared_ptr<VariantCache> m_variantCache;
};

// Renders `source` (canvas pixels) under settings: crop, roi, finalSize.
MaskImage::Ptr transformMask(const MaskImage& source, const ImageTransformSettings& settings, _Size<int> fallbackSize);

} // namespace kord
