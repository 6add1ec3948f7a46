#pragma once

// The property dictionary of an image file's first image (size, orientation, "{TIFF}" and
// "{Exif}" sub-dictionaries, as QXImageUtils::propertiesOfImageAtPath gives it) and the
// metadata test that tells whether two files are exposures of one bracket set.

#include <QDateTime>
#include <QSizeF>
#include <QVariantMap>

#include <optional>

class QXImageMetadata {
public:
    QXImageMetadata() = default;
    explicit QXImageMetadata(QVariantMap properties) : properties_(std::move(properties)) { }

    const QVariantMap& dictionary() const { return properties_; }
    QVariantMap exifData() const;
    QVariantMap tiffData() const;
    bool hasExifData() const;

    // The EXIF original date-time, else the TIFF date-time, in the current time zone; none
    // when neither parses.
    std::optional<QDateTime> datestamp() const;
    // Top-level pixel width and height; zero for a missing side.
    QSizeF imageSize() const;
    // Top-level orientation; 0 when missing.
    qint64 orientation() const;
    std::optional<double> exposureProgram() const;
    std::optional<double> focalLength() const;
    std::optional<double> fNumber() const;
    // The APEX shutter speed value, not the exposure time.
    std::optional<double> shutterSpeed() const;
    std::optional<double> exposureBias() const;
    // EXIF ISO speed, else the first of the ISO speed ratings.
    std::optional<double> iso() const;
    // Seconds.
    std::optional<double> exposureTime() const;

    // Other's date stamp minus this one's, in seconds; none when either has no date stamp.
    std::optional<double> datestampDiffWithMetadata(const QXImageMetadata& other) const;
    std::optional<double> timeDiffTo(const QXImageMetadata& other) const { return datestampDiffWithMetadata(other); }

    // Same size, orientation, exposure program and focal length, and at least one of shutter
    // speed, bias and ISO differs. A missing value equals nothing, not even another missing one.
    bool isHDRBracketTo(const QXImageMetadata& other) const;

private:
    std::optional<double> exifNumber(const QString& key) const;

    QVariantMap properties_;
};

// Equal only when both are present and equal.
inline bool metadataValuesEqual(const std::optional<double>& a, const std::optional<double>& b)
{
    return a && b && *a == *b;
}
