// The file-level merge: read, order, recover the response, align, merge, finish.

#include "engine/hdr/BracketReader.h"
#include "engine/hdr/HDRFrames.h"
#include "engine/hdr/HDRInternal.h"
#include "engine/hdr/HDRMerge.h"
#include "engine/io/ImageReader.h"
#include "engine/Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kord {

namespace {

// Float frames the reader may hold at once while the brackets are decoded.
constexpr double kReadBudgetBytes = double(1 << 30);

// Moved on by cancelAllHDRMerges(); each merge's token watches it from the merge's start.
std::atomic<std::uint64_t> g_mergeGeneration {0};

// The token every band loop and every read of one merge polls: the caller's token,
// ImageReader::cancelAll() and cancelAllHDRMerges(), each from the merge's start on.
InterruptionFlagPtr mergeToken(const CancelToken* cancel)
{
    // Each constructor takes one generation counter, so two tokens are chained: the inner one
    // joins the caller's token with the reader's counter, and the outer one adds the merge counter
    // and keeps the inner one as its parent.
    auto reads = std::make_shared<const CancelToken>(cancel, &ImageReader::instance().cancelGeneration());
    return std::make_shared<CancelToken>(std::move(reads), &g_mergeGeneration);
}

std::string sizeText(const hdr::BracketFrame& f)
{
    return std::to_string(f.width()) + "×" + std::to_string(f.height());
}

using Merged = std::pair<Image::Ptr, ImageDataRGBPtr>;

// First touch of large buffers costs about as much as decoding into them. The code frames and
// the float frames of the merged image and the middle bracket are made and touched here on
// every core; the reads then decode into the first, and the merge finds the second in the
// pixel pool.
void prepareBuffers(std::vector<hdr::BracketFrame>& frames, int w, int h, int bits, int floatFrames)
{
    // Preparation only saves time, so an unknown size or an unusual bit depth just skips it.
    // Depths of 9 to 16 bits share the 16-bit type.
    if (w <= 0 || h <= 0 || bits <= 0 || bits > 16 || !ImageDataRGB::isValidSize(w, h))
        return;
    const int type = bits <= 8 ? CV_8UC3 : CV_16UC3;
    std::vector<ImageDataRGBPtr> floats;
    try {
        for (auto& f : frames)
            f.pixels.create(h, w, type);
        for (int i = 0; i < floatFrames; ++i)
            if (auto d = ImageDataRGB::create(w, h, ImageDataColorProfileType::sRGB))
                floats.push_back(std::move(d));
    } catch (const cv::Exception&) {
        // A failed allocation gives back the frames already made and lets the merge go on without
        // prepared buffers.
        for (auto& f : frames)
            f.pixels.release();
        return;
    }
    const int nCodes = int(frames.size()), nFloats = int(floats.size());
    // All buffers are treated as one tall stack of rows, so the bands spread evenly over them.
    // With h = 4000, row 9000 of the stack is row 1000 of buffer 2.
    parallelRows(
        h * (nCodes + nFloats), [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                int buffer = r / h, y = r % h;
                if (buffer < nCodes)
                    std::memset(frames[buffer].pixels.ptr(y), 0, frames[buffer].pixels.step);
                else
                    std::memset(static_cast<void*>(floats[buffer - nCodes]->row(y)), 0, sizeof(PixelRGBf) * std::size_t(w));
            }
        },
        nullptr, 64);
}

} // namespace

void cancelAllHDRMerges()
{
    // Tokens compare against the counter from their own start, so raising it stops the merges now
    // running, while a merge started later is not affected.
    g_mergeGeneration.fetch_add(1);
}

