/*
 * Renders small synthetic pictures through a stack of layers and checks the pixels, sizes and
 * layer lists that come out. Tests build a processor over a picture, add layers in list order and
 * read the result as soon as the render call returns. Expected values come from arithmetic on flat
 * pictures or from a second render by another route, such as region against full or cached against
 * uncached. Several tests address the shared stack by index, so its build order matters to them.
 * The cancellation test uses an effect that shares its interruption flag with the render settings.
 */
#include "EngineTestImages.h"

#include "engine/effects/BasicEffects.h"
#include "engine/ImageProcessor.h"
#include "engine/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace kord;
using namespace kord::test;

namespace {

// The tone curve through the given control points.
Effect::Ptr toneCurve(std::vector<float> points)
{
    // The local `p` is a copy of the parameters, so the edit reaches the effect only through
    // setParameters. The points travel as optional data on the "amount" parameter, as a flat list
    // of x, y pairs.
    auto effect = makeEffect(ToneCurveEffectID);
    auto p = effect->getCurrentParameters();
    p[std::size_t(effect->parameterIndex("amount"))].setOptionalData(std::move(points));
    effect->setParameters(p);
    return effect;
}

// Layers live in a flat list and `level` gives the nesting: a level-2 layer is a child of the
// closest level-1 layer before it. The order of addLayer calls therefore decides the tree.
std::shared_ptr<AdjustmentLayer> adjustment(unsigned level, std::vector<Effect::Ptr> effects)
{
    auto layer = std::make_shared<AdjustmentLayer>(0);
    layer->setLevel(level);
    for (auto& e : effects)
        layer->addEffect(e);
    return layer;
}

// With the defaults the whole picture is rendered at its own size, uncropped and with the cache
// on. The result pointer is null when the render delivers nothing, so callers test it before they
// use the pixels.
ImageDataRGBPtr render(ImageProcessor& p, RectF roi = {}, Size fit = {}, bool crop = false, bool cache = true)
{
    ImageProcessorSettings s;
    s.roi = roi;
    s.fitWidth = fit.width;
    s.fitHeight = fit.height;
    s.applyCrop = crop;
    s.useCache = cache;
    p.startProcessing(s);
    return p.getLastResult();
}

// A stack with every kind of effect, a mask and non-normal blends.
ImageProcessor::Ptr makeStack(const ImageDataRGBPtr& picture)
{
    // The picture's own layer takes index 0, so the four layers added here get indexes 1 to 4.
    // Other tests edit them by these numbers; inserting or reordering a layer here means updating
    // those tests.
    auto p = makeProcessor(picture);
    p->addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 0.5f}})}));
    auto blur = adjustment(1, {makeEffect(GaussianBlurEffectID, {{"radius", 2.f}})});
    blur->setBlendMode(BlendModeType::Screen);
    blur->setOpacity(0.7f);
    p->addLayer(blur);
    // Level 2 makes the curve a child of the blur layer added just before it, so the stack also
    // covers nesting under a Screen blend at 0.7 opacity.
    auto curve = adjustment(2, {toneCurve({0.f, 0.f, 0.4f, 0.6f, 1.f, 1.f})});
    curve->createMaskWithSize(picture->size(), 0.f);
    auto mask = curve->mask();
    // The mask is a horizontal ramp from 0 up to just under 1: for a picture 160 wide, the last
    // column holds 159/160. A mask shifted or scaled wrongly in a region or preview render thus
    // changes the pixels.
    for (int y = 0; y < mask->height(); ++y)
        for (int x = 0; x < mask->width(); ++x)
            mask->at(x, y) = float(x) / mask->width();
    curve->setUseMask(true);
    p->addLayer(curve);
    // Two effects in one layer, blur first and exposure second. The cache test changes the one at
    // index 1, the exposure.
    auto late = adjustment(1, {makeEffect(GaussianBlurEffectID, {{"radius", 1.f}}), makeEffect(ExposureEffectID, {{"exposure", -0.3f}})});
    late->setBlendMode(BlendModeType::SoftLight);
    p->addLayer(late);
    return p;
}

} // namespace

TEST(ImageProcessor, EmptyProcessorRendersNothing)
{
    // No picture and no layers: the accessors have to answer with a zero size or a null pointer,
    // and a render has to finish without a result.
    ImageProcessor p;
    EXPECT_EQ(p.canvasSize(), SizeZero);
    EXPECT_FALSE(render(p));
    EXPECT_FALSE(p.getLastResultThumbnail());
    EXPECT_FALSE(p.getOriginalImage());
}

