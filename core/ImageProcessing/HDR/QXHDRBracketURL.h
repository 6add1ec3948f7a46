#pragma once

// Bracket questions about one image file: its metadata (cached process-wide by path until
// clearMetadataCache), whether another file belongs to the same bracket set, exposure values
// and orderings. Used by the bracket grouping on background threads.

#include "core/ImageProcessing/HDR/QXImageMetadata.h"

#include <QImage>
#include <QUrl>

#include <optional>
#include <vector>

class QXHDRBracketURL {
public:
    explicit QXHDRBracketURL(QUrl url) : url_(std::move(url)) { }

    const QUrl& url() const { return url_; }

    // None when the file cannot be opened as an image.
    std::optional<QXImageMetadata> metadata() const;
    static void clearMetadataCache();

    // Same extension (case-sensitive) and then: with EXIF on both sides, dates within this
    // file's exposure time plus 15 s of each other and the metadata test; otherwise the edge
    // test. Two files without date stamps pass the time part; one without does not.
    bool isBracketWithURL(const QUrl& other) const;
    // Edge similarity of 640-pixel thumbnails.
    bool isBracketByEdgesWithURL(const QUrl& other) const;

    // Ascending, same or descending: -1, 0, 1. A missing bias counts as 0.
    int compareByExpWithURL(const QUrl& other) const;
    // Files without a date stamp order first.
    int compareByDatestampWithURL(const QUrl& other) const;

    // Biases, ISO values and computed EVs all equal.
    bool isEqualExposure(const QUrl& other) const;
    // evsCorrect: biases and ISO equal; otherwise ISO and computed EV equal.
    bool isEqualExposureIsEVsCorrect(const QUrl& other, bool evsCorrect) const;

    // 2·log2(F-number) − log2(exposure time) in single precision; NaN when either is missing.
    double evValue() const;
    // 0 when missing.
    double biasValue() const;

    // Edge test steps.
    static constexpr double kThumbnailSize = 640.0;
    // Float pixels A, R, G, B (premultiplied sRGB), w·h·4 values.
    static std::vector<float> argbDataForImage(const QImage& image);
    // Sum over all pixels of |Δ red| of the two edge masks; adjusts the buffers' exposure first.
    static float edgeDiffForImgDataCompareDataWithHeight(std::vector<float>& a, std::vector<float>& b, int width, int height);
    static bool isImageSimilarByEdgesTo(const QImage& first, const QImage& second);

private:
    QUrl url_;
};
