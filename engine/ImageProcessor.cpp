/*
 * Keeps an editable stack of layers as a flat list whose levels encode a tree, and turns it into
 * pictures through a RenderPipeline. One mutex guards the stack, crop and display switches,
 * another the last result and its thumbnail. Renders work on a snapshot of the list taken under
 * the first mutex and run with it released. Neither mutex is recursive, so a method that locks
 * must not be called while the same lock is held. A caller edits the stack, calls startProcessing,
 * then reads getLastResult; the clone-and-stamp and luminosity helpers take the same path and so
 * replace the last result.
 */
#include "engine/ImageProcessor.h"

#include "engine/Log.h"
#include "engine/Region.h"
#include "engine/RenderPipeline.h"
#include "engine/effects/DetailEffects.h"
#include "engine/masks/BrushController.h"
#include "engine/masks/LuminosityMask.h"
#include "engine/retouch/CloneAndStampController.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kord {

namespace {

// End of the block of `index`: the first following layer that is not deeper.
std::size_t blockEnd(const std::vector<BaseLayer::Ptr>& layers, std::size_t index)
{
    // With levels 0, 1, 2, 2, 1 the block of index 1 ends at 4: the two layers of level 2 belong
    // to it, the next layer of level 1 does not. `index` must be valid, as it is not checked here.
    const unsigned level = layers[index]->level();
    std::size_t end = index + 1;
    while (end < layers.size() && layers[end]->level() > level)
        ++end;
    return end;
}

ImageDataRGBPtr fitted(const ImageDataRGBPtr& image, int side)
{
    if (!image || image->isEmpty())
        return nullptr;
    // The scale is capped at 1, so a small image is copied, not enlarged. For 4000 x 3000 and side
    // 256 the scale is min(0.064, 0.0853) = 0.064, which gives 256 x 192. The lower bound of 1
    // keeps a very narrow image from rounding to a zero side.
    float s = std::min(1.f, std::min(float(side) / image->width(), float(side) / image->height()));
    _Size<int> size {std::max(1, int(std::lround(image->width() * s))), std::max(1, int(std::lround(image->height() * s)))};
    if (size == image->size())
        return image->copy();
    return image->resize(size, {}, true);
}

// Carries over what does not depend on the kind of layer, so that a converted layer keeps its
// level, and with it its place in the tree, as well as its blending and mask. A source without a
// mask leaves the mask of `to` untouched.
void copyCommonSettings(const BaseLayer& from, BaseLayer& to)
{
    to.setLevel(from.level());
    to.setEnabled(from.isEnabled());
    to.setOpacity(from.opacity());
    to.setEffectAmount(from.getEffectAmount());
    to.setBlendMode(from.blendMode());
    for (const auto& tag : from.tags())
        to.setTag(tag);
    to.setUseMask(from.isUseMask());
    if (auto m = from.mask())
        to.setMask(*m);
    to.setTransformSettings(from.transformSettings());
}

} // namespace

ImageProcessor::ImageProcessor() : m_pipeline(RenderPipeline::create()) { }

// The copy gets a pipeline of its own and does not take over the update callback, so changes to it
// are not reported to the listener of the original.
ImageProcessor::ImageProcessor(const ImageProcessor& other) : m_pipeline(RenderPipeline::create())
{
    std::lock_guard lock(other.m_mutex);
    for (const auto& layer : other.m_layers)
        m_layers.push_back(layer->copy());
    m_crop = other.m_crop;
    m_orientation = other.m_orientation;
    m_showHotPixels = other.m_showHotPixels;
    m_showColdPixels = other.m_showColdPixels;
    m_overlayPixelsType = other.m_overlayPixelsType;
    // The shown mask layer must be the copied one, not the layer of `other`. Both lists have the
    // same order, so the position in one finds the counterpart in the other.
    if (auto shown = other.m_showMaskLayer.lock()) {
        for (std::size_t i = 0; i < other.m_layers.size(); ++i)
            if (other.m_layers[i] == shown)
                m_showMaskLayer = m_layers[i];
    }
    // Runs once the list is complete, so that the links name the new copies. The own mutex is not
    // needed here because no other thread can know the object yet.
    linkChildLayers();
}

