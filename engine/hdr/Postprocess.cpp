// Lateral chromatic aberration, colour noise reduction and local tone mapping.

#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kord::hdr {

namespace {

// The base cell is held to cols - 2 and rows - 2 so that x0 + 1 and y0 + 1 exist, which needs a
// matrix of at least 2×2. Positions outside take the border value: in a 100-column image x = 99
// gives x0 = 98 and tx = 1, x = -0.4 gives x0 = 0 and tx = 0.
inline float bilinear(const cv::Mat& m, float x, float y)
{
    int x0 = std::clamp(int(std::floor(x)), 0, m.cols - 2), y0 = std::clamp(int(std::floor(y)), 0, m.rows - 2);
    float tx = std::clamp(x - x0, 0.f, 1.f), ty = std::clamp(y - y0, 0.f, 1.f);
    const float* r0 = m.ptr<float>(y0);
    const float* r1 = m.ptr<float>(y0 + 1);
    return (r0[x0] * (1 - tx) + r0[x0 + 1] * tx) * (1 - ty) + (r1[x0] * (1 - tx) + r1[x0 + 1] * tx) * ty;
}

// Tries 61 scales from 0.997 to 1.003 about c and returns the one at which `chan`, read at c +
// s·(p - c), correlates best with green at p. Correlation ignores a gain or offset between the
// channels. `pts` must not be empty, and its points must round to pixels inside the image.
double bestScale(const cv::Mat& chan, const cv::Mat& green, const std::vector<cv::Point2f>& pts, cv::Point2f c)
{
    constexpr int kSteps = 30;
    constexpr double kStep = 1e-4;
    std::vector<double> g(pts.size());
    double gm = 0;
    for (std::size_t i = 0; i < pts.size(); ++i)
        gm += g[i] = green.at<float>(cvRound(pts[i].y), cvRound(pts[i].x));
    gm /= double(pts.size());
    double gv = 0;
    for (double v : g)
        gv += (v - gm) * (v - gm);
    std::vector<double> cost(2 * kSteps + 1);
    for (int k = -kSteps; k <= kSteps; ++k) {
        double s = 1 + k * kStep;
        double cm = 0, cv2 = 0, cov = 0;
        std::vector<double> v(pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i) {
            float x = c.x + float(s) * (pts[i].x - c.x), y = c.y + float(s) * (pts[i].y - c.y);
            cm += v[i] = bilinear(chan, x, y);
        }
        cm /= double(pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i) {
            cov += (v[i] - cm) * (g[i] - gm);
            cv2 += (v[i] - cm) * (v[i] - cm);
        }
        // The cost is one minus the correlation coefficient. The floor avoids a division by zero
        // when either channel is constant over the samples; the cost is then 1.
        cost[k + kSteps] = 1 - cov / std::sqrt(std::max(1e-12, cv2 * gv));
    }
    int best = int(std::min_element(cost.begin(), cost.end()) - cost.begin());
    double offset = 0;
    // A parabola through the minimum and its two neighbours gives a fraction of a step. Costs
    // 0.12, 0.10, 0.11 give den = 0.03 and offset = 0.5 · 0.01 / 0.03 = 0.17 steps towards the
    // 0.11 side. A minimum at either end of the range has one neighbour and is returned as it is.
    if (best > 0 && best < 2 * kSteps) {
        double a = cost[best - 1], b = cost[best], d = cost[best + 1];
        double den = a - 2 * b + d;
        if (den > 1e-12)
            offset = 0.5 * (a - d) / den;
    }
    return 1 + ((best - kSteps) + offset) * kStep;
}

} // namespace

