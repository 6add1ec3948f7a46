// Bracket alignment: median-threshold bitmaps for the translation, matched features when a
// rotation or scale shows, then a Gauss–Newton refinement to sub-pixel precision.

#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kord::hdr {

// A perspective transform is reported as not identity without looking at h. The linear terms get
// the tighter tolerance because they are multiplied by coordinates: 1e-9 over 10000 pixels is
// still only 1e-5 of a pixel.
bool FrameTransform::isIdentity() const
{
    if (perspective)
        return false;
    return std::abs(m(0, 0) - 1) < 1e-9 && std::abs(m(1, 1) - 1) < 1e-9 && std::abs(m(0, 1)) < 1e-9
        && std::abs(m(1, 0)) < 1e-9 && std::abs(m(0, 2)) < 1e-6 && std::abs(m(1, 2)) < 1e-6;
}

// Brings a frame to a reduced grey that is comparable across exposures: each channel is made
// linear, the luminance is divided by the relative exposure, and a 1/2.2 power evens out the
// tones. `valid`, when given, receives 255 for usable pixels and 0 for the others.
cv::Mat matchedGrey(const BracketFrame& f, const CameraResponse& r, float relExposure, double scale, cv::Mat* valid)
{
    // The reduction works by whole factors, so scale is turned back into one: 1/6 gives 6, and
    // anything above 1 gives 1.
    cv::Mat src = reduceByFactor(f.pixels, std::max(1, int(std::lround(1.0 / scale))));
    cv::Mat grey(src.size(), CV_32F);
    if (valid)
        valid->create(src.size(), CV_8U);
    LinearLookup lookup(f, r);
    // Integer codes go through the response table, while float pixels are taken as linear already.
    // Multiplying those by maxCode only brings them to the same footing for the validity test,
    // which divides it out again.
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
                // Validity is judged on the brightest channel as recorded, before exposure
                // matching: near clipping or near black the linear value says little about the
                // scene.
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
    // Size of the overlap. With 10 columns and dx = 2, columns 2 to 9 land on 0 to 7 and the last
    // two stay zero; a shift of a full width or height leaves nothing to copy.
    int w = m.cols - std::abs(dx), h = m.rows - std::abs(dy);
    if (w <= 0 || h <= 0)
        return out;
    m(cv::Rect(std::max(dx, 0), std::max(dy, 0), w, h)).copyTo(out(cv::Rect(std::max(-dx, 0), std::max(-dy, 0), w, h)));
    return out;
}

// Splits the picture at its own median, which makes the bitmap largely independent of exposure.
// Despite its name, `exclusion` is non-zero for the pixels that count: those more than 4 levels
// away from the median, where noise is unlikely to flip the bit.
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
    // Stops at the first level whose cumulative count reaches half the pixels, and at 255 at the
    // latest.
    for (; median < 255; ++median) {
        acc += hist[median];
        if (acc >= half)
            break;
    }
    threshold = img8 > median;
    cv::Mat lo = img8 < std::max(0, median - 4);
    cv::Mat hi = img8 > std::min(255, median + 4);
    exclusion = lo | hi;
}

} // namespace

