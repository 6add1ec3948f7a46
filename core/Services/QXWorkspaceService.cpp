/*
 * Reads and writes user workspaces as property lists in one folder, reads the built-in ones from
 * the resources, and turns their dictionaries into workspace objects. Built-in dictionaries are
 * read once per process; user files are read anew for each request for dictionaries, while the
 * short infos made from them stay cached behind a mutex until reloadLocalWorkspaceInfos() drops
 * them. A lookup by identifier goes through the infos first, built-in before user, and then
 * fetches the full dictionary. Saving and deleting leave the cached infos as they are, so a caller
 * that wants the change listed calls reloadLocalWorkspaceInfos() afterwards. The default workspace
 * is stored as a bare identifier in a file outside the workspace folder.
 */
#include "core/Services/QXWorkspaceService.h"

#include "core/Categories/FileManagerAdditions.h"
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "core/Services/QXWorkspaceMigrator.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

// The key inside the default workspace file. The two keys below belong to the user defaults and
// are read in defaultWorkspaceId() just to carry an older setting over.
const QString kDefaultSince115Key = QStringLiteral("DefaultWorkspaceSince1_1_5");
const QString kDefaultSince114Key = QStringLiteral("DefaultWorkspaceSince1_1_4");
const QString kDefaultOldKey = QStringLiteral("DefaultWorkspace");

// A user workspace as listed: its dictionary and the file it lives in.
struct LocalEntry {
    QVariantMap dictionary;
    QString path;
};

// Guards cachedLocalInfos. It is held around access to the cache and not while workspace files are
// read.
std::mutex infosMutex;
// No value means not loaded yet, which differs from an empty list: a user without workspaces has a
// cached empty list and causes no further reading.
std::optional<QVariantList> cachedLocalInfos;

QString workspaceFilePath(const QString& folder, const QString& stem)
{
    return QStringLiteral("%1/%2.%3").arg(folder, stem, kQXWorkspaceFileExtension);
}

// The stem of a file that holds a workspace named `name`: its mapped name, or that followed
// by a blank and a number when another name took the plain one.
bool stemFitsName(const QString& stem, const QString& name)
{
    // For the name "a/b" the base is "a_b", so the stems "a_b" and "a_b 2" fit, while "a_b 02",
    // "a_b x" and "a_b2" do not.
    const QString base = QXWorkspaceService::fileNameForWorkspaceName(name);
    if (stem == base)
        return true;
    if (!stem.startsWith(base + QLatin1Char(' ')))
        return false;
    // Accepts just the numbers save() can append: it counts from 1 and writes ASCII digits, so a
    // leading zero and the digits of other scripts, which isDigit() would let through, are ruled
    // out.
    const QStringView number = QStringView(stem).mid(base.size() + 1);
    return !number.isEmpty() && number.front() != QLatin1Char('0')
        && std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
}