// Measures how much larger or smaller red and blue are imaged than green, from strong edges that
// lie across the radius. A small frame, or one with too few such edges, gives a
// default-constructed result.
LateralCA estimateLateralCA(const BracketFrame& f)
{
    LateralCA ca;
    if (f.width() < 64 || f.height() < 64)
        return ca;
    cv::Mat fl;
    // Dividing by the largest code makes the thresholds 0.2 and 0.98 below fractions of full
    // scale, whatever the bit depth.
    f.pixels.convertTo(fl, CV_32FC3, 1.0 / f.maxCode());
    std::vector<cv::Mat> ch;
    cv::split(fl, ch);
    cv::Mat gx, gy;
    cv::Sobel(ch[1], gx, CV_32F, 1, 0, 3);
    cv::Sobel(ch[1], gy, CV_32F, 0, 1, 3);
    cv::Point2f c((f.width() - 1) * 0.5f, (f.height() - 1) * 0.5f);
    float rmax = std::hypot(c.x, c.y);
    struct Candidate {
        cv::Point2f p;
        float strength;
    };
    std::vector<Candidate> cand;
    // Thins the scan to roughly 120000 positions: 6000×4000 pixels give sqrt(200), so a step of
    // 14.
    int step = std::max(1, int(std::sqrt(double(f.width()) * f.height() / 120000.0)));
    // The margin of 2 matches the ±2 pixel samples taken around each candidate later, so those
    // still fall inside the image when bestScale reads green without a bounds check.
    for (int y = 2; y < f.height() - 2; y += step)
        for (int x = 2; x < f.width() - 2; x += step) {
            float dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
            float mag = std::hypot(dx, dy);
            float rx = x - c.x, ry = y - c.y, rr = std::hypot(rx, ry);
            // A scale error moves an edge in proportion to its distance from the centre, so the
            // inner quarter of the radius says little. The test also keeps `mag` and `rr` above
            // zero for the divisions that follow.
            if (mag < 0.2f || rr < 0.25f * rmax)
                continue;
            // Cosine of the angle between gradient and radius. An edge running along the radius
            // looks the same after scaling, so the gradient has to be within about 45° of the
            // radius.
            float radial = std::abs(dx * rx + dy * ry) / (mag * rr);
            // Near clipping the channels flatten at different places, which would shift the
            // apparent edge, so bright pixels are left out.
            float sat = std::max({fl.at<cv::Vec3f>(y, x)[0], fl.at<cv::Vec3f>(y, x)[1], fl.at<cv::Vec3f>(y, x)[2]});
            if (radial < 0.7f || sat > 0.98f)
                continue;
            cand.push_back({cv::Point2f(float(x), float(y)), mag * rr / rmax});
        }
    if (cand.size() < 200)
        return ca;
    // Sorting first makes the cut below keep the strongest, outermost edges. The cap of 20000
    // candidates bounds the work to 100000 samples for each scale tried.
    std::sort(cand.begin(), cand.end(), [](const Candidate& a, const Candidate& b) { return a.strength > b.strength; });
    cand.resize(std::min<std::size_t>(cand.size(), 20000));
    std::vector<cv::Point2f> pts;
    // Sample around each edge point so the profile, not only its centre, is compared.
    for (const auto& k : cand)
        for (int t = -2; t <= 2; ++t) {
            float rx = k.p.x - c.x, ry = k.p.y - c.y, rr = std::hypot(rx, ry);
            pts.emplace_back(k.p.x + t * rx / rr, k.p.y + t * ry / rr);
        }
    ca.redScale = bestScale(ch[0], ch[1], pts, c);
    ca.blueScale = bestScale(ch[2], ch[1], pts, c);
    return ca;
}

