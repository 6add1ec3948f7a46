/*
 * Fills the masked part of a picture with pixels taken from patches in its known part.
 * inpaint_image cuts out the hole's surroundings, builds a pyramid of halved levels and works from
 * the coarsest to the finest. On each level a Field pairs the patches that touch the hole with
 * source patches; patchMatch improves the pairs, vote rebuilds the hole pixels from them, and the
 * two repeat because each changes the other's input. The field is carried to the next finer level,
 * and after the last vote matchRimLevels fits the fill to the rim.
 */
#include "engine/retouch/Inpaint.h"

#include "engine/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kord {

namespace {

constexpr int kRadius = 5; // 11 x 11 patches
constexpr float kHuge = std::numeric_limits<float>::max();

// One pyramid step, stored row by row. hole stays fixed once the level is made, so buildMaps runs
// once per level; after that img changes only at hole pixels. source and target never overlap,
// since a patch either holds hole pixels or holds none.
struct Level {
    int w = 0, h = 0;
    std::vector<PixelRGBf> img;
    std::vector<std::uint8_t> hole; // 1: to be filled
    std::vector<std::uint8_t> source; // 1: a patch centred here lies wholly in known pixels
    std::vector<int> sources; // indices of such centres
    std::vector<std::uint8_t> target; // 1: the patch centred here touches the hole
    std::size_t idx(int x, int y) const { return std::size_t(y) * w + x; }
};

// For each target pixel, the centre (sx, sy) of its best source patch so far and the distance d
// between the two. Such a centre is always a source of the level, which patchDistance and vote
// rely on to stay inside the picture. Entries of other pixels keep 0, 0 and kHuge and are not
// used.
struct Field {
    std::vector<int> sx, sy;
    std::vector<float> d;
};

// A small xorshift generator: the same seed gives the same series. uniform returns 0 to n - 1 and
// needs n above 0.
struct Rng {
    std::uint32_t s;
    explicit Rng(std::uint32_t seed) : s(seed * 2654435761u + 1u) { }
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int uniform(int n) { return int(next() % std::uint32_t(n)); }
};

void buildMaps(Level& L)
{
    const int W = L.w, H = L.h, r = kRadius;
    // Known rows/columns counted with a summed-area table of the hole.
    std::vector<int> sat(std::size_t(W + 1) * (H + 1), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            sat[std::size_t(y + 1) * (W + 1) + x + 1] = L.hole[L.idx(x, y)] + sat[std::size_t(y) * (W + 1) + x + 1]
                + sat[std::size_t(y + 1) * (W + 1) + x] - sat[std::size_t(y) * (W + 1) + x];
    auto holes = [&](int x0, int y0, int x1, int y1) { // inclusive, clipped
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, W - 1);
        y1 = std::min(y1, H - 1);
        return sat[std::size_t(y1 + 1) * (W + 1) + x1 + 1] - sat[std::size_t(y0) * (W + 1) + x1 + 1]
            - sat[std::size_t(y1 + 1) * (W + 1) + x0] + sat[std::size_t(y0) * (W + 1) + x0];
    };
    L.source.assign(std::size_t(W) * H, 0);
    L.target.assign(std::size_t(W) * H, 0);
    L.sources.clear();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int n = holes(x - r, y - r, x + r, y + r);
            // A hole pixel at x = 20 makes x = 15 to 25 targets on its row, so known pixels near
            // the hole are matched too and tie the fill to its surroundings.
            L.target[L.idx(x, y)] = n > 0;
            // A source patch must also lie fully in the picture: with W = 20 that leaves x = 5 to
            // 14. Pixels near the border with no hole in reach are neither source nor target.
            if (n == 0 && x >= r && y >= r && x < W - r && y < H - r) {
                L.source[L.idx(x, y)] = 1;
                L.sources.push_back(int(L.idx(x, y)));
            }
        }
}