// Lists the workspace files and brings them to a state the other methods rely on: each returned
// entry has a non-empty identifier unique within the list and a name that agrees with its file.
// Repairs are written back to disk, so a mere listing can change files.
QList<LocalEntry> loadLocalEntries()
{
    const QString folder = QXWorkspaceService::workspacesPath();
    QList<LocalEntry> entries;
    if (folder.isEmpty())
        return entries;
    // Runs before the folder is listed, so that files converted here already show up in this
    // listing.
    QXWorkspaceMigrator::migrateWithPath(folder);
    const QDir dir(folder);
    QSet<QString> identifiers;
    // The name order also settles who keeps a shared identifier: the file that comes first does,
    // and later ones get a new one.
    for (const QString& file : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QFileInfo info(dir.filePath(file));
        if (info.suffix().toLower() != kQXWorkspaceFileExtension)
            continue;
        // Handed to the reader and later to the writer, so that a repaired file is written back in
        // the form reported for it and not forced to XML.
        platform::PropertyListFormat format = platform::PropertyListFormat::Xml;
        const QVariant content = platform::readPropertyListFile(info.filePath(), nullptr, &format);
        if (content.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap dictionary = content.toMap();
        bool repaired = false;
        QString identifier = dictionary.value(kQXWorkspaceIdentifierKey).toString();
        // Copying a file in the folder duplicates its identifier. If "A.cvws" and "B.cvws" both
        // hold "x", A keeps "x" and B gets a fresh identifier; otherwise a lookup or a deletion by
        // "x" could not tell them apart.
        if (identifier.isEmpty() || identifiers.contains(identifier)) {
            identifier = uuidString();
            dictionary.insert(kQXWorkspaceIdentifierKey, identifier);
            repaired = true;
        }
        const QString stem = info.completeBaseName();
        const QVariant name = dictionary.value(kQXWorkspaceNameKey);
        // The file name wins over the stored name, so renaming a file renames the workspace:
        // "Blue.cvws" holding the name "Red" is listed as "Blue". "Red 2.cvws" holding "Red" keeps
        // its name, as save() makes such stems itself.
        if (name.typeId() != QMetaType::QString || !stemFitsName(stem, name.toString())) {
            dictionary.insert(kQXWorkspaceNameKey, stem);
            repaired = true;
        }
        // An entry whose repair cannot be stored is left out. A fresh identifier kept only in
        // memory would be a different one at the next read, and nothing could find the workspace
        // by it again.
        if (repaired && !platform::writePropertyListFile(info.filePath(), dictionary, format))
            continue;
        identifiers.insert(identifier);
        entries.append({dictionary, info.filePath()});
    }
    return entries;
}

// Makes one info per dictionary at the same index, even when the info stays empty.
// dictionaryForWorkspaceWithId() uses the index of a built-in info to fetch its dictionary, so no
// item may be skipped here.
QVariantList infosForDictionaries(const QVariantList& dictionaries)
{
    QVariantList infos;
    for (const QVariant& item : dictionaries) {
        const QVariantMap dictionary = item.toMap();
        QVariantMap info;
        if (dictionary.contains(kQXWorkspaceNameKey))
            info.insert(QXWorkspaceInfoNameKey, dictionary.value(kQXWorkspaceNameKey));
        if (dictionary.contains(kQXWorkspaceIdentifierKey))
            info.insert(QXWorkspaceInfoIdKey, dictionary.value(kQXWorkspaceIdentifierKey));
        if (dictionary.contains(kQXWorkspaceIdentifierLayersKey))
            info.insert(QXWorkspaceInfoLayersKey, dictionary.value(kQXWorkspaceIdentifierLayersKey));
        infos.append(info);
    }
    return infos;
}

// An empty dictionary stands for "not found" in the lookups and becomes a null workspace here,
// which lets the load methods chain a lookup and this call without a check between them.
QXWorkspacePtr map(const QVariantMap& dictionary, const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    if (dictionary.isEmpty())
        return nullptr;
    return QXWorkspace::workspaceWithWithDicProcessor(dictionary, processor);
}

} // namespace

// Replaces just the slash, which would otherwise split the path into folders. Both save() and the
// stem check of the listing depend on this mapping: if it changes, existing files whose stem no
// longer fits are renamed to their stem when next listed.
QString QXWorkspaceService::fileNameForWorkspaceName(const QString& name)
{
    QString mapped = name;
    return mapped.replace(QLatin1Char('/'), QLatin1Char('_'));
}

// Empty when there is no container directory; callers test for that before they build a path from
// it.
QString QXWorkspaceService::workspacesPath()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    return container.isEmpty() ? QString() : QStringLiteral("%1/Workspaces").arg(container);
}

// The file has the extension of a workspace but lies beside the "Workspaces" folder, so the
// listing does not take it for one.
QString QXWorkspaceService::defaultWorkspacePlistPath()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    return container.isEmpty() ? QString() : QStringLiteral("%1/defaultWorkspace.%2").arg(container, kQXWorkspaceFileExtension);
}

void QXWorkspaceService::reloadLocalWorkspaceInfos()
{
    std::lock_guard lock(infosMutex);
    cachedLocalInfos.reset();
}

QXWorkspacePtr QXWorkspaceService::createWithNameLayers(const QString& name, const QXLayerList& layers)
{
    return QXWorkspace::workspaceWithNameLayers(name, layers);
}

// Returns false without writing when the workspace is null, no container exists or the folder
// cannot be made.
bool QXWorkspaceService::save(const std::shared_ptr<QXWorkspaceModelProtocol>& workspace)
{
    const QString folder = workspacesPath();
    if (!workspace || folder.isEmpty())
        return false;
    if (!QFileInfo(folder).isDir() && !FileManagerAdditions::createDirectoryAtPath(folder))
        return false;
    const QString name = workspace->name();
    const QString base = fileNameForWorkspaceName(name);
    // The file of this name, or the first free one when a different name maps to it.
    QString path = workspaceFilePath(folder, base);
    // Saving "a_b" while "a_b.cvws" holds "a/b" moves on to "a_b 1.cvws", then "a_b 2.cvws", until
    // a path is free or holds "a_b" itself. A file that yields no dictionary has no name to match,
    // so it is passed over and not overwritten.
    for (qint64 n = 1; QFileInfo::exists(path); ++n) {
        const QVariantMap stored = platform::readPropertyListFile(path).toMap();
        // The second test matters for an empty name: a missing key also reads as an empty string
        // and would pass for a match.
        if (stored.value(kQXWorkspaceNameKey).toString() == name && stored.contains(kQXWorkspaceNameKey))
            break;
        path = workspaceFilePath(folder, QStringLiteral("%1 %2").arg(base).arg(n));
    }
    return platform::writePropertyListFile(path, workspace->serialize(), platform::PropertyListFormat::Xml);
}

