/*
 * Reads a file or folder from disk into a tree of shared nodes, lets callers look up and add
 * children, and writes such a tree back out. Reading and writing both recurse, one call per node,
 * and both give up at the first failure. A child's place in the tree comes from its key in the
 * parent's map, not from its own preferred name.
 */
#include "app/Application/Document/QXFileWrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

std::shared_ptr<QXFileWrapper> QXFileWrapper::directoryWrapper()
{
    auto wrapper = std::make_shared<QXFileWrapper>();
    wrapper->directory_ = true;
    return wrapper;
}

std::shared_ptr<QXFileWrapper> QXFileWrapper::regularFileWrapper(const QByteArray& contents)
{
    auto wrapper = std::make_shared<QXFileWrapper>();
    wrapper->contents_ = contents;
    return wrapper;
}

std::shared_ptr<QXFileWrapper> QXFileWrapper::readFromPath(const QString& path, platform::Error* error)
{
    const QFileInfo info(path);
    // QFileInfo::exists follows links, so the separate link test is what refuses a link to a real
    // file.
    if (info.isSymLink() || !info.exists()) {
        platform::setError(error, platform::kFileErrorDomain, 1, QStringLiteral("No file at %1").arg(path));
        return nullptr;
    }
    if (info.isDir()) {
        auto wrapper = directoryWrapper();
        wrapper->preferredFilename_ = info.fileName();
        const QDir dir(path);
        // Hidden and system entries are included so that dot files are not lost; leaving out "."
        // and ".." keeps the recursion finite.
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            // Skipped here because the recursive call would refuse the link and so fail the whole
            // folder.
            if (entry.isSymLink())
                continue;
            auto child = readFromPath(entry.filePath(), error);
            if (!child)
                return nullptr;
            wrapper->children_.insert(entry.fileName(), child);
        }
        return wrapper;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::setError(error, platform::kFileErrorDomain, 2, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return nullptr;
    }
    auto wrapper = regularFileWrapper(file.readAll());
    wrapper->preferredFilename_ = info.fileName();
    return wrapper;
}

std::shared_ptr<QXFileWrapper> QXFileWrapper::childAtPath(const QString& relativePath) const
{
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || !directory_)
        return nullptr;
    // A missing name gives a null node, which ends the loop. For "a/b", the answer is also null
    // when "a" is a regular file.
    std::shared_ptr<QXFileWrapper> node = children_.value(parts.first());
    for (qsizetype i = 1; node && i < parts.size(); ++i)
        node = node->isDirectory() ? node->children_.value(parts.at(i)) : nullptr;
    return node;
}

QString QXFileWrapper::addFileWrapper(const std::shared_ptr<QXFileWrapper>& child)
{
    if (!child || !directory_)
        return QString();
    QString name = child->preferredFilename_;
    if (name.isEmpty())
        name = QStringLiteral("Untitled");
    // The key is fixed now; changing the child's preferred name later does not rename it in this
    // folder.
    children_.insert(name, child);
    return name;
}

QString QXFileWrapper::addRegularFileWithContents(const QByteArray& contents, const QString& name)
{
    auto child = regularFileWrapper(contents);
    child->preferredFilename_ = name;
    return addFileWrapper(child);
}

static bool plainChildName(const QString& name)
{
    // A key must be a single path component, since "a/b" or ".." would put the child somewhere
    // other than directly in its folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

// On failure the parts already written stay on disk, so the caller has to remove them.
bool QXFileWrapper::writeToPath(const QString& path, platform::Error* error) const
{
    // A dangling link does not count as existing, hence the second test.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return platform::setError(error, platform::kFileErrorDomain, 3, QStringLiteral("%1 exists already").arg(path));
    if (directory_) {
        if (!QDir().mkdir(path))
            return platform::setError(error, platform::kFileErrorDomain, 4, QStringLiteral("Cannot make the folder %1").arg(path));
        for (auto it = children_.constBegin(); it != children_.constEnd(); ++it) {
            if (!plainChildName(it.key()))
                return platform::setError(error, platform::kFileErrorDomain, 5, QStringLiteral("Bad file name %1").arg(it.key()));
            if (!it.value()->writeToPath(path + QLatin1Char('/') + it.key(), error))
                return false;
        }
        return true;
    }
    QFile file(path);
    // NewOnly makes the open fail if a file has appeared at the path since the check above.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return platform::setError(error, platform::kFileErrorDomain, 6, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // Flushing here brings out write errors while they can still be reported.
    if (file.write(contents_) != contents_.size() || !file.flush())
        return platform::setError(error, platform::kFileErrorDomain, 7, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    return true;
}