TEST(ImageProcessor, WithoutLayersTheResultIsThePicture)
{
    auto picture = makePattern(64, 48);
    auto p = makeProcessor(picture);
    EXPECT_EQ(p->canvasSize(), (Size {64, 48}));
    auto out = render(*p);
    ASSERT_TRUE(out);
    EXPECT_NE(out, picture); // never the source buffer itself
    // The difference must be exactly zero, not merely small: with no layer to apply, the values
    // may not pass through any lossy conversion.
    EXPECT_EQ(compareImages(*out, *picture).max, 0.f);
    auto thumb = p->getLastResultThumbnail();
    ASSERT_TRUE(thumb);
    EXPECT_LE(std::max(thumb->width(), thumb->height()), 256);
}

TEST(ImageProcessor, TreeSemantics)
{
    // An exposure of e multiplies linear values by 2^e, so on a flat picture each case reduces to
    // one factor per column. The check reads green, which starts at 0.5.
    auto picture = makeFlat(16, 8, {0.25f, 0.5f, 0.125f});
    struct Case {
        const char* name;
        std::function<void(ImageProcessor&)> build;
        std::function<float(int x)> factor; // expected output / picture at column x
    };
    const Case cases[] = {
        {"child sees the parent's effect", [](ImageProcessor& p) {
             // Parent and child each double the value, and the child works on the parent's output:
             // 2 x 2 = 4. Were the child given the untouched picture, the factor would be 2.
             p.addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})}));
             p.addLayer(adjustment(2, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})})); }, [](int) { return 4.f; }},
        {"disabled parent passes through with its children", [](ImageProcessor& p) {
             // The child is enabled itself, yet the factor stays 1, since switching off a parent
             // takes its whole subtree out.
             auto parent = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
             parent->setEnabled(false);
             p.addLayer(parent);
             p.addLayer(adjustment(2, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})})); }, [](int) { return 1.f; }},
        {"disabled child leaves the parent's effect", [](ImageProcessor& p) {
             p.addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})}));
             auto child = adjustment(2, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
             child->setEnabled(false);
             p.addLayer(child); }, [](int) { return 2.f; }},
        {"siblings apply in order", [](ImageProcessor& p) {
             // The second layer works on the first one's output: 2 x 0.25 = 0.5.
             p.addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})}));
             p.addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", -2.f}})})); }, [](int) { return 0.5f; }},
        {"opacity and effect amount weight the layer", [](ImageProcessor& p) {
             // Each weight mixes the layer's input with its effect. Opacity 0.5 on a doubling
             // gives 1 + 0.5 x (2 - 1) = 1.5, and amount 0.25 on a fourfold gain gives 1 + 0.25 x
             // (4 - 1) = 1.75. The product 2.625 takes green to 1.3125, so this also needs values
             // above 1 to survive.
             auto a = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
             a->setOpacity(0.5f);
             p.addLayer(a);
             auto b = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 2.f}})});
             b->setEffectAmount(0.25f);
             p.addLayer(b); }, [](int) { return 1.5f * 1.75f; }},
        {"a mask weights the result per pixel", [](ImageProcessor& p) {
             auto a = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
             // Columns 0 to 7 get weight 0 and keep the picture; columns 8 to 15 get 0.5, halfway
             // between 1 and 2, hence 1.5.
             std::vector<float> values(16 * 8);
             for (int i = 0; i < 16 * 8; ++i)
                 values[i] = (i % 16) < 8 ? 0.f : 0.5f;
             a->setMask(MaskImage(values, {16, 8}));
             a->setUseMask(true);
             p.addLayer(a); }, [](int x) { return x < 8 ? 1.f : 1.5f; }},
        {"a mask not in use is ignored", [](ImageProcessor& p) {
             auto a = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
             // An all-zero mask would hide the effect completely. The factor of 2 shows that
             // creating a mask does not switch it on; setUseMask does that.
             a->createMaskWithSize({16, 8}, 0.f);
             p.addLayer(a); }, [](int) { return 2.f; }},
        {"the parent's mask weights its children too", [](ImageProcessor& p) {
             // The parent has no effect of its own, so the only thing its zero mask can hide is
             // the child's doubling. A factor of 2 would mean that the mask stopped at the parent.
             auto a = adjustment(1, {});
             a->createMaskWithSize({16, 8}, 0.f);
             a->setUseMask(true);
             p.addLayer(a);
             p.addLayer(adjustment(2, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})})); }, [](int) { return 1.f; }},
    };
    // Each case gets its own processor, so layers from one case can't leak into the next. The
    // picture is shared, which relies on a render leaving its source alone.
    for (const auto& c : cases) {
        auto p = makeProcessor(picture);
        c.build(*p);
        auto out = render(*p);
        ASSERT_TRUE(out) << c.name;
        for (int x = 0; x < 16; ++x)
            EXPECT_NEAR(out->at(x, 3).g, 0.5f * c.factor(x), 1e-5f) << c.name << " at x " << x;
    }
}

