/*
 * Draws a small test scene and saves it as a bracket frame, with the requested EXIF tags added in
 * a second step through Exiv2. scene makes the pixels, with a gain standing in for the exposure,
 * and writeBracket turns any such image into a file. Failures come back as an empty path instead
 * of an exception. sharedSet looks up ready-made sets in the shared fixtures.
 */
#include "BracketTestFiles.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QPainter>

#include <exiv2/exiv2.hpp>

#include <cmath>

namespace brackets {

namespace {

// Fixed denominator, five decimals kept: 1/125 s is 0.008 and becomes 800/100000. The value must
// not be negative.
Exiv2::URational urational(double value)
{
    return {std::uint32_t(std::llround(value * 100000)), 100000};
}

// Signed, because bias and APEX shutter values can be below 0: -2 becomes -2000/1000.
Exiv2::Rational rational(double value)
{
    return {std::int32_t(std::llround(value * 1000)), 1000};
}

} // namespace

QImage scene(int width, int height, double gain)
{
    QImage base(width, height, QImage::Format_RGB32);
    base.fill(QColor(40, 60, 90));
    {
        // The block ends the painter before the image is returned or its pixels are changed.
        QPainter painter(&base);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 180, 120));
        painter.drawRect(width / 8, height / 6, width / 3, height / 2);
        painter.setBrush(QColor(120, 20, 20));
        painter.drawEllipse(QPoint(width * 2 / 3, height / 2), width / 6, height / 4);
        painter.setBrush(QColor(230, 230, 230));
        painter.drawRect(width / 2, height / 10, width / 3, height / 12);
    }
    if (gain == 1.0)
        return base;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(base.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Each channel is clipped at 255: with gain 1.6, 40 becomes 64, but 200 would be 320
            // and becomes 255.
            auto scale = [gain](int v) { return std::min(255, int(std::lround(v * gain))); };
            row[x] = qRgb(scale(qRed(row[x])), scale(qGreen(row[x])), scale(qBlue(row[x])));
        }
    }
    return base;
}

QString writeBracket(const QString& path, const QImage& image, const std::optional<BracketExif>& exif)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix was lowered, so "upper.JPG" is written as JPEG while its name keeps the capitals.
    // Every suffix other than tif and png gives a JPEG.
    const char* format = suffix == QLatin1String("tif") ? "TIFF" : (suffix == QLatin1String("png") ? "PNG" : "JPEG");
    if (!image.save(path, format, 95))
        return {};
    if (!exif)
        return path;
    try {
        // Exiv2 edits an existing file, so the image has to be saved first. Its present metadata
        // is read before tags are added, since setExifData replaces the whole block.
        auto file = Exiv2::ImageFactory::open(path.toStdString());
        file->readMetadata();
        Exiv2::ExifData data = file->exifData();
        data["Exif.Image.Orientation"] = std::uint16_t(exif->orientation);
        if (exif->exposureProgram)
            data["Exif.Photo.ExposureProgram"] = std::uint16_t(*exif->exposureProgram);
        if (exif->exposureTime) {
            data["Exif.Photo.ExposureTime"] = urational(*exif->exposureTime);
            // APEX shutter speed is -log2(t): 1/100 s gives 6.644. An explicit value is written
            // below instead.
            if (!exif->shutterSpeedValue)
                data["Exif.Photo.ShutterSpeedValue"] = rational(-std::log2(*exif->exposureTime));
        }
        if (exif->shutterSpeedValue)
            data["Exif.Photo.ShutterSpeedValue"] = rational(*exif->shutterSpeedValue);
        if (exif->fNumber)
            data["Exif.Photo.FNumber"] = urational(*exif->fNumber);
        if (exif->iso)
            data["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(*exif->iso);
        if (exif->bias)
            data["Exif.Photo.ExposureBiasValue"] = rational(*exif->bias);
        if (exif->focalLength)
            data["Exif.Photo.FocalLength"] = urational(*exif->focalLength);
        if (!exif->dateTimeOriginal.isEmpty())
            data["Exif.Photo.DateTimeOriginal"] = exif->dateTimeOriginal.toStdString();
        if (!exif->tiffDateTime.isEmpty())
            data["Exif.Image.DateTime"] = exif->tiffDateTime.toStdString();
        file->setExifData(data);
        file->writeMetadata();
    } catch (const std::exception&) {
        return {};
    }
    return path;
}

QString sharedSet(const QString& name)
{
    const QString root = heliant::test::sharedFixturesDir();
    if (root.isEmpty())
        return {};
    const QString dir = QDir(root).filePath(QStringLiteral("brackets/") + name);
    return QFileInfo(dir).isDir() ? dir : QString();
}

} // namespace brackets
