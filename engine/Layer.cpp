/*
 * Holds the layers' mask state and turns masks and source images into output pixels. A mask change
 * goes through markMaskChanged, which bumps the revision and grows two rectangles that readers
 * fetch and reset. Rendering takes the stored settings, fills their gaps with completed and
 * applies the resulting affine map, in transformMask for masks and workingImageOf for pictures.
 * For the edited picture variants, variantSource first runs effects of the child adjustment layers
 * at full size and caches the last result.
 */
#include "engine/Layer.h"

#include "engine/MemoryManager.h"

#include "engine/effects/LensCorrection.h"
#include "engine/effects/ToneEffects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kord {

namespace {

// std::clamp returns NaN unchanged, so the setters filter with this first; either infinity takes
// the fallback as well.
float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The settings with their empty fields filled from the picture they describe.
ImageTransformSettings completed(ImageTransformSettings s, _Size<int> fallbackCanvas)
{
    // The order matters: the roi is derived from the crop or canvas, the final size from the roi.
    // With a canvas of 1000 x 800, a crop of 400 x 300 and the rest empty, the roi becomes {0, 0,
    // 400, 300} and the final size 400 x 300.
    if (s.canvasSize.isEmpty())
        s.canvasSize = fallbackCanvas;
    if (s.roi.isEmpty()) {
        _Size<int> picture = s.crop.isNone() ? s.canvasSize : s.crop.rect.size();
        s.roi = {0.f, 0.f, float(picture.width), float(picture.height)};
    }
    if (s.finalSize.isEmpty())
        s.finalSize = {int(std::lround(s.roi.width)), int(std::lround(s.roi.height))};
    return s;
}

} // namespace

// Returns null for an empty source or an unusable output size, otherwise a new image and never
// `source` itself.
MaskImage::Ptr transformMask(const MaskImage& source, const ImageTransformSettings& settings, _Size<int> fallbackSize)
{
    if (source.isEmpty())
        return nullptr;
    ImageTransformSettings s = completed(settings, fallbackSize.isEmpty() ? source.size() : fallbackSize);
    if (s.finalSize.isEmpty() || !MaskImage::isValidSize(s.finalSize.width, s.finalSize.height))
        return nullptr;
    // The explicit transform is dropped: the mask lies in canvas pixels, so only crop, roi and
    // final size move it.
    s.setTransform(std::nullopt);
    AffineTransform m = s.sourceToOutputTransform();
    if (m.isIdentity() && s.finalSize == source.size())
        return std::make_shared<MaskImage>(source);
    auto out = MaskImage::create(s.finalSize, 0.f);
    if (!out)
        return nullptr;
    // Shrinking: average first so that thin strokes do not vanish.
    float scale = std::sqrt(std::fabs(m.determinant()));
    // The root of the determinant is the mean linear scale: 4000 x 4000 into 500 x 500 gives 0.125
    // per axis, determinant 0.015625, scale 0.125, hence averaging. With b and c at zero the
    // output maps back to an upright source rectangle, which resize can take. If the inverse or
    // the resize fails, the plain sampling below takes over.
    if (scale < 0.5f && m.b == 0.f && m.c == 0.f) {
        auto inv = m.inverted();
        if (inv) {
            _Rect<float> src = inv->apply(_Rect<float>(0.f, 0.f, float(s.finalSize.width), float(s.finalSize.height)));
            auto r = source.resize(s.finalSize, src, true);
            if (r)
                return std::make_shared<MaskImage>(*r);
        }
    }
    source.copyAffineTransformedTo(*out, {}, m);
    return out;
}

// Clones the mask and the painted image, because mask pixels may be changed in place and a shared
// image would carry strokes from one layer to the other. The revision comes along, but both update
// rectangles start empty, so the copy reports no pending area.
BaseLayer::BaseLayer(const BaseLayer& o)
    : m_kind(o.m_kind), m_level(o.m_level), m_enabled(o.m_enabled), m_opacity(o.m_opacity),
      m_effectAmount(o.m_effectAmount), m_blendMode(o.m_blendMode), m_tags(o.m_tags), m_useMask(o.m_useMask)
{
    std::lock_guard lock(o.m_mutex);
    if (o.m_mask)
        m_mask = std::make_shared<MaskImage>(*o.m_mask);
    if (o.m_brushStack.painted)
        m_brushStack = {std::make_shared<MaskImage>(*o.m_brushStack.painted), o.m_brushStack.setting};
    m_maskRevision = o.m_maskRevision.load();
    m_transformSettings = o.m_transformSettings;
}

