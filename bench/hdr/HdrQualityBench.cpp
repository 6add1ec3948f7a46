// hdr-quality: merge error against each bracket set's truth.exr, ours and OpenCV's Debevec
// (calibrated response) in the same run.
//
// usage: hdr-quality [SET_DIR...]   (default: the shared bracket sets)
//        hdr-quality --measure SET_DIR MERGED.exr   (another tool's merge, any scale)
// Each SET_DIR holds frame*_ev*.jpg or .tif (the JPEGs when both), truth.exr and
// manifest.json (margin_px, the frames' exposure_time_exif, inverse_response_8bit). Sets named
// *handheld* are aligned, *ghost* ones aligned and deghosted (reference = middle frame,
// amount 1); OpenCV gets AlignMTB for the same sets. "oracle" is our pipeline with the
// manifest's true inverse response.
//
// Luminance error: mean |Δ log2 Y| after the median offset, over truth Y in [1e-4, ceiling).
// Chroma error (stops): mean of (|Δ log2(R/G)| + |Δ log2(B/G)|) / 2 over recoverable pixels
// (truth unclipped in the darkest frame, above 2^-10 of clip in the brightest), no rescaling.
// Then the 1st and 99th percentiles of the default look's luminance for ours and the truth.
// Ghost sets also print both errors inside ghost_mask.png and the pixels there more than a
// stop darker than the darker of the reference (middle) bracket and the truth.

#include "engine/hdr/BracketReader.h"
#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRMerge.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Scores merged pictures against a known truth and prints a table with rows per bracket set.
// loadSet collects frames, exposures and options from a directory's file names and manifest; three
// merge functions then build linear pictures from the same set, and measure compares each with the
// truth. An empty matrix stands for a failed or impossible step throughout, and measure turns it
// into NaN, so one missing result does not stop the others. The order of files, evs and times must
// agree, because they are matched by index.
struct Set {
    std::string name;
    std::vector<std::string> files; // ordered by EV in the name
    std::vector<double> evs, times;
    // Width in pixels of the border left out of all measurements.
    int margin = 0;
    bool align = false, deghost = false;
    // Path of the ghost mask, empty when the set has none.
    std::string mask;
    std::vector<float> inverse; // the true inverse response, 256 codes
};

// Fills s from the directory and returns false when there are fewer than two frames or no
// truth.exr. Manifest values that are missing leave their defaults or fall back to values derived
// from the names. s should be freshly constructed, since entries are appended.
bool loadSet(const fs::path& dir, Set& s)
{
    s.name = dir.filename().string();
    std::vector<std::pair<double, std::string>> found;
    // The captured group is the exposure with its sign, so "frame0_ev-2.0.jpg" gives -2.0.
    std::regex frameName(R"(frame\d+_ev([-+0-9.]+)\.(jpg|tif))");
    for (const auto& e : fs::directory_iterator(dir)) {
        std::smatch m;
        std::string f = e.path().filename().string();
        if (std::regex_match(f, m, frameName))
            found.emplace_back(std::stod(m[1]), e.path().string());
    }
    // One format per set: the JPEGs when there are both.
    bool anyJpeg = std::any_of(found.begin(), found.end(), [](const auto& f) { return f.second.ends_with(".jpg"); });
    // With at least one JPEG present, everything else is dropped. With none, both sides of the
    // comparison are false and all TIFFs stay. Keeping both formats would put every exposure in
    // the list twice.
    std::erase_if(found, [&](const auto& f) { return anyJpeg != f.second.ends_with(".jpg"); });
    // Pairs sort by exposure first, so the darkest frame leads and index size / 2 is the middle
    // one.
    std::sort(found.begin(), found.end());
    for (auto& [ev, f] : found) {
        s.evs.push_back(ev);
        s.files.push_back(f);
    }
    std::ifstream in(dir / "manifest.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str();
    std::smatch m;
    if (std::regex_search(json, m, std::regex(R"("margin_px":\s*(\d+))")))
        s.margin = std::stoi(m[1]);
    std::regex timeRe(R"("exposure_time_exif":\s*([0-9.eE+-]+))");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), timeRe); it != std::sregex_iterator(); ++it)
        s.times.push_back(std::stod((*it)[1]));
    // If the manifest does not give one time per frame, times come from the names, with EV 0 taken
    // as 1/60 s: EV +2 becomes 4/60 s. Only ratios between the times matter for the errors, as
    // measure removes overall scale.
    if (s.times.size() != s.files.size()) {
        s.times.clear();
        for (double ev : s.evs)
            s.times.push_back(std::exp2(ev) / 60.0);
    }
    // The manifest may list frames in any order. Longer times belong to higher EVs, so sorting
    // lines them up with the files.
    std::sort(s.times.begin(), s.times.end());
    if (std::regex_search(json, m, std::regex(R"("inverse_response_8bit":\s*\[([^\]]*)\])"))) {
        std::stringstream list(m[1].str());
        std::string item;
        while (std::getline(list, item, ','))
            s.inverse.push_back(std::stof(item));
        // The table is looked up by 8-bit code, so a list of another length is discarded, and
        // mergeOracle then skips the set.
        if (s.inverse.size() != 256)
            s.inverse.clear();
    }
    s.align = s.name.find("handheld") != std::string::npos || s.name.find("ghost") != std::string::npos;
    s.deghost = s.name.find("ghost") != std::string::npos;
    if (fs::exists(dir / "ghost_mask.png"))
        s.mask = (dir / "ghost_mask.png").string();
    return s.files.size() >= 2 && fs::exists(dir / "truth.exr");
}

