/*
 * Keeps the favourite marks in one property list and changes a mark by reading the whole
 * dictionary, editing it and writing it back. FavoritesLock surrounds that round with a mutex for
 * threads and a lock file for processes. Under the lock, favoriteItemsLocked() first moves marks
 * from the old defaults into the file, then reads it. A single query goes through favoriteItems()
 * too, so it reads the file each time.
 */
#include "core/Services/QXFavoritePresetService.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "frameworks/QXServices.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>

#include <mutex>

namespace {

// Guards the migrated flag as well as the file.
std::recursive_mutex favoritesMutex;
bool migrated = false;

QString bundleIdentifier()
{
    QString identifier = QCoreApplication::organizationDomain();
    if (identifier.isEmpty())
        identifier = QXServiceUtils::applicationName();
    // Gives an extension and its application the same suite: "com.example.app.photoextension"
    // becomes "com.example.app".
    identifier.remove(QStringLiteral(".photoextension"));
    return identifier;
}

// Holds the favourites of this process and of the others sharing the container.
class FavoritesLock {
public:
    explicit FavoritesLock(const QString& path) : guard_(favoritesMutex), file_(path + QStringLiteral(".lock"))
    {
        // Both times are in milliseconds: a lock file older than 30 seconds may count as stale,
        // and a caller waits up to 5 seconds for it.
        file_.setStaleLockTime(30000);
        locked_ = file_.tryLock(5000);
        if (!locked_)
            QX_LOG(QStringLiteral("cannot lock %1").arg(path));
    }
    bool locked() const { return locked_; }

private:
    // Declared before file_, so the mutex is taken first and released last, and threads of this
    // process do not compete for the lock file.
    std::lock_guard<std::recursive_mutex> guard_;
    QLockFile file_;
    bool locked_ = false;
};

QVariantMap readFavorites(const QString& path)
{
    const QVariant content = platform::readPropertyListFile(path);
    // Content that is not a dictionary counts as no favourites.
    return content.typeId() == QMetaType::QVariantMap ? content.toMap() : QVariantMap();
}

} // namespace

QString QXFavoritePresetService::favoritesPath()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    if (container.isEmpty())
        return QString();
    const QString folder = QDir(container).filePath(QStringLiteral("Favorites"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("FavoritePresets.plist"));
}

platform::UserDefaults& QXFavoritePresetService::presetsSharedDefaults()
{
    return platform::UserDefaults::suite(QStringLiteral("%1.group.%2").arg(QXServiceUtils::containerIdentifier(), bundleIdentifier()));
}

void QXFavoritePresetService::resetMigrationForTesting()
{
    std::lock_guard lock(favoritesMutex);
    migrated = false;
}

namespace {

// Under the favourites lock.
QVariantMap favoriteItemsLocked(const QString& path)
{
    if (!migrated) {
        // Set before the work and cleared again if the write fails, so the next call retries. The
        // old key is removed only after a successful write.
        migrated = true;
        platform::UserDefaults& defaults = QXFavoritePresetService::presetsSharedDefaults();
        const QVariantMap old = defaults.dictionaryForKey(kQXPresetFavoriteKey);
        if (!old.isEmpty()) {
            // Marks made since keep their value; the old ones fill in the rest.
            QVariantMap merged = readFavorites(path);
            // With old marks A and B both YES and A set to NO in the file, the result is A NO, B
            // YES.
            for (auto it = old.cbegin(); it != old.cend(); ++it)
                if (!merged.contains(it.key()))
                    merged.insert(it.key(), it.value().toBool());
            if (platform::writePropertyListFile(path, merged, platform::PropertyListFormat::Xml))
                defaults.removeObjectForKey(kQXPresetFavoriteKey);
            else
                migrated = false;
        }
    }
    return readFavorites(path);
}

} // namespace

QVariantMap QXFavoritePresetService::favoriteItems()
{
    const QString path = favoritesPath();
    if (path.isEmpty())
        return {};
    FavoritesLock lock(path);
    // Without the lock nothing may be written, so the move is left out and the file is read as it
    // is.
    if (!lock.locked())
        return readFavorites(path);
    return favoriteItemsLocked(path);
}

bool QXFavoritePresetService::setFavoritePresetUUID(bool favorite, const QString& uuid)
{
    if (uuid.isEmpty())
        return false;
    const QString path = favoritesPath();
    if (path.isEmpty())
        return false;
    FavoritesLock lock(path);
    // Writing without the lock could overwrite a mark another process is just storing.
    if (!lock.locked())
        return false;
    QVariantMap items = favoriteItemsLocked(path);
    // Clearing a favourite stores NO instead of removing the key, so a later move of old marks
    // cannot bring its YES back.
    items.insert(uuid, favorite);
    return platform::writePropertyListFile(path, items, platform::PropertyListFormat::Xml);
}

bool QXFavoritePresetService::isFavoritePresetWithUUID(const QString& uuid)
{
    return favoriteItems().value(uuid).toBool();
}
