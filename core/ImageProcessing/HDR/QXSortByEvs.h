#pragma once

// Orders a bracket set by exposure value through the engine and answers every bracket's EV.
// Results are kept process-wide per set (any order of the same files), keyed by each file's
// path, size and modification time so that a replaced file is sorted again; the cache holds
// at most kCacheLimit sets and drops the least recently used.

#include <QList>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct QXSortedBrackets {
    QList<QUrl> urls; // in the engine's exposure order
    QList<float> evValues; // one per URL; a NaN EV is 0
};

class QXSortByEvs {
public:
    static constexpr qsizetype kCacheLimit = 32;
    using Completion = std::function<void(const std::optional<QXSortedBrackets>&)>;

    // Synchronous: calls the block once before returning, with none when the list is empty
    // or a file is missing.
    static void sortUrlsByEvsWithCompletion(const QList<QUrl>& urls, const Completion& completion);
    static std::optional<QXSortedBrackets> sortUrlsByEvs(const QList<QUrl>& urls);

    // Steps
    static bool validateFilesExists(const QStringList& paths);
    // Sorted paths, each with its size and modification time; none when a file is missing.
    static std::optional<QString> pathsKey(const QStringList& paths);
    static std::vector<std::string> cPaths(const QStringList& paths);
    static QXSortedBrackets sortPathsByEvs(const QStringList& paths);

    // How many sorts reached the engine in this process.
    static std::size_t engineSortCount();
    static void clearCache();
    static qsizetype cacheCount();
};