void ImageProcessor::linkChildLayers() const
{
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        if (!m_layers[i]->isImageLayer())
            continue;
        // The range covers the whole block, not just the next level: with levels 0, 1, 2 the layer
        // at index 0 gets both others. The links are weak, so ownership stays with the list, and
        // they go stale when the list or a level changes.
        std::vector<std::weak_ptr<BaseLayer>> children(m_layers.begin() + std::ptrdiff_t(i) + 1,
            m_layers.begin() + std::ptrdiff_t(blockEnd(m_layers, i)));
        std::static_pointer_cast<ImageLayer>(m_layers[i])->setChildLayers(std::move(children));
    }
}

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::setUpdateCallback(UpdateCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_updateCallback = std::move(callback);
}

void ImageProcessor::notifyUpdate()
{
    // The callback is copied under the lock and called after it is released, so it may call back
    // into this object without a deadlock.
    UpdateCallback callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_updateCallback;
    }
    if (callback)
        callback();
}

std::size_t ImageProcessor::getLayersCount() const
{
    std::lock_guard lock(m_mutex);
    return m_layers.size();
}

BaseLayer::Ptr ImageProcessor::layerAtIndex(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    return index < m_layers.size() ? m_layers[index] : nullptr;
}

std::ptrdiff_t ImageProcessor::layerIndex(const BaseLayer::Ptr& layer) const
{
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_layers.begin(), m_layers.end(), layer);
    return (!layer || it == m_layers.end()) ? -1 : std::ptrdiff_t(it - m_layers.begin());
}

bool ImageProcessor::addLayer(BaseLayer::Ptr layer, std::size_t index)
{
    bool newPicture = false;
    {
        std::lock_guard lock(m_mutex);
        if (!layer || std::find(m_layers.begin(), m_layers.end(), layer) != m_layers.end())
            return false;
        // The clamp turns SIZE_MAX into an append. On an empty list this yields 0, so the first
        // layer added counts as a new picture whatever index was asked for.
        index = std::min(index, m_layers.size());
        m_layers.insert(m_layers.begin() + index, std::move(layer));
        linkChildLayers();
        newPicture = index == 0;
    }
    // Notified after the inner scope has ended, because notifyUpdate takes m_mutex itself.
    if (newPicture)
        notifyUpdate();
    return true;
}

bool ImageProcessor::removeLayer(const BaseLayer::Ptr& layer)
{
    bool newPicture = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_layers.begin(), m_layers.end(), layer);
        if (!layer || it == m_layers.end())
            return false;
        newPicture = it == m_layers.begin();
        // Takes out this one entry, unlike moveLayer, which carries the whole block. The child
        // links are then rebuilt from the levels that remain.
        m_layers.erase(it);
        linkChildLayers();
        if (m_showMaskLayer.lock() == layer)
            m_showMaskLayer.reset();
    }
    if (newPicture)
        notifyUpdate();
    return true;
}

bool ImageProcessor::moveLayer(const BaseLayer::Ptr& layer, std::size_t toIndex)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_layers.begin(), m_layers.end(), layer);
    if (!layer || it == m_layers.end() || m_layers.empty())
        return false;
    const std::size_t from = std::size_t(it - m_layers.begin());
    // An index past the end means the last layer. The list is known not to be empty here, so the
    // subtraction cannot wrap.
    toIndex = std::min(toIndex, m_layers.size() - 1);
    const std::size_t end = blockEnd(m_layers, from);
    if (toIndex == from)
        return true;
    if (toIndex > from && toIndex < end)
        return false; // into its own block
    // The block is saved before the erase, which would otherwise drop the list's references to
    // these layers.
    std::vector<BaseLayer::Ptr> block(m_layers.begin() + from, m_layers.begin() + end);
    std::size_t insertAt;
    if (toIndex < from) {
        insertAt = toIndex;
        m_layers.erase(m_layers.begin() + from, m_layers.begin() + end);
    } else {
        // `toIndex` refers to the list before the erase, so the end of the target block is taken
        // first and then shifted down by the size of the moved block. With P, A, B, C, D at levels
        // 0, 1, 1, 2, 1, moving A to index 2 finds the end of B's block at 4 and inserts at 4 - 1
        // = 3: P, B, C, A, D.
        const std::size_t targetEnd = blockEnd(m_layers, toIndex);
        m_layers.erase(m_layers.begin() + from, m_layers.begin() + end);
        insertAt = targetEnd - block.size();
    }
    m_layers.insert(m_layers.begin() + insertAt, block.begin(), block.end());
    linkChildLayers();
    return true;
}