// Reads any picture the bracket reader accepts as three float channels, or returns an empty
// matrix. Float files keep their scale, and integer codes are divided by the largest code to give
// 0 to 1. No camera curve is undone, so only float files come out linear if they were stored so.
cv::Mat readFloat(const std::string& path)
{
    kord::hdr::BracketFrame f;
    if (!kord::hdr::readBracket(path, {}, f).ok())
        return {};
    cv::Mat out;
    f.pixels.convertTo(out, CV_32FC3, f.pixels.depth() == CV_32F ? 1.0 : 1.0 / f.maxCode());
    return out;
}

// Gives the 8-bit codes that OpenCV's calibration works on. Dividing by 257 maps 16-bit codes onto
// them exactly at the ends, since 65535 / 257 = 255. Float pictures have no codes and are refused.
cv::Mat readCodes8(const std::string& path)
{
    kord::hdr::BracketFrame f;
    if (!kord::hdr::readBracket(path, {}, f).ok() || f.pixels.depth() == CV_32F)
        return {};
    cv::Mat out;
    f.pixels.convertTo(out, CV_8UC3, f.pixels.depth() == CV_8U ? 1.0 : 1.0 / 257.0);
    return out;
}

// 1st and 99th percentile of the default look's luminance (0..255).
std::pair<int, int> lookPercentiles(const cv::Mat& linear)
{
    // -1 marks a missing picture, which cannot be confused with a real level from 0 to 255.
    if (linear.empty())
        return {-1, -1};
    auto img = kord::ImageDataRGB::create(linear.cols, linear.rows);
    if (!img)
        return {-1, -1};
    // The temporary matrix is only a header over the image's memory. Size and type match, so
    // copyTo writes into that memory and does not allocate its own.
    linear.copyTo(cv::Mat(linear.rows, linear.cols, CV_32FC3, img->data()));
    cv::Mat look = kord::hdr::renderDefaultLook(*img), grey;
    cv::cvtColor(look, grey, cv::COLOR_RGB2GRAY);
    int hist[256] = {};
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            ++hist[grey.at<std::uint8_t>(y, x)];
    // Finds the lowest level at which the running pixel count reaches the share q. With 1000
    // pixels and q = 0.01 it is the level of the tenth darkest pixel.
    auto at = [&](double q) {
        double target = q * grey.total(), acc = 0;
        for (int i = 0; i < 256; ++i)
            if ((acc += hist[i]) >= target)
                return i;
        return 255;
    };
    return {at(0.01), at(0.99)};
}

// Luminance of linear RGB with the Rec. 709 weights, which add up to 1, so a grey pixel keeps its
// value. The channels must be in red, green, blue order.
double lum(const cv::Vec3f& v) { return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; }

// NaN means that nothing could be measured, which keeps it apart from a perfect score of 0.
struct Errors {
    double luminance = NAN, chroma = NAN;
};

