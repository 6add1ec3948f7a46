#pragma once

// Content-aware fill: the masked pixels of an image are rebuilt from patches of its
// surroundings (coarse to fine nearest-patch search with voting), so texture and lines
// continue through the hole instead of being smeared.

#include "engine/ImageData.h"

namespace kord {

enum InpaintStatus : int { InpaintSucceeded = 0,
    InpaintCancelled = 1,
    InpaintFailed = 2 };

using InpaintProgress = void (*)(float fraction, void* context);

// Fills the pixels of `src` where `mask` is above 0.5 into `dst` (made the size and
// profile of `src` when it is not). `method` 1 is the patch method (other values too);
// `parameter` 0..1 trades speed for quality (0.5 the usual). `cancel` (may be null) is
// polled; a non-zero value stops the work, leaving `dst` a copy of `src`. Answers the
// status, also written to `status` when given: 2 when there is nothing to fill from
// (sizes differ, empty input, a mask covering everything).
int inpaint_image(const ImageDataRGB& src, ImageDataRGB& dst, const MaskImage& mask, int method, float parameter,
    const volatile char* cancel, InpaintProgress progress, int* status, void* context);

} // namespace kord