TEST(ImageProcessor, ImageLayerContributesItsPlacedPicture)
{
    auto p = makeProcessor(makeFlat(20, 20, {0.f, 0.f, 0.f}));
    auto texture = std::make_shared<ImageLayer>(std::make_shared<Image>(makeFlat(4, 4, {1.f, 0.5f, 0.25f})));
    texture->setLevel(1);
    // The settings are edited in a local copy and handed back. Moved by (10, 2), the 4 x 4 texture
    // covers columns 10 to 13 and rows 2 to 5, so (11, 3) lies inside it and (5, 3) shows the
    // black base.
    auto settings = texture->transformSettings();
    settings.setTransform(AffineTransform::makeTranslation(10.f, 2.f));
    texture->setTransformSettings(settings);
    p->addLayer(texture);
    auto out = render(*p);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->at(11, 3), (PixelRGBf {1.f, 0.5f, 0.25f}));
    EXPECT_EQ(out->at(5, 3), (PixelRGBf {0.f, 0.f, 0.f}));
    // A kind-1 transform without a transform is the caller's error: no result, no crash.
    settings.transformKind = 1;
    settings.transform.reset();
    texture->setTransformSettings(settings);
    // The failure has to reach the caller of render as an exception.
    EXPECT_THROW(render(*p), std::runtime_error);
}

TEST(ImageProcessor, RegionRenderEqualsTheCutOfTheFullRender)
{
    auto picture = makePattern(160, 120);
    auto p = makeStack(picture);
    // The cache is off here and in the region renders below, so a region can't be served from
    // pixels that the full render left behind.
    auto full = render(*p, {}, {}, false, false);
    ASSERT_TRUE(full);
    // One region lies inside the picture, one runs the full height along the left edge and one
    // ends exactly in the bottom-right corner (150 + 10 = 160, 100 + 20 = 120). Blurs need pixels
    // from beyond a region where the picture has them, and edge handling where it doesn't.
    for (Rect r : {Rect {37, 21, 50, 40}, Rect {0, 0, 30, 120}, Rect {150, 100, 10, 20}}) {
        auto region = render(*p, RectF(r), {}, false, false);
        ASSERT_TRUE(region);
        ASSERT_EQ(region->size(), r.size());
        // The same area is cut from the full render, so a wrong region offset for the picture or
        // the mask ramp shows up as a difference.
        auto d = compareImages(*region, *full->copy(r), 1e-4f);
        EXPECT_LT(d.max, 1e-4f) << r.x << "," << r.y << ": " << d.describe();
    }
}

TEST(ImageProcessor, PreviewMatchesTheDownscaledFullRender)
{
    // The preview is a quarter of the size in each direction, so lengths given in pixels have to
    // shrink with it: a blur radius of 2 corresponds to 0.5 in the preview.
    auto picture = makePattern(480, 320);
    auto p = makeStack(picture);
    auto full = render(*p, {}, {}, false, false);
    auto preview = render(*p, {}, {120, 80}, false, false);
    ASSERT_TRUE(full && preview);
    ASSERT_EQ(preview->size(), (Size {120, 80}));
    auto d = compareImages(*preview, *full->resize({120, 80}), 0.05f);
    // The match is only approximate, since shrinking first and then applying curves and blends
    // differs from doing it the other way round. The mean bound catches an overall shift, the
    // looser maximum a local error.
    EXPECT_LT(d.mean, 0.01) << d.describe();
    EXPECT_LT(d.max, 0.08f) << d.describe();
}