// Coarse-to-fine search for the whole-pixel d with which img8(x + d) best matches ref8(x). Each
// level doubles the offset found on the coarser one and tries its nine neighbours, so five levels
// reach 16 + 8 + 4 + 2 + 1 = 31 pixels per axis. Both pictures must have the same size, as their
// bitmaps are combined pixel by pixel.
cv::Point2i mtbTranslation(const cv::Mat& ref8, const cv::Mat& img8, int maxLevels)
{
    std::vector<cv::Mat> refs {ref8}, imgs {img8};
    // A level is halved only while its shorter side has at least 48 pixels: 1100 x 733 yields five
    // levels, down to 68 x 45, if maxLevels allows that many.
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
                // Counts the differing bits where both masks are set. Pixels shifted in from
                // outside have a zero mask and add no error.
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

// Motion from a reference pixel to a frame pixel, with u and v measured from the centre; for a
// zoom s and an angle t, 1 + a = s cos t and b = s sin t. The gain and offset model the remaining
// brightness difference as frame = gain * reference + offset.
struct Similarity {
    double a = 0, b = 0, tx = 0, ty = 0; // about the centre: x' = (1+a)u − b v + tx + cx
    double gain = 1, offset = 0;

    // Expands the centred form into a plain 2x3 matrix. Only the translation is multiplied by
    // tscale, since a and b have no unit and hold at any resolution.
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
    // Gauss-Newton loop: warp the frame with the current estimate, linearise the difference to the
    // reference, solve for a step and add it to p. It converges only from a nearby start, which
    // the bitmap or feature estimate supplies.
    double cx = (ref.cols - 1) * 0.5, cy = (ref.rows - 1) * 0.5;
    // Order of the unknowns: tx, ty, then a and b when `full`, then gain and offset. The index k
    // below finds the last two in either layout.
    const int n = full ? 6 : 4;
    for (int it = 0; it < iterations; ++it) {
        cv::Mat warped, warpedValid, gx, gy;
        cv::Matx23d m = p.matrix(cx, cy, tscale);
        cv::warpAffine(img, warped, m, ref.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        // Nearest sampling keeps the mask at 0 or 255, and the zero border drops reference pixels
        // that map outside the frame, so the replicated border in `warped` is not fitted.
        cv::warpAffine(imgValid, warpedValid, m, ref.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
            cv::BORDER_CONSTANT, cv::Scalar(0));
        // The Sobel weights add up to 8 on a ramp of slope 1, so the factor 1/8 gives the gradient
        // per pixel that the step size relies on.
        cv::Sobel(warped, gx, CV_32F, 1, 0, 3, 1.0 / 8);
        cv::Sobel(warped, gy, CV_32F, 0, 1, 3, 1.0 / 8);
        cv::Matx66d H = cv::Matx66d::zeros();
        cv::Vec6d g = cv::Vec6d::all(0);
        std::mutex mutex;
        // Runs over the inner rows only, hence the + 1 on y, because the gradient needs a
        // neighbour on each side. Every band sums into its own h and v and takes the lock once to
        // add them.
        parallelRows(
            ref.rows - 2, [&](int y0, int y1) {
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
                        // Derivatives of warped - gain * reference - offset by each unknown.
                        // Taking the gradients from the warped picture is accurate while rotation
                        // and zoom stay small.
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
                        // Negated residual, so that the solution is the step to add.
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
            },
            nullptr, 16);
        // Only the upper triangle was summed; the matrix is symmetric.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j)
                H(i, j) = H(j, i);
        cv::Mat Hm(n, n, CV_64F), gm(n, 1, CV_64F), delta;
        for (int i = 0; i < n; ++i) {
            gm.at<double>(i) = g[i];
            for (int j = 0; j < n; ++j)
                Hm.at<double>(i, j) = H(i, j);
        }
        // The factorisation fails when the system is not positive definite, for instance with no
        // valid pixels. p then keeps what the earlier iterations reached.
        if (!cv::solve(Hm, gm, delta, cv::DECOMP_CHOLESKY))
            return;
        // The step is in pixels of this level and p in working pixels: 0.3 at tscale 0.5 adds 0.6.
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
        // Ends once the translation step is below a thousandth of a pixel on both axes, but not
        // before the third iteration.
        if (std::abs(delta.at<double>(0)) < 1e-3 && std::abs(delta.at<double>(1)) < 1e-3 && it >= 2)
            break;
    }
}

// Above this median misfit (working pixels) of the matched features a similarity does not
// explain the motion and a homography is fitted.
constexpr double kSimilarityMisfit = 0.6;

// Result of featureFit(), in working pixels. When that returns false, both members still hold
// their defaults; `h` is meaningful only together with `homography`.
struct FeatureFit {
    Similarity similarity;
    bool homography = false; // `h` explains the matches and the similarity does not
    cv::Matx33d h = cv::Matx33d::eye();
};

// Takes a copy because nth_element reorders it. An even count gives the upper middle value: 1, 2,
// 3, 4 gives 3.
double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Similarity (and, where it misfits, a homography) from ORB matches: ref point -> frame
// point. False when too few agree.
bool featureFit(const cv::Mat& ref8, const cv::Mat& img8, FeatureFit& out)
{
    // Corners are found in both pictures and paired by descriptor, then a similarity is fitted
    // with outliers rejected. A homography replaces it only if it fits clearly better.
    auto orb = cv::ORB::create(2000);
    std::vector<cv::KeyPoint> kr, ki;
    cv::Mat dr, di;
    orb->detectAndCompute(ref8, cv::noArray(), kr, dr);
    orb->detectAndCompute(img8, cv::noArray(), ki, di);
    if (kr.size() < 20 || ki.size() < 20)
        return false;
    // ORB descriptors are bit strings, hence the Hamming distance. Cross-checking keeps a pair
    // only when each is the other's nearest.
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
    // Four degrees of freedom: rotation, one common scale and the translation. A pair counts as an
    // inlier within 1.5 pixels.
    cv::Mat M = cv::estimateAffinePartial2D(pr, pi, inliers, cv::RANSAC, 1.5);
    if (M.empty() || cv::countNonZero(inliers) < 20)
        return false;
    double cx = (ref8.cols - 1) * 0.5, cy = (ref8.rows - 1) * 0.5;
    // The matrix has the form [s cos, -s sin; s sin, s cos], so its first column holds everything
    // but the translation.
    double s = M.at<double>(0, 0), b = M.at<double>(1, 0);
    Similarity& sim = out.similarity;
    sim.a = s - 1;
    sim.b = b;
    // Translation of the centre.
    sim.tx = M.at<double>(0, 0) * cx + M.at<double>(0, 1) * cy + M.at<double>(0, 2) - cx;
    // M carries a translation about the origin, whereas Similarity turns about the centre. The
    // centre's own displacement is what converts one into the other.
    sim.ty = M.at<double>(1, 0) * cx + M.at<double>(1, 1) * cy + M.at<double>(1, 2) - cy;

    // Does a homography explain the matches clearly better? Corner positions refined to
    // sub-pixel precision first: the fit is used as it stands.
    cv::TermCriteria term(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01);
    // Moves the points in place, after M was fitted to the unrefined ones; the homography and both
    // error lists below use the refined positions.
    cv::cornerSubPix(ref8, pr, cv::Size(4, 4), cv::Size(-1, -1), term);
    cv::cornerSubPix(img8, pi, cv::Size(4, 4), cv::Size(-1, -1), term);
    std::vector<std::uint8_t> hInliers;
    cv::Mat H = cv::findHomography(pr, pi, cv::RANSAC, 1.0, hInliers, 4000, 0.999);
    // Not a failure: the similarity already stored in `out` stands.
    if (H.empty() || cv::countNonZero(hInliers) < 30)
        return true;
    // Both models are measured on the homography's inliers, so their medians compare the same
    // points.
    std::vector<double> simErr, homErr;
    for (std::size_t k = 0; k < pr.size(); ++k) {
        if (!hInliers[k])
            continue;
        double x = pr[k].x, y = pr[k].y;
        double sx = M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2);
        double sy = M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2);
        double z = H.at<double>(2, 0) * x + H.at<double>(2, 1) * y + H.at<double>(2, 2);
        double hx = (H.at<double>(0, 0) * x + H.at<double>(0, 1) * y + H.at<double>(0, 2)) / z;
        double hy = (H.at<double>(1, 0) * x + H.at<double>(1, 1) * y + H.at<double>(1, 2)) / z;
        simErr.push_back(std::hypot(sx - pi[k].x, sy - pi[k].y));
        homErr.push_back(std::hypot(hx - pi[k].x, hy - pi[k].y));
    }
    double se = medianOf(simErr), he = medianOf(homErr);
    // Both conditions must hold: medians of 1.0 and 0.3 select the homography, 1.0 and 0.6 do not,
    // and neither do 0.5 and 0.1.
    if (se > kSimilarityMisfit && he < 0.5 * se) {
        out.homography = true;
        out.h = cv::Matx33d(H.ptr<double>());
    }
    return true;
}

