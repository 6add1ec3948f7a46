#pragma once

// Bracket image files made by the tests: JPEGs and TIFFs of a small scene at a chosen
// exposure, with the EXIF values of a bracket written through Exiv2.

#include <QImage>
#include <QString>

#include <optional>

namespace brackets {

struct BracketExif {
    std::optional<int> exposureProgram = 3;
    std::optional<double> exposureTime = 1.0 / 100;
    std::optional<double> fNumber = 8;
    std::optional<int> iso = 100;
    std::optional<double> bias = 0;
    std::optional<double> shutterSpeedValue; // APEX; from the exposure time when not set
    std::optional<double> focalLength = 24;
    QString dateTimeOriginal = QStringLiteral("2025:05:10 10:00:00"); // empty: no tag
    QString tiffDateTime; // empty: no tag
    int orientation = 1;
};

// A scene of shapes, `gain` times as bright (8-bit, clipped).
QImage scene(int width, int height, double gain = 1.0);
// Writes the image (format from the extension) and, unless `exif` is none, its EXIF block.
// The path on success, else empty.
QString writeBracket(const QString& path, const QImage& image, const std::optional<BracketExif>& exif);

// The shared bracket set folder, or empty when the fixtures are not on this machine.
QString sharedSet(const QString& name);

} // namespace brackets
