/*
 * Loads named bracket sets from the shared fixtures directory, runs merges and measures how far a
 * result lies from a truth image. A test loads a Fixture and checks `valid` first, since a set
 * that can't be found comes back empty instead of failing. Its paths() feed the merge, the answer
 * becomes a float cv::Mat, and logLuminanceError compares that with the truth. The comparison
 * ignores one global scale, so a merge may settle on its own overall brightness.
 */
#pragma once

// Bracket fixtures for the merge tests: manifest, truth and error measures.

#include "common/TestSupport.h"
#include "engine/hdr/BracketReader.h"
#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRMerge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace hdrtest {

struct FixtureFrame {
    std::string path;
    double ev = 0;
    double exposureTime = 0;
    double dx = 0, dy = 0, rot = 0;
};

struct Fixture {
    std::string dir;
    std::vector<FixtureFrame> frames;
    int referenceIndex = 0;
    int margin = 0;
    double fNumber = 8, iso = 100;
    bool valid = false;

    // Truth luminance above which even the shortest bracket is clipped.
    double ceiling() const
    {
        // Starting from 0 keeps the result at 0.9 or more. With frames at -2, 0 and +2 the lowest
        // is -2, so the ceiling is 0.9 * 2^2 = 3.6.
        double lowest = 0;
        for (const auto& f : frames)
            lowest = std::min(lowest, f.ev);
        return 0.9 * std::exp2(-lowest);
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> p;
        for (const auto& f : frames)
            p.push_back(f.path);
        return p;
    }
};

inline Fixture loadFixture(const std::string& name)
{
    Fixture fx;
    QString root = heliant::test::sharedFixturesDir();
    if (root.isEmpty())
        return fx;
    fx.dir = (root + "/brackets/" + QString::fromStdString(name)).toStdString();
    QFile file(QString::fromStdString(fx.dir + "/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return fx;
    QJsonObject m = QJsonDocument::fromJson(file.readAll()).object();
    fx.referenceIndex = m.value("reference_index").toInt();
    fx.margin = m.value("margin_px").toInt();
    QJsonObject args = m.value("args").toObject();
    fx.fNumber = args.value("fnumber").toDouble(8);
    fx.iso = args.value("iso").toDouble(100);
    for (const auto& v : m.value("frames").toArray()) {
        QJsonObject o = v.toObject();
        FixtureFrame f;
        f.ev = o.value("ev").toDouble();
        f.exposureTime = o.value("exposure_time_exif").toDouble();
        QJsonArray s = o.value("shift_dx_dy_rot").toArray();
        f.dx = s.at(0).toDouble();
        f.dy = s.at(1).toDouble();
        f.rot = s.at(2).toDouble();
        QJsonObject files = o.value("files").toObject();
        QString file = files.contains("jpg") ? files.value("jpg").toString() : files.value("tif").toString();
        f.path = fx.dir + "/" + file.toStdString();
        fx.frames.push_back(f);
    }
    // A manifest that fails to parse gives an empty object, thus no frames and an invalid fixture.
    fx.valid = !fx.frames.empty();
    return fx;
}

inline cv::Mat readLinear(const std::string& path)
{
    kord::hdr::BracketFrame f;
    kord::hdr::BracketReadOptions options;
    if (!kord::hdr::readBracket(path, options, f).ok())
        return {};
    // Integer codes are divided by the largest one so they end at 1.0; float pixels keep their
    // values.
    if (f.pixels.depth() != CV_32F)
        f.pixels.convertTo(f.pixels, CV_32FC3, 1.0 / f.maxCode());
    return f.pixels;
}

// A merge with everything it answers.
struct MergeResult {
    kord::Image::Ptr image;
    kord::ImageDataRGBPtr middleBracket;
    kord::Status status;
};

inline MergeResult mergeWithStatus(const std::vector<std::string>& paths, const kord::HDRSettings& settings,
    const kord::_Size<int>& size, const kord::HDRPhaseFunction& phaseFn, const kord::InterruptionFlag* cancel)
{
    MergeResult r;
    std::tie(r.image, r.middleBracket) = kord::mergeHDR(paths, settings, size, phaseFn, cancel, &r.status);
    return r;
}

inline cv::Mat toMat(const kord::ImageDataRGB& img)
{
    // The Mat first only wraps the image's memory, with rows assumed tightly packed, and clone()
    // gives the result its own copy that outlives `img`. The const_cast serves the constructor's
    // signature; nothing is written through it.
    return cv::Mat(img.height(), img.width(), CV_32FC3, const_cast<kord::PixelRGBf*>(img.data())).clone();
}

struct LogError {
    double mean = 0; // mean |Δ log2 Y| after the best global scale
    double offset = 0; // that scale, log2
    std::size_t count = 0;
};

// Log-luminance error against the truth inside the margin (and `mask` when given), over
// pixels whose truth lies in [floor, ceiling) (above the ceiling every bracket is clipped).
inline LogError logLuminanceError(const cv::Mat& img, const cv::Mat& truth, int margin, const cv::Mat& mask = {},
    double floor = 1e-4, double ceiling = 1e30)
{
    std::vector<double> d;
    for (int y = margin; y < img.rows - margin; ++y)
        for (int x = margin; x < img.cols - margin; ++x) {
            if (!mask.empty() && mask.at<cv::Vec3f>(y, x)[0] < 0.5f)
                continue;
            const auto& a = img.at<cv::Vec3f>(y, x);
            const auto& t = truth.at<cv::Vec3f>(y, x);
            double ya = 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
            double yt = 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
            if (yt < floor || yt >= ceiling)
                continue;
            // The lower bound of 1e-9 keeps the logarithm finite for black or negative results.
            // `yt` needs none while `floor` is positive.
            d.push_back(std::log2(std::max(ya, 1e-9)) - std::log2(yt));
        }
    LogError e;
    e.count = d.size();
    // The mean stays 0 with no pixels, so a caller has to look at `count` before relying on a
    // small error.
    if (d.empty())
        return e;
    std::vector<double> sorted = d;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // The median makes the sum of absolute deviations smallest. For d = {1, 1, 4} it is 1 and the
    // mean error (0 + 0 + 3) / 3 = 1; an image exactly twice as bright as the truth gives offset 1
    // and mean 0.
    e.offset = sorted[sorted.size() / 2];
    for (double v : d)
        e.mean += std::abs(v - e.offset);
    e.mean /= double(d.size());
    return e;
}

} // namespace hdrtest