// Runs the phases in order on shared state: `frames` holds the decoded brackets, `rel` their
// exposures relative to the middle one, and `response` turns codes into linear values. Each phase
// begins with a cancellation check, and every early return goes through `fail`, so the caller gets
// an empty pair and a status together.
Merged mergeHDR(const std::vector<std::string>& paths, const HDRSettings& settings, const _Size<int>& size,
    const HDRPhaseFunction& phaseFn, const InterruptionFlag* cancel, Status* status)
{
    using namespace hdr;
    const InterruptionFlagPtr stop = mergeToken(cancel);
    const CancelToken* token = stop.get();
    auto cancelled = [token] { return token->isCancelled(); };
    // No result; `failed` was logged where it was made.
    auto fail = [status](Status failed) {
        report(status, std::move(failed));
        return Merged {};
    };
    auto cancelledOutcome = [&] { return fail(Status::cancelled("merge cancelled")); };
    // Reports a phase; answers false when the merge was cancelled meanwhile.
    auto phase = [&](HDRMergingPhaseName p) {
        // The callback runs before the check, so a caller that cancels from inside it stops the
        // merge at that very phase.
        if (phaseFn)
            phaseFn(p);
        return !cancelled();
    };

    if (!phase(HDRPhasePreparing))
        return cancelledOutcome();
    if (paths.empty())
        return fail(KORD_FAIL(StatusCode::InvalidInput, "no brackets to merge"));
    const int n = int(paths.size());
    const bool sized = !size.isEmpty();

    if (!phase(HDRPhaseLoadingImages))
        return cancelledOutcome();
    BracketReadOptions options;
    // A limit of 0 means full size. The longer side of the request bounds the longer side of the
    // frames; the exact fit inside `size` is made at the end.
    options.maxSide = (sized && !settings.fullOpen) ? std::max(size.width, size.height) : 0;
    options.fullQualityRaw = settings.fullOpen || !sized;
    // Brackets are decoded in parallel, as many at once as their frames fit the budget:
    // rendered files are decoded straight into codes, RAW and float files through a float frame.
    auto firstMetadata = ImageReader::instance().readMetadata(paths[0]);
    const int storedW = firstMetadata ? std::max(0, firstMetadata->exif.width) : 0;
    const int storedH = firstMetadata ? std::max(0, firstMetadata->exif.height) : 0;
    double side = std::max(storedW, storedH);
    // Scale the reader is expected to apply, never above 1. A 6000×4000 file with maxSide 1200
    // gives 0.2.
    double fit = options.maxSide > 0 && side > options.maxSide ? options.maxSide / side : 1.0;
    const bool codes = firstMetadata && !firstMetadata->exif.isRaw && !firstMetadata->exif.isHDR;
    const double pixelBytes = !codes ? sizeof(PixelRGBf) : firstMetadata->exif.bitsPerSample <= 8 ? 3.0
                                                                                                  : 6.0;
    // The area shrinks with the square of the scale. A full 6000×4000 8-bit file takes 72 MB, so
    // 14 fit the budget; as float pixels it takes 288 MB and only 3 fit. Without metadata the
    // floor of 1 byte avoids a division by zero, and the count is then limited by n.
    double frameBytes = std::max(1.0, double(storedW) * storedH * fit * fit * pixelBytes);
    const int atOnce = std::clamp(int(kReadBudgetBytes / frameBytes), 1, n);
    std::vector<BracketFrame> frames(n);
    // Only unscaled rendered files are prepared, since only for them are the stored size and code
    // type known to be those of the decoded frame.
    if (fit == 1.0 && firstMetadata && !firstMetadata->exif.isRaw && !firstMetadata->exif.isHDR)
        prepareBuffers(frames, storedW, storedH, firstMetadata->exif.bitsPerSample, std::min(n, 2));
    std::vector<Status> read(n);
    std::atomic<int> next {0};
    parallelRows(
        atOnce, [&](int, int) {
            // Workers draw the next index from a shared counter, so a slow file holds up one
            // worker only. Each writes just its own slots of `frames` and `read`, which needs no
            // lock.
            for (int i = next++; i < n && !cancelled(); i = next++)
                read[i] = readBracket(paths[i], options, frames[i], stop);
        },
        token, 1);
    // This must come before the statuses are looked at: after a stop, some brackets were never
    // read and their status says nothing.
    if (cancelled())
        return cancelledOutcome();
    for (int i = 0; i < n; ++i)
        if (!read[i].ok())
            return fail(read[i]);
    // Later stages take width and height from one frame and index all the others with them, so a
    // single odd size has to end the merge here. The messages pair paths[i] with frames[i], which
    // holds only until the frames are sorted.
    for (int i = 1; i < n; ++i)
        if (frames[i].pixels.size() != frames[0].pixels.size())
            return fail(KORD_FAIL(StatusCode::InvalidInput, "brackets differ in size: %s is %s, %s is %s",
                paths[0].c_str(), sizeText(frames[0]).c_str(), paths[i].c_str(), sizeText(frames[i]).c_str()));
    bool anyLinear = std::any_of(frames.begin(), frames.end(), [](const BracketFrame& f) { return f.linear; });
    bool allLinear = std::all_of(frames.begin(), frames.end(), [](const BracketFrame& f) { return f.linear; });
    if (anyLinear && !allLinear)
        return fail(KORD_FAIL(StatusCode::InvalidInput, "brackets mix RAW or floating-point files with rendered ones"));
    if (!anyLinear) {
        // The merge picks one pixel type for the whole set, so 8-bit frames are widened when any
        // frame has 16 bits. The factor 257 maps 255 exactly to 65535.
        bool any16 = std::any_of(frames.begin(), frames.end(), [](const BracketFrame& f) { return f.pixels.depth() == CV_16U; });
        if (any16)
            for (auto& f : frames)
                if (f.pixels.depth() == CV_8U)
                    f.pixels.convertTo(f.pixels, CV_16UC3, 257.0);
    }

    if (!phase(HDRPhaseDetectingSceneType))
        return cancelledOutcome();
    assignEVsAndSort(frames);
    // With an even count this is the brighter of the two central brackets: index 2 of 4.
    const int mid = n / 2;
    std::vector<float> rel(n);
    for (int i = 0; i < n; ++i) {
        // EVs fall as exposure grows, so middle minus own gives stops of extra light: EVs 14, 12,
        // 10 become 0.25, 1, 4. A bracket without a finite EV counts as exposed like the middle
        // one.
        float d = std::isfinite(frames[i].ev) && std::isfinite(frames[mid].ev) ? frames[mid].ev - frames[i].ev : 0.f;
        // The clamp keeps the factor finite and above zero, because the merge divides by it.
        rel[i] = std::exp2(std::clamp(d, -30.f, 30.f));
    }
    // Linear files need no curve. Rendered sets recover one from the samples when there are at
    // least three brackets; with fewer, the sRGB curve is assumed.
    CameraResponse response = anyLinear ? CameraResponse::linear(2)
        : n >= 3                        ? recoverResponse(frames, rel)
                                        : CameraResponse::srgb(frames[0].levels());
    if (cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseDetectingSceneObjects))
        return cancelledOutcome();
    if (settings.alignment && n > 1) {
        auto transforms = estimateAlignment(frames, response, rel, mid, token);
        if (cancelled())
            return cancelledOutcome();
        for (int i = 0; i < n && !cancelled(); ++i)
            warpFrame(frames[i], transforms[i]); // each in parallel bands
        // Samples of aligned frames agree better: the curve is recovered again from them.
        if (response.recovered && !cancelled()) {
            // The second curve replaces the first only when its recovery succeeded, so a failed
            // attempt costs nothing but time.
            CameraResponse aligned = recoverResponse(frames, rel);
            if (aligned.recovered)
                response = std::move(aligned);
        }
    }
    if (settings.chromaticAberrationReduction) {
        // The shift is measured once, on the middle bracket, and the same correction is applied to
        // the whole set so that the frames stay consistent with each other.
        LateralCA ca = estimateLateralCA(frames[mid]);
        parallelRows(
            n, [&](int i0, int i1) {
                for (int i = i0; i < i1; ++i)
                    correctLateralCA(frames[i], ca);
            },
            token, 1);
    }
    if (cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseImprovingDynamicRange))
        return cancelledOutcome();
    ImageDataRGBPtr merged, middle;
    if (n == 1) {
        merged = linearizedFrame(frames[0], response, 1.f);
    } else {
        MergeOptions mo;
        mo.ghostReduction = settings.ghostReduction;
        // An index outside the set falls back to the middle bracket instead of being clamped to an
        // end.
        mo.ghostRefIdx = (settings.ghostRefIdx >= 0 && settings.ghostRefIdx < n) ? settings.ghostRefIdx : mid;
        mo.ghostAmount = settings.ghostAmount;
        // The merge answers false both when stopped and when a buffer could not be made; the token
        // tells the two apart.
        if (!mergeFrames(frames, response, rel, mo, merged, token, nullptr, mid, &middle))
            return cancelled() ? cancelledOutcome()
                               : fail(KORD_FAIL(StatusCode::OutOfMemory, "not enough memory to merge the brackets"));
    }
    if (!merged)
        return fail(KORD_FAIL(StatusCode::OutOfMemory, "not enough memory to merge the brackets"));

    if (!phase(HDRPhaseEnhancingImageStructure))
        return cancelledOutcome();
    if (n == 1 && settings.singleImageToneMapping)
        toneMapLocal(*merged, 0.6f, 1.25f);
    // A single bracket does not pass through mergeFrames, so its linear copy is made here. It must
    // happen before the frames are cleared, and it comes from the frame, so tone mapping of the
    // merged image does not reach it.
    if (!middle)
        middle = linearizedFrame(frames[mid], response, 1.f);
    ImageMetadata metadata = frames[mid].metadata;
    frames.clear();
    if (cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseImprovingColors))
        return cancelledOutcome();
    if (settings.colorDenoise)
        reduceColorNoise(*merged, token);
    if (cancelled())
        return cancelledOutcome();

    if (!phase(HDRPhaseFinalTouches))
        return cancelledOutcome();
    if (sized && (merged->width() > size.width || merged->height() > size.height)) {
        // The smaller ratio keeps the proportions: 6000×4000 into 1200×1200 gives a scale of 0.2
        // and 1200×800. Results already inside `size` are not enlarged, and no side drops below 1.
        double s = std::min(double(size.width) / merged->width(), double(size.height) / merged->height());
        _Size<int> fit {std::max(1, int(std::lround(merged->width() * s))), std::max(1, int(std::lround(merged->height() * s)))};
        merged = merged->resize(fit);
        if (middle)
            middle = middle->resize(fit);
        if (!merged)
            return fail(KORD_FAIL(StatusCode::OutOfMemory, "not enough memory to resize the merged image"));
    }
    // The metadata came from the middle file, so its size is replaced by that of the pixels
    // actually returned.
    metadata.exif.width = merged->width();
    metadata.exif.height = merged->height();
    metadata.exif.isHDR = n > 1;
    report(status, {});
    return {std::make_shared<Image>(merged, metadata), middle};
}

std::pair<Image::Ptr, ImageDataRGBPtr> make_HDR(const std::vector<std::string>& paths, const HDRSettings& settings,
    const _Size<int>& size, const HDRPhaseFunction& phaseFn)
{
    return mergeHDR(paths, settings, size, phaseFn, nullptr, nullptr);
}

} // namespace kord