// `region`: CV_8U, non-zero where pixels count (empty: all inside the margin).
Errors measure(const cv::Mat& img, const cv::Mat& truth, const Set& s, const cv::Mat& region = {})
{
    Errors e;
    // Sizes must match exactly, because pixels are compared by position without any resampling.
    if (img.empty() || img.size() != truth.size())
        return e;
    const double lo = *std::min_element(s.evs.begin(), s.evs.end());
    const double hi = *std::max_element(s.evs.begin(), s.evs.end());
    const double ceiling = 0.9 * std::exp2(-lo); // every bracket clipped above
    // On the truth's scale a frame with exposure EV clips at 2^-EV. For a set from -2 to +2 the
    // darkest frame clips at 4, which puts the luminance ceiling at 3.6, and the floor is 2^-12,
    // ten stops below the brightest frame's clip.
    const double darkestClip = std::exp2(-lo), brightestFloor = std::exp2(-10.0 - hi);
    std::vector<double> d;
    double chroma = 0;
    std::size_t nc = 0;
    for (int y = s.margin; y < img.rows - s.margin; ++y)
        for (int x = s.margin; x < img.cols - s.margin; ++x) {
            if (!region.empty() && !region.at<std::uint8_t>(y, x))
                continue;
            const auto& a = img.at<cv::Vec3f>(y, x);
            const auto& t = truth.at<cv::Vec3f>(y, x);
            double ya = lum(a), yt = lum(t);
            // The lower limit on the merged value keeps the logarithm finite for zero or negative
            // results, which then count as very large errors.
            if (yt >= 1e-4 && yt < ceiling)
                d.push_back(std::log2(std::max(ya, 1e-9)) - std::log2(yt));
            float tmax = std::max({t[0], t[1], t[2]}), tmin = std::min({t[0], t[1], t[2]});
            // Each channel of the truth is above a positive floor here, so the ratios and
            // logarithms of t below are finite.
            if (tmax < darkestClip && tmin > brightestFloor) {
                double ar = std::max(a[0], 1e-9f), ag = std::max(a[1], 1e-9f), ab = std::max(a[2], 1e-9f);
                // Ratios to green cancel any common scale, so no offset is needed. A merged pixel
                // (2, 1, 1) where the truth is grey gives rg = 1 and bg = 0, a chroma error of
                // half a stop.
                double rg = std::log2(ar / ag) - std::log2(double(t[0]) / t[1]);
                double bg = std::log2(ab / ag) - std::log2(double(t[2]) / t[1]);
                chroma += (std::abs(rg) + std::abs(bg)) / 2;
                ++nc;
            }
        }
    if (!d.empty()) {
        std::vector<double> sorted = d;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        // The median difference is the overall scale between the two pictures. A merge exactly
        // twice as bright has a difference of 1 everywhere, the offset is 1 and the error 0. This
        // is what lets results on another scale be compared.
        double offset = sorted[sorted.size() / 2], sum = 0;
        for (double v : d)
            sum += std::abs(v - offset);
        e.luminance = sum / double(d.size());
    }
    if (nc)
        e.chroma = chroma / double(nc);
    return e;
}

// Runs the full pipeline from file paths, so ms includes reading the files. Returns an empty
// matrix on failure, and hands out the linear middle frame when the caller asks for it and there
// is one.
cv::Mat mergeOurs(const Set& s, double& ms, cv::Mat* middleOut = nullptr)
{
    kord::HDRSettings settings;
    settings.colorDenoise = false;
    settings.alignment = s.align;
    settings.ghostReduction = s.deghost;
    settings.ghostRefIdx = int(s.files.size()) / 2;
    settings.ghostAmount = 1;
    auto t0 = std::chrono::steady_clock::now();
    kord::Status status;
    auto [image, middle] = kord::mergeHDR(s.files, settings, kord::SizeZero, {}, nullptr, &status);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!image) {
        std::fprintf(stderr, "hdr-quality: %s: %s\n", s.name.c_str(), status.message().c_str());
        return {};
    }
    // The matrix built here only points at the frame's pixels, so clone makes a copy that outlives
    // the local image. The return value is cloned for the same reason.
    if (middleOut && middle)
        *middleOut = cv::Mat(middle->height(), middle->width(), CV_32FC3, middle->data()).clone();
    const auto& d = *image->imageData();
    return cv::Mat(d.height(), d.width(), CV_32FC3, const_cast<kord::PixelRGBf*>(d.data())).clone();
}

