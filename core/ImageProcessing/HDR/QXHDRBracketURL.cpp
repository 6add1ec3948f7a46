/*
 * Decides whether two image files were shot as one exposure bracket and orders them by exposure
 * bias or date. The answers draw on metadata kept by path in a cache that all instances share
 * behind one mutex. When both files carry EXIF data, the time between them and the metadata test
 * decide; otherwise their thumbnails become float buffers, are adjusted in exposure and compared
 * by edge masks. Comparisons wrap the other URL in a temporary object, so both sides go through
 * the same cache.
 */
#include "core/ImageProcessing/HDR/QXHDRBracketURL.h"

#include "core/Utils/QXImageUtils.h"
#include "engine/hdr/HDRMerge.h"

#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <mutex>

namespace {

// A function-local static is built on first use, and the language guarantees a single construction
// even when threads race for it. Code that touches metadataCache() must hold this mutex.
std::mutex& cacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QString, QXImageMetadata>& metadataCache()
{
    static QHash<QString, QXImageMetadata> cache;
    return cache;
}

constexpr double kBracketTimeWindow = 15.0;

} // namespace

std::optional<QXImageMetadata> QXHDRBracketURL::metadata() const
{
    const QString path = url_.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    {
        // The lock covers the lookup alone, so a slow file read does not hold up other threads.
        // Two threads may therefore read the same path at once; the later insert then replaces the
        // earlier entry.
        std::lock_guard lock(cacheMutex());
        auto it = metadataCache().constFind(path);
        if (it != metadataCache().constEnd())
            return *it;
    }
    std::optional<QVariantMap> properties = QXImageUtils::propertiesOfImageAtPath(path);
    // A failed or empty read is not cached, so the next call tries the file again.
    if (!properties || properties->isEmpty())
        return std::nullopt;
    QXImageMetadata metadata(*properties);
    std::lock_guard lock(cacheMutex());
    metadataCache().insert(path, metadata);
    return metadata;
}

void QXHDRBracketURL::clearMetadataCache()
{
    std::lock_guard lock(cacheMutex());
    metadataCache().clear();
}

bool QXHDRBracketURL::isBracketWithURL(const QUrl& other) const
{
    if (QFileInfo(url_.toLocalFile()).suffix() != QFileInfo(other.toLocalFile()).suffix())
        return false;
    const auto mine = metadata();
    const auto theirs = QXHDRBracketURL(other).metadata();
    if (mine && theirs && mine->hasExifData() && theirs->hasExifData()) {
        const bool mineDated = mine->datestamp().has_value();
        const bool theirsDated = theirs->datestamp().has_value();
        bool closeInTime = !mineDated && !theirsDated;
        // A known time difference overrides the default for undated files. With an exposure of 2 s
        // the window is 17 s: 16.5 s apart passes, 17.5 s does not. The exposure is this file's,
        // so swapping the files can change the answer.
        if (auto diff = mine->timeDiffTo(*theirs)) {
            const double window = float(mine->exposureTime().value_or(0)) + kBracketTimeWindow;
            closeInTime = window >= std::fabs(*diff);
        }
        return closeInTime && mine->isHDRBracketTo(*theirs);
    }
    return isBracketByEdgesWithURL(other);
}

bool QXHDRBracketURL::isBracketByEdgesWithURL(const QUrl& other) const
{
    const QImage first = QXImageUtils::thumbnailJPEGFromImageAtPathSize(url_.toLocalFile(), kThumbnailSize);
    const QImage second = QXImageUtils::thumbnailJPEGFromImageAtPathSize(other.toLocalFile(), kThumbnailSize);
    if (first.isNull() || second.isNull())
        return false;
    return isImageSimilarByEdgesTo(first, second);
}

std::vector<float> QXHDRBracketURL::argbDataForImage(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
    const int w = rgba.width();
    const int h = rgba.height();
    std::vector<float> data(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // Rows are fetched one at a time because QImage may pad them, while the result is tightly
        // packed.
        const float* src = reinterpret_cast<const float*>(rgba.constScanLine(y));
        float* dst = data.data() + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            // Alpha moves from last place to first: R, G, B, A becomes A, R, G, B.
            dst[4 * x + 0] = src[4 * x + 3];
            dst[4 * x + 1] = src[4 * x + 0];
            dst[4 * x + 2] = src[4 * x + 1];
            dst[4 * x + 3] = src[4 * x + 2];
        }
    }
    return data;
}

