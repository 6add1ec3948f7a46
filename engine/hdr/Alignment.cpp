// Bracket alignment: median-threshold bitmaps for the translation, matched features when a
// rotation or scale shows, then a Gauss–Newton refinement to sub-pixel precision.

#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kord::hdr {

bool FrameTransform::isIdentity() const
{
    return std::abs(m(0, 0) - 1) < 1e-9 && std::abs(m(1, 1) - 1) < 1e-9 && std::abs(m(0, 1)) < 1e-9
        && std::abs(m(1, 0)) < 1e-9 && std::abs(m(0, 2)) < 1e-6 && std::abs(m(1, 2)) < 1e-6;
}

cv::Mat matchedGrey(const BracketFrame& f, const CameraResponse& r, float relExposure, double scale, cv::Mat* valid)
{
    cv::Mat src = reduceByFactor(f.pixels, std::max(1, int(std::lround(1.0 / scale))));
    cv::Mat grey(src.size(), CV_32F);
    if (valid)
        valid->create(src.size(), CV_8U);
    LinearLookup lookup(f, r);
    float maxCode = f.maxCode();
    float inv = 1.f / relExposure;
    parallelRows(src.rows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* g = grey.ptr<float>(y);
            std::uint8_t* v = valid ? valid->ptr<std::uint8_t>(y) : nullptr;
            for (int x = 0; x < src.cols; ++x) {
                float lin[3], hi = 0.f, lo = 1.f;
                for (int c = 0; c < 3; ++c) {
                    float code;
                    if (lookup.depth == CV_8U)
                        code = src.ptr<cv::Vec3b>(y)[x][c], lin[c] = lookup.lut[c][int(code)];
                    else if (lookup.depth == CV_16U)
                        code = src.ptr<cv::Vec3w>(y)[x][c], lin[c] = lookup.lut[c][int(code)];
                    else
                        code = src.ptr<cv::Vec3f>(y)[x][c] * maxCode, lin[c] = src.ptr<cv::Vec3f>(y)[x][c];
                    hi = std::max(hi, code / maxCode);
                    lo = std::min(lo, code / maxCode);
                }
                float l = luminance(lin[0], lin[1], lin[2]) * inv;
                g[x] = std::pow(std::clamp(l, 0.f, 64.f), 1.f / 2.2f);
                if (v)
                    v[x] = (hi < 0.97f && hi > 0.03f) ? 255 : 0;
            }
        }
    });
    return grey;
}

namespace {

cv::Mat shifted(const cv::Mat& m, int dx, int dy)
{
    // out(x) = m(x + d), zero outside.
    cv::Mat out = cv::Mat::zeros(m.size(), m.type());
    int w = m.cols - std::abs(dx), h = m.rows - std::abs(dy);
    if (w <= 0 || h <= 0)
        return out;
    m(cv::Rect(std::max(dx, 0), std::max(dy, 0), w, h)).copyTo(out(cv::Rect(std::max(-dx, 0), std::max(-dy, 0), w, h)));
    return out;
}

void mtbBitmaps(const cv::Mat& img8, cv::Mat& threshold, cv::Mat& exclusion)
{
    int hist[256] = {};
    for (int y = 0; y < img8.rows; ++y) {
        const std::uint8_t* p = img8.ptr<std::uint8_t>(y);
        for (int x = 0; x < img8.cols; ++x)
            ++hist[p[x]];
    }
    std::size_t half = img8.total() / 2, acc = 0;
    int median = 0;
    for (; median < 255; ++median) {
        acc += hist[median];
        if (acc >= half)
            break;
    }
    threshold = img8 > median;
    cv::Mat lo = img8 < std::max(0, median - 4), hi = img8 > std::min(255, median + 4);
    exclusion = lo | hi;
}

} // namespace