// Resamples red and blue about the image centre so that they line up with green, which stays
// untouched as the reference.
void correctLateralCA(BracketFrame& f, const LateralCA& ca)
{
    if (std::abs(ca.redScale - 1) < 1e-5 && std::abs(ca.blueScale - 1) < 1e-5)
        return;
    std::vector<cv::Mat> ch;
    cv::split(f.pixels, ch);
    double cx = (f.width() - 1) * 0.5, cy = (f.height() - 1) * 0.5;
    for (int c : {0, 2}) {
        double s = c == 0 ? ca.redScale : ca.blueScale;
        // With WARP_INVERSE_MAP the matrix takes an output pixel to its source, x → cx + s·(x -
        // cx), the same mapping bestScale measured. Without the flag OpenCV would invert the
        // matrix and double the error. With s = 1.001 a pixel 2000 to the right of the centre
        // reads 2 pixels further out.
        cv::Matx23d m(s, 0, cx - s * cx, 0, s, cy - s * cy);
        // A new Mat for each channel: ch[c] shares its buffer, so reusing one would let blue
        // overwrite the corrected red.
        cv::Mat out;
        cv::warpAffine(ch[c], out, m, ch[c].size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        ch[c] = out;
    }
    cv::merge(ch, f.pixels);
}

// Takes each pixel's colour from a blurred half-size copy and its brightness from the pixel
// itself, so colour blotches are smoothed while luminance detail stays.
void reduceColorNoise(ImageDataRGB& img, const InterruptionFlag* cancel)
{
    const int w = img.width(), h = img.height();
    if (w < 4 || h < 4)
        return;
    // Wraps the image memory without copying, which relies on rows lying back to back with three
    // floats to a pixel. `half` is complete before any pixel is written, so the rows can then be
    // changed in place and in parallel.
    cv::Mat full(h, w, CV_32FC3, img.data());
    cv::Mat half;
    cv::resize(full, half, cv::Size((w + 1) / 2, (h + 1) / 2), 0, 0, cv::INTER_AREA);
    cv::blur(half, half, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT);
    cv::blur(half, half, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT);
    const float sx = float(half.cols) / w, sy = float(half.rows) / h;
    parallelRows(
        h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                PixelRGBf* p = img.row(y);
                // Maps pixel centres onto pixel centres. With sy = 0.5, row 3 lands at 1.25, a
                // quarter of the way from row 1 to row 2; row 0 would land at -0.25 and is clamped
                // to 0.
                float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.f, float(half.rows - 1));
                int iy0 = int(fy), iy1 = std::min(iy0 + 1, half.rows - 1);
                float ty = fy - iy0;
                const auto* r0 = half.ptr<cv::Vec3f>(iy0);
                const auto* r1 = half.ptr<cv::Vec3f>(iy1);
                for (int x = 0; x < w; ++x) {
                    float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.f, float(half.cols - 1));
                    int ix0 = int(fx), ix1 = std::min(ix0 + 1, half.cols - 1);
                    float tx = fx - ix0;
                    cv::Vec3f s = (r0[ix0] * (1 - tx) + r0[ix1] * tx) * (1 - ty) + (r1[ix0] * (1 - tx) + r1[ix1] * tx) * ty;
                    float ys = luminance(s[0], s[1], s[2]);
                    float yo = luminance(p[x].r, p[x].g, p[x].b);
                    // Without a positive luminance on both sides there is no usable ratio, so the
                    // pixel keeps its value.
                    if (ys <= 1e-9f || yo <= 0.f)
                        continue;
                    float k = yo / ys;
                    p[x] = {std::max(0.f, s[0] * k), std::max(0.f, s[1] * k), std::max(0.f, s[2] * k)};
                }
            }
        },
        cancel);
}

namespace {

// Base layer of log2 luminance by a guided filter solved at low resolution.
struct ToneBase {
    cv::Mat a, b; // base = a·L + b, low resolution
    cv::Mat L; // block means of log2 luminance, at that resolution
    float key = 0; // log-average luminance (log2)
    float sx = 1, sy = 1;
    std::vector<int> x0; // per full-size column: left grid column and weight
    std::vector<float> tx;

    // Call this once `a` and `sx` are set and before row(), which takes the image width from x0.
    // The tables are the same for all rows, so the worker threads share them read-only.
    void prepareColumns(int w)
    {
        x0.resize(w);
        tx.resize(w);
        for (int x = 0; x < w; ++x) {
            float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.f, float(a.cols - 1));
            x0[x] = std::min(int(fx), a.cols - 1);
            tx[x] = fx - x0[x];
        }
    }

