// The history folder of a manager: state files, resources, the texture cache with its
// bookmarks, the one-step folder and the size of it all.
#include "core/ImageProcessing/History/QXHistoryManager.h"

#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>

namespace {

// The history folder and the one-step folder both keep textures in a subfolder of this name, so
// one size routine can measure either.
const QString kResources = QStringLiteral("resources");
const QString kStateExtension = QStringLiteral("state");

QString joinPath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

bool copyFile(const QString& from, const QString& to)
{
    // A missing source is refused before the target is touched, so an earlier target survives that
    // case.
    if (from.isEmpty() || !QFileInfo(from).isFile())
        return false;
    // QFile::copy() does not overwrite, so an existing target has to go first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

QString QXHistoryManager::historyRootPath()
{
    return joinPath(QXAssistant::qxAppContainerPath(), QStringLiteral("History"));
}

bool QXHistoryManager::clearHistoryRoot()
{
    const QString root = historyRootPath();
    // False also means that there was nothing to remove.
    return QFileInfo::exists(root) && QDir(root).removeRecursively();
}

QString QXHistoryManager::historyPath() const
{
    const QString path = joinPath(historyRootPath(), identificator());
    // Created on demand, so callers can write into the returned folder at once. Removal code must
    // not use this method to test whether the folder exists.
    if (!QFileInfo(path).isDir())
        QDir().mkpath(path);
    return path;
}

QString QXHistoryManager::resourcesPath() const
{
    // historyPath() has already made the parent folder by the time this one is tested.
    const QString path = joinPath(historyPath(), kResources);
    if (!QFileInfo(path).isDir())
        QDir().mkpath(path);
    return path;
}

QString QXHistoryManager::oneStepHistoryPath() const
{
    // A sibling of the history folder, not a child: the identificator "abc" gives "abc" and
    // "abc_one_step" side by side. Clearing or measuring the history therefore leaves the one-step
    // copy out.
    return joinPath(historyRootPath(), identificator() + QStringLiteral("_one_step"));
}

bool QXHistoryManager::clearHistory()
{
    // The path is joined by hand because historyPath() would create the folder, and the existence
    // test below would then always succeed.
    const QString path = joinPath(historyRootPath(), identificator());
    return QFileInfo::exists(path) && QDir(path).removeRecursively();
}

bool QXHistoryManager::isInsideResources(const QString& path) const
{
    return path.startsWith(resourcesPath());
}

QString QXHistoryManager::cachedInitialTexturePath() const
{
    // Only a force-save step at the end of the list is looked at for this texture; with any other
    // last step the answer is empty.
    if (historyDicts_.isEmpty() || !isForceSaveStep(historyDicts_.last()))
        return QString();
    // The uuid becomes part of a file name below, so it has to be a plain name before any path is
    // built from it.
    const QString uuid = historyDicts_.last().value(QStringLiteral("uuid")).toString();
    if (!platform::isPlainFileName(uuid))
        return QString();
    const QVariantMap state = platform::readPropertyListFile(joinPath(historyPath(), uuid + QLatin1Char('.') + kStateExtension)).toMap();
    // A state file that is missing or lacks one of these keys ends up as an empty name here, not
    // as an error.
    const QString name = state.value(QStringLiteral("InitialLayerDictionary")).toMap().value(QStringLiteral("HistoryTextureName")).toString();
    if (!platform::isPlainFileName(name))
        return QString();
    const QString path = joinPath(resourcesPath(), name);
    return QFileInfo::exists(path) ? path : QString();
}

void QXHistoryManager::clearCachedInitialTexture()
{
    // Only the file goes. An entry of cachedTexturesDict_ that names it stays until the next
    // lookup finds the copy gone.
    const QString path = cachedInitialTexturePath();
    if (!path.isEmpty())
        QFile::remove(path);
}

QString QXHistoryManager::newTexturePathWithExtension(const QString& extension) const
{
    QString name = stringWithUUID();
    // The extension comes without its dot: "png" is appended as ".png", and an empty one adds
    // nothing.
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    return joinPath(resourcesPath(), name);
}

// Finds the copy of a texture in the resources folder. A path inside that folder answers itself,
// and any other path is looked up by its full text and then by its file name. A recorded copy that
// is no longer on disk is made again through updateCacheTextureWithPath(), which calls back into
// this method.
QString QXHistoryManager::cachedPathForTextureWithPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    if (isInsideResources(path)) {
        // Already a file of this history: answer it as it is rather than copy it again.
        if (QFileInfo(path).isFile())
            return path;
        // The copy itself is missing, so the table is searched backwards for the path it was made
        // from.
        const QString source = originalResolvedPathForTextureWithPath(path);
        // A source inside the resources folder would lead straight back into this branch, so the
        // search ends here.
        if (source.isEmpty() || source == path || isInsideResources(source))
            return QString();
        // The new copy gets a new name, so the result can differ from the path that was asked for.
        return updateCacheTextureWithPath(source);
    }

    const QString component = QFileInfo(path).fileName();
    QString name = cachedTexturesDict_.value(path).toString();
    if (name.isEmpty()) {
        // A path from another folder may already end in the name of one of our copies. With
        // "a.png" among the recorded names, "/elsewhere/a.png" is answered with the "a.png" of
        // this resources folder.
        for (const QVariant& value : std::as_const(cachedTexturesDict_)) {
            if (value.toString() == component) {
                name = component;
                break;
            }
        }
    }
    if (!platform::isPlainFileName(name))
        return QString();
    const QString candidate = joinPath(resourcesPath(), name);
    if (QFileInfo(candidate).isFile())
        return candidate;

    // The copy has gone: forget it and make a new one from the source.
    cachedTexturesDict_.remove(path);
    // Entries that matched by file name rather than by key have to go too. erase() returns the
    // next position, so the iterator only advances by hand when nothing was erased.
    for (auto it = cachedTexturesDict_.begin(); it != cachedTexturesDict_.end();) {
        if (it.value().toString() == component)
            it = cachedTexturesDict_.erase(it);
        else
            ++it;
    }
    // This call looks the path up again. With the stale entries still in the table it would find
    // the same missing file and recurse without end, so they are removed first.
    return updateCacheTextureWithPath(path);
}

QString QXHistoryManager::updateCacheTextureWithPath(const QString& path)
{
    // The lookup may already have made a new copy; a second one is made only when it answers
    // empty.
    const QString cached = cachedPathForTextureWithPath(path);
    if (!cached.isEmpty())
        return cached;
    return forcedUpdateCacheTextureWithPath(path);
}

// Copies without looking for an existing copy, so calling it twice for one path leaves two files
// and records the second. An empty result means that nothing was copied or recorded.
QString QXHistoryManager::forcedUpdateCacheTextureWithPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString newPath = newTexturePathWithExtension(QFileInfo(path).suffix());
    const QString newName = QFileInfo(newPath).fileName();
    const QByteArray bookmark = cachedTexturesAccessoryBookmarks_.value(path).toByteArray();
    bool copied = false;
    if (!bookmark.isEmpty()) {
        // Once a bookmark exists, the copy is taken from the file it points to. If it no longer
        // resolves, the copy fails; the plain path is not tried instead.
        copied = copyFile(resolvedPathForBookmark(bookmark), newPath);
        if (copied)
            cachedTexturesDict_.insert(path, newName);
    } else {
        copied = copyFile(path, newPath);
        // Recorded only after the copy succeeded, so that the table does not name a file that was
        // never written.
        if (copied) {
            cachedTexturesDict_.insert(path, newName);
            saveBookmarkForPath(path);
        }
    }
    if (!copied) {
        QX_LOG(QStringLiteral("cannot copy %1 to %2").arg(path, newPath));
        return QString();
    }
    return newPath;
}

