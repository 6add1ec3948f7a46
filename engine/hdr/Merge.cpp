// The merge: noise-aware hat weights in linear radiance, clipped values left out, and ghost
// reduction against a reference bracket with a feathered mask.

#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kord::hdr {

namespace {

// Turns a set of equally sized brackets into one linear image by averaging their
// exposure-normalised values with per-pixel weights. mergeFrames first builds a FrameAccess for
// each bracket, then, when ghost reduction is on, a low-resolution mask of places that disagree
// with the reference. A single pass over row bands then accumulates all frames, normalises the
// sums, restores highlights from the shortest bracket and blends masked pixels towards
// referenceMerge. Frames must share size and pixel type, and relative exposures must be positive.
// The mask counts disagreement in blocks of this many pixels a side.
constexpr int kGhostBlock = 4;
constexpr float kTopWeight = 0.94f; // share of white where the weight of a longer bracket ends

// Read access to one bracket for the merge loops: its code-to-linear tables, clip level and
// weights. It points at the bracket's pixels without owning them, so the frame must outlive it.
// The constructor leaves invExposure and the weights to makeAccess; code that only calls load()
// needs neither.
struct FrameAccess {
    LinearLookup lookup;
    const cv::Mat* pixels;
    float maxCode;
    float clipCode;
    float invExposure;
    std::vector<float> weightOfCode; // by the pixel's largest code (code frames)
    int role = 0; // -1 shortest, 1 longest, 2 only frame

    FrameAccess(const BracketFrame& f, const CameraResponse& r) : lookup(f, r), pixels(&f.pixels)
    {
        maxCode = f.maxCode();
        // Clipping starts a little under the top code: 250 of 255 for 8 bits, about 64880 of 65535
        // for 16 bits, 0.98 for float frames.
        clipCode = f.pixels.depth() == CV_8U ? 250.f : f.pixels.depth() == CV_16U ? 0.99f * 65535.f
                                                                                  : 0.98f;
    }

    // Linear values and the largest code of pixel x of row y.
    inline float load(int y, int x, float lin[3]) const
    {
        if (lookup.depth == CV_8U) {
            const auto& p = pixels->ptr<cv::Vec3b>(y)[x];
            lin[0] = lookup.lut[0][p[0]];
            lin[1] = lookup.lut[1][p[1]];
            lin[2] = lookup.lut[2][p[2]];
            // The code comes back in the frame's own scale, so it can be compared with clipCode
            // and used as an index into weightOfCode.
            return std::max({p[0], p[1], p[2]});
        }
        if (lookup.depth == CV_16U) {
            const auto& p = pixels->ptr<cv::Vec3w>(y)[x];
            lin[0] = lookup.lut[0][p[0]];
            lin[1] = lookup.lut[1][p[1]];
            lin[2] = lookup.lut[2][p[2]];
            return std::max({p[0], p[1], p[2]});
        }
        const auto& p = pixels->ptr<cv::Vec3f>(y)[x];
        // Negative values in float frames would pull sums down and break the logarithms of the
        // ghost test, so they are cut to zero.
        lin[0] = std::max(p[0], 0.f);
        lin[1] = std::max(p[1], 0.f);
        lin[2] = std::max(p[2], 0.f);
        return std::max({p[0], p[1], p[2]});
    }
};

// Weight of a pixel by its largest code z, scaled to 0..1. It is flat across the middle and falls
// steeply at both ends, except that the shortest frame keeps full weight in its highlights and the
// longest in its shadows, where no other bracket does better.
float hatWeight(float z, int role, bool clipped)
{
    if (role == 2)
        return 1.f;
    // A clipped value carries no measurement, so it counts for nothing. The shortest frame keeps a
    // trace of weight, so the weight sum stays above zero where everything is clipped.
    if (clipped)
        return role == -1 ? 1e-3f : 0.f;
    if ((role == 1 && z < 0.5f) || (role == -1 && z >= 0.5f))
        return 1.f;
    // Above the mid-tones the weight is gone a little before the clip: a value just under it
    // is often one channel clipped and the others pulled down by the codec.
    float t = z < 0.5f ? 2.f * z - 1.f : std::min(1.f, (z - 0.5f) / (kTopWeight - 0.5f));
    // t runs from -1 at black through 0 at mid-grey to 1 at kTopWeight, and its 12th power keeps
    // the top flat: z = 0.25 and z = 0.72 both give |t| = 0.5 and a weight of 0.9998.
    float t2 = t * t, t4 = t2 * t2;
    // The floor keeps an unclipped pixel usable when it is the only one left at its place.
    return std::max(1e-4f, 1.f - t4 * t4 * t4);
}

// Builds one FrameAccess per bracket, in the order of `frames`, and gives out the roles the
// weights depend on.
std::vector<FrameAccess> makeAccess(const std::vector<BracketFrame>& frames, const CameraResponse& r,
    const std::vector<float>& relExposure)
{
    std::vector<FrameAccess> access;
    access.reserve(frames.size());
    int shortest = 0, longest = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Strict comparisons let the first of equal exposures win. When all are equal, one frame
        // is both shortest and longest, and it takes the shortest role below.
        if (relExposure[i] < relExposure[shortest])
            shortest = int(i);
        if (relExposure[i] > relExposure[longest])
            longest = int(i);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        access.emplace_back(frames[i], r);
        auto& a = access.back();
        a.invExposure = 1.f / relExposure[i];
        a.role = frames.size() == 1 ? 2 : int(i) == shortest ? -1
            : int(i) == longest                              ? 1
                                                             : 0;
        if (a.lookup.depth != CV_32F) {
            int levels = frames[i].levels();
            a.weightOfCode.resize(levels);
            // Multiplying by the exposure favours frames that gathered more light. With exposures
            // 0.25 and 4 and similar hat weights, the longer frame counts 16 times as much, and
            // both still vote for the same normalised radiance.
            for (int z = 0; z < levels; ++z)
                a.weightOfCode[z] = hatWeight(z / a.maxCode, a.role, z >= a.clipCode) * relExposure[i];
        }
    }
    return access;
}