// The conversion saturates, so greys above 1.0 all become 255.
cv::Mat to8(const cv::Mat& grey)
{
    cv::Mat out;
    grey.convertTo(out, CV_8U, 255.0);
    return out;
}

} // namespace

// For each frame, finds the map from reference pixels to frame pixels. Bitmaps give a first
// translation, features may replace it, and refine() polishes it unless a homography was chosen.
// The reference, frames skipped by an interruption and frames that barely move keep a default
// FrameTransform. refIdx must be a valid index, and relExposure needs an entry per frame.
std::vector<FrameTransform> estimateAlignment(const std::vector<BracketFrame>& frames, const CameraResponse& r,
    const std::vector<float>& relExposure, int refIdx, const InterruptionFlag* cancel)
{
    std::vector<FrameTransform> result(frames.size());
    if (frames.size() < 2)
        return result;
    const int w = frames[refIdx].width(), h = frames[refIdx].height();
    // Keeps the longer side of the working picture near 1100 pixels at most: 6000 gives factor 6,
    // and 1100 or less gives 1.
    const int factor = std::max(1, int(std::ceil(std::max(w, h) / 1100.0)));
    const double scale = 1.0 / factor;
    cv::Mat refValid;
    cv::Mat ref = matchedGrey(frames[refIdx], r, relExposure[refIdx], scale, &refValid);
    cv::Mat ref8 = to8(ref);
    cv::Mat refHalf, refHalfValid;
    cv::resize(ref, refHalf, cv::Size(ref.cols / 2, ref.rows / 2), 0, 0, cv::INTER_AREA);
    cv::resize(refValid, refHalfValid, refHalf.size(), 0, 0, cv::INTER_NEAREST);

    parallelRows(
        int(frames.size()), [&](int i0, int i1) {
            // Each frame writes only its own entry of `result`, so no lock is needed.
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
                FeatureFit fitted;
                const Similarity& features = fitted.similarity;
                bool rotated = false;
                if (featureFit(ref8, img8, fitted)) {
                    double angle = std::atan2(features.b, 1 + features.a) * 180.0 / CV_PI;
                    double zoom = std::hypot(1 + features.a, features.b);
                    // At 500 working pixels from the centre, 0.04 degrees moves a point by about
                    // 0.35 pixels and a zoom of 6e-4 by 0.3.
                    rotated = std::abs(angle) > 0.04 || std::abs(zoom - 1) > 6e-4;
                    // The features supply the start only if their translation lies within 8 pixels
                    // of the bitmaps' one; otherwise the search starts from the pure translation.
                    if (rotated && std::hypot(features.tx - d.x, features.ty - d.y) < 8)
                        p = features;
                }
                // Working coordinates -> full-size coordinates: x_w = (x + 0.5)·s − 0.5.
                cv::Matx33d S(scale, 0, 0.5 * scale - 0.5, 0, scale, 0.5 * scale - 0.5, 0, 0, 1);
                // S leads from full-size to working coordinates, so S⁻¹ h S applies h to full-size
                // pixels. This path skips refine(), which knows only similarities.
                if (fitted.homography) {
                    FrameTransform t;
                    t.perspective = true;
                    t.translationOnly = false;
                    t.h = S.inv() * fitted.h * S;
                    t.h *= 1.0 / t.h(2, 2);
                    result[i] = t;
                    continue;
                }
                cv::Mat imgHalf, imgHalfValid;
                cv::resize(img, imgHalf, refHalf.size(), 0, 0, cv::INTER_AREA);
                cv::resize(valid, imgHalfValid, refHalf.size(), 0, 0, cv::INTER_NEAREST);
                // Refined with rotation and scale free; kept as a translation when they stay tiny.
                Similarity q = p;
                // The half-size pass comes first because a motion spans half as many pixels there
                // and is easier to catch. Its result, gain and offset included, starts the pass at
                // working size.
                refine(refHalf, refHalfValid, imgHalf, imgHalfValid, q, true, 6, 0.5);
                refine(ref, refValid, img, valid, q, true, 10, 1.0);
                rotated = true;
                {
                    double angle = std::atan2(q.b, 1 + q.a) * 180.0 / CV_PI;
                    double zoom = std::hypot(1 + q.a, q.b);
                    if (std::abs(angle) < 0.02 && std::abs(zoom - 1) < 2e-4) {
                        rotated = false;
                        q.a = q.b = 0;
                        // tx and ty were solved together with the rotation just dropped, so they
                        // are fitted again without it.
                        refine(ref, refValid, img, valid, q, false, 6, 1.0);
                    }
                }
                // Below a fiftieth of a pixel a resampling would only blur.
                if (!rotated && std::hypot(q.tx, q.ty) < 0.02)
                    continue;
                double cx = (ref.cols - 1) * 0.5, cy = (ref.rows - 1) * 0.5;
                cv::Matx23d mw = q.matrix(cx, cy);
                cv::Matx33d Mw(mw(0, 0), mw(0, 1), mw(0, 2), mw(1, 0), mw(1, 1), mw(1, 2), 0, 0, 1);
                // The same change of coordinates as for the homography; with factor 6 a shift of
                // 0.5 working pixels becomes 3 full-size pixels.
                cv::Matx33d Mf = S.inv() * Mw * S;
                FrameTransform t;
                t.m = cv::Matx23d(Mf(0, 0), Mf(0, 1), Mf(0, 2), Mf(1, 0), Mf(1, 1), Mf(1, 2));
                t.translationOnly = !rotated;
                if (t.translationOnly) {
                    // Sets the linear part to exact values in place of the rounded products.
                    t.m(0, 0) = t.m(1, 1) = 1;
                    t.m(0, 1) = t.m(1, 0) = 0;
                }
                result[i] = t;
            }
        },
        cancel, 1);
    return result;
}