// Replaces the list entry with a new object, so a pointer to the former layer is no longer found
// by layerIndex. Callers go on with the returned layer, or get null for an index past the end.
std::shared_ptr<ImageLayer> ImageProcessor::convertLayerAtIndexToImageLayer(std::size_t index, const Image& image)
{
    std::shared_ptr<ImageLayer> layer;
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_layers.size())
            return nullptr;
        layer = std::make_shared<ImageLayer>(image);
        copyCommonSettings(*m_layers[index], *layer);
        // A canvas size carried over from the former layer is kept; an empty one is filled with
        // the size of the new image.
        auto settings = layer->transformSettings();
        if (settings.canvasSize.isEmpty())
            settings.canvasSize = image.size();
        layer->setTransformSettings(settings);
        m_layers[index] = layer;
        linkChildLayers();
    }
    if (index == 0)
        notifyUpdate();
    return layer;
}

std::shared_ptr<AdjustmentLayer> ImageProcessor::convertLayerAtIndexToAdjustmentLayer(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    if (index >= m_layers.size())
        return nullptr;
    auto layer = std::make_shared<AdjustmentLayer>(0);
    copyCommonSettings(*m_layers[index], *layer);
    auto settings = layer->transformSettings();
    // Only the placement transform is dropped; the other transform settings copied from the former
    // layer stay.
    settings.setTransform(std::nullopt);
    layer->setTransformSettings(settings);
    m_layers[index] = layer;
    linkChildLayers();
    return layer;
}

// Locks m_mutex itself, so it must be called outside any block that holds it. The size is zero
// also when the bottom layer is not an image layer or has no source image, and callers use that as
// the sign that there is nothing to render.
_Size<int> ImageProcessor::canvasSize() const
{
    std::lock_guard lock(m_mutex);
    if (m_layers.empty() || !m_layers[0]->isImageLayer())
        return SizeZero;
    auto image = std::static_pointer_cast<ImageLayer>(m_layers[0])->getSourceImage();
    return image ? image->size() : SizeZero;
}

CropDescription ImageProcessor::getCropDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_crop;
}

void ImageProcessor::setCropDescription(const CropDescription& crop)
{
    std::lock_guard lock(m_mutex);
    // An empty rectangle or a NaN or infinite angle is stored as no crop, so such values do not
    // reach the render geometry.
    m_crop = (crop.rect.isEmpty() || !std::isfinite(crop.angle)) ? CropDescriptionNone : crop;
}

int ImageProcessor::orientation() const
{
    std::lock_guard lock(m_mutex);
    return m_orientation;
}

void ImageProcessor::setOrientation(int orientation)
{
    if (orientation < 1 || orientation > 8)
        return;
    std::lock_guard lock(m_mutex);
    m_orientation = orientation;
}

bool ImageProcessor::getShowHotPixels() const
{
    std::lock_guard lock(m_mutex);
    return m_showHotPixels;
}
void ImageProcessor::setShowHotPixels(bool show)
{
    std::lock_guard lock(m_mutex);
    m_showHotPixels = show;
}
bool ImageProcessor::getShowColdPixels() const
{
    std::lock_guard lock(m_mutex);
    return m_showColdPixels;
}
void ImageProcessor::setShowColdPixels(bool show)
{
    std::lock_guard lock(m_mutex);
    m_showColdPixels = show;
}
int ImageProcessor::getOverlayPixelsType() const
{
    std::lock_guard lock(m_mutex);
    return m_overlayPixelsType;
}

void ImageProcessor::setOverlayPixelsType(int type)
{
    std::lock_guard lock(m_mutex);
    // Unknown types become 0, which restricts neither overlay: the hot and cold switches alone
    // then decide.
    m_overlayPixelsType = (type == 1 || type == 2) ? type : 0;
}

BaseLayer::Ptr ImageProcessor::getShowMaskLayer() const
{
    std::lock_guard lock(m_mutex);
    return m_showMaskLayer.lock();
}

void ImageProcessor::setShowMaskLayer(BaseLayer::Ptr layer)
{
    std::lock_guard lock(m_mutex);
    // Held weakly and not checked against the list. Once the layer is gone, the getter and the
    // render see null.
    m_showMaskLayer = layer;
}