// Relative noise² of a linear value v (0..1 of a frame's white).
inline float noise2(float v)
{
    v = std::max(v, 1e-5f);
    float inv = 1.f / v;
    // Sum of a term that falls with the signal, one that falls with its square, and a constant 4 %
    // deviation. At v = 0.5 this is about 0.0020, at v = 0.01 about 0.032, so shadows are allowed
    // to differ far more than mid-tones.
    return inv * (1.f / 5000.f) + inv * inv * 1e-6f + 0.04f * 0.04f;
}

// Per-frame tables of the ghost test for code frames: log exposure-normalised radiance and
// relative noise² by code, per channel.
struct GhostTables {
    std::array<std::vector<float>, 3> logE;
    std::array<std::vector<float>, 3> noise;
    std::array<std::vector<std::uint8_t>, 3> dark; // linear value below the floor
};

GhostTables ghostTables(const FrameAccess& a, int levels)
{
    GhostTables t;
    for (int c = 0; c < 3; ++c) {
        t.logE[c].resize(levels);
        t.noise[c].resize(levels);
        t.dark[c].resize(levels);
        for (int z = 0; z < levels; ++z) {
            float lin = a.lookup.lut[c][z];
            // In the log domain a difference is a ratio of radiances, which is what relative noise
            // describes. The small offset keeps black away from log(0).
            t.logE[c][z] = std::log(lin * a.invExposure + 1e-6f);
            t.noise[c][z] = noise2(lin);
            t.dark[c][z] = lin < 0.004f;
        }
    }
    return t;
}