float QXHDRBracketURL::edgeDiffForImgDataCompareDataWithHeight(std::vector<float>& a, std::vector<float>& b, int width,
    int height)
{
    kord::autoExposureAdjustARGB(a.data(), b.data(), width, height);
    std::vector<float> maskA(a.size());
    std::vector<float> maskB(b.size());
    kord::legacy::RDFX_MakeEdgesMaskARGBFFFF(a.data(), maskA.data(), width, height, 0.6f, 10.0f);
    kord::legacy::RDFX_MakeEdgesMaskARGBFFFF(b.data(), maskB.data(), width, height, 0.6f, 10.0f);
    float sum = 0;
    const std::size_t count = std::size_t(width) * height;
    // With alpha first, 4 * i + 1 is the red value of pixel i.
    for (std::size_t i = 0; i < count; ++i)
        sum += std::fabs(maskA[4 * i + 1] - maskB[4 * i + 1]);
    return sum;
}

bool QXHDRBracketURL::isImageSimilarByEdgesTo(const QImage& first, const QImage& second)
{
    if (first.isNull() || second.isNull() || first.size() != second.size())
        return false;
    const int w = first.width();
    const int h = first.height();
    std::vector<float> a = argbDataForImage(first);
    std::vector<float> b = argbDataForImage(second);
    // The exposure adjustment works in place, so the second pass needs copies taken before the
    // first. The passes swap the roles of the images, and one result below the threshold is
    // enough.
    std::vector<float> aCopy = a;
    std::vector<float> bCopy = b;
    const float diff1 = edgeDiffForImgDataCompareDataWithHeight(a, b, w, h);
    const float diff2 = edgeDiffForImgDataCompareDataWithHeight(bCopy, aCopy, w, h);
    // A tenth of the pixel count: 640 × 480 gives 30720. Below ten pixels it truncates to 0, which
    // a sum of absolute values cannot undercut, so such images do not count as similar.
    const float threshold = float(std::trunc(double(h) * (double(w) * 0.1)));
    return diff1 < threshold || diff2 < threshold;
}

int QXHDRBracketURL::compareByExpWithURL(const QUrl& other) const
{
    const double mine = biasValue();
    const double theirs = QXHDRBracketURL(other).biasValue();
    return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}

int QXHDRBracketURL::compareByDatestampWithURL(const QUrl& other) const
{
    const auto mineMetadata = metadata();
    const auto theirMetadata = QXHDRBracketURL(other).metadata();
    const auto mine = mineMetadata ? mineMetadata->datestamp() : std::nullopt;
    const auto theirs = theirMetadata ? theirMetadata->datestamp() : std::nullopt;
    if (!mine || !theirs)
        return mine ? 1 : (theirs ? -1 : 0);
    return *mine < *theirs ? -1 : (*theirs < *mine ? 1 : 0);
}

bool QXHDRBracketURL::isEqualExposure(const QUrl& other) const
{
    const auto mine = metadata();
    const auto theirs = QXHDRBracketURL(other).metadata();
    // Differing biases select the comparison by bias, which then fails on them; equal ones select
    // ISO and computed EV. With biases -2 and 0 the flag is true and the result false.
    const bool biasesDiffer = !metadataValuesEqual(mine ? mine->exposureBias() : std::nullopt,
        theirs ? theirs->exposureBias() : std::nullopt);
    return isEqualExposureIsEVsCorrect(other, biasesDiffer);
}

bool QXHDRBracketURL::isEqualExposureIsEVsCorrect(const QUrl& other, bool evsCorrect) const
{
    const auto mine = metadata();
    const auto theirs = QXHDRBracketURL(other).metadata();
    if (!mine || !theirs)
        return false;
    const bool sameIso = metadataValuesEqual(mine->iso(), theirs->iso());
    if (evsCorrect)
        return metadataValuesEqual(mine->exposureBias(), theirs->exposureBias()) && sameIso;
    // NaN is unequal even to itself, so a missing F-number or exposure time makes this false, also
    // when both files lack it.
    return sameIso && evValue() == QXHDRBracketURL(other).evValue();
}

double QXHDRBracketURL::evValue() const
{
    const auto data = metadata();
    const auto f = data ? data->fNumber() : std::nullopt;
    const auto t = data ? data->exposureTime() : std::nullopt;
    if (!f || !t)
        return std::nan("");
    // F/8 at 1/4 s gives 2 · 3 − (−2) = 8.
    return double(2.0f * std::log2(float(*f)) - std::log2(float(*t)));
}

double QXHDRBracketURL::biasValue() const
{
    const auto data = metadata();
    return data ? double(float(data->exposureBias().value_or(0))) : 0.0;
}
