/*
 * Holds the HDR merge options and moves them between three forms: a flat dictionary, a keyed
 * archive on disk and the engine's merge record. Saving wraps the dictionary form in a map tagged
 * with the class name and writes it as a binary property list. Loading goes the other way: the tag
 * and the nested map are checked first, then the options are read one by one with tolerant
 * converters. A failure at any stage of loading ends in the defaults, so callers of the loader
 * always get a usable object.
 */
#include "core/ImageProcessing/HDR/QXHDRSettings.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "engine/hdr/HDRMerge.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace {

// These strings are the keys in stored archives as well as in memory. A renamed key makes existing
// data read as if the option were missing, so the spelling has to stay as it is.
const QString kAlignment = QStringLiteral("_alignment");
const QString kGhostReduction = QStringLiteral("_ghostReduction");
const QString kGhostRefImageIdx = QStringLiteral("_ghostRefImageIdx");
const QString kGhostAmount = QStringLiteral("_ghostAmount");
const QString kColorDenoise = QStringLiteral("_colorDenoise");
const QString kChromaticAbberationReduction = QStringLiteral("_chromaticAbberationReduction");
const QString kSingleImageToneMapping = QStringLiteral("_singleImageToneMapping");
const QString kFullOpen = QStringLiteral("_fullOpen");

const QString kArchiveClassKey = QStringLiteral("$classname");
const QString kClassName = QStringLiteral("QXHDRSettings");

// Numbers and strings give their value; anything else, or a missing key, reads as NO.
bool boolValue(const QVariantMap& d, const QString& key)
{
    auto it = d.constFind(key);
    if (it == d.constEnd())
        return false;
    switch (it->typeId()) {
    case QMetaType::Bool:
        return it->toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        // Fractions count as set: 0.5 gives true, because the test is against zero and not a cast
        // to an integer.
        return it->toDouble() != 0.0;
    case QMetaType::QString: {
        // Like a string's boolValue: leading Y, y, T, t or a non-zero digit.
        QString s = it->toString().trimmed();
        // One sign, then the leading zeros are dropped, and the first character left decides.
        // "-007" becomes "7" and is true; "+0" becomes empty and is false; "0.5" becomes ".5" and
        // is false, unlike the number 0.5.
        if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-')))
            s.remove(0, 1);
        while (s.startsWith(QLatin1Char('0')))
            s.remove(0, 1);
        // The empty check comes first because at(0) needs at least one character.
        return !s.isEmpty() && QStringLiteral("YyTt123456789").contains(s.at(0));
    }
    default:
        return false;
    }
}

// Numbers and strings give their value; anything else, or a missing key, reads as 0.
std::int64_t integerValue(const QVariantMap& d, const QString& key)
{
    auto it = d.constFind(key);
    if (it == d.constEnd())
        return 0;
    switch (it->typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return it->toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(it->toDouble());
    case QMetaType::QString: {
        bool ok = false;
        // The whole trimmed text must be an integer: " 12 " gives 12, while "12px" and "3.7" fail
        // the conversion and give 0.
        qlonglong v = it->toString().trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    default:
        return 0;
    }
}

} // namespace

std::shared_ptr<QXHDRSettings> QXHDRSettings::defaultSettings()
{
    return std::make_shared<QXHDRSettings>();
}

QString QXHDRSettings::filePath()
{
    QString container = FileManagerContainerDirectory::containerDirectory();
    if (container.isEmpty())
        return QString();
    return QDir(container).filePath(QStringLiteral("hdrSettings"));
}

std::shared_ptr<QXHDRSettings> QXHDRSettings::storedSettings()
{
    QString path = filePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return defaultSettings();
    QVariant archive = platform::readPropertyListFile(path);
    if (archive.typeId() != QMetaType::QVariantMap)
        return defaultSettings();
    auto settings = initWithCoder(archive.toMap());
    return settings ? settings : defaultSettings();
}

// A null dictionary and an empty one differ: null leaves colour denoise on, as in the defaults,
// while an empty map turns it off because its key is missing.
std::shared_ptr<QXHDRSettings> QXHDRSettings::hdrSettingsFromDictionaryRepresentation(const QVariantMap* dictionary)
{
    auto settings = defaultSettings();
    settings->setupWithDictionaryRepresentation(dictionary);
    return settings;
}

