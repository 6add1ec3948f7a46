/*
 * Finds, creates, changes and removes stored looks by asking QXPresetGroup and QXPreset anew for
 * each request; no list is kept here. Searches by uuid, identifier or name walk allPresets(),
 * which loads group after group, so calling them in a loop repeats that work. Calls that create or
 * change a look run installPresetResolvers() before they use the model. Failures come back as
 * false, null or an empty string. Saving, deleting and adding a pack post a notification once they
 * have succeeded; renaming, importing and deleting a group post none from here.
 */
#include "core/Services/QXPresetService.h"

#include "core/Services/QXFavoritePresetService.h"
#include "core/Services/QXPresetConstants.h"
#include "frameworks/QXAdditions.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"

#include <QCollator>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

// A missing key, a value that is not a list and an empty list all count as no layers.
bool hasLayers(const QVariantMap& dictionary)
{
    const QVariant layers = dictionary.value(kQXPresetAdjustmentLayersKey);
    return layers.typeId() == QMetaType::QVariantList && !layers.toList().isEmpty();
}

// Copies a file, or a folder with all levels below it by calling itself for each entry. It stops
// at the first entry that fails and does not remove what was copied before.
bool copyLook(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    // A link inside a bundle is left out and counts as done, so the walk cannot follow it out of
    // the bundle or round in a circle.
    if (info.isSymLink())
        return true;
    if (info.isDir()) {
        if (!QDir().mkpath(target))
            return false;
        // Hidden entries are part of a bundle and must be asked for; "." and ".." must stay out,
        // or the walk would enter the same folder or its parent.
        for (const QString& entry : QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
            if (!copyLook(QDir(source).filePath(entry), QDir(target).filePath(entry)))
                return false;
        return true;
    }
    // QFile::copy does not overwrite, so an existing target makes this false.
    return QFile::copy(source, target);
}

} // namespace

QXPresetGroupList QXPresetService::loadGroupsExcludingUserPresets(bool excluding)
{
    return QXPresetGroup::allGroupsWithoutUserPresets(excluding);
}

QXLookList QXPresetService::loadPresetsFromGroupIdentifier(const QString& identifier)
{
    auto group = QXPresetGroup::groupWithId(identifier);
    // An unknown identifier gives an empty list, the same answer as a group without looks.
    return group ? group->loadPresets() : QXLookList();
}

QXLookList QXPresetService::allPresetsExcludingUser(bool excluding)
{
    // The result follows the order of the groups, which decides which look the searches below find
    // first.
    QXLookList presets;
    for (const auto& group : loadGroupsExcludingUserPresets(excluding))
        presets += loadPresetsFromGroupIdentifier(group->identifier());
    return presets;
}

QString QXPresetService::createPresetWithDic(const QVariantMap& dictionary)
{
    if (!hasLayers(dictionary))
        return QString();
    QXPresetGroup::installPresetResolvers();
    auto preset = std::make_shared<QXPreset>();
    if (!preset->initWithDic(dictionary))
        return QString();
    // Compares with the looks of every group, not only the user's, so a copy of a supplied look is
    // turned down as well.
    for (const auto& existing : allPresets())
        if (existing->isEqualTo(preset.get()))
            return QString();
    // Goes through savePreset() so that the new look is also announced to observers.
    return savePreset(preset) ? preset->uuid() : QString();
}

QString QXPresetService::createPresetWithDicAtPath(const QVariantMap& dictionary, const QString& folder)
{
    if (!hasLayers(dictionary))
        return QString();
    QXPresetGroup::installPresetResolvers();
    auto preset = std::make_shared<QXPreset>();
    if (!preset->initWithDic(dictionary))
        return QString();
    platform::Error error;
    // Writes straight to the given folder and posts no notification, unlike createPresetWithDic().
    if (!preset->saveAtFolder(folder, &error)) {
        QX_LOG(error.description());
        return QString();
    }
    return preset->uuid();
}