    // Coefficients of one full-size row (bilinear from the grid): base = ar[x]·L + br[x].
    void row(int y, float* ar, float* br, float* ga, float* gb) const
    {
        float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.f, float(a.rows - 1));
        int y0 = int(fy), y1 = std::min(y0 + 1, a.rows - 1);
        float ty = fy - y0;
        const float *a0 = a.ptr<float>(y0), *a1 = a.ptr<float>(y1), *b0 = b.ptr<float>(y0), *b1 = b.ptr<float>(y1);
        // The grid rows are blended once per grid column, then each pixel needs one horizontal
        // step. `ga` and `gb` belong to the caller and hold a.cols + 1 values.
        for (int i = 0; i < a.cols; ++i) {
            ga[i] = a0[i] + (a1[i] - a0[i]) * ty;
            gb[i] = b0[i] + (b1[i] - b0[i]) * ty;
        }
        // The last column is repeated because x0 may be a.cols - 1, and the loop below reads
        // element i + 1 even when its weight is 0.
        ga[a.cols] = ga[a.cols - 1];
        gb[a.cols] = gb[a.cols - 1];
        const int w = int(x0.size());
        for (int x = 0; x < w; ++x) {
            int i = x0[x];
            float t = tx[x];
            ar[x] = ga[i] + (ga[i + 1] - ga[i]) * t;
            br[x] = gb[i] + (gb[i + 1] - gb[i]) * t;
        }
    }
};

constexpr float kLogFloor = 1e-7f;

// Fits base = a·L + b over windows of a small log-luminance image, with L acting as its own guide.
// The image must not be empty, since its longer side is a divisor; both callers test that first.
ToneBase makeToneBase(const ImageDataRGB& img)
{
    ToneBase t;
    const int w = img.width(), h = img.height();
    int side = std::max(w, h);
    // Brings the longer side down to about 320 cells and does not enlarge smaller images.
    // 6000×4000 becomes about 320×213, with blocks some 18 pixels wide, so every second pixel is
    // read.
    double s = std::min(1.0, 320.0 / side);
    cv::Size small(std::max(2, int(w * s)), std::max(2, int(h * s)));
    // Block means of log2 luminance, straight from the image; large blocks (a big image) are
    // sampled on every second row and column.
    cv::Mat L(small, CV_32F);
    const int step = std::min(w / small.width, h / small.height) >= 8 ? 2 : 1;
    parallelRows(
        small.height, [&](int j0, int j1) {
            for (int j = j0; j < j1; ++j) {
                // Each block ends where the next begins, so there are no gaps. The max gives a
                // block at least one row when the image has fewer rows than the two-cell minimum
                // of the grid.
                int ya = int(std::int64_t(j) * h / small.height), yb = std::max(ya + 1, int(std::int64_t(j + 1) * h / small.height));
                for (int i = 0; i < small.width; ++i) {
                    int xa = int(std::int64_t(i) * w / small.width), xb = std::max(xa + 1, int(std::int64_t(i + 1) * w / small.width));
                    double sum = 0;
                    int count = 0;
                    for (int y = ya; y < yb; y += step) {
                        const PixelRGBf* p = img.row(y);
                        for (int x = xa; x < xb; x += step, ++count)
                            sum += fastLog2Within5e3(std::max(luminance(p[x].r, p[x].g, p[x].b), kLogFloor));
                    }
                    L.at<float>(j, i) = float(sum / std::max(1, count));
                }
            }
        },
        nullptr, 1);
    t.key = float(cv::mean(L)[0]);
    int r = std::max(2, small.width / 24);
    double eps = 1.0; // (stops)²: edges of more than about one stop are kept
    cv::Mat meanI, meanII, varI, a, b;
    cv::boxFilter(L, meanI, CV_32F, cv::Size(2 * r + 1, 2 * r + 1));
    cv::boxFilter(L.mul(L), meanII, CV_32F, cv::Size(2 * r + 1, 2 * r + 1));
    varI = meanII - meanI.mul(meanI);
    // Where the variance is small `a` is near 0 and the base is the local mean; across a strong
    // edge it nears 1 and the base follows the pixel. A variance of 0.04 gives 0.04, a variance of
    // 4 gives 0.8.
    a = varI / (varI + eps);
    b = meanI - a.mul(meanI);
    // Each cell lies in many overlapping windows, so their coefficients are averaged; otherwise
    // the base would change abruptly from cell to cell.
    cv::boxFilter(a, t.a, CV_32F, cv::Size(2 * r + 1, 2 * r + 1));
    cv::boxFilter(b, t.b, CV_32F, cv::Size(2 * r + 1, 2 * r + 1));
    t.sx = float(small.width) / w;
    t.sy = float(small.height) / h;
    t.L = L;
    return t;
}

} // namespace

