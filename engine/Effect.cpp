/*
 * Holds the behaviour that effects share: the parameter table, creation by id and default
 * rendering. makeEffect() gets a new effect from the factory, which hands over the context if
 * there is one, and then writes the named values through setParameters(), where they are limited.
 * render() copies the picture for an identity effect; otherwise it builds one pixel kernel and
 * runs it over bands of rows with parallelRows(). The factory's list is filled on the first call
 * of instance(), and interruption travels back through the bool results.
 */
#include "engine/Effect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace kord {

// An image counts as data when its handle is not null, the other alternatives when they hold at
// least one element. A new Parameter holds an empty float vector, the variant's first alternative,
// so it answers false.
bool Parameter::hasOptionalData() const
{
    return std::visit([](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::shared_ptr<Image>>)
            return bool(v);
        else
            return !v.empty();
    },
        m_optionalData);
}

// Each parameter starts at its description's default, taken as it stands without clamping. The
// order of the table matters from here on, since setParameters() and parameterValue() work by
// index.
Effect::Effect(std::string id, const std::vector<ParameterDescription>& table) : m_id(std::move(id))
{
    m_parameters.reserve(table.size());
    for (const auto& d : table)
        m_parameters.emplace_back(d);
}

bool Effect::setParameters(const std::vector<Parameter>& parameters)
{
    if (parameters.size() != m_parameters.size())
        return false;
    // Only the value and the optional data are taken over. Id, range and default stay those of
    // this effect, and ids are not compared, so the caller must keep the table's order.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        float v = parameters[i].value();
        auto& p = m_parameters[i];
        // NaN is caught first because its comparisons are all false and std::clamp would pass it
        // on. With a range of 0 to 1, 1.7 becomes 1, -0.2 becomes 0 and NaN becomes the default.
        // std::clamp also requires min to be no greater than max.
        p.setValue(std::isnan(v) ? p.defaultValue() : std::clamp(v, p.min(), p.max()));
        p.setOptionalData(parameters[i].optionalData());
    }
    return true;
}

float Effect::parameterValue(std::size_t index) const
{
    return index < m_parameters.size() ? m_parameters[index].value() : 0.f;
}

int Effect::parameterIndex(const std::string& id) const
{
    for (std::size_t i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i].id() == id)
            return int(i);
    return -1;
}

void Effect::setParametersContext(std::shared_ptr<EffectParametersContext> context)
{
    m_context = std::move(context);
    // The hook runs after the assignment so that an override can read the new m_context.
    contextChanged();
}

std::string Effect::stateKey() const
{
    std::string key = m_id;
    char buf[64];
    for (const auto& p : m_parameters) {
        // %a writes the float's exact value in hexadecimal, so settings that differ only in the
        // last bit still give different keys, where a rounded decimal could merge them.
        std::snprintf(buf, sizeof buf, "|%a", double(p.value()));
        key += buf;
        std::visit([&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::vector<float>>) {
                for (float f : v) {
                    std::snprintf(buf, sizeof buf, ",%a", double(f));
                    key += buf;
                }
            } else if constexpr (std::is_same_v<V, std::string>) {
                key += ",s" + v;
            } else if constexpr (std::is_same_v<V, std::shared_ptr<Image>>) {
                // The image enters the key by its address, so no pixels are read and two handles
                // to the same image give the same text.
                std::snprintf(buf, sizeof buf, ",i%p", static_cast<const void*>(v.get()));
                key += buf;
            } else {
                for (const auto& [name, values] : v) {
                    key += ",n" + name;
                    for (const auto& [k, f] : values) {
                        std::snprintf(buf, sizeof buf, ":%a", double(f));
                        key += k + buf;
                    }
                }
            }
        },
            p.optionalData());
    }
    return key;
}

EffectFactory& EffectFactory::instance()
{
    static EffectFactory factory;
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the list is complete.
    // registerAll() must work on the factory it is given, because calling instance() from inside
    // it would enter the same once_flag again.
    std::call_once(once, [] { registerAll(factory); });
    return factory;
}

void EffectFactory::registerEffect(const std::string& id, Maker maker)
{
    for (auto& [known, m] : m_makers) {
        if (known == id) {
            // A known id gets the new maker but keeps its place, so supportedEffects() neither
            // lists it twice nor changes order.
            m = std::move(maker);
            return;
        }
    }
    m_makers.emplace_back(id, std::move(maker));
}