TEST(ImageProcessor, CachedRendersFollowEveryChange)
{
    auto picture = makePattern(200, 150);
    auto p = makeStack(picture);
    // Renders the long-lived processor with its cache and a new copy without one, at half size,
    // and wants the same pixels. The ASSERT leaves only this lambda, so later checks still run
    // after a failed one.
    auto check = [&](const char* what) {
        auto cached = render(*p, {}, {100, 75});
        ImageProcessor fresh(*p);
        auto expected = render(fresh, {}, {100, 75}, false, false);
        ASSERT_TRUE(cached && expected);
        EXPECT_LT(compareImages(*cached, *expected).max, 1e-5f) << what;
    };
    check("first render");
    // Nothing changed since the last call, so whatever the cache reuses must give the same picture
    // again.
    check("unchanged");
    // The last layer in the list is the one makeStack adds last. The cast is valid because that
    // one is an AdjustmentLayer.
    auto top = std::static_pointer_cast<AdjustmentLayer>(p->layerAtIndex(p->getLayersCount() - 1));
    auto params = top->effectAtIndex(1)->getCurrentParameters();
    params[0].setValue(0.8f);
    top->effectAtIndex(1)->setParameters(params);
    check("top parameter");
    // Index 1 is the lowest layer above the picture, so results kept for the layers over it are
    // out of date as well.
    p->layerAtIndex(1)->setOpacity(0.3f);
    check("bottom opacity");
    auto curve = p->layerAtIndex(3);
    // fill writes into the mask's own pixels without going through the layer, so the layer has to
    // be told by hand with setNeedReblend. Code that paints in place has to do the same, or a
    // cached blend may be shown again.
    curve->mask()->fill(1.f);
    curve->setNeedReblend(true);
    check("mask painted in place");
    // The memory manager is one shared instance. Whatever it drops here, the next cached render
    // has to come out right again.
    MemoryManager::instance().clean();
    check("after clean");
}

TEST(ImageProcessor, CropAndOrientation)
{
    auto picture = makePattern(80, 60);
    auto p = makeProcessor(picture);
    // The rectangle is x, y, width, height, so the crop keeps columns 10 to 39 and rows 20 to 44.
    // The zero difference below shows that this crop cuts pixels without resampling them.
    p->setCropDescription({0.f, {10, 20, 30, 25}});
    auto cropped = render(*p, {}, {}, true);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->size(), (Size {30, 25}));
    EXPECT_EQ(compareImages(*cropped, *picture->copy({10, 20, 30, 25})).max, 0.f);
    // The crop description is still set. With applyCrop off it is left out of the render, and the
    // full size comes back.
    auto uncropped = render(*p, {}, {}, false);
    EXPECT_EQ(uncropped->size(), (Size {80, 60}));

    p->setCropDescription(CropDescriptionNone);
    // Orientation 6 is the EXIF value for a quarter turn clockwise. A value outside 1 to 8 has to
    // leave the earlier one in place.
    p->setOrientation(6);
    p->setOrientation(42); // ignored
    EXPECT_EQ(p->orientation(), 6);
    auto turned = render(*p);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->size(), (Size {60, 80}));
    // Quarter turn clockwise: the source's bottom-left pixel is the top-left of the result.
    EXPECT_EQ(turned->at(0, 0), picture->at(0, 59));
    // A source pixel (x, y) lands at (59 - y, x), so the top-right corner (79, 0) becomes the
    // bottom-right (59, 79).
    EXPECT_EQ(turned->at(59, 79), picture->at(79, 0));
    // The fit applies to the turned picture: 60 x 80 halves to 30 x 40.
    auto fitted = render(*p, {}, {30, 40});
    EXPECT_EQ(fitted->size(), (Size {30, 40}));
}