void BaseLayer::setOpacity(float opacity) { m_opacity = std::clamp(finiteOr(opacity, 1.f), 0.f, 1.f); }
void BaseLayer::setEffectAmount(float amount) { m_effectAmount = std::clamp(finiteOr(amount, 1.f), 0.f, 1.f); }

void BaseLayer::setBlendMode(BlendModeType mode)
{
    int v = int(mode);
    m_blendMode = (v >= 0 && v < kBlendModeCount) ? mode : BlendModeType::Normal;
}

bool BaseLayer::hasMask() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_mask);
}

// Hands out the shared mask, not a copy: a caller that writes its pixels has to report that
// through setNeedReblend.
MaskImage::Ptr BaseLayer::mask() const
{
    std::lock_guard lock(m_mutex);
    return m_mask;
}

void BaseLayer::setMask(const MaskImage& mask)
{
    setMask(mask.isEmpty() ? nullptr : std::make_shared<MaskImage>(mask));
}

// Keeps the given image without copying it; null or empty removes the mask.
void BaseLayer::setMask(MaskImage::Ptr mask)
{
    _Rect<int> rect;
    {
        std::lock_guard lock(m_mutex);
        // The changed area joins the old and new extents, since places that only the old mask
        // covered need redrawing too.
        if (m_mask)
            rect = m_mask->rect();
        m_mask = (mask && !mask->isEmpty()) ? std::move(mask) : nullptr;
        m_brushStack = {};
        if (m_mask)
            rect = rect.united(m_mask->rect());
    }
    // Called after the scope above has released m_mutex: markMaskChanged locks it again, and
    // std::mutex is not recursive.
    markMaskChanged(rect);
}

bool BaseLayer::createMaskWithSize(const _Size<int>& size, float fill)
{
    // On failure the method returns before setMask, so the previous mask and brush stack survive.
    auto m = MaskImage::create(size, std::clamp(finiteOr(fill, 0.f), 0.f, 1.f));
    if (!m)
        return false;
    setMask(m);
    return true;
}

void BaseLayer::removeMask() { setMask(MaskImage::Ptr {}); }

BrushStack BaseLayer::brushStack() const
{
    std::lock_guard lock(m_mutex);
    return m_brushStack;
}

void BaseLayer::setBrushStack(BrushStack stack)
{
    std::lock_guard lock(m_mutex);
    m_brushStack = (stack.painted && !stack.painted->isEmpty()) ? std::move(stack) : BrushStack {};
}

// Passing false does nothing and does not withdraw an earlier request.
void BaseLayer::setNeedReblend(bool need, const _Rect<int>& rect)
{
    if (!need)
        return;
    auto m = mask();
    markMaskChanged(rect.isEmpty() && m ? m->rect() : rect);
}

void BaseLayer::resetMaskCache() { setNeedReblend(true); }

// The caller must not hold m_mutex. Two rectangles gather the same changes because the working
// mask and the preview are read separately, and each read resets only its own.
void BaseLayer::markMaskChanged(const _Rect<int>& rect)
{
    std::lock_guard lock(m_mutex);
    ++m_maskRevision;
    m_workingMaskUpdateRect = m_workingMaskUpdateRect.united(rect);
    m_maskPreviewUpdateRect = m_maskPreviewUpdateRect.united(rect);
}

MaskImage::Ptr BaseLayer::workingMask() const
{
    // The local pointer keeps the mask alive while it is transformed outside the lock, even if
    // another thread replaces it.
    auto m = mask();
    if (!m)
        return nullptr;
    return transformMask(*m, transformSettings(), m->size());
}

