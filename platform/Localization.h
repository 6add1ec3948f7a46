#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

namespace platform {

// Translations by language: a table of key -> text per language, looked up in the
// preferred languages' order; a key found nowhere answers itself. Thread-safe.
class Localization {
public:
    static Localization& shared();

    // Replaces the table of `language` ("en", "de", ...).
    void installTable(const QString& language, const QHash<QString, QString>& table);
    // A property-list or JSON file holding one dictionary of key -> text.
    bool loadTableFile(const QString& language, const QString& path, Error* error = nullptr);
    void removeAllTables();

    // Defaults to the system's UI languages followed by "en".
    void setPreferredLanguages(const QStringList& languages);
    QStringList preferredLanguages() const;

    QString localizedString(const QString& key) const;

private:
    Localization();
    mutable std::mutex mutex_;
    QHash<QString, QHash<QString, QString>> tables_;
    QStringList languages_;
};

} // namespace platform
