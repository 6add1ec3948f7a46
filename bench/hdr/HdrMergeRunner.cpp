// hdr-merge: merges brackets with kord::make_HDR's pipeline, writes the linear result as
// OpenEXR and, when asked, the default look as an 8-bit JPEG; prints phases and times.

#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRMerge.h"

#include "engine/io/ImageWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Merges the listed exposures into one picture from the command line and reports how long each
// phase took. main reads the arguments into the settings, refuses incomplete ones before any work
// starts, runs the merge with a callback that times the phases, then writes the float result, the
// tone-mapped one, or both. Messages about failures go to stderr and timings to stdout. The exit
// code is 2 for wrong arguments, 1 when merging or writing fails, and 0 otherwise.
void usage()
{
    std::fprintf(stderr,
        "usage: hdr-merge [--align] [--deghost REF AMOUNT] [--ca] [--denoise] [--no-denoise]\n"
        "                 [-o OUT.exr] [--jpeg OUT.jpg] FILE...\n"
        "At least one of -o and --jpeg is needed. Colour denoise is off unless --denoise is given.\n");
}

const char* phaseTitle(kord::HDRMergingPhaseName p)
{
    // There is no default case, so a compiler can warn when a phase is added without a title. The
    // return after the switch covers values outside the enumeration.
    switch (p) {
    case kord::HDRPhaseLoadingImages: return "Loading Images...";
    case kord::HDRPhaseDetectingSceneType: return "Detecting Scene Type...";
    case kord::HDRPhaseDetectingSceneObjects: return "Detecting Scene Objects...";
    case kord::HDRPhaseImprovingDynamicRange: return "Improving Dynamic Range...";
    case kord::HDRPhaseEnhancingImageStructure: return "Enhancing Image Structure...";
    case kord::HDRPhaseImprovingColors: return "Improving Colors...";
    case kord::HDRPhaseFinalTouches: return "Final Touches to Make It Awesome...";
    case kord::HDRPhasePreparing: return "Preparing...";
    }
    return "Loading...";
}

// Accepts a string only if the whole of it is a number within ±1000000: "12x" and an empty string
// fail. strtol caps huge inputs at the limits of long, which the range test then rejects where
// long is wider than that range. out is left alone on failure.
bool parseInt(const char* s, int& out)
{
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < -1000000 || v > 1000000)
        return false;
    out = int(v);
    return true;
}

// Writes three-channel pixels whose sample format must agree with type. A quality of 0 leaves the
// writer's own default in place. On failure it prints the reason and returns false, so callers
// only need to choose the exit code.
bool writeImage(const std::string& path, int w, int h, kord::SampleType type, const void* data, int quality)
{
    kord::ImageWriteOptions options;
    if (quality > 0)
        options.quality = quality;
    const kord::Status status = kord::writeImageFile(path, kord::RasterView {w, h, 3, type, data}, options);
    if (!status.ok()) {
        std::fprintf(stderr, "hdr-merge: %s\n", status.message().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    kord::HDRSettings settings;
    // Set before the arguments are read, so that --denoise can turn it on. Options apply from left
    // to right, so the last of --denoise and --no-denoise wins.
    settings.colorDenoise = false;
    std::string exrPath, jpegPath;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--align") {
            settings.alignment = true;
        } else if (a == "--deghost") {
            // The count is tested first, so argv is not read past its end. Both values are
            // consumed here, which is why a negative number is not mistaken for an option.
            if (i + 2 >= argc || !parseInt(argv[i + 1], settings.ghostRefIdx) || !parseInt(argv[i + 2], settings.ghostAmount)) {
                std::fprintf(stderr, "hdr-merge: --deghost needs a reference index and an amount\n");
                return 2;
            }
            settings.ghostReduction = true;
            i += 2;
        } else if (a == "--ca") {
            settings.chromaticAberrationReduction = true;
        } else if (a == "--denoise") {
            settings.colorDenoise = true;
        } else if (a == "--no-denoise") {
            settings.colorDenoise = false;
        } else if (a == "-o" || a == "--jpeg") {
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            (a == "-o" ? exrPath : jpegPath) = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            // Anything else with a leading dash is refused and not taken as a file, so a misspelt
            // option cannot slip into the bracket.
            std::fprintf(stderr, "hdr-merge: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty() || (exrPath.empty() && jpegPath.empty())) {
        usage();
        return 2;
    }

    auto start = Clock::now();
    auto last = start;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    kord::HDRMergingPhaseName current = kord::HDRPhasePreparing;
    bool first = true;
    // The callback hears of a phase when it starts, so the time printed is that of the phase
    // before it. With calls at 0, 40 and 100 ms and a return at 130, the lines read 40, 60 and 30,
    // the last one printed after the merge. first suppresses a line for the placeholder phase.
    auto phaseFn = [&](kord::HDRMergingPhaseName p) {
        auto now = Clock::now();
        if (!first)
            std::printf("  %-40s %8.1f ms\n", phaseTitle(current), ms(now - last));
        first = false;
        current = p;
        last = now;
    };
    kord::Status status;
    auto [image, middle] = kord::mergeHDR(files, settings, kord::SizeZero, phaseFn, nullptr, &status);
    auto merged = Clock::now();
    // Runs before the result is checked, so a failed merge still shows the phase it ended in.
    if (!first)
        std::printf("  %-40s %8.1f ms\n", phaseTitle(current), ms(merged - last));
    if (!image) {
        std::fprintf(stderr, "hdr-merge: %s\n", status.message().c_str());
        return 1;
    }
    auto data = image->imageData();
    std::printf("merged %d×%d from %zu files in %.1f ms\n", data->width(), data->height(), files.size(), ms(merged - start));
    if (!exrPath.empty()) {
        auto t0 = Clock::now();
        // The linear floats are written without tone mapping. If this fails, the program ends
        // before the JPEG is tried.
        if (!writeImage(exrPath, data->width(), data->height(), kord::SampleType::Float, data->data(), 0))
            return 1;
        std::printf("  %-40s %8.1f ms\n", "write OpenEXR", ms(Clock::now() - t0));
    }
    if (!jpegPath.empty()) {
        auto t0 = Clock::now();
        // The look is computed from the merged data and not from the written file, so a JPEG can
        // be made without an EXR.
        cv::Mat look = kord::hdr::renderDefaultLook(*data);
        auto t1 = Clock::now();
        std::printf("  %-40s %8.1f ms\n", "tone mapping", ms(t1 - t0));
        if (!writeImage(jpegPath, look.cols, look.rows, kord::SampleType::UInt8, look.data, 92))
            return 1;
        std::printf("  %-40s %8.1f ms\n", "write JPEG", ms(Clock::now() - t1));
    }
    // Unlike the "merged" line, this total includes tone mapping and writing.
    std::printf("total %.1f ms\n", ms(Clock::now() - start));
    return 0;
}