cv::Point2i mtbTranslation(const cv::Mat& ref8, const cv::Mat& img8, int maxLevels)
{
    std::vector<cv::Mat> refs {ref8}, imgs {img8};
    while (int(refs.size()) < maxLevels && std::min(refs.back().cols, refs.back().rows) >= 48) {
        cv::Mat a, b;
        cv::resize(refs.back(), a, cv::Size(refs.back().cols / 2, refs.back().rows / 2), 0, 0, cv::INTER_AREA);
        cv::resize(imgs.back(), b, a.size(), 0, 0, cv::INTER_AREA);
        refs.push_back(a);
        imgs.push_back(b);
    }
    cv::Point2i d(0, 0);
    for (int level = int(refs.size()) - 1; level >= 0; --level) {
        cv::Mat tr, er, ti, ei;
        mtbBitmaps(refs[level], tr, er);
        mtbBitmaps(imgs[level], ti, ei);
        cv::Point2i best = d * 2;
        if (level == int(refs.size()) - 1)
            best = d;
        long bestErr = -1;
        cv::Point2i base = best;
        // The unshifted candidate first: ties keep the smaller move.
        static const int kOrder[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (const auto& o : kOrder) {
            {
                cv::Point2i c(base.x + o[0], base.y + o[1]);
                cv::Mat t = shifted(ti, c.x, c.y), e = shifted(ei, c.x, c.y);
                cv::Mat diff = (tr ^ t) & er & e;
                long err = cv::countNonZero(diff);
                if (bestErr < 0 || err < bestErr) {
                    bestErr = err;
                    best = c;
                }
            }
        }
        d = best;
    }
    return d;
}

namespace {

struct Similarity {
    double a = 0, b = 0, tx = 0, ty = 0;   // about the centre: x' = (1+a)u − b v + tx + cx
    double gain = 1, offset = 0;

    cv::Matx23d matrix(double cx, double cy, double tscale = 1.0) const
    {
        double s = 1 + a;
        return {s, -b, tx * tscale + cx - s * cx + b * cy, b, s, ty * tscale + cy - b * cx - s * cy};
    }
};

// Lucas–Kanade on the exposure-matched greys with a gain and offset; `full` adds rotation and scale.
void refine(const cv::Mat& ref, const cv::Mat& refValid, const cv::Mat& img, const cv::Mat& imgValid, Similarity& p,
    bool full, int iterations, double tscale)
{
    double cx = (ref.cols - 1) * 0.5, cy = (ref.rows - 1) * 0.5;
    const int n = full ? 6 : 4;
    for (int it = 0; it < iterations; ++it) {
        cv::Mat warped, warpedValid, gx, gy;
        cv::Matx23d m = p.matrix(cx, cy, tscale);
        cv::warpAffine(img, warped, m, ref.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        cv::warpAffine(imgValid, warpedValid, m, ref.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
            cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::Sobel(warped, gx, CV_32F, 1, 0, 3, 1.0 / 8);
        cv::Sobel(warped, gy, CV_32F, 0, 1, 3, 1.0 / 8);
        cv::Matx66d H = cv::Matx66d::zeros();
        cv::Vec6d g = cv::Vec6d::all(0);
        std::mutex mutex;
        parallelRows(ref.rows - 2, [&](int y0, int y1) {
            cv::Matx66d h = cv::Matx66d::zeros();
            cv::Vec6d v = cv::Vec6d::all(0);
            for (int y = y0 + 1; y < y1 + 1; ++y) {
                const float* r = ref.ptr<float>(y);
                const float* w = warped.ptr<float>(y);
                const float* dx = gx.ptr<float>(y);
                const float* dy = gy.ptr<float>(y);
                const std::uint8_t* rv = refValid.ptr<std::uint8_t>(y);
                const std::uint8_t* wv = warpedValid.ptr<std::uint8_t>(y);
                double vv = y - cy;
                for (int x = 1; x + 1 < ref.cols; ++x) {
                    if (!rv[x] || !wv[x])
                        continue;
                    double u = x - cx;
                    double J[6];
                    J[0] = dx[x];
                    J[1] = dy[x];
                    int k = 2;
                    if (full) {
                        J[2] = dx[x] * u + dy[x] * vv;
                        J[3] = -dx[x] * vv + dy[x] * u;
                        k = 4;
                    }
                    J[k] = -r[x];
                    J[k + 1] = -1;
                    double res = -(w[x] - p.gain * r[x] - p.offset);
                    for (int i = 0; i < n; ++i) {
                        v[i] += J[i] * res;
                        for (int j = i; j < n; ++j)
                            h(i, j) += J[i] * J[j];
                    }
                }
            }
            std::lock_guard lock(mutex);
            H += h;
            g += v;
        }, nullptr, 16);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j)
                H(i, j) = H(j, i);
        cv::Mat Hm(n, n, CV_64F), gm(n, 1, CV_64F), delta;
        for (int i = 0; i < n; ++i) {
            gm.at<double>(i) = g[i];
            for (int j = 0; j < n; ++j)
                Hm.at<double>(i, j) = H(i, j);
        }
        if (!cv::solve(Hm, gm, delta, cv::DECOMP_CHOLESKY))
            return;
        p.tx += delta.at<double>(0) / tscale;
        p.ty += delta.at<double>(1) / tscale;
        int k = 2;
        if (full) {
            p.a += delta.at<double>(2);
            p.b += delta.at<double>(3);
            k = 4;
        }
        p.gain += delta.at<double>(k);
        p.offset += delta.at<double>(k + 1);
        if (std::abs(delta.at<double>(0)) < 1e-3 && std::abs(delta.at<double>(1)) < 1e-3 && it >= 2)
            break;
    }
}

// Similarity from ORB matches: ref point -> frame point. False when too few agree.
bool featureSimilarity(const cv::Mat& ref8, const cv::Mat& img8, Similarity& out)
{
    auto orb = cv::ORB::create(2000);
    std::vector<cv::KeyPoint> kr, ki;
    cv::Mat dr, di;
    orb->detectAndCompute(ref8, cv::noArray(), kr, dr);
    orb->detectAndCompute(img8, cv::noArray(), ki, di);
    if (kr.size() < 20 || ki.size() < 20)
        return false;
    cv::BFMatcher matcher(cv::NORM_HAMMING, true);
    std::vector<cv::DMatch> matches;
    matcher.match(dr, di, matches);
    if (matches.size() < 20)
        return false;
    std::vector<cv::Point2f> pr, pi;
    for (const auto& m : matches) {
        pr.push_back(kr[m.queryIdx].pt);
        pi.push_back(ki[m.trainIdx].pt);
    }
    std::vector<std::uint8_t> inliers;
    cv::Mat M = cv::estimateAffinePartial2D(pr, pi, inliers, cv::RANSAC, 1.5);
    if (M.empty() || cv::countNonZero(inliers) < 20)
        return false;
    double cx = (ref8.cols - 1) * 0.5, cy = (ref8.rows - 1) * 0.5;
    double s = M.at<double>(0, 0), b = M.at<double>(1, 0);
    out.a = s - 1;
    out.b = b;
    // Translation of the centre.
    out.tx = M.at<double>(0, 0) * cx + M.at<double>(0, 1) * cy + M.at<double>(0, 2) - cx;
    out.ty = M.at<double>(1, 0) * cx + M.at<double>(1, 1) * cy + M.at<double>(1, 2) - cy;
    return true;
}

cv::Mat to8(const cv::Mat& grey)
{
    cv::Mat out;
    grey.convertTo(out, CV_8U, 255.0);
    return out;
}

} // namespace

std::vector<FrameTransform> estimateAlignment(const std::vector<BracketFrame>& frames, const CameraResponse& r,
    const std::vector<float>& relExposure, int refIdx, const InterruptionFlag* cancel)
{
    std::vector<FrameTransform> result(frames.size());
    if (frames.size() < 2)
        return result;
    const int w = frames[refIdx].width(), h = frames[refIdx].height();
    const int factor = std::max(1, int(std::ceil(std::max(w, h) / 1100.0)));
    const double scale = 1.0 / factor;
    cv::Mat refValid;
    cv::Mat ref = matchedGrey(frames[refIdx], r, relExposure[refIdx], scale, &refValid);
    cv::Mat ref8 = to8(ref);
    cv::Mat refHalf, refHalfValid;
    cv::resize(ref, refHalf, cv::Size(ref.cols / 2, ref.rows / 2), 0, 0, cv::INTER_AREA);
    cv::resize(refValid, refHalfValid, refHalf.size(), 0, 0, cv::INTER_NEAREST);

    parallelRows(int(frames.size()), [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            if (i == refIdx || isInterrupted(cancel))
                continue;
            cv::Mat valid;
            cv::Mat img = matchedGrey(frames[i], r, relExposure[i], scale, &valid);
            cv::Mat img8 = to8(img);
            cv::Point2i d = mtbTranslation(ref8, img8);
            Similarity p;
            p.tx = d.x;
            p.ty = d.y;
            Similarity features;
            bool rotated = false;
            if (featureSimilarity(ref8, img8, features)) {
                double angle = std::atan2(features.b, 1 + features.a) * 180.0 / CV_PI;
                double zoom = std::hypot(1 + features.a, features.b);
                rotated = std::abs(angle) > 0.04 || std::abs(zoom - 1) > 6e-4;
                if (rotated && std::hypot(features.tx - d.x, features.ty - d.y) < 8)
                    p = features;
            }
            cv::Mat imgHalf, imgHalfValid;
            cv::resize(img, imgHalf, refHalf.size(), 0, 0, cv::INTER_AREA);
            cv::resize(valid, imgHalfValid, refHalf.size(), 0, 0, cv::INTER_NEAREST);
            // Refined with rotation and scale free; kept as a translation when they stay tiny.
            Similarity q = p;
            refine(refHalf, refHalfValid, imgHalf, imgHalfValid, q, true, 6, 0.5);
            refine(ref, refValid, img, valid, q, true, 10, 1.0);
            rotated = true;
            {
                double angle = std::atan2(q.b, 1 + q.a) * 180.0 / CV_PI;
                double zoom = std::hypot(1 + q.a, q.b);
                if (std::abs(angle) < 0.02 && std::abs(zoom - 1) < 2e-4) {
                    rotated = false;
                    q.a = q.b = 0;
                    refine(ref, refValid, img, valid, q, false, 6, 1.0);
                }
            }
            // Below a fiftieth of a pixel a resampling would only blur.
            if (!rotated && std::hypot(q.tx, q.ty) < 0.02)
                continue;
            // Working coordinates -> full-size coordinates: x_w = (x + 0.5)·s − 0.5.
            double cx = (ref.cols - 1) * 0.5, cy = (ref.rows - 1) * 0.5;
            cv::Matx23d mw = q.matrix(cx, cy);
            cv::Matx33d S(scale, 0, 0.5 * scale - 0.5, 0, scale, 0.5 * scale - 0.5, 0, 0, 1);
            cv::Matx33d Mw(mw(0, 0), mw(0, 1), mw(0, 2), mw(1, 0), mw(1, 1), mw(1, 2), 0, 0, 1);
            cv::Matx33d Mf = S.inv() * Mw * S;
            FrameTransform t;
            t.m = cv::Matx23d(Mf(0, 0), Mf(0, 1), Mf(0, 2), Mf(1, 0), Mf(1, 1), Mf(1, 2));
            t.translationOnly = !rotated;
            if (t.translationOnly) {
                t.m(0, 0) = t.m(1, 1) = 1;
                t.m(0, 1) = t.m(1, 0) = 0;
            }
            result[i] = t;
        }
    }, cancel, 1);
    return result;
}

void warpFrame(BracketFrame& f, const FrameTransform& t)
{
    if (t.isIdentity())
        return;
    cv::Mat out;
    cv::warpAffine(f.pixels, out, t.m, f.pixels.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    f.pixels = out;
}

} // namespace kord::hdr