QByteArray QXHistoryManager::bookmarkForPath(const QString& path) const
{
    if (path.isEmpty())
        return QByteArray();
    const QString bundlePath = QCoreApplication::applicationDirPath();
    // Files inside the application's own directory get no bookmark, and callers treat the empty
    // answer as "none".
    if (!bundlePath.isEmpty() && path.contains(bundlePath))
        return QByteArray();
    const QFileInfo info(path);
    if (!info.exists()) {
        QX_LOG(QStringLiteral("![%1 bookmarkDataWithOptions] error: no file").arg(QUrl::fromLocalFile(path).toString()));
        return QByteArray();
    }
    // A bookmark of ours is the file URL of the resolved absolute path.
    const QString resolved = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    return QUrl::fromLocalFile(resolved).toEncoded();
}

void QXHistoryManager::saveBookmarkForPath(const QString& path)
{
    const QByteArray bookmark = bookmarkForPath(path);
    // When no bookmark can be made, one saved earlier for this path stays in place.
    if (!bookmark.isEmpty())
        cachedTexturesAccessoryBookmarks_.insert(path, bookmark);
}

QString QXHistoryManager::resolvedPathForBookmark(const QByteArray& bookmark)
{
    if (bookmark.isEmpty())
        return QString();
    const QUrl url = QUrl::fromEncoded(bookmark, QUrl::StrictMode);
    // Only local file URLs count; any other scheme or malformed data resolves to an empty path.
    if (!url.isValid() || !url.isLocalFile())
        return QString();
    const QString path = url.toLocalFile();
    return QFileInfo::exists(path) ? path : QString();
}