// Marks in `out` the pixels of one row where some frame contradicts the reference. Frames are
// walked in the outer loop so each row is read in sequence; a pixel already marked is skipped for
// the remaining frames.
template<typename Code>
void ghostRow(const std::vector<FrameAccess>& access, const std::vector<GhostTables>& tables, int ref, float k2, int y,
    int w, std::uint8_t* out)
{
    const int n = int(access.size());
    const Code* rp = access[ref].pixels->template ptr<Code>(y);
    const GhostTables& tr = tables[ref];
    const float refClipCode = access[ref].clipCode;
    std::fill(out, out + w, std::uint8_t(0));
    for (int i = 0; i < n; ++i) {
        if (i == ref)
            continue;
        const Code* ip = access[i].pixels->template ptr<Code>(y);
        const GhostTables& ti = tables[i];
        const float clipCode = access[i].clipCode;
        for (int x = 0; x < w; ++x) {
            if (out[x])
                continue;
            const Code* pr = rp + 3 * x;
            const Code* pi = ip + 3 * x;
            bool refClip = float(std::max({pr[0], pr[1], pr[2]})) >= refClipCode;
            bool clip = float(std::max({pi[0], pi[1], pi[2]})) >= clipCode;
            // Two clipped values both say only "at least this bright", so they cannot contradict
            // each other.
            if (clip && refClip)
                continue;
            bool disagree = false;
            for (int c = 0; c < 3 && !disagree; ++c) {
                float li = ti.logE[c][pi[c]], lr = tr.logE[c][pr[c]];
                if (clip && li < lr)
                    continue; // a clipped frame only says "at least"
                // The mirror case: the reference is clipped, so a brighter value in the other
                // frame agrees with it.
                if (refClip && li > lr)
                    continue;
                // Close to black in both frames the difference is mostly noise.
                if (ti.dark[c][pi[c]] && tr.dark[c][pr[c]])
                    continue;
                float d = li - lr;
                // Squared test of |d| against k standard deviations, without a root. With k = 5
                // and both values at 0.5 the limit is about 0.32, a radiance ratio near 1.37; with
                // k = 5/3 it is about 0.11.
                disagree = d * d > k2 * (ti.noise[c][pi[c]] + tr.noise[c][pr[c]]);
            }
            out[x] = disagree ? 255 : 0;
        }
    }
}

// The same test for float frames, which have no codes to tabulate by. It goes pixel by pixel, so
// it can stop at the first frame that disagrees.
void ghostRowFloat(const std::vector<FrameAccess>& access, int ref, float k2, int y, int w, std::uint8_t* out)
{
    for (int x = 0; x < w; ++x) {
        float lr[3];
        float zr = access[ref].load(y, x, lr);
        bool refClip = zr >= access[ref].clipCode;
        bool disagree = false;
        for (std::size_t i = 0; i < access.size() && !disagree; ++i) {
            if (int(i) == ref)
                continue;
            float li[3];
            float zi = access[i].load(y, x, li);
            bool clip = zi >= access[i].clipCode;
            if (clip && refClip)
                continue;
            for (int c = 0; c < 3 && !disagree; ++c) {
                float ei = li[c] * access[i].invExposure, er = lr[c] * access[ref].invExposure;
                if (clip && ei < er)
                    continue;
                if (refClip && ei > er)
                    continue;
                if (li[c] < 0.004f && lr[c] < 0.004f)
                    continue;
                // The factor is ln 2: it turns the fast base-2 logarithm into the natural one that
                // the noise model expects.
                float d = 0.6931472f * (fastLog2Within5e3(ei + 1e-6f) - fastLog2Within5e3(er + 1e-6f));
                disagree = d * d > k2 * (noise2(li[c]) + noise2(lr[c]));
            }
        }
        out[x] = disagree ? 255 : 0;
    }
}

