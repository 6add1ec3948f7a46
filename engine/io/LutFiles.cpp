/*
 * Turns the text of four LUT formats into one shape: an optional shaper per channel, then a cube
 * whose red index runs fastest. readLutFile checks the size, loads the bytes and hands them with
 * the extension to parseLutFile, which resets the result and picks one parser. The line-based
 * parsers share lines, trim and numbers, while look searches for tags and decodes hex. Each parser
 * compares the declared size with the number of values found before it succeeds. A failed parse
 * can leave the result half filled, so it counts only when true is returned.
 */
#include "engine/io/LutFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

namespace kord {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 256u << 20;
// Largest magnitude of any number in a LUT file; beyond it a table holds nothing usable and
// its arithmetic could overflow a float.
constexpr double kMaxMagnitude = 1e6;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string lower(std::string s)
{
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Moves two indices inwards past white space; on a blank string they meet and the result is empty.
// This also drops the carriage return that CRLF line ends leave behind.
std::string trim(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Numbers of a line; false when any word is not a number of at most kMaxMagnitude.
bool numbers(const std::string& line, std::vector<double>& out)
{
    // An empty line gives true with no numbers, so callers must test the count as well.
    out.clear();
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // strtod has to consume the whole word, so 1.0x is refused. It also accepts nan and inf
        // and turns 1e999 into infinity, which the isfinite test catches.
        if (end == word.c_str() || *end != '\0' || !std::isfinite(v) || std::abs(v) > kMaxMagnitude)
            return false;
        out.push_back(v);
    }
    return true;
}

// Blank lines are kept, so that the line numbers counted by the parsers agree with the file.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

bool isWhole(double v) { return v == std::floor(v); }

// A lattice needs two points a side because positions are divided by n - 1. The upper limit of 256
// keeps n * n * n at 16777216 or less.
bool validSize(double n) { return isWhole(n) && n >= 2 && n <= LutFile::kMaxSize; }

bool fail(std::string& error, const std::string& message)
{
    error = message;
    return false;
}

// Collects keywords and table rows in one pass and matches the row count with the size only at the
// end, so a size may stand before or after the rows. The rows of a 3D table are taken as red
// fastest and moved in unchanged.
bool cube(const std::string& text, LutFile& lut, std::string& error)
{
    long long size3 = 0, size1 = 0;
    std::vector<PixelRGBf> values;
    std::vector<double> v;
    int lineNo = 0;
    for (const auto& raw : lines(text)) {
        ++lineNo;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        // A row of numbers cannot start with a letter, so the first character tells keywords from
        // table rows.
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            std::istringstream in(line);
            std::string key;
            in >> key;
            const std::string rest = trim(line.substr(key.size()));
            if (key == "TITLE") {
                lut.title = rest.size() >= 2 && rest.front() == '"' ? rest.substr(1, rest.size() - 2) : rest;
            } else if (key == "LUT_3D_SIZE") {
                if (!numbers(rest, v) || v.size() != 1 || !validSize(v[0]))
                    return fail(error, "invalid LUT_3D_SIZE at line " + std::to_string(lineNo));
                size3 = (long long)v[0];
            } else if (key == "LUT_1D_SIZE") {
                if (!numbers(rest, v) || v.size() != 1 || !isWhole(v[0]) || v[0] < 2 || v[0] > 65536)
                    return fail(error, "invalid LUT_1D_SIZE at line " + std::to_string(lineNo));
                size1 = (long long)v[0];
            } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
                if (!numbers(rest, v) || v.size() != 3)
                    return fail(error, "invalid " + key + " at line " + std::to_string(lineNo));
                PixelRGBf d {float(v[0]), float(v[1]), float(v[2])};
                (key == "DOMAIN_MIN" ? lut.domainMin : lut.domainMax) = d;
            } else if (key != "LUT_3D_INPUT_RANGE" && key != "LUT_1D_INPUT_RANGE") {
                return fail(error, "unknown keyword " + key + " at line " + std::to_string(lineNo));
            }
            continue;
        }
        if (!numbers(line, v) || v.size() != 3)
            return fail(error, "invalid table entry at line " + std::to_string(lineNo));
        values.push_back({float(v[0]), float(v[1]), float(v[2])});
    }
    // Tested after the loop because the two bounds may come in either order; a bound the file does
    // not give keeps its default of 0 or 1.
    if (lut.domainMax.r <= lut.domainMin.r || lut.domainMax.g <= lut.domainMin.g
        || lut.domainMax.b <= lut.domainMin.b)
        return fail(error, "empty domain");
    if (size3 > 0 && size1 > 0)
        return fail(error, "both LUT_1D_SIZE and LUT_3D_SIZE");
    if (size1 > 0) {
        if ((long long)values.size() != size1)
            return fail(error, "expected " + std::to_string(size1) + " entries, found " + std::to_string(values.size()));
        // A 1D table: a cube of size 2 holding the identity, shaped per channel.
        const PixelRGBf lo = lut.domainMin, hi = lut.domainMax;
        lut.size = 2;
        lut.cube = identityLutCube(2);
        for (int c = 0; c < 3; ++c) {
            const float a = c == 0 ? lo.r : c == 1 ? lo.g
                                                   : lo.b,
                        b = c == 0 ? hi.r : c == 1 ? hi.g
                                                   : hi.b;
            for (long long i = 0; i < size1; ++i) {
                const auto& p = values[std::size_t(i)];
                // Spreads the inputs evenly over the channel's domain: five entries over 0..1 sit
                // at 0, 0.25, 0.5, 0.75 and 1. size1 is at least 2 here, so the divisor is not
                // zero.
                lut.shaperIn[c].push_back(a + (b - a) * float(i) / float(size1 - 1));
                lut.shaperOut[c].push_back(c == 0 ? p.r : c == 1 ? p.g
                                                                 : p.b);
            }
        }
        // The shaper inputs now carry the file's domain and its outputs index the identity cube,
        // so keeping the domain here too would state the range twice.
        lut.domainMin = {0.f, 0.f, 0.f};
        lut.domainMax = {1.f, 1.f, 1.f};
        return true;
    }
    if (size3 == 0)
        return fail(error, "no LUT_3D_SIZE");
    if ((long long)values.size() != size3 * size3 * size3)
        return fail(error, "expected " + std::to_string(size3 * size3 * size3) + " entries, found " + std::to_string(values.size()));
    lut.size = int(size3);
    lut.cube = std::move(values);
    return true;
}

