/*
 * Finds groups of looks, loads their looks and installs look packs. A group comes either from a
 * folder in the container or from an entry of the app's built-in list; both constructors gather
 * look names, presetPaths() turns these into file paths, and the loading methods read them through
 * QXPreset. installPresetResolvers() has to run first, because QXPreset gets its extension, group
 * folders and favourites from it. A group with a path also watches its folders and passes changes
 * to its observers. Packs are adapted in a temporary folder before their entries are copied into
 * the container.
 */
#include "core/Model/Entities/QXPresetGroup.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/Helpers/QXZipArchiveHelper.h"
#include "core/Services/QXFavoritePresetService.h"
#include "core/Services/QXPresetConstants.h"
#include "frameworks/QXAdditions.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <mutex>

namespace {

// Serves as both folder name and identifier, and must equal kQXPresetUserGroupIdentifier: looks
// stored without a group get that value and are resolved to this folder.
const QString kUserGroupName = QStringLiteral("Custom");

QString lookExtension()
{
    return QXPresetConstants::presetFileExtension();
}

// Reads the resource on each call. A missing one gives an empty list, so callers can loop without
// a check.
QVariantList builtInGroupList()
{
    const QString path = QXAppBundle::pathForResource(QStringLiteral("BundlePresetGroupInfo"), QStringLiteral("plist"));
    return path.isEmpty() ? QVariantList() : platform::readPropertyListFile(path).toList();
}

// Hidden and system entries are included so that the pack clean-up also sees dot files and
// dangling links. Sorting by name makes the order repeatable.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Deletes a link to a folder as a link, leaving the contents it points to alone.
bool removeEntry(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// Copies a file or folder; symbolic links are left out, so nothing outside comes along.
bool copyEntry(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    // Skipping a link counts as success, otherwise a single link would stop the copy of the folder
    // around it.
    if (info.isSymLink())
        return true;
    if (info.isDir()) {
        if (!QDir().mkpath(target))
            return false;
        // Stops at the first failure and leaves what was copied so far; replaceEntry() clears that
        // away.
        for (const QString& entry : entriesOf(source))
            if (!copyEntry(QDir(source).filePath(entry), QDir(target).filePath(entry)))
                return false;
        return true;
    }
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return platform::writeFileAtomically(target, file.readAll());
}

// Puts an entry in place of what is at `target`: built beside it, then swapped in.
bool replaceEntry(const QString& source, const QString& target)
{
    // A single file needs no swap, since copyEntry() already writes it atomically over the old
    // one.
    if (!QFileInfo(source).isDir())
        return copyEntry(source, target);
    // Built beside the target because the source may lie on another volume, while the final rename
    // has to stay within one.
    const QString part = QStringLiteral("%1.part-%2").arg(target, uuidString());
    if (!copyEntry(source, part)) {
        QDir(part).removeRecursively();
        return false;
    }
    const QString old = QStringLiteral("%1.old-%2").arg(target, uuidString());
    // exists() is false for a dangling link, yet such a link still occupies the name, so it is
    // tested separately.
    const bool hadOld = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    if (hadOld && !QFile::rename(target, old)) {
        QDir(part).removeRecursively();
        return false;
    }
    if (!QFile::rename(part, target)) {
        // Puts the old entry back, so a failed swap leaves the target as it was.
        if (hadOld)
            QFile::rename(old, target);
        QDir(part).removeRecursively();
        return false;
    }
    if (hadOld)
        removeEntry(old);
    return true;
}

// A look of a pack that reads as a dictionary but that the look model refuses.
bool isRefusedLook(const QString& path)
{
    const bool bundle = QFileInfo(path).isDir();
    const QString file = bundle ? QDir(path).filePath(QStringLiteral("Contents/preset.%1").arg(lookExtension())) : path;
    // A file that does not read directly as a dictionary, such as a look stored as Base64 text, is
    // not judged here and stays in the pack.
    if (platform::readPropertyListFile(file).typeId() != QMetaType::QVariantMap)
        return false;
    // The file is known to hold a dictionary by now, so an empty result means refusal; a
    // dictionary without entries counts as refused too.
    return QXPreset::presetDicFromPath(path).isEmpty();
}

// A stable replacement for a repeated uuid of a look that cannot be saved.
QString stableUUID(const QString& group, const QString& name, const QString& uuid)
{
    // A version 5 UUID is a hash of this namespace and the text, so equal input gives the same
    // uuid on each load. Changing the constant would change the repaired uuids, by which
    // favourites are looked up.
    static const QUuid space = QUuid::fromString(QStringLiteral("6f1c2a4e-93b5-4f0a-9d6e-2b7c8e41d0a3"));
    return QUuid::createUuidV5(space, QStringLiteral("%1/%2/%3").arg(group, name, uuid)).toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// MARK: places

QString QXPresetGroup::looksFolder()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    return container.isEmpty() ? QString() : QDir(container).filePath(QStringLiteral("Looks"));
}

QString QXPresetGroup::userFolder()
{
    const QString looks = looksFolder();
    if (looks.isEmpty())
        return QString();
    const QString folder = QDir(looks).filePath(kUserGroupName);
    // Asking for the folder also creates it; mkpath() succeeds when it is already there.
    QDir().mkpath(folder);
    return folder;
}

QString QXPresetGroup::bundleLooksFolder()
{
    const QString resources = QXAppBundle::resourcesPath();
    return resources.isEmpty() ? QString() : QDir(resources).filePath(QStringLiteral("Presets"));
}

// A group's name can differ from its folder's: a pack folder "Film" may carry an info file naming
// the group "Film Looks". An empty result means the folder is no group. The user folder is known
// by name and needs no info file.
QString QXPresetGroup::groupNameOfFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return QString();
    if (info.fileName() == kUserGroupName)
        return kUserGroupName;
    const QVariant name = platform::readPropertyListFile(QDir(folder).filePath(kQXPresetsInfoFileName)).toMap().value(kQXPresetsInfoGroupNameKey);
    if (name.typeId() != QMetaType::QString || !platform::isPlainFileName(name.toString()))
        return QString();
    return name.toString();
}

QString QXPresetGroup::folderForGroupIdentifier(const QString& identifier)
{
    // Asked for every look path: found without making groups and their folder watches.
    if (identifier.isEmpty())
        return QString();
    // Built-in groups are searched first, so they win over a container folder with the same
    // identifier; groupWithId() keeps the same order.
    for (const QVariant& item : builtInGroupList()) {
        const QVariantMap entry = item.toMap();
        if (entry.value(QStringLiteral("Identifier")).toString() != identifier)
            continue;
        // A listed path is used as it stands; without one the looks are expected in the bundle's
        // looks folder, under the identifier.
        const QString path = entry.value(QStringLiteral("Path")).toString();
        if (!path.isEmpty())
            return path;
        return platform::isPlainFileName(identifier) && !bundleLooksFolder().isEmpty() ? QDir(bundleLooksFolder()).filePath(identifier) : QString();
    }
    const QString looks = looksFolder();
    if (!looks.isEmpty())
        for (const QString& folder : filesSortedByModDateFromDir(looks))
            if (groupNameOfFolder(folder) == identifier)
                return folder;
    // Reached for the user group when its folder does not exist yet, and userFolder() then makes
    // it. For an unknown group the empty result makes QXPreset::path() empty, and saving there
    // fails with an error.
    return identifier == kUserGroupName ? userFolder() : QString();
}

void QXPresetGroup::installPresetResolvers()
{
    static std::once_flag once;
    // Constructors and lookups call this freely: the body runs once, and other threads arriving
    // meanwhile wait until the resolvers are set.
    std::call_once(once, [] {
        QXPreset::setPresetFileExtension(QXPresetConstants::presetFileExtension());
        QXPreset::setGroupPathResolver([](const QString& identifier) { return folderForGroupIdentifier(identifier); });
        QXPreset::setFavoriteResolver([](const QString& uuid) { return QXFavoritePresetService::isFavoritePresetWithUUID(uuid); });
    });
}

// MARK: finding groups

QXPresetGroupPtr QXPresetGroup::groupWithId(const QString& identifier)
{
    installPresetResolvers();
    for (const QVariant& entry : builtInGroupList())
        if (entry.toMap().value(QStringLiteral("Identifier")).toString() == identifier)
            return std::make_shared<QXPresetGroup>(entry.toMap());
    const QString looks = looksFolder();
    // groupNameOfFolder() returns an empty name for folders that are no group, so an empty
    // identifier would match one of those.
    if (looks.isEmpty() || identifier.isEmpty())
        return nullptr;
    for (const QString& folder : filesSortedByModDateFromDir(looks))
        if (groupNameOfFolder(folder) == identifier)
            return std::make_shared<QXPresetGroup>(folder, identifier);
    return nullptr;
}

QXPresetGroupList QXPresetGroup::allGroupsWithoutUserPresets(bool withoutUserPresets)
{
    installPresetResolvers();
    QXPresetGroupList groups;
    // Creates the user folder before the listing, so that the user group already appears on a
    // first run.
    userFolder();
    const QString looks = looksFolder();
    if (!looks.isEmpty()) {
        for (const QString& folder : filesSortedByModDateFromDir(looks)) {
            const QString name = groupNameOfFolder(folder);
            if (name.isEmpty() || (withoutUserPresets && name == kUserGroupName))
                continue;
            groups.append(std::make_shared<QXPresetGroup>(folder, name));
        }
    }
    // Entries that are not dictionaries are skipped. Built-in groups follow the container's groups
    // in the result.
    for (const QVariant& entry : builtInGroupList())
        if (entry.typeId() == QMetaType::QVariantMap)
            groups.append(std::make_shared<QXPresetGroup>(entry.toMap()));
    return groups;
}

// MARK: a group

QXPresetGroup::QXPresetGroup(const QString& path, const QString& realName)
{
    installPresetResolvers();
    // A group made from a folder has one text for name and identifier: the given real name, or the
    // folder's name when that is empty.
    identifier_ = name_ = realName.isEmpty() ? QFileInfo(path).fileName() : realName;
    editable_ = true;
    const QString extension = lookExtension();
    for (const QString& entry : entriesOf(path)) {
        const QFileInfo info(QDir(path).filePath(entry));
        // Files and bundle folders are both matched by extension. "Warm.v2.hlxlook" is kept as
        // "Warm.v2", and presetPaths() adds the extension again.
        if (info.suffix() == extension)
            filenames_ << info.completeBaseName();
    }
    // Comes last because it starts the folder watch, which uses identifier_ to find the second
    // folder to observe.
    setPath(path);
}

QXPresetGroup::QXPresetGroup(const QVariantMap& dictionary)
{
    installPresetResolvers();
    builtIn_ = true;
    identifier_ = dictionary.value(QStringLiteral("Identifier")).toString();
    name_ = dictionary.value(QStringLiteral("Name")).toString();
    editable_ = dictionary.value(QStringLiteral("Editable")).toBool();
    // The order of this list matters: in a group that is not editable, loadPresets() turns
    // positions into priorities.
    for (const QVariant& name : dictionary.value(QStringLiteral("PresetsIdentifier")).toList())
        if (name.typeId() == QMetaType::QString)
            filenames_ << name.toString();
    const QString path = dictionary.value(QStringLiteral("Path")).toString();
    // Without a path, path_ stays empty, no watch is started here, and presetPaths() falls back to
    // the bundle's looks folder.
    if (!path.isEmpty())
        setPath(path);
}

QXPresetGroup::~QXPresetGroup()
{
    // The monitor was given a pointer to this group, so it is stopped and the pointer withdrawn
    // before the group is gone.
    if (contentObserver_) {
        contentObserver_->stop();
        contentObserver_->removeObserver(this);
    }
}

void QXPresetGroup::setPath(const QString& path)
{
    // Setting the same path again keeps the running monitor instead of rebuilding it.
    if (path == path_)
        return;
    path_ = path;
    refreshContentObserver();
}

bool QXPresetGroup::isInContainers() const
{
    const QString looks = looksFolder();
    return !looks.isEmpty() && path_.contains(looks);
}

bool QXPresetGroup::isUser() const
{
    return identifier_ == kUserGroupName;
}

void QXPresetGroup::refreshContentObserver()
{
    QStringList folders;
    if (!path_.isEmpty())
        folders << path_;
    // The bundle's folder for this identifier is watched next to the group's own path; the
    // plain-name check comes first because the identifier is joined to a folder.
    if (!identifier_.isEmpty() && platform::isPlainFileName(identifier_) && !bundleLooksFolder().isEmpty())
        folders << QDir(bundleLooksFolder()).filePath(identifier_);
    auto monitor = std::make_unique<QXFoldersMonitor>(folders, QStringList {lookExtension()}, 0.5);
    // The old monitor is stopped and this group unregistered from it before the new one starts, so
    // a change is not reported by both.
    if (contentObserver_) {
        contentObserver_->stop();
        contentObserver_->removeObserver(this);
    }
    monitor->addObserver(this);
    monitor->start();
    contentObserver_ = std::move(monitor);
}

// Passes the news on without reading the folder again; filenames_ is left as it was.
void QXPresetGroup::foldersMonitorHandleChanges(QXFoldersMonitor*, const QStringList&)
{
    notifyObserversWithSelector(&QXPresetGroupModelObservingProtocol::didChangePresetGroupContents, this);
}

QList<QPair<QString, QString>> QXPresetGroup::presetPaths() const
{
    QList<QPair<QString, QString>> paths;
    const QString extension = lookExtension();
    for (const QString& name : filenames_) {
        if (!platform::isPlainFileName(name)) {
            // A name that cannot be a file keeps its place with an empty path, so the positions of
            // the names after it do not shift.
            paths.append({QString(), name});
            continue;
        }
        const QString file = QStringLiteral("%1.%2").arg(name, extension);
        if (!path_.isEmpty())
            paths.append({QDir(path_).filePath(file), name});
        else if (!identifier_.isEmpty() && platform::isPlainFileName(identifier_))
            paths.append({QStringLiteral("%1/%2/%3").arg(bundleLooksFolder(), identifier_, file), name});
    }
    return paths;
}

QXLookList QXPresetGroup::loadPresets()
{
    QXLookList presets;
    std::uint8_t counter = 0;
    for (const auto& [path, name] : presetPaths()) {
        // Taken before the look is read, so a failed look still uses up its number: for A, B, C
        // with B unreadable, A gets 0 and C gets 2.
        const std::uint8_t priority = counter++;
        if (path.isEmpty())
            continue;
        auto preset = std::make_shared<QXPreset>();
        if (!preset->initWithPath(path))
            continue;
        // In a fixed group the list order replaces the stored priority; looks of an editable group
        // keep their own.
        if (!editable_)
            preset->setPriority(priority);
        presets.append(preset);
    }
    removeDuplicatedUUIDs(presets);
    return presets;
}

void QXPresetGroup::removeDuplicatedUUIDs(const QXLookList& presets)
{
    QSet<QString> seen;
    const QList<QPair<QString, QString>> paths = presetPaths();
    for (const auto& preset : presets) {
        const QString uuid = preset->uuid();
        if (uuid.isEmpty())
            continue;
        // The first look with a uuid keeps it, and later ones with the same uuid are changed, so
        // the order of the list decides which look stays as it was.
        if (!seen.contains(uuid)) {
            seen.insert(uuid);
            continue;
        }
        // Built-in looks are repaired in memory, the same way on every load; a user look is
        // saved with its new uuid where it was read from.
        if (builtIn_) {
            preset->setUuid(stableUUID(identifier_, preset->name(), uuid));
        } else {
            preset->generateNewUUID();
            const QString read = QDir::cleanPath(QDir(path_).filePath(preset->identifier()));
            // path() follows the group stored in the look, which may name another folder than the
            // one it was read from. Saving then would put a copy into that other group, so the new
            // uuid stays in memory.
            if (!preset->path().isEmpty() && QDir::cleanPath(preset->path()) == read)
                preset->save(nullptr);
        }
        // The replacement is recorded as well, so a later look that happens to carry it is also
        // changed.
        seen.insert(preset->uuid());
    }
}

// Takes the name without its extension. The loop runs on after a hit, so with repeated names the
// last readable look is returned; null means none could be read.
QXLookPtr QXPresetGroup::loadPresetWithId(const QString& name)
{
    QXLookPtr found;
    for (const auto& [path, lookName] : presetPaths()) {
        if (lookName != name || path.isEmpty())
            continue;
        auto preset = std::make_shared<QXPreset>();
        if (preset->initWithPath(path))
            found = preset;
    }
    return found;
}

// MARK: packs

bool QXPresetGroup::installGroupFromPackURL(const QUrl& url)
{
    installPresetResolvers();
    if (!url.isLocalFile())
        return false;
    const QString file = url.toLocalFile();
    const QString last = QFileInfo(file).fileName();
    // Cuts at the first dot, unlike look names: "Film.v2.zip" installs into the folder "Film".
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString packName = last.left(dot);
    if (!platform::isPlainFileName(packName)) {
        QX_LOG(QStringLiteral("the look pack %1 has no name to install under").arg(file));
        return false;
    }
    const QString looks = looksFolder();
    if (looks.isEmpty())
        return false;

    // Unpack and adapt in a folder of our own; only the result reaches the looks folder.
    QTemporaryDir scratch(QDir(platform::temporaryDirectory()).filePath(QStringLiteral("lookpack-XXXXXX")));
    // The temporary folder is deleted when it goes out of scope, so the early returns below need
    // no clean-up.
    if (!scratch.isValid())
        return false;
    const QString unpacked = scratch.path();
    if (!QXZipArchiveHelper::unzipFileAtPathToDestination(file, unpacked))
        return false;
    if (!QFileInfo(unpacked).isDir()) {
        QX_LOG(QStringLiteral("[fileManager contentsOfDirectoryAtPath:%1 error:%2]").arg(unpacked, QStringLiteral("not a folder")));
        return false;
    }
    const QString infoPath = QDir(unpacked).filePath(kQXPresetsInfoFileName);
    // A pack may lack the info file or the name in it. A name that is present becomes the group's
    // identifier and part of paths, so an unsuitable one refuses the whole pack before its entries
    // are touched.
    if (QFileInfo::exists(infoPath)) {
        const QVariant groupName = platform::readPropertyListFile(infoPath).toMap().value(kQXPresetsInfoGroupNameKey);
        if (groupName.isValid() && (groupName.typeId() != QMetaType::QString || !platform::isPlainFileName(groupName.toString()))) {
            QX_LOG(QStringLiteral("the look pack %1 names its group \"%2\", which is not a plain name").arg(file, groupName.toString()));
            return false;
        }
    }
    // entriesOf() returns a finished list, so handleLookFileGroupPath() can rename and add files
    // in this folder without disturbing the loop. The info file, PNG images and looks stay; links
    // and everything else are removed.
    for (const QString& entry : entriesOf(unpacked)) {
        const QString path = QDir(unpacked).filePath(entry);
        const QFileInfo info(path);
        if (!info.isSymLink() && (entry == kQXPresetsInfoFileName || info.suffix() == QStringLiteral("png")))
            continue;
        if (!info.isSymLink() && QXPresetConstants::isAllowedPresetFileExtension(info.suffix())) {
            handleLookFileGroupPath(entry, unpacked);
            continue;
        }
        if (!removeEntry(path))
            QX_LOG(QStringLiteral("[fileManager removeItemAtPath error:%1]").arg(path));
    }
    // Looks the look model refuses do not come along.
    for (const QString& entry : entriesOf(unpacked)) {
        const QString path = QDir(unpacked).filePath(entry);
        // Needs its own pass after the first loop, because looks may only have received the
        // current extension there.
        if (QFileInfo(path).suffix() == lookExtension() && isRefusedLook(path)) {
            QX_LOG(QStringLiteral("the look %1 of the pack %2 is refused").arg(entry, file));
            removeEntry(path);
        }
    }

    // An existing folder is merged into: entries with the same name are replaced, and others from
    // an earlier install stay.
    const QString target = QDir(looks).filePath(packName);
    if (!QDir().mkpath(target))
        return false;
    bool complete = true;
    for (const QString& entry : entriesOf(unpacked)) {
        if (!replaceEntry(QDir(unpacked).filePath(entry), QDir(target).filePath(entry))) {
            QX_LOG(QStringLiteral("cannot install %1 into %2").arg(entry, target));
            // One failed entry does not stop the rest; the result still reports that the pack is
            // incomplete.
            complete = false;
        }
    }
    return complete;
}

// Adapts one unpacked look to this app: it gets the pack's group name, a fresh uuid and the
// current extension. A bundle also gets the app's own Info.plist.
void QXPresetGroup::handleLookFileGroupPath(const QString& entry, const QString& groupPath)
{
    const QString extension = lookExtension();
    const QString path = QDir(groupPath).filePath(entry);
    const QFileInfo info(path);
    const bool bundle = info.isDir();
    QString lookFile = path;
    if (bundle) {
        const QDir contents(QDir(path).filePath(QStringLiteral("Contents")));
        QDir().mkpath(contents.path());
        platform::writePropertyListFile(contents.filePath(QStringLiteral("Info.plist")), QXPreset::infoPlistDictionary(),
            platform::PropertyListFormat::Xml);
        // Stays empty when the bundle holds no file with "preset" in its name; the contents are
        // then left alone and only the folder is renamed.
        lookFile.clear();
        for (const QString& name : entriesOf(contents.path())) {
            // Takes the first match in name order. The test is on part of the name because the
            // file may still carry another extension than the current one.
            if (name.contains(QStringLiteral("preset")) && !QFileInfo(contents.filePath(name)).isSymLink()) {
                lookFile = contents.filePath(name);
                break;
            }
        }
    }
    const QVariant content = lookFile.isEmpty() ? QVariant() : platform::readPropertyListFile(lookFile);
    const QString groupName = groupNameOfFolder(groupPath);
    // Without a group name from the info file, the look keeps its own group, uuid and file name.
    if (!groupName.isEmpty() && content.typeId() == QMetaType::QVariantMap) {
        QVariantMap dictionary = content.toMap();
        dictionary.insert(kQXPresetGroupIdentifierKey, groupName);
        // A new uuid on each install keeps the look apart from another copy, for instance when the
        // same pack is installed under a second name.
        dictionary.insert(kQXPresetUUIDKey, uuidString());
        const QFileInfo look(lookFile);
        // The old file goes first because the new name may differ: with the extension "hlxlook",
        // "Warm.abc" becomes "Warm.hlxlook", and both would otherwise stay in the pack.
        if (!QFile::remove(lookFile))
            QX_LOG(QStringLiteral("[fileManager removeItemAtPath:%1 error:%2]").arg(lookFile, QStringLiteral("cannot remove")));
        platform::writePropertyListFile(QDir(look.path()).filePath(QStringLiteral("%1.%2").arg(look.completeBaseName(), extension)),
            dictionary, platform::PropertyListFormat::Xml);
    }
    if (bundle) {
        // The folder is renamed last, since the paths used above still run through its old name.
        const QString renamed = QDir(groupPath).filePath(QStringLiteral("%1.%2").arg(info.completeBaseName(), extension));
        if (renamed != path && !QFile::rename(path, renamed))
            QX_LOG(QStringLiteral("[fileManager moveItemAtPath:%1 error:%2]").arg(path, QStringLiteral("cannot move")));
    }
}
