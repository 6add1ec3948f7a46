/*
 * Free functions over Qt values and the platform layer, with no state kept here. Work for the main
 * thread runs directly when already there and is queued otherwise; delayed operations are
 * identified by a text key built from the target's address and a name. The directory and size
 * helpers report failure through an optional error, with codes 1 to 5 in one domain, alongside an
 * empty path or a zero size.
 */
#include "frameworks/QXAdditions.h"

#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

void mainThredPostNotificationName(const QString& name, const platform::NotificationObject& object)
{
    mainThredPostNotificationName(name, object, QVariantMap());
}

void mainThredPostNotificationName(const QString& name, const platform::NotificationObject& object,
    const QVariantMap& userInfo)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    if (platform::isMainThread())
        center.postNotificationName(name, object, userInfo);
    else
        center.postNotificationNameOnMainThread(name, object, userInfo);
}

void performMainThreadBlock(std::function<void()> block)
{
    if (!block)
        return;
    // On the main thread the block has finished before this returns; elsewhere the caller goes on
    // without waiting for it.
    if (platform::isMainThread())
        block();
    else
        platform::performOnMainThread(std::move(block), false);
}

namespace {
// The target serves only as a number and is not dereferenced; address 0x1f40 with "save" gives
// "1f40/save". Cancelling needs the same address and operation as scheduling.
QString scheduleKey(const void* target, const QString& operation)
{
    return QStringLiteral("%1/%2").arg(reinterpret_cast<quintptr>(target), 0, 16).arg(operation);
}
} // namespace

void scheduleOperationAfterDelay(const void* target, const QString& operation, double delay,
    std::function<void()> block)
{
    platform::scheduleOperation(scheduleKey(target, operation), delay, std::move(block));
}

void cancelScheduledOperation(const void* target, const QString& operation)
{
    platform::cancelScheduledOperation(scheduleKey(target, operation));
}

bool isEmpty(const QString& text)
{
    return text.isEmpty();
}

QString stringWithUUID()
{
    return platform::uuidString();
}

QString uuidString()
{
    return platform::uuidString();
}

QString trim(const QString& text)
{
    return text.trimmed();
}

bool isWinPath(const QString& path)
{
    if (path.startsWith(QLatin1String("\\\\")))
        return true;
    // The size test comes first so the indexing stays in range. The drive letter must be ASCII,
    // and the colon must end the text or be followed by a separator: "C:" and "C:/a" pass, "C:a"
    // does not.
    return path.size() >= 2 && path[0].isLetter() && path[0].unicode() < 128 && path[1] == QLatin1Char(':')
        && (path.size() == 2 || path[2] == QLatin1Char('\\') || path[2] == QLatin1Char('/'));
}

QString lastWinPathComponent(const QString& path)
{
    // lastIndexOf gives -1 for an absent separator, so the larger result is the last separator of
    // either kind: "C:\a/b.txt" gives "b.txt". A trailing separator gives an empty text.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut >= 0 ? path.mid(cut + 1) : path;
}

QVariantList sortedByKeys(const QVariantList& dictionaries, const QStringList& keys, bool ascending)
{
    QVariantList result = dictionaries;
    std::stable_sort(result.begin(), result.end(), [&](const QVariant& a, const QVariant& b) {
        const QVariantMap ma = a.toMap();
        const QVariantMap mb = b.toMap();
        // The first key whose values differ decides; later keys only break ties. Descending order
        // swaps the two answers, while equal elements still answer false, which lets the stable
        // sort keep their order.
        for (const QString& key : keys) {
            const QPartialOrdering order = QVariant::compare(ma.value(key), mb.value(key));
            if (order == QPartialOrdering::Less)
                return ascending;
            if (order == QPartialOrdering::Greater)
                return !ascending;
        }
        return false;
    });
    return result;
}