// Works in a fixed order: snapshot the state, discard the old result, render upright, draw the
// overlays, turn, publish. Each early return after the discard leaves getLastResult null, which
// tells callers that no picture came out.
void ImageProcessor::startProcessing(const ImageProcessorSettings& settings)
{
    RenderRequest request;
    bool hot, cold;
    int overlayType, orientation;
    BaseLayer::Ptr maskLayer;
    {
        std::lock_guard lock(m_mutex);
        linkChildLayers(); // levels may have changed since the list did
        // Copies the pointers, not the layers: the list may change during the render and the
        // layers stay alive, but edits to a layer itself are still shared.
        request.layers = m_layers;
        request.crop = settings.applyCrop ? m_crop : CropDescriptionNone;
        hot = m_showHotPixels;
        cold = m_showColdPixels;
        overlayType = m_overlayPixelsType;
        orientation = m_orientation;
        maskLayer = m_showMaskLayer.lock();
    }
    {
        // The thumbnail goes together with the result it was made from. A thumbnail request during
        // the render finds no result and so builds nothing.
        std::lock_guard lock(m_resultMutex);
        m_lastResult.reset();
        m_lastThumbnail.reset();
    }
    // A raw pointer is enough because `settings` keeps the flag alive for the whole call.
    const InterruptionFlag* flag = settings.interruptionFlag.get();
    request.flag = flag;
    request.useCache = settings.useCache && !settings.exportMode;
    request.quickPreview = settings.quickPreview;
    request.roi = settings.roi;

    // The fit box bounds the turned output; the render itself is upright.
    const _Size<int> canvas = canvasSize();
    if (canvas.isEmpty())
        return;
    // The region is measured within the cropped picture, so it is clipped to the crop's size when
    // there is one. A region wholly outside leaves nothing to render.
    const _Size<int> picture = request.crop.isNone() ? canvas : request.crop.rect.size();
    _Rect<float> roi = settings.roi.isEmpty() ? _Rect<float>(0.f, 0.f, float(picture.width), float(picture.height))
                                              : settings.roi.intersected({0.f, 0.f, float(picture.width), float(picture.height)});
    if (roi.isEmpty())
        return;
    // EXIF orientations 5 to 8 exchange width and height; 1 to 4 keep them.
    const bool swapped = orientation > 4;
    if (settings.fitWidth > 0 && settings.fitHeight > 0) {
        // The sides are swapped for the fit and swapped back for the request. A 4000 x 3000
        // picture with orientation 6 in a 1000 x 1000 box is fitted as 3000 x 4000: the scale is
        // 0.25, the turned output 750 x 1000, and so the upright render 1000 x 750. The scale is
        // not capped, so a small region is enlarged to the box.
        float w = swapped ? roi.height : roi.width, h = swapped ? roi.width : roi.height;
        float s = std::min(settings.fitWidth / w, settings.fitHeight / h);
        int ow = std::max(1, int(std::lround(w * s))), oh = std::max(1, int(std::lround(h * s)));
        ow = std::min(ow, settings.fitWidth);
        oh = std::min(oh, settings.fitHeight);
        request.outputSize = swapped ? _Size<int> {oh, ow} : _Size<int> {ow, oh};
    }

    ImageDataRGBPtr result;
    try {
        result = m_pipeline->render(request);
        if (!result || isInterrupted(flag))
            return;
        // Overlays on the upright picture.
        if (maskLayer && maskLayer->mask()) {
            ImageTransformSettings t;
            t.canvasSize = canvas;
            t.crop = request.crop;
            t.roi = roi;
            t.finalSize = result->size();
            // The mask goes through the same crop, region and final size as the picture, so that
            // the two match pixel by pixel. If the sizes still differ the tint is skipped, since
            // the loop below indexes both with the same coordinates.
            auto overlay = transformMask(*maskLayer->mask(), t, canvas);
            if (overlay && overlay->size() == result->size()) {
                parallelRows(result->height(), [&](int y0, int y1) {
                    for (int y = y0; y < y1; ++y) {
                        PixelRGBf* p = result->row(y);
                        const float* m = overlay->row(y);
                        for (int x = 0; x < result->width(); ++x) {
                            // Half strength keeps the picture visible under the red tint. Where
                            // the mask is 1, a pixel of 0.2, 0.4, 0.6 becomes 0.6, 0.2, 0.3; where
                            // it is 0, the pixel is unchanged.
                            float a = 0.5f * m[x];
                            p[x] = {p[x].r + (1.f - p[x].r) * a, p[x].g * (1.f - a), p[x].b * (1.f - a)};
                        }
                    }
                });
            }
        }
        // Both the switch and the type must agree: type 1 suppresses the cold marks, type 2 the
        // hot ones.
        const bool showHot = hot && overlayType != 2, showCold = cold && overlayType != 1;
        if (showHot || showCold) {
            parallelRows(result->height(), [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    PixelRGBf* p = result->row(y);
                    for (int x = 0; x < result->width(); ++x) {
                        // One channel at the limit is enough to mark a pixel. Hot is tested first,
                        // so a pixel such as 1, 0, 0.5, which meets both tests, turns red when
                        // both overlays are on.
                        if (showHot && std::max({p[x].r, p[x].g, p[x].b}) >= 1.f)
                            p[x] = {1.f, 0.f, 0.f};
                        else if (showCold && std::min({p[x].r, p[x].g, p[x].b}) <= 0.f)
                            p[x] = {0.f, 0.f, 1.f};
                    }
                }
            });
        }
        // Turning comes last because the overlays above are laid out in upright coordinates.
        if (orientation != 1) {
            const int w = result->width(), h = result->height();
            auto turned = allocateImage({swapped ? h : w, swapped ? w : h}, result->colorProfileType());
            result->copyAffineTransformedTo(*turned, {}, ImageTransformSettings::transformForOrientation(orientation, float(w), float(h)));
            result = turned;
        }
    } catch (const RenderInterrupted&) {
        // The old result was dropped before the render, so returning here is enough to leave none.
        return;
    } catch (const std::bad_alloc&) {
        KORD_LOG("out of memory while rendering");
        // Gives the cached memory back, so that a later render has more room. Other exceptions
        // from the render pass on to the caller.
        m_pipeline->trimCache(0);
        return;
    }
    // An interruption may also arrive during the overlays or the turn; such a picture is not
    // published.
    if (isInterrupted(flag))
        return;
    std::lock_guard lock(m_resultMutex);
    m_lastResult = result;
}