MaskImage::Ptr BaseLayer::maskPreview() const
{
    auto m = mask();
    if (!m)
        return nullptr;
    // The cap of 1 prevents enlarging: 4000 x 3000 gives 0.125 and so 500 x 375, while 300 x 200
    // keeps its size. For 4000 x 2 the height rounds to 0 and is lifted to 1.
    float s = std::min(1.f, std::min(500.f / m->width(), 500.f / m->height()));
    ImageTransformSettings settings;
    settings.canvasSize = m->size();
    settings.finalSize = {std::max(1, int(std::lround(m->width() * s))), std::max(1, int(std::lround(m->height() * s)))};
    return transformMask(*m, settings, m->size());
}

MaskImage::Ptr BaseLayer::maskPreviewForTransform(const ImageTransformSettings& settings) const
{
    auto m = mask();
    if (!m)
        return nullptr;
    return transformMask(*m, settings, m->size());
}

_Rect<int> BaseLayer::getWorkingMaskUpdateRect()
{
    std::lock_guard lock(m_mutex);
    // Read and reset happen under one lock, so a change marked by another thread lands either in
    // this result or in the next.
    return std::exchange(m_workingMaskUpdateRect, RectZero);
}

_Rect<int> BaseLayer::getMaskPreviewUpdateRect()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_maskPreviewUpdateRect, RectZero);
}

ImageTransformSettings BaseLayer::transformSettings() const
{
    std::lock_guard lock(m_mutex);
    return m_transformSettings;
}

void BaseLayer::setTransformSettings(const ImageTransformSettings& settings)
{
    std::lock_guard lock(m_mutex);
    m_transformSettings = settings;
}

// Floats are printed with %a, which is exact: opacity 0.5 becomes 0x1p-1. The mask enters by
// address, for a replaced image, and by revision, for pixels changed in place. While the mask is
// unused both are zero, so mask edits leave the key alone.
std::string BaseLayer::stateKey() const
{
    char buf[160];
    auto m = mask();
    const bool masked = m_useMask && m;
    std::snprintf(buf, sizeof buf, "k%d l%u e%d o%a a%a b%d m%d:%p:%llu", int(m_kind), m_level, int(m_enabled),
        double(m_opacity), double(m_effectAmount), int(m_blendMode), int(masked),
        masked ? static_cast<const void*>(m.get()) : nullptr, masked ? (unsigned long long)m_maskRevision.load() : 0ull);
    std::string key = buf;
    auto t = transformSettings();
    if (t.transform) {
        std::snprintf(buf, sizeof buf, " t%a,%a,%a,%a,%a,%a", double(t.transform->a), double(t.transform->b),
            double(t.transform->c), double(t.transform->d), double(t.transform->tx), double(t.transform->ty));
        key += buf;
    }
    return key;
}

// Adjustment layer -------------------------------------------------------------------------

AdjustmentLayer::AdjustmentLayer(int) : BaseLayer(LayerKind::Adjustment) { }

// Effects are copied one by one, so that the two layers do not share effect objects; a null entry
// is kept to preserve the indexes.
AdjustmentLayer::AdjustmentLayer(const AdjustmentLayer& o) : BaseLayer(o)
{
    for (const auto& e : o.m_effects)
        m_effects.push_back(e ? e->copy() : nullptr);
}

Effect::Ptr AdjustmentLayer::effectAtIndex(std::size_t index) const
{
    return index < m_effects.size() ? m_effects[index] : nullptr;
}

void AdjustmentLayer::insertEffectAtIndex(Effect::Ptr effect, std::size_t index)
{
    if (!effect)
        return;
    m_effects.insert(m_effects.begin() + std::min(index, m_effects.size()), std::move(effect));
}

bool AdjustmentLayer::removeEffect(const Effect::Ptr& effect)
{
    // Compares pointers, not settings: an equal copy of the effect is not found.
    auto it = std::find(m_effects.begin(), m_effects.end(), effect);
    if (it == m_effects.end())
        return false;
    m_effects.erase(it);
    return true;
}

BaseLayer::Ptr AdjustmentLayer::copy() const
{
    // Plain new, because std::make_shared cannot reach the private copy constructor.
    return std::shared_ptr<AdjustmentLayer>(new AdjustmentLayer(*this));
}

std::string AdjustmentLayer::stateKey() const
{
    std::string key = BaseLayer::stateKey();
    for (const auto& e : m_effects)
        if (e)
            key += " [" + e->stateKey() + "]";
    return key;
}

