// Step names: stored unlocalised, translated when shown by recognising the format that
// made them.
#include "core/ImageProcessing/History/QXHistoryManager.h"

#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"

namespace {

// Formats are split at this marker to find the fixed text around a name, or have it removed to
// leave only the fixed text.
const QString kPlaceholder = QStringLiteral("%@");

// The name sits between two fixed ends here, and both must match, so actionNameOfLevel tries these
// before the looser one-part formats.
const QStringList& twoPartFormats()
{
    static const QStringList formats = {
        QStringLiteral("Preset %@: Activated"),
        QStringLiteral("Workspace %@: Selected"),
    };
    return formats;
}

// Removing the marker keeps the colon and blank in the fixed text, which separates similar
// entries: "Sky: Mask Deleted" ends with ": Mask Deleted" but not with ": Deleted". Entries
// without a marker are matched whole.
const QStringList& onePartFormats()
{
    static const QStringList formats = {
        QStringLiteral("%@: Duplicated"),
        QStringLiteral("%@: Added Filter"),
        QStringLiteral("%@: Activated"),
        QStringLiteral("New Image Layer: %@"),
        QStringLiteral("New Adjustment Layer: %@"),
        QStringLiteral("Polygonal Mask"),
        QStringLiteral("%@: Mask Enabled"),
        QStringLiteral("%@: Mask Disabled"),
        QStringLiteral("Add texture %@"),
        QStringLiteral("%@: Delete texture"),
        QStringLiteral("%@: Texture Scale Mode Changed"),
        QStringLiteral("%@: Deleted"),
        QStringLiteral("%@: Filters Reset"),
        QStringLiteral("%@: Reset"),
        QStringLiteral("%@: Enabled"),
        QStringLiteral("%@: Disabled"),
        QStringLiteral("%@: Opacity"),
        QStringLiteral("%@: Blend"),
        QStringLiteral("%@: Position Changed"),
        QStringLiteral("%@: Rename"),
        QStringLiteral("%@: Brush Stroke"),
        QStringLiteral("%@: Brush Reset"),
        QStringLiteral("%@: Mask Deleted"),
        QStringLiteral("%@: Mask Cleared"),
        QStringLiteral("%@: Mask Filled"),
        QStringLiteral("%@: Mask Inverted"),
        QStringLiteral("%@: Flipped Horizontal"),
        QStringLiteral("%@: Flipped Vertical"),
        QStringLiteral("%@: Mask Pasted"),
        QStringLiteral("%@: Moved To Position"),
        QStringLiteral("Layers Deleted"),
        QStringLiteral("Tone:"),
    };
    return formats;
}

const QStringList& lastWords()
{
    static const QStringList words = {QStringLiteral("Adjustment Layer"), QStringLiteral("Copy of"), QStringLiteral("Changed")};
    return words;
}

QString localized(const QString& key)
{
    return QXSLocalization::localizedStringForKeyComment(key);
}

// `part` with its trimmed text replaced by that text's translation, surrounding blanks kept.
QString translatedPart(const QString& part)
{
    const QString name = trim(part);
    if (name.isEmpty())
        return part;
    const qsizetype at = part.indexOf(name);
    QString result = part;
    result.replace(at, name.size(), localized(name));
    return result;
}

} // namespace

// Returns `text` unchanged unless it fits the format. "Preset %@: Activated" splits into "Preset "
// and ": Activated", so "Preset Warm: Activated" (22 characters, 18 of them fixed) leaves the 4
// characters "Warm" as the middle.
QString QXHistoryManager::localizeTwoPartFormatIfExistsInString(const QString& format, const QString& text)
{
    const QStringList parts = format.split(kPlaceholder);
    if (parts.size() != 2)
        return text;
    const QString& prefix = parts[0];
    const QString& suffix = parts[1];
    // The length test rejects a text in which prefix and suffix would overlap, since the middle
    // would then get a negative length.
    if (!text.startsWith(prefix) || !text.endsWith(suffix) || text.size() < prefix.size() + suffix.size())
        return text;
    // A translation may reorder its words but must hold exactly one marker, otherwise there is no
    // single place for the name and the text is kept.
    const QStringList translated = localized(format).split(kPlaceholder);
    if (translated.size() != 2)
        return text;
    // Only the fixed texts at the two ends: the name between them stays as it is.
    const QString middle = text.mid(prefix.size(), text.size() - prefix.size() - suffix.size());
    return translated[0] + middle + translated[1];
}