QStringList pathsArray(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

QList<QUrl> URLsArray(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

QByteArray plistSerialization(const QVariantMap& dictionary)
{
    return platform::propertyListToData(dictionary, platform::PropertyListFormat::Binary);
}

QString md5(const QByteArray& data)
{
    return platform::md5Hex(data);
}

QString md5(const QString& text)
{
    return platform::md5Hex(text.toUtf8());
}

QColor qxColorWithCalibratedHEXString(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('#')))
        hex = hex.mid(1);
    else if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    if (hex.size() != 6 && hex.size() != 8)
        return QColor();
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok)
        return QColor();
    // Six digits fill the low 24 bits: "FF8000" gives 255, 128, 0 and is opaque. Eight digits put
    // red in the top byte and alpha in the lowest, so "FF800080" has alpha 128.
    if (hex.size() == 6)
        return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
    return QColor((value >> 24) & 0xff, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

QImage resizeImageToNewSize(const QImage& image, const QSize& size)
{
    // isEmpty() is true when either side is zero or negative.
    if (image.isNull() || size.isEmpty())
        return QImage();
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString findOrCreateDirectoryInDomainAppendPathComponent(QXSearchPathDirectory directory, QXSearchPathDomain domain,
    const QString& component, platform::Error* error)
{
    if (domain != QXSearchPathDomain::UserDomainMask) {
        platform::setError(error, kQXFileErrorDomain, 1, QStringLiteral("only the user domain can be written"));
        return QString();
    }
    QString base;
    switch (directory) {
    case QXSearchPathDirectory::ApplicationSupportDirectory:
        base = platform::applicationSupportDirectory();
        break;
    case QXSearchPathDirectory::CachesDirectory:
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        break;
    case QXSearchPathDirectory::DocumentDirectory:
        base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    }
    if (base.isEmpty()) {
        platform::setError(error, kQXFileErrorDomain, 2, QStringLiteral("no such folder on this system"));
        return QString();
    }
    // Cleaning resolves ".." before the check below, so with base "/a/b" the component "../c"
    // becomes "/a/c" and is refused.
    const QString path = component.isEmpty() ? QDir::cleanPath(base) : QDir::cleanPath(base + QLatin1Char('/') + component);
    const QString root = QDir::cleanPath(base);
    // The slash after root matters: without it "/a/bc" would pass as lying inside "/a/b". An
    // absolute component is refused outright, although joining would have placed it under the
    // base.
    if (QDir::isAbsolutePath(component) || (path != root && !path.startsWith(root + QLatin1Char('/')))) {
        platform::setError(error, kQXFileErrorDomain, 3,
            QStringLiteral("\"%1\" leaves the folder %2").arg(component, root));
        return QString();
    }
    platform::Error inner;
    if (!platform::createDirectory(path, &inner)) {
        if (error)
            *error = platform::Error(kQXFileErrorDomain, 4, inner.message);
        return QString();
    }
    return path;
}

qint64 sizeForContentsAtPath(const QString& path, platform::Error* error)
{
    const QFileInfo info(path);
    // exists() follows links, so a link with a missing target needs the second test; it counts as
    // present, with size 0.
    if (!info.exists() && !info.isSymLink()) {
        platform::setError(error, kQXFileErrorDomain, 5, QStringLiteral("nothing at %1").arg(path));
        return 0;
    }
    if (!info.isDir() || info.isSymLink())
        return info.isSymLink() ? 0 : info.size();
    qint64 total = 0;
    // Without FollowSymlinks the iterator does not descend into linked folders. Folders themselves
    // add nothing to the total; only regular files count.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.isFile() && !entry.isSymLink())
            total += entry.size();
    }
    return total;
}

QStringList filesSortedByModDateFromDir(const QString& folder)
{
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime da = a.lastModified();
        const QDateTime db = b.lastModified();
        if (da != db)
            return da < db;
        // Names break ties between equal dates, compared case-sensitively.
        return a.fileName() < b.fileName();
    });
    QStringList paths;
    for (const QFileInfo& entry : entries)
        paths.append(entry.absoluteFilePath());
    return paths;
}
