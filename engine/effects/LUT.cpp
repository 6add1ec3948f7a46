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
    const auto size = std::filesystem::file_size(path, ec);
    const auto time = ec ? std::filesystem::file_time_type {} : std::filesystem::last_write_time(path, ec);
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end() && !ec && it->second.size == size && it->second.time == time) {
        error = it->second.error;
        return it->second.lut;
    }
    Entry entry {ec ? 0 : size, time, nullptr, {}};
    entry.lut = load(path, entry.error);
    if (!entry.lut)
        KORD_LOG("%s", entry.error.c_str());
    if (cache.size() > 32)
        cache.clear();
    error = entry.error;
    auto lut = entry.lut;
    cache[path] = std::move(entry);
    return lut;
}

LUT3D::Ptr LUT3D::identity(int size)
{
    auto lut = std::make_shared<LUT3D>();
    lut->m_size = std::clamp(size, 2, kMaxSize);
    lut->m_cube = identityLutCube(lut->m_size);
    lut->prepare();
    return lut;
}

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

float LUT3D::shape(int c, float v) const
{
    const auto& in = m_shaperIn[c];
    const auto& out = m_shaperOut[c];
    if (in.empty())
        return v;
    if (!(v > in.front()))
        return out.front();
    if (v >= in.back())
        return out.back();
    const auto it = std::upper_bound(in.begin(), in.end(), v);
    const std::size_t k = std::size_t(it - in.begin());
    const float t = (v - in[k - 1]) / (in[k] - in[k - 1]);
    return out[k - 1] + (out[k] - out[k - 1]) * t;
}

PixelRGBf LUT3D::operator()(const PixelRGBf& in) const
{
    PixelBatch p;
    p.load(&in, 1);
    map(p);
    return {p.r[0], p.g[0], p.b[0]};
}

void LUT3D::map(PixelBatch& p) const
{
    const float n1 = float(m_size - 1);
    const std::int32_t n = m_size;
    const float lo[3] = {m_domainMin.r, m_domainMin.g, m_domainMin.b};
    const float hi[3] = {m_domainMax.r, m_domainMax.g, m_domainMax.b};
    float* planes[3] = {p.r, p.g, p.b};
    // Lattice positions of every pixel, channel by channel.
    alignas(16) float f[3][kBatch];
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < kBatch; i += kLanes)
            store4(f[c] + i, (load4(planes[c] + i) - lo[c]) / (hi[c] - lo[c]));
        if (m_hasShaper[c])
            for (int i = 0; i < kBatch; ++i)
                f[c][i] = shape(c, f[c][i]);
        for (int i = 0; i < kBatch; i += kLanes)
            store4(f[c] + i, vclamp(load4(f[c] + i), splat(0.f), splat(1.f)) * n1);
    }
    // Tetrahedral interpolation: the cell is split into six tetrahedra by the order of the
    // fractions; the path from the cell's first corner to its last goes along the axis of the
    // largest fraction, then the middle one, then the smallest.
    // Each lattice point is four floats, so a corner is one vector load for all channels.
    const vi stepR {1, 1, 1, 1}, stepG = stepR * n, stepB = stepG * n, all = stepR + stepG + stepB;
    const float* lattice = m_lattice.data();
    for (int i = 0; i < kBatch; i += kLanes) {
        const vf fr = load4(f[0] + i), fg = load4(f[1] + i), fb = load4(f[2] + i);
        const vi r0 = truncToInt(vmin(fr, splat(n1 - 1.f))), g0 = truncToInt(vmin(fg, splat(n1 - 1.f)));
        const vi b0 = truncToInt(vmin(fb, splat(n1 - 1.f)));
        const vf dr = fr - toFloat(r0), dg = fg - toFloat(g0), db = fb - toFloat(b0);
        const vf largest = vmax(dr, vmax(dg, db)), smallest = vmin(dr, vmin(dg, db));
        const vf middle = vmax(vmin(dr, dg), vmin(vmax(dr, dg), db));
        const vi first = (dr >= dg) & (dr >= db) ? stepR : (dg >= db ? stepG : stepB);
        const vi last = (dr < dg) & (dr < db) ? stepR : (dg < db ? stepG : stepB);
        const vi c0 = ((b0 * n + g0) * n + r0) * 4;
        const vi c1 = c0 + first * 4, c2 = c0 + (all - last) * 4, c3 = c0 + all * 4;
        for (int j = 0; j < kLanes; ++j) {
            const vf v0 = load4(lattice + c0[j]), v1 = load4(lattice + c1[j]);
            const vf v2 = load4(lattice + c2[j]), v3 = load4(lattice + c3[j]);
            const vf o = v0 + (v1 - v0) * largest[j] + (v2 - v1) * middle[j] + (v3 - v2) * smallest[j];
            p.r[i + j] = o[0];
            p.g[i + j] = o[1];
            p.b[i + j] = o[2];
        }
    }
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
    if (error)
        *error = path.empty() ? std::string() : reason;
    return result;
}

