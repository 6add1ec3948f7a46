#pragma once

// Checks every spatial effect of the detail and noise families shares: neutral defaults,
// region renders and previews.

#include "EngineTestImages.h"

#include <gtest/gtest.h>

#include <string>

namespace kord::test {

// The effect's output for `rect` of `input` (the input being the whole picture, its canvas).
inline ImageDataRGBPtr renderRegion(const Effect& effect, const ImageDataRGB& input, const _Rect<int>& rect)
{
    const EffectRenderContext context {1.f, input.size(), nullptr};
    const int m = effect.margin(context);
    const _Rect<int> inRect = _Rect<int> {rect.x - m, rect.y - m, rect.width + 2 * m, rect.height + 2 * m}.intersected(input.rect());
    auto in = input.copy(inRect);
    auto out = ImageDataRGB::create(rect.width, rect.height);
    EXPECT_TRUE(effect.render(*in, inRect, *out, rect, context));
    return out;
}

// A region render equals the same rectangle of a full render.
inline void expectRegionMatchesFullRender(const Effect& effect, const ImageDataRGBPtr& input)
{
    auto full = renderEffect(effect, input);
    for (const _Rect<int> rect : {_Rect<int> {37, 29, 61, 45}, _Rect<int> {0, 0, 50, 40},
             _Rect<int> {input->width() - 70, input->height() - 33, 70, 33}}) {
        auto region = renderRegion(effect, *input, rect);
        auto expected = full->copy(rect);
        const auto d = compareImages(*expected, *region, 1e-5f);
        EXPECT_LE(d.max, 1e-5f) << effect.id() << " region " << rect.x << "," << rect.y << ": " << d.describe();
    }
}

// A render at 1/4 of the picture downscaled looks like the full render downscaled.
inline ImageDifference previewDifference(const Effect& effect, const ImageDataRGBPtr& input)
{
    const Size small {input->width() / 4, input->height() / 4};
    auto full = renderEffect(effect, input)->resize(small);
    auto preview = renderEffect(effect, input->resize(small), 0.25f, input->size());
    return compareImages(*full, *preview);
}

// Default parameters change nothing.
inline void expectNeutralDefaults(const std::string& id, const ImageDataRGBPtr& input)
{
    auto effect = makeEffect(id);
    EXPECT_TRUE(effect->isIdentity()) << id;
    EXPECT_EQ(effect->margin({1.f, input->size(), nullptr}), 0) << id;
    EXPECT_EQ(compareImages(*renderEffect(*effect, input), *input).max, 0.f) << id;
}

} // namespace kord::test
