/*
 * Sorts a set of image files by exposure through the engine and remembers the results for the
 * whole process. sortUrlsByEvs turns the URLs into paths, checks the files, builds a key from them
 * and asks the cache before it calls the engine. One mutex guards the cached results and their
 * order of use; it is held for the lookup and again for the insert. The engine counter is atomic
 * and stands apart from that lock, so clearing the cache does not reset it.
 */
#include "core/ImageProcessing/HDR/QXSortByEvs.h"

#include "engine/hdr/HDRMerge.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// Each key of entries stands exactly once in order, and both change together under the mutex;
// eviction relies on this.
struct Cache {
    std::mutex mutex;
    QHash<QString, QXSortedBrackets> entries;
    QList<QString> order; // least recently used first
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

std::atomic<std::size_t> sEngineSorts {0};

QStringList pathsOf(const QList<QUrl>& urls)
{
    QStringList paths;
    paths.reserve(urls.size());
    // A URL that is not a local file gives an empty path, which validateFilesExists then rejects.
    for (const QUrl& url : urls)
        paths.append(url.toLocalFile());
    return paths;
}

} // namespace

bool QXSortByEvs::validateFilesExists(const QStringList& paths)
{
    if (paths.isEmpty())
        return false;
    for (const QString& path : paths)
        if (path.isEmpty() || !QFileInfo::exists(path))
            return false;
    return true;
}

std::optional<QString> QXSortByEvs::pathsKey(const QStringList& paths)
{
    QStringList sorted = paths;
    // Sorts a copy, so the engine still gets the paths in the caller's order.
    sorted.sort();
    QStringList parts;
    for (const QString& path : std::as_const(sorted)) {
        const QFileInfo info(path);
        // Checked again because a file can vanish after validateFilesExists has passed.
        if (!info.exists())
            return std::nullopt;
        parts.append(QStringLiteral("%1\x1f%2\x1f%3")
                         .arg(path)
                         .arg(info.size())
                         .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    return parts.join(QChar(0x1e));
}

std::vector<std::string> QXSortByEvs::cPaths(const QStringList& paths)
{
    std::vector<std::string> result;
    result.reserve(std::size_t(paths.size()));
    for (const QString& path : paths)
        result.push_back(path.toStdString());
    return result;
}

QXSortedBrackets QXSortByEvs::sortPathsByEvs(const QStringList& paths)
{
    ++sEngineSorts;
    const auto [sortedPaths, evs] = kord::getSortedPathsAndEVsFromPaths(cPaths(paths));
    QXSortedBrackets result;
    // The shorter length keeps the index valid in both lists should the engine return lists of
    // different sizes.
    const std::size_t count = std::min(sortedPaths.size(), evs.size());
    for (std::size_t i = 0; i < count; ++i) {
        const QString path = QString::fromStdString(sortedPaths[i]);
        // Skipping the path skips its EV too, so URLs and EVs stay parallel.
        if (path.isEmpty())
            continue;
        result.urls.append(QUrl::fromLocalFile(path));
        result.evValues.append(std::isnan(evs[i]) ? 0.f : evs[i]);
    }
    return result;
}

std::optional<QXSortedBrackets> QXSortByEvs::sortUrlsByEvs(const QList<QUrl>& urls)
{
    const QStringList paths = pathsOf(urls);
    if (!validateFilesExists(paths))
        return std::nullopt;
    const std::optional<QString> key = pathsKey(paths);
    if (!key)
        return std::nullopt;
    Cache& shared = cache();
    {
        std::lock_guard lock(shared.mutex);
        auto it = shared.entries.constFind(*key);
        if (it != shared.entries.constEnd()) {
            // Copied under the lock, since another thread may evict the entry as soon as the lock
            // is released.
            QXSortedBrackets hit = *it;
            shared.order.removeOne(*key);
            shared.order.append(*key);
            return hit;
        }
    }
    // The engine runs without the lock; two sorts of one set may both reach it.
    QXSortedBrackets sorted = sortPathsByEvs(paths);
    std::lock_guard lock(shared.mutex);
    // Another thread may have stored the same key while the engine ran; without this the key would
    // stand twice in the order and its entry could be evicted too early.
    shared.order.removeOne(*key);
    shared.entries.insert(*key, sorted);
    shared.order.append(*key);
    // A 33rd set makes the order longer than 32, so the key at the front leaves both containers.
    while (shared.order.size() > kCacheLimit)
        shared.entries.remove(shared.order.takeFirst());
    return sorted;
}

void QXSortByEvs::sortUrlsByEvsWithCompletion(const QList<QUrl>& urls, const Completion& completion)
{
    const std::optional<QXSortedBrackets> sorted = sortUrlsByEvs(urls);
    // No cache lock is held at this point, so the block may call back into this class.
    if (completion)
        completion(sorted);
}

std::size_t QXSortByEvs::engineSortCount()
{
    return sEngineSorts.load();
}

void QXSortByEvs::clearCache()
{
    Cache& shared = cache();
    std::lock_guard lock(shared.mutex);
    shared.entries.clear();
    shared.order.clear();
}

qsizetype QXSortByEvs::cacheCount()
{
    Cache& shared = cache();
    std::lock_guard lock(shared.mutex);
    return shared.entries.size();
}