TEST(ImageProcessor, ClippingOverlaysMarkPixels)
{
    auto picture = makeFlat(4, 1, {0.5f, 0.5f, 0.5f});
    // Three kinds of pixel: red alone above 1, which is enough to count as hot; all channels at
    // zero, which counts as cold; and the plain greys that must pass unchanged.
    picture->at(0, 0) = {1.2f, 0.1f, 0.1f};
    picture->at(1, 0) = {0.f, 0.f, 0.f};
    auto p = makeProcessor(picture);
    p->setShowHotPixels(true);
    p->setShowColdPixels(true);
    auto out = render(*p);
    EXPECT_EQ(out->at(0, 0), (PixelRGBf {1.f, 0.f, 0.f}));
    EXPECT_EQ(out->at(1, 0), (PixelRGBf {0.f, 0.f, 1.f}));
    EXPECT_EQ(out->at(2, 0), (PixelRGBf {0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(picture->at(0, 0), (PixelRGBf {1.2f, 0.1f, 0.1f})); // the source is untouched
}

namespace {

// Raises the render's flag from inside the first band it renders (with `raise`), and counts
// the bands it is given. With a margin it renders whole images; without, it is a pixel
// kernel in the renderer's row sweep.
class CancellingEffect : public Effect {
public:
    // The margin picks the path under test: 0 offers the row kernel, 2 makes the renderer call
    // render() on whole images. The flag must be the one given to the render settings, or raising
    // it would not stop that render.
    CancellingEffect(InterruptionFlagPtr flag, bool raise, int margin)
        : Effect("TestCancellingEffect", {}), m_flag(std::move(flag)), m_raise(raise), m_margin(margin)
    {
    }
    // A copy shares the flag and the counter with its original through their pointers, so a test
    // can still read the count if the renderer works on a copy.
    Ptr copy() const override { return std::make_shared<CancellingEffect>(*this); }
    int margin(const EffectRenderContext&) const override { return m_margin; }
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override
    {
        // The copy runs only when the row sweep reports that it finished; after an interruption
        // the effect returns false instead.
        return parallelRows(
                   outRect.height, [&](int, int) { band(); }, context.flag, 1)
            && copyThrough(input, inRect, output, outRect, context);
    }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const override
    {
        struct Kernel : PixelKernel {
            // A plain pointer without ownership: the effect has to outlive the kernel it made.
            const CancellingEffect* effect;
            explicit Kernel(const CancellingEffect* e) : effect(e) { }
            void apply(const PixelRGBf* in, PixelRGBf* out, int count, int, int) const override
            {
                // The pixels are passed through before the flag goes up, so apart from cancelling,
                // the effect leaves the picture as it was.
                std::copy(in, in + count, out);
                effect->band();
            }
        };
        return std::make_unique<Kernel>(this);
    }
    int bands() const { return *m_bands; }

private:
    // Const because render and apply are const; it writes only through the flag and counter
    // pointers. Bands may run on several threads, which is why the counter is atomic.
    void band() const
    {
        if (m_raise)
            m_flag->store(true);
        ++*m_bands;
    }
    InterruptionFlagPtr m_flag;
    bool m_raise;
    int m_margin;
    std::shared_ptr<std::atomic<int>> m_bands = std::make_shared<std::atomic<int>>(0);
};

} // namespace

TEST(ImageProcessor, InterruptionStopsARenderAndDeliversNothing)
{
    auto picture = makePattern(240, 160);
    {
        // Raised before the render starts.
        auto p = makeProcessor(picture);
        p->addLayer(adjustment(1, {makeEffect(GaussianBlurEffectID, {{"radius", 3.f}})}));
        // Without the cache, the missing result can only come from the flag raised below.
        ImageProcessorSettings s;
        s.useCache = false;
        s.interruptionFlag = makeInterruptionFlag();
        s.interruptionFlag->store(true);
        p->startProcessing(s);
        EXPECT_FALSE(p->getLastResult());
    }
    // Raised by an effect while it renders: nothing after it runs and nothing is delivered;
    // the next render with a fresh flag succeeds.
    for (int margin : {0, 2}) {
        // Together with the margins this makes four runs: kernel and whole-image path, each
        // without and with the cache.
        for (bool cache : {false, true}) {
            ImageProcessorSettings s;
            s.useCache = cache;
            s.interruptionFlag = makeInterruptionFlag();
            auto cancelling = std::make_shared<CancellingEffect>(s.interruptionFlag, true, margin);
            // This one shares the flag but doesn't raise it. Its count of 0 is the proof that the
            // render stopped early. The blur between the two effects needs neighbouring pixels, so
            // it is a step of its own that separates them.
            auto later = std::make_shared<CancellingEffect>(s.interruptionFlag, false, margin);
            auto p = makeProcessor(picture);
            p->addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 0.5f}})}));
            p->addLayer(adjustment(1, {cancelling}));
            p->addLayer(adjustment(1, {makeEffect(GaussianBlurEffectID, {{"radius", 2.f}})}));
            p->addLayer(adjustment(1, {later}));
            p->startProcessing(s);
            EXPECT_FALSE(p->getLastResult()) << margin << " " << cache;
            // At least one rather than exactly one, since other bands may already be running when
            // the flag goes up.
            EXPECT_GE(cancelling->bands(), 1) << margin << " " << cache;
            EXPECT_EQ(later->bands(), 0) << margin << " " << cache;

            // A raised flag stays raised, so the second render needs a new one. The other
            // settings, such as the cache mode, carry over.
            s.interruptionFlag = makeInterruptionFlag();
            auto p2 = makeProcessor(picture);
            p2->addLayer(adjustment(1, {std::make_shared<CancellingEffect>(s.interruptionFlag, false, margin)}));
            p2->startProcessing(s);
            EXPECT_TRUE(p2->getLastResult()) << margin << " " << cache;
        }
    }
}

