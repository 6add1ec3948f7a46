/*
 * Loads 3D colour tables and runs pictures through them. fromFile takes over a parsed LutFile and
 * prepare lays its cube out for LUT3D::map; loadCached shares the finished, read-only tables
 * between callers under a mutex. LUTMappingEffect gets its table there, and pixelKernel bundles it
 * with the curve tables into a LutLook that the returned kernel owns. For each batch, lookRow
 * scales into range, encodes, maps, decodes and mixes with the original, then applies contrast and
 * saturation.
 */
#include "engine/effects/LUT.h"

#include "engine/effects/LocalTone.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace kord {

using namespace effects;

LUT3D::Ptr LUT3D::fromFile(LutFile&& file)
{
    auto lut = std::make_shared<LUT3D>();
    lut->m_size = file.size;
    lut->m_title = std::move(file.title);
    lut->m_cube = std::move(file.cube);
    lut->m_domainMin = file.domainMin;
    lut->m_domainMax = file.domainMax;
    for (int c = 0; c < 3; ++c) {
        lut->m_shaperIn[c] = std::move(file.shaperIn[c]);
        lut->m_shaperOut[c] = std::move(file.shaperOut[c]);
    }
    // Has to come after the cube and the shapers are in place, as it reads both.
    lut->prepare();
    return lut;
}

LUT3D::Ptr LUT3D::parse(const std::string& text, const std::string& extension, std::string& error)
{
    LutFile file;
    return parseLutFile(text, extension, file, error) ? fromFile(std::move(file)) : nullptr;
}

LUT3D::Ptr LUT3D::load(const std::string& path, std::string& error)
{
    LutFile file;
    return readLutFile(path, file, error) ? fromFile(std::move(file)) : nullptr;
}

LUT3D::Ptr LUT3D::loadCached(const std::string& path, std::string& error)
{
    struct Entry {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time {};
        Ptr lut;
        std::string error;
    };
    static std::mutex mutex;
    static std::map<std::string, Entry> cache;
    std::error_code ec;
    // The size and time are taken before the file is read. If it is rewritten in between, the
    // entry carries the old stamp and the next call loads again.
    const auto size = std::filesystem::file_size(path, ec);
    const auto time = ec ? std::filesystem::file_time_type {} : std::filesystem::last_write_time(path, ec);
    // Held during the load as well, so threads asking for the same new file wait and then share
    // one table; requests for other paths wait too.
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    // Failed loads are cached with their message, so an unchanged bad file is not parsed again.
    // When the size or time cannot be read the entry is not used, and a file that appears later is
    // picked up.
    if (it != cache.end() && !ec && it->second.size == size && it->second.time == time) {
        error = it->second.error;
        return it->second.lut;
    }
    Entry entry {ec ? 0 : size, time, nullptr, {}};
    entry.lut = load(path, entry.error);
    if (!entry.lut)
        KORD_LOG("%s", entry.error.c_str());
    // Drops everything rather than picking an entry to evict. Tables already handed out live on
    // through their shared pointers, but the iterator above is invalid from here on.
    if (cache.size() > 32)
        cache.clear();
    error = entry.error;
    // Copied out before the entry is moved into the map.
    auto lut = entry.lut;
    cache[path] = std::move(entry);
    return lut;
}

LUT3D::Ptr LUT3D::identity(int size)
{
    auto lut = std::make_shared<LUT3D>();
    // At least two points per axis, since interpolation needs one cell. The domain and shapers
    // keep their neutral defaults.
    lut->m_size = std::clamp(size, 2, kMaxSize);
    lut->m_cube = identityLutCube(lut->m_size);
    lut->prepare();
    return lut;
}

// Run this once per table: it empties m_cube, so a second call would shrink the lattice to
// nothing.
void LUT3D::prepare()
{
    m_lattice.resize(m_cube.size() * 4);
    for (std::size_t i = 0; i < m_cube.size(); ++i) {
        m_lattice[i * 4] = m_cube[i].r;
        m_lattice[i * 4 + 1] = m_cube[i].g;
        m_lattice[i * 4 + 2] = m_cube[i].b;
        m_lattice[i * 4 + 3] = 0.f;
    }
    m_cube = {};
    for (int c = 0; c < 3; ++c)
        m_hasShaper[c] = !m_shaperIn[c].empty();
}

// Piecewise linear curve through the shaper's points, flat beyond both ends. Expects ascending
// inputs and as many outputs as inputs; a channel without a shaper passes through.
float LUT3D::shape(int c, float v) const
{
    const auto& in = m_shaperIn[c];
    const auto& out = m_shaperOut[c];
    if (in.empty())
        return v;
    // Written as a negated test so that NaN also lands on the first output.
    if (!(v > in.front()))
        return out.front();
    if (v >= in.back())
        return out.back();
    // Finds the first input above v. After the two end checks k lies between 1 and the last index,
    // and in[k - 1] <= v < in[k], so the division below is never by zero, even with repeated
    // inputs. For inputs 0, 0.5, 1 and outputs 0, 0.2, 1, v = 0.75 gives k = 2, t = 0.5 and the
    // result 0.6.
    const auto it = std::upper_bound(in.begin(), in.end(), v);
    const std::size_t k = std::size_t(it - in.begin());
    const float t = (v - in[k - 1]) / (in[k] - in[k - 1]);
    return out[k - 1] + (out[k] - out[k - 1]) * t;
}

// Goes through the batch code with a single pixel, so there is one interpolation to maintain.
PixelRGBf LUT3D::operator()(const PixelRGBf& in) const
{
    PixelBatch p;
    p.load(&in, 1);
    map(p);
    return {p.r[0], p.g[0], p.b[0]};
}

