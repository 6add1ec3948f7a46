/*
 * Assembles the folders and application context the kord engine starts with and passes them to it
 * in one call. The context builder makes a log folder first, takes the work folder from it, and
 * places the camera-profile paths under the resource and application support folders. Two
 * independent helpers sit beside the start-up: a tint conversion forwarded to the engine, and a
 * compressor that loads an image file, converts it through QXKordHelper and writes the result next
 * to the source.
 */
#include "core/ImageProcessing/KordStartup/QXKordService.h"

#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"
#include "engine/io/WhiteBalance.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString kMakerFolderName = QStringLiteral("ZanTrow Software");
}

kord::ApplicationContext QXKordService::applicationContextForApplicationName(const QString& name)
{
    // Longer names are tested before the shorter names they contain, because contains() would
    // accept both. With the first two tests swapped, a 2018 name would stop at the shorter one and
    // get Context4 instead of Context0.
    if (name.contains(QLatin1String("HeliantHDR2018")))
        return kord::ApplicationContext::Context0;
    if (name.contains(QLatin1String("HeliantHDR")))
        return kord::ApplicationContext::Context4;
    if (name.contains(QLatin1String("CorvaneArc")))
        return kord::ApplicationContext::Context1;
    if (name.contains(QLatin1String("Corvane")))
        return kord::ApplicationContext::Context3;
    if (name.contains(QLatin1String("Autivo")))
        return kord::ApplicationContext::Context2;
    return kord::ApplicationContext::Context1;
}

QString QXKordService::mainBundlePath()
{
    return QCoreApplication::applicationDirPath();
}

kord::SKordContext QXKordService::kordContextWithResourcePath(const QString& resourcePath)
{
    const QString folderName = QXAssistant::qxAppContainerFolderName();
    const QString relativeLogs = QStringLiteral("%1/%2/Logs").arg(kMakerFolderName, folderName);
    platform::Error error;
    const QString logFolder = findOrCreateDirectoryInDomainAppendPathComponent(QXSearchPathDirectory::ApplicationSupportDirectory,
        QXSearchPathDomain::UserDomainMask, relativeLogs, &error);
    const QString supportFolder = platform::applicationSupportDirectory();
    QString workFolder;
    if (logFolder.isEmpty()) {
        QX_LOG(QStringLiteral("![[NSFileManager defaultManager] findOrCreateDirectory:NSApplicationSupportDirectory "
                              "inDomain:NSUserDomainMask appendPathComponent:[NSString stringWithFormat:%1 error:%2]")
                   .arg(relativeLogs, error.description()));
        // Built by hand from the support folder when no log folder could be had; this branch does
        // not create the directory.
        workFolder = QDir(supportFolder).filePath(kMakerFolderName + QLatin1Char('/') + folderName);
    } else {
        // path() drops the last component, so a log folder "/s/m/app/Logs" gives the work folder
        // "/s/m/app".
        workFolder = QFileInfo(logFolder).path();
    }

    const QString resources = resourcePath.isEmpty() ? mainBundlePath() + QStringLiteral("/Contents/Resources") : resourcePath;

    kord::SKordContext context;
    context.workFolder = workFolder.toStdString();
    context.resourceFolder = resources.toStdString();
    context.cameraProfilesPaths.profilesList = (resources + QStringLiteral("/CamerasProfiles.plist")).toStdString();
    context.cameraProfilesPaths.userProfiles = (supportFolder + QStringLiteral("/Adobe/CameraRaw/CameraProfiles")).toStdString();
    context.cameraProfilesPaths.bundledProfiles = (resources + QStringLiteral("/CameraProfiles")).toStdString();
    context.applicationContext = applicationContextForApplicationName(QXServiceUtils::applicationName());
    return context;
}

void QXKordService::kordInitWithResourcePath(const QString& resourcePath)
{
    kord::SKordContext context = kordContextWithResourcePath(resourcePath);
    kord::kordInit(context);
}

float QXKordService::percentsTintForward(float tint, bool forward)
{
    return kord::grfx_map_tint_percents(tint, forward);
}

QString QXKordService::compressKordimagedataAtPath(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QX_LOG(QStringLiteral("[NSData dataWithContentsOfFile:%1] == nil").arg(path));
        return {};
    }
    const QByteArray imageData = file.readAll();
    const kord::Image::Ptr imagePtr = QXKordHelper::kordImagePtrFromKordimagedata(imageData);
    if (!imagePtr) {
        QX_LOG(QStringLiteral("[QXKordHelper kordImagePtrFromKordimagedata:imageData] == nullptr"));
        return {};
    }
    const QByteArray compressed = QXKordHelper::compressedImageDataForImage(imagePtr);
    if (compressed.isEmpty()) {
        QX_LOG(QStringLiteral("[QXKordHelper compressedImageDataForImage:imagePtr] == nil"));
        return {};
    }
    // The fresh UUID keeps repeated runs on one source from overwriting an earlier result.
    const QString name = platform::uuidString() + QLatin1Char('.') + kQXKordCompressedImageDataExtension;
    const QString destination = QFileInfo(path).dir().filePath(name);
    if (!platform::writeFileAtomically(destination, compressed)) {
        QX_LOG(QStringLiteral("[imageData writeToFile:%1 atomically:YES] == NO").arg(destination));
        return {};
    }
    // The bare name goes back, without its folder; a caller has to join it with the directory of
    // `path` to open the file.
    return name;
}