ImageDataRGBPtr ImageProcessor::getLastResult() const
{
    std::lock_guard lock(m_resultMutex);
    return m_lastResult;
}

MaskImage::Ptr ImageProcessor::imageLayersProcessMask() const
{
    std::vector<BaseLayer::Ptr> layers;
    {
        std::lock_guard lock(m_mutex);
        layers = m_layers;
    }
    MaskImage::Ptr result;
    for (const auto& layer : layers) {
        auto image = std::dynamic_pointer_cast<ImageLayer>(layer);
        if (!image)
            continue;
        auto mask = image->processWorkingMask();
        if (!mask)
            continue;
        // The first mask is copied because the union writes into its target, which must not be a
        // mask that belongs to a layer.
        if (!result)
            result = std::make_shared<MaskImage>(*mask);
        else
            result->unionWithMask(*mask);
    }
    return result;
}

std::shared_ptr<CloneAndStampController> ImageProcessor::obtainCloneAndStampController()
{
    ImageProcessorSettings settings;
    settings.applyCrop = true;
    settings.useCache = false;
    settings.exportMode = true;
    startProcessing(settings);
    auto result = getLastResult();
    if (!result)
        return nullptr;
    // The result object stays reachable through getLastResult, so the clamp is applied to a copy.
    auto copy = result->copy();
    if (!copy)
        return nullptr;
    copy->clamp();
    return std::make_shared<CloneAndStampController>(std::move(copy), imageLayersProcessMask());
}

// Uses the render defaults except for the cache and export switches. With no fit box set, the mask
// is made from an unscaled render.
MaskImage::Ptr ImageProcessor::obtainLuminosityMask()
{
    ImageProcessorSettings settings;
    settings.useCache = false;
    settings.exportMode = true;
    startProcessing(settings);
    auto result = getLastResult();
    return result ? luminosityMask(*result) : nullptr;
}

