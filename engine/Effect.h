#pragma once

// Effects: a parameter table declared as data, a margin and a kernel over a rectangle.

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/ImageData.h"
#include "engine/Parallel.h"
#include "engine/Region.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kord {

inline const std::string DenoiseEffectID = "KORDDenoiseEffect";
inline const std::string DevelopCommonEffectID = "KORDDevelopCommonEffectID";
inline const std::string DevelopCommonEffectRawID = "KORDRawDevelopCommonEffectID";

// Extra data a parameter may carry besides its value.
using ParameterOptionalData = std::variant<std::vector<float>, std::string,
    std::vector<std::pair<std::string, std::map<std::string, float>>>, std::shared_ptr<Image>>;

struct ParameterDescription {
    std::string id;
    float min = 0.f;
    float max = 1.f;
    float defaultValue = 0.f;
    bool hidden = false;
};

class Parameter {
public:
    Parameter() = default;
    explicit Parameter(const ParameterDescription& description)
        : m_description(description), m_value(description.defaultValue) { }

    const std::string& id() const { return m_description.id; }
    float min() const { return m_description.min; }
    float max() const { return m_description.max; }
    float defaultValue() const { return m_description.defaultValue; }
    bool isHidden() const { return m_description.hidden; }
    const ParameterDescription& description() const { return m_description; }

    float value() const { return m_value; }
    void setValue(float value) { m_value = value; }

    const ParameterOptionalData& optionalData() const { return m_optionalData; }
    void setOptionalData(ParameterOptionalData data) { m_optionalData = std::move(data); }
    bool hasOptionalData() const;

private:
    ParameterDescription m_description;
    float m_value = 0.f;
    ParameterOptionalData m_optionalData;
};

// What an effect may read besides its parameters.
struct EffectParametersContext {
    std::shared_ptr<Image> originalImage;
};

// Per-render values handed to a kernel.
struct EffectRenderContext {
    float scale = 1.f; // render pixels per canvas pixel
    _Size<int> canvasSize {}; // full-size canvas, for parameters relative to the image
    const InterruptionFlag* flag = nullptr;
    CropDescription crop {}; // how the picture is cropped after the layers, for effects framed by it

    // A length given as a share of the canvas's shorter side, in render pixels: a radius that
    // looks the same in a preview at any scale as in the full-size render.
    float relativeLength(float share) const
    {
        return share * float(std::min(canvasSize.width, canvasSize.height)) * scale;
    }
};

// A per-pixel effect prepared once for a render and then run over rows, so that the renderer
// can join it with other layers and the blend in one sweep. `in` holds `count` pixels of
// render-space row y from column x; `out` may be `in`. Called from several threads at once.
class PixelKernel {
public:
    virtual ~PixelKernel() = default;
    virtual void apply(const PixelRGBf* in, PixelRGBf* out, int count, int x, int y) const = 0;
};

class Effect {
public:
    using Ptr = std::shared_ptr<Effect>;

    virtual ~Effect() = default;

    const std::string& id() const { return m_id; }
    const std::vector<Parameter>& parameters() const { return m_parameters; }
    std::vector<Parameter> getCurrentParameters() const { return m_parameters; }
    // Values are taken by position and limited to each parameter's range; optional data is
    // kept as given. Answers false (changing nothing) when the count differs.
    bool setParameters(const std::vector<Parameter>& parameters);
    float parameterValue(std::size_t index) const;
    int parameterIndex(const std::string& id) const;

    const std::shared_ptr<EffectParametersContext>& parametersContext() const { return m_context; }
    // May change the parameter table.
    void setParametersContext(std::shared_ptr<EffectParametersContext> context);

    virtual Ptr copy() const = 0;

    // Pixels needed around an output rectangle at this render scale.
    virtual int margin(const EffectRenderContext&) const { return 0; }
    // True when the current parameters change nothing (the renderer skips the effect).
    virtual bool isIdentity() const { return false; }
    // Computes `outRect` of the output from `input`, which holds `inRect` of the render
    // space (inRect covers outRect grown by margin() and clipped to the picture). For a
    // margin of 0 input and output may be the same image with the same rectangle.
    // Answers false when interrupted. By default: a copy when isIdentity(), else the
    // pixel kernel over outRect (an effect without one overrides this).
    virtual bool render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
        const _Rect<int>& outRect, const EffectRenderContext& context) const;

    // For an effect whose every output pixel depends only on the same input pixel (and its
    // position): its kernel for this render, giving exactly what render() gives. None for
    // any other effect, and none when margin(context) is above 0.
    virtual std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
    {
        return nullptr;
    }

    // Takes finished output: `count` pixels of row y from column x (both relative to the
    // output rectangle). Called from several threads at once, for disjoint pieces.
    using RowSink = std::function<void(int y, int x, const PixelRGBf* pixels, int count)>;
    // True when renderRows() hands out rows as they are finished, so that the renderer can
    // go on with them while they are in cache.
    virtual bool streamsRows() const { return false; }
    // render() that hands the output to `sink` instead of storing it. By default the whole
    // output is rendered first.
    virtual bool renderRows(const ImageDataRGB& input, const _Rect<int>& inRect, const _Rect<int>& outRect,
        const EffectRenderContext& context, const RowSink& sink) const;

    // Text that changes whenever the rendered result may change.
    std::string stateKey() const;

protected:
    Effect(std::string id, const std::vector<ParameterDescription>& table);
    virtual void contextChanged() { }

    std::string m_id;
    std::vector<Parameter> m_parameters;
    std::shared_ptr<EffectParametersContext> m_context;
};

// Runs a kernel over every row of outRect, reading the same position of the input (which
// holds inRect); in-place renders are fine. Answers false when interrupted.
bool renderWithKernel(const PixelKernel& kernel, const ImageDataRGB& input, const _Rect<int>& inRect,
    ImageDataRGB& output, const _Rect<int>& outRect, const EffectRenderContext& context);

// outRect of the input, unchanged.
bool copyThrough(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context);

// The effect's per-pixel kernel for a render (see Effect::pixelKernel); none for effects
// that need neighbours.
std::unique_ptr<PixelKernel> makePixelKernel(const Effect& effect, const EffectRenderContext& context = {},
    ImageDataColorProfileType profile = ImageDataColorProfileType::sRGB);

class EffectFactory {
public:
    using Maker = std::function<Effect::Ptr(std::shared_ptr<EffectParametersContext>)>;

    // The process's factory, with every engine effect registered.
    static EffectFactory& instance();

    void registerEffect(const std::string& id, Maker maker);
    std::vector<std::string> supportedEffects() const;
    // Empty handle for an unknown id.
    Effect::Ptr makeEffectWithID(const std::string& id, std::shared_ptr<EffectParametersContext> context = nullptr) const;

private:
    std::vector<std::pair<std::string, Maker>> m_makers;
};

// A new effect of the factory with the named parameters set (limited to their ranges like
// setParameters()); throws std::invalid_argument for an unknown id or parameter name.
Effect::Ptr makeEffect(const std::string& id, const std::vector<std::pair<std::string, float>>& values = {},
    std::shared_ptr<EffectParametersContext> context = nullptr);

// Lists every effect of the engine; the one place where effects are registered.
void registerAll(EffectFactory& factory);

} // namespace kord
