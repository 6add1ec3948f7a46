/*
 * Composites a stack of layers into one output image. render() works out a geometry and the
 * render-space rectangle the output needs, then walks the layer tree from the top down to find the
 * rectangle each stage must deliver. Pixels are computed from the bottom up, starting above the
 * highest cached stage that still holds, and makeOutput turns the last stage into the output.
 * Stages and mask tiles live in the pipeline between renders and are touched only under its mutex.
 * An interruption travels as a RenderInterrupted thrown by ensure(), which render() lets through.
 */
#include "engine/RenderPipeline.h"

#include "engine/BlendModes.h"
#include "engine/Effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

namespace kord {

// The geometric mean of the two axis scales, for effects that take a single scale. The axes can
// differ slightly because the render canvas is rounded to whole pixels.
float RenderGeometry::scale() const { return std::sqrt(scaleX * scaleY); }

// The roi is in pixels of the cropped picture; an empty one means the whole picture, and an empty
// output size means the roi at 1:1. A 4000x3000 canvas without a crop, shown whole at 1000x750,
// gives a 1000x750 render canvas and scales of 0.25. On false, g may already be partly written.
bool makeRenderGeometry(const _Size<int>& canvas, const CropDescription& crop, _Rect<float> roi, _Size<int> outputSize,
    RenderGeometry& g)
{
    if (canvas.isEmpty())
        return false;
    _Size<int> picture = crop.isNone() ? canvas : crop.rect.size();
    if (picture.isEmpty())
        return false;
    _Rect<float> whole {0.f, 0.f, float(picture.width), float(picture.height)};
    // An empty roi asks for everything, but a roi that becomes empty by clipping lies outside the
    // picture and fails just below.
    roi = roi.isEmpty() ? whole : roi.intersected(whole);
    if (roi.isEmpty())
        return false;
    if (outputSize.isEmpty())
        outputSize = {std::max(1, int(std::lround(roi.width))), std::max(1, int(std::lround(roi.height)))};
    if (!ImageDataRGB::isValidSize(outputSize.width, outputSize.height))
        return false;
    // Output pixels per picture pixel. This is the wanted scale; the one used for rendering is
    // derived again from the rounded canvas.
    const float sx = outputSize.width / roi.width, sy = outputSize.height / roi.height;
    g.canvas = canvas;
    g.renderCanvas = {std::max(1, int(std::lround(canvas.width * double(sx)))), std::max(1, int(std::lround(canvas.height * double(sy))))};
    if (!ImageDataRGB::isValidSize(g.renderCanvas.width, g.renderCanvas.height))
        return false;
    // Taken from the rounded size so that the canvas edges fall exactly on render pixels. With a
    // canvas 1001 wide and a roi 300 wide shown at 100, sx is 0.33333, the render canvas 334 wide
    // and scaleX 334/1001, about 0.33367.
    g.scaleX = float(g.renderCanvas.width) / canvas.width;
    g.scaleY = float(g.renderCanvas.height) / canvas.height;
    g.roi = roi;
    g.outputSize = outputSize;
    // Order matters: render space back to canvas pixels, through the crop, shifted to the roi's
    // origin, then scaled to the output. The first step undoes the rounded scale and the last
    // applies the wanted one, so a small remainder such as 1001/1002 can stay and rule out a plain
    // copy.
    g.renderToOutput = AffineTransform::makeScale(1.f / g.scaleX, 1.f / g.scaleY)
                           .appending(crop.isNone() ? AffineTransform::identity() : crop.getAffineTransform())
                           .appending(AffineTransform::makeTranslation(-roi.x, -roi.y))
                           .appending(AffineTransform::makeScale(sx, sy));
    return true;
}

std::shared_ptr<RenderPipeline> RenderPipeline::create()
{
    auto pipeline = std::shared_ptr<RenderPipeline>(new RenderPipeline());
    // Registration takes the owning pointer, so it can happen only once a shared_ptr holds the
    // pipeline, not inside the constructor.
    MemoryManager::instance().registerHolder(pipeline);
    return pipeline;
}

// Turns the flat list with levels into a tree. With first = 1 and levels 0, 1, 1, 0 for layers 1
// to 4, the roots are 1 and 4, and 2 and 3 are children of 1. A node keeps its index in the full
// list, and a null layer counts as level 0.
std::vector<RenderPipeline::Node> RenderPipeline::buildForest(const std::vector<BaseLayer::Ptr>& layers, std::size_t first)
{
    std::vector<Node> roots;
    std::vector<std::pair<unsigned, std::vector<Node>*>> stack; // level, children list of that node
    for (std::size_t i = first; i < layers.size(); ++i) {
        unsigned level = layers[i] ? layers[i]->level() : 0;
        // Leaves only ancestors of the new node on the stack. This also keeps the stored pointers
        // valid: the push below may move the nodes of that list, and by now none of them has its
        // children list on the stack.
        while (!stack.empty() && stack.back().first >= level)
            stack.pop_back();
        std::vector<Node>* list = stack.empty() ? &roots : stack.back().second;
        list->push_back(Node {i, {}});
        stack.emplace_back(level, &list->back().children);
    }
    return roots;
}

namespace {

// An image holding `rect` of the render space.
struct Tile {
    // Pixel (0, 0) of the image is the top left corner of rect. Copying a tile shares the pixels,
    // so a tile may be written to only by code that knows its image is new.
    ImageDataRGBPtr image;
    _Rect<int> rect;
    // Pixel (x, y) of the render space, followed by the rest of its row.
    PixelRGBf* at(int x, int y) const { return OutputRegion(*image, rect).at(x, y); }
};

using MaskTile = RenderPipeline::MaskTileEntry;

// Turns the false of a parallel run or an effect's render into an exception, so the nested steps
// need no return codes and no half-filled tile is passed on.
void ensure(bool ok)
{
    if (!ok)
        throw RenderInterrupted();
}

ImageDataRGBPtr allocate(const _Rect<int>& r, ImageDataColorProfileType type) { return allocateImage(r.size(), type); }

// The state of a single render. render() fills the members by position, so their order is part of
// that call, and maskTiles refers to the pipeline's own map, which ties this object to the time
// the mutex is held.
struct Renderer {
    const RenderRequest& request;
    RenderGeometry geometry;
    EffectRenderContext effectContext;
    ImageDataColorProfileType profile;
    std::map<const BaseLayer*, MaskTile>& maskTiles;
    // Counts the stages done by runStages; the picture and stages taken from the cache are not
    // included.
    int computedStages = 0;