// Searches the user folder alone for the file to remove, so the identifier of a built-in workspace
// passes the first check without its resource file being touched.
void QXWorkspaceService::deleteById(const QString& identifier)
{
    if (dictionaryForWorkspaceWithId(identifier).isEmpty())
        return;
    for (const LocalEntry& entry : loadLocalEntries()) {
        if (entry.dictionary.value(kQXWorkspaceIdentifierKey).toString() != identifier)
            continue;
        QFile file(entry.path);
        if (file.exists() && !file.remove())
            QX_LOG(QStringLiteral("![[NSFileManager defaultManager] removeItemAtPath:%1 error:%2]").arg(entry.path, file.errorString()));
        // Identifiers are unique within the listing, so the first match is the last one.
        return;
    }
}

// The first call fixes the result for the life of the process, an empty list included when there
// is no resources path. Files whose content is not a dictionary are skipped.
QVariantList QXWorkspaceService::loadedBundleWorkspaceDictionaries()
{
    static std::once_flag once;
    static QVariantList dictionaries;
    std::call_once(once, [] {
        const QString resources = QXAppBundle::resourcesPath();
        if (resources.isEmpty())
            return;
        const QDir dir(QStringLiteral("%1/BundleWorkspaces").arg(resources));
        QList<QVariantMap> found;
        for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
            const QVariant content = platform::readPropertyListFile(dir.filePath(file));
            if (content.typeId() == QMetaType::QVariantMap)
                found.append(content.toMap());
        }
        // Stable, so equal orders keep the file name order. A missing order counts as 0: files
        // with the orders 2, none and 2 come out as the one without, then the two others by name.
        std::stable_sort(found.begin(), found.end(), [](const QVariantMap& a, const QVariantMap& b) {
            return qint32(a.value(kQXWorkspaceOrderKey).toLongLong()) < qint32(b.value(kQXWorkspaceOrderKey).toLongLong());
        });
        for (const QVariantMap& dictionary : found)
            dictionaries.append(dictionary);
    });
    return dictionaries;
}

QVariantList QXWorkspaceService::loadLocalWorkspaceDictionaries()
{
    QVariantList dictionaries;
    for (const LocalEntry& entry : loadLocalEntries())
        dictionaries.append(entry.dictionary);
    return dictionaries;
}

// A dictionary without an identifier contributes an empty string, so the list runs parallel to the
// dictionaries.
QStringList QXWorkspaceService::bundleWorkspaceIdentifiers()
{
    QStringList identifiers;
    for (const QVariant& dictionary : loadedBundleWorkspaceDictionaries())
        identifiers << dictionary.toMap().value(kQXWorkspaceIdentifierKey).toString();
    return identifiers;
}

QVariantList QXWorkspaceService::bundleWorkspaceInfos()
{
    static const QVariantList infos = infosForDictionaries(loadedBundleWorkspaceDictionaries());
    return infos;
}

QVariantList QXWorkspaceService::localWorkspaceInfos()
{
    {
        std::lock_guard lock(infosMutex);
        if (cachedLocalInfos)
            return *cachedLocalInfos;
    }
    const QVariantList infos = infosForDictionaries(loadLocalWorkspaceDictionaries());
    // The files were read without the lock, so another thread may have stored its list meanwhile.
    // That list is then kept and returned in place of this one.
    std::lock_guard lock(infosMutex);
    if (!cachedLocalInfos)
        cachedLocalInfos = infos;
    return *cachedLocalInfos;
}

// Built-in workspaces are searched first, so one of them hides a user workspace with the same
// identifier. An empty result means not found.
QVariantMap QXWorkspaceService::dictionaryForWorkspaceWithId(const QString& identifier)
{
    const QVariantList bundleInfos = bundleWorkspaceInfos();
    for (qsizetype i = 0; i < bundleInfos.size(); ++i)
        if (bundleInfos.at(i).toMap().value(QXWorkspaceInfoIdKey).toString() == identifier)
            return loadedBundleWorkspaceDictionaries().value(i).toMap();
    const QVariantList localInfos = localWorkspaceInfos();
    const bool known = std::any_of(localInfos.begin(), localInfos.end(),
        [&](const QVariant& info) { return info.toMap().value(QXWorkspaceInfoIdKey).toString() == identifier; });
    // The test uses the cached infos, so a user workspace saved after they were cached is found
    // once reloadLocalWorkspaceInfos() has run.
    if (!known)
        return {};
    // Reads the files again, as the cache holds no full dictionaries. A file that has gone since
    // the infos were cached ends in the empty result below.
    for (const QVariant& dictionary : loadLocalWorkspaceDictionaries())
        if (dictionary.toMap().value(kQXWorkspaceIdentifierKey).toString() == identifier)
            return dictionary.toMap();
    return {};
}