// The first line made up of numbers is the input mesh, whose length sets the cube size; later ones
// are output triples. Outputs are divided by the full-scale value of their bit depth, and the mesh
// becomes a shaper shared by the three channels.
bool threeDL(const std::string& text, LutFile& lut, std::string& error)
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
                if (!numbers(trim(line.substr(4)), v) || v.size() != 2 || !isWhole(v[0]) || !isWhole(v[1]) || v[0] < 1
                    || v[0] > 8 || v[1] < 1 || v[1] > 16)
                    return fail(error, "invalid Mesh line " + std::to_string(lineNo));
                // The second number is the output bit depth: 12 gives 2^12 - 1 = 4095 as the value
                // that maps to 1.
                declaredOutMax = std::exp2(v[1]) - 1;
            }
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(line[0])))
            continue; // "LUT8", "gamma 1.0" and similar header words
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
    // With no declared depth the largest output chooses one: 1000 selects 1023 and 4000 selects
    // 4095. Above 65535 scale stays 0 and the file is refused.
    if (scale <= 0)
        for (double depth : {1023.0, 4095.0, 16383.0, 65535.0})
            if (outMax <= depth) {
                scale = depth;
                break;
            }
    if (scale <= 0)
        return fail(error, "values out of range");
    lut.size = int(n);
    lut.cube.resize(values.size());
    // Blue fastest in the file.
    std::size_t i = 0;
    // i follows the file while the index is built with red fastest: for n = 2 the second row is r
    // = 0, g = 0, b = 1 and lands at (1 * 2 + 0) * 2 + 0 = 4.
    for (long long r = 0; r < n; ++r)
        for (long long g = 0; g < n; ++g)
            for (long long b = 0; b < n; ++b, ++i)
                lut.cube[std::size_t((b * n + g) * n + r)] = values[i] * float(1.0 / scale);
    // Non-uniform meshes become a shaper.
    const double inMax = mesh.back();
    if (inMax <= 0)
        return fail(error, "invalid input mesh");
    for (int c = 0; c < 3; ++c)
        for (long long k = 0; k < n; ++k) {
            // Pairs each mesh position with its evenly spaced lattice position: a mesh of 0 256
            // 1023 gives inputs 0, about 0.25 and 1 with outputs 0, 0.5 and 1.
            lut.shaperIn[c].push_back(float(mesh[std::size_t(k)] / inMax));
            lut.shaperOut[c].push_back(float(k) / float(n - 1));
        }
    // The order is tested on the stored floats, because mesh values that differ as doubles can
    // round to the same float.
    for (int c = 0; c < 3; ++c)
        for (std::size_t k = 1; k < lut.shaperIn[c].size(); ++k)
            if (!(lut.shaperIn[c][k] > lut.shaperIn[c][k - 1]))
                return fail(error, "input mesh is not increasing");
    return true;
}