    // Margins stop at the edge of the render canvas, so an effect near the border gets less than
    // its full margin there.
    _Rect<int> clip(const _Rect<int>& r) const
    {
        return r.intersected({0, 0, geometry.renderCanvas.width, geometry.renderCanvas.height});
    }

    // Null and identity effects are dropped and the order is kept. The rectangle planning and the
    // rendering both use this list, so the planned margins match the effects that run.
    std::vector<Effect::Ptr> activeEffects(const AdjustmentLayer& layer) const
    {
        std::vector<Effect::Ptr> list;
        for (const auto& e : layer.effects())
            if (e && !e->isIdentity())
                list.push_back(e);
        return list;
    }

    // The part of its input a node needs to produce out. A null or disabled layer passes its input
    // through and so needs just out.
    _Rect<int> needNode(const RenderPipeline::Node& node, const _Rect<int>& out) const
    {
        const auto& layer = request.layers[node.index];
        if (!layer || !layer->isEnabled())
            return out;
        _Rect<int> childNeed = needSequence(node.children, out);
        if (layer->isAdjustmentLayer()) {
            auto& adj = static_cast<const AdjustmentLayer&>(*layer);
            _Rect<int> r = childNeed;
            if (adj.getEffectAmount() > 0.f) {
                auto effects = activeEffects(adj);
                // Runs from the last effect to the first, since each must deliver what the next
                // one reads. Away from the edges, an out of {100,100,50,50} with margins 4 then 2
                // grows to {98,98,54,54} and then to {94,94,62,62}.
                for (auto it = effects.rbegin(); it != effects.rend(); ++it)
                    r = clip(r.outset((*it)->margin(effectContext)));
            }
            // The blend reads the untouched input over out as well, whatever the effects and
            // children need.
            return r.united(out);
        }
        return out;
    }

    // Walks the siblings from the top down: what one node needs is what the node below it has to
    // deliver.
    _Rect<int> needSequence(const std::vector<RenderPipeline::Node>& nodes, const _Rect<int>& out) const
    {
        _Rect<int> r = out;
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            r = needNode(*it, r);
        return r;
    }

    // The tile t must cover r, as the rows are copied without a check. When the rectangles are
    // equal the same image comes back, not a copy, so the caller must not write to the result
    // without looking.
    Tile crop(const Tile& t, const _Rect<int>& r) const
    {
        if (t.rect == r)
            return t;
        const Tile out {allocate(r, profile), r};
        ensure(parallelRows(
            r.height, [&](int y0, int y1) {
                for (int y = r.y + y0; y < r.y + y1; ++y)
                    std::memcpy(out.at(r.x, y), t.at(r.x, y), sizeof(PixelRGBf) * r.width);
            },
            request.flag));
        return out;
    }

    // The layer's mask over r (render space), cached while mask, scale and rect hold.
    ImageDataFPtr maskTile(const BaseLayer& layer, const _Rect<int>& r)
    {
        auto mask = layer.mask();
        if (!mask || mask->isEmpty())
            return nullptr;
        char buf[160];
        std::snprintf(buf, sizeof buf, "%p:%llu:%a:%a:%d,%d,%d,%d", static_cast<const void*>(mask.get()),
            (unsigned long long)layer.maskRevision(), double(geometry.scaleX), double(geometry.scaleY), r.x, r.y, r.width, r.height);
        // One tile is held per layer, so a new rectangle, scale or mask revision replaces the old
        // tile. The %a in the key prints the scales exactly, which keeps two nearly equal zoom
        // levels apart.
        auto& entry = maskTiles[&layer];
        if (entry.key == buf && entry.image)
            return entry.image;
        // Mask pixels per canvas pixel, since a mask may have its own resolution. With a canvas
        // 4000 wide, a mask 1000 wide and a scale of 0.25, render x 100 is canvas x 400 and mask x
        // 100.
        const float mx = float(mask->width()) / geometry.canvas.width, my = float(mask->height()) / geometry.canvas.height;
        _Rect<float> src {r.x / geometry.scaleX * mx, r.y / geometry.scaleY * my, r.width / geometry.scaleX * mx,
            r.height / geometry.scaleY * my};
        auto tile = requireImage(mask->resize(r.size(), src, true));
        entry = {buf, tile};
        return tile;
    }