// Feathered low-resolution mask (1 = take the reference) of pixels that disagree with it.
cv::Mat ghostMask(const std::vector<FrameAccess>& access, int levels, int ref, int amount, int w, int h,
    const InterruptionFlag* cancel)
{
    // The tables cost one logarithm per code and channel instead of one per pixel, and all frames
    // share one level count because they share one type.
    const int depth = access[ref].lookup.depth;
    std::vector<GhostTables> tables;
    if (depth != CV_32F)
        for (const auto& a : access)
            tables.push_back(ghostTables(a, levels));
    // Rounded up, so a partial block at the right or bottom edge still gets a cell: a width of
    // 1001 gives 251 blocks.
    const int bw = (w + kGhostBlock - 1) / kGhostBlock, bh = (h + kGhostBlock - 1) / kGhostBlock;
    // Share of disagreeing pixels per block, made band by band (no full-size flag image).
    cv::Mat small(bh, bw, CV_8U);
    // A higher amount lowers the threshold and marks more pixels: 5 deviations at 0, 2.5 at 2,
    // about 1.67 at 4. mergeFrames derives the same k for referenceMerge, so both must change
    // together.
    float k = 5.f / (1.f + 0.5f * float(std::clamp(amount, 0, 4)));
    float k2 = k * k;
    bool ok = parallelRows(
        bh, [&](int j0, int j1) {
            // Flags for one row of blocks only, reused down the band and private to it.
            std::vector<std::uint8_t> flags(std::size_t(w) * kGhostBlock);
            for (int j = j0; j < j1; ++j) {
                int ya = j * kGhostBlock, yb = std::min(h, ya + kGhostBlock);
                for (int y = ya; y < yb; ++y) {
                    std::uint8_t* row = flags.data() + std::size_t(y - ya) * w;
                    if (depth == CV_8U)
                        ghostRow<std::uint8_t>(access, tables, ref, k2, y, w, row);
                    else if (depth == CV_16U)
                        ghostRow<std::uint16_t>(access, tables, ref, k2, y, w, row);
                    else
                        ghostRowFloat(access, ref, k2, y, w, row);
                }
                std::uint8_t* o = small.ptr<std::uint8_t>(j);
                for (int bx = 0; bx < bw; ++bx) {
                    int xa = bx * kGhostBlock, xb = std::min(w, xa + kGhostBlock), count = 0;
                    for (int y = ya; y < yb; ++y) {
                        const std::uint8_t* row = flags.data() + std::size_t(y - ya) * w;
                        for (int x = xa; x < xb; ++x)
                            count += row[x] != 0;
                    }
                    // More than a quarter of the block disagrees.
                    o[bx] = count * 4 > (yb - ya) * (xb - xa) ? 255 : 0;
                }
            }
        },
        cancel, 4);
    // An empty matrix means the work was stopped; mergeFrames turns it into false.
    if (!ok)
        return {};
    cv::Mat mask = small;
    // Opening comes first so that isolated blocks vanish before closing can join them into larger
    // areas. Closing then bridges small gaps inside one object.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, {7, 7}));
    // A moving object is replaced whole: fill the holes of each marked area.
    cv::Mat outside = cv::Mat::zeros(mask.rows + 2, mask.cols + 2, CV_8U);
    // The one-cell border of zeros links everything outside the marked areas, so a single fill
    // from the corner reaches all of it even when an object touches the image edge. Cells still 0
    // afterwards are enclosed holes.
    mask.copyTo(outside(cv::Rect(1, 1, mask.cols, mask.rows)));
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(128));
    mask.setTo(255, outside(cv::Rect(1, 1, mask.cols, mask.rows)) == 0);
    // Grows the area by 1 block for amounts 0 and 1, 2 blocks for 2 and 3, and 3 for 4, so the
    // soft edges of a moving object are covered too.
    int grow = 1 + std::clamp(amount, 0, 4) / 2;
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * grow + 1, 2 * grow + 1}));
    cv::Mat feathered;
    mask.convertTo(feathered, CV_32F, 1.0 / 255);
    // Softens the edge over a few blocks, so the change from merged to reference pixels leaves no
    // seam.
    cv::GaussianBlur(feathered, feathered, cv::Size(0, 0), 1.5);
    return feathered;
}

// Mask values of one row, bilinear from the block grid.
void maskRow(const cv::Mat& m, int y, int w, float* out)
{
    // Pixel centres are mapped to block centres. Row 0 gives -0.375, which the clamps turn into
    // the first mask row alone; row 2 gives 0.125, an eighth of the way to the second.
    float fy = (y + 0.5f) / kGhostBlock - 0.5f;
    int y0 = std::clamp(int(std::floor(fy)), 0, m.rows - 1), y1 = std::min(y0 + 1, m.rows - 1);
    float ty = std::clamp(fy - y0, 0.f, 1.f);
    const float* r0 = m.ptr<float>(y0);
    const float* r1 = m.ptr<float>(y1);
    for (int x = 0; x < w; ++x) {
        float fx = (x + 0.5f) / kGhostBlock - 0.5f;
        int x0 = std::clamp(int(std::floor(fx)), 0, m.cols - 1), x1 = std::min(x0 + 1, m.cols - 1);
        float tx = std::clamp(fx - x0, 0.f, 1.f);
        out[x] = (r0[x0] * (1 - tx) + r0[x1] * tx) * (1 - ty) + (r1[x0] * (1 - tx) + r1[x1] * tx) * ty;
    }
}