bool QXPresetService::isPresetNameAlreadyTaken(const QString& name)
{
    // An empty name counts as taken, so one test by the caller turns down both empty and duplicate
    // names.
    if (name.isEmpty())
        return true;
    const auto presets = allPresets();
    // The whole name has to match: "Warm" clashes with "warm" but not with "Warm 2".
    return std::any_of(presets.begin(), presets.end(),
        [&](const QXLookPtr& preset) { return preset->name().compare(name, Qt::CaseInsensitive) == 0; });
}

bool QXPresetService::savePreset(const QXLookPtr& preset)
{
    if (!preset)
        return false;
    QXPresetGroup::installPresetResolvers();
    platform::Error error;
    if (!preset->save(&error)) {
        QX_LOG(error.description());
        return false;
    }
    // Posted after the save, so an observer that reloads the looks can already find this one.
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXAddPresetNotification, preset);
    return true;
}

bool QXPresetService::deletePreset(const QXLookPtr& preset)
{
    if (!preset)
        return false;
    QXPresetGroup::installPresetResolvers();
    platform::Error error;
    if (!preset->remove(&error)) {
        QX_LOG(error.description());
        return false;
    }
    // The look is already removed from storage here; observers get the object itself to know which
    // one went.
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXRemovePresetNotification, preset);
    return true;
}

bool QXPresetService::updatePresetWithNewName(const QXLookPtr& preset, const QString& name)
{
    if (!preset)
        return false;
    QXPresetGroup::installPresetResolvers();
    platform::Error error;
    // updatePreset() comes through here with an empty name, which is handed on to the look as it
    // is.
    if (!preset->updateName(name, &error)) {
        QX_LOG(error.description());
        return false;
    }
    return true;
}

QXLookPtr QXPresetService::extractPresetWithUUID(const QString& uuid)
{
    // Without this test an empty uuid would match a look that has none.
    if (uuid.isEmpty())
        return nullptr;
    for (const auto& preset : allPresets())
        if (preset->uuid() == uuid)
            return preset;
    return nullptr;
}

QXLookPtr QXPresetService::extractPresetWithId(const QString& identifier)
{
    for (const auto& preset : allPresets())
        if (preset->identifier() == identifier)
            return preset;
    return nullptr;
}

QXLookPtr QXPresetService::extractPresetWithIdGroupId(const QString& name, const QString& groupIdentifier)
{
    // Loads from the one named group, so looks with the same identifier in other groups do not
    // matter.
    auto group = QXPresetGroup::groupWithId(groupIdentifier);
    return group ? group->loadPresetWithId(name) : nullptr;
}

bool QXPresetService::importPresetWithPath(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    QXPresetGroup::installPresetResolvers();
    platform::Error error;
    // The look is read once before anything is copied, only to see whether the model accepts it; a
    // refused file never reaches the user folder.
    if (QXPreset::presetDicFromPath(path, &error).isEmpty()) {
        QX_LOG(error.description());
        return false;
    }
    const QString folder = QXPresetGroup::userFolder();
    if (folder.isEmpty())
        return false;
    // Names are collected without their last extension, so "Warm.txt" also makes "Warm" taken.
    QSet<QString> taken;
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        taken.insert(QFileInfo(entry).completeBaseName());
    // cleanPath drops a trailing slash; without that, a bundle given as "/a/Warm.hlxlook/" would
    // have an empty name.
    const QString name = QFileInfo(QDir::cleanPath(path)).completeBaseName();
    QString candidate = name;
    // With "Warm" and "Warm 2" present, "Warm" is taken, n = 2 gives "Warm 2", also taken, and n =
    // 3 gives "Warm 3", which is free.
    for (int n = 2; taken.contains(candidate); ++n)
        candidate = QStringLiteral("%1 %2").arg(name).arg(n);
    // The copy gets the first declared look extension, whatever extension the source had.
    const QString target = QDir(folder).filePath(QStringLiteral("%1.%2").arg(candidate, QXPresetConstants::presetFileExtension()));
    if (!copyLook(path, target)) {
        QX_LOG(QStringLiteral("cannot copy %1 to %2").arg(path, target));
        return false;
    }
    return true;
}