namespace {

// Bicubic weights (OpenCV's, a = −0.75) of the taps at −1, 0, 1, 2 for a fraction t.
cv::Mat cubicTaps(double t)
{
    // t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.09375, 0.59375, 0.59375, -0.09375. The last
    // weight is the remainder to 1, so flat areas keep their level.
    const double A = -0.75;
    double x = t + 1;
    double w0 = ((A * x - 5 * A) * x + 8 * A) * x - 4 * A;
    double w1 = ((A + 2) * t - (A + 3)) * t * t + 1;
    double u = 1 - t;
    double w2 = ((A + 2) * u - (A + 3)) * u * u + 1;
    return (cv::Mat_<float>(4, 1) << float(w0), float(w1), float(w2), float(1 - w0 - w1 - w2));
}

// A translation has the same fraction everywhere: a separable 4-tap filter for the fraction,
// then a whole-pixel shift with the borders replicated.
void translateFrame(BracketFrame& f, double tx, double ty)
{
    // Rounding down keeps the fraction in [0, 1) for negative shifts too: -2.3 splits into -3 and
    // 0.7.
    const double ix = std::floor(tx), iy = std::floor(ty);
    cv::Mat kx = cubicTaps(tx - ix), ky = cubicTaps(ty - iy);
    cv::Mat fine(f.pixels.size(), f.pixels.type());
    const cv::Mat& src = f.pixels;
    parallelRows(
        src.rows, [&](int y0, int y1) {
            // The band is a view of the whole frame: the filter reads its neighbours across bands.
            cv::Mat band = fine.rowRange(y0, y1);
            // Anchor 1 puts the second tap on the pixel itself, matching the positions of
            // cubicTaps(). The band already has the right size and type, so the filter writes
            // straight into `fine`.
            cv::sepFilter2D(src.rowRange(y0, y1), band, -1, kx, ky, cv::Point(1, 1), 0, cv::BORDER_REPLICATE);
        },
        nullptr, 64);
    const int dx = int(ix), dy = int(iy), w = src.cols, h = src.rows;
    const std::size_t px = src.elemSize();
    cv::Mat out(src.size(), src.type());
    parallelRows(
        h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* s = fine.ptr(std::clamp(y + dy, 0, h - 1));
                std::uint8_t* d = out.ptr(y);
                // Columns [xa, xb) have a source inside the row. With w = 100, dx = 3 gives 0 and
                // 97, and the last three repeat column 99; dx = -3 gives 3 and 100. Once the shift
                // exceeds the width the range is empty and one edge pixel fills the row.
                int xa = std::clamp(-dx, 0, w), xb = std::clamp(w - dx, 0, w);
                for (int x = 0; x < xa; ++x)
                    std::memcpy(d + x * px, s, px);
                if (xb > xa)
                    std::memcpy(d + xa * px, s + std::size_t(xa + dx) * px, std::size_t(xb - xa) * px);
                for (int x = std::max(xa, xb); x < w; ++x)
                    std::memcpy(d + x * px, s + std::size_t(w - 1) * px, px);
            }
        },
        nullptr, 64);
    f.pixels = out;
}

} // namespace

