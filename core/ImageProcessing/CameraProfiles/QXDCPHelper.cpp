/*
 * Finds camera profile files on disk and keeps the default chosen for each camera. System profiles
 * are searched anew on each request, through the synonyms of the camera's canonical key, while the
 * user's own are listed once and cached behind a mutex until a reload. Both lookups give maps of a
 * path and a display name. Copying a profile into the user folder drops the cache, so the next
 * lookup sees it. Defaults live in one property list under the same canonical key, so storing and
 * reading must both build it with canonizeCameraNameModel.
 */
#include "core/ImageProcessing/CameraProfiles/QXDCPHelper.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Utils/QXImageUtils.h"
#include "frameworks/QXAdditions.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <mutex>

namespace {

// "Adobe Standard" and "Camera" serve both as folder names below the system profile folder and as
// text looked for in file names; "Camera Default" is only the latter.
const QString kAdobeStandard = QStringLiteral("Adobe Standard");
const QString kCameraDefault = QStringLiteral("Camera Default");
const QString kCamera = QStringLiteral("Camera");

// Guards userCache. It is not recursive, so reloadUserDCPs must not be called by code that holds
// it.
std::mutex userCacheMutex;
// No value means that the folder has not been read since the start or the last reload. An empty
// list is a valid cached result.
std::optional<QVariantList> userCache;

QVariantMap entry(const QString& path, const QString& name)
{
    return {{kQXDCPPathKey, path}, {kQXDCPNameKey, name}};
}

// Goes by the last suffix in either case: "a.DCP" passes, while the ".dcp-part" file of a running
// copy does not, although listFolder also reports hidden files.
bool isDcpFile(const QString& fileName)
{
    return QFileInfo(fileName).suffix().toLower() == QLatin1String("dcp");
}

// Entries of a folder by name; none (logged) when it cannot be listed.
std::optional<QStringList> listFolder(const QString& folder, const QString& format)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        // The two-argument arg() fills %1 and %2 in one pass, so a "%2" inside a folder name stays
        // as it is.
        QX_LOG(format.arg(folder, QStringLiteral("cannot list the folder")));
        return std::nullopt;
    }
    // Sorting by name fixes the order of the entries and decides which camera folder is met first.
    return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

const QString kListFormat = QStringLiteral("[[NSFileManager defaultManager] contentsOfDirectoryAtPath:%1 error:%2]");

// A file name that stays in its folder.
} // namespace

QString QXDCPHelper::systemDCPsPath()
{
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    // Empty parts are skipped because QDir takes an empty path as the current directory: "/a::/b"
    // tries just /a and /b.
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString path = QDir(dir).filePath(QStringLiteral("Adobe/CameraRaw/CameraProfiles"));
        if (QFileInfo(path).isDir())
            return path;
    }
    return {};
}

QString QXDCPHelper::userDCPsPath()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    if (container.isEmpty() || !QFileInfo(container).isDir() || !QDir(container).isReadable()) {
        QX_LOG(QStringLiteral("Cor18 group container isn't accessible (![[NSFileManager defaultManager] "
                              "contentsOfDirectoryAtPath:%1 error:%2])")
                   .arg(container, QStringLiteral("cannot list the folder")));
        return {};
    }
    const QString path = QDir(container).filePath(kQXCameraProfilesFolderName);
    if (QFileInfo(path).isDir())
        return path;
    // Makes this one level only, as the container was checked above. It also fails when a plain
    // file already has the name.
    if (!QDir(container).mkdir(kQXCameraProfilesFolderName)) {
        QX_LOG(QStringLiteral("![[NSFileManager defaultManager] createDirectoryAtPath:%1 withIntermediateDirectories:NO "
                              "attributes:nil error:%2]")
                   .arg(path, QStringLiteral("cannot create the folder")));
        return {};
    }
    return path;
}

QString QXDCPHelper::defaultDCPsPath()
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    // The file need not exist yet; getDefaultDcpInfoForCameraNameModel tests for it before
    // reading.
    return container.isEmpty() ? QString() : QDir(container).filePath(kQXDefaultDCPsFileName);
}

