/*
 * Separates the getters a caller needs from the class that fills them. QXExifReaderProtocol is the
 * abstract side, and QXExifReader holds the values as members set by its constructor. Most getters
 * are const and return a copy of a member; date(), fileSize() and modificationDate() are not
 * const, because they store what they find. The address, the uncached creation date, the extension
 * test and the text summary belong to the concrete class alone.
 */
#pragma once

// A read-only EXIF summary of one image file, plus its size and dates from the file system.
// Values the file does not give are none.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// A caller that holds this type can be given the values from another source. Even orientation,
// width and height are doubles here, so convert them before using them as counts or codes.
class QXExifReaderProtocol {
public:
    // Virtual, so that deleting a reader through this type also destroys the members of the
    // derived class.
    virtual ~QXExifReaderProtocol() = default;

    virtual std::optional<double> orientation() const = 0;
    // Width and height are passed on as read; QXExifReader does not swap them to suit
    // orientation().
    virtual std::optional<double> width() const = 0;
    virtual std::optional<double> height() const = 0;
    virtual std::optional<double> isoSpeed() const = 0;
    virtual std::optional<double> shutterSpeed() const = 0;
    virtual std::optional<double> fNumber() const = 0;
    virtual std::optional<double> focalLength() const = 0;
    virtual std::optional<double> focalLength35() const = 0;
    virtual std::optional<double> ev() const = 0;
    virtual std::optional<double> minFocalLength() const = 0;
    virtual std::optional<double> maxFocalLength() const = 0;
    virtual std::optional<double> minShutter() const = 0;
    virtual std::optional<double> maxShutter() const = 0;
    virtual std::optional<double> aperture() const = 0;
    virtual std::optional<double> focusDistance() const = 0;
    virtual std::optional<std::int64_t> bps() const = 0;
    virtual std::optional<std::int64_t> whiteBalance() const = 0;
    virtual std::optional<std::int64_t> whiteBalanceIndex() const = 0;
    virtual std::optional<std::int64_t> lightSource() const = 0;
    virtual std::optional<std::int64_t> meteringMode() const = 0;
    virtual std::optional<QString> cameraMaker() const = 0;
    virtual std::optional<QString> cameraName() const = 0;
    virtual std::optional<QString> cameraModel() const = 0;
    virtual std::optional<QString> lensMaker() const = 0;
    virtual std::optional<QString> lensPrettyName() const = 0;
    // The EXIF capture date, else the file's creation date (read once and kept).
    virtual std::optional<QDateTime> date() = 0;
    // None while the file cannot be found; a later call looks again.
    virtual std::optional<std::int64_t> fileSize() = 0;
    // Follows the same rule as fileSize(): the first time found is kept, a failure is not.
    virtual std::optional<QDateTime> modificationDate() = 0;
    virtual const QString& path() const = 0;
};

class QXExifReader : public QXExifReaderProtocol {
public:
    // Reads the EXIF record at once, so a file rewritten later needs a new reader. Explicit, so a
    // string does not silently turn into a reader.
    explicit QXExifReader(const QString& path);

    std::optional<double> orientation() const override { return orientation_; }
    std::optional<double> width() const override { return width_; }
    std::optional<double> height() const override { return height_; }
    std::optional<double> isoSpeed() const override { return isoSpeed_; }
    std::optional<double> shutterSpeed() const override { return shutterSpeed_; }
    std::optional<double> fNumber() const override { return fNumber_; }
    std::optional<double> focalLength() const override { return focalLength_; }
    std::optional<double> focalLength35() const override { return focalLength35_; }
    std::optional<double> ev() const override { return ev_; }
    std::optional<double> minFocalLength() const override { return minFocalLength_; }
    std::optional<double> maxFocalLength() const override { return maxFocalLength_; }
    std::optional<double> minShutter() const override { return minShutter_; }
    std::optional<double> maxShutter() const override { return maxShutter_; }
    std::optional<double> aperture() const override { return aperture_; }
    std::optional<double> focusDistance() const override { return focusDistance_; }
    std::optional<std::int64_t> bps() const override { return bps_; }
    std::optional<std::int64_t> whiteBalance() const override { return whiteBalance_; }
    std::optional<std::int64_t> whiteBalanceIndex() const override { return whiteBalanceIndex_; }
    std::optional<std::int64_t> lightSource() const override { return lightSource_; }
    std::optional<std::int64_t> meteringMode() const override { return meteringMode_; }
    std::optional<QString> cameraMaker() const override { return cameraMaker_; }
    std::optional<QString> cameraName() const override { return cameraName_; }
    std::optional<QString> cameraModel() const override { return cameraModel_; }
    std::optional<QString> lensMaker() const override { return lensMaker_; }
    std::optional<QString> lensPrettyName() const override { return lensPrettyName_; }
    // Not const: the first call without a capture date writes the creation date into date_.
    std::optional<QDateTime> date() override;
    std::optional<std::int64_t> fileSize() override;
    std::optional<QDateTime> modificationDate() override;
    // The reference points into this object and must not outlive it.
    const QString& path() const override { return path_; }

    // Empty for an empty path.
    const QUrl& url() const { return url_; }
    // The file's creation date, read anew on every call (the last change of its status
    // where the file system keeps no creation date).
    std::optional<QDateTime> creationDate() const;
    // "kdc" and "mef", in any case.
    static bool isExceptionalFileExtension(const QString& extension);
    // Lists a part of the values, leaving out those that are none. Camera maker, lens, white
    // balance, light source, metering, focus distance, size and dates are not in it.
    QString description() const;

private:
    // Kept as given, even when url_ stays empty; the log messages and description() use it.
    QString path_;
    QUrl url_;
    // These start as none and are written by the constructor alone, so they do not change during
    // the life of the reader.
    std::optional<double> orientation_, width_, height_, isoSpeed_, shutterSpeed_, fNumber_, focalLength_,
        focalLength35_, ev_, minFocalLength_, maxFocalLength_, minShutter_, maxShutter_, aperture_, focusDistance_;
    std::optional<std::int64_t> bps_, whiteBalance_, whiteBalanceIndex_, lightSource_, meteringMode_;
    std::optional<QString> cameraMaker_, cameraName_, cameraModel_, lensMaker_, lensPrettyName_;
    // Holds the capture date or, after date() had to fall back, the creation date; nothing here
    // records which of the two it is.
    std::optional<QDateTime> date_;
    // The size at the first successful call; later growth of the file does not show.
    std::optional<std::int64_t> fileSize_;
    // The time at the first successful call, kept even if the file is changed afterwards.
    std::optional<QDateTime> modificationDate_;
};
