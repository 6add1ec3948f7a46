/*
 * Reads a JSON switch file and pushes its recognised entries into process-wide settings of the
 * image reader and the effects provider. Loading first opens, measures and parses the whole file,
 * and only then converts each entry to a boolean and applies it. The class holds no state of its
 * own. A new switch needs an entry both in the list of known names, which filters the file, and in
 * the chain that applies values.
 */
#include "core/ImageProcessing/KordStartup/QXKordProcessorConfigManager.h"

#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace {

// A text is YES when, after white space and an optional sign and leading zeros, it starts
// with Y, y, T, t or a digit 1..9.
bool textBoolValue(const QString& text)
{
    // At most one sign is skipped, and the first character left decides. " -01" comes down to "1"
    // and is true; "0.5" stops at the point and is false; "on" is false too, as is text that runs
    // out, such as "000".
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
        || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

// None for values that are neither booleans, numbers nor texts.
std::optional<bool> boolValue(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    // Any non-zero number counts as true, so the number 0.5 is true although the text "0.5" is
    // false.
    if (value.isDouble())
        return value.toDouble() != 0.0;
    if (value.isString())
        return textBoolValue(value.toString());
    // Null, arrays and objects end here. An empty result differs from false: the loader then
    // leaves the switch alone.
    return std::nullopt;
}

// A name without a branch here is dropped silently, even if it is in the known list.
void setFlag(const QString& name, bool value)
{
    QXImageReader& reader = QXImageReader::sharedReader();
    if (name == kQXKordFlagImageReaderAppliesRAWDevelop)
        reader.setApplyRawDevelop(value);
    else if (name == kQXKordFlagReplaceEffectIDIntoRawID)
        QXIPEffectsProvider::setReplaceEffectIDIntoRawID(value);
    else if (name == kQXKordFlagImageReaderNewOpenMethod)
        reader.setUseNewOpenMethod(value);
    else if (name == kQXKordFlagImageReaderFineDenoise)
        reader.setFineDenoise(value);
    else if (name == kQXKordFlagImageReaderFastRawPreview)
        reader.setFastRawPreview(value);
}

} // namespace

QStringList QXKordProcessorConfigManager::knownFlags()
{
    return {kQXKordFlagImageReaderAppliesRAWDevelop, kQXKordFlagReplaceEffectIDIntoRawID,
        kQXKordFlagImageReaderNewOpenMethod, kQXKordFlagImageReaderFineDenoise, kQXKordFlagImageReaderFastRawPreview};
}

// Every refusal returns before the first switch is set, so no partly applied state has to be
// undone. The error codes follow the order of the checks: 1 open, 2 size, 3 syntax, 4 top-level
// type.
bool QXKordProcessorConfigManager::loadFromFileError(const QString& path, platform::Error* error)
{
    // A switch file is a few lines; anything large is not one.
    constexpr qint64 kMaxConfigBytes = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return platform::setError(error, kQXKordConfigErrorDomain, 1,
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Tested before readAll() so that an oversized file is not pulled into memory; exactly 1048576
    // bytes still passes.
    if (file.size() > kMaxConfigBytes)
        return platform::setError(error, kQXKordConfigErrorDomain, 2, QStringLiteral("%1 is too large").arg(path));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return platform::setError(error, kQXKordConfigErrorDomain, 3,
            QStringLiteral("%1 at offset %2: %3").arg(path).arg(parseError.offset).arg(parseError.errorString()));
    // A top-level array is valid JSON and gets past the parser, so it has to be caught separately.
    if (!document.isObject())
        return platform::setError(error, kQXKordConfigErrorDomain, 4, QStringLiteral("%1 holds no JSON object").arg(path));

    // A missing key or a value that is not an object yields an empty object, so the loop does
    // nothing and the load still succeeds.
    const QJsonObject flags = document.object().value(kQXKordFlagsKey).toObject();
    const QStringList known = knownFlags();
    for (auto it = flags.begin(); it != flags.end(); ++it) {
        if (!known.contains(it.key()))
            continue;
        // An unusable value skips only its own entry. With ImageReaderFineDenoise set to "no" and
        // ImageReaderNewOpenMethod set to null, the first switch is turned off, the second keeps
        // its value and the result is still true.
        if (const std::optional<bool> value = boolValue(it.value()))
            setFlag(it.key(), *value);
    }
    return true;
}
