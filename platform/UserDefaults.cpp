/*
 * Keeps named sets of settings in memory, each backed by one binary property-list file in the
 * user's config folder. A lookup tries the stored values first and then the registered defaults,
 * which live in memory only. The typed getters go through objectForKey and convert leniently; the
 * typed setters go through setObjectForKey, which rewrites the file on each accepted change. One
 * mutex guards the table of suites and another guards each suite's values.
 */
#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace platform {

namespace {

// Guards the table returned by instances(), not the contents of a suite.
std::mutex instancesMutex;

// Built on first use, so it does not depend on the initialisation order of other static objects.
// Callers must hold instancesMutex.
QHash<QString, std::shared_ptr<UserDefaults>>& instances()
{
    static QHash<QString, std::shared_ptr<UserDefaults>> all;
    return all;
}

QString standardSuiteName()
{
    // Read anew on each call, so the application name should be set before the first use of
    // standard(); a later change selects a different suite and file.
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("HeliantHDR") : name;
}

// Suite names become file names: keep them inside the config folder.
QString fileNameForSuite(const QString& suite)
{
    QString name = suite;
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    // These names would be empty or mean a folder, so they get a prefix: an empty name becomes
    // "_.plist". A name such as "a/b" has already become "a_b" above.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_") + name;
    return name + QStringLiteral(".plist");
}

// Ignores case and outer spaces. "Yes" and "0.5" are true; "0", "no" and text that is not a number
// are false.
bool truthOfText(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true"))
        return true;
    bool ok = false;
    const double number = t.toDouble(&ok);
    return ok && number != 0;
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    return suite(standardSuiteName());
}

// The constructor reads the file while instancesMutex is held, so two threads asking for the same
// name get one instance. Code run from the constructor must not call suite() again, or it would
// deadlock.
UserDefaults& UserDefaults::suite(const QString& name)
{
    std::lock_guard lock(instancesMutex);
    auto& all = instances();
    auto it = all.find(name);
    if (it == all.end())
        it = all.insert(name, std::make_shared<UserDefaults>(name));
    return *it.value();
}

// Destroys the table's hold on the suites, so references obtained earlier must not be used
// afterwards. The next request for a suite reads its file again.
void UserDefaults::resetForTesting()
{
    std::lock_guard lock(instancesMutex);
    instances().clear();
}

UserDefaults::UserDefaults(const QString& suiteName)
    : suiteName_(suiteName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The path has to be set before load(), which reads it. No lock is taken, as no other thread
    // can see the object yet.
    filePath_ = QDir(folder).filePath(fileNameForSuite(suiteName));
    load();
}

void UserDefaults::load()
{
    // No file is the normal state before the first write and leaves the values empty.
    if (!QFileInfo::exists(filePath_))
        return;
    Error error;
    const QVariant stored = readPropertyListFile(filePath_, &error);
    // A failed read gives an invalid QVariant, so this one test covers both unreadable files and
    // lists whose top value is not a dictionary.
    if (stored.typeId() != QMetaType::QVariantMap) {
        // A damaged file is kept aside so that the next write does not destroy it silently.
        const QString aside = filePath_ + QStringLiteral(".damaged");
        // QFile::rename does not overwrite, so an older copy has to go first. Only the latest
        // damaged file is kept.
        QFile::remove(aside);
        QFile::rename(filePath_, aside);
        QX_LOG(QStringLiteral("defaults file %1 unreadable (%2); moved to %3")
                   .arg(filePath_, error ? error.message : QStringLiteral("not a dictionary"), aside));
        return;
    }
    values_ = stored.toMap();
}

// Merges into the earlier defaults, with the newer value winning for the same key. Values are kept
// in the type given, not normalised as in setObjectForKey, so the getters also accept types such
// as Int and QStringList.
void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(mutex_);
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        registered_.insert(it.key(), it.value());
}

