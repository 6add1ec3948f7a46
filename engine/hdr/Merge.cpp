// The merge: noise-aware hat weights in linear radiance, clipped values left out, and ghost
// reduction against a reference bracket with a feathered mask.

#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kord::hdr {

namespace {

constexpr int kGhostBlock = 4;

struct FrameAccess {
    LinearLookup lookup;
    const cv::Mat* pixels;
    float maxCode;
    float clipCode;
    float invExposure;
    std::vector<float> weightOfCode;   // by the pixel's largest code (code frames)
    int role = 0;                      // -1 shortest, 1 longest, 2 only frame

    FrameAccess(const BracketFrame& f, const CameraResponse& r) : lookup(f, r), pixels(&f.pixels)
    {
        maxCode = f.maxCode();
        clipCode = f.pixels.depth() == CV_8U ? 250.f : f.pixels.depth() == CV_16U ? 0.99f * 65535.f : 0.98f;
    }

    // Linear values and the largest code of pixel x of row y.
    inline float load(int y, int x, float lin[3]) const
    {
        if (lookup.depth == CV_8U) {
            const auto& p = pixels->ptr<cv::Vec3b>(y)[x];
            lin[0] = lookup.lut[0][p[0]];
            lin[1] = lookup.lut[1][p[1]];
            lin[2] = lookup.lut[2][p[2]];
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
        lin[0] = std::max(p[0], 0.f);
        lin[1] = std::max(p[1], 0.f);
        lin[2] = std::max(p[2], 0.f);
        return std::max({p[0], p[1], p[2]});
    }
};

float hatWeight(float z, int role, bool clipped)
{
    if (role == 2)
        return 1.f;
    if (clipped)
        return role == -1 ? 1e-3f : 0.f;
    if ((role == 1 && z < 0.5f) || (role == -1 && z >= 0.5f))
        return 1.f;
    float t = 2.f * z - 1.f;
    float t2 = t * t, t4 = t2 * t2;
    return std::max(1e-4f, 1.f - t4 * t4 * t4);
}

std::vector<FrameAccess> makeAccess(const std::vector<BracketFrame>& frames, const CameraResponse& r,
    const std::vector<float>& relExposure)
{
    std::vector<FrameAccess> access;
    access.reserve(frames.size());
    int shortest = 0, longest = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (relExposure[i] < relExposure[shortest])
            shortest = int(i);
        if (relExposure[i] > relExposure[longest])
            longest = int(i);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        access.emplace_back(frames[i], r);
        auto& a = access.back();
        a.invExposure = 1.f / relExposure[i];
        a.role = frames.size() == 1 ? 2 : int(i) == shortest ? -1 : int(i) == longest ? 1 : 0;
        if (a.lookup.depth != CV_32F) {
            int levels = frames[i].levels();
            a.weightOfCode.resize(levels);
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
    return inv * (1.f / 5000.f) + inv * inv * 1e-6f + 0.04f * 0.04f;
}

// Feathered low-resolution mask (1 = take the reference) of pixels that disagree with it.
cv::Mat ghostMask(const std::vector<FrameAccess>& access, int ref, int amount, int w, int h, const InterruptionFlag* cancel)
{
    cv::Mat flags(h, w, CV_8U);
    float k = 5.f / (1.f + 0.5f * float(std::clamp(amount, 0, 4)));
    float k2 = k * k;
    bool ok = parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::uint8_t* out = flags.ptr<std::uint8_t>(y);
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
                            continue;       // a clipped frame only says "at least"
                        if (refClip && ei > er)
                            continue;
                        if (li[c] < 0.004f && lr[c] < 0.004f)
                            continue;
                        float d = 0.6931472f * (fastLog2(ei + 1e-6f) - fastLog2(er + 1e-6f));
                        disagree = d * d > k2 * (noise2(li[c]) + noise2(lr[c]));
                    }
                }
                out[x] = disagree ? 255 : 0;
            }
        }
    }, cancel);
    if (!ok)
        return {};
    cv::Mat small;
    cv::resize(flags, small, cv::Size((w + kGhostBlock - 1) / kGhostBlock, (h + kGhostBlock - 1) / kGhostBlock), 0, 0,
        cv::INTER_AREA);
    flags.release();
    cv::Mat mask = small > 64;
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, {7, 7}));
    int grow = 1 + std::clamp(amount, 0, 4) / 2;
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * grow + 1, 2 * grow + 1}));
    cv::Mat feathered;
    mask.convertTo(feathered, CV_32F, 1.0 / 255);
    cv::GaussianBlur(feathered, feathered, cv::Size(0, 0), 1.5);
    return feathered;
}