void QXPresetService::showFolder()
{
    const QString folder = QXPresetGroup::userFolder();
    if (!folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QXPresetService::showInFinderPreset(const QXLookPtr& preset)
{
    if (!preset)
        return;
    QXPresetGroup::installPresetResolvers();
    const QString path = preset->path();
    // Opens the folder that holds the look, not the look itself.
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
}

bool QXPresetService::setFavoriteForPresetUUID(bool favorite, const QString& uuid)
{
    return QXFavoritePresetService::setFavoritePresetUUID(favorite, uuid);
}

QVariantList QXPresetService::presetsInfo()
{
    QVariantList list;
    for (const auto& group : loadGroups()) {
        // Titles and look lists alternate, so a group's title stands at an even index and its
        // looks right after it. The user group gets a fixed title instead of its own name.
        list.append(group->identifier() == kQXPresetUserGroupIdentifier ? QStringLiteral("User Presets") : group->name());
        QVariantList looks;
        for (const auto& preset : sortedPresetsByDefault(group->loadPresets()))
            looks.append(QVariantMap {{QStringLiteral("id"), preset->uuid()}, {QStringLiteral("name"), preset->name()}});
        // The QVariant wrapper keeps the looks together as one entry. Appending the bare list
        // would add its elements one by one, and two looks would give three entries for the group
        // instead of two.
        list.append(QVariant(looks));
    }
    return list;
}

bool QXPresetService::storePresetsInfoToPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QVariantList list = presetsInfo();
    platform::Error error;
    const QByteArray data = platform::propertyListToData(list, platform::PropertyListFormat::Xml, &error);
    if (data.isEmpty()) {
        QX_LOG(QStringLiteral("![NSPropertyListSerialization dataWithPropertyList:%1 format:NSPropertyListXMLFormat_v1_0 options:0 error:%2]")
                   .arg(QString::number(list.size()), error.description()));
        return false;
    }
    if (!platform::writeFileAtomically(path, data, &error)) {
        QX_LOG(error.description());
        return false;
    }
    return true;
}

// Compares identifier() by the rules of the locale without regard to case, so "alpha" comes before
// "Beta". Equal ones keep their given order.
QXLookList QXPresetService::sortedPresetsByName(const QXLookList& presets)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QXLookList sorted = presets;
    std::stable_sort(sorted.begin(), sorted.end(),
        [&](const QXLookPtr& a, const QXLookPtr& b) { return collator.compare(a->identifier(), b->identifier()) < 0; });
    return sorted;
}

// Lower priority numbers come first, and equal ones go by identifier with capitals before small
// letters: (2, "A"), (1, "b"), (1, "B") becomes (1, "B"), (1, "b"), (2, "A").
QXLookList QXPresetService::sortedPresetsByDefault(const QXLookList& presets)
{
    QXLookList sorted = presets;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QXLookPtr& a, const QXLookPtr& b) {
        if (a->priority() != b->priority())
            return a->priority() < b->priority();
        return a->identifier() < b->identifier();
    });
    return sorted;
}

bool QXPresetService::addPresetPackWithContentOfURL(const QUrl& url)
{
    if (!QXPresetGroup::installGroupFromPackURL(url))
        return false;
    // Carries no object, so observers learn that a pack came but not which one.
    platform::NotificationCenter::defaultCenter().postNotificationName(QXPresetPackDidAddNotification);
    return true;
}

bool QXPresetService::deleteGroup(const QXPresetGroupPtr& group)
{
    // An empty path must stop here, because QDir takes it as the current directory and would empty
    // that. Groups outside the containers are never removed.
    if (!group || group->path().isEmpty() || !group->isInContainers())
        return false;
    // removeRecursively goes on after an entry it cannot delete, so after false a part of the
    // group may already be gone.
    if (!QDir(group->path()).removeRecursively()) {
        QX_LOG(QStringLiteral("![[NSFileManager defaultManager] removeItemAtPath:%1 error:%2]").arg(group->path(), QStringLiteral("cannot remove")));
        return false;
    }
    return true;
}

QVariantMap QXPresetService::infoPlistDictionary()
{
    return QXPreset::infoPlistDictionary();
}

platform::UserDefaults& QXPresetService::presetsSharedDefaults()
{
    return QXFavoritePresetService::presetsSharedDefaults();
}