// Our pipeline with the set's true inverse response in place of the recovered one.
cv::Mat mergeOracle(const Set& s)
{
    using namespace kord::hdr;
    if (s.inverse.empty())
        return {};
    std::vector<BracketFrame> frames(s.files.size());
    // Float frames are refused because the inverse response is a table indexed by integer codes.
    for (std::size_t i = 0; i < s.files.size(); ++i)
        if (!readBracket(s.files[i], {}, frames[i]).ok() || frames[i].pixels.depth() == CV_32F)
            return {};
    // Has to come before mid and rel, which both refer to positions in the sorted list.
    assignEVsAndSort(frames);
    const int n = int(frames.size()), mid = n / 2, levels = frames[0].levels();
    std::vector<float> rel(n);
    // Exposure relative to the middle frame, which gets 1. In these frames a larger ev means less
    // light, so one that lies 2 above the middle gets 2^-2 = 1/4.
    for (int i = 0; i < n; ++i)
        rel[i] = std::exp2(frames[mid].ev - frames[i].ev);
    CameraResponse r;
    r.levels = levels;
    r.inverse[0].resize(levels);
    for (int z = 0; z < levels; ++z) {
        // Stretches the 256 entries over the frames' code range by linear interpolation. With
        // 65536 levels, code 300 falls at 1.167 and mixes entries 1 and 2. Capping z0 at 254 keeps
        // z0 + 1 inside the table, and the last code gets t = 1 and so entry 255.
        double pos = levels == 256 ? z : z * 255.0 / (levels - 1);
        int z0 = std::min(int(pos), 254);
        double t = pos - z0;
        r.inverse[0][z] = float(s.inverse[z0] * (1 - t) + s.inverse[z0 + 1] * t);
    }
    r.inverse[1] = r.inverse[2] = r.inverse[0];
    // Frames are warped before merging, as mergeFrames combines them by pixel position.
    if (s.align) {
        auto transforms = estimateAlignment(frames, r, rel, mid, nullptr);
        for (int i = 0; i < n; ++i)
            warpFrame(frames[i], transforms[i]);
    }
    MergeOptions options;
    options.ghostReduction = s.deghost;
    options.ghostRefIdx = mid;
    options.ghostAmount = 1;
    kord::ImageDataRGBPtr out;
    if (!mergeFrames(frames, r, rel, options, out, nullptr))
        return {};
    return cv::Mat(out->height(), out->width(), CV_32FC3, out->data()).clone();
}

// The peer result: align, recover the response, merge. It needs one entry in s.times per file, in
// the same order.
cv::Mat mergeOpenCV(const Set& s, double& ms)
{
    std::vector<cv::Mat> images;
    for (const auto& f : s.files) {
        cv::Mat m = readCodes8(f);
        if (m.empty())
            return {};
        images.push_back(m);
    }
    // The clock starts after the files are read, so ms covers alignment, calibration and merging
    // only.
    auto t0 = std::chrono::steady_clock::now();
    if (s.align) {
        // Shifts against the middle frame, kept at full size (process() crops).
        auto mtb = cv::createAlignMTB();
        const cv::Mat& pivot = images[images.size() / 2];
        cv::Mat greyPivot, grey;
        cv::cvtColor(pivot, greyPivot, cv::COLOR_RGB2GRAY);
        for (auto& m : images) {
            // pivot refers to an element of the list being changed, so it is skipped by address
            // and stays the fixed reference for all the other shifts.
            if (&m == &pivot)
                continue;
            cv::cvtColor(m, grey, cv::COLOR_RGB2GRAY);
            cv::Mat shifted;
            mtb->shiftMat(m, shifted, mtb->calculateShift(greyPivot, grey));
            m = shifted;
        }
    }
    std::vector<float> times(s.times.begin(), s.times.end());
    cv::Mat response, hdr;
    cv::createCalibrateDebevec()->process(images, response, times);
    cv::createMergeDebevec()->process(images, hdr, times, response);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // A single NaN would spread through the sums in measure. As 0 it counts as one very dark
    // pixel.
    cv::patchNaNs(hdr, 0);
    return hdr; // RGB in, RGB out
}