// Image layer ------------------------------------------------------------------------------

class ImageLayer::VariantCache : public CacheHolder {
public:
    // The manager keeps its holders weakly and needs an existing shared_ptr for that, so
    // registration happens here and not in a constructor.
    static std::shared_ptr<VariantCache> create()
    {
        auto cache = std::make_shared<VariantCache>();
        MemoryManager::instance().registerHolder(cache);
        return cache;
    }
    // There is a single entry, so alternating between two variants renders again each time.
    ImageDataRGBPtr find(const std::string& key) const
    {
        std::lock_guard lock(m_mutex);
        return m_image && m_key == key ? m_image : nullptr;
    }
    void store(std::string key, ImageDataRGBPtr image)
    {
        std::lock_guard lock(m_mutex);
        m_key = std::move(key);
        m_image = std::move(image);
    }
    std::size_t cachedBytes() const override
    {
        std::lock_guard lock(m_mutex);
        return m_image ? m_image->pixelCount() * sizeof(PixelRGBf) : 0;
    }
    // A single image cannot shrink, so it goes whole once it exceeds keepBytes. Callers that still
    // hold it keep its pixels alive.
    void trimCache(std::size_t keepBytes) override
    {
        std::lock_guard lock(m_mutex);
        if (m_image && m_image->pixelCount() * sizeof(PixelRGBf) > keepBytes) {
            m_image.reset();
            m_key.clear();
        }
    }

private:
    mutable std::mutex m_mutex;
    std::string m_key;
    ImageDataRGBPtr m_image;
};

ImageLayer::ImageLayer(Image::Ptr image)
    : BaseLayer(LayerKind::Image), m_image(std::move(image)), m_variantCache(VariantCache::create())
{
    if (m_image)
        m_transformSettings.canvasSize = m_image->size();
}

// Shares the source image but gets its own cache, and has no children until setChildLayers is
// called.
ImageLayer::ImageLayer(const ImageLayer& o) : BaseLayer(o), m_image(o.m_image), m_variantCache(VariantCache::create()) { }

void ImageLayer::setSourceImage(Image::Ptr image)
{
    m_image = std::move(image);
}

ImageDataRGBPtr ImageLayer::getWorkingImage() const
{
    return workingImageOf(m_image && !m_image->isEmpty() ? m_image->imageData() : nullptr);
}

ImageDataRGBPtr ImageLayer::getWorkingImageWithRawDevelop() const
{
    return workingImageOf(variantSource(Variant::Develop));
}

ImageDataRGBPtr ImageLayer::getWorkingImageForCompare() const
{
    return workingImageOf(variantSource(Variant::Compare));
}

ImageDataRGBPtr ImageLayer::getWorkingImageWithLensCorrection() const
{
    return workingImageOf(variantSource(Variant::Lens));
}

ImageDataRGBPtr ImageLayer::developedSource() const
{
    return variantSource(Variant::Develop);
}

void ImageLayer::setChildLayers(std::vector<std::weak_ptr<BaseLayer>> children)
{
    std::lock_guard lock(m_childMutex);
    m_children = std::move(children);
}

// Turns the weak references into strong ones, so the layers outlive the lock and destroyed ones
// are skipped. The result keeps the order given to setChildLayers, on which the first-match
// searches rely.
std::vector<std::shared_ptr<AdjustmentLayer>> ImageLayer::enabledChildren() const
{
    std::vector<std::shared_ptr<AdjustmentLayer>> out;
    std::lock_guard lock(m_childMutex);
    for (const auto& weak : m_children)
        if (auto layer = weak.lock(); layer && layer->isAdjustmentLayer() && layer->isEnabled())
            out.push_back(std::static_pointer_cast<AdjustmentLayer>(layer));
    return out;
}

std::shared_ptr<AdjustmentLayer> ImageLayer::getLensCorrectionLayer() const
{
    for (const auto& layer : enabledChildren())
        for (const auto& effect : layer->effects())
            if (effect && effect->id() == LensCorrectionEffectID)
                return layer;
    return nullptr;
}