// Adds one frame's row to the accumulators (r, g, b, weight per pixel); writes its linear
// values to `lin` when given.
// `top` (the shortest frame's row, when given) gets the frame's exposure-normalised values
// where it is clipped, and -1 elsewhere.
template<typename Code>
void accumulateRow(const FrameAccess& a, int y, int w, float* acc, float* lin, std::uint8_t* clipped, float* top)
{
    const Code* p = a.pixels->template ptr<Code>(y);
    const float* l0 = a.lookup.lut[0];
    const float* l1 = a.lookup.lut[1];
    const float* l2 = a.lookup.lut[2];
    const float* wt = a.weightOfCode.data();
    const float inv = a.invExposure;
    // For whole codes, comparing with the rounded-up limit is the same as comparing with the
    // fractional one, and it stays in integers.
    const int clip = int(std::ceil(a.clipCode));
    for (int x = 0; x < w; ++x) {
        const Code c0 = p[3 * x], c1 = p[3 * x + 1], c2 = p[3 * x + 2];
        const int z = std::max({c0, c1, c2});
        const float v0 = l0[c0], v1 = l1[c1], v2 = l2[c2];
        const float wz = wt[z];
        // The weight already holds the exposure and this divides it out of the value, so q[3]
        // gathers weights and q[0..2] weighted radiance.
        const float s = wz * inv;
        float* q = acc + 4 * x;
        q[0] += s * v0;
        q[1] += s * v1;
        q[2] += s * v2;
        q[3] += wz;
        // `clipped` is written whenever `lin` is given, so callers must pass both or neither.
        // These values are not normalised by exposure.
        if (lin) {
            lin[3 * x] = v0;
            lin[3 * x + 1] = v1;
            lin[3 * x + 2] = v2;
            clipped[x] = z >= clip;
        }
        if (top) {
            // The first component doubles as the flag. Real values are never negative, so -1
            // cannot be mistaken for one.
            const bool c = z >= clip;
            top[3 * x] = c ? v0 * inv : -1.f;
            top[3 * x + 1] = v1 * inv;
            top[3 * x + 2] = v2 * inv;
        }
    }
}

void accumulateRowFloat(const FrameAccess& a, const std::vector<float>& rel, int i, int y, int w, float* acc, float* lin,
    std::uint8_t* clipped, float* top)
{
    for (int x = 0; x < w; ++x) {
        float v[3];
        float z = a.load(y, x, v);
        bool clip = z >= a.clipCode;
        // Float frames have no weight table, so the product stored there for code frames is
        // computed per pixel. Codes are used as they are, since white is 1.
        float wz = hatWeight(z, a.role, clip) * rel[i];
        float s = wz * a.invExposure;
        float* q = acc + 4 * x;
        q[0] += s * v[0];
        q[1] += s * v[1];
        q[2] += s * v[2];
        q[3] += wz;
        if (lin) {
            lin[3 * x] = v[0];
            lin[3 * x + 1] = v[1];
            lin[3 * x + 2] = v[2];
            clipped[x] = clip;
        }
        if (top) {
            top[3 * x] = clip ? v[0] * a.invExposure : -1.f;
            top[3 * x + 1] = v[1] * a.invExposure;
            top[3 * x + 2] = v[2] * a.invExposure;
        }
    }
}

