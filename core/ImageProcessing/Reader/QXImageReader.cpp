/*
 * Opens image files through the engine and turns their metadata into QXExifInfo objects. The
 * pixel-reading overloads each fill in one more default and end in read(), which supplies a cancel
 * flag and turns exceptions into an empty handle. Options come from the reader's switches, but the
 * current QXImageReadingSettings can override two of them for a read.
 */
#include "core/ImageProcessing/Reader/QXImageReader.h"

#include "core/ImageProcessing/Processor/QXImageReadingSettings.h"

#include "engine/io/ImageReader.h"

#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

QString cString(const std::string& bytes)
{
    // The explicit length keeps text after an embedded zero byte.
    return QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
}

// Null when the bytes are not valid UTF-8.
QString utf8String(const std::string& bytes)
{
    // Stateless makes a multi-byte sequence cut off at the end count as an error, instead of being
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result, and the conversion to QString does the work. With auto here,
    // hasError() would be asked before anything was decoded.
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError())
        return {};
    // Null is reserved for undecodable bytes, so valid but empty input must come back as an empty
    // string that isn't null.
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

} // namespace

QXImageReader::QXImageReader()
{
    QXComputeUnitsManager::sharedManager().registerComputeUnit(this);
}

QXImageReader::~QXImageReader() = default;

QXImageReader& QXImageReader::sharedReader()
{
    // As it is not destroyed at exit, the pointer that the constructor registers with the
    // compute-units manager stays valid.
    static QXImageReader* reader = new QXImageReader(); // never released
    return *reader;
}

kord::ZantrowExifData QXImageReader::readZantrowExif(const QString& path)
{
    try {
        const auto metadata = kord::ImageReader::instance().readMetadata(path.toStdString());
        if (metadata)
            return metadata->exif;
    } catch (...) {
    }
    return kord::ZantrowExifData {};
}

QDateTime QXImageReader::exifDateFromString(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The fixed locale keeps parsing independent of the user's regional settings.
    QDateTime date = QLocale(QStringLiteral("en_US")).toDateTime(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!date.isValid())
        return {};
    // Sets the zone without shifting the clock: a text that reads 18:05:09 stays 18:05:09 local
    // time.
    date.setTimeZone(QTimeZone::systemTimeZone());
    return date;
}

std::shared_ptr<QXExifInfo> QXImageReader::exifInfoFromZantrowExif(const kord::ZantrowExifData& exif)
{
    auto info = std::make_shared<QXExifInfo>();
    info->setIsoSpeed(exif.isoSpeed);
    info->setShutterSpeed(exif.shutterSpeed);
    info->setFNumber(exif.fNumber);
    info->setFocaleLen(exif.focalLength);
    info->setFocaleLen35(exif.focalLength35);
    info->setEv(exif.ev);
    info->setMinFocalLen(exif.minFocalLength);
    info->setMaxFocalLen(exif.maxFocalLength);
    info->setMinShutter(exif.minShutter);
    info->setMaxShutter(exif.maxShutter);
    info->setBitsPerSample(exif.bitsPerSample);
    info->setLightSource(exif.lightSource);
    info->setMeteringMode(exif.meteringMode);
    info->setIsAppleCamera(exif.isAppleCamera);
    info->setIsRaw(exif.isRaw);
    info->setIsHDR(exif.isHDR);
    info->setExtension(cString(exif.extension));
    info->setCameraName(utf8String(exif.cameraName));
    info->setCameraModel(utf8String(exif.cameraModel));
    info->setLcpAvailable(exif.lensCorrection && (exif.lensCorrection->mapper1 || exif.lensCorrection->mapper2));
    info->setOrientation(exif.orientation);
    info->setWidth(exif.width);
    info->setHeight(exif.height);
    info->setAperture(exif.aperture);
    info->setFocusDistance(exif.focusDistance);
    info->setLensPrettyName(cString(exif.lensName));
    info->setLensMaker(cString(exif.lensMaker));
    info->setCreationDate(exifDateFromString(cString(exif.dateTime)));
    return info;
}