    // Rows of the layer's mask over r: the mask itself when it is at render resolution,
    // else the cached tile. No rows (weight 1) without a mask.
    struct MaskRows {
        ImageDataFPtr image;
        int dx = 0, dy = 0;
        const float* row(int y) const { return image ? image->row(y + dy) + dx : nullptr; }
    };

    MaskRows maskRows(const BaseLayer& layer, const _Rect<int>& r)
    {
        if (!layer.isUseMask())
            return {};
        auto mask = layer.mask();
        // At 100 % with a mask of the canvas size the rows are read from the mask itself, offset
        // by the origin of r, which saves a resampled copy. A cached tile already starts at r,
        // hence the zero offsets below.
        if (mask && !mask->isEmpty() && geometry.scaleX == 1.f && geometry.scaleY == 1.f && mask->size() == geometry.canvas
            && mask->rect().contains(r))
            return {mask, r.x, r.y};
        return {maskTile(layer, r), 0, 0};
    }

    // Children are composited on top of the layer's own result, and only then is the whole group
    // blended over the input, so opacity, mode and mask of the parent act once on everything
    // inside it.
    Tile renderNode(const RenderPipeline::Node& node, const Tile& input, const _Rect<int>& out)
    {
        ensure(!isInterrupted(request.flag));
        const auto& layer = request.layers[node.index];
        if (!layer || !layer->isEnabled())
            return crop(input, out);
        if (layer->isAdjustmentLayer() && node.children.empty())
            return renderAdjustment(static_cast<const AdjustmentLayer&>(*layer), input, out);
        const _Rect<int> childNeed = needSequence(node.children, out);
        Tile contribution;
        if (layer->isAdjustmentLayer()) {
            auto& adj = static_cast<const AdjustmentLayer&>(*layer);
            Tile effected = applyEffects(adj, input, childNeed);
            contribution = renderSequence(node.children, effected, out);
        } else {
            Tile placed = placeImage(static_cast<const ImageLayer&>(*layer), input, childNeed);
            contribution = renderSequence(node.children, placed, out);
        }
        return blend(*layer, input, contribution, out);
    }

    // A childless adjustment layer prepared for a row sweep: its effects, of which those
    // from `split` on run as pixel kernels, and what its blend needs.
    struct SweepLayer {
        const AdjustmentLayer* layer = nullptr;
        std::vector<Effect::Ptr> effects;
        // Effects before this index run on whole tiles; those from it on are the kernels, in the
        // same order.
        std::size_t split = 0;
        std::vector<std::unique_ptr<PixelKernel>> kernels;
        MaskRows mask;
        float amount = 1.f;
        // Set when an amount below 1 has to be mixed in before the blend; without effects there is
        // nothing to mix.
        bool mix = false;
        float opacity = 1.f;
        BlendModeType mode = BlendModeType::Normal;
    };

    // Collects kernels from the last effect backwards and stops at the first without one. With
    // four effects of which only the second has no kernel, split ends at 2: the first two run on
    // tiles, even though the first has a kernel, because the second needs its finished result.
    SweepLayer prepareSweep(const AdjustmentLayer& layer, const _Rect<int>& out)
    {
        SweepLayer l;
        l.layer = &layer;
        l.amount = layer.getEffectAmount();
        // With an amount of 0 the list stays empty, but the layer is still blended: its input is
        // laid over itself, which a blend mode other than Normal can change.
        if (l.amount > 0.f)
            l.effects = activeEffects(layer);
        l.split = l.effects.size();
        for (; l.split > 0; --l.split) {
            auto kernel = makePixelKernel(*l.effects[l.split - 1], effectContext, profile);
            if (!kernel)
                break;
            l.kernels.insert(l.kernels.begin(), std::move(kernel));
        }
        l.mask = maskRows(layer, out);
        l.opacity = layer.opacity();
        l.mode = layer.blendMode();
        l.mix = !l.effects.empty() && l.amount < 1.f;
        return l;
    }