// Tries the synonyms in order and stops at the first that gives entries from either folder, so
// profiles of two synonyms are never mixed. Without a system folder the answer is nullopt; an
// empty camera name or no match gives an empty list.
std::optional<QVariantList> QXDCPHelper::getSystemDCPsForCameraNameModel(const QString& cameraName, const QString& model)
{
    const QString systemPath = systemDCPsPath();
    if (systemPath.isEmpty())
        return std::nullopt;
    QVariantList entries;
    const QString key = canonizeCameraNameModel(cameraName, model);
    const QStringList names = key.isEmpty() ? QStringList() : QXImageUtils::dcpSynonymsForName(key).value_or(QStringList());
    const QString adobeStandard = QXImageUtils::canonizeDcpName(kAdobeStandard);
    const QString cameraDefault = QXImageUtils::canonizeDcpName(kCameraDefault);
    const QString genericFolder = QDir(systemPath).filePath(kAdobeStandard);
    const QString camerasFolder = QDir(systemPath).filePath(kCamera);

    for (const QString& name : names) {
        if (const auto files = listFolder(genericFolder, kListFormat)) {
            for (const QString& file : *files) {
                if (!isDcpFile(file))
                    continue;
                const QString canonical = QXImageUtils::canonizeDcpName(file);
                QString prefix;
                // Name and style must stand next to each other in the canonical file name, but
                // other text may come before the name. A file that matches both styles counts as
                // "Adobe Standard".
                if (canonical.contains(name + adobeStandard))
                    prefix = kAdobeStandard;
                else if (canonical.contains(name + cameraDefault))
                    prefix = kCameraDefault;
                else
                    continue;
                entries.append(entry(QDir(genericFolder).filePath(file), dcpNameWithPrefixFromFileName(prefix, file)));
            }
        }
        if (const auto cameras = listFolder(camerasFolder, kListFormat)) {
            for (const QString& camera : *cameras) {
                if (QXImageUtils::canonizeDcpName(camera) != name)
                    continue;
                const QString cameraFolder = QDir(camerasFolder).filePath(camera);
                if (const auto files = listFolder(cameraFolder, kListFormat)) {
                    for (const QString& file : *files) {
                        if (isDcpFile(file))
                            entries.append(entry(QDir(cameraFolder).filePath(file), dcpNameWithPrefixFromFileName(kCamera, file)));
                    }
                }
                // One camera folder per synonym is enough: the first match by name is used even
                // when it holds no profile.
                break;
            }
        }
        if (!entries.isEmpty())
            break;
    }
    return entries;
}

QVariantList QXDCPHelper::userDCPs()
{
    {
        std::lock_guard lock(userCacheMutex);
        if (userCache)
            return *userCache;
    }
    // Read without the lock, so that the disk does not hold up other callers. Two threads may both
    // read; the first to lock again stores its list and the other returns that one.
    QVariantList entries = getUserDCPs();
    std::lock_guard lock(userCacheMutex);
    if (!userCache)
        userCache = entries;
    return *userCache;
}

// Reads the folder on each call and leaves the cache alone. Since it goes through userDCPsPath, it
// can also create the folder.
QVariantList QXDCPHelper::getUserDCPs()
{
    const QString folder = userDCPsPath();
    if (folder.isEmpty())
        return {};
    const auto files = listFolder(folder, QStringLiteral("![[NSFileManager defaultManager] contentsOfDirectoryAtPath:%1 error:%2]"));
    if (!files)
        return {};
    QVariantList entries;
    for (const QString& file : *files) {
        // completeBaseName cuts just the last suffix, so "My.Look.dcp" is shown as "My.Look".
        if (isDcpFile(file))
            entries.append(entry(QDir(folder).filePath(file), QFileInfo(file).completeBaseName()));
    }
    return entries;
}

