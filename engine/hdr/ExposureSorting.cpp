// Exposure values of brackets and their order: darkest (highest EV) first.

#include "engine/hdr/BracketReader.h"
#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRMerge.h"
#include "engine/hdr/HDRInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kord::hdr {

float exposureValue(const ExposureRecord& e)
{
    if (e.hasTime()) {
        float n = e.fNumber > 0.f ? e.fNumber : 1.f;
        float iso = e.iso > 0.f ? e.iso : 100.f;
        return std::log2(n * n / e.exposureTime) - std::log2(iso / 100.f);
    }
    if (e.hasBias)
        return -e.exposureBias;
    return kNaN;
}

namespace {

// Small linear grey image of a frame for exposure comparisons.
cv::Mat smallLinearGrey(const BracketFrame& f, cv::Mat& codeGrey)
{
    // Shares the frame's pixels when they are small enough already; they are only read from here
    // on.
    cv::Mat small = f.pixels;
    int side = std::max(f.width(), f.height());
    if (side > 384) {
        double s = 384.0 / side;
        cv::resize(f.pixels, small, cv::Size(std::max(1, int(f.width() * s)), std::max(1, int(f.height() * s))), 0, 0,
            cv::INTER_AREA);
    }
    cv::Mat fl;
    small.convertTo(fl, CV_32FC3, 1.0 / f.maxCode());
    std::vector<cv::Mat> ch;
    cv::split(fl, ch);
    // The largest channel, before linearisation, stands for the pixel's code, so one channel near
    // clipping is enough to rule the pixel out even when its luminance is moderate.
    codeGrey = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    cv::Mat lin(fl.size(), CV_32FC1);
    for (int y = 0; y < fl.rows; ++y) {
        const auto* p = fl.ptr<cv::Vec3f>(y);
        float* o = lin.ptr<float>(y);
        for (int x = 0; x < fl.cols; ++x) {
            float v = 0.f;
            for (int c = 0; c < 3; ++c)
                v += (f.linear ? p[x][c] : srgbToLinear(p[x][c])) * colormath::kLumaWeights[c];
            o[x] = v;
        }
    }
    return lin;
}

} // namespace

// Takes the median of b / a over the pixels well exposed in both, so a moving object that covers a
// minor part of the picture hardly shifts the result. With too few such pixels it falls back to
// the ratio of the total brightnesses, and it answers NaN only without pixels or when a total is
// not positive.
float measuredExposureRatio(const BracketFrame& a, const BracketFrame& b)
{
    if (a.pixels.empty() || b.pixels.empty())
        return kNaN;
    cv::Mat ca, cb;
    cv::Mat la = smallLinearGrey(a, ca), lb = smallLinearGrey(b, cb);
    // Pixels are compared by position, so b's luminance and its code image must both take a's
    // size.
    if (la.size() != lb.size())
        cv::resize(lb, lb, la.size(), 0, 0, cv::INTER_AREA), cv::resize(cb, cb, la.size(), 0, 0, cv::INTER_AREA);
    std::vector<float> ratios;
    double sa = 0, sb = 0;
    for (int y = 0; y < la.rows; ++y) {
        for (int x = 0; x < la.cols; ++x) {
            float va = la.at<float>(y, x), vb = lb.at<float>(y, x);
            sa += va;
            sb += vb;
            float za = ca.at<float>(y, x), zb = cb.at<float>(y, x);
            if (za > 0.04f && za < 0.92f && zb > 0.04f && zb < 0.92f && va > 0.f)
                ratios.push_back(vb / va);
        }
    }
    // At least 0.5 % of the pixels must qualify, and never fewer than 16: a 384 × 256 image has
    // 98304 pixels and needs 491.
    if (ratios.size() >= std::max<std::size_t>(16, la.total() / 200)) {
        auto mid = ratios.begin() + ratios.size() / 2;
        std::nth_element(ratios.begin(), mid, ratios.end());
        return *mid;
    }
    return sa > 0 && sb > 0 ? float(sb / sa) : kNaN;
}