    // Pixels [x, x + count) of row y of out through the layers in turn. `s`: the input of the
    // first layer; `e`: its values after the effects before its kernels (null: none, s).
    // The result goes to d, which may be e.
    void sweepPixels(const std::vector<SweepLayer>& layers, const _Rect<int>& out, int y, int x, const PixelRGBf* s,
        const PixelRGBf* e, PixelRGBf* d, int count) const
    {
        constexpr int kChunk = 256; // stays in the first-level cache through all layers
        PixelRGBf tmp[kChunk];
        for (int c = 0; c < count; c += kChunk) {
            const int n = std::min(kChunk, count - c);
            const PixelRGBf* base = s + c;
            for (std::size_t j = 0; j < layers.size(); ++j) {
                const SweepLayer& l = layers[j];
                // Only the first layer can have tile effects before its kernels; later layers
                // start from the composite so far.
                const PixelRGBf* top = j == 0 && e ? e + c : base;
                for (const auto& kernel : l.kernels) {
                    // From the second kernel on, source and target are the same buffer, so a
                    // kernel must allow that. The position handed over is in render space, while y
                    // and x here count from out.
                    kernel->apply(top, tmp, n, out.x + x + c, out.y + y);
                    top = tmp;
                }
                // Mixes towards the layer's input, not the previous kernel's output, so it has to
                // follow the last kernel. Writing to tmp leaves e intact until the blend.
                if (l.mix) {
                    for (int i = 0; i < n; ++i)
                        tmp[i] = base[i] + (top[i] - base[i]) * l.amount;
                    top = tmp;
                }
                const float* mask = l.mask.image ? l.mask.row(y) + x + c : nullptr;
                blendRow(l.mode, base, top, d + c, n, l.opacity, mask);
                // The blended pixels are the input of the next layer, so from the second layer on
                // blendRow reads and writes the same row.
                base = d + c;
            }
        }
    }

    // Childless adjustment layers in turn, all over out: the first one's effects with a
    // margin on whole tiles, then every per-pixel effect, effect amount and blend in one sweep
    // over the rows. Layers after the first have only per-pixel effects.
    Tile renderSweep(const std::vector<SweepLayer>& layers, const Tile& input, const _Rect<int>& out)
    {
        const SweepLayer& first = layers.front();
        const auto& effects = first.effects;
        const std::size_t split = first.split;

        // An effect last before the per-pixel ones that streams its rows hands them straight
        // to the blend.
        const Effect* streaming = split > 0 && effects[split - 1]->streamsRows() ? effects[split - 1].get() : nullptr;
        if (streaming) {
            const _Rect<int> streamIn = clip(out.outset(streaming->margin(effectContext)));
            // The effects before the streaming one must deliver its margin too, so they render to
            // streamIn and not to out. If there are none, the input is cut to that rectangle
            // below.
            Tile source = split > 1
                ? applyEffectList(std::vector<Effect::Ptr>(effects.begin(), effects.begin() + std::ptrdiff_t(split - 1)), input, streamIn)
                : input;
            if (source.rect != streamIn)
                source = crop(source, streamIn);
            const Tile dst {allocate(out, profile), out};
            ensure(streaming->renderRows(*source.image, source.rect, out, effectContext,
                [&](int y, int x, const PixelRGBf* pixels, int count) {
                    // The first blend writes every pixel of d: the rows need no copy first.
                    sweepPixels(layers, out, y, x, input.at(out.x + x, out.y + y), pixels, dst.image->row(y) + x, count);
                }));
            return dst;
        }

        // Holds the result of the effects before the per-pixel ones; blended in place.
        if (split > 0) {
            // With at least one effect the list always ends in a newly allocated image, so the
            // rows can be overwritten here without touching the input, which may be a cached
            // stage.
            Tile effected = applyEffectList(std::vector<Effect::Ptr>(effects.begin(), effects.begin() + std::ptrdiff_t(split)), input, out);
            ensure(parallelRows(
                out.height, [&](int y0, int y1) {
                    for (int y = y0; y < y1; ++y) {
                        PixelRGBf* d = effected.image->row(y);
                        sweepPixels(layers, out, y, 0, input.at(out.x, out.y + y), d, d, out.width);
                    }
                },
                request.flag, 16));
            return effected;
        }
        // Nothing has been rendered to a new tile yet, and the input may be a cached stage or the
        // source picture, so the result needs its own image.
        const Tile dst {allocate(out, profile), out};
        ensure(parallelRows(
            out.height, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    sweepPixels(layers, out, y, 0, input.at(out.x, out.y + y), nullptr, dst.image->row(y), out.width);
            },
            request.flag, 16));
        return dst;
    }

    // Top-level stages k.. (1-based, stage k rendering forest[k - 1]) that one sweep can
    // render: a childless adjustment layer, then disabled layers and childless layers with
    // only per-pixel effects over the same rectangle. Empty when stage k is not such a
    // layer; `last` is the last stage taken.
    std::vector<SweepLayer> sweepGroup(const std::vector<RenderPipeline::Node>& forest,
        const std::vector<_Rect<int>>& rects, std::size_t k, std::size_t& last)
    {
        auto sweepable = [&](std::size_t stage) -> const AdjustmentLayer* {
            const auto& node = forest[stage - 1];
            const auto& layer = request.layers[node.index];
            if (!layer || !layer->isEnabled() || !layer->isAdjustmentLayer() || !node.children.empty())
                return nullptr;
            return static_cast<const AdjustmentLayer*>(layer.get());
        };
        std::vector<SweepLayer> group;
        const AdjustmentLayer* head = sweepable(k);
        if (!head)
            return group;
        group.push_back(takePrepared(k, *head, rects[k]));
        last = k;
        // All layers of a group are swept over one rectangle and their mask rows were prepared for
        // it, so the run ends where the rectangle changes.
        for (std::size_t j = k + 1; j < rects.size() && rects[j] == rects[k]; ++j) {
            const auto& layer = request.layers[forest[j - 1].index];
            if (!layer || !layer->isEnabled()) {
                last = j; // passes its input through
                continue;
            }
            const AdjustmentLayer* next = sweepable(j);
            if (!next)
                break;
            SweepLayer l = prepareSweep(*next, rects[j]);
            // An effect without a kernel needs the finished composite below it, so this layer
            // cannot join. Equal rectangles do not rule this out: margins are clipped at the
            // canvas edge, and an effect without a margin can lack a kernel.
            if (l.split > 0) {
                prepared.emplace(j, std::move(l)); // heads the next group
                break;
            }
            group.push_back(std::move(l));
            last = j;
        }
        return group;
    }