std::shared_ptr<QXExifInfo> QXImageReader::exifInfoForImageAtPath(const QString& path)
{
    return exifInfoFromZantrowExif(readZantrowExif(path));
}

// With all switches on, no override and both arguments true, the result is 0x101E | 0x20 | 0x40 |
// 0x200 | 0x400 = 0x167E.
std::uint32_t QXImageReader::readOptionsApplyRawDevelopFastRawPreview(bool applyRawDevelop, bool fastRawPreview) const
{
    std::uint32_t options = kBaseReadOptions;
    // An override in the current settings wins over the switch. The one for RAW develop is applied
    // in readImageWithPathFastRawPreview, so callers that pass applyRawDevelop themselves bypass
    // it.
    if (QXImageReadingSettings::current().useNewOpenMethod.value_or(isUseNewOpenMethod()))
        options |= kNewOpenMethodOption;
    if (applyRawDevelop)
        options |= kApplyRawDevelopOption;
    if (isFineDenoise())
        options |= kFineDenoiseOption;
    if (fastRawPreview)
        options |= kFastRawPreviewOption;
    return options;
}

kord::Image::Ptr QXImageReader::readImageWithPathApplyRawDevelopFastRawPreview(const QString& path,
    bool applyRawDevelop, bool fastRawPreview, const kord::InterruptionFlagPtr& cancel)
{
    return read(path, readOptionsApplyRawDevelopFastRawPreview(applyRawDevelop, fastRawPreview), cancel, {});
}

kord::Image::Ptr QXImageReader::readImageWithPathFastRawPreview(const QString& path, bool fastRawPreview,
    const kord::InterruptionFlagPtr& cancel)
{
    const bool applyRawDevelop = QXImageReadingSettings::current().applyRawDevelop.value_or(isApplyRawDevelop());
    return readImageWithPathApplyRawDevelopFastRawPreview(path, applyRawDevelop, fastRawPreview, cancel);
}

kord::Image::Ptr QXImageReader::readImageWithPath(const QString& path, const kord::InterruptionFlagPtr& cancel)
{
    return readImageWithPathFastRawPreview(path, isFastRawPreview(), cancel);
}

kord::Image::Ptr QXImageReader::readImageWithPathPrecachedJpgPath(const QString& path,
    const QString& precachedJpgPath, const kord::InterruptionFlagPtr& cancel)
{
    // 0x143E is the base options plus the new open method and fast RAW preview, without RAW
    // develop or fine denoise.
    return read(path, kPrecachedJpgReadOptions, cancel, precachedJpgPath);
}

kord::Image::Ptr QXImageReader::read(const QString& path, std::uint32_t options,
    const kord::InterruptionFlagPtr& cancel, const QString& extraPath)
{
    // The engine thus gets a flag even when the caller has no wish to cancel.
    const kord::InterruptionFlagPtr flag = cancel ? cancel : kord::makeInterruptionFlag();
    try {
        return readWithEngine(path.toStdString(), options, flag, extraPath.toStdString());
    } catch (...) {
        return {}; // the caller logs
    }
}

kord::Image::Ptr QXImageReader::readWithEngine(const std::string& path, std::uint32_t options,
    const kord::InterruptionFlagPtr& cancel, const std::string& extraPath)
{
    return kord::ImageReader::instance().read(path, kord::SizeZero, options, cancel, extraPath);
}

void QXImageReader::cancelReadImage(const kord::InterruptionFlagPtr& cancel)
{
    if (cancel)
        cancel->cancel();
}

void QXImageReader::cancelAll()
{
    kord::ImageReader::instance().cancelAll();
}

void QXImageReader::cancelWithCompletionHandler(std::function<void()> completion)
{
    auto& reader = kord::ImageReader::instance();
    // Cancelling comes first, or the wait would last until the running reads finished by
    // themselves. The wait blocks the calling thread, and the completion then runs on that same
    // thread.
    reader.cancelAll();
    reader.waitForAllTasks();
    if (completion)
        completion();
}