void QXDCPHelper::reloadUserDCPs()
{
    std::lock_guard lock(userCacheMutex);
    userCache.reset();
}

QString QXDCPHelper::copyDcpAtPathToUserFolderWithName(const QString& sourcePath, const QString& name)
{
    // The name becomes part of a path, so it is checked before any file is touched.
    if (!platform::isPlainFileName(name)) {
        QX_LOG(QStringLiteral("refused camera profile name \"%1\": not a plain file name").arg(name));
        return {};
    }
    const QString folder = userDCPsPath();
    if (folder.isEmpty())
        return {};
    const QString destination = QDir(folder).filePath(name + QStringLiteral(".dcp"));
    // Copy beside the destination first, so that a failed copy keeps the old profile.
    const QString temporary = QDir(folder).filePath(QStringLiteral(".") + platform::uuidString() + QStringLiteral(".dcp-part"));
    // QFile::copy does not overwrite, hence the fresh uuid in the temporary name.
    if (!QFile::copy(sourcePath, temporary)) {
        QX_LOG(QStringLiteral("![[NSFileManager defaultManager] copyItemAtPath:%1 toPath:%2 error:%3]")
                   .arg(sourcePath, destination, QStringLiteral("cannot copy the file")));
        QFile::remove(temporary);
        return {};
    }
    std::error_code error;
    // This rename replaces an existing profile, which QFile::rename would refuse to do. Both names
    // are in one folder, so the move stays on one file system.
    std::filesystem::rename(std::filesystem::path(temporary.toStdString()), std::filesystem::path(destination.toStdString()), error);
    if (error) {
        QX_LOG(QStringLiteral("cannot replace %1: %2").arg(destination, QString::fromStdString(error.message())));
        QFile::remove(temporary);
        return {};
    }
    reloadUserDCPs();
    return destination;
}

bool QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(const QVariant& info, const QString& cameraName, const QString& model)
{
    if (!info.isValid())
        return false;
    const QString key = canonizeCameraNameModel(cameraName, model);
    const QString path = defaultDCPsPath();
    if (key.isEmpty() || path.isEmpty())
        return false;
    // The whole dictionary is read, changed and written back to keep the defaults of other
    // cameras. toMap gives an empty map for a value that is not a map, so the file then starts
    // with this camera alone.
    QVariantMap defaults = platform::readPropertyListFile(path).toMap();
    defaults.insert(key, info);
    platform::Error error;
    if (!platform::writePropertyListFile(path, defaults, platform::PropertyListFormat::Xml, &error)) {
        QX_LOG(QStringLiteral("cannot write %1: %2").arg(path, error.description()));
        return false;
    }
    return true;
}

QVariant QXDCPHelper::getDefaultDcpInfoForCameraNameModel(const QString& cameraName, const QString& model)
{
    const QString key = canonizeCameraNameModel(cameraName, model);
    const QString path = defaultDCPsPath();
    if (key.isEmpty() || path.isEmpty() || !QFileInfo::exists(path))
        return {};
    return platform::readPropertyListFile(path).toMap().value(key);
}

QString QXDCPHelper::canonizeCameraNameModel(const QString& cameraName, const QString& model)
{
    if (isEmpty(cameraName))
        return {};
    // Joined without a separator, so "A" and "B" are canonized as "AB". Another way of joining
    // would no longer find defaults stored under the present keys.
    return QXImageUtils::canonizeDcpName(isEmpty(model) ? cameraName : cameraName + model);
}

QString QXDCPHelper::dcpNameWithPrefixFromFileName(const QString& prefix, const QString& fileName)
{
    const qsizetype index = prefix.isEmpty() ? -1 : fileName.lastIndexOf(prefix);
    if (index < 0)
        return fileName;
    // The 4 is the length of ".dcp". For "Foo Camera Flat.dcp" (19 characters) and "Camera" the
    // index is 4, and 19 - 4 - 4 = 11 characters give "Camera Flat".
    return fileName.mid(index, std::max<qsizetype>(0, fileName.size() - index - 4));
}