    // Uses the preparation left by the previous group, if there is one, so kernels and mask are
    // not set up twice. Each entry is used once, and it fits because stage rectangles do not
    // change during a render.
    SweepLayer takePrepared(std::size_t stage, const AdjustmentLayer& layer, const _Rect<int>& out)
    {
        auto it = prepared.find(stage);
        if (it == prepared.end())
            return prepareSweep(layer, out);
        SweepLayer l = std::move(it->second);
        prepared.erase(it);
        return l;
    }

    std::map<std::size_t, SweepLayer> prepared {}; // by stage, for a group not yet rendered

    // The sweep for a group of one, used for nested layers and wherever each stage is rendered by
    // itself.
    Tile renderAdjustment(const AdjustmentLayer& layer, const Tile& input, const _Rect<int>& out)
    {
        std::vector<SweepLayer> layers;
        layers.push_back(prepareSweep(layer, out));
        return renderSweep(layers, input, out);
    }

    // The effects in turn from input to out; the answer is a new image.
    Tile applyEffectList(const std::vector<Effect::Ptr>& effects, const Tile& input, const _Rect<int>& out)
    {
        // Effect j reads rects[j] and writes rects[j + 1]. Away from the edges, margins 3 and 0
        // for an out 100 wide give widths of 106, 100 and 100. With no effects the input tile
        // itself would come back, so callers check for that first.
        std::vector<_Rect<int>> rects(effects.size() + 1);
        rects.back() = out;
        for (std::size_t j = effects.size(); j-- > 0;)
            rects[j] = clip(rects[j + 1].outset(effects[j]->margin(effectContext)));
        Tile current = input;
        // Tells whether current is an image made here. The input may be a cached stage or the
        // source picture and must not be written to.
        bool owned = false;
        for (std::size_t j = 0; j < effects.size(); ++j) {
            const int margin = effects[j]->margin(effectContext);
            const _Rect<int>& target = rects[j + 1];
            // An effect with a margin gets exactly the rectangle planned for it; one without can
            // read its part from a larger tile, which saves the copy.
            if (margin > 0 && current.rect != rects[j]) {
                current = crop(current, rects[j]);
                owned = true;
            }
            // Working in place needs an effect that reads no neighbours, an image made here and
            // the same rectangle on both sides.
            if (margin == 0 && owned && current.rect == target) {
                ensure(effects[j]->render(*current.image, current.rect, *current.image, target, effectContext));
            } else {
                auto dst = allocate(target, profile);
                ensure(effects[j]->render(*current.image, current.rect, *dst, target, effectContext));
                current = {dst, target};
                owned = true;
            }
        }
        return current;
    }

    // The effects and their amount without the blend, for a layer whose children still have to be
    // drawn on the result. Without active effects the answer may share the input's image.
    Tile applyEffects(const AdjustmentLayer& layer, const Tile& input, const _Rect<int>& out)
    {
        const float amount = layer.getEffectAmount();
        auto effects = amount > 0.f ? activeEffects(layer) : std::vector<Effect::Ptr> {};
        if (effects.empty())
            return crop(input, out);
        Tile current = applyEffectList(effects, input, out);
        if (amount < 1.f) {
            ensure(parallelRows(
                out.height, [&](int y0, int y1) {
                    for (int y = out.y + y0; y < out.y + y1; ++y) {
                        const PixelRGBf* s = input.at(out.x, y);
                        PixelRGBf* d = current.at(out.x, y);
                        // An input of 0.2, an effect result of 0.6 and an amount of 0.25 give 0.3.
                        for (int x = 0; x < out.width; ++x)
                            d[x] = s[x] + (d[x] - s[x]) * amount;
                    }
                },
                request.flag, 16));
        }
        return current;
    }