std::vector<std::string> EffectFactory::supportedEffects() const
{
    std::vector<std::string> ids;
    for (const auto& [id, maker] : m_makers)
        ids.push_back(id);
    return ids;
}

Effect::Ptr EffectFactory::makeEffectWithID(const std::string& id, std::shared_ptr<EffectParametersContext> context) const
{
    for (const auto& [known, maker] : m_makers) {
        if (known == id) {
            auto effect = maker(context);
            // The context is set once the object is fully built, so contextChanged() reaches the
            // derived class's override. With a null context the hook does not run.
            if (effect && context)
                effect->setParametersContext(context);
            return effect;
        }
    }
    return nullptr;
}

bool renderWithKernel(const PixelKernel& kernel, const ImageDataRGB& input, const _Rect<int>& inRect,
    ImageDataRGB& output, const _Rect<int>& outRect, const EffectRenderContext& context)
{
    const RenderRegions r = preflight(input, inRect, output, outRect);
    return parallelRows(
        outRect.height, [&](int y0, int y1) {
            // Bands count from 0 while both views take render-space coordinates, hence the offset:
            // with outRect.y = 100, a band of 10 to 20 covers rows 110 to 119.
            for (int y = outRect.y + y0; y < outRect.y + y1; ++y)
                kernel.apply(r.in.at(outRect.x, y), r.out.at(outRect.x, y), outRect.width, outRect.x, y);
        },
        context.flag, 16);
}

Effect::Ptr makeEffect(const std::string& id, const std::vector<std::pair<std::string, float>>& values,
    std::shared_ptr<EffectParametersContext> context)
{
    auto effect = EffectFactory::instance().makeEffectWithID(id, std::move(context));
    if (!effect)
        throw std::invalid_argument("no effect " + id);
    // Read only after the factory has set the context, since that may have changed the table.
    // Parameters not named in values keep what this copy holds.
    auto parameters = effect->getCurrentParameters();
    for (const auto& [name, value] : values) {
        const int index = effect->parameterIndex(name);
        if (index < 0)
            throw std::invalid_argument("effect " + id + " has no parameter " + name);
        // The raw value goes into the copy and is limited by setParameters() below. If a name
        // appears twice, the last value wins.
        parameters[std::size_t(index)].setValue(value);
    }
    effect->setParameters(parameters);
    return effect;
}

bool copyThrough(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context)
{
    const RenderRegions r = preflight(input, inRect, output, outRect);
    // Input and output already share the same pixels, so there is nothing to copy, but an
    // interruption must still be reported.
    if (r.inPlace())
        return !isInterrupted(context.flag);
    return parallelRows(
        outRect.height, [&](int y0, int y1) {
            for (int y = outRect.y + y0; y < outRect.y + y1; ++y)
                std::memmove(r.out.at(outRect.x, y), r.in.at(outRect.x, y), sizeof(PixelRGBf) * std::size_t(outRect.width));
        },
        context.flag, 16);
}

std::unique_ptr<PixelKernel> makePixelKernel(const Effect& effect, const EffectRenderContext& context,
    ImageDataColorProfileType profile)
{
    // An effect that needs neighbouring pixels at this scale gets no kernel, and its pixelKernel()
    // is not even asked.
    return effect.margin(context) > 0 ? nullptr : effect.pixelKernel(context, profile);
}

bool Effect::render(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output, const _Rect<int>& outRect,
    const EffectRenderContext& context) const
{
    // Tested before the kernel is requested, so an identity effect needs none, yet the output is
    // still filled.
    if (isIdentity())
        return copyThrough(input, inRect, output, outRect, context);
    auto kernel = pixelKernel(context, input.colorProfileType());
    if (!kernel)
        throw std::logic_error("effect " + m_id + " has no pixel kernel");
    return renderWithKernel(*kernel, input, inRect, output, outRect, context);
}

bool Effect::renderRows(const ImageDataRGB& input, const _Rect<int>& inRect, const _Rect<int>& outRect,
    const EffectRenderContext& context, const RowSink& sink) const
{
    auto output = allocateImage(outRect.size(), input.colorProfileType());
    // An interruption here ends the call before the sink has received a row.
    if (!render(input, inRect, *output, outRect, context))
        return false;
    return parallelRows(
        outRect.height, [&](int y0, int y1) {
            // The temporary image covers just outRect, so its rows and columns start at 0, as the
            // sink expects.
            for (int y = y0; y < y1; ++y)
                sink(y, 0, output->row(y), outRect.width);
        },
        context.flag, 16);
}

} // namespace kord
