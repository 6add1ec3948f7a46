// The file-level merge: read, order, recover the response, align, merge, finish.

#include "engine/hdr/BracketReader.h"
#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"
#include "engine/hdr/HDRMerge.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace kord {

namespace {

std::mutex g_runningMutex;
std::set<InterruptionFlag*> g_running;

struct RunningMerge {
    InterruptionFlag stop {false};
    const InterruptionFlag* external;

    explicit RunningMerge(const InterruptionFlag* ext) : external(ext)
    {
        std::lock_guard lock(g_runningMutex);
        g_running.insert(&stop);
    }
    ~RunningMerge()
    {
        std::lock_guard lock(g_runningMutex);
        g_running.erase(&stop);
    }
    bool cancelled()
    {
        if (isInterrupted(external))
            stop.store(true);
        return stop.load();
    }
};

std::string sizeText(const hdr::BracketFrame& f)
{
    return std::to_string(f.width()) + "×" + std::to_string(f.height());
}

HDRMergeOutcome failure(std::string message)
{
    HDRMergeOutcome out;
    out.error = std::move(message);
    return out;
}

HDRMergeOutcome cancelledOutcome()
{
    HDRMergeOutcome out;
    out.cancelled = true;
    out.error = "merge cancelled";
    return out;
}

} // namespace

void cancelAllHDRMerges()
{
    std::lock_guard lock(g_runningMutex);
    for (auto* flag : g_running)
        flag->store(true);
}