// Picks the effects of the variant, then tries the cache, then renders. Returns the source itself
// when no effect has anything to do, and null when there is no image or a render fails or throws.
ImageDataRGBPtr ImageLayer::variantSource(Variant variant) const
{
    if (!m_image || m_image->isEmpty())
        return nullptr;
    auto source = m_image->imageData();
    if (!source)
        return nullptr;
    // The effects of the variant, in order.
    std::vector<Effect::Ptr> effects;
    if (variant == Variant::Lens) {
        if (auto lens = getLensCorrectionLayer())
            for (const auto& e : lens->effects())
                if (e)
                    effects.push_back(e);
    } else {
        for (const auto& layer : enabledChildren()) {
            for (const auto& e : layer->effects()) {
                auto develop = std::dynamic_pointer_cast<DevelopEffect>(e);
                // Only the first develop effect counts, even if it is an identity: the search ends
                // before identities are removed.
                if (!develop || !effects.empty())
                    continue;
                if (variant == Variant::Compare) {
                    // Only the geometry: the adjust group back at its defaults.
                    auto geometry = develop->copy();
                    // The copy is edited, so the layer's own effect keeps its adjustments. If
                    // groups[1] had first 3 and count 4, parameters 3 to 6 would go back to their
                    // defaults and the rest would stay.
                    auto params = geometry->getCurrentParameters();
                    const auto groups = develop->groups();
                    for (int i = groups[1].first; i < groups[1].first + groups[1].count; ++i)
                        params[std::size_t(i)].setValue(params[std::size_t(i)].defaultValue());
                    geometry->setParameters(params);
                    effects.push_back(geometry);
                } else {
                    effects.push_back(develop);
                }
            }
            if (!effects.empty())
                break;
        }
    }
    // Identities go before the key is built, so neither a render nor the cache entry is spent on
    // them.
    std::erase_if(effects, [](const Effect::Ptr& e) { return e->isIdentity(); });
    if (effects.empty())
        return source;

    char buf[40];
    std::snprintf(buf, sizeof buf, "%d %p|", int(variant), static_cast<const void*>(source.get()));
    std::string key = buf;
    for (const auto& e : effects)
        key += e->stateKey() + "|";
    if (auto cached = m_variantCache->find(key))
        return cached;
    const EffectRenderContext context {1.f, source->size(), nullptr};
    ImageDataRGBPtr current = source;
    try {
        // Each effect gets the previous output as input and a fresh image as target, since the
        // source may be shared. The early returns skip the store, so a failed result is not
        // cached.
        for (const auto& e : effects) {
            auto out = ImageDataRGB::create(current->width(), current->height(), current->colorProfileType());
            if (!out || !e->render(*current, current->rect(), *out, current->rect(), context))
                return nullptr;
            current = std::move(out);
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    m_variantCache->store(std::move(key), current);
    return current;
}

// `full` is non-null only when m_image is set, which makes the uses of m_image below valid.
// Without transform, roi, final size and crop the picture comes back shared, not copied.
ImageDataRGBPtr ImageLayer::workingImageOf(const ImageDataRGBPtr& full) const
{
    if (!full || full->isEmpty())
        return nullptr;
    auto t = transformSettings();
    if (!t.isValid())
        return nullptr;
    if (!t.transform && t.roi.isEmpty() && t.finalSize.isEmpty() && t.crop.isNone())
        return full;
    ImageTransformSettings s = completed(t, t.transform ? t.canvasSize : m_image->size());
    if (s.canvasSize.isEmpty())
        s = completed(t, m_image->size());
    // The black fill remains wherever the mapped picture does not cover the output.
    auto out = ImageDataRGB::create(s.finalSize.width, s.finalSize.height, full->colorProfileType(), PixelRGBf {0.f, 0.f, 0.f});
    if (!out)
        return nullptr;
    full->copyAffineTransformedTo(*out, {}, s.sourceToOutputTransform());
    return out;
}

BaseLayer::Ptr ImageLayer::copy() const
{
    return std::shared_ptr<ImageLayer>(new ImageLayer(*this));
}

std::string ImageLayer::stateKey() const
{
    char buf[48];
    std::snprintf(buf, sizeof buf, " img%p", static_cast<const void*>(m_image ? m_image->source().get() : nullptr));
    return BaseLayer::stateKey() + buf;
}

} // namespace kord