// Pixel x of row y merged from the frames that agree with the reference there (a clipped
// value agrees with anything above it), so a moving object comes from the reference whole;
// the reference alone when none does, at its clip level when it is clipped.
void referenceMerge(const std::vector<FrameAccess>& access, const std::vector<float>& rel, int ref, float k2, int y,
    int x, float out[3])
{
    float lr[3];
    const FrameAccess& ar = access[ref];
    const float zr = ar.load(y, x, lr);
    const bool refClip = zr >= ar.clipCode;
    float er[3];
    // Comparisons are made in exposure-normalised radiance, where brackets of a still scene agree.
    for (int c = 0; c < 3; ++c)
        er[c] = lr[c] * ar.invExposure;
    float acc[3] = {0.f, 0.f, 0.f}, wsum = 0.f;
    for (std::size_t i = 0; i < access.size(); ++i) {
        const FrameAccess& a = access[i];
        float li[3];
        const float z = a.load(y, x, li);
        const bool clip = z >= a.clipCode;
        // For code frames, z is a whole code held in a float, which makes it a valid table index,
        // and the entry already includes the exposure.
        const float wz = a.lookup.depth != CV_32F ? a.weightOfCode[std::size_t(z)]
                                                  : hatWeight(z, a.role, clip) * rel[i];
        // Drops clipped frames other than the shortest. This can drop the reference itself, which
        // is why the sum may still be zero at the end.
        if (wz <= 0.f)
            continue;
        bool agree = int(i) == ref;
        if (!agree) {
            agree = true;
            for (int c = 0; c < 3 && agree; ++c) {
                float ei = li[c] * a.invExposure;
                // These are the exceptions ghostRow makes: a clipped value agrees with anything
                // above it, and channels near black in both frames are not judged.
                if ((clip && ei < er[c]) || (refClip && ei > er[c]) || (li[c] < 0.004f && lr[c] < 0.004f))
                    continue;
                float d = std::log(ei + 1e-6f) - std::log(er[c] + 1e-6f);
                agree = d * d <= k2 * (noise2(li[c]) + noise2(lr[c]));
            }
        }
        if (!agree)
            continue;
        for (int c = 0; c < 3; ++c)
            acc[c] += wz * li[c] * a.invExposure;
        wsum += wz;
    }
    if (wsum > 0.f) {
        for (int c = 0; c < 3; ++c)
            out[c] = acc[c] / wsum;
        // An unclipped reference always has some weight, so its average is final. A clipped one
        // gives only a lower bound, which the result must still meet.
        if (!refClip)
            return;
        // Clipped in the reference: never below what its clip stands for.
        if (luminance(out[0], out[1], out[2]) >= luminance(er[0], er[1], er[2]))
            return;
    }
    for (int c = 0; c < 3; ++c)
        out[c] = er[c];
}

} // namespace