// Leaves out dictionaries that give no workspace, so the returned list holds no null pointers and
// can be shorter than the list of infos.
QXWorkspaceList QXWorkspaceService::loadFromBundleForProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    QXWorkspaceList workspaces;
    for (const QVariant& dictionary : loadedBundleWorkspaceDictionaries())
        if (auto workspace = map(dictionary.toMap(), processor))
            workspaces.append(workspace);
    return workspaces;
}

QXWorkspaceList QXWorkspaceService::loadFromLocaleForProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    QXWorkspaceList workspaces;
    for (const QVariant& dictionary : loadLocalWorkspaceDictionaries())
        if (auto workspace = map(dictionary.toMap(), processor))
            workspaces.append(workspace);
    return workspaces;
}

// Made without a processor, and null when no built-in dictionary carries the identifier "empty".
QXWorkspacePtr QXWorkspaceService::loadEmptyWorkspace()
{
    for (const QVariant& dictionary : loadedBundleWorkspaceDictionaries())
        if (dictionary.toMap().value(kQXWorkspaceIdentifierKey).toString() == kQXEmptyWorkspaceIdentifier)
            return map(dictionary.toMap(), nullptr);
    return nullptr;
}

QXWorkspacePtr QXWorkspaceService::loadWorkspaceWithIdentifierForProcessor(const QString& identifier,
    const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    return map(dictionaryForWorkspaceWithId(identifier), processor);
}

// Uses the general lookup, so an identifier that no built-in workspace has can still yield a user
// workspace.
QXWorkspacePtr QXWorkspaceService::loadBundleWorkspaceWithIdentifierForProcessor(const QString& identifier,
    const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    return loadWorkspaceWithIdentifierForProcessor(identifier, processor);
}

// Not a plain getter: it may write the default file and remove a key from the user defaults. The
// newer of the two old keys is looked at first, and one key is handled per call.
QString QXWorkspaceService::defaultWorkspaceId()
{
    auto& defaults = platform::UserDefaults::standard();
    const QString since114 = defaults.stringForKey(kDefaultSince114Key);
    const QString old = defaults.stringForKey(kDefaultOldKey);
    if (!isEmpty(since114)) {
        // "empty" needs no copy, being what the end of this method returns when nothing is stored.
        if (since114 != kQXEmptyWorkspaceIdentifier)
            saveDefaultWorkspaceByIdentifier(since114);
        defaults.removeObjectForKey(kDefaultSince114Key);
    } else if (!isEmpty(old)) {
        if (old != kQXDefaultWorkspaceIdentifier)
            saveDefaultWorkspaceByIdentifier(old);
        defaults.removeObjectForKey(kDefaultOldKey);
    }
    // Read after the step above, so a setting carried over in this call is already the one
    // returned.
    const QString path = defaultWorkspacePlistPath();
    const QString stored = path.isEmpty() ? QString() : platform::readPropertyListFile(path).toMap().value(kDefaultSince115Key).toString();
    return isEmpty(stored) ? kQXEmptyWorkspaceIdentifier : stored;
}

// Replaces the whole file with a dictionary of this one key. The identifier is not checked against
// the existing workspaces.
bool QXWorkspaceService::saveDefaultWorkspaceByIdentifier(const QString& identifier)
{
    const QString path = defaultWorkspacePlistPath();
    if (path.isEmpty())
        return false;
    return platform::writePropertyListFile(path, QVariantMap {{kDefaultSince115Key, identifier}}, platform::PropertyListFormat::Xml);
}

// Null when the stored identifier matches no workspace.
QXWorkspacePtr QXWorkspaceService::loadDefaultWorkspaceForProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    return loadWorkspaceWithIdentifierForProcessor(defaultWorkspaceId(), processor);
}

void QXWorkspaceService::resetActiveLayerToDefaultWorkspaceInProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    if (!processor)
        return;
    const auto layer = processor->activeLayer();
    if (!layer)
        return;
    const auto current = layer->workspace();
    const QString identifier = defaultWorkspaceId();
    // A layer that already has the default workspace, judged by identifier, keeps its object and
    // whatever state that holds.
    if (isEmpty(identifier) || (current && current->identifier() == identifier))
        return;
    // If the default cannot be loaded, the layer keeps its present workspace instead of getting
    // null.
    if (auto workspace = loadWorkspaceWithIdentifierForProcessor(identifier, processor))
        layer->setWorkspace(workspace);
}

void QXWorkspaceService::showFolder()
{
    const QString folder = workspacesPath();
    // The folder need not exist before the first save, so it is made before it is opened.
    if (folder.isEmpty() || !FileManagerAdditions::createDirectoryAtPath(folder))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
