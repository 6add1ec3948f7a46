/*
 * Turns the notices of a QFileSystemWatcher into sorted lists of changed paths. A notice only
 * starts a single-shot timer; when that fires, the folders are scanned again, compared with the
 * previous snapshot, and the differences go to the observers. The snapshot is thus the reference
 * for the next report, and stopping discards it together with the watcher and any pending timer.
 */
#include "frameworks/QXFoldersMonitor.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

QXFoldersMonitor::QXFoldersMonitor(QObject* parent)
    : QObject(parent)
{
    coalesce_.setSingleShot(true);
    connect(&coalesce_, &QTimer::timeout, this, &QXFoldersMonitor::report);
}

QXFoldersMonitor::QXFoldersMonitor(const QStringList& paths, const QStringList& extensions, double latency,
    QObject* parent)
    : QXFoldersMonitor(parent)
{
    paths_ = paths;
    setExtensions(extensions);
    setLatency(latency);
}

QXFoldersMonitor::~QXFoldersMonitor()
{
    stop();
}

void QXFoldersMonitor::setPaths(const QStringList& paths)
{
    // A restart takes a fresh snapshot, so files already in the new folders are not reported as
    // added. Changes still waiting on the timer are dropped.
    const bool wasRunning = running_;
    stop();
    paths_ = paths;
    if (wasRunning)
        start();
}

void QXFoldersMonitor::setExtensions(const QStringList& extensions)
{
    extensions_.clear();
    for (QString e : extensions) {
        // ".PNG" is stored as "png". One leading dot is removed, and an entry left empty is
        // dropped; if nothing remains, every file matches.
        if (e.startsWith(QLatin1Char('.')))
            e = e.mid(1);
        if (!e.isEmpty())
            extensions_.append(e.toLower());
    }
    // Without a new snapshot, files that enter or leave the filter would show up as added or
    // removed in the next report.
    if (running_)
        snapshot_ = scan();
}

void QXFoldersMonitor::setLatency(double seconds)
{
    // NaN and infinity fall back to 0.5. The upper bound gives at most 3,600,000 milliseconds,
    // which fits the timer's int.
    latency_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 3600.0) : 0.5;
}

void QXFoldersMonitor::addObserver(QXFoldersMonitorDelegate* observer)
{
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void QXFoldersMonitor::removeObserver(QXFoldersMonitorDelegate* observer)
{
    std::erase(observers_, observer);
}

void QXFoldersMonitor::start()
{
    if (running_)
        return;
    running_ = true;
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &QXFoldersMonitor::somethingChanged);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &QXFoldersMonitor::somethingChanged);
    for (const QString& path : paths_)
        if (QFileInfo(path).isDir())
            watcher_->addPath(path);
    snapshot_ = scan();
    watchSnapshot(snapshot_);
}

void QXFoldersMonitor::stop()
{
    if (!running_)
        return;
    running_ = false;
    coalesce_.stop();
    delete watcher_;
    watcher_ = nullptr;
    snapshot_.clear();
}

bool QXFoldersMonitor::matches(const QString& fileName) const
{
    if (extensions_.isEmpty())
        return true;
    // The suffix is what follows the last dot, so "a.tar.gz" matches "gz" but not "tar.gz".
    return extensions_.contains(QFileInfo(fileName).suffix().toLower());
}

QXFoldersMonitor::Snapshot QXFoldersMonitor::scan() const
{
    Snapshot snapshot;
    for (const QString& path : paths_) {
        const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& entry : entries) {
            if (!matches(entry.fileName()))
                continue;
            // Folders get size -1, so only their modification time can mark them as changed.
            snapshot.insert(entry.absoluteFilePath(),
                FileState {entry.lastModified(), entry.isDir() ? -1 : entry.size()});
        }
    }
    return snapshot;
}

void QXFoldersMonitor::watchSnapshot(const Snapshot& snapshot)
{
    if (!watcher_)
        return;
    // Asks the watcher for its own list, since QFileSystemWatcher stops watching a file that is
    // removed or renamed; one that has come back is then added again.
    const QStringList watched = watcher_->files();
    QStringList add;
    for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it)
        if (!watched.contains(it.key()))
            add.append(it.key());
    if (!add.isEmpty())
        watcher_->addPaths(add);
    QStringList gone;
    for (const QString& file : watched)
        if (!snapshot.contains(file))
            gone.append(file);
    if (!gone.isEmpty())
        watcher_->removePaths(gone);
    // A watched folder that was missing at start and has appeared since.
    for (const QString& path : paths_)
        if (!watcher_->directories().contains(path) && QFileInfo(path).isDir())
            watcher_->addPath(path);
}

void QXFoldersMonitor::somethingChanged()
{
    // Starting an active timer restarts it: with a latency of 0.5 s, notices at 0 and 0.3 s give
    // one report at 0.8 s.
    if (running_)
        coalesce_.start(static_cast<int>(std::lround(latency_ * 1000)));
}

void QXFoldersMonitor::report()
{
    if (!running_)
        return;
    const Snapshot now = scan();
    QSet<QString> changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        auto before = snapshot_.constFind(it.key());
        // Not in the old snapshot means added; a different time or size means changed. The loop
        // below finds the removed ones.
        if (before == snapshot_.constEnd() || !(before.value() == it.value()))
            changed.insert(it.key());
    }
    for (auto it = snapshot_.constBegin(); it != snapshot_.constEnd(); ++it)
        if (!now.contains(it.key()))
            changed.insert(it.key());
    // Replaced before the observers are told, so an observer that calls stop() or setPaths() does
    // not have its result overwritten here.
    snapshot_ = now;
    watchSnapshot(snapshot_);
    if (changed.isEmpty())
        return;
    QStringList changes(changed.begin(), changed.end());
    changes.sort();
    // Observers may remove themselves while being told.
    const std::vector<QXFoldersMonitorDelegate*> observers = observers_;
    for (QXFoldersMonitorDelegate* observer : observers)
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
            observer->foldersMonitorHandleChanges(this, changes);
}