    // The layer's picture placed over a copy of the input (pixels it does not cover pass).
    Tile placeImage(const ImageLayer& layer, const Tile& input, const _Rect<int>& out)
    {
        Tile placed = crop(input, out);
        // crop() returns the input's own image when the rectangles match, and the picture is about
        // to be drawn into it.
        if (placed.image == input.image) {
            placed.image = requireImage(input.image->copy());
        }
        auto image = layer.getSourceImage();
        if (!image || image->isEmpty())
            return placed;
        auto settings = layer.transformSettings();
        if (!settings.isValid())
            throw std::runtime_error("image layer: affine transform kind without a transform");
        // From layer pixels to the canvas, then to render space, and last to the tile, whose
        // origin is out.
        AffineTransform toRender = settings.transform.value_or(AffineTransform::identity())
                                       .appending(AffineTransform::makeScale(geometry.scaleX, geometry.scaleY))
                                       .appending(AffineTransform::makeTranslation(-float(out.x), -float(out.y)));
        float levelScale = 1.f;
        // The square root of the determinant is the mean scale of the whole transform, so a
        // picture shown small is resampled from a level near its final size.
        auto level = image->source()->levelForScale(std::sqrt(std::fabs(toRender.determinant())), &levelScale);
        if (!level)
            return placed;
        // Uses the level's real size, since halving rounds: a level 500 wide of a picture 1001
        // wide has lx 500/1001, and its right edge still lands on 1001.
        const float lx = float(level->width()) / image->size().width, ly = float(level->height()) / image->size().height;
        AffineTransform m = AffineTransform::makeScale(1.f / lx, 1.f / ly).appending(toRender);
        level->copyAffineTransformedTo(*placed.image, {}, m);
        // The resampling is not given the flag, so the token is polled when it returns.
        ensure(!isInterrupted(request.flag));
        return placed;
    }

    Tile renderSequence(const std::vector<RenderPipeline::Node>& nodes, const Tile& input, const _Rect<int>& out)
    {
        if (nodes.empty())
            return crop(input, out);
        std::vector<_Rect<int>> outs(nodes.size());
        outs.back() = out;
        // Planned from the last node down; outs[i] is both what node i delivers and what node i +
        // 1 reads. The need of node 0 is left out, as the caller has already made the input.
        for (std::size_t i = nodes.size() - 1; i > 0; --i)
            outs[i - 1] = needNode(nodes[i], outs[i]);
        Tile current = input;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            current = renderNode(nodes[i], current, outs[i]);
        return current;
    }

    // Lays a group's result over its input. The target is a new image because the base may be a
    // cached stage.
    Tile blend(const BaseLayer& layer, const Tile& base, const Tile& top, const _Rect<int>& out)
    {
        const MaskRows mask = maskRows(layer, out);
        const Tile dst {allocate(out, profile), out};
        const float opacity = layer.opacity();
        const BlendModeType mode = layer.blendMode();
        ensure(parallelRows(
            out.height, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    blendRow(mode, base.at(out.x, out.y + y), top.at(out.x, out.y + y), dst.image->row(y), out.width, opacity,
                        mask.row(y));
            },
            request.flag, 16));
        return dst;
    }
};

// The braces keep the nesting in the key, so A with children B and C differs from A with child B
// that holds C.
std::string subtreeKey(const std::vector<BaseLayer::Ptr>& layers, const RenderPipeline::Node& node)
{
    std::string key = layers[node.index] ? layers[node.index]->stateKey() : "none";
    for (const auto& child : node.children)
        key += "{" + subtreeKey(layers, child) + "}";
    return key;
}

using Stage = RenderPipeline::Stage;

// An image held by two stages, as when a disabled layer passes its input on, counts once for each.
std::size_t stageBytes(const std::vector<Stage>& stages)
{
    std::size_t bytes = 0;
    for (const auto& s : stages)
        if (s.image)
            bytes += s.image->byteCount();
    return bytes;
}

// How the output comes from render space: the render-space rectangle it needs and, for a
// plain copy, the output's rectangle in render space.
struct OutputPlan {
    bool plainCopy = false;
    _Rect<int> full {};
    _Rect<int> needed {};
};

bool planOutput(const Renderer& r, OutputPlan& plan)
{
    const RenderGeometry& g = r.geometry;
    const AffineTransform& m0 = g.renderToOutput;
    auto inverse = m0.inverted();
    if (!inverse)
        return false;
    const _Rect<float> outRect {0.f, 0.f, float(g.outputSize.width), float(g.outputSize.height)};
    auto nearInt = [](float v) { return std::fabs(v - std::round(v)) < 1e-3f; };
    // Scales must match to 1e-5 and shifts be whole to a thousandth of a pixel; the off-diagonal
    // terms must be exactly 0, so any rotation leads to resampling.
    plan.plainCopy = std::fabs(m0.a - 1.f) < 1e-5f && std::fabs(m0.d - 1.f) < 1e-5f && m0.b == 0.f && m0.c == 0.f
        && nearInt(m0.tx) && nearInt(m0.ty);
    // The transform moves render space by tx, so the output starts at -tx: a tx of -120 puts it at
    // x 120. It may reach past the canvas, which is why needed is clipped. Only a plain copy uses
    // full.
    plan.full = {-int(std::lround(m0.tx)), -int(std::lround(m0.ty)), g.outputSize.width, g.outputSize.height};
    // One more pixel on each side gives the resampling neighbours at the edges.
    plan.needed = plan.plainCopy ? r.clip(plan.full) : r.clip(integralRect(inverse->apply(outRect)).outset(1));
    return true;
}