// Half size: known pixels average the known ones below them; a pixel is a hole when any
// pixel below it is.
Level downsample(const Level& f)
{
    Level c;
    // An odd last column or row is dropped: 7 wide gives 3, which reads columns 0 to 5. A side of
    // 1 stays 1, and the clamp below then reads its one pixel twice.
    c.w = std::max(1, f.w / 2);
    c.h = std::max(1, f.h / 2);
    c.img.assign(std::size_t(c.w) * c.h, {});
    c.hole.assign(std::size_t(c.w) * c.h, 0);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            PixelRGBf sum {};
            int n = 0;
            bool hole = false;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int fx = std::min(2 * x + dx, f.w - 1), fy = std::min(2 * y + dy, f.h - 1);
                    if (f.hole[f.idx(fx, fy)])
                        hole = true;
                    else {
                        sum += f.img[f.idx(fx, fy)];
                        ++n;
                    }
                }
            c.hole[c.idx(x, y)] = hole;
            c.img[c.idx(x, y)] = n ? sum * (1.f / n) : PixelRGBf {};
        }
    return c;
}

// First guess for the coarsest level: peel the hole from its rim inwards, each pixel the mean
// of its known or already filled neighbours.
void peelFill(Level& L)
{
    std::vector<std::uint8_t> filled(L.hole.size());
    for (std::size_t i = 0; i < filled.size(); ++i)
        filled[i] = !L.hole[i];
    bool progress = true;
    while (progress) {
        progress = false;
        // The ring's values are held back until the scan is over, so no pixel is averaged from one
        // filled in the same pass and the scan order leaves no trace.
        std::vector<std::size_t> ring;
        std::vector<PixelRGBf> values;
        for (int y = 0; y < L.h; ++y)
            for (int x = 0; x < L.w; ++x) {
                if (filled[L.idx(x, y)])
                    continue;
                PixelRGBf sum {};
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= L.w || ny >= L.h || !filled[L.idx(nx, ny)])
                            continue;
                        sum += L.img[L.idx(nx, ny)];
                        ++n;
                    }
                if (n) {
                    ring.push_back(L.idx(x, y));
                    values.push_back(sum * (1.f / n));
                }
            }
        for (std::size_t k = 0; k < ring.size(); ++k) {
            L.img[ring[k]] = values[k];
            filled[ring[k]] = 1;
            progress = true;
        }
    }
}

// Sum of squared colour differences over the patch, cut to the rows and columns that exist around
// the target; tx = 2 gives dx from -2 to 5. The source side is not clipped, so (sx, sy) must be a
// source centre.
inline float patchDistance(const Level& L, int tx, int ty, int sx, int sy, float cutoff)
{
    const int r = kRadius;
    float sum = 0.f;
    const int y0 = std::max(-r, -ty), y1 = std::min(r, L.h - 1 - ty);
    const int x0 = std::max(-r, -tx), x1 = std::min(r, L.w - 1 - tx);
    for (int dy = y0; dy <= y1; ++dy) {
        const PixelRGBf* t = &L.img[L.idx(tx, ty + dy)];
        const PixelRGBf* s = &L.img[L.idx(sx, sy + dy)];
        for (int dx = x0; dx <= x1; ++dx) {
            const PixelRGBf a = t[dx], b = s[dx];
            const float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
            sum += dr * dr + dg * dg + db * db;
        }
        // Squares only add up, so once the sum reaches cutoff the candidate can't win. The value
        // returned is then partial and only means "not better".
        if (sum >= cutoff)
            return sum;
    }
    return sum;
}

// Holds only the cancel flag and the progress callback; the level and field are passed in and
// owned by the caller. The flag pointer may be null, and the flag is read anew at each check
// because it can change while the work runs.
class Inpainter {
public:
    Inpainter(const volatile char* cancel, InpaintProgress progress, void* context)
        : m_cancel(cancel), m_progress(progress), m_context(context) { }

