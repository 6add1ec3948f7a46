/*
 * Reads typed values out of an image's property dictionary and decides from them whether two
 * images belong to one exposure bracket. Numbers go through numberValue, which turns a number, a
 * text or a list into an optional double; dates go through parseDate and the image reader's EXIF
 * parser. Nothing is cached, so a getter looks its value up again on every call. The camera values
 * stay empty when missing, while size and orientation fall back to 0, and the bracket test depends
 * on that difference.
 */
#include "core/ImageProcessing/HDR/QXImageMetadata.h"

#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "core/Utils/QXImageUtils.h"

#include <QStringList>

namespace {

std::optional<double> numberValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // A list [400, 800] becomes the text "400" and then 400; the text "100 200" splits at the
    // space and gives 100.
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QVariantList) {
        // Several values: the first one.
        QString text = value.typeId() == QMetaType::QVariantList
            ? (value.toList().isEmpty() ? QString() : value.toList().first().toString())
            : value.toString();
        const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return std::nullopt;
        bool ok = false;
        // Text that is not a plain number fails here: "1/60" gives no value instead of a
        // misleading 0.
        const double number = parts.first().toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

std::optional<QDateTime> parseDate(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    const QDateTime date = QXImageReader::exifDateFromString(value.toString().trimmed());
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

} // namespace

QVariantMap QXImageMetadata::exifData() const
{
    return properties_.value(kQXImagePropertyExifDictionary).toMap();
}

QVariantMap QXImageMetadata::tiffData() const
{
    return properties_.value(kQXImagePropertyTIFFDictionary).toMap();
}

bool QXImageMetadata::hasExifData() const
{
    // Tests the type and not the content, so an empty Exif dictionary counts as present, although
    // exifData() returns an empty map in both cases.
    return properties_.value(kQXImagePropertyExifDictionary).typeId() == QMetaType::QVariantMap;
}

std::optional<double> QXImageMetadata::exifNumber(const QString& key) const
{
    return numberValue(exifData().value(key));
}

std::optional<QDateTime> QXImageMetadata::datestamp() const
{
    // The TIFF date is also used when the EXIF text is there but does not parse.
    if (auto date = parseDate(exifData().value(QStringLiteral("DateTimeOriginal"))))
        return date;
    return parseDate(tiffData().value(QStringLiteral("DateTime")));
}

QSizeF QXImageMetadata::imageSize() const
{
    const float width = numberValue(properties_.value(kQXImagePropertyPixelWidth)).value_or(0);
    const float height = numberValue(properties_.value(kQXImagePropertyPixelHeight)).value_or(0);
    return QSizeF(width, height);
}

qint64 QXImageMetadata::orientation() const
{
    // Two files without an orientation both give 0 and so count as equal in isHDRBracketTo.
    return qint64(numberValue(properties_.value(kQXImagePropertyOrientation)).value_or(0));
}

std::optional<double> QXImageMetadata::exposureProgram() const
{
    return exifNumber(QStringLiteral("ExposureProgram"));
}

std::optional<double> QXImageMetadata::focalLength() const
{
    return exifNumber(QStringLiteral("FocalLength"));
}

std::optional<double> QXImageMetadata::fNumber() const
{
    return exifNumber(QStringLiteral("FNumber"));
}

std::optional<double> QXImageMetadata::shutterSpeed() const
{
    return exifNumber(QStringLiteral("ShutterSpeedValue"));
}

std::optional<double> QXImageMetadata::exposureBias() const
{
    return exifNumber(QStringLiteral("ExposureBiasValue"));
}

std::optional<double> QXImageMetadata::iso() const
{
    if (auto speed = exifNumber(QStringLiteral("ISOSpeed")))
        return speed;
    return exifNumber(QStringLiteral("ISOSpeedRatings"));
}

std::optional<double> QXImageMetadata::exposureTime() const
{
    return exifNumber(QStringLiteral("ExposureTime"));
}

std::optional<double> QXImageMetadata::datestampDiffWithMetadata(const QXImageMetadata& other) const
{
    const auto mine = datestamp();
    const auto theirs = other.datestamp();
    if (!mine || !theirs)
        return std::nullopt;
    // Positive when the other image is later: 12:00:00 here and 12:00:02 there give 2000 ms, so
    // 2.0.
    return double(mine->msecsTo(*theirs)) / 1000.0;
}

bool QXImageMetadata::isHDRBracketTo(const QXImageMetadata& other) const
{
    if (imageSize() != other.imageSize() || orientation() != other.orientation())
        return false;
    // A missing program or focal length on either side ends the test with false, because
    // metadataValuesEqual needs both values.
    if (!metadataValuesEqual(exposureProgram(), other.exposureProgram())
        || !metadataValuesEqual(focalLength(), other.focalLength()))
        return false;
    // Here a missing value works the other way: it makes sameExposure false, so the pair still
    // passes. With all three present, bias 0 against -2 at equal shutter speed and ISO also
    // passes.
    const bool sameExposure = metadataValuesEqual(shutterSpeed(), other.shutterSpeed())
        && metadataValuesEqual(exposureBias(), other.exposureBias()) && metadataValuesEqual(iso(), other.iso());
    return !sameExposure;
}