// Output rectangles of the top-level stages, from the top down: [0] the picture, [k] after
// forest[k - 1].
std::vector<_Rect<int>> stageRects(const Renderer& r, const std::vector<RenderPipeline::Node>& forest, const _Rect<int>& needed)
{
    const std::size_t n = forest.size();
    std::vector<_Rect<int>> rects(n + 1);
    rects[n] = needed;
    for (std::size_t i = n; i > 0; --i)
        rects[i - 1] = r.needNode(forest[i - 1], rects[i]);
    return rects;
}

// Cache keys of the stages: the geometry and every layer up to the stage.
std::vector<std::string> stageKeys(const Renderer& r, const std::vector<RenderPipeline::Node>& forest)
{
    const RenderGeometry& g = r.geometry;
    // The crop too: effects framed by the cropped picture change with it.
    const CropDescription& crop = r.request.crop;
    char geometryKey[224];
    std::snprintf(geometryKey, sizeof geometryKey, "%dx%d:%a:%a:%d:%d,%d,%d,%d,%a|", g.canvas.width, g.canvas.height,
        double(g.scaleX), double(g.scaleY), int(r.request.quickPreview), crop.rect.x, crop.rect.y, crop.rect.width,
        crop.rect.height, double(crop.angle));
    std::vector<std::string> keys(forest.size() + 1);
    keys[0] = geometryKey + r.request.layers[0]->stateKey();
    // Each key contains the one before it, so a changed layer invalidates its own stage and those
    // above while the ones below still match. The roi is not part of the key; lookUpCache compares
    // rectangles instead.
    for (std::size_t i = 0; i < forest.size(); ++i)
        keys[i + 1] = keys[i] + "#" + subtreeKey(r.request.layers, forest[i]);
    return keys;
}

// The latest cached stage that still holds: its result goes to `current` and the answer is
// the first stage to compute (0: none holds).
std::size_t lookUpCache(const std::vector<Stage>& stages, const std::vector<std::string>& keys,
    const std::vector<_Rect<int>>& rects, Tile& current)
{
    // Searches from the top, as the highest match saves the most work. A stage cached for a larger
    // rectangle serves a smaller one. A match at stage 1 answers 2; a match at the last stage
    // leaves runStages nothing to compute.
    for (std::size_t k = keys.size(); k-- > 0;) {
        const Stage& s = stages[k];
        if (s.image && s.key == keys[k] && s.rect.contains(rects[k])) {
            current = {s.image, s.rect};
            return k + 1;
        }
    }
    return 0;
}

// Stage 0: the picture over its rectangle.
Tile renderPicture(const Renderer& r, const Image& base, const _Rect<int>& rect)
{
    const RenderGeometry& g = r.geometry;
    if (g.scaleX == 1.f && g.scaleY == 1.f && base.source()->data()) {
        // At 100 % the picture itself is the first stage: layers read their part of it.
        return {base.source()->data(), {0, 0, g.canvas.width, g.canvas.height}};
    }
    _Rect<float> region {rect.x / g.scaleX, rect.y / g.scaleY, rect.width / g.scaleX, rect.height / g.scaleY};
    auto picture = requireImage(base.imageData(rect.size(), region, true));
    ensure(!isInterrupted(r.request.flag));
    return {picture, rect};
}

// Stages from `start` on; each result is cached when the request uses the cache.
Tile runStages(Renderer& r, const std::vector<RenderPipeline::Node>& forest, const std::vector<_Rect<int>>& rects,
    const std::vector<std::string>& keys, std::size_t start, Tile current, std::vector<Stage>& stages)
{
    const RenderRequest& request = r.request;
    for (std::size_t k = start; k <= forest.size(); ++k) {
        // With the cache in use every stage needs its own composite to store, so sweeping several
        // layers together is left to renders without it.
        if (!request.useCache) {
            // No composite in between is kept: runs of per-pixel layers share one sweep.
            std::size_t last = k;
            auto group = r.sweepGroup(forest, rects, k, last);
            if (!group.empty()) {
                ensure(!isInterrupted(request.flag));
                current = r.renderSweep(group, current, rects[last]);
                r.computedStages += int(last - k + 1);
                // The loop's increment moves on to the first stage after the group.
                k = last;
                continue;
            }
        }
        current = r.renderNode(forest[k - 1], current, rects[k]);
        ++r.computedStages;
        // Stored as soon as it is done, so if a later stage is interrupted the next render can
        // resume from here.
        if (request.useCache)
            stages[k] = {keys[k], current.rect, current.image};
    }
    return current;
}

// Keeps the stage cache within the budget: inner stages go first, then the picture, then
// the last stage.
void evictStages(std::vector<Stage>& stages, std::size_t limit)
{
    const std::size_t n = stages.size() - 1;
    // With five stages of 40 bytes and a limit of 100, stages 1, 2 and 3 are dropped and the total
    // falls from 200 to 80; the picture and the last stage stay. The last is worth most, since a
    // repeat render then computes no stage.
    for (std::size_t k = 1; k < n && stageBytes(stages) > limit; ++k)
        stages[k] = {};
    if (stageBytes(stages) > limit)
        stages[0] = {};
    if (stageBytes(stages) > limit && n > 0)
        stages[n] = {};
}

ImageDataRGBPtr blankOutput(const Renderer& r)
{
    auto image = allocate({0, 0, r.geometry.outputSize.width, r.geometry.outputSize.height}, r.profile);
    image->fill({0.f, 0.f, 0.f});
    return image;
}