TEST(ImageProcessor, LayerListOperations)
{
    auto p = makeProcessor(makeFlat(8, 8, {0.5f, 0.5f, 0.5f}));
    auto base = p->layerAtIndex(0);
    // The names follow the tree: a holds a1 and a2, a1 holds a1x, and c holds c1. With the base in
    // front, the indexes run from a at 1 to c1 at 7.
    auto a = adjustment(1, {}), a1 = adjustment(2, {}), a1x = adjustment(3, {}), a2 = adjustment(2, {});
    auto b = adjustment(1, {}), c = adjustment(1, {}), c1 = adjustment(2, {});
    for (auto& l : {a, a1, a1x, a2, b, c, c1})
        ASSERT_TRUE(p->addLayer(l));
    EXPECT_FALSE(p->addLayer(a)); // already present
    EXPECT_FALSE(p->addLayer(nullptr));
    // Lists the layer pointers anew on each call, so the comparisons below check identity and
    // order together.
    auto order = [&] {
        std::vector<BaseLayer::Ptr> v;
        for (std::size_t i = 0; i < p->getLayersCount(); ++i)
            v.push_back(p->layerAtIndex(i));
        return v;
    };
    using V = std::vector<BaseLayer::Ptr>;
    // Up the list: A's block lands after C's block.
    ASSERT_TRUE(p->moveLayer(a, std::size_t(p->layerIndex(c))));
    // A block is a layer with the deeper-level layers that follow it. The target c was at index 6,
    // but the four layers of a's block go behind c1, so that c keeps its child.
    EXPECT_EQ(order(), (V {base, b, c, c1, a, a1, a1x, a2}));
    // Down the list: C's block takes B's place.
    ASSERT_TRUE(p->moveLayer(c, std::size_t(p->layerIndex(b))));
    EXPECT_EQ(order(), (V {base, c, c1, b, a, a1, a1x, a2}));
    // Within a parent: A1 with its child after A2.
    ASSERT_TRUE(p->moveLayer(a1, std::size_t(p->layerIndex(a2))));
    EXPECT_EQ(order(), (V {base, c, c1, b, a, a2, a1, a1x}));
    // Into its own block: refused, nothing changes.
    EXPECT_FALSE(p->moveLayer(a, std::size_t(p->layerIndex(a1x))));
    EXPECT_EQ(order(), (V {base, c, c1, b, a, a2, a1, a1x}));

    // An unknown layer gives -1. The casts to size_t above are fine only because those layers are
    // in the list.
    EXPECT_EQ(p->layerIndex(adjustment(1, {})), -1);
    EXPECT_FALSE(p->layerAtIndex(99));
    // Inserts at index 1, which moves c from 1 to 2.
    ASSERT_TRUE(p->addLayer(adjustment(1, {}), 1));
    EXPECT_EQ(p->layerAtIndex(2), c);
    EXPECT_TRUE(p->removeLayer(c1));
    EXPECT_FALSE(p->removeLayer(c1));

    // After the insertion and the removal of c1 the list starts base, new layer, c, b, so index 3
    // is b. The conversion puts a new layer in the same place and keeps the level, so the tree
    // holds its shape.
    auto image = p->convertLayerAtIndexToImageLayer(3, Image(makeFlat(2, 2, {1.f, 1.f, 1.f})));
    ASSERT_TRUE(image);
    EXPECT_EQ(p->layerAtIndex(3), image);
    EXPECT_EQ(image->level(), b->level());
    auto back = p->convertLayerAtIndexToAdjustmentLayer(3);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isAdjustmentLayer());
    EXPECT_FALSE(p->convertLayerAtIndexToAdjustmentLayer(99));
}

