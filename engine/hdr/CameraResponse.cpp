// Camera response: the sRGB curve, a linear one, or Debevec–Malik recovery from the set.

#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kord::hdr {

CameraResponse CameraResponse::srgb(int levels)
{
    CameraResponse r;
    r.levels = levels;
    r.inverse[0].resize(levels);
    for (int z = 0; z < levels; ++z)
        r.inverse[0][z] = srgbToLinear(float(z) / float(levels - 1));
    r.inverse[1] = r.inverse[2] = r.inverse[0];
    return r;
}

CameraResponse CameraResponse::linear(int levels)
{
    CameraResponse r;
    r.levels = levels;
    r.inverse[0].resize(levels);
    for (int z = 0; z < levels; ++z)
        r.inverse[0][z] = float(z) / float(levels - 1);
    r.inverse[1] = r.inverse[2] = r.inverse[0];
    return r;
}

namespace {

constexpr int kBins = 256;
constexpr int kSmallSide = 160;

double hatWeight(int z)
{
    if (z <= 0 || z >= kBins - 1)
        return 0.0;
    return z < kBins / 2 ? double(z) : double(kBins - 1 - z);
}

// Per-frame 8-bit bin images, area-averaged to a small size, and a flatness score.
struct SampleImages {
    std::vector<cv::Mat> bins; // CV_32FC3, values 0..255
    cv::Mat roughness; // CV_32F
};

SampleImages makeSampleImages(const std::vector<BracketFrame>& frames)
{
    SampleImages s;
    int k = std::max(1, std::max(frames[0].width(), frames[0].height()) / kSmallSide);
    s.bins.resize(frames.size());
    parallelRows(
        int(frames.size()), [&](int i0, int i1) {
            for (int i = i0; i < i1; ++i)
                reduceByFactor(frames[i].pixels, k).convertTo(s.bins[i], CV_32FC3, 255.0 / frames[i].maxCode());
        },
        nullptr, 1);
    const cv::Mat& mid = s.bins[s.bins.size() / 2];
    cv::Mat grey, mean, sq, meanSq;
    cv::cvtColor(mid, grey, cv::COLOR_RGB2GRAY);
    cv::blur(grey, mean, cv::Size(3, 3));
    cv::blur(grey.mul(grey), meanSq, cv::Size(3, 3));
    s.roughness = meanSq - mean.mul(mean);
    return s;
}

} // namespace