HDRMergeOutcome mergeHDR(const std::vector<std::string>& paths, const HDRSettings& settings, const _Size<int>& size,
    const HDRPhaseFunction& phaseFn, const InterruptionFlag* cancel)
{
    using namespace hdr;
    RunningMerge run(cancel);
    // Reports a phase; answers false when the merge was cancelled meanwhile.
    auto phase = [&](HDRMergingPhaseName p) {
        if (phaseFn)
            phaseFn(p);
        return !run.cancelled();
    };

    if (!phase(HDRPhasePreparing))
        return cancelledOutcome();
    if (paths.empty())
        return failure("no brackets to merge");
    const int n = int(paths.size());
    const bool sized = !size.isEmpty();

    if (!phase(HDRPhaseLoadingImages))
        return cancelledOutcome();
    BracketReadOptions options;
    options.maxSide = (sized && !settings.fullOpen) ? std::max(size.width, size.height) : 0;
    options.fullQualityRaw = settings.fullOpen || !sized;
    float whiteBalance[4];
    for (int i = 0; i < n; ++i) {
        const std::string& p = paths[(i + n / 2) % n];
        if (isRawPath(p)) {
            if (readRawWhiteBalance(p, whiteBalance))
                options.rawWhiteBalance = whiteBalance;
            break;
        }
    }
    std::vector<BracketFrame> frames(n);
    std::vector<std::string> errors(n);
    std::vector<char> ok(n, 0);
    parallelRows(n, [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i)
            ok[i] = readBracket(paths[i], options, frames[i], errors[i]) ? 1 : 0;
    }, &run.stop, 1);
    if (run.cancelled())
        return cancelledOutcome();
    for (int i = 0; i < n; ++i)
        if (!ok[i])
            return failure(errors[i].empty() ? "cannot read " + paths[i] : errors[i]);
    for (int i = 1; i < n; ++i)
        if (frames[i].pixels.size() != frames[0].pixels.size())
            return failure("brackets differ in size: " + paths[0] + " is " + sizeText(frames[0]) + ", " + paths[i]
                + " is " + sizeText(frames[i]));
    bool anyLinear = std::any_of(frames.begin(), frames.end(), [](const BracketFrame& f) { return f.linear; });
    bool allLinear = std::all_of(frames.begin(), frames.end(), [](const BracketFrame& f) { return f.linear; });
    if (anyLinear && !allLinear)
        return failure("brackets mix RAW or floating-point files with rendered ones");
    if (!anyLinear) {
        bool any16 = std::any_of(frames.begin(), frames.end(), [](const BracketFrame& f) { return f.pixels.depth() == CV_16U; });
        if (any16)
            for (auto& f : frames)
                if (f.pixels.depth() == CV_8U)
                    f.pixels.convertTo(f.pixels, CV_16UC3, 257.0);
    }

    if (!phase(HDRPhaseDetectingSceneType))
        return cancelledOutcome();
    assignEVsAndSort(frames);
    const int mid = n / 2;
    std::vector<float> rel(n);
    for (int i = 0; i < n; ++i) {
        float d = std::isfinite(frames[i].ev) && std::isfinite(frames[mid].ev) ? frames[mid].ev - frames[i].ev : 0.f;
        rel[i] = std::exp2(std::clamp(d, -30.f, 30.f));
    }
    CameraResponse response = anyLinear ? CameraResponse::linear(2)
        : n >= 3                       ? recoverResponse(frames, rel)
                                       : CameraResponse::srgb(frames[0].levels());
    if (run.cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseDetectingSceneObjects))
        return cancelledOutcome();
    if (settings.alignment && n > 1) {
        auto transforms = estimateAlignment(frames, response, rel, mid, &run.stop);
        if (run.cancelled())
            return cancelledOutcome();
        parallelRows(n, [&](int i0, int i1) {
            for (int i = i0; i < i1; ++i)
                warpFrame(frames[i], transforms[i]);
        }, &run.stop, 1);
    }
    if (settings.chromaticAberrationReduction) {
        LateralCA ca = estimateLateralCA(frames[mid]);
        parallelRows(n, [&](int i0, int i1) {
            for (int i = i0; i < i1; ++i)
                correctLateralCA(frames[i], ca);
        }, &run.stop, 1);
    }
    if (run.cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseImprovingDynamicRange))
        return cancelledOutcome();
    ImageDataRGBPtr merged;
    if (n == 1) {
        merged = linearizedFrame(frames[0], response, 1.f);
    } else {
        MergeOptions mo;
        mo.ghostReduction = settings.ghostReduction;
        mo.ghostRefIdx = (settings.ghostRefIdx >= 0 && settings.ghostRefIdx < n) ? settings.ghostRefIdx : mid;
        mo.ghostAmount = settings.ghostAmount;
        if (!mergeFrames(frames, response, rel, mo, merged, &run.stop))
            return run.cancelled() ? cancelledOutcome() : failure("not enough memory to merge the brackets");
    }
    if (!merged)
        return failure("not enough memory to merge the brackets");

    if (!phase(HDRPhaseEnhancingImageStructure))
        return cancelledOutcome();
    if (n == 1 && settings.singleImageToneMapping)
        toneMapLocal(*merged, 0.6f, 1.25f);
    ImageDataRGBPtr middle = linearizedFrame(frames[mid], response, 1.f);
    ImageMetadata metadata = frames[mid].metadata;
    frames.clear();
    if (run.cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseImprovingColors))
        return cancelledOutcome();
    if (settings.colorDenoise)
        reduceColorNoise(*merged, &run.stop);
    if (run.cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseFinalTouches))
        return cancelledOutcome();
    if (sized && (merged->width() > size.width || merged->height() > size.height)) {
        double s = std::min(double(size.width) / merged->width(), double(size.height) / merged->height());
        _Size<int> fit {std::max(1, int(std::lround(merged->width() * s))), std::max(1, int(std::lround(merged->height() * s)))};
        merged = merged->resize(fit);
        if (middle)
            middle = middle->resize(fit);
        if (!merged)
            return failure("not enough memory to resize the merged image");
    }
    metadata.exif.width = merged->width();
    metadata.exif.height = merged->height();
    metadata.exif.isHDR = n > 1;
    HDRMergeOutcome out;
    out.image = std::make_shared<Image>(merged, metadata);
    out.middleBracket = middle;
    return out;
}

std::pair<Image::Ptr, ImageDataRGBPtr> make_HDR(const std::vector<std::string>& paths, const HDRSettings& settings,
    const _Size<int>& size, const HDRPhaseFunction& phaseFn)
{
    HDRMergeOutcome out = mergeHDR(paths, settings, size, phaseFn, nullptr);
    if (!out.image)
        hdr::logHDRError(__FILE__, __LINE__, __func__, out.error);
    return {out.image, out.middleBracket};
}

} // namespace kord
