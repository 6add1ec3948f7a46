#pragma once

// White balance as a temperature (correlated colour temperature on the Planckian locus, in
// kelvin) and a tint (signed distance from the locus along its normal in CIE 1960 uv,
// 1 unit = 1/3000 Duv; positive is green light, which the setting corrects towards magenta).

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/ImageData.h"

namespace kord {

inline constexpr float kMinTemperature = 1500.f;
inline constexpr float kMaxTemperature = 25000.f;
inline constexpr float kTintUnitsPerDuv = 3000.f;

// Chromaticity (CIE 1931 xy) of the light of a temperature and tint.
void temperatureTintToXy(float temperature, float tint, double& x, double& y);
// Temperature and tint of a chromaticity; false for an invalid one. Results are clamped
// to kMinTemperature..kMaxTemperature.
bool xyToTemperatureTint(double x, double y, float& temperature, float& tint);
// The same from CIE XYZ.
bool xyzToTemperatureTint(double X, double Y, double Z, float& temperature, float& tint);

// Linear RGB (primaries of `type`) of white light of a temperature and tint, green = 1.
PixelRGB<float> whiteForTemperatureTint(float temperature, float tint,
    ImageDataColorProfileType type = ImageDataColorProfileType::sRGB);

// Per-channel gains that re-balance an image shown as if lit by (fromTemp, fromTint) so that
// light of (toTemp, toTint) becomes neutral. Green gain is 1.
PixelRGB<float> whiteBalanceGains(float fromTemp, float fromTint, float toTemp, float toTint,
    ImageDataColorProfileType type = ImageDataColorProfileType::sRGB);

// The white-balance rendering of the effects: chromatic adaptation (Bradford) in the linear
// RGB of `type` under which light of (temperature, tint) looks as light of the as-shot white
// did, i.e. becomes neutral. Row-major; identity when the whites are equal (or `type` has no
// colour space).
void whiteBalanceAdaptation(ImageDataColorProfileType type, float asShotTemperature, float asShotTint,
    float temperature, float tint, double matrix[9]);

// Default white balance of an image: its as-shot values when the file has them (RAW),
// else 6500 K and tint 0. The outputs are left alone when `image` is empty.
void getDefaultTemperatureTint(const Image& image, float& temperature, float& tint);
void getDefaultTemperatureTint(const ImageMetadata& metadata, float& temperature, float& tint);

// Temperature and tint (engine units) whose rendering by whiteBalanceAdaptation makes a picked
// colour neutral (linear sRGB of the image as shown under its default white balance
// defTemp/defTint). Colours without light (or not finite) answer the defaults; whites beyond
// the temperature range answer its nearest end.
void grfx_temperature_tint_for_picked_point(float r, float g, float b, float defTemp, float defTint,
    float* temperature, float* tint);

// The same for the pixel at `point` of `data` (averaged over a 5x5 neighbourhood), in the
// data's own primaries as the effects render it; false when the point is outside the image or
// the data is empty.
bool getTemperatureTintForPickedPoint(const ImageDataRGB& data, const ImageMetadata& metadata,
    const _Point<int>& point, float* temperature, float* tint);
bool getTemperatureTintForPickedPoint(const ImageDataRGBPtr& data, const ImageMetadata& metadata,
    const _Point<int>& point, float* temperature, float* tint);

// Tint between engine units and the editors' percent (-100..100 covers -150..150 units).
// forward: engine units -> percent; otherwise percent -> engine units.
float grfx_map_tint_percents(float value, bool forward);

} // namespace kord