// LUT mapping effect -------------------------------------------------------------------------

const std::vector<ParameterDescription>& LUTMappingEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Texture", .min = 0.f, .max = 1.f},
        {.id = "Amount", .min = 0.f, .max = 100.f, .defaultValue = 100.f},
        {.id = "Zoom", .min = -100.f, .max = 100.f},
        {.id = "Contrast", .min = -100.f, .max = 100.f},
        {.id = "Saturation", .min = -100.f, .max = 100.f},
    };
    return table;
}

std::string LUTMappingEffect::lutPath() const
{
    return pathData(m_parameters[std::size_t(requireParameter(*this, "Texture"))]);
}

LUT3D::Ptr LUTMappingEffect::lut(std::string* error) const
{
    const std::string path = lutPath();
    std::string reason;
    LUT3D::Ptr result = path.empty() ? nullptr : LUT3D::loadCached(path, reason);
    // No path gives an empty message, which lets a caller tell "none chosen" from "could not be
    // read".
    if (error)
        *error = path.empty() ? std::string() : reason;
    return result;
}

bool LUTMappingEffect::isIdentity() const
{
    // Testing Amount first spares the file lookup. Zoom does not count, as it acts only around the
    // LUT.
    return (value("Amount") == 0.f || !lut()) && value("Contrast") == 0.f && value("Saturation") == 0.f;
}

namespace {

// What the LUT mapping effect's kernel needs, prepared once per render.
struct LutLook {
    // Null when the LUT stage is to be skipped. Holding the handle keeps the table alive even if
    // the cache is cleared.
    LUT3D::Ptr table;
    float amount, zoomIn, zoomOut;
    ToneTable encode;
    UnitTable decode;
    ToneTable tone;
    SaturationAdjust saturation;
    bool hasTone, hasSaturation;
};

KORD_PIXEL_LOOP void lookRow(const LutLook& look, const PixelRGBf* in, PixelRGBf* out, int count)
{
    forEachBatch(
        in, out, count, [&](PixelBatch & p) __attribute__((always_inline)) {
            if (look.table) {
                // A separate batch, because p must keep the original colours for the mix below.
                PixelBatch e;
                alignas(16) float scale[kBatch];
                for (int i = 0; i < kBatch; i += kLanes) {
                    const vf r = load4(p.r + i) * look.zoomIn, g = load4(p.g + i) * look.zoomIn, b = load4(p.b + i) * look.zoomIn;
                    // Values above 1 keep their ratios: the LUT sees the colour scaled into range.
                    const vf m = vmax(r, vmax(g, b));
                    const vf k = m > 1.f ? m : 1.f;
                    const vf inv = m > 1.f ? 1.f / k : 1.f;
                    store4(e.r + i, r * inv);
                    store4(e.g + i, g * inv);
                    store4(e.b + i, b * inv);
                    // Undoes both the range scaling and the zoom after the LUT. At Zoom 50 the
                    // pixel (1, 0.5, 0.25) is doubled, scaled by 1/2 back to (1, 0.5, 0.25), and
                    // its factor here is 2 * 0.5 = 1.
                    store4(scale + i, k * look.zoomOut);
                }
                // The LUT works on sRGB-encoded values, so each plane is encoded in place before
                // the lookup and decoded after it. The scale factor and the mix then apply to
                // decoded values.
                for (float* plane : {e.r, e.g, e.b})
                    look.encode.lookup(plane, plane);
                look.table->map(e);
                for (float* plane : {e.r, e.g, e.b})
                    look.decode.lookup(plane, plane);
                for (int i = 0; i < kBatch; i += kLanes) {
                    const vf k = load4(scale + i);
                    const vf r = load4(p.r + i), g = load4(p.g + i), b = load4(p.b + i);
                    store4(p.r + i, r + (load4(e.r + i) * k - r) * look.amount);
                    store4(p.g + i, g + (load4(e.g + i) * k - g) * look.amount);
                    store4(p.b + i, b + (load4(e.b + i) * k - b) * look.amount);
                }
            }
            if (look.hasTone)
                applyLuminanceTable(look.tone, p);
            if (look.hasSaturation)
                look.saturation.apply(p);
        });
}

} // namespace

std::unique_ptr<PixelKernel> LUTMappingEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    const LUT3D::Ptr table = value("Amount") > 0.f ? lut() : nullptr;
    // Same condition as isIdentity, but it uses the handle already fetched instead of looking the
    // file up again.
    if (!table && value("Contrast") == 0.f && value("Saturation") == 0.f)
        return copyKernel();
    const float amount = value("Amount") / 100.f;
    // Zoom 100 gives 2^2 = 4 going in and 1/4 coming out.
    const float zoomIn = std::exp2(value("Zoom") / 50.f), zoomOut = 1.f / zoomIn;
    ToneTable encode([](float v) { return srgbEncode(std::min(v, 1.f)); });
    UnitTable decode(srgbDecode);
    ToneZones zones;
    zones.contrast = value("Contrast");
    ToneTable tone = zones.isIdentity() ? ToneTable() : zones.table();
    const SaturationAdjust saturation {value("Saturation"), 0.f};
    // Must be read before tone is moved into the LutLook below.
    const bool hasTone = !tone.isEmpty(), hasSaturation = !saturation.isIdentity();
    LutLook look {table, amount, zoomIn, zoomOut, std::move(encode), std::move(decode), std::move(tone), saturation, hasTone,
        hasSaturation};
    return rowKernel([look = std::move(look)](const PixelRGBf* in, PixelRGBf* out, int count, int, int) {
        lookRow(look, in, out, count);
    });
}

} // namespace kord