bool UserDefaults::registerDefaultsFromFile(const QString& path, Error* error)
{
    Error inner;
    const QVariant value = readPropertyListFile(path, &inner);
    if (!value.isValid()) {
        if (error)
            *error = inner;
        return false;
    }
    if (value.typeId() != QMetaType::QVariantMap)
        return setError(error, kPropertyListErrorDomain, kPropertyListErrorUnsupportedValue,
            QStringLiteral("%1 is not a dictionary").arg(path));
    // registerDefaults takes the lock itself, so it must not be held here. Up to this point
    // nothing has been registered, so a failed call changes nothing.
    registerDefaults(value.toMap());
    return true;
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_.constFind(key);
    // A stored value hides the default even when it is empty, zero or false. With neither present
    // the result is an invalid QVariant, which the typed getters turn into their empty value.
    if (it != values_.constEnd())
        return it.value();
    return registered_.value(key);
}

bool UserDefaults::hasValueForKey(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return values_.contains(key) || registered_.contains(key);
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return truthOfText(v.toString());
    if (v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int
        || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong)
        return v.toDouble() != 0;
    return false;
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    // The cast cuts towards zero, so 2.9 gives 2, where QVariant's own conversion would round to
    // 3. Text takes the same way: "12.7" gives 12 and "abc" gives 0.
    if (v.typeId() == QMetaType::Double)
        return static_cast<qint64>(v.toDouble());
    if (v.typeId() == QMetaType::QString)
        return static_cast<qint64>(v.toString().trimmed().toDouble());
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : 0;
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString().trimmed().toDouble();
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0.0;
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return v.toString();
    case QMetaType::Bool:
        // QVariant would give "true" or "false" here; the digits match the text form of the
        // numbers 1 and 0.
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return QString();
    }
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    return QVariantList();
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

// True means the value was accepted, not that it reached the disk. An invalid value removes the
// key, and one with no property-list form is refused with the old value kept.
bool UserDefaults::setObjectForKey(const QVariant& value, const QString& key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return true;
    }
    Error error;
    // Stored in the form it reads back in (qint64 integers, QVariantMap dictionaries).
    const QByteArray bytes = propertyListToData(QVariantMap {{key, value}}, PropertyListFormat::Binary, &error);
    if (bytes.isEmpty()) {
        QX_LOG(QStringLiteral("value for key \"%1\" refused: %2").arg(key, error.message));
        return false;
    }
    // The round trip through bytes turns an int into qint64 and a QStringList into a QVariantList,
    // so a getter sees the same type now as after a restart. It runs before the lock is taken to
    // keep the locked part short.
    const QVariant normalised = propertyListFromData(bytes).toMap().value(key);
    std::lock_guard lock(mutex_);
    values_.insert(key, normalised);
    // A failed write is logged and the value stays in memory; the next write includes it, since
    // the whole map is saved each time.
    persistLocked(nullptr);
    return true;
}

void UserDefaults::setBoolForKey(bool value, const QString& key)
{
    setObjectForKey(QVariant(value), key);
}

void UserDefaults::setIntegerForKey(qint64 value, const QString& key)
{
    setObjectForKey(QVariant(value), key);
}

void UserDefaults::setDoubleForKey(double value, const QString& key)
{
    setObjectForKey(QVariant(value), key);
}

void UserDefaults::setStringForKey(const QString& value, const QString& key)
{
    setObjectForKey(QVariant(value), key);
}

// A registered default for the key becomes visible again. The file is rewritten only if a stored
// value was really removed.
void UserDefaults::removeObjectForKey(const QString& key)
{
    std::lock_guard lock(mutex_);
    if (values_.remove(key) > 0)
        persistLocked(nullptr);
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(mutex_);
    // Starts from the defaults and lays the stored values over them, giving the same precedence as
    // objectForKey.
    QVariantMap all = registered_;
    for (auto it = values_.constBegin(); it != values_.constEnd(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

// Writes even when nothing has changed, which lets a caller retry after a failed write and learn
// the reason.
bool UserDefaults::synchronize(Error* error)
{
    std::lock_guard lock(mutex_);
    return persistLocked(error);
}

// The caller must hold mutex_, as values_ is read here without locking. Registered defaults are
// not written.
bool UserDefaults::persistLocked(Error* error)
{
    // QSaveFile does not create folders, so the config folder has to exist before the write.
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    Error inner;
    if (!writePropertyListFile(filePath_, values_, PropertyListFormat::Binary, &inner)) {
        QX_LOG(QStringLiteral("cannot persist defaults: %1").arg(inner.message));
        if (error)
            *error = inner;
        return false;
    }
    return true;
}

} // namespace platform
