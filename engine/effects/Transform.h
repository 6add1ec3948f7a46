#pragma once

// The develop layer's geometric transform: keystone (perspective) correction, rotation,
// aspect, scale and offset, as one homography resampled with a bicubic kernel.

#include "engine/effects/EffectKernels.h"
#include "engine/effects/LensCorrection.h"

#include <array>

namespace kord::effects {

// A plane projective map in doubles: (x, y) -> ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w),
// w = m6 x + m7 y + m8.
struct Homography {
    std::array<double, 9> m {1, 0, 0, 0, 1, 0, 0, 0, 1};

    static Homography identity() { return {}; }
    static Homography translation(double tx, double ty) { return {{1, 0, tx, 0, 1, ty, 0, 0, 1}}; }
    static Homography scaling(double sx, double sy) { return {{sx, 0, 0, 0, sy, 0, 0, 0, 1}}; }
    // This map after `o`: (*this)(o(p)).
    Homography operator*(const Homography& o) const;
    // Identity when singular.
    Homography inverse() const;
    bool isIdentity(double tolerance = 1e-12) const;
    void apply(double x, double y, double& ox, double& oy) const
    {
        const double w = m[6] * x + m[7] * y + m[8];
        ox = (m[0] * x + m[1] * y + m[2]) / w;
        oy = (m[3] * x + m[4] * y + m[5]) / w;
    }
};

// "Vertical", "Horizontal" (-100..100: keystone tilt up to kMaxTilt degrees; above 0 widens
// the top, respectively the right side), "Rotate" (degrees, clockwise), "Aspect" (-100..100;
// above 0 stretches the width, up to 1.5 times), "Scale" (percent), "OffsetX", "OffsetY"
// (-100..100: up to half the picture's width or height; above 0 moves right, respectively up).
struct TransformSettings {
    static constexpr double kMaxTilt = 25.0;
    float vertical = 0.f, horizontal = 0.f, rotate = 0.f, aspect = 0.f, scale = 100.f, offsetX = 0.f, offsetY = 0.f;

    bool isNeutral() const
    {
        return vertical == 0.f && horizontal == 0.f && rotate == 0.f && aspect == 0.f && scale == 100.f
            && offsetX == 0.f && offsetY == 0.f;
    }
    // Where the output position p (render pixels, pixel centres at i + 0.5) reads the source.
    Homography outputToSource(const EffectRenderContext& context) const;
};

// Pixels between an output position of the picture and the source position it reads, at
// most (plus the kernel's reach).
int transformMargin(const Homography& outputToSource, const EffectRenderContext& context);

// outRect of the picture resampled through the map; positions outside the picture are black.
// With a lens model (without defringing), the map gives positions of the lens-corrected
// picture, and one resampling makes both corrections; the margin is then the sum of both.
bool renderTransform(const Homography& outputToSource, const ImageDataRGB& input, const _Rect<int>& inRect,
    ImageDataRGB& output, const _Rect<int>& outRect, const EffectRenderContext& context,
    const LensModel* lens = nullptr);

} // namespace kord::effects