// The output from the last stage: the stage itself, a copy of the needed rectangle, or a
// resampling through the crop.
ImageDataRGBPtr makeOutput(const Renderer& r, const OutputPlan& plan, const Tile& current, bool shared)
{
    const RenderGeometry& g = r.geometry;
    if (plan.plainCopy) {
        const _Rect<int>& full = plan.full;
        // An image nobody else holds goes out as it is. A shared one is copied, because a change
        // to the output would otherwise reach the cache or the source picture.
        if (current.rect == full && !shared)
            return current.image;
        auto output = allocate({0, 0, g.outputSize.width, g.outputSize.height}, r.profile);
        // Output pixels beyond the tile stay black; when the rectangles are equal the copy sets
        // every pixel and the fill is not needed.
        if (current.rect != full)
            output->fill({0.f, 0.f, 0.f});
        const _Rect<int> part = full.intersected(current.rect);
        const OutputRegion out(*output, full);
        ensure(parallelRows(
            part.height, [&](int y0, int y1) {
                for (int y = part.y + y0; y < part.y + y1; ++y)
                    std::memcpy(out.at(part.x, y), current.at(part.x, y), sizeof(PixelRGBf) * part.width);
            },
            r.request.flag));
        return output;
    }
    auto output = blankOutput(r);
    // Tile pixels count from the tile's corner, so they are moved to their place in render space
    // before the output transform.
    AffineTransform m = AffineTransform::makeTranslation(float(current.rect.x), float(current.rect.y)).appending(g.renderToOutput);
    current.image->copyAffineTransformedTo(*output, {}, m);
    ensure(!isInterrupted(r.request.flag));
    return output;
}

} // namespace

ImageDataRGBPtr RenderPipeline::render(const RenderRequest& request)
{
    if (request.layers.empty() || !request.layers[0] || !request.layers[0]->isImageLayer())
        return nullptr;
    auto base = std::static_pointer_cast<ImageLayer>(request.layers[0])->getSourceImage();
    if (!base || base->isEmpty())
        return nullptr;

    // Held to the end, because the stages and mask tiles are read and changed throughout. Renders
    // on one pipeline therefore run one after another, and cachedBytes and trimCache wait for
    // them.
    std::lock_guard lock(m_mutex);
    Renderer r {request, {}, {}, base->colorProfileType(), m_maskTiles, 0};
    if (!makeRenderGeometry(base->size(), request.crop, request.roi, request.outputSize, r.geometry))
        return nullptr;
    // Can be set only now, since it takes its scale and canvas from the finished geometry.
    r.effectContext = {r.geometry.scale(), r.geometry.canvas, request.flag, request.crop};
    OutputPlan plan;
    if (!planOutput(r, plan))
        return nullptr;
    // The output shows nothing of the canvas, so it is black and the cache is left alone.
    if (plan.needed.isEmpty())
        return blankOutput(r);

    const auto forest = buildForest(request.layers, 1);
    const auto rects = stageRects(r, forest, plan.needed);
    const auto keys = stageKeys(r, forest);
    // Keeps the lower stages when layers are added or removed on top; entries that no longer fit
    // are turned down by their keys.
    m_stages.resize(forest.size() + 1);
    Tile current;
    std::size_t start = request.useCache ? lookUpCache(m_stages, keys, rects, current) : 0;
    if (start == 0) {
        current = renderPicture(r, *base, rects[0]);
        if (request.useCache)
            m_stages[0] = {keys[0], current.rect, current.image};
        start = 1;
    }
    current = runStages(r, forest, rects, keys, start, current, m_stages);
    m_lastComputedStages = r.computedStages;
    evictStages(m_stages, MemoryManager::instance().cacheLimit());

    // Looked up after the eviction, so a result just dropped from the cache counts as unshared and
    // needs no copy. The source picture has its own test because at 100 % it can be the result
    // itself, cached or not.
    const bool shared = std::any_of(m_stages.begin(), m_stages.end(), [&](const Stage& s) { return s.image == current.image; })
        || current.image == base->source()->data();
    return makeOutput(r, plan, current, shared);
}

std::size_t RenderPipeline::cachedBytes() const
{
    std::lock_guard lock(m_mutex);
    std::size_t bytes = stageBytes(m_stages);
    for (const auto& [layer, tile] : m_maskTiles)
        if (tile.image)
            bytes += tile.image->byteCount();
    return bytes;
}

// A budget of 0 drops everything. Any other counts and drops stages only, from the picture up so
// that the last stage goes last, and leaves the mask tiles.
void RenderPipeline::trimCache(std::size_t keepBytes)
{
    std::lock_guard lock(m_mutex);
    if (keepBytes == 0) {
        m_stages.clear();
        m_maskTiles.clear();
        return;
    }
    std::size_t bytes = stageBytes(m_stages);
    for (std::size_t k = 0; k < m_stages.size() && bytes > keepBytes; ++k) {
        if (m_stages[k].image) {
            bytes -= m_stages[k].image->byteCount();
            m_stages[k] = {};
        }
    }
}

} // namespace kord
