#pragma once

#include "core/Model/Entities/QXPresetGroup.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace platform {
class UserDefaults;
}

inline const QString kQXAddPresetNotification = QStringLiteral("kQXAddPresetNotification");
inline const QString kQXRemovePresetNotification = QStringLiteral("kQXRemovePresetNotification");
inline const QString QXPresetPackDidAddNotification = QStringLiteral("QXPresetPackDidAddNotification");

// The one entry to stored looks: groups, looks, creating, saving, importing, packs,
// favourites and the looks list a host asks for. Reads the disk on every call.
class QXPresetService {
public:
    static QXPresetGroupList loadGroups() { return loadGroupsExcludingUserPresets(false); }
    static QXPresetGroupList loadGroupsExcludingUserPresets(bool excluding);
    static QXLookList loadPresetsFromGroupIdentifier(const QString& identifier);
    static QXLookList allPresets() { return allPresetsExcludingUser(false); }
    static QXLookList allPresetsExcludingUser(bool excluding);

    // A new look from a layer-stack dictionary, saved unless an equal look exists. Its uuid,
    // or empty when the dictionary has no layers, an equal look exists or the save failed.
    static QString createPresetWithDic(const QVariantMap& dictionary);
    // The same, written in file form into `folder` without the equality test; empty when
    // the write failed.
    static QString createPresetWithDicAtPath(const QVariantMap& dictionary, const QString& folder);
    // Also true for an empty name; letter case is ignored.
    static bool isPresetNameAlreadyTaken(const QString& name);

    static bool savePreset(const QXLookPtr& preset);
    static bool deletePreset(const QXLookPtr& preset);
    static bool updatePresetWithNewName(const QXLookPtr& preset, const QString& name);
    static bool updatePreset(const QXLookPtr& preset) { return updatePresetWithNewName(preset, QString()); }

    static QXLookPtr extractPresetWithUUID(const QString& uuid);
    static QXLookPtr extractPresetWithId(const QString& identifier);
    static QXLookPtr extractPresetWithIdGroupId(const QString& name, const QString& groupIdentifier);

    // Copies a look file or bundle into the user group under a free name; false when there
    // is nothing to copy, the look model refuses it or the copy failed.
    static bool importPresetWithPath(const QString& path);

    static void showFolder();
    static void showInFinderPreset(const QXLookPtr& preset);
    static bool setFavoriteForPresetUUID(bool favorite, const QString& uuid);

    // The XML property list [title, [{"id", "name"}...], ...] of every group, written atomically.
    static bool storePresetsInfoToPath(const QString& path);
    static QVariantList presetsInfo();

    static QXLookList sortedPresetsByName(const QXLookList& presets);
    static QXLookList sortedPresetsByDefault(const QXLookList& presets);

    static bool addPresetPackWithContentOfURL(const QUrl& url);
    static bool deleteGroup(const QXPresetGroupPtr& group);

    static QVariantMap infoPlistDictionary();
    static platform::UserDefaults& presetsSharedDefaults();
};