// Pixels of the region more than a stop darker than the darker of the reference bracket
// (linear, on the merge's scale) and the truth.
std::size_t darkPixels(const cv::Mat& img, const cv::Mat& ref, const cv::Mat& truth, const cv::Mat& region, const Set& s)
{
    std::size_t dark = 0;
    for (int y = s.margin; y < img.rows - s.margin; ++y)
        for (int x = s.margin; x < img.cols - s.margin; ++x)
            if (region.at<std::uint8_t>(y, x)) {
                // Taking the darker of the two means a pixel is not counted merely because the
                // moving object was dark in the reference. With 0.2 in the reference and 0.5 in
                // the truth, only results below 0.1 count. No offset is removed, so all three
                // pictures must share one scale.
                double floor = std::min(lum(ref.at<cv::Vec3f>(y, x)), lum(truth.at<cv::Vec3f>(y, x)));
                dark += lum(img.at<cv::Vec3f>(y, x)) < 0.5 * floor;
            }
    return dark;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--measure") {
        // Another tool's merge (any scale) against a set's truth.
        Set s;
        cv::Mat truth = readFloat((fs::path(argv[2]) / "truth.exr").string()), other = readFloat(argv[3]);
        // loadSet is needed here as well, for the exposures and margin that measure uses. The size
        // test comes before measuring, so a mismatch gives an error and not a row of NaN.
        if (!loadSet(argv[2], s) || truth.empty() || other.size() != truth.size()) {
            std::fprintf(stderr, "hdr-quality: cannot measure %s against %s\n", argv[3], argv[2]);
            return 1;
        }
        Errors e = measure(other, truth, s);
        std::printf("%-26s %-9s %8.4f %8.4f\n", s.name.c_str(), fs::path(argv[3]).stem().string().c_str(), e.luminance,
            e.chroma);
        return 0;
    }
    std::vector<fs::path> dirs;
    for (int i = 1; i < argc; ++i)
        dirs.emplace_back(argv[i]);
    if (dirs.empty()) {
        // The environment variable replaces the default root of the test data. The default applies
        // only when no directories are given.
        const char* root = std::getenv("HELIANT_FIXTURES");
        fs::path base = fs::path(root ? root : "/work/shared/fixtures") / "brackets";
        if (fs::is_directory(base))
            for (const auto& e : fs::directory_iterator(base))
                if (e.is_directory())
                    dirs.push_back(e.path());
        // Directory iteration has no fixed order, so sorting keeps the table's rows comparable
        // between runs.
        std::sort(dirs.begin(), dirs.end());
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: hdr-quality [SET_DIR...]\n");
        return 2;
    }
    std::printf("%-26s %-9s %8s %8s %9s\n", "set", "tool", "lum", "chroma", "ms");
    // Counts sets that cannot be loaded. They are reported and skipped so the remaining sets still
    // run, and the exit code becomes 1. A merge that returns nothing shows as nan in its row.
    int failures = 0;
    for (const auto& dir : dirs) {
        Set s;
        if (!loadSet(dir, s)) {
            std::fprintf(stderr, "hdr-quality: %s: not a bracket set with truth.exr\n", dir.string().c_str());
            ++failures;
            continue;
        }
        cv::Mat truth = readFloat((dir / "truth.exr").string());
        if (truth.empty()) {
            std::fprintf(stderr, "hdr-quality: %s: cannot read truth.exr\n", s.name.c_str());
            ++failures;
            continue;
        }
        double msOurs = 0, msCv = 0;
        cv::Mat middle;
        cv::Mat ours = mergeOurs(s, msOurs, &middle);
        cv::Mat peer = mergeOpenCV(s, msCv);
        cv::Mat oracle = mergeOracle(s);
        Errors eo = measure(ours, truth, s), ec = measure(peer, truth, s), er = measure(oracle, truth, s);
        std::printf("%-26s %-9s %8.4f %8.4f %9.1f\n", s.name.c_str(), "ours", eo.luminance, eo.chroma, msOurs);
        std::printf("%-26s %-9s %8.4f %8.4f %9.1f\n", s.name.c_str(), "opencv", ec.luminance, ec.chroma, msCv);
        // The oracle has no row when the set lacks a full inverse response or its frames cannot be
        // used with one.
        if (!oracle.empty())
            std::printf("%-26s %-9s %8.4f %8.4f\n", s.name.c_str(), "oracle", er.luminance, er.chroma);
        auto [o1, o99] = lookPercentiles(ours);
        auto [t1, t99] = lookPercentiles(truth);
        std::printf("%-26s look p1/p99 (of 255): ours %d/%d, truth %d/%d\n", s.name.c_str(), o1, o99, t1, t99);
        if (!s.mask.empty() && !ours.empty()) {
            cv::Mat m = readFloat(s.mask);
            // A mask of another size cannot be matched to the pixels, so the ghost rows are left
            // out.
            if (m.size() == truth.size()) {
                cv::Mat grey, region;
                cv::cvtColor(m, grey, cv::COLOR_RGB2GRAY);
                // readFloat scales an integer mask to 0 to 1, so 0.5 is the midpoint. The
                // comparison yields a CV_8U matrix of 0 and 255, the form measure and darkPixels
                // expect.
                region = grey > 0.5f;
                Errors gi = measure(ours, truth, s, region), gc = measure(peer, truth, s, region);
                // The dark pixel count is also printed as 0 when the middle frame is absent or
                // differs in size from the truth.
                std::printf("%-26s %-9s %8.4f %8.4f  in ghost mask (%d px); >1 stop darker than reference and truth: %zu px\n",
                    s.name.c_str(), "ours", gi.luminance, gi.chroma, cv::countNonZero(region),
                    middle.size() == truth.size() ? darkPixels(ours, middle, truth, region, s) : std::size_t(0));
                std::printf("%-26s %-9s %8.4f %8.4f  in ghost mask\n", s.name.c_str(), "opencv", gc.luminance,
                    gc.chroma);
            }
        }
        // Pushes out the finished rows after each set, so progress is visible even when stdout is
        // a pipe or a file.
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