// Strips metadata, blank lines and comments first, so that the rest can be read by position:
// header, kind, three pre-LUT lines per channel (count, inputs, outputs), the cube size, then the
// rows.
bool csp(const std::string& text, LutFile& lut, std::string& error)
{
    auto all = lines(text);
    std::vector<std::string> content;
    bool inMetadata = false;
    for (auto& l : all) {
        const std::string t = trim(l);
        if (t == "BEGIN_METADATA") {
            inMetadata = true;
            continue;
        }
        if (t == "END_METADATA") {
            inMetadata = false;
            continue;
        }
        if (!inMetadata && !t.empty() && t[0] != '#')
            content.push_back(t);
    }
    if (content.size() < 2 || content[0] != "CSPLUTV100")
        return fail(error, "missing CSPLUTV100 header");
    if (content[1] != "3D")
        return fail(error, "only 3D cineSpace LUTs are supported");
    std::size_t at = 2;
    std::vector<double> v, in, out;
    for (int c = 0; c < 3; ++c) {
        if (at + 2 >= content.size() || !numbers(content[at], v) || v.size() != 1 || !isWhole(v[0]) || v[0] < 2
            || v[0] > 65536)
            return fail(error, "invalid pre-LUT " + std::to_string(c));
        const std::size_t count = std::size_t(v[0]);
        if (!numbers(content[at + 1], in) || !numbers(content[at + 2], out) || in.size() != count || out.size() != count)
            return fail(error, "invalid pre-LUT " + std::to_string(c));
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0 && !(in[k] > in[k - 1]))
                return fail(error, "pre-LUT inputs are not increasing");
            lut.shaperIn[c].push_back(float(in[k]));
            lut.shaperOut[c].push_back(float(out[k]));
        }
        at += 3;
    }
    // LutFile keeps a single size, so the three sides must be equal; 17 17 17 passes and calls for
    // 4913 rows. at is 11 here, two header lines and nine pre-LUT lines in.
    if (at >= content.size() || !numbers(content[at], v) || v.size() != 3 || v[0] != v[1] || v[1] != v[2]
        || !validSize(v[0]))
        return fail(error, "invalid cube size");
    const long long n = (long long)v[0];
    ++at;
    if ((long long)(content.size() - at) != n * n * n)
        return fail(error, "expected " + std::to_string(n * n * n) + " entries, found " + std::to_string(content.size() - at));
    for (; at < content.size(); ++at) {
        if (!numbers(content[at], v) || v.size() != 3)
            return fail(error, "invalid table entry");
        lut.cube.push_back({float(v[0]), float(v[1]), float(v[2])});
    }
    lut.size = int(n);
    return true;
}