QString QXHistoryManager::localizeSubstringIfExistsInString(const QString& format, const QString& text)
{
    const QString fixed = QString(format).remove(kPlaceholder);
    if (fixed.isEmpty())
        return text;
    const bool atEnd = text.endsWith(fixed);
    const bool atStart = text.startsWith(fixed);
    if (!atEnd && !atStart)
        return text;

    QString result = text;
    // Only a text with exactly one colon has a part that is clearly the name: the first for
    // "Curves: Opacity", the second for "New Image Layer: Curves". With more colons the name stays
    // untranslated and just the fixed text is replaced.
    QStringList parts = result.split(QLatin1Char(':'));
    if (parts.size() == 2) {
        // The embedded name is translated in its own part only, never inside other words.
        const int nameIndex = atEnd ? 0 : 1;
        parts[nameIndex] = translatedPart(parts[nameIndex]);
        result = parts.join(QLatin1Char(':'));
    }

    // The ends are tested again on `result`, because translating the name may have changed them
    // and the replacement positions must fit the new text.
    const QString translatedFixed = localized(format).remove(kPlaceholder);
    if (atEnd && result.endsWith(fixed))
        result.replace(result.size() - fixed.size(), fixed.size(), translatedFixed);
    else if (result.startsWith(fixed))
        result.replace(0, fixed.size(), translatedFixed);
    return result;
}

QString QXHistoryManager::localizeStringUsingDelimeter(const QString& text, const QString& delimiter)
{
    if (delimiter.isEmpty() || !text.contains(delimiter))
        return text;
    QStringList parts = text.split(delimiter);
    for (QString& part : parts)
        part = translatedPart(part);
    return parts.join(delimiter);
}

// Level 0 is the starting point and has no entry of its own; level n is named by the entry at
// index n - 1. A level past the end gives a null string, which actionNameOfLevel turns into an
// empty name.
QString QXHistoryManager::unlocalizedActionNameOfLevel(std::uint64_t level) const
{
    if (level == 0)
        return firstHistoryStepName_;
    if (level > levelCount())
        return QString();
    return historyDicts_.at(qsizetype(level - 1)).value(QStringLiteral("actionName")).toString();
}

QString QXHistoryManager::actionNameOfLevel(std::uint64_t level) const
{
    const QString name = unlocalizedActionNameOfLevel(level);
    if (name.isEmpty())
        return QString();
    // The name is first looked up whole; the format passes then work on that result, each on the
    // output of the one before.
    QString text = localized(name);
    bool recognised = false;
    for (const QString& format : twoPartFormats()) {
        const QString next = localizeTwoPartFormatIfExistsInString(format, text);
        recognised = recognised || next != text;
        text = next;
    }
    for (const QString& format : onePartFormats()) {
        const QString next = localizeSubstringIfExistsInString(format, text);
        recognised = recognised || next != text;
        text = next;
    }
    // Recognition means that some format changed the text. If none did, each piece between ": " is
    // looked up by itself.
    if (!recognised)
        text = localizeStringUsingDelimeter(text, QStringLiteral(": "));
    for (const QString& word : lastWords())
        text = localizeSubstringIfExistsInString(word, text);
    return text;
}

// Undo names the current level, the step it would take back, while redo names the level above.
QString QXHistoryManager::undoActionName() const
{
    if (!canUndo())
        return QString();
    const QString name = actionNameOfLevel(currentLevelOfHistory_);
    const QString info = additionalInfoOfLevel(currentLevelOfHistory_).toString();
    // The two-argument arg() fills both places in one pass, so a "%2" inside a step name is not
    // taken for a place to fill.
    return info.isEmpty() ? name : QStringLiteral("%1 %2").arg(name, info);
}

QString QXHistoryManager::redoActionName() const
{
    if (!canRedo())
        return QString();
    const QString name = actionNameOfLevel(currentLevelOfHistory_ + 1);
    const QString info = additionalInfoOfLevel(currentLevelOfHistory_ + 1).toString();
    return info.isEmpty() ? name : QStringLiteral("%1 %2").arg(name, info);
}