CameraResponse recoverResponse(const std::vector<BracketFrame>& frames, const std::vector<float>& relExposure)
{
    int levels = frames.empty() ? 256 : frames[0].levels();
    CameraResponse fallback = CameraResponse::srgb(levels);
    if (frames.size() < 3 || frames[0].linear)
        return fallback;
    float lo = *std::min_element(relExposure.begin(), relExposure.end());
    float hi = *std::max_element(relExposure.begin(), relExposure.end());
    if (!(lo > 0.f) || hi / lo < 2.f)
        return fallback;

    SampleImages s = makeSampleImages(frames);
    const int P = int(frames.size());
    // Stratify candidate points by their mean bin over the set; prefer flat ones.
    struct Candidate {
        int x, y;
        float rough;
    };
    std::vector<std::vector<Candidate>> strata(64);
    for (int y = 1; y + 1 < s.roughness.rows; ++y)
        for (int x = 1; x + 1 < s.roughness.cols; ++x) {
            float sum = 0.f;
            for (int i = 0; i < P; ++i) {
                const auto& v = s.bins[i].at<cv::Vec3f>(y, x);
                sum += (v[0] + v[1] + v[2]) / 3.f;
            }
            int stratum = std::clamp(int(sum / P / 4.f), 0, 63);
            strata[stratum].push_back({x, y, s.roughness.at<float>(y, x)});
        }
    std::vector<cv::Point> points;
    for (auto& list : strata) {
        std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.rough < b.rough; });
        for (std::size_t k = 0, taken = 0; k < list.size() && taken < 12; ++k) {
            // Only points that some bracket sees well exposed constrain the curve.
            bool seen = false;
            for (int i = 0; i < P && !seen; ++i)
                for (int c = 0; c < 3; ++c)
                    seen = seen || hatWeight(int(std::lround(s.bins[i].at<cv::Vec3f>(list[k].y, list[k].x)[c]))) > 0;
            if (seen) {
                points.emplace_back(list[k].x, list[k].y);
                ++taken;
            }
        }
    }
    const int N = int(points.size());
    if (N < 24)
        return fallback;

    CameraResponse result;
    result.levels = levels;
    result.recovered = true;
    // Few brackets constrain the curve weakly between their samples; three channels give three
    // times the samples of one.
    const double lambda = 10000.0;
    // One curve for the three channels: rendered files carry one tone curve after the white
    // balance, and a curve solved per channel drifts apart wherever one channel has few good
    // samples, which tints neutrals. Every channel of every point is a sample of that curve.
    const int M = 3 * N;
    auto codeOf = [&](int sample, int i) {
        return std::clamp(int(std::lround(s.bins[i].at<cv::Vec3f>(points[sample / 3])[sample % 3])), 0, kBins - 1);
    };
    // Normal equations of the Debevec–Malik system with the samples' log exposures eliminated
    // (each couples only with the codes it was seen at): a kBins² system.
    auto solve = [&](const std::vector<char>& active, cv::Mat& x) {
        cv::Mat S = cv::Mat::zeros(kBins, kBins, CV_64F), rhs = cv::Mat::zeros(kBins, 1, CV_64F);
        for (int j = 0; j < M; ++j) {
            if (!active[j])
                continue;
            int zs[16];
            double w2[16], bz[16];
            int count = 0;
            double d = 1e-3, be = 0; // the small term keeps a sample seen only clipped harmless
            for (int i = 0; i < P && count < 16; ++i) {
                int z = codeOf(j, i);
                double w = hatWeight(z);
                if (w <= 0)
                    continue;
                double t = std::log(double(relExposure[i]));
                zs[count] = z;
                w2[count] = w * w;
                bz[count] = w * w * t;
                ++count;
                d += w * w;
                be -= w * w * t;
            }
            for (int u = 0; u < count; ++u) {
                S.at<double>(zs[u], zs[u]) += w2[u];
                rhs.at<double>(zs[u]) += bz[u];
            }
            // Schur complement of the sample's own unknown: coupling −w² between code and sample.
            for (int u = 0; u < count; ++u) {
                rhs.at<double>(zs[u]) -= (-w2[u]) * be / d;
                for (int v = 0; v < count; ++v)
                    S.at<double>(zs[u], zs[v]) -= w2[u] * w2[v] / d;
            }
        }
        S.at<double>(kBins / 2, kBins / 2) += 1.0;
        for (int z = 1; z < kBins - 1; ++z) {
            const int idx[3] = {z - 1, z, z + 1};
            const double val[3] = {lambda, -2 * lambda, lambda};
            for (int u = 0; u < 3; ++u)
                for (int v = 0; v < 3; ++v)
                    S.at<double>(idx[u], idx[v]) += val[u] * val[v];
        }
        return cv::solve(S, rhs, x, cv::DECOMP_CHOLESKY);
    };
    // Two passes: samples that disagree with the first curve (moving objects, edges) are left
    // out of the second.
    std::vector<char> active(M, 1);
    cv::Mat x;
    if (!solve(active, x))
        return fallback;
    std::vector<double> worst(M, 0.0);
    for (int j = 0; j < M; ++j) {
        double sw = 0, se = 0;
        int zs[16];
        double ts[16];
        int count = 0;
        for (int i = 0; i < P && count < 16; ++i) {
            int z = codeOf(j, i);
            double w = hatWeight(z);
            if (w <= 0)
                continue;
            zs[count] = z;
            ts[count++] = std::log(double(relExposure[i]));
            sw += w * w;
            se += w * w * (x.at<double>(z) - ts[count - 1]);
        }
        if (count < 2)
            continue;
        double lnE = se / sw;
        for (int u = 0; u < count; ++u)
            worst[j] = std::max(worst[j], std::abs(x.at<double>(zs[u]) - ts[u] - lnE));
    }
    std::vector<double> sorted = worst;
    std::nth_element(sorted.begin(), sorted.begin() + M / 2, sorted.end());
    double limit = std::max(0.05, 3.0 * sorted[M / 2]);
    for (int j = 0; j < M; ++j)
        active[j] = worst[j] <= limit;
    if (!solve(active, x))
        return fallback;
    std::vector<double> g(kBins);
    for (int z = 0; z < kBins; ++z)
        g[z] = x.at<double>(z);
    for (int z = 1; z < kBins; ++z)
        g[z] = std::max(g[z], g[z - 1] + 1e-4);
    double top = g[kBins - 1];
    std::vector<float>& inv = result.inverse[0];
    inv.resize(levels);
    for (int code = 0; code < levels; ++code) {
        double pos = levels == kBins ? double(code) : (double(code) + 0.5) / 256.0 - 0.5;
        pos = std::clamp(pos, 0.0, double(kBins - 1));
        int z0 = std::min(int(pos), kBins - 2);
        double t = pos - z0;
        double gz = g[z0] * (1 - t) + g[z0 + 1] * t;
        inv[code] = float(std::exp(gz - top));
        if (!std::isfinite(inv[code]))
            return fallback;
    }
    inv[0] = 0.f;
    result.inverse[1] = result.inverse[2] = inv;
    return result;
}

} // namespace kord::hdr
