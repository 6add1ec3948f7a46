#pragma once

// The picture as the editor shows it: the cropped picture when the render has a crop, else the
// canvas. Effects placed on the shown picture (gradients, vignettes, sun, focus area) measure
// their geometry in it; they render on the uncropped canvas, before the crop.

#include "engine/Effect.h"

#include <algorithm>

namespace kord::effects {

struct PictureFrame {
    AffineTransform toFrame; // render pixels -> frame pixels
    AffineTransform toRender; // frame pixels -> render pixels
    float width = 1.f, height = 1.f; // frame size in canvas pixels

    // `cropped` false: the canvas whatever the crop.
    explicit PictureFrame(const EffectRenderContext& context, bool cropped = true)
    {
        const float scale = std::max(context.scale, 1e-6f);
        toFrame = AffineTransform::makeScale(1.f / scale, 1.f / scale);
        width = float(std::max(context.canvasSize.width, 1));
        height = float(std::max(context.canvasSize.height, 1));
        if (cropped && !context.crop.isNone() && !context.crop.rect.isEmpty()) {
            toFrame = toFrame.appending(context.crop.getAffineTransform());
            width = float(context.crop.rect.width);
            height = float(context.crop.rect.height);
        }
        toRender = toFrame.inverted().value_or(AffineTransform::identity());
    }

    // The frame is turned against the render's rows.
    bool turned() const { return toFrame.b != 0.f || toFrame.c != 0.f; }
    // Render pixels per frame pixel.
    float renderScale() const { return 1.f / std::max(std::sqrt(std::fabs(toFrame.a * toFrame.d - toFrame.b * toFrame.c)), 1e-12f); }
};

} // namespace kord::effects