    bool cancelled() const { return m_cancel && *m_cancel != 0; }
    void report(float fraction)
    {
        if (m_progress)
            m_progress(std::clamp(fraction, 0.f, 1.f), m_context);
    }

    void randomField(const Level& L, Field& F, std::uint32_t seed)
    {
        F.sx.assign(L.img.size(), 0);
        F.sy.assign(L.img.size(), 0);
        F.d.assign(L.img.size(), kHuge);
        Rng rng(seed);
        for (int y = 0; y < L.h; ++y)
            for (int x = 0; x < L.w; ++x) {
                const std::size_t i = L.idx(x, y);
                if (!L.target[i])
                    continue;
                // Indices are y * w + x: 1003 at width 100 is x = 3, y = 10. The list must not be
                // empty; inpaint_image keeps no level without sources.
                int s = L.sources[rng.uniform(int(L.sources.size()))];
                F.sx[i] = s % L.w;
                F.sy[i] = s / L.w;
            }
    }

    // Takes a coarse field to the next finer level.
    void upsampleField(const Level& fine, const Level& coarse, const Field& C, Field& F, std::uint32_t seed)
    {
        F.sx.assign(fine.img.size(), 0);
        F.sy.assign(fine.img.size(), 0);
        F.d.assign(fine.img.size(), kHuge);
        Rng rng(seed);
        for (int y = 0; y < fine.h; ++y)
            for (int x = 0; x < fine.w; ++x) {
                const std::size_t i = fine.idx(x, y);
                if (!fine.target[i])
                    continue;
                int cx = std::min(x / 2, coarse.w - 1), cy = std::min(y / 2, coarse.h - 1);
                const std::size_t ci = coarse.idx(cx, cy);
                // Where the coarse pixel was no target, the pixel itself stands in. A target is
                // never a source, so the test below then draws a random one.
                int sx = x, sy = y;
                if (coarse.target[ci]) {
                    // Doubling keeps neighbours together: fine x = 41 lies in coarse 20, and if
                    // that points to 7 the result is 2 * 7 + 1 = 15.
                    sx = std::clamp(2 * C.sx[ci] + (x & 1), 0, fine.w - 1);
                    sy = std::clamp(2 * C.sy[ci] + (y & 1), 0, fine.h - 1);
                }
                if (!fine.source[fine.idx(sx, sy)]) {
                    int s = fine.sources[rng.uniform(int(fine.sources.size()))];
                    sx = s % fine.w;
                    sy = s / fine.w;
                }
                F.sx[i] = sx;
                F.sy[i] = sy;
            }
    }