std::shared_ptr<ImageLayer> ImageProcessor::mergeLayersWithIndexes(const std::vector<std::size_t>& indexes, unsigned mode)
{
    if (mode != 3 || indexes.empty())
        return nullptr;
    std::vector<BaseLayer::Ptr> layers;
    {
        std::lock_guard lock(m_mutex);
        layers = m_layers;
    }
    if (layers.empty() || !layers[0]->isImageLayer())
        return nullptr;
    // Top-level layers: the picture and the roots of the tree above it; each owns the block
    // up to the next one.
    std::vector<std::size_t> roots {0};
    // The indexes must come out ascending, since both the lower_bound search and the block bounds
    // below rely on it.
    for (const auto& node : RenderPipeline::buildForest(layers, 1))
        roots.push_back(node.index);
    std::vector<bool> selected(roots.size(), false);
    for (std::size_t index : indexes) {
        // One index that is not a root rejects the whole request. An index given twice just sets
        // the same flag again.
        auto it = std::lower_bound(roots.begin(), roots.end(), index);
        if (it == roots.end() || *it != index)
            return nullptr;
        selected[std::size_t(it - roots.begin())] = true;
    }
    // A block ends where the next root begins, and the last one at the end of the list. With roots
    // 0, 1, 3 and four layers, block 1 covers indexes 1 and 2, and block 2 covers index 3.
    const auto blockOf = [&](std::size_t k) {
        return std::pair {roots[k], k + 1 < roots.size() ? roots[k + 1] : layers.size()};
    };
    std::size_t lo = roots.size(), hi = 0;
    for (std::size_t k = 0; k < roots.size(); ++k)
        if (selected[k]) {
            lo = std::min(lo, k);
            hi = k;
        }

    // What the render takes: everything below the lowest selected layer and the selected
    // blocks; the picture is always there.
    RenderRequest request;
    request.useCache = false;
    request.layers.push_back(layers[0]);
    // With roots 2 and 4 selected, blocks 0 and 1 are taken as the background, 3 is left out, and
    // the loop ends at 4, so nothing above takes part.
    for (std::size_t k = 0; k <= hi; ++k) {
        if (k >= lo && !selected[k])
            continue;
        auto [begin, end] = blockOf(k);
        // Starts at 1 at the lowest because the picture was already added above; without this it
        // would be in the request twice.
        for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i)
            request.layers.push_back(layers[i]);
    }
    ImageDataRGBPtr picture;
    try {
        picture = m_pipeline->render(request);
    } catch (const RenderInterrupted&) {
    } catch (const std::bad_alloc&) {
        KORD_LOG("out of memory while merging layers");
        m_pipeline->trimCache(0);
    } catch (const std::runtime_error& e) {
        // Unlike startProcessing, invalid layer settings are logged and not thrown on. `picture`
        // then stays null and the check below gives up with the stack untouched.
        KORD_LOG("merging layers: %s", e.what());
    }
    auto base = std::static_pointer_cast<ImageLayer>(layers[0])->getSourceImage();
    const _Size<int> canvas = base ? base->size() : SizeZero;
    // The merged layer has to cover the canvas one to one, so a render of another size is refused.
    // A picture without a source image gives a zero canvas and ends here too.
    if (!picture || picture->isEmpty() || picture->size() != canvas)
        return nullptr;

    auto merged = std::make_shared<ImageLayer>(std::make_shared<Image>(picture));
    // Region and final size both equal the canvas, so the merged picture is placed unscaled.
    ImageTransformSettings settings;
    settings.canvasSize = canvas;
    settings.roi = {0.f, 0.f, float(canvas.width), float(canvas.height)};
    settings.finalSize = canvas;
    merged->setTransformSettings(settings);

    // The new stack: the selected blocks and the disabled ones between them go (the picture
    // stays); the merged layer takes the place of the lowest one, at its level, so that the
    // tree around it keeps its shape.
    std::vector<BaseLayer::Ptr> result;
    bool placed = false;
    const auto place = [&](unsigned level) {
        merged->setLevel(level);
        result.push_back(merged);
        placed = true;
    };
    std::vector<BaseLayer::Ptr> removed;
    for (std::size_t k = 0; k < roots.size(); ++k) {
        auto [begin, end] = blockOf(k);
        const bool inRange = k >= lo && k <= hi;
        // With a picture and roots 1, 2, 3 of which 1 and 3 are selected, a disabled 2 goes with
        // them and leaves picture and merged layer. An enabled 2 stays and ends up above the
        // merged layer.
        const bool goes = k != 0 && inRange && (selected[k] || !layers[roots[k]]->isEnabled());
        // Matters when the picture itself is selected: it is kept, so the merged layer goes
        // directly above it, before the next block. For a higher lowest layer, the branch below
        // has already placed it.
        if (!placed && k > lo && k != 0)
            place(layers[begin]->level());
        if (goes) {
            if (!placed)
                place(layers[begin]->level());
            removed.insert(removed.end(), layers.begin() + std::ptrdiff_t(begin), layers.begin() + std::ptrdiff_t(end));
            continue;
        }
        result.insert(result.end(), layers.begin() + std::ptrdiff_t(begin), layers.begin() + std::ptrdiff_t(end));
    }
    if (!placed)
        place(0); // the picture alone

    std::lock_guard lock(m_mutex);
    // Compares the pointers and their order. Writing `result` over a list that was edited
    // meanwhile would lose that edit, so the merge is abandoned.
    if (m_layers != layers)
        return nullptr; // the stack changed during the render
    m_layers = std::move(result);
    // A layer that has just left the stack must not go on supplying the mask overlay.
    if (auto shown = m_showMaskLayer.lock(); shown && std::find(removed.begin(), removed.end(), shown) != removed.end())
        m_showMaskLayer.reset();
    return merged;
}