// Resamples the frame onto the reference's geometry; t gives the position to read for each output
// pixel. The frame keeps its size, and f.pixels is replaced by a new buffer after the bands have
// been written.
void warpFrame(BracketFrame& f, const FrameTransform& t)
{
    if (t.isIdentity())
        return;
    if (t.translationOnly && !t.perspective) {
        translateFrame(f, t.m(0, 2), t.m(1, 2));
        return;
    }
    cv::Mat out(f.pixels.size(), f.pixels.type());
    // Row bands of the result: band rows [y0, y1) map through the transform shifted by y0.
    parallelRows(
        out.rows, [&](int y0, int y1) {
            cv::Mat band = out.rowRange(y0, y1);
            if (t.perspective) {
                // Row 0 of the band is row y0 of the picture, so y0 is added to the row before h
                // applies. The affine branch does the same by adding the y column times y0 to its
                // translation.
                cv::Matx33d hb = t.h * cv::Matx33d(1, 0, 0, 0, 1, y0, 0, 0, 1);
                cv::warpPerspective(f.pixels, band, hb, band.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                    cv::BORDER_REPLICATE);
            } else {
                cv::Matx23d mb = t.m;
                mb(0, 2) += t.m(0, 1) * y0;
                mb(1, 2) += t.m(1, 1) * y0;
                cv::warpAffine(f.pixels, band, mb, band.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
            }
        },
        nullptr, 64);
    f.pixels = out;
}

} // namespace kord::hdr