    // Measures the field's pairs again. Stored distances go stale whenever the hole pixels change,
    // and patchMatch would then compare its candidates with outdated values.
    void refreshDistances(const Level& L, Field& F)
    {
        parallelRows(
            L.h, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < L.w; ++x) {
                        const std::size_t i = L.idx(x, y);
                        if (L.target[i])
                            F.d[i] = patchDistance(L, x, y, F.sx[i], F.sy[i], kHuge);
                    }
            },
            nullptr, 16);
    }

    // Propagation and random search; bands of rows work apart and read only their own rows.
    void patchMatch(const Level& L, Field& F, int iterations, std::uint32_t seed)
    {
        const int maxR = std::max(L.w, L.h);
        for (int it = 0; it < iterations && !cancelled(); ++it) {
            // Good matches spread along the scan direction only, so every other iteration runs the
            // other way.
            const bool forward = (it & 1) == 0;
            parallelRows(
                L.h, [&](int y0, int y1) {
                    Rng rng(seed + 7919u * std::uint32_t(it) + 104729u * std::uint32_t(y0));
                    auto tryCandidate = [&](std::size_t i, int x, int y, int sx, int sy) {
                        if (sx < 0 || sy < 0 || sx >= L.w || sy >= L.h || !L.source[L.idx(sx, sy)])
                            return;
                        if (sx == F.sx[i] && sy == F.sy[i])
                            return;
                        float d = patchDistance(L, x, y, sx, sy, F.d[i]);
                        if (d < F.d[i]) {
                            F.d[i] = d;
                            F.sx[i] = sx;
                            F.sy[i] = sy;
                        }
                    };
                    const int step = forward ? 1 : -1;
                    for (int k = 0; k < y1 - y0; ++k) {
                        const int y = forward ? y0 + k : y1 - 1 - k;
                        for (int j = 0; j < L.w; ++j) {
                            const int x = forward ? j : L.w - 1 - j;
                            const std::size_t i = L.idx(x, y);
                            if (!L.target[i])
                                continue;
                            const int px = x - step, py = y - step;
                            // Scanning forward, if the left neighbour matches source x = 40, this
                            // pixel tries 41, the same shift. The neighbour was handled just
                            // before, so a good match can run along the row.
                            if (px >= 0 && px < L.w && L.target[L.idx(px, y)])
                                tryCandidate(i, x, y, F.sx[L.idx(px, y)] + step, F.sy[L.idx(px, y)]);
                            // Rows outside y0 to y1 belong to other bands, which may be writing
                            // them, so propagation does not cross a band's edge.
                            if (py >= y0 && py < y1 && L.target[L.idx(x, py)])
                                tryCandidate(i, x, y, F.sx[L.idx(x, py)], F.sy[L.idx(x, py)] + step);
                            // With maxR = 100 the radii are 100, 50, 25, 12, 6, 3 and 1, each
                            // around the best match found so far. uniform(2 * R + 1) - R gives -R
                            // to R.
                            for (int R = maxR; R >= 1; R /= 2) {
                                int sx = F.sx[i] + rng.uniform(2 * R + 1) - R;
                                int sy = F.sy[i] + rng.uniform(2 * R + 1) - R;
                                tryCandidate(i, x, y, std::clamp(sx, 0, L.w - 1), std::clamp(sy, 0, L.h - 1));
                            }
                        }
                    }
                },
                nullptr, 16);
        }
    }

    // Every hole pixel becomes the weighted mean of what the patches over it suggest. With
    // `rim`, the known pixels next to the hole get the same prediction there (not applied).
    void vote(Level& L, Field& F, bool refreshFirst, std::vector<PixelRGBf>* rim = nullptr)
    {
        if (refreshFirst)
            refreshDistances(L, F);
        // Weights from the spread of the patch distances.
        double sum = 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < L.img.size(); ++i)
            if (L.target[i] && F.d[i] < kHuge) {
                sum += F.d[i];
                ++n;
            }
        // The mean distance sets the scale, so the weights compare patches within this level. The
        // floor keeps a field of perfect matches from dividing by zero below.
        const float sigma2 = n ? float(std::max(1e-8, sum / n)) : 1.f;
        std::vector<PixelRGBf> out(L.img.size());
        const int r = kRadius;
        parallelRows(
            L.h, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < L.w; ++x) {
                        const std::size_t i = L.idx(x, y);
                        if (!L.hole[i] && !(rim && L.target[i]))
                            continue;
                        PixelRGBf acc {};
                        float wsum = 0.f;
                        for (int dy = -r; dy <= r; ++dy) {
                            const int ty = y + dy;
                            if (ty < 0 || ty >= L.h)
                                continue;
                            for (int dx = -r; dx <= r; ++dx) {
                                const int tx = x + dx;
                                if (tx < 0 || tx >= L.w)
                                    continue;
                                const std::size_t t = L.idx(tx, ty);
                                if (!L.target[t])
                                    continue;
                                // Patch t covers this pixel at offset (-dx, -dy). With dx = 2 and
                                // a source centre at x = 50 it suggests pixel 48, which is in the
                                // picture because centres keep kRadius from the border.
                                const int sx = F.sx[t] - dx, sy = F.sy[t] - dy;
                                // A patch of mean distance gets exp(-1/8), about 0.88, and one of
                                // eight times the mean about 0.37.
                                const float w = std::exp(-F.d[t] / (8.f * sigma2));
                                acc += L.img[L.idx(sx, sy)] * w;
                                wsum += w;
                            }
                        }
                        out[i] = wsum > 0.f ? acc * (1.f / wsum) : L.img[i];
                    }
            },
            nullptr, 16);
        for (std::size_t i = 0; i < L.img.size(); ++i)
            if (L.hole[i])
                L.img[i] = out[i];
        if (rim)
            *rim = std::move(out);
    }

