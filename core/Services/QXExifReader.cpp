/*
 * Copies the EXIF values of one image into optionals at construction, so the plain getters never
 * go back to the image. date(), fileSize() and modificationDate() ask the file system when first
 * needed and keep the first answer they get. A failed look-up stores nothing, so the next call
 * tries again. creationDate() stands apart: it keeps nothing and serves date() as the fallback.
 */
#include "core/Services/QXExifReader.h"

#include "core/Utils/QXImageUtils.h"
#include "platform/Log.h"

#include <QFileInfo>

namespace {

// Only a null string becomes none; an empty string that is not null stays a value.
std::optional<QString> text(const QString& value)
{
    if (value.isNull())
        return std::nullopt;
    return value;
}

} // namespace

QXExifReader::QXExifReader(const QString& path) : path_(path)
{
    // An empty path leaves url_ empty and the optionals unset, and no EXIF record is asked for.
    if (path.isEmpty())
        return;
    url_ = QUrl::fromLocalFile(path);
    const auto info = QXImageUtils::exifInfoForImageAtPath(path);
    orientation_ = info->orientation();
    width_ = info->width();
    height_ = info->height();
    isoSpeed_ = info->isoSpeed();
    shutterSpeed_ = info->shutterSpeed();
    fNumber_ = info->fNumber();
    focalLength_ = info->focaleLen();
    focalLength35_ = info->focaleLen35();
    ev_ = info->ev();
    minFocalLength_ = info->minFocalLen();
    maxFocalLength_ = info->maxFocalLen();
    minShutter_ = info->minShutter();
    maxShutter_ = info->maxShutter();
    aperture_ = info->aperture();
    focusDistance_ = info->focusDistance();
    bps_ = info->bitsPerSample();
    whiteBalance_ = info->whiteBalance();
    whiteBalanceIndex_ = info->whiteBalanceIndex();
    lightSource_ = info->lightSource();
    meteringMode_ = info->meteringMode();
    cameraMaker_ = text(info->cameraMaker());
    cameraName_ = text(info->cameraName());
    cameraModel_ = text(info->cameraModel());
    lensMaker_ = text(info->lensMaker());
    lensPrettyName_ = text(info->lensPrettyName());
    // An invalid date must stay out of date_, because date() falls back only while date_ is none.
    if (info->creationDate().isValid())
        date_ = info->creationDate();
}

std::optional<QDateTime> QXExifReader::date()
{
    if (!date_)
        date_ = creationDate();
    return date_;
}

std::optional<std::int64_t> QXExifReader::fileSize()
{
    // An empty path has an invalid url_ and gives none without a warning; only a real path with no
    // file behind it is logged.
    if (!fileSize_ && url_.isValid()) {
        const QFileInfo file(url_.toLocalFile());
        if (file.exists())
            fileSize_ = file.size();
        else
            qWarning().noquote() << QStringLiteral("Error: %1").arg(QStringLiteral("no file at %1").arg(url_.toLocalFile()));
    }
    return fileSize_;
}

std::optional<QDateTime> QXExifReader::modificationDate()
{
    if (!modificationDate_) {
        const QFileInfo file(url_.toLocalFile());
        // Unlike in fileSize(), an empty path also ends in the warning, shown as a pair of empty
        // quotes.
        if (url_.isValid() && file.exists())
            modificationDate_ = file.lastModified();
        else
            qWarning().noquote() << QStringLiteral("Error: %1").arg(QStringLiteral("no file at \"%1\"").arg(path_));
    }
    return modificationDate_;
}

std::optional<QDateTime> QXExifReader::creationDate() const
{
    const QFileInfo file(url_.toLocalFile());
    if (!url_.isValid() || !file.exists()) {
        QX_LOG(QStringLiteral("Error: %1").arg(QStringLiteral("no file at \"%1\"").arg(path_)));
        return std::nullopt;
    }
    const QDateTime birth = file.birthTime();
    return birth.isValid() ? birth : file.metadataChangeTime();
}

bool QXExifReader::isExceptionalFileExtension(const QString& extension)
{
    // The extension is compared without its dot: "KDC" gives true, ".kdc" gives false.
    const QString lower = extension.toLower();
    return lower == QLatin1String("kdc") || lower == QLatin1String("mef");
}

QString QXExifReader::description() const
{
    // The path line ends in a line break and each value starts with one, so a blank line separates
    // them: "path: a.jpg", an empty line, "isoSpeed: 200".
    QString result = QStringLiteral("path: %1\n").arg(path_);
    // Doubles are printed with six significant digits, so 1234567.0 would read 1.23457e+06; the
    // integer bps is printed in full.
    const auto number = [&](const char* name, const auto& value) {
        if (value)
            result += QStringLiteral("\n%1: %2").arg(QLatin1String(name), QString::number(*value));
    };
    const auto string = [&](const char* name, const std::optional<QString>& value) {
        // Both places are filled by one arg() call, so a camera name that contains "%1" is
        // inserted as it stands.
        if (value)
            result += QStringLiteral("\n%1: %2").arg(QLatin1String(name), *value);
    };
    number("isoSpeed", isoSpeed_);
    number("shutterSpeed", shutterSpeed_);
    number("fNumber", fNumber_);
    number("focalLength", focalLength_);
    number("ev", ev_);
    number("minFocalLength", minFocalLength_);
    number("maxFocalLength", maxFocalLength_);
    number("minShutter", minShutter_);
    number("maxShutter", maxShutter_);
    number("bps", bps_);
    string("cameraName", cameraName_);
    string("cameraModel", cameraModel_);
    number("orientation", orientation_);
    number("width", width_);
    number("height", height_);
    number("aperture", aperture_);
    return result;
}