// Goes from a copy back to the file it was made from. A path outside the resources folder is taken
// as the source itself, and a copy without a table entry gives an empty answer.
QString QXHistoryManager::originalResolvedPathForTextureWithPath(const QString& path) const
{
    QString source = path;
    if (isInsideResources(path)) {
        const QString name = QFileInfo(path).fileName();
        source.clear();
        for (auto it = cachedTexturesDict_.constBegin(); it != cachedTexturesDict_.constEnd(); ++it) {
            if (it.value().toString() == name) {
                source = it.key();
                break;
            }
        }
        if (source.isEmpty())
            return QString();
    }
    // The bookmark is consulted only when the recorded path is gone.
    if (!QFileInfo::exists(source)) {
        const QString resolved = resolvedPathForBookmark(cachedTexturesAccessoryBookmarks_.value(source).toByteArray());
        if (!resolved.isEmpty())
            return resolved;
    }
    // The path may be one that no longer exists, when the bookmark did not help either, so callers
    // still have to check the file.
    return source;
}

void QXHistoryManager::deleteTextureWithName(const QString& name)
{
    // Names come from state files and documents: only plain names of the resources folder.
    if (!platform::isPlainFileName(name)) {
        QX_LOG(QStringLiteral("refused to delete the resource \"%1\"").arg(name));
        return;
    }
    QFile::remove(joinPath(resourcesPath(), name));
    // Several source paths can share one copy, so the loop runs to the end rather than stopping at
    // the first match.
    for (auto it = cachedTexturesDict_.begin(); it != cachedTexturesDict_.end();) {
        if (it.value().toString() == name) {
            // The bookmark goes first, because the key can no longer be read once the entry is
            // erased.
            cachedTexturesAccessoryBookmarks_.remove(it.key());
            it = cachedTexturesDict_.erase(it);
        } else {
            ++it;
        }
    }
}