inline float sampleMask(const cv::Mat& m, int x, int y)
{
    float fx = (x + 0.5f) / kGhostBlock - 0.5f, fy = (y + 0.5f) / kGhostBlock - 0.5f;
    int x0 = std::clamp(int(std::floor(fx)), 0, m.cols - 1), y0 = std::clamp(int(std::floor(fy)), 0, m.rows - 1);
    int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    float tx = std::clamp(fx - x0, 0.f, 1.f), ty = std::clamp(fy - y0, 0.f, 1.f);
    const float* r0 = m.ptr<float>(y0);
    const float* r1 = m.ptr<float>(y1);
    return (r0[x0] * (1 - tx) + r0[x1] * tx) * (1 - ty) + (r1[x0] * (1 - tx) + r1[x1] * tx) * ty;
}

} // namespace

bool mergeFrames(const std::vector<BracketFrame>& frames, const CameraResponse& r, const std::vector<float>& relExposure,
    const MergeOptions& options, ImageDataRGBPtr& out, const InterruptionFlag* cancel, cv::Mat* ghostMaskOut)
{
    if (frames.empty())
        return false;
    const int w = frames[0].width(), h = frames[0].height();
    if (!out || out->width() != w || out->height() != h) {
        out = ImageDataRGB::create(w, h, ImageDataColorProfileType::sRGB);
        if (!out)
            return false;
    }
    auto access = makeAccess(frames, r, relExposure);
    const int n = int(frames.size());
    int ref = std::clamp(options.ghostRefIdx, 0, n - 1);
    cv::Mat mask;
    if (options.ghostReduction && n > 1) {
        mask = ghostMask(access, ref, options.ghostAmount, w, h, cancel);
        if (mask.empty())
            return false;
        if (ghostMaskOut)
            *ghostMaskOut = mask;
    }
    ImageDataRGB& dst = *out;
    return parallelRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            PixelRGBf* o = dst.row(y);
            for (int x = 0; x < w; ++x) {
                float sr = 0, sg = 0, sb = 0, sw = 0;
                float refValue[3] = {0, 0, 0};
                bool refClip = false;
                for (int i = 0; i < n; ++i) {
                    const FrameAccess& a = access[i];
                    float lin[3];
                    float z = a.load(y, x, lin);
                    float wt;
                    if (a.lookup.depth == CV_32F)
                        wt = hatWeight(z, a.role, z >= a.clipCode) * relExposure[i];
                    else
                        wt = a.weightOfCode[int(z)];
                    float s = wt * a.invExposure;
                    sr += s * lin[0];
                    sg += s * lin[1];
                    sb += s * lin[2];
                    sw += wt;
                    if (i == ref) {
                        refValue[0] = lin[0] * a.invExposure;
                        refValue[1] = lin[1] * a.invExposure;
                        refValue[2] = lin[2] * a.invExposure;
                        refClip = z >= a.clipCode;
                    }
                }
                float inv = sw > 0 ? 1.f / sw : 0.f;
                PixelRGBf v {sr * inv, sg * inv, sb * inv};
                if (!mask.empty() && !refClip) {
                    float m = sampleMask(mask, x, y);
                    if (m > 0.f) {
                        v.r += m * (refValue[0] - v.r);
                        v.g += m * (refValue[1] - v.g);
                        v.b += m * (refValue[2] - v.b);
                    }
                }
                o[x] = v;
            }
        }
    }, cancel);
}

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