// Fills `out`, and the middle bracket when asked, reusing images that already have the right size.
// Returns false for an empty set, a failed allocation or a stop; the images may then be partly
// written and must not be used.
bool mergeFrames(const std::vector<BracketFrame>& frames, const CameraResponse& r, const std::vector<float>& relExposure,
    const MergeOptions& options, ImageDataRGBPtr& out, const InterruptionFlag* cancel, cv::Mat* ghostMaskOut,
    int middleIdx, ImageDataRGBPtr* middleOut)
{
    if (frames.empty())
        return false;
    const int w = frames[0].width(), h = frames[0].height();
    if (!out || out->width() != w || out->height() != h) {
        out = ImageDataRGB::create(w, h, ImageDataColorProfileType::sRGB);
        if (!out)
            return false;
    }
    const int n = int(frames.size());
    const bool wantMiddle = middleOut && middleIdx >= 0 && middleIdx < n;
    if (wantMiddle) {
        auto& m = *middleOut;
        if (!m || m->width() != w || m->height() != h)
            m = ImageDataRGB::create(w, h, ImageDataColorProfileType::sRGB);
        if (!m)
            return false;
    }
    auto access = makeAccess(frames, r, relExposure);
    // Stays -1 for a single frame, whose role is 2, and so switches off the highlight step below.
    int shortest = -1;
    for (int i = 0; i < n; ++i)
        if (access[i].role == -1)
            shortest = i;
    int ref = std::clamp(options.ghostRefIdx, 0, n - 1);
    cv::Mat mask;
    const float ghostK = 5.f / (1.f + 0.5f * float(std::clamp(options.ghostAmount, 0, 4)));
    const float ghostK2 = ghostK * ghostK;
    if (options.ghostReduction && n > 1) {
        // An empty mask is taken as a stop here, so after this point an empty mask can only mean
        // that ghost reduction is off.
        mask = ghostMask(access, frames[0].levels(), ref, options.ghostAmount, w, h, cancel);
        if (mask.empty())
            return false;
        if (ghostMaskOut)
            *ghostMaskOut = mask;
    }
    const int depth = frames[0].pixels.depth();
    ImageDataRGB& dst = *out;
    ImageDataRGB* middle = wantMiddle ? middleOut->get() : nullptr;
    // One pass over row bands: linearise, weigh and accumulate every frame, then normalise
    // (and blend ghosts towards the reference) while the row is still in cache.
    return parallelRows(
        h, [&](int y0, int y1) {
            // Scratch rows belong to one band, so bands running at once share nothing but
            // read-only input and write separate output rows.
            std::vector<float> acc(std::size_t(w) * 4), refLin, maskValues, midLin, top;
            if (shortest >= 0)
                top.resize(std::size_t(w) * 3);
            std::vector<std::uint8_t> refClip, midClip;
            if (!mask.empty()) {
                refLin.resize(std::size_t(w) * 3);
                refClip.resize(w);
                maskValues.resize(w);
            }
            if (middle) {
                midLin.resize(std::size_t(w) * 3);
                midClip.resize(w);
            }
            for (int y = y0; y < y1; ++y) {
                std::fill(acc.begin(), acc.end(), 0.f);
                for (int i = 0; i < n; ++i) {
                    float* lin = nullptr;
                    std::uint8_t* clip = nullptr;
                    // Each frame can fill only one linear row per pass, and the reference goes
                    // first. When it is also the middle bracket, its row is copied over after
                    // accumulation.
                    if (i == ref && !mask.empty()) {
                        lin = refLin.data();
                        clip = refClip.data();
                    } else if (middle && i == middleIdx) {
                        lin = midLin.data();
                        clip = midClip.data();
                    }
                    float* t = i == shortest ? top.data() : nullptr;
                    if (depth == CV_8U)
                        accumulateRow<std::uint8_t>(access[i], y, w, acc.data(), lin, clip, t);
                    else if (depth == CV_16U)
                        accumulateRow<std::uint16_t>(access[i], y, w, acc.data(), lin, clip, t);
                    else
                        accumulateRowFloat(access[i], relExposure, i, y, w, acc.data(), lin, clip, t);
                    if (middle && i == middleIdx && lin == refLin.data())
                        std::copy(refLin.begin(), refLin.end(), midLin.begin());
                }
                PixelRGBf* o = dst.row(y);
                for (int x = 0; x < w; ++x) {
                    const float* q = acc.data() + 4 * x;
                    float inv = q[3] > 0 ? 1.f / q[3] : 0.f;
                    o[x] = {q[0] * inv, q[1] * inv, q[2] * inv};
                }
                // Clipped in the shortest frame, so in every frame: its colour at the radiance
                // its clip stands for (the longer frames only bound it from below).
                if (shortest >= 0)
                    for (int x = 0; x < w; ++x)
                        if (top[3 * x] >= 0.f)
                            o[x] = {top[3 * x], top[3 * x + 1], top[3 * x + 2]};
                if (!mask.empty()) {
                    // Runs after the highlight step, so a masked highlight is also pulled to the
                    // reference instead of keeping the colour of the shortest frame.
                    maskRow(mask, y, w, maskValues.data());
                    for (int x = 0; x < w; ++x) {
                        float m = maskValues[x];
                        // Most of the per-pixel cost lies in referenceMerge, so pixels outside the
                        // feathered area skip it.
                        if (m <= 0.f)
                            continue;
                        float t[3];
                        referenceMerge(access, relExposure, ref, ghostK2, y, x, t);
                        // Linear blend by the mask: m = 1 takes the reference result whole, m =
                        // 0.25 moves a quarter of the way.
                        o[x].r += m * (t[0] - o[x].r);
                        o[x].g += m * (t[1] - o[x].g);
                        o[x].b += m * (t[2] - o[x].b);
                    }
                }
                if (middle) {
                    PixelRGBf* mo = middle->row(y);
                    // Stored without weights or exposure scaling, so it matches linearizedFrame
                    // with a relative exposure of 1.
                    std::memcpy(static_cast<void*>(mo), midLin.data(), sizeof(float) * 3 * std::size_t(w));
                }
            }
        },
        cancel);
}

// Converts one bracket to linear values without weights or clip handling, dividing by relExposure,
// which must not be zero. Returns null when the image cannot be made.
ImageDataRGBPtr linearizedFrame(const BracketFrame& f, const CameraResponse& r, float relExposure)
{
    auto out = ImageDataRGB::create(f.width(), f.height(), ImageDataColorProfileType::sRGB);
    if (!out)
        return nullptr;
    FrameAccess a(f, r);
    float inv = 1.f / relExposure;
    parallelRows(f.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            PixelRGBf* o = out->row(y);
            for (int x = 0; x < f.width(); ++x) {
                float lin[3];
                a.load(y, x, lin);
                o[x] = {lin[0] * inv, lin[1] * inv, lin[2] * inv};
            }
        }
    });
    return out;
}

} // namespace kord::hdr