bool LUTMappingEffect::isIdentity() const
{
    return (value("Amount") == 0.f || !lut()) && value("Contrast") == 0.f && value("Saturation") == 0.f;
}

std::unique_ptr<PixelKernel> LUTMappingEffect::pixelKernel(const EffectRenderContext&, ImageDataColorProfileType) const
{
    const LUT3D::Ptr table = value("Amount") > 0.f ? lut() : nullptr;
    if (!table && value("Contrast") == 0.f && value("Saturation") == 0.f)
        return copyKernel();
    const float amount = value("Amount") / 100.f;
    const float zoomIn = std::exp2(value("Zoom") / 50.f), zoomOut = 1.f / zoomIn;
    ToneTable encode([](float v) { return srgbEncode(std::min(v, 1.f)); });
    UnitTable decode(srgbDecode);
    ToneZones zones;
    zones.contrast = value("Contrast");
    ToneTable tone = zones.isIdentity() ? ToneTable() : zones.table();
    const SaturationAdjust saturation {value("Saturation"), 0.f};
    const bool hasTone = !tone.isEmpty(), hasSaturation = !saturation.isIdentity();
    return batchKernel([=, encode = std::move(encode), decode = std::move(decode), tone = std::move(tone)](PixelBatch& p, int, int) {
        if (table) {
            PixelBatch e;
            alignas(16) float scale[kBatch];
            for (int i = 0; i < kBatch; i += kLanes) {
                const vf r = load4(p.r + i) * zoomIn, g = load4(p.g + i) * zoomIn, b = load4(p.b + i) * zoomIn;
                // Values above 1 keep their ratios: the LUT sees the colour scaled into range.
                const vf m = vmax(r, vmax(g, b));
                const vf k = m > 1.f ? m : 1.f;
                const vf inv = m > 1.f ? 1.f / k : 1.f;
                store4(e.r + i, r * inv);
                store4(e.g + i, g * inv);
                store4(e.b + i, b * inv);
                store4(scale + i, k * zoomOut);
            }
            for (float* plane : {e.r, e.g, e.b})
                encode.lookup(plane, plane);
            table->map(e);
            for (float* plane : {e.r, e.g, e.b})
                decode.lookup(plane, plane);
            for (int i = 0; i < kBatch; i += kLanes) {
                const vf k = load4(scale + i);
                const vf r = load4(p.r + i), g = load4(p.g + i), b = load4(p.b + i);
                store4(p.r + i, r + (load4(e.r + i) * k - r) * amount);
                store4(p.g + i, g + (load4(e.g + i) * k - g) * amount);
                store4(p.b + i, b + (load4(e.b + i) * k - b) * amount);
            }
        }
        if (hasTone)
            applyLuminanceTable(tone, p);
        if (hasSaturation)
            saturation.apply(p);
    });
}

} // namespace kord