void QXHDRSettings::store() const
{
    QString path = filePath();
    if (path.isEmpty()) {
        QX_LOG(QStringLiteral("no container directory for the HDR settings"));
        return;
    }
    // Only single-image tone mapping is remembered; every other option starts from its default.
    auto stored = defaultSettings();
    stored->setSingleImageToneMapping(singleImageToneMapping_);
    platform::Error error;
    // A failed write is only logged; the caller gets no sign of it.
    if (!platform::writePropertyListFile(path, stored->encodeWithCoder(), platform::PropertyListFormat::Binary, &error))
        QX_LOG(QStringLiteral("cannot write %1: %2").arg(path, error.description()));
}

// Equality compares these maps too, so an option left out here would be neither archived nor
// compared. The two integers are wrapped as qint64 to get a variant type that integerValue
// accepts.
QVariantMap QXHDRSettings::dictionaryRepresentation() const
{
    return {
        {kAlignment, alignment_},
        {kGhostReduction, ghostReduction_},
        {kGhostRefImageIdx, QVariant::fromValue<qint64>(ghostRefImageIdx_)},
        {kGhostAmount, QVariant::fromValue<qint64>(ghostAmount_)},
        {kColorDenoise, colorDenoise_},
        {kChromaticAbberationReduction, chromaticAbberationReduction_},
        {kSingleImageToneMapping, singleImageToneMapping_},
        {kFullOpen, fullOpen_},
    };
}

// The constructor runs this after the member initialisers in the header, so these values win; keep
// both lists in step.
void QXHDRSettings::setupDefaultSettings()
{
    alignment_ = false;
    ghostReduction_ = false;
    ghostRefImageIdx_ = 0;
    ghostAmount_ = 0;
    colorDenoise_ = true;
    chromaticAbberationReduction_ = false;
    singleImageToneMapping_ = true;
    fullOpen_ = false;
}

void QXHDRSettings::setupWithDictionaryRepresentation(const QVariantMap* dictionary)
{
    if (!dictionary) {
        setupDefaultSettings();
        return;
    }
    // From here each option is overwritten, so nothing set earlier on the object survives a
    // missing key.
    const QVariantMap& d = *dictionary;
    alignment_ = boolValue(d, kAlignment);
    ghostReduction_ = boolValue(d, kGhostReduction);
    ghostRefImageIdx_ = integerValue(d, kGhostRefImageIdx);
    ghostAmount_ = integerValue(d, kGhostAmount);
    colorDenoise_ = boolValue(d, kColorDenoise);
    chromaticAbberationReduction_ = boolValue(d, kChromaticAbberationReduction);
    // Single-image tone mapping is always on after reading, whatever was stored.
    singleImageToneMapping_ = true;
    fullOpen_ = boolValue(d, kFullOpen);
}

QVariantMap QXHDRSettings::encodeWithCoder() const
{
    return {
        {kArchiveClassKey, kClassName},
        {kQXHDRSettingsDictionaryRepresentationKey, dictionaryRepresentation()},
    };
}

std::shared_ptr<QXHDRSettings> QXHDRSettings::initWithCoder(const QVariantMap& coded)
{
    // A missing class key gives an empty string, which differs from the class name and is rejected
    // like a foreign archive.
    if (coded.value(kArchiveClassKey).toString() != kClassName)
        return nullptr;
    QVariant payload = coded.value(kQXHDRSettingsDictionaryRepresentationKey);
    if (payload.typeId() != QMetaType::QVariantMap)
        return nullptr;
    auto settings = defaultSettings();
    QVariantMap dictionary = payload.toMap();
    settings->setupWithDictionaryRepresentation(&dictionary);
    return settings;
}

kord::HDRSettings QXHDRSettings::kordHDRSettings() const
{
    // Starts from the engine's initial record; the reserved flag and trailing bytes stay zero.
    kord::HDRSettings record {};
    record.alignment = alignment_;
    record.ghostReduction = ghostReduction_;
    // The engine's fields are 32 bits wide, so the index and the amount must fit that range to
    // arrive unchanged.
    record.ghostRefIdx = static_cast<std::int32_t>(ghostRefImageIdx_);
    record.ghostAmount = static_cast<std::int32_t>(ghostAmount_);
    record.colorDenoise = colorDenoise_;
    record.chromaticAberrationReduction = chromaticAbberationReduction_;
    record.singleImageToneMapping = singleImageToneMapping_;
    record.fullOpen = fullOpen_;
    return record;
}
