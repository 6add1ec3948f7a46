#include "engine/effects/LUT.h"

#include "engine/effects/LocalTone.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace kord {

using namespace effects;

namespace {

constexpr std::uintmax_t kMaxFileBytes = 256u << 20;

std::string lower(std::string s)
{
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Numbers of a line; false when any word is not a number.
bool numbers(const std::string& line, std::vector<double>& out)
{
    out.clear();
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (end == word.c_str() || *end != '\0' || !std::isfinite(v))
            return false;
        out.push_back(v);
    }
    return true;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

bool validSize(long long n) { return n >= 2 && n <= LUT3D::kMaxSize; }

std::vector<PixelRGBf> identityCube(int n)
{
    std::vector<PixelRGBf> cube(std::size_t(n) * n * n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                cube[std::size_t((b * n + g) * n + r)] = {float(r) / (n - 1), float(g) / (n - 1), float(b) / (n - 1)};
    return cube;
}

} // namespace

struct LUTParser {
    using Result = std::shared_ptr<LUT3D>;

    static Result fail(std::string& error, const std::string& message)
    {
        error = message;
        return nullptr;
    }

    static Result cube(const std::string& text, std::string& error)
    {
        auto lut = std::make_shared<LUT3D>();
        long long size3 = 0, size1 = 0;
        std::vector<PixelRGBf> values;
        std::vector<double> v;
        int lineNo = 0;
        for (const auto& raw : lines(text)) {
            ++lineNo;
            const std::string line = trim(raw);
            if (line.empty() || line[0] == '#')
                continue;
            if (std::isalpha(static_cast<unsigned char>(line[0]))) {
                std::istringstream in(line);
                std::string key;
                in >> key;
                const std::string rest = trim(line.substr(key.size()));
                if (key == "TITLE") {
                    lut->m_title = rest.size() >= 2 && rest.front() == '"' ? rest.substr(1, rest.size() - 2) : rest;
                } else if (key == "LUT_3D_SIZE") {
                    if (!numbers(rest, v) || v.size() != 1 || !validSize((long long)v[0]))
                        return fail(error, "invalid LUT_3D_SIZE at line " + std::to_string(lineNo));
                    size3 = (long long)v[0];
                } else if (key == "LUT_1D_SIZE") {
                    if (!numbers(rest, v) || v.size() != 1 || v[0] < 2 || v[0] > 65536)
                        return fail(error, "invalid LUT_1D_SIZE at line " + std::to_string(lineNo));
                    size1 = (long long)v[0];
                } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
                    if (!numbers(rest, v) || v.size() != 3)
                        return fail(error, "invalid " + key + " at line " + std::to_string(lineNo));
                    PixelRGBf d {float(v[0]), float(v[1]), float(v[2])};
                    (key == "DOMAIN_MIN" ? lut->m_domainMin : lut->m_domainMax) = d;
                } else if (key != "LUT_3D_INPUT_RANGE" && key != "LUT_1D_INPUT_RANGE") {
                    return fail(error, "unknown keyword " + key + " at line " + std::to_string(lineNo));
                }
                continue;
            }
            if (!numbers(line, v) || v.size() != 3)
                return fail(error, "invalid table entry at line " + std::to_string(lineNo));
            values.push_back({float(v[0]), float(v[1]), float(v[2])});
        }
        if (lut->m_domainMax.r <= lut->m_domainMin.r || lut->m_domainMax.g <= lut->m_domainMin.g
            || lut->m_domainMax.b <= lut->m_domainMin.b)
            return fail(error, "empty domain");
        if (size3 > 0 && size1 > 0)
            return fail(error, "both LUT_1D_SIZE and LUT_3D_SIZE");
        if (size1 > 0) {
            if ((long long)values.size() != size1)
                return fail(error, "expected " + std::to_string(size1) + " entries, found " + std::to_string(values.size()));
            // A 1D table: a cube of size 2 holding the identity, shaped per channel.
            const PixelRGBf lo = lut->m_domainMin, hi = lut->m_domainMax;
            lut->m_size = 2;
            lut->m_cube = identityCube(2);
            for (int c = 0; c < 3; ++c) {
                const float a = c == 0 ? lo.r : c == 1 ? lo.g : lo.b, b = c == 0 ? hi.r : c == 1 ? hi.g : hi.b;
                for (long long i = 0; i < size1; ++i) {
                    const auto& p = values[std::size_t(i)];
                    lut->m_shaperIn[c].push_back(a + (b - a) * float(i) / float(size1 - 1));
                    lut->m_shaperOut[c].push_back(c == 0 ? p.r : c == 1 ? p.g : p.b);
                }
            }
            lut->m_domainMin = {0.f, 0.f, 0.f};
            lut->m_domainMax = {1.f, 1.f, 1.f};
            return lut;
        }
        if (size3 == 0)
            return fail(error, "no LUT_3D_SIZE");
        if ((long long)values.size() != size3 * size3 * size3)
            return fail(error, "expected " + std::to_string(size3 * size3 * size3) + " entries, found "
                + std::to_string(values.size()));
        lut->m_size = int(size3);
        lut->m_cube = std::move(values);
        return lut;
    }

    static Result threeDL(const std::string& text, std::string& error)
    {
        std::vector<double> v, mesh;
        std::vector<PixelRGBf> values;
        double outMax = 0;
        double declaredOutMax = 0;
        int lineNo = 0;
        for (const auto& raw : lines(text)) {
            ++lineNo;
            const std::string line = trim(raw);
            if (line.empty() || line[0] == '#')
                continue;
            const std::string key = lower(line.substr(0, line.find_first_of(" \t")));
            if (key == "mesh" || key == "3dmesh") {
                if (key == "mesh") {
                    if (!numbers(trim(line.substr(4)), v) || v.size() != 2 || v[0] < 1 || v[0] > 8 || v[1] < 1 || v[1] > 16)
                        return fail(error, "invalid Mesh line " + std::to_string(lineNo));
                    declaredOutMax = std::exp2(v[1]) - 1;
                }
                continue;
            }
            if (std::isalpha(static_cast<unsigned char>(line[0])))
                continue;   // "LUT8", "gamma 1.0" and similar header words
            if (!numbers(line, v))
                return fail(error, "invalid line " + std::to_string(lineNo));
            if (mesh.empty()) {
                if (v.size() < 2)
                    return fail(error, "missing input mesh");
                mesh = v;
                continue;
            }
            if (v.size() != 3)
                return fail(error, "invalid table entry at line " + std::to_string(lineNo));
            for (double x : v)
                outMax = std::max(outMax, x);
            values.push_back({float(v[0]), float(v[1]), float(v[2])});
        }
        const long long n = (long long)mesh.size();
        if (!validSize(n))
            return fail(error, "invalid input mesh");
        if ((long long)values.size() != n * n * n)
            return fail(error, "expected " + std::to_string(n * n * n) + " entries, found " + std::to_string(values.size()));
        double scale = declaredOutMax;
        if (scale <= 0)
            for (double depth : {1023.0, 4095.0, 16383.0, 65535.0})
                if (outMax <= depth) {
                    scale = depth;
                    break;
                }
        if (scale <= 0)
            return fail(error, "values out of range");
        auto lut = std::make_shared<LUT3D>();
        lut->m_size = int(n);
        lut->m_cube.resize(values.size());
        // Blue fastest in the file.
        std::size_t i = 0;
        for (long long r = 0; r < n; ++r)
            for (long long g = 0; g < n; ++g)
                for (long long b = 0; b < n; ++b, ++i)
                    lut->m_cube[std::size_t((b * n + g) * n + r)] = values[i] * float(1.0 / scale);
        // Non-uniform meshes become a shaper.
        const double inMax = mesh.back();
        if (inMax <= 0)
            return fail(error, "invalid input mesh");
        for (int c = 0; c < 3; ++c)
            for (long long k = 0; k < n; ++k) {
                lut->m_shaperIn[c].push_back(float(mesh[std::size_t(k)] / inMax));
                lut->m_shaperOut[c].push_back(float(k) / float(n - 1));
            }
        for (int c = 0; c < 3; ++c)
            for (std::size_t k = 1; k < lut->m_shaperIn[c].size(); ++k)
                if (!(lut->m_shaperIn[c][k] > lut->m_shaperIn[c][k - 1]))
                    return fail(error, "input mesh is not increasing");
        return lut;
    }

    static Result csp(const std::string& text, std::string& error)
    {
        auto all = lines(text);
        std::vector<std::string> content;
        bool inMetadata = false;
        for (auto& l : all) {
            const std::string t = trim(l);
            if (t == "BEGIN_METADATA") { inMetadata = true; continue; }
            if (t == "END_METADATA") { inMetadata = false; continue; }
            if (!inMetadata && !t.empty() && t[0] != '#')
                content.push_back(t);
        }
        if (content.size() < 2 || content[0] != "CSPLUTV100")
            return fail(error, "missing CSPLUTV100 header");
        if (content[1] != "3D")
            return fail(error, "only 3D cineSpace LUTs are supported");
        auto lut = std::make_shared<LUT3D>();
        std::size_t at = 2;
        std::vector<double> v, in, out;
        for (int c = 0; c < 3; ++c) {
            if (at + 2 >= content.size() || !numbers(content[at], v) || v.size() != 1 || v[0] < 2 || v[0] > 65536)
                return fail(error, "invalid pre-LUT " + std::to_string(c));
            const std::size_t count = std::size_t(v[0]);
            if (!numbers(content[at + 1], in) || !numbers(content[at + 2], out) || in.size() != count || out.size() != count)
                return fail(error, "invalid pre-LUT " + std::to_string(c));
            for (std::size_t k = 0; k < count; ++k) {
                if (k > 0 && !(in[k] > in[k - 1]))
                    return fail(error, "pre-LUT inputs are not increasing");
                lut->m_shaperIn[c].push_back(float(in[k]));
                lut->m_shaperOut[c].push_back(float(out[k]));
            }
            at += 3;
        }
        if (at >= content.size() || !numbers(content[at], v) || v.size() != 3 || v[0] != v[1] || v[1] != v[2]
            || !validSize((long long)v[0]))
            return fail(error, "invalid cube size");
        const long long n = (long long)v[0];
        ++at;
        if ((long long)(content.size() - at) != n * n * n)
            return fail(error, "expected " + std::to_string(n * n * n) + " entries, found " + std::to_string(content.size() - at));
        for (; at < content.size(); ++at) {
            if (!numbers(content[at], v) || v.size() != 3)
                return fail(error, "invalid table entry");
            lut->m_cube.push_back({float(v[0]), float(v[1]), float(v[2])});
        }
        lut->m_size = int(n);
        return lut;
    }

    static Result look(const std::string& text, std::string& error)
    {
        auto tag = [&](const std::string& name, std::string& value) {
            const std::string open = "<" + name + ">", close = "</" + name + ">";
            const auto lutAt = text.find("<LUT>");
            if (lutAt == std::string::npos)
                return false;
            const auto a = text.find(open, lutAt), b = a == std::string::npos ? a : text.find(close, a);
            if (a == std::string::npos || b == std::string::npos)
                return false;
            value = text.substr(a + open.size(), b - a - open.size());
            return true;
        };
        std::string sizeText, data;
        if (!tag("size", sizeText) || !tag("data", data))
            return fail(error, "missing <LUT> size or data");
        std::string digits;
        for (char c : sizeText)
            if (std::isdigit(static_cast<unsigned char>(c)))
                digits += c;
        if (digits.empty() || digits.size() > 4 || !validSize(std::stoll(digits)))
            return fail(error, "invalid LUT size");
        const long long n = std::stoll(digits);
        std::string hex;
        for (char c : data) {
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
            else if (!std::isspace(static_cast<unsigned char>(c)) && c != '"')
                return fail(error, "invalid character in LUT data");
        }
        if ((long long)hex.size() != n * n * n * 3 * 8)
            return fail(error, "expected " + std::to_string(n * n * n * 3) + " values");
        auto lut = std::make_shared<LUT3D>();
        lut->m_size = int(n);
        lut->m_cube.resize(std::size_t(n * n * n));
        float* f = &lut->m_cube[0].r;
        for (std::size_t k = 0; k < hex.size() / 8; ++k) {
            std::uint32_t bits = 0;
            for (int byte = 0; byte < 4; ++byte) {
                const std::uint32_t b = std::uint32_t(std::stoul(hex.substr(k * 8 + std::size_t(byte) * 2, 2), nullptr, 16));
                bits |= b << (8 * byte);
            }
            float value;
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value))
                return fail(error, "value is not a number");
            f[k] = value;
        }
        return lut;
    }
};

LUT3D::Ptr LUT3D::parse(const std::string& text, const std::string& extension, std::string& error)
{
    const std::string ext = lower(extension);
    LUTParser::Result lut;
    if (ext == "cube")
        lut = LUTParser::cube(text, error);
    else if (ext == "3dl")
        lut = LUTParser::threeDL(text, error);
    else if (ext == "csp")
        lut = LUTParser::csp(text, error);
    else if (ext == "look")
        lut = LUTParser::look(text, error);
    else
        error = "unknown LUT kind ." + extension;
    if (lut)
        lut->prepare();
    return lut;
}

LUT3D::Ptr LUT3D::load(const std::string& path, std::string& error)
{
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) {
        error = path + ": cannot read the file";
        return nullptr;
    }
    if (bytes > kMaxFileBytes) {
        error = path + ": the file is too large for a LUT";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        error = path + ": cannot read the file";
        return nullptr;
    }
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    std::string reason;
    auto lut = parse(text, ext, reason);
    if (!lut)
        error = path + ": damaged LUT: " + reason;
    return lut;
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
    lut->m_cube = identityCube(lut->m_size);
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