// Finds the size and data elements by plain text search from the LUT tag onwards, so elements of
// the same name before it are not picked up. The data is hex, eight digits to a float.
bool look(const std::string& text, LutFile& lut, std::string& error)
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
    // The size is a whole number, in quotes or not.
    std::string digits = trim(sizeText);
    if (digits.size() >= 2 && digits.front() == '"' && digits.back() == '"')
        digits = trim(digits.substr(1, digits.size() - 2));
    // At most four digits reach stoll, which therefore cannot throw for overflow; validSize then
    // applies the real limit.
    if (digits.empty() || digits.size() > 4
        || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })
        || !validSize(double(std::stoll(digits))))
        return fail(error, "invalid LUT size");
    const long long n = std::stoll(digits);
    std::string hex;
    for (char c : data) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
        else if (!std::isspace(static_cast<unsigned char>(c)) && c != '"')
            return fail(error, "invalid character in LUT data");
    }
    // A size of 2 needs 8 points * 3 channels * 8 digits = 192. The test has to precede the
    // decoding, which writes one float for every eight digits into a cube sized from n.
    if ((long long)hex.size() != n * n * n * 3 * 8)
        return fail(error, "expected " + std::to_string(n * n * n * 3) + " values");
    lut.size = int(n);
    lut.cube.resize(std::size_t(n * n * n));
    // Fills the pixels as one run of floats, which relies on PixelRGBf being r, g, b with no
    // padding.
    float* f = &lut.cube[0].r;
    for (std::size_t k = 0; k < hex.size() / 8; ++k) {
        // Bytes come lowest first: 0000803F is read as 00, 00, 80, 3F and gives the bits 3F800000,
        // which is 1.0.
        std::uint32_t bits = 0;
        for (int byte = 0; byte < 4; ++byte) {
            const std::uint32_t b = std::uint32_t(std::stoul(hex.substr(k * 8 + std::size_t(byte) * 2, 2), nullptr, 16));
            bits |= b << (8 * byte);
        }
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // Arbitrary bits can form NaN or infinity, so the limits that numbers sets for text are
        // repeated here.
        if (!std::isfinite(value) || std::abs(value) > kMaxMagnitude)
            return fail(error, "value is not a number or out of range");
        f[k] = value;
    }
    return true;
}

} // namespace

// Needs n of at least 2, since it divides by n - 1. For n = 2 it yields the eight corners, with
// red at index 1, green at 2 and blue at 4.
std::vector<PixelRGBf> identityLutCube(int n)
{
    std::vector<PixelRGBf> cube(std::size_t(n) * n * n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                cube[std::size_t((b * n + g) * n + r)] = {float(r) / (n - 1), float(g) / (n - 1), float(b) / (n - 1)};
    return cube;
}

bool parseLutFile(const std::string& text, const std::string& extension, LutFile& lut, std::string& error)
{
    const std::string ext = lower(extension);
    // The parsers append to the shapers and count on the default domain, so values left from an
    // earlier file would mix with the new ones.
    lut = {};
    if (ext == "cube")
        return cube(text, lut, error);
    if (ext == "3dl")
        return threeDL(text, lut, error);
    if (ext == "csp")
        return csp(text, lut, error);
    if (ext == "look")
        return look(text, lut, error);
    error = "unknown LUT kind ." + extension;
    return false;
}

bool readLutFile(const std::string& path, LutFile& lut, std::string& error)
{
    std::error_code ec;
    // The error_code overload reports a missing file through ec instead of throwing, and the size
    // is known before any text is loaded.
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) {
        error = path + ": cannot read the file";
        return false;
    }
    if (bytes > kMaxFileBytes) {
        error = path + ": the file is too large for a LUT";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        error = path + ": cannot read the file";
        return false;
    }
    std::string ext = std::filesystem::path(path).extension().string();
    // extension() keeps its dot, while parseLutFile compares names without one.
    if (!ext.empty())
        ext.erase(0, 1);
    std::string reason;
    if (!parseLutFile(text, ext, lut, reason)) {
        error = path + ": damaged LUT: " + reason;
        return false;
    }
    return true;
}

} // namespace kord