private:
    const volatile char* m_cancel;
    InpaintProgress m_progress;
    void* m_context;
};

// The fill keeps its detail but takes its level from the rim: what the known pixels next to
// the hole differ from the patches' prediction there is spread smoothly over the hole (a
// membrane, solved coarse to fine) and added.
void matchRimLevels(Level& L, const std::vector<PixelRGBf>& predicted)
{
    enum : std::uint8_t { Ignored = 0,
        Unknown = 1,
        Fixed = 2 };
    struct Grid {
        int w = 0, h = 0;
        std::vector<PixelRGBf> v;
        std::vector<std::uint8_t> state;
    };
    std::vector<Grid> grids(1);
    {
        Grid& g = grids[0];
        g.w = L.w;
        g.h = L.h;
        g.v.assign(L.img.size(), {});
        g.state.assign(L.img.size(), Ignored);
        for (int y = 0; y < L.h; ++y)
            for (int x = 0; x < L.w; ++x) {
                const std::size_t i = L.idx(x, y);
                if (L.hole[i]) {
                    g.state[i] = Unknown;
                    continue;
                }
                bool rim = false;
                for (int dy = -1; dy <= 1 && !rim; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < L.w && ny < L.h && L.hole[L.idx(nx, ny)]) {
                            rim = true;
                            break;
                        }
                    }
                if (rim) {
                    g.state[i] = Fixed;
                    // A known 0.6 predicted as 0.5 gives +0.1. predicted has a value here because
                    // rim pixels are within one pixel of the hole and so are targets.
                    g.v[i] = L.img[i] - predicted[i];
                }
            }
    }
    for (;;) {
        const Grid& f = grids.back();
        if (f.w <= 2 || f.h <= 2 || std::find(f.state.begin(), f.state.end(), Unknown) == f.state.end())
            break;
        Grid c;
        // Rounded up so that each fine cell has a parent: 7 wide gives 4, and column 6 goes to 3.
        c.w = (f.w + 1) / 2;
        c.h = (f.h + 1) / 2;
        c.v.assign(std::size_t(c.w) * c.h, {});
        c.state.assign(c.v.size(), Ignored);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                PixelRGBf sum {};
                int fixed = 0;
                bool unknown = false;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        int fx = 2 * x + dx, fy = 2 * y + dy;
                        if (fx >= f.w || fy >= f.h)
                            continue;
                        const std::size_t fi = std::size_t(fy) * f.w + fx;
                        if (f.state[fi] == Fixed) {
                            sum += f.v[fi];
                            ++fixed;
                        } else if (f.state[fi] == Unknown) {
                            unknown = true;
                        }
                    }
                const std::size_t ci = std::size_t(y) * c.w + x;
                // One Fixed cell makes the parent Fixed, so the rim survives on the coarse grids,
                // even where a thin hole vanishes.
                if (fixed) {
                    c.state[ci] = Fixed;
                    c.v[ci] = sum * (1.f / fixed);
                } else if (unknown) {
                    c.state[ci] = Unknown;
                }
            }
        // f refers to an element of grids and must not be used after this, as push_back can move
        // them.
        grids.push_back(std::move(c));
    }
    auto relax = [](Grid& g, int sweeps) {
        for (int s = 0; s < sweeps; ++s)
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) {
                    const std::size_t i = std::size_t(y) * g.w + x;
                    if (g.state[i] != Unknown)
                        continue;
                    // Each cell becomes the mean of its neighbours, using values already updated
                    // in this sweep. Ignored neighbours are left out, so the picture outside the
                    // rim does not pull the result towards 0.
                    PixelRGBf sum {};
                    int n = 0;
                    const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
                    for (int k = 0; k < 4; ++k) {
                        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= g.w || ny[k] >= g.h)
                            continue;
                        const std::size_t j = std::size_t(ny[k]) * g.w + nx[k];
                        if (g.state[j] != Ignored) {
                            sum += g.v[j];
                            ++n;
                        }
                    }
                    if (n)
                        g.v[i] = sum * (1.f / n);
                }
    };
    // The coarsest grid starts from 0 and gets the most sweeps; the finer ones start from their
    // parents' values, which already carry the slow changes.
    relax(grids.back(), 64);
    for (int li = int(grids.size()) - 2; li >= 0; --li) {
        Grid& g = grids[li];
        const Grid& c = grids[li + 1];
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const std::size_t i = std::size_t(y) * g.w + x;
                if (g.state[i] == Unknown)
                    g.v[i] = c.v[std::size_t(y / 2) * c.w + x / 2];
            }
        relax(g, li == 0 ? 12 : 8);
    }
    const Grid& g = grids[0];
    for (std::size_t i = 0; i < L.img.size(); ++i)
        if (L.hole[i])
            L.img[i] += g.v[i];
}

