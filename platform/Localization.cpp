/*
 * Keeps one translation table per language and answers a key from the first preferred language
 * that has it. Tables arrive ready-made or from a file, which is parsed into the same form before
 * it is installed. One mutex guards both the tables and the language order, so lookups may run
 * while another thread replaces either.
 */
#include "platform/Localization.h"

#include "platform/PropertyList.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace platform {

namespace {

// A regional name is followed by its base language, so "de-AT" adds "de" behind it and the
// regional table is tried first. "en" closes the list unless already present.
QStringList systemLanguages()
{
    QStringList languages;
    for (const QString& name : QLocale::system().uiLanguages()) {
        languages.append(name);
        const QString base = name.section(QLatin1Char('-'), 0, 0);
        if (!languages.contains(base))
            languages.append(base);
    }
    if (!languages.contains(QStringLiteral("en")))
        languages.append(QStringLiteral("en"));
    return languages;
}

} // namespace

Localization::Localization()
    : languages_(systemLanguages())
{
}

Localization& Localization::shared()
{
    static Localization instance;
    return instance;
}

void Localization::installTable(const QString& language, const QHash<QString, QString>& table)
{
    std::lock_guard lock(mutex_);
    tables_.insert(language, table);
}

bool Localization::loadTableFile(const QString& language, const QString& path, Error* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return setError(error, kFileErrorDomain, 5, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    QVariantMap map;
    QJsonParseError jsonError {};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &jsonError);
    // Data that is not JSON, or whose top level is not an object, goes on to the property-list
    // reader. That reader's own error is dropped in favour of one naming the file.
    if (jsonError.error == QJsonParseError::NoError && json.isObject()) {
        map = json.object().toVariantMap();
    } else {
        Error plistError;
        const QVariant value = propertyListFromData(bytes, &plistError);
        if (value.typeId() != QMetaType::QVariantMap)
            return setError(error, kPropertyListErrorDomain, kPropertyListErrorDamaged,
                QStringLiteral("%1 is not a table of translations").arg(path));
        map = value.toMap();
    }
    QHash<QString, QString> table;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // Values other than strings are skipped without failing the load.
        if (it.value().typeId() == QMetaType::QString)
            table.insert(it.key(), it.value().toString());
    }
    // Parsing needs no lock; installTable takes it. A failed load has returned by now, so the old
    // table stays in place.
    installTable(language, table);
    return true;
}

void Localization::removeAllTables()
{
    std::lock_guard lock(mutex_);
    tables_.clear();
}

void Localization::setPreferredLanguages(const QStringList& languages)
{
    std::lock_guard lock(mutex_);
    languages_ = languages;
}

QStringList Localization::preferredLanguages() const
{
    std::lock_guard lock(mutex_);
    return languages_;
}

QString Localization::localizedString(const QString& key) const
{
    std::lock_guard lock(mutex_);
    // A key missing from one table falls through to the next language; an empty text counts as
    // found.
    for (const QString& language : languages_) {
        auto table = tables_.constFind(language);
        if (table == tables_.constEnd())
            continue;
        auto text = table->constFind(key);
        if (text != table->constEnd())
            return text.value();
    }
    return key;
}

} // namespace platform