// Builds a small copy of the history that holds the current step alone: its state file and the
// textures that the delegate lists for it. The folder is made before these are known, so it may
// stay empty or incomplete when a later condition ends the method.
void QXHistoryManager::makeOneStepHistoryFolderIfNeaded()
{
    const QString folder = oneStepHistoryPath();
    // An existing folder is taken as finished and is not refreshed.
    if (QFileInfo::exists(folder))
        return;
    // The state file copied below has to be on disk first.
    saveCurrentSatateIfNeaded();
    QDir().mkpath(folder);
    // A level equal to the count names no step, so there is nothing to copy.
    if (currentLevelOfHistory_ >= levelCount())
        return;
    const QString uuid = historyDicts_.at(qsizetype(currentLevelOfHistory_)).value(QStringLiteral("uuid")).toString();
    if (!platform::isPlainFileName(uuid))
        return;
    const QString stateName = uuid + QLatin1Char('.') + kStateExtension;
    if (!copyFile(joinPath(historyPath(), stateName), joinPath(folder, stateName)))
        return;
    const QString resources = joinPath(folder, kResources);
    QDir().mkpath(resources);
    auto delegate = this->delegate();
    if (!delegate)
        return;
    const std::optional<QStringList> names = delegate->historyManagerAllTexturesFromStateUUID(*this, uuid);
    // No list means that no textures are copied; the state file is already in place by then.
    if (!names)
        return;
    const QString source = resourcesPath();
    for (const QString& name : *names)
        if (platform::isPlainFileName(name))
            copyFile(joinPath(source, name), joinPath(resources, name));
}

void QXHistoryManager::resetOneStepHistoryFolder()
{
    const QString folder = oneStepHistoryPath();
    if (QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
}

// Adds up the recorded copies that are really present in the given folder. In a one-step folder
// most names may be absent, and those add nothing.
double QXHistoryManager::origResourcesSizeForFolder(const QString& folder) const
{
    double total = 0;
    const QDir resources(joinPath(folder, kResources));
    for (const QVariant& value : cachedTexturesDict_) {
        const QString name = value.toString();
        if (!platform::isPlainFileName(name))
            continue;
        const QFileInfo info(resources.filePath(name));
        if (info.isFile())
            total += double(info.size());
    }
    return total;
}

void QXHistoryManager::historySizeInBytesAllStepsCompletionHandler(bool allSteps, std::function<void(double)> handler)
{
    historySizeInBytesAllStepsWithOriginalResourcesCompletionHandler(allSteps, true, std::move(handler));
}

void QXHistoryManager::historySizeInBytesAllStepsWithOriginalResourcesCompletionHandler(bool allSteps,
    bool withOriginalResources,
    std::function<void(double)> handler)
{
    if (!handler)
        return;
    if (!cashedHistorySizes_)
        cashedHistorySizes_ = QVariantMap();
    // One entry for each combination of the two flags: all steps without original resources gives
    // "Full:1,OrigRes:0".
    const QString key = QStringLiteral("Full:%1,OrigRes:%2").arg(allSteps ? 1 : 0).arg(withOriginalResources ? 1 : 0);
    if (cashedHistorySizes_->contains(key)) {
        // A known size is answered at once, before this call returns.
        handler(cashedHistorySizes_->value(key).toDouble());
        return;
    }
    // Built here rather than on the measuring thread, because it reads the steps and asks the
    // delegate.
    if (!allSteps)
        makeOneStepHistoryFolderIfNeaded();
    const QString folder = allSteps ? historyPath() : oneStepHistoryPath();
    // The measuring thread works on copies and never touches the manager.
    const double originals = withOriginalResources ? 0.0 : origResourcesSizeForFolder(folder);
    std::weak_ptr<int> alive = alive_;
    platform::runOnGlobalQueue([this, alive, folder, allSteps, originals, key, handler = std::move(handler)]() mutable {
        // With originals left out, their share is subtracted from the whole folder: 10 MB in total
        // with 4 MB of originals gives 6 MB.
        double size = double(sizeForContentsAtPath(folder)) - originals;
        // The one-step folder exists only for the measurement. Removing it makes the next build
        // start from the step that is current then.
        if (!allSteps)
            QDir(folder).removeRecursively();
        // The manager lives on the main thread: it is checked there, never here.
        platform::performOnMainThread(
            [this, alive, key, size, handler = std::move(handler)] {
                // An expired token means that the captured manager is gone. Nothing may be touched
                // through it, and the handler is not called.
                if (alive.expired())
                    return;
                if (!cashedHistorySizes_)
                    cashedHistorySizes_ = QVariantMap();
                cashedHistorySizes_->insert(key, float(size));
                handler(size);
            },
            false);
    });
}