// Scales the base around the image's log-average by `compression` and what is left over by
// `detail`. With both at 1 the terms add up to L again and the image is practically unchanged.
void toneMapLocal(ImageDataRGB& img, float compression, float detail)
{
    if (img.isEmpty())
        return;
    ToneBase t = makeToneBase(img);
    const int w = img.width();
    t.prepareColumns(w);
    parallelRows(img.height(), [&](int y0, int y1) {
        std::vector<float> ar(w), br(w), ga(t.a.cols + 1), gb(t.a.cols + 1);
        for (int y = y0; y < y1; ++y) {
            t.row(y, ar.data(), br.data(), ga.data(), gb.data());
            PixelRGBf* p = img.row(y);
            for (int x = 0; x < w; ++x) {
                float Y = std::max(luminance(p[x].r, p[x].g, p[x].b), kLogFloor);
                float L = fastLog2Within5e3(Y);
                float base = ar[x] * L + br[x];
                // With key -4, base -1, L -0.5, compression 0.5 and detail 1 this is -4 + 1.5 +
                // 0.5 = -2, so the pixel is multiplied by 2^-1.5, about 0.35. One factor for the
                // three channels keeps their ratios.
                float Ln = t.key + (base - t.key) * compression + (L - base) * detail;
                float k = fastExp2Within1e4(Ln - L);
                p[x] = {p[x].r * k, p[x].g * k, p[x].b * k};
            }
        }
    });
}

