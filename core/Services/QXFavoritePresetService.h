#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {
class UserDefaults;
}

// Which looks are favourites: "<container>/Favorites/FavoritePresets.plist", a dictionary
// from look uuid to YES or NO.
class QXFavoritePresetService {
public:
    // Reads, sets and writes the whole file under a lock (also against other processes
    // sharing the container). Nothing changes for an empty uuid.
    static bool setFavoritePresetUUID(bool favorite, const QString& uuid);
    static bool isFavoritePresetWithUUID(const QString& uuid);

    static QString favoritesPath();
    // The favourites, after moving those of the old shared defaults in once per process.
    static QVariantMap favoriteItems();
    // The old shared defaults suite of the looks ("KQ4X91ZRB7.group.<bundle identifier>").
    static platform::UserDefaults& presetsSharedDefaults();
    // Forgets that the old favourites were looked at (tests).
    static void resetMigrationForTesting();
};

inline const QString kQXPresetFavoriteKey = QStringLiteral("QXPresetFavoriteKey");