int finish(int code, int* status)
{
    if (status)
        *status = code;
    return code;
}

} // namespace

// Returns whether the fill succeeded, failed or was cancelled. dst is left alone when src or mask
// is empty or their sizes differ. After that check it holds a copy of src, and hole pixels are
// written only at the end, so a run that fails later or is cancelled leaves the plain copy.
int inpaint_image(const ImageDataRGB& src, ImageDataRGB& dst, const MaskImage& mask, int /*method*/, float parameter,
    const volatile char* cancel, InpaintProgress progress, int* status, void* context)
{
    if (src.isEmpty() || mask.isEmpty() || mask.size() != src.size())
        return finish(InpaintFailed, status);
    if (dst.size() != src.size() || dst.isEmpty())
        dst = ImageDataRGB(src.width(), src.height(), src.colorProfileType());
    dst.setColorProfileType(src.colorProfileType());
    std::memcpy(dst.data(), src.data(), src.byteCount());

    const int W = src.width(), H = src.height();
    int bx0 = W, by0 = H, bx1 = -1, by1 = -1;
    std::size_t holeCount = 0;
    for (int y = 0; y < H; ++y) {
        const float* m = mask.row(y);
        for (int x = 0; x < W; ++x)
            if (m[x] > 0.5f) {
                bx0 = std::min(bx0, x);
                bx1 = std::max(bx1, x);
                by0 = std::min(by0, y);
                by1 = std::max(by1, y);
                ++holeCount;
            }
    }
    if (holeCount == 0) {
        if (progress)
            progress(1.f, context);
        return finish(InpaintSucceeded, status);
    }
    if (holeCount == src.pixelCount())
        return finish(InpaintFailed, status);

    // Work on the hole's surroundings only.
    const int bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
    // A hole of 100 x 30 gets 100 pixels on each side, so up to 300 x 230 are worked on; small
    // holes get at least 40.
    const int margin = std::max(8 * kRadius, std::max(bw, bh));
    const int cx0 = std::max(0, bx0 - margin), cy0 = std::max(0, by0 - margin);
    const int cx1 = std::min(W - 1, bx1 + margin), cy1 = std::min(H - 1, by1 + margin);

    std::vector<Level> pyramid(1);
    Level& top = pyramid[0];
    top.w = cx1 - cx0 + 1;
    top.h = cy1 - cy0 + 1;
    top.img.resize(std::size_t(top.w) * top.h);
    top.hole.resize(top.img.size());
    for (int y = 0; y < top.h; ++y)
        for (int x = 0; x < top.w; ++x) {
            top.img[top.idx(x, y)] = src.at(cx0 + x, cy0 + y);
            top.hole[top.idx(x, y)] = mask.at(cx0 + x, cy0 + y) > 0.5f;
        }
    buildMaps(top);
    if (top.sources.empty())
        return finish(InpaintFailed, status);
    pyramid.reserve(16);
    // Halve while the hole is larger than a few patches and the coarser level still has sources.
    for (int side = std::max(bw, bh); side > 4 * (2 * kRadius + 1);) {
        Level c = downsample(pyramid.back());
        if (c.w < 4 * kRadius || c.h < 4 * kRadius)
            break;
        buildMaps(c);
        // Too few sources would leave the random draw little choice, so such a level is thrown
        // away and the pyramid ends one step finer.
        if (c.sources.size() < 16)
            break;
        pyramid.push_back(std::move(c));
        side /= 2;
    }

    Inpainter work(cancel, progress, context);
    const float quality = std::clamp(std::isfinite(parameter) ? parameter : 0.5f, 0.f, 1.f);
    const int levels = int(pyramid.size());
    double totalWork = 0, doneWork = 0;
    for (const Level& L : pyramid)
        totalWork += double(L.w) * L.h;
    work.report(0.f);

    Field field;
    for (int li = levels - 1; li >= 0; --li) {
        if (work.cancelled())
            return finish(InpaintCancelled, status);
        Level& L = pyramid[li];
        const std::uint32_t seed = 1234u + 97u * std::uint32_t(li);
        if (li == levels - 1) {
            peelFill(L);
            work.randomField(L, field, seed);
        } else {
            // The old field is moved out first because upsampleField reads it while refilling
            // field for the larger level.
            Field coarse = std::move(field);
            work.upsampleField(L, pyramid[li + 1], coarse, field, seed);
            // The finer guess: vote with the carried-over field.
            work.vote(L, field, true);
        }
        const bool finest = li == 0;
        // Quality 0.5 gives 2 + 2 = 4 rounds on the finest level and 3 + 3 = 6 on the others,
        // where a round covers fewer pixels.
        const int em = finest ? 2 + int(std::lround(4 * quality)) : 3 + int(std::lround(6 * quality));
        for (int e = 0; e < em; ++e) {
            if (work.cancelled())
                return finish(InpaintCancelled, status);
            work.refreshDistances(L, field);
            // The first round runs 4 iterations, since its field is random or carried over; later
            // ones refine with 2.
            work.patchMatch(L, field, 2 + (e == 0 ? 2 : 0), seed + 31u * std::uint32_t(e));
            // The fit to the rim comes after the very last vote, as another vote would overwrite
            // it.
            if (finest && e == em - 1) {
                std::vector<PixelRGBf> predicted;
                work.vote(L, field, false, &predicted);
                matchRimLevels(L, predicted);
            } else {
                work.vote(L, field, false);
            }
            work.report(float((doneWork + double(L.w) * L.h * (e + 1) / em) / totalWork));
        }
        doneWork += double(L.w) * L.h;
    }
    // patchMatch stops early when cancelled, so the fill may be half done; this check keeps it out
    // of dst.
    if (work.cancelled())
        return finish(InpaintCancelled, status);

    const Level& result = pyramid[0];
    for (int y = 0; y < result.h; ++y)
        for (int x = 0; x < result.w; ++x)
            if (result.hole[result.idx(x, y)])
                dst.at(cx0 + x, cy0 + y) = result.img[result.idx(x, y)];
    work.report(1.f);
    return finish(InpaintSucceeded, status);
}

} // namespace kord
