/*
 * Builds the picture files and float images the tests feed in. EXIF blocks are assembled byte by
 * byte: entries are made by small helpers, laid out by writeIfd, joined by exifBlock and spliced
 * into an encoded JPEG by writeJpeg. Writing them by hand gives the tests exact control over which
 * tags exist. File writers return an empty path or false on failure.
 */
#include "ImageTestFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace fixtures {

namespace {

struct IfdEntry {
    quint16 tag;
    quint16 type; // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    // Counts values, not bytes: a RATIONAL has count 1 but eight bytes of value.
    quint32 count;
    QByteArray value; // little-endian bytes
};

QByteArray le16(quint16 v)
{
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

IfdEntry ascii(quint16 tag, const QString& text)
{
    QByteArray bytes = text.toLatin1();
    // TIFF strings end with a NUL that is part of the count, so "Testmaker" has count 10.
    bytes.append('\0');
    return {tag, 2, quint32(bytes.size()), bytes};
}

IfdEntry rational(quint16 tag, double value)
{
    const quint32 denominator = 10000;
    // Adding 0.5 rounds to the nearest ten-thousandth, so 0.008 becomes 80/10000. The numerator
    // has 32 bits, which limits values to about 429496.
    return {tag, 5, 1, le32(quint32(value * denominator + 0.5)) + le32(denominator)};
}

// Appends an IFD (entries sorted by tag, no next IFD) to `out`; values longer than four bytes
// follow it.
void writeIfd(QByteArray& out, std::vector<IfdEntry> entries)
{
    // TIFF wants ascending tags. The list is taken by value, so the caller's order survives the
    // sort and exifBlock can still reach its pointer entry with back().
    std::sort(entries.begin(), entries.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    // Offsets count from the TIFF header, so `out` must begin with it. The table takes 2 bytes for
    // the count, 12 per entry and 4 for the next-IFD link: with one entry after the 8-byte header,
    // data starts at 26.
    const quint32 dataOffset = quint32(out.size()) + 2 + quint32(entries.size()) * 12 + 4;
    QByteArray ifd = le16(quint16(entries.size()));
    QByteArray data;
    for (const IfdEntry& e : entries) {
        ifd += le16(e.tag) + le16(e.type) + le32(e.count);
        if (e.value.size() <= 4) {
            QByteArray v = e.value;
            // Short values sit at the front of the four-byte field, with zeros behind them.
            v.resize(4, '\0');
            ifd += v;
        } else {
            ifd += le32(dataOffset + quint32(data.size()));
            data += e.value;
            // Padding to an even length keeps the next value's offset even, as TIFF requires; the
            // count still gives the unpadded length.
            if (data.size() % 2)
                data.append('\0');
        }
    }
    ifd += le32(0);
    out += ifd + data;
}

} // namespace

QByteArray exifBlock(const ExifFixture& exif)
{
    std::vector<IfdEntry> photo;
    if (exif.exposureTime > 0)
        photo.push_back(rational(0x829A, exif.exposureTime));
    if (exif.fNumber > 0)
        photo.push_back(rational(0x829D, exif.fNumber));
    if (exif.iso > 0)
        photo.push_back({0x8827, 3, 1, le16(quint16(exif.iso))});
    if (!exif.dateTimeOriginal.isEmpty())
        photo.push_back(ascii(0x9003, exif.dateTimeOriginal));
    if (exif.focalLength > 0)
        photo.push_back(rational(0x920A, exif.focalLength));

    std::vector<IfdEntry> ifd0;
    if (!exif.make.isEmpty())
        ifd0.push_back(ascii(0x010F, exif.make));
    if (!exif.model.isEmpty())
        ifd0.push_back(ascii(0x0110, exif.model));
    if (exif.orientation > 0)
        ifd0.push_back({0x0112, 3, 1, le16(quint16(exif.orientation))});

    // Lay IFD0 out once to learn where the EXIF IFD will start.
    const bool hasPhoto = !photo.empty();
    if (hasPhoto)
        ifd0.push_back({0x8769, 4, 1, le32(0)});
    // The length is given explicitly because the header contains a NUL. The 8 says that IFD0
    // follows directly.
    QByteArray probe = QByteArray("II*\0", 4) + le32(8);
    writeIfd(probe, ifd0);
    // The pointer takes four bytes whatever its value, so the probe has the final length. With
    // make, orientation and this pointer, 8 + 2 + 36 + 4 + 10 bytes of text put the EXIF IFD at
    // 60.
    if (hasPhoto)
        ifd0.back().value = le32(quint32(probe.size()));
    QByteArray out = QByteArray("II*\0", 4) + le32(8);
    writeIfd(out, ifd0);
    if (hasPhoto)
        writeIfd(out, photo);
    return out;
}

QString writeJpeg(const QString& path, int width, int height, const ExifFixture& exif)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1), 128));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 95))
        return {};
    const QByteArray payload = QByteArray("Exif\0\0", 6) + exifBlock(exif);
    QByteArray segment = QByteArray("\xFF\xE1", 2);
    QByteArray length(2, 0);
    // JPEG lengths are big-endian, unlike the block inside, and include their own two bytes: a
    // payload of 84 is written as 86.
    qToBigEndian(quint16(payload.size() + 2), length.data());
    segment += length + payload;
    // Position 2 is right behind the start-of-image marker, which must stay first.
    jpeg.insert(2, segment);
    return writeFile(path, jpeg) ? path : QString();
}

QString writePng(const QString& path, const QImage& image)
{
    return image.save(path, "PNG") ? path : QString();
}

kord::ImageDataRGBPtr imageData(int width, int height, const std::vector<kord::PixelRGBf>& pixels,
    kord::ImageDataColorProfileType type)
{
    auto data = kord::ImageDataRGB::create(width, height, type);
    // at() throws if fewer pixels than width x height are given; surplus ones are ignored.
    for (int i = 0; i < width * height; ++i)
        data->data()[i] = pixels.at(std::size_t(i));
    return data;
}

kord::ImageDataRGBPtr rampData(int width, int height, kord::ImageDataColorProfileType type)
{
    auto data = kord::ImageDataRGB::create(width, height, type);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data->at(x, y) = {float(x) / width, float(y) / height, 0.5f};
    return data;
}

QByteArray rawFloatFile(const kord::ImageDataRGB& data)
{
    QByteArray bytes = le32(quint32(data.width())) + le32(quint32(data.height()));
    // Pixels are read as a run of floats, three per pixel, so a 2 x 1 image gives 8 + 24 bytes.
    const float* f = &data.data()->r;
    for (std::size_t i = 0; i < data.pixelCount() * 3; ++i) {
        QByteArray v(4, 0);
        qToLittleEndian(f[i], v.data());
        bytes += v;
    }
    return bytes;
}

QByteArray rawFloatFile(qint32 width, qint32 height, qsizetype payloadBytes)
{
    // Nothing checks that the payload fits the header, so mismatched or negative sizes can be
    // produced on purpose.
    return le32(quint32(width)) + le32(quint32(height)) + QByteArray(payloadBytes, '\0');
}

QColor positionColor(int x, int y)
{
    // 37 and 53 are odd, so red and green repeat only after 256 columns or rows; larger images
    // lose the uniqueness. Position (4, 2) gives (148, 106, 58).
    return QColor((x * 37) % 256, (y * 53) % 256, (x * 11 + y * 7) % 256);
}

QImage positionImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, positionColor(x, y));
    return image;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure, and an existing file is replaced.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace fixtures
