#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <vector>

class QXFoldersMonitor;

class QXFoldersMonitorDelegate {
public:
    virtual ~QXFoldersMonitorDelegate() = default;
    // `changes`: full paths of the files added, removed or changed since the last report.
    virtual void foldersMonitorHandleChanges(QXFoldersMonitor* monitor, const QStringList& changes) = 0;
};

// Watches folders (not their subfolders) for files with the given extensions and reports
// the changed files to its observers, gathered over `latency` seconds. Lives on the thread
// that made it, which needs an event loop (the main thread in the application).
class QXFoldersMonitor : public QObject {
public:
    explicit QXFoldersMonitor(QObject* parent = nullptr);
    QXFoldersMonitor(const QStringList& paths, const QStringList& extensions, double latency,
        QObject* parent = nullptr);
    ~QXFoldersMonitor() override;

    QStringList paths() const { return paths_; }
    void setPaths(const QStringList& paths);
    // Extensions without the dot, compared without case; empty means every file.
    QStringList extensions() const { return extensions_; }
    void setExtensions(const QStringList& extensions);
    double latency() const { return latency_; }
    void setLatency(double seconds);

    void addObserver(QXFoldersMonitorDelegate* observer);
    void removeObserver(QXFoldersMonitorDelegate* observer);

    void start();
    void stop();
    bool isRunning() const { return running_; }

private:
    struct FileState {
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const FileState&) const = default;
    };
    using Snapshot = QHash<QString, FileState>;

    bool matches(const QString& fileName) const;
    Snapshot scan() const;
    void watchSnapshot(const Snapshot& snapshot);
    void somethingChanged();
    void report();

    QStringList paths_;
    QStringList extensions_;
    double latency_ = 0.5;
    bool running_ = false;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer coalesce_;
    Snapshot snapshot_;
    std::vector<QXFoldersMonitorDelegate*> observers_;
};
