/*
 * Builds a radial mask from the effect's parameters and returns it as a batch pixel kernel.
 * pixelKernel() reduces the parameters once to a centre, two semi-axes, an exponent and a fall-off
 * range, which the kernel lambda captures by value. For each pixel the lambda works out a
 * normalised distance from the centre, turns it into a smooth edge weight, and lets that weight
 * drive both the brightening inside and the fade outside.
 */
#include "engine/effects/Vignette.h"

#include "engine/effects/PictureFrame.h"

namespace kord {

using namespace effects;

const std::vector<ParameterDescription>& VignetteEffect::parameterTable()
{
    // The ids are the strings that value() is called with, so a rename has to be made in both
    // places. "DarkMode" and "CropMode" run from 0 to 10 but act as switches, tested against 0 and
    // 5.
    static const std::vector<ParameterDescription> table = {
        {.id = "DarkMode", .min = 0.f, .max = 10.f, .defaultValue = 10.f},
        {.id = "Amount", .min = 0.f, .max = 100.f},
        {.id = "Vignette Size", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Roundness", .min = -100.f, .max = 100.f},
        {.id = "Feather", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Inner Light", .min = 0.f, .max = 100.f},
        {.id = "CropMode", .min = 0.f, .max = 10.f},
        {.id = "Offset X", .min = -100.f, .max = 100.f},
        {.id = "Offset Y", .min = -100.f, .max = 100.f},
    };
    return table;
}

std::unique_ptr<PixelKernel> VignetteEffect::pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const
{
    if (isIdentity())
        return copyKernel();
    // The frame: the cropped picture ("CropMode" 0) or the whole canvas (10), in its own
    // pixels.
    const PictureFrame frame(context, value("CropMode") < 5.f);
    const AffineTransform& toFrame = frame.toFrame;
    const float w = frame.width, h = frame.height;
    const bool turned = frame.turned();
    // An offset of 0 gives w / 2, 100 gives w and -100 gives 0.
    const float cx = w * 0.5f * (1.f + value("Offset X") / 100.f);
    const float cy = h * 0.5f * (1.f + value("Offset Y") / 100.f);
    // Semi-axes: the half picture, drawn towards a circle of the shorter half side.
    const float roundness = value("Roundness") / 100.f, toCircle = std::max(roundness, 0.f);
    const float half = 0.5f * std::min(w, h);
    // For a 6000 x 4000 frame, half is 2000: roundness 50 gives ax = 2500 and ay = 2000, roundness
    // 100 gives 2000 for both. The floor keeps the divisions by ax and ay finite.
    const float ax = std::max(0.5f * w + (half - 0.5f * w) * toCircle, 1e-3f);
    const float ay = std::max(0.5f * h + (half - 0.5f * h) * toCircle, 1e-3f);
    // Negative roundness: a superellipse, squarer as the exponent grows.
    const float exponent = 2.f + 6.f * std::max(-roundness, 0.f);
    // The exact comparison holds because a roundness of 0 or more adds exactly 0. Roundness -50
    // gives 5 and -100 gives 8.
    const bool ellipse = exponent == 2.f;
    // Fall-off in units of the semi-axes (1 at the middle of the nearer edge).
    const float size = value("Vignette Size") / 100.f, feather = value("Feather") / 100.f;
    // Size 50 and feather 50 give mid 0.8 and spread 0.32, so the fall-off runs from 0.48 to 1.12.
    // The 0.02 keeps invSpan finite at feather 0.
    const float mid = 0.35f + 0.9f * size, spread = 0.02f + 0.6f * feather;
    const float r0 = mid - spread, invSpan = 1.f / (2.f * spread);
    const float amount = value("Amount") / 100.f;
    const bool dark = value("DarkMode") > 0.f;
    const float innerStops = value("Inner Light") / 100.f;
    // Distances from the centre in semi-axes: u = ux x + uy y + u0, v = vx x + vy y + v0 for
    // render pixel centres (x, y).
    const float ux = toFrame.a / ax, uy = toFrame.b / ax, u0 = (toFrame.tx - cx) / ax;
    const float vx = toFrame.c / ay, vy = toFrame.d / ay, v0 = (toFrame.ty - cy) / ay;
    const float tiny = 1e-12f;
    // |a|^exponent by way of log2; the floor keeps zero out of the logarithm.
    auto power = [exponent, tiny](vf a) { return fastExp2(exponent * fastLog2(vmax(a < 0.f ? -a : a, splat(tiny)))); };
    // Squarer, unturned shapes: the columns' |u|^exponent, worked out once.
    std::shared_ptr<std::vector<float>> columns;
    if (!ellipse && !turned) {
        const int count = std::max(1, int(std::ceil(float(context.canvasSize.width) * context.scale)));
        // The extra kBatch entries let a batch that starts on the last columns still read whole
        // lanes from the table. Copies of the kernel share it through the pointer.
        columns = std::make_shared<std::vector<float>>(std::size_t(count) + kBatch);
        for (int x = 0; x < int(columns->size()); ++x)
            (*columns)[std::size_t(x)] = fastExp2(exponent * fastLog2(std::max(std::fabs(ux * (float(x) + 0.5f) + u0), tiny)));
    }
    return batchKernel([=, columns = std::move(columns)](PixelBatch& p, int x0, int y) {
        const float fy = float(y) + 0.5f;
        // Unturned, v depends on the row only.
        const vf rowPower = columns ? power(splat(vy * fy + v0)) : splat(0.f);
        const vf lanes {0.5f, 1.5f, 2.5f, 3.5f};
        for (int i = 0; i < kBatch; i += kLanes) {
            const vf fx = lanes + float(x0 + i);
            const vf u = ux * fx + (uy * fy + u0), v = vx * fx + (vy * fy + v0);
            // The distance is 1 on the outline given by the semi-axes. Lanes outside the column
            // table fall back to computing both powers.
            vf rho;
            if (ellipse)
                rho = vsqrt(u * u + v * v);
            else if (columns && x0 + i >= 0 && x0 + i + kLanes <= int(columns->size()))
                rho = fastExp2(fastLog2(vmax(load4(columns->data() + x0 + i) + rowPower, splat(1e-30f))) * (1.f / exponent));
            else
                rho = fastExp2(fastLog2(vmax(power(u) + power(v), splat(1e-30f))) * (1.f / exponent));
            // Smoothstep: 0 up to r0, 1 from mid + spread on, with zero slope at both ends.
            const vf t = vclamp((rho - r0) * invSpan, splat(0.f), splat(1.f));
            const vf edge = t * t * (3.f - 2.f * t);
            // At "Inner Light" 100 the gain is 2 where edge is 0 and falls to 1 where edge is 1.
            const vf k = innerStops > 0.f ? fastExp2(innerStops * (1.f - edge)) : splat(1.f);
            const vf a = amount * edge;
            const vf r = load4(p.r + i) * k, g = load4(p.g + i) * k, b = load4(p.b + i) * k;
            if (dark) {
                const vf f = 1.f - a;
                store4(p.r + i, r * f);
                store4(p.g + i, g * f);
                store4(p.b + i, b * f);
            } else {
                store4(p.r + i, r + (1.f - r) * a);
                store4(p.g + i, g + (1.f - g) * a);
                store4(p.b + i, b + (1.f - b) * a);
            }
        }
    });
}

} // namespace kord
