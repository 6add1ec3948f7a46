#pragma once

// Image files and engine data made by the tests: JPEGs with a hand-written EXIF block, PNGs,
// raw float image files and small float images.

#include "engine/ImageData.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

namespace fixtures {

struct ExifFixture {
    int orientation = 0; // 0: no tag
    QString make;
    QString model;
    QString dateTimeOriginal; // "yyyy:MM:dd HH:mm:ss"
    int iso = 0; // 0: no tag
    double fNumber = 0;
    double exposureTime = 0;
    double focalLength = 0;
};

// A TIFF-structured EXIF block (little-endian), as in a JPEG APP1 "Exif" segment.
QByteArray exifBlock(const ExifFixture& exif);
// A JPEG (quality 95) of a horizontal ramp with the EXIF block; path on success, else empty.
QString writeJpeg(const QString& path, int width, int height, const ExifFixture& exif);
// A PNG without EXIF.
QString writePng(const QString& path, const QImage& image);

// Float RGB data from pixels row by row.
kord::ImageDataRGBPtr imageData(int width, int height, const std::vector<kord::PixelRGBf>& pixels,
    kord::ImageDataColorProfileType type = kord::ImageDataColorProfileType::sRGB);
// A w × h image whose pixel (x, y) is (x / w, y / h, 0.5).
kord::ImageDataRGBPtr rampData(int width, int height,
    kord::ImageDataColorProfileType type = kord::ImageDataColorProfileType::sRGB);
// The bytes of a raw float image file of the data.
QByteArray rawFloatFile(const kord::ImageDataRGB& data);
// A raw float file header with any width and height, followed by `payloadBytes` zero bytes.
QByteArray rawFloatFile(qint32 width, qint32 height, qsizetype payloadBytes);

// An 8-bit image whose pixel (x, y) has a colour unique to its position.
QImage positionImage(int width, int height);
QColor positionColor(int x, int y);

bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace fixtures