bool ImageProcessor::migrateBrushStackToLayerMask()
{
    std::vector<BaseLayer::Ptr> layers;
    {
        std::lock_guard lock(m_mutex);
        layers = m_layers;
    }
    bool migrated = false;
    for (const auto& layer : layers) {
        auto stack = layer->brushStack();
        if (stack.isEmpty())
            continue;
        auto mask = layer->mask();
        // Painting and mask are combined pixel by pixel, so a mask of the same size is required.
        // The answer is true only if some painting was written into a mask.
        if (mask && mask->size() == stack.painted->size()) {
            applyMaskSetting(*stack.painted, stack.setting, *mask);
            // The mask was changed in place, so the layer is told explicitly that it has to be
            // blended again.
            layer->setNeedReblend(true);
            migrated = true;
        }
        layer->setBrushStack({});
    }
    return migrated;
}

// `level` only decides whether a layer is made at all; the strength comes from `values`. The
// effect is built and checked before the lock is taken, so a failure there leaves the stack as it
// was.
std::shared_ptr<AdjustmentLayer> ImageProcessor::createSharpenLayerWithLevel(unsigned level, std::size_t index,
    const SharpenValues& values)
{
    if (level == 0)
        return nullptr;
    auto effect = EffectFactory::instance().makeEffectWithID(SharpenEffectID);
    if (!effect)
        return nullptr;
    auto parameters = effect->getCurrentParameters();
    if (parameters.size() < 4)
        return nullptr;
    // The order must match the effect's parameters 0 to 3, as the values are assigned by position.
    const float v[4] = {values.amount, values.radius, values.masking, values.dehalo};
    for (std::size_t i = 0; i < 4; ++i)
        parameters[i].setValue(v[i]);
    if (!effect->setParameters(parameters))
        return nullptr;
    auto layer = std::make_shared<AdjustmentLayer>(0);
    layer->addEffect(effect);

    std::lock_guard lock(m_mutex);
    if (m_layers.empty())
        return nullptr;
    index = std::min(index, m_layers.size());
    // Index 0 belongs to the picture, which has to stay at the bottom.
    if (index == 0)
        return nullptr;
    std::vector<std::size_t> roots;
    for (const auto& node : RenderPipeline::buildForest(m_layers, 1))
        roots.push_back(node.index);
    // With levels 0, 1, 2, 1 index 2 is refused because it would part the layer of level 2 from
    // its parent; 3 and the end, 4, are accepted.
    if (index < m_layers.size() && !std::binary_search(roots.begin(), roots.end(), index))
        return nullptr; // inside a block: it would split the tree
    // The new layer takes the level of the root it is inserted before, or of the last root when
    // appended. The picture's own level is used when nothing lies above it.
    unsigned layerLevel = m_layers[0]->level();
    if (index < m_layers.size())
        layerLevel = m_layers[index]->level();
    else if (!roots.empty())
        layerLevel = m_layers[roots.back()]->level();
    layer->setLevel(layerLevel);
    m_layers.insert(m_layers.begin() + std::ptrdiff_t(index), layer);
    return layer;
}

ImageDataRGBPtr ImageProcessor::getLastResultThumbnail() const
{
    std::lock_guard lock(m_resultMutex);
    // Built on the first request and kept until the next startProcessing. The lock is held while
    // resizing, so the result cannot be exchanged in between.
    if (!m_lastThumbnail && m_lastResult)
        m_lastThumbnail = fitted(m_lastResult, 256);
    return m_lastThumbnail;
}