// Puts the whole set on one EV scale: values from the metadata where they can be compared, and the
// rest measured in pixels against a single anchor frame. Pixels are asked for only when some frame
// lacks a usable value, so a set with complete metadata costs no image reads.
void assignEVs(std::vector<BracketFrame>& frames, const std::function<bool(BracketFrame&)>& ensurePixels)
{
    bool anyTime = std::any_of(frames.begin(), frames.end(), [](const BracketFrame& f) { return f.exposure.hasTime(); });
    std::vector<bool> known(frames.size(), false);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& e = frames[i].exposure;
        // Once any frame has a time, a frame with only a bias counts as unknown: its -bias is
        // relative and cannot be ranked against absolute values such as 12.97.
        known[i] = anyTime ? e.hasTime() : e.hasBias;
        frames[i].ev = known[i] ? exposureValue(e) : kNaN;
    }
    // Biases alone that are all equal say nothing about a set that differs.
    if (!anyTime && frames.size() > 1) {
        bool allEqual = std::all_of(frames.begin(), frames.end(), [&](const BracketFrame& f) {
            return f.exposure.hasBias && f.exposure.exposureBias == frames[0].exposure.exposureBias;
        });
        if (allEqual)
            std::fill(known.begin(), known.end(), false);
    }
    if (std::all_of(known.begin(), known.end(), [](bool k) { return k; }))
        return;
    // Anchor: the first frame with exposure data, or the first frame with pixels at EV 0.
    int anchor = -1;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (known[i] && ensurePixels(frames[i])) {
            anchor = int(i);
            break;
        }
    if (anchor < 0) {
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (ensurePixels(frames[i])) {
                anchor = int(i);
                frames[i].ev = 0.f;
                known[i] = true;
                break;
            }
    }
    if (anchor < 0)
        return;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (known[i] || !ensurePixels(frames[i]))
            continue;
        float ratio = measuredExposureRatio(frames[anchor], frames[i]);
        // A frame four times as bright as an anchor at EV 12 gets 12 - log2(4) = 10. A NaN or zero
        // ratio fails the test and the frame takes the anchor's EV.
        frames[i].ev = ratio > 0.f ? frames[anchor].ev - std::log2(ratio) : frames[anchor].ev;
    }
}

void sortByEV(std::vector<BracketFrame>& frames)
{
    std::stable_sort(frames.begin(), frames.end(), [](const BracketFrame& a, const BracketFrame& b) {
        // Comparing NaN with > alone would break the strict weak ordering that stable_sort
        // requires; here two NaNs count as equal and come after every number.
        if (std::isnan(a.ev) || std::isnan(b.ev))
            return !std::isnan(a.ev) && std::isnan(b.ev);
        return a.ev > b.ev;
    });
}

void assignEVsAndSort(std::vector<BracketFrame>& frames)
{
    // These frames are in memory already, so the callback only reports whether pixels are there
    // and loads nothing.
    assignEVs(frames, [](BracketFrame& f) { return !f.pixels.empty(); });
    sortByEV(frames);
}

} // namespace kord::hdr

namespace kord {

// Exposure records are read in parallel, and pixels only for the frames that assignEVs has to
// measure. Paths without a readable record are kept: they follow the sorted ones in input order
// with a NaN value, so both result lists are as long as `paths`.
std::pair<std::vector<std::string>, std::vector<float>> getSortedPathsAndEVsFromPaths(const std::vector<std::string>& paths)
{
    using namespace hdr;
    std::vector<BracketFrame> frames(paths.size());
    std::vector<char> readable(paths.size(), 0); // not vector<bool>: written from several threads
    parallelRows(
        int(paths.size()), [&](int y0, int y1) {
            for (int i = y0; i < y1; ++i) {
                frames[i].path = paths[i];
                if (auto e = readExposureRecord(paths[i])) {
                    frames[i].exposure = *e;
                    readable[i] = 1;
                }
            }
        },
        nullptr, 1);
    std::vector<BracketFrame> good, bad;
    for (std::size_t i = 0; i < frames.size(); ++i)
        (readable[i] ? good : bad).push_back(std::move(frames[i]));
    assignEVs(good, [](BracketFrame& f) {
        if (!f.pixels.empty())
            return true;
        BracketReadOptions options;
        // Enough for the measurement, which reduces frames to a side of 384 anyway.
        options.maxSide = 512;
        options.fullQualityRaw = false;
        // readBracket resets the frame before it fills it, so path, exposure and EV are saved here
        // and put back whether or not the read works. Without this the anchor would lose the EV
        // that the other frames are measured from.
        std::string path = f.path;
        ExposureRecord e = f.exposure;
        float ev = f.ev;
        const bool ok = readBracket(path, options, f).ok(); // a failure is logged where it happens
        f.exposure = e;
        f.path = path;
        f.ev = ev;
        return ok;
    });
    sortByEV(good);
    std::pair<std::vector<std::string>, std::vector<float>> result;
    for (auto* list : {&good, &bad})
        for (auto& f : *list) {
            result.first.push_back(f.path);
            result.second.push_back(list == &bad ? hdr::kNaN : f.ev);
        }
    return result;
}

} // namespace kord
