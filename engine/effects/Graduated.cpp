/*
 * Grades a picture with two sets of adjustments that blend across a straight line. GradientSplit
 * reduces the placement parameters to a linear equation in render pixels, and pixelKernel copies
 * that equation and both sets into a batch kernel. The kernel finds each pixel's weight for the
 * bottom part, blends the adjustments themselves rather than two finished pictures, and applies
 * the result once.
 */
#include "engine/effects/Graduated.h"

#include "engine/effects/PictureFrame.h"

namespace kord {

using namespace effects;

namespace effects {

GradientSplit::GradientSplit(const Effect& effect, const EffectRenderContext& context)
{
    auto value = [&](const char* id) { return effect.parameterValue(std::size_t(requireParameter(effect, id))); };
    const PictureFrame frame(context);
    const float cx = value("HorizontalShift") / 100.f * frame.width, cy = value("VerticalShift") / 100.f * frame.height;
    const float angle = value("Rotation") * 3.14159265f / 180.f;
    // At Rotation 0 this is (0, 1), straight down the frame; at 90 it is (1, 0), so the bottom
    // part lies on the right.
    const float nx = std::sin(angle), ny = std::cos(angle); // towards the bottom part, frame y down
    const AffineTransform& m = frame.toFrame;
    dx = nx * m.a + ny * m.c;
    dy = nx * m.b + ny * m.d;
    // The constant term holds the transform's offset less the centre, projected on the normal, so
    // the distance is 0 on the centre line and negative on the top side.
    d0 = nx * (m.tx - cx) + ny * (m.ty - cy);
    const float width = value("Blend") / 100.f * frame.height;
    invWidth = width > 1e-3f ? 1.f / width : 0.f;
}

} // namespace effects

const std::vector<ParameterDescription>& GraduatedEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Rotation", .min = -180.f, .max = 180.f},
        {.id = "HorizontalShift", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "VerticalShift", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Blend", .min = 0.f, .max = 200.f, .defaultValue = 25.f},
        {.id = "TopExposure", .min = -4.f, .max = 4.f},
        {.id = "TopContrast", .min = -100.f, .max = 100.f},
        {.id = "TopSaturation", .min = -100.f, .max = 100.f},
        {.id = "BottomExposure", .min = -4.f, .max = 4.f},
        {.id = "BottomContrast", .min = -100.f, .max = 100.f},
        {.id = "BottomSaturation", .min = -100.f, .max = 100.f},
    };
    return table;
}

bool GraduatedEffect::isIdentity() const
{
    // Rotation, the shifts and Blend are left out: they only place the line and change no pixel
    // while both parts are neutral.
    for (const char* id : {"TopExposure", "TopContrast", "TopSaturation", "BottomExposure", "BottomContrast", "BottomSaturation"})
        if (value(id) != 0.f)
            return false;
    return true;
}

namespace {

// One side's settings: exposure in stops, the other two scaled from -100..100 to -1..1.
struct PartAdjust {
    float exposure = 0.f, contrast = 0.f, saturation = 0.f;
};

} // namespace

std::unique_ptr<PixelKernel> GraduatedEffect::pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    const GradientSplit split(*this, context);
    const PartAdjust top {value("TopExposure"), value("TopContrast") / 100.f, value("TopSaturation") / 100.f};
    const PartAdjust bottom {value("BottomExposure"), value("BottomContrast") / 100.f, value("BottomSaturation") / 100.f};
    constexpr float kGreyLog = -2.473931188f; // log2(0.18)
    // Lets the kernel skip the logarithm when neither part has contrast.
    const bool contrast = top.contrast != 0.f || bottom.contrast != 0.f;
    // Captures by value because the kernel is used after this function has returned.
    return batchKernel([=](PixelBatch& p, int x0, int y) {
        // Position across the gradient, lane by lane.
        const float dy = (float(y) + 0.5f) * split.dy + split.d0;
        const vf lanes {0.5f, 1.5f, 2.5f, 3.5f};
        for (int i = 0; i < kBatch; i += kLanes) {
            const vf d = (lanes + float(x0 + i)) * split.dx + dy;
            // Vector form of GradientSplit::along and, below, bottomWeight; the formulas must stay
            // in step with those.
            vf t = split.invWidth > 0.f ? d * split.invWidth + 0.5f : (d < 0.f ? splat(0.f) : splat(1.f));
            t = vclamp(t, splat(0.f), splat(1.f));
            const vf w = t * t * (3.f - 2.f * t);
            const vf r = load4(p.r + i), g = load4(p.g + i), b = load4(p.b + i);
            const vf l = luminance(r, g, b);
            // Stops added to the luminance: the exposure plus the contrast's turn about grey.
            vf stops = top.exposure + (bottom.exposure - top.exposure) * w;
            if (contrast) {
                const vf c = top.contrast + (bottom.contrast - top.contrast) * w;
                // A luminance of 0.36 lies one stop above grey, so a contrast of 0.5 adds half a
                // stop. Near-black pixels get no contrast, and the vmax keeps the logarithm's
                // argument positive in those lanes too, as both sides of a vector choice are
                // evaluated.
                stops += l > 1e-6f ? (fastLog2(vmax(l, splat(1e-6f))) - kGreyLog) * c : splat(0.f);
            }
            const vf k = fastExp2(stops);
            // Luminance takes the gain alone, while the distance from it also takes the saturation
            // factor. At a saturation of -1 sk is 0 and all three channels become lk, a grey.
            const vf lk = l * k, sk = k * (1.f + top.saturation + (bottom.saturation - top.saturation) * w);
            store4(p.r + i, lk + (r - l) * sk);
            store4(p.g + i, lk + (g - l) * sk);
            store4(p.b + i, lk + (b - l) * sk);
        }
    });
}

} // namespace kord