Image::Ptr ImageProcessor::getOriginalImage() const
{
    std::lock_guard lock(m_mutex);
    if (m_layers.empty() || !m_layers[0]->isImageLayer())
        return nullptr;
    return std::static_pointer_cast<ImageLayer>(m_layers[0])->getSourceImage();
}

ImageDataRGBPtr ImageProcessor::getOriginalImageWithRawDevelop(bool rawDevelop, bool /*shared*/) const
{
    std::shared_ptr<ImageLayer> base;
    {
        std::lock_guard lock(m_mutex);
        if (m_layers.empty() || !m_layers[0]->isImageLayer())
            return nullptr;
        // Levels can be edited without touching the list, so the child links are renewed before
        // the base layer is asked for its developed picture.
        linkChildLayers();
        base = std::static_pointer_cast<ImageLayer>(m_layers[0]);
    }
    auto image = base->getSourceImage();
    if (!image || image->isEmpty())
        return nullptr;
    return rawDevelop ? base->developedSource() : image->imageData();
}

ImageDataRGBPtr ImageProcessor::getOriginalThumbnail() const
{
    auto image = getOriginalImage();
    if (!image || image->isEmpty())
        return nullptr;
    // Never enlarges. A 6000 x 4000 picture has the scale 256 / 6000, which gives 256 x 171.
    float s = std::min(1.f, std::min(256.f / image->size().width, 256.f / image->size().height));
    return image->imageData({std::max(1, int(std::lround(image->size().width * s))), std::max(1, int(std::lround(image->size().height * s)))},
        {}, false);
}

void ImageProcessor::clearCache()
{
    m_pipeline->trimCache(0);
}

std::pair<ImageProcessor::Ptr, ImageProcessor::Ptr> ImageProcessor::getImageLayerPreviewAndBackgroundProcessors(
    const BaseLayer::Ptr& layer) const
{
    auto index = layerIndex(layer);
    if (index < 0 || !layer->isImageLayer())
        return {};
    auto preview = std::make_shared<ImageProcessor>();
    auto alone = layer->copy();
    // Alone in its processor the layer is the picture, so it gets the bottom level and loses its
    // mask and placement. These changes touch the copy, not the layer passed in.
    alone->setLevel(0);
    alone->setUseMask(false);
    alone->setTransformSettings({});
    preview->addLayer(alone, 0);
    auto background = std::make_shared<ImageProcessor>(*this);
    // The copied processor holds copies of the layers, so the original pointer would not be found
    // in it. The index stays valid because copying keeps the order.
    background->removeLayer(background->layerAtIndex(std::size_t(index)));
    return {preview, background};
}

_Rect<int> ImageProcessor::getResultImageUpdateRectForUpdateRectInLayer(const BaseLayer::Ptr& layer,
    const _Rect<int>& layerRect, const _Rect<float>& region, const _Size<int>& size) const
{
    auto index = layerIndex(layer);
    const _Size<int> canvas = canvasSize();
    if (index < 0 || layerRect.isEmpty() || canvas.isEmpty())
        return RectZero;
    CropDescription crop = getCropDescription();
    RenderGeometry g;
    if (!makeRenderGeometry(canvas, crop, region, size, g))
        return RectZero;
    // Spatial effects from the layer upwards spread a change.
    int margin = 1;
    EffectRenderContext context {1.f, canvas, nullptr};
    // Each effect spreads what the ones below have already spread, so the margins add up: effects
    // with margins 5 and 10 give 1 + 5 + 10 = 16. Count and layer are read under separate locks,
    // hence the null test in case the list shrinks meanwhile.
    for (std::size_t i = std::size_t(index); i < getLayersCount(); ++i) {
        auto l = layerAtIndex(i);
        if (l && l->isEnabled() && l->isAdjustmentLayer())
            for (const auto& e : static_cast<AdjustmentLayer&>(*l).effects())
                if (e && !e->isIdentity())
                    margin += e->margin(context);
    }
    _Rect<float> changed = _Rect<float>(layerRect.outset(margin));
    // Takes the grown rectangle from canvas pixels to render scale and then to the output. The
    // bounds are made whole and clipped to the output, so a change outside the shown region gives
    // RectZero.
    AffineTransform canvasToOutput = AffineTransform::makeScale(g.scaleX, g.scaleY).appending(g.renderToOutput);
    _Rect<int> out = integralRect(canvasToOutput.apply(changed)).intersected({0, 0, g.outputSize.width, g.outputSize.height});
    return out.isEmpty() ? RectZero : out;
}

} // namespace kord
