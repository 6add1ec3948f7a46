/*
 * Mixes each input pixel with two blurred copies of the picture, by where the pixel lies in a
 * tilted ellipse. The parameters hold the whole state: setFocusArea fills them from a dictionary,
 * and the other methods read them back by name. render makes both blurs first, then builds one
 * Ellipse for the call and asks it for a weight per pixel; blurWeight gives the same weight for a
 * single point. A Radius of 0 skips the blurs and copies the input.
 */
#include "engine/effects/FocusBlur.h"

#include "engine/effects/BasicEffects.h"
#include "engine/effects/PictureFrame.h"

namespace kord {

using namespace effects;

const std::vector<ParameterDescription>& FocusBlurEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Radius", .min = 0.f, .max = 10.f},
        {.id = "Tilt", .min = -6.2831853f, .max = 6.2831853f},
        {.id = "InnerRadius", .min = 0.f, .max = 2.f, .defaultValue = 0.2f},
        {.id = "OuterRadius", .min = 0.f, .max = 2.f, .defaultValue = 0.4f},
        {.id = "AspectRatio", .min = 0.05f, .max = 20.f, .defaultValue = 1.f},
        {.id = "OriginX", .min = 0.f, .max = 1.f, .defaultValue = 0.5f},
        {.id = "OriginY", .min = 0.f, .max = 1.f, .defaultValue = 0.5f},
        {.id = "Inverted", .min = 0.f, .max = 1.f},
    };
    return table;
}

void FocusBlurEffect::setFocusArea(const std::map<std::string, float>& area)
{
    static const std::pair<const char*, const char*> keys[] = {
        {"kQXFocusBlurUserInfoTiltKey", "Tilt"},
        {"kQXFocusBlurUserInfoInnerRadiusKey", "InnerRadius"},
        {"kQXFocusBlurUserInfoOuterRadiusKey", "OuterRadius"},
        {"kQXFocusBlurUserInfoAspectRatioKey", "AspectRatio"},
        {"kQXFocusBlurUserInfoRelativeOriginXKey", "OriginX"},
        {"kQXFocusBlurUserInfoRelativeOriginYKey", "OriginY"},
        {"kQXFocusBlurUserInfoInvertedKey", "Inverted"},
    };
    // Works on a copy of all the parameters and hands it back in one call at the end.
    auto parameters = getCurrentParameters();
    for (const auto& [key, id] : keys) {
        // NaN and infinite values are passed over like missing keys, so they do not reach the
        // geometry. Keys of the dictionary that are not in the table above are ignored.
        auto it = area.find(key);
        if (it != area.end() && std::isfinite(it->second))
            parameters[std::size_t(requireParameter(*this, id))].setValue(it->second);
    }
    setParameters(parameters);
}

namespace {

// The area in the shown picture (effects::PictureFrame), y upwards.
struct Ellipse {
    AffineTransform toFrame;
    float frameHeight, cx, cy, c, s, invAspect, inner, invSpan;
    bool inverted;

    Ellipse(const FocusBlurEffect& e, const EffectRenderContext& context)
    {
        auto v = [&](const char* id) { return e.parameterValue(std::size_t(requireParameter(e, id))); };
        const PictureFrame frame(context);
        toFrame = frame.toFrame;
        frameHeight = frame.height;
        // Both radii scale with the shorter side, so the area keeps its shape whether the frame is
        // wide or tall.
        const float side = std::min(frame.width, frame.height);
        cx = v("OriginX") * frame.width;
        cy = v("OriginY") * frame.height;
        c = std::cos(v("Tilt"));
        s = std::sin(v("Tilt"));
        invAspect = 1.f / v("AspectRatio");
        // The smaller radius becomes the inner one, so swapped parameters still give a span that
        // is not negative.
        inner = std::min(v("InnerRadius"), v("OuterRadius")) * side;
        const float outer = std::max(v("InnerRadius"), v("OuterRadius")) * side;
        // Zero marks a hard edge and avoids dividing by a vanishing span. In a 400 x 300 frame the
        // default radii give 60 and 120 pixels, so this is 1/60.
        invSpan = outer - inner > 1e-3f ? 1.f / (outer - inner) : 0.f;
        inverted = v("Inverted") > 0.f;
    }

    float weight(float x, float y) const
    {
        const _Point<float> q = toFrame.apply({x + 0.5f, y + 0.5f});
        // The frame's y runs down while OriginY counts from the bottom, hence the flip before the
        // centre is subtracted.
        const float dx = q.x - cx, dy = (frameHeight - q.y) - cy;
        // Turns the offset into the ellipse's own axes, then divides the second axis by
        // AspectRatio so that a plain circle test follows. With a ratio of 2, a point 120 pixels
        // along that axis counts as 60.
        const float lx = c * dx + s * dy, ly = (-s * dx + c * dy) * invAspect;
        const float rho = std::sqrt(lx * lx + ly * ly);
        // With radii 60 and 120, a distance of 90 gives 0.5. The hard edge needs its own test,
        // since multiplying by a zero invSpan would give 0 everywhere.
        float m = invSpan > 0.f ? std::clamp((rho - inner) * invSpan, 0.f, 1.f) : (rho > inner ? 1.f : 0.f);
        m = m * m * (3.f - 2.f * m);
        return inverted ? 1.f - m : m;
    }
};

Effect::Ptr blurOf(float radius)
{
    return makeEffect(GaussianBlurEffectID, {{"radius", radius}});
}

} // namespace

float FocusBlurEffect::blurWeight(float x, float y, const EffectRenderContext& context) const
{
    return Ellipse(*this, context).weight(x, y);
}

int FocusBlurEffect::margin(const EffectRenderContext& context) const
{
    // Asks the full-radius blur, the wider of the two that render runs on the same input.
    return isIdentity() ? 0 : blurOf(value("Radius"))->margin(context);
}

bool FocusBlurEffect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect, const EffectRenderContext& context) const
{
    const RenderRegions r = preflight(input, inRect, output, outRect);
    if (isIdentity())
        return copyThrough(input, inRect, output, outRect, context);
    // Both copies cover outRect only, so their rows count from 0, while r.in and r.out are
    // addressed in render coordinates.
    auto full = allocateImage(outRect.size(), input.colorProfileType());
    auto half = allocateImage(outRect.size(), input.colorProfileType());
    if (!blurOf(value("Radius"))->render(input, inRect, *full, outRect, context)
        || !blurOf(0.5f * value("Radius"))->render(input, inRect, *half, outRect, context))
        return false;
    // Built once before the rows start, which keeps the name lookups, sine and cosine out of the
    // pixel loop. The rows only read it.
    const Ellipse area(*this, context);
    return parallelRows(
        outRect.height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const int ry = outRect.y + y;
                const PixelRGBf* a = r.in.at(outRect.x, ry);
                const PixelRGBf* b = half->row(y);
                const PixelRGBf* c = full->row(y);
                PixelRGBf* d = r.out.at(outRect.x, ry);
                for (int x = 0; x < outRect.width; ++x) {
                    // Doubled so that 0..1 runs from sharp to the half blur and 1..2 from there to
                    // the full blur. A weight of 0.25 gives 0.5, midway between sharp and half;
                    // 0.75 gives 1.5, midway between half and full. At 1 both branches yield b, so
                    // there is no step.
                    const float m = 2.f * area.weight(float(outRect.x + x), float(ry));
                    d[x] = m <= 1.f ? a[x] + (b[x] - a[x]) * m : b[x] + (c[x] - b[x]) * (m - 1.f);
                }
            }
        },
        context.flag);
}

} // namespace kord
