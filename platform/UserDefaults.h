#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace platform {

// A store of settings: values set by the program, persisted as a binary property list
// "<XDG config folder>/<suite name>.plist" (written atomically after each change), over
// registered defaults that are never persisted. A lookup answers the set value, else the
// registered one, else nothing. Thread-safe.
class UserDefaults {
public:
    // The application's own suite (named after the application).
    static UserDefaults& standard();
    // A named suite; the same object for the same name until resetForTesting().
    static UserDefaults& suite(const QString& name);
    // Forgets every instance (the next call reads its file anew from the config folder of
    // that moment). Only for tests: references handed out before become dangling.
    static void resetForTesting();

    explicit UserDefaults(const QString& suiteName);

    QString suiteName() const { return suiteName_; }
    QString filePath() const { return filePath_; }

    void registerDefaults(const QVariantMap& defaults);
    bool registerDefaultsFromFile(const QString& path, Error* error = nullptr);

    QVariant objectForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    bool hasValueForKey(const QString& key) const; // set or registered

    // An invalid value removes the key. A value without a property-list form is refused
    // (logged, nothing changes) and the call answers false.
    bool setObjectForKey(const QVariant& value, const QString& key);
    void setBoolForKey(bool value, const QString& key);
    void setIntegerForKey(qint64 value, const QString& key);
    void setDoubleForKey(double value, const QString& key);
    void setStringForKey(const QString& value, const QString& key);
    void removeObjectForKey(const QString& key);

    // Values set, merged over the registered ones.
    QVariantMap dictionaryRepresentation() const;
    // Writes the persisted values now; changes are already written as they happen.
    bool synchronize(Error* error = nullptr);

private:
    void load();
    bool persistLocked(Error* error);

    QString suiteName_;
    QString filePath_;
    mutable std::mutex mutex_;
    QVariantMap values_;
    QVariantMap registered_;
};

} // namespace platform
