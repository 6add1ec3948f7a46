#pragma once

// The bounding box of the pixels a stroke changed, gathered per band and merged.

#include "engine/Geometry.h"

#include <algorithm>
#include <limits>

namespace kord {

struct PixelBounds {
    int l = std::numeric_limits<int>::max(), t = std::numeric_limits<int>::max(), r = -1, b = -1;
    void add(int x, int y)
    {
        l = std::min(l, x);
        r = std::max(r, x);
        t = std::min(t, y);
        b = std::max(b, y);
    }
    void add(const PixelBounds& o)
    {
        if (o.r >= 0) {
            add(o.l, o.t);
            add(o.r, o.b);
        }
    }
    _Rect<int> rect() const { return r < 0 ? RectZero : _Rect<int> {l, t, r - l + 1, b - t + 1}; }
};

} // namespace kord
