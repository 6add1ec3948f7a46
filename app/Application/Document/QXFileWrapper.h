#pragma once

// A file or folder held in memory: a regular file's bytes, or a folder's children by name.
// Packages are built as a tree of these and written to disk in one step.

#include "platform/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

class QXFileWrapper {
public:
    static std::shared_ptr<QXFileWrapper> directoryWrapper();
    static std::shared_ptr<QXFileWrapper> regularFileWrapper(const QByteArray& contents);
    // Reads a file, or a folder with everything in it; symbolic links are not followed
    // (they are left out). Null with an error when the path cannot be read.
    static std::shared_ptr<QXFileWrapper> readFromPath(const QString& path, platform::Error* error = nullptr);

    bool isDirectory() const { return directory_; }
    bool isRegularFile() const { return !directory_; }
    QString preferredFilename() const { return preferredFilename_; }
    void setPreferredFilename(const QString& name) { preferredFilename_ = name; }
    QByteArray regularFileContents() const { return contents_; }

    // Folder children by name.
    QMap<QString, std::shared_ptr<QXFileWrapper>> fileWrappers() const { return children_; }
    std::shared_ptr<QXFileWrapper> childNamed(const QString& name) const { return children_.value(name); }
    // A slash-separated path below this folder; null when any part is missing.
    std::shared_ptr<QXFileWrapper> childAtPath(const QString& relativePath) const;
    // Adds under the wrapper's preferred file name, replacing one of the same name; answers that name.
    QString addFileWrapper(const std::shared_ptr<QXFileWrapper>& child);
    QString addRegularFileWithContents(const QByteArray& contents, const QString& name);
    void removeFileWrapperNamed(const QString& name) { children_.remove(name); }

    // Writes this tree at `path`, which must not exist yet.
    bool writeToPath(const QString& path, platform::Error* error = nullptr) const;

private:
    bool directory_ = false;
    QString preferredFilename_;
    QByteArray contents_;
    QMap<QString, std::shared_ptr<QXFileWrapper>> children_;
};