namespace {

// Display curve of the default look on linear values: a toe that takes the darkest tones to
// black, linear mid-tones, and a shoulder that rolls highlights off into white.
float lookCurve(float v)
{
    v = std::max(v, 0.f);
    // The toe halves a value of 0.004 and barely touches mid-tones: 0.18 becomes 0.176.
    v = v * v / (v + 0.004f);
    constexpr float knee = 0.75f;
    // The shoulder meets the straight part at the knee with slope 1, so there is no visible kink,
    // and approaches 1 without passing it: 1.0 becomes about 0.91. The encoded result therefore
    // fits in 8 bits.
    if (v > knee)
        v = knee + (1.f - knee) * (1.f - std::exp(-(v - knee) / (1.f - knee)));
    return v;
}

// Takes its own copy because nth_element reorders the values, and the caller asks for several
// percentiles of one list. The rank is cut to a whole index: q = 0.995 of 1000 values picks index
// 994.
float percentileOf(std::vector<float> values, double q)
{
    if (values.empty())
        return 0.f;
    auto k = std::size_t(std::clamp(q, 0.0, 1.0) * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
    return values[k];
}

} // namespace

// Renders to 8-bit sRGB by mapping the base's range onto the display range in log2, then adding
// detail back. The source image is not modified.
cv::Mat renderDefaultLook(const ImageDataRGB& img)
{
    cv::Mat out(img.height(), img.width(), CV_8UC3);
    if (img.isEmpty())
        return out;
    ToneBase t = makeToneBase(img);
    const int w = img.width();
    t.prepareColumns(w);
    // The base's robust black and white (0.5th and 99.5th percentiles) span the display's
    // range; the median moves part of the way towards mid grey.
    std::vector<float> base;
    base.reserve(t.L.total());
    for (int y = 0; y < t.L.rows; ++y)
        for (int x = 0; x < t.L.cols; ++x)
            base.push_back(t.a.at<float>(y, x) * t.L.at<float>(y, x) + t.b.at<float>(y, x));
    const float black = percentileOf(base, 0.005), median = percentileOf(base, 0.5), white = percentileOf(base, 0.995);
    constexpr float kRange = 8.5f; // stops from the black to the white on screen
    constexpr float kWhiteOut = 0.f; // log2 of the white before the shoulder
    constexpr float kMidGrey = -2.474f; // log2(0.18)
    // A scene of less range is stretched a little towards it, never more than 1.4×.
    const float c = std::min(1.4f, kRange / std::max(white - black, 1e-3f));
    // Between the black and the white the base's place u (0..1) goes through a power that
    // takes the median half way to mid grey; the ends stay where they are.
    const float span = (white - black) * c;
    // Example for this and the next lines: black -10, median -7 and white -2 give c = 1.0625, span
    // = 8.5 and blackOut = -8.5. The median sits at um = 0.375, mid grey at ut = 0.71, and the
    // power g comes to about 0.68.
    const float blackOut = kWhiteOut - span;
    // Holding um and ut to 0.05..0.95 keeps both logarithms away from 0 and infinity, so the ratio
    // in g stays finite.
    const float um = std::clamp((median - black) * c / std::max(span, 1e-3f), 0.05f, 0.95f);
    const float ut = std::clamp((kMidGrey - blackOut) / std::max(span, 1e-3f), 0.05f, 0.95f);
    const float g = std::clamp(1.f + 0.5f * (std::log(ut) / std::log(um) - 1.f), 0.6f, 1.6f);
    // The curve and the sRGB encoding in one table over log2 of the display value.
    constexpr int kTable = 8192;
    constexpr float kLogLo = -16.f, kLogHi = 4.f;
    // Built once, on the first call, and shared by later ones. It has kTable + 1 entries so that
    // index kTable is valid; a stop covers about 410 entries.
    static const std::vector<std::uint8_t> encode = [] {
        std::vector<std::uint8_t> e(kTable + 1);
        for (int i = 0; i <= kTable; ++i) {
            float v = std::exp2(kLogLo + (kLogHi - kLogLo) * float(i) / kTable);
            e[i] = std::uint8_t(std::lround(linearToSrgb(lookCurve(v)) * 255.f));
        }
        return e;
    }();
    const float toIndex = kTable / (kLogHi - kLogLo);
    parallelRows(img.height(), [&](int y0, int y1) {
        std::vector<float> ar(w), br(w), ga(t.a.cols + 1), gb(t.a.cols + 1);
        for (int y = y0; y < y1; ++y) {
            t.row(y, ar.data(), br.data(), ga.data(), gb.data());
            const PixelRGBf* p = img.row(y);
            std::uint8_t* o = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < w; ++x) {
                float Y = std::max(luminance(p[x].r, p[x].g, p[x].b), kLogFloor);
                float L = fastLog2Within5e3(Y);
                float b = ar[x] * L + br[x];
                float u = (b - black) * c / std::max(span, 1e-3f);
                // The power applies strictly inside the range, where the logarithm exists. It
                // leaves 0 and 1 in place, so bases beyond the black or the white continue in a
                // straight line without a jump.
                if (u > 0.f && u < 1.f)
                    u = fastExp2Within1e4(g * fastLog2Within5e3(u));
                float nb = blackOut + u * span;
                // The detail L - b comes back with 10 % more contrast. The shift is the same for
                // the three channels, which is one common gain before the curve.
                float shift = nb + (L - b) * 1.1f - L;
                float cv[3] = {p[x].r, p[x].g, p[x].b};
                for (int i = 0; i < 3; ++i) {
                    float lv = fastLog2Within5e3(std::max(cv[i], kLogFloor)) + shift;
                    // Values beyond the table's -16 to 4 stops are clamped to its first or last
                    // entry.
                    int k = int((lv - kLogLo) * toIndex);
                    o[3 * x + i] = encode[std::size_t(std::clamp(k, 0, kTable))];
                }
            }
        }
    });
    return out;
}

} // namespace kord::hdr