TEST(ImageProcessor, CopyIsIndependent)
{
    auto picture = makePattern(60, 40);
    auto original = makeStack(picture);
    original->setCropDescription({0.f, {5, 5, 40, 30}});
    original->setShowHotPixels(true);
    auto before = render(*original, {}, {}, true);
    ImageProcessor copy(*original);
    EXPECT_EQ(copy.getLayersCount(), original->getLayersCount());
    EXPECT_TRUE(copy.getCropDescription() == original->getCropDescription());
    EXPECT_TRUE(copy.getShowHotPixels());
    // Different pointers for layers and masks: the copy is deep, down to the mask pixels. A shared
    // mask would let the fill below show up in the original.
    EXPECT_NE(copy.layerAtIndex(1), original->layerAtIndex(1));
    EXPECT_NE(copy.layerAtIndex(3)->mask(), original->layerAtIndex(3)->mask());

    // Changes one thing of each kind in the copy: an effect parameter, mask pixels, the enabled
    // state and the layer list.
    auto layer = std::static_pointer_cast<AdjustmentLayer>(copy.layerAtIndex(1));
    auto params = layer->effectAtIndex(0)->getCurrentParameters();
    params[0].setValue(3.f);
    layer->effectAtIndex(0)->setParameters(params);
    copy.layerAtIndex(3)->mask()->fill(1.f);
    copy.layerAtIndex(2)->setEnabled(false);
    copy.removeLayer(copy.layerAtIndex(4));

    auto after = render(*original, {}, {}, true);
    EXPECT_EQ(compareImages(*before, *after).max, 0.f);
    auto changed = render(copy, {}, {}, true);
    // Makes sure the edits did reach the copy. Without this, the zero difference above could also
    // mean that nothing had changed anywhere.
    EXPECT_GT(compareImages(*before, *changed).max, 0.1f);
}

TEST(ImageProcessor, PreviewAndBackgroundProcessorsOfAnImageLayer)
{
    auto p = makeProcessor(makeFlat(10, 10, {0.2f, 0.2f, 0.2f}));
    auto texture = std::make_shared<ImageLayer>(std::make_shared<Image>(makeFlat(5, 5, {1.f, 0.f, 0.f})));
    texture->setLevel(1);
    p->addLayer(texture);
    p->addLayer(adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})}));
    auto [preview, background] = p->getImageLayerPreviewAndBackgroundProcessors(texture);
    ASSERT_TRUE(preview && background);
    EXPECT_EQ(preview->canvasSize(), (Size {5, 5}));
    // Of the three layers, the background keeps the base and the exposure and leaves out the
    // texture.
    EXPECT_EQ(background->getLayersCount(), 2u);
    auto out = render(*background);
    // The texture would cover (2, 2) with red 1. The value 0.2 x 2 = 0.4 shows that it is gone,
    // while the exposure above it still applies.
    EXPECT_NEAR(out->at(2, 2).r, 0.4f, 1e-6f);
    // Index 2 is the exposure layer. It is not an image layer, so there is no processor for it.
    EXPECT_FALSE(p->getImageLayerPreviewAndBackgroundProcessors(p->layerAtIndex(2)).first);
}

TEST(ImageProcessor, UpdateRectOfALayerChange)
{
    auto p = makeProcessor(makeFlat(100, 80, {0.2f, 0.2f, 0.2f}));
    auto layer = adjustment(1, {makeEffect(ExposureEffectID, {{"exposure", 1.f}})});
    p->addLayer(layer);
    // Fitting 100 x 80 into 50 x 40 halves the rectangle to {5, 5, 10, 10}. One pixel is then
    // added on each side, giving {4, 4, 12, 12}.
    EXPECT_EQ(p->getResultImageUpdateRectForUpdateRectInLayer(layer, {10, 10, 20, 20}, {}, {50, 40}), (Rect {4, 4, 12, 12}));
    // The changed area ends at column 30 and the shown region starts at 60, so nothing on screen
    // needs an update.
    EXPECT_EQ(p->getResultImageUpdateRectForUpdateRectInLayer(layer, {10, 10, 20, 20}, {60.f, 0.f, 40.f, 80.f}, {40, 80}), RectZero);
    // This layer was not added to the processor, so its change can't touch the result.
    EXPECT_EQ(p->getResultImageUpdateRectForUpdateRectInLayer(adjustment(1, {}), {10, 10, 20, 20}, {}, {50, 40}), RectZero);
}
