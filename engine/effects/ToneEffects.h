#pragma once

// Tone effects: tone zones, the curves effect, white balance and the develop layer's adjust
// group.

#include "engine/effects/EffectKernels.h"
#include "engine/effects/LensCorrection.h"
#include "engine/effects/LocalTone.h"
#include "engine/effects/Transform.h"

#include <memory>
#include <mutex>

#include <string>
#include <vector>

namespace kord {

class DngCameraProfile;

inline const std::string HighlightsEffectID = "KORDHighlightsEffect";
inline const std::string HighlightsEffectHDRID = "KORDHighlightsEffectHDR";
inline const std::string CurveEffectID = "KORDCurveEffect";
inline const std::string WhiteBalanceEffectID = "KORDWhiteBalanceEffect";
inline const std::string RawWhiteBalanceEffectID = "KORDRawWhiteBalanceEffect";

// "Highlights", "Whites", "Shadows", "Blacks" (-100..100) on smooth luminance zones. The HDR
// form places its zones in stops around mid grey, for scene-referred data.
class HighlightsEffect : public effects::TableEffect<HighlightsEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    explicit HighlightsEffect(const std::string& id = HighlightsEffectID) : TableEffect(id) { }
    bool isIdentity() const override { return zones().isIdentity(); }
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
    effects::ToneZones zones() const;
};

// One curve of the curves effect: kind-1 data [power, x0, y0, x1, y1, ...], a natural cubic
// spline laid through the points in a domain warped by the power (0.5: none).
struct SplineCurve {
    std::vector<std::pair<double, double>> points;
    double power = 0.5;

    // False (leaving the curve empty) for data that is not a power and at least two points.
    static bool fromData(const std::vector<float>& data, SplineCurve& curve);
    bool isIdentity() const;
    // n + 1 output values for the inputs i / n, i = 0..n (empty for fewer than two points).
    std::vector<double> table(int n) const;
    // 1 - d * 5 below the neutral power, 1 - d * 1.5 above, d = power - 0.5.
    static double gammaForPower(double power);
};

// Curves "RGB", "R", "G", "B" as kind-1 optional data of the parameters of those names; no
// data is identity. Curves act on display-encoded values (sRGB curve) through tables; the
// master curve comes first, then each channel's.
class CurveEffect : public effects::TableEffect<CurveEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    CurveEffect() : TableEffect(CurveEffectID) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
    // The curve of parameter `index` (0 RGB, 1 R, 2 G, 3 B); false when it has none.
    bool curve(int index, SplineCurve& curve) const;
};

namespace effects {
// Chromatic adaptation (Bradford) in the linear RGB of `type`: light of the chosen white is
// rendered as the image renders light of the as-shot white, i.e. it becomes neutral.
// Temperatures in kelvin, tints in engine units.
Matrix3 whiteBalanceMatrix(ImageDataColorProfileType type, float asShotTemperature, float asShotTint,
    float temperature, float tint);
// As-shot white of the context's original image (6500 K, 0 when unknown).
void asShotWhite(const std::shared_ptr<EffectParametersContext>& context, float& temperature, float& tint);
} // namespace effects

// "Temperature" (kelvin) and "Tint" (percent, -100..100 = -150..150 engine units). Defaults are
// the as-shot white of the context's image, at which the effect changes nothing.
class WhiteBalanceEffect : public effects::TableEffect<WhiteBalanceEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    explicit WhiteBalanceEffect(const std::string& id = WhiteBalanceEffectID) : TableEffect(id) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;

protected:
    void contextChanged() override;
};

// The develop layer's effect. Parameters in three groups, in this order: lens ("DefringeOn",
// "ChromaticAberrationOn", "AutoLensCorrectionOn", "Distortion", "Vignette",
// "Vignette Midpoint"), adjust ("Texture" for RAW only, "Temperature", "Tint", "Exposure",
// "Contrast", "Highlights", "Whites", "Shadows", "Blacks", "Clarity", "Vibrance",
// "Saturation") and transform ("Vertical", "Horizontal", "Rotate", "Aspect", "Scale",
// "OffsetX", "OffsetY"). The lens group renders through the lens correction, then the
// transform, then the adjust group. "Texture" (kind-4 path of a .dcp camera profile) renders
// the picture from camera space through that profile, for pictures that the RAW reader
// developed through LibRaw's camera matrix.
class DevelopEffect : public effects::TableEffect<DevelopEffect> {
public:
    struct Group {
        const char* name;
        int first;
        int count;
    };

    static const std::vector<ParameterDescription>& parameterTable();
    static const std::vector<ParameterDescription>& rawParameterTable();
    explicit DevelopEffect(bool raw = false);
    Ptr copy() const override { return std::make_shared<DevelopEffect>(*this); }

    bool isRaw() const { return m_raw; }
    // "Lens", "Adjust", "Transform" with their parameter ranges.
    std::vector<Group> groups() const;

    effects::LensSettings lensSettings() const;
    effects::TransformSettings transformSettings() const;

    bool isIdentity() const override;
    int margin(const EffectRenderContext& context) const override;
    // Without "Clarity", lens geometry and transform only.
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;
    bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const override;

protected:
    void contextChanged() override;

private:
    float clarityRadius(const EffectRenderContext& context) const;
    bool adjustIsIdentity() const;
    effects::LensModel lensModel() const;
    bool renderAdjust(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const;
    bool renderTone(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
        const EffectRenderContext& context) const;
    // The camera profile "Texture" names, when the picture can be taken back to camera space
    // (`toCamera`); none otherwise.
    std::shared_ptr<const DngCameraProfile> activeProfile(effects::Matrix3* toCamera = nullptr) const;

    struct ProfileCache {
        std::mutex mutex;
        std::string path;
        std::shared_ptr<const DngCameraProfile> profile;
    };
    bool m_raw = false;
    std::shared_ptr<ProfileCache> m_profileCache = std::make_shared<ProfileCache>();
    std::shared_ptr<effects::AberrationCache> m_lensCache = std::make_shared<effects::AberrationCache>();
};

namespace effects {
// Replaces the defaults of "Temperature" and "Tint" by the context's as-shot white, moving
// values that sat at the old defaults along.
void adoptAsShotDefaults(Effect& effect, std::vector<Parameter>& parameters,
    const std::shared_ptr<EffectParametersContext>& context);
} // namespace effects

} // namespace kord
