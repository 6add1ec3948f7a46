/*
 * Locates the application's resource folder and loads images from it. The first existing folder
 * among the candidates becomes the app bundle; the choice is not stored, so each lookup makes it
 * again. The image functions turn a name into candidate files and resolve each through
 * pathForResourceInDirectory, which accepts plain names only. Failure shows as an invalid bundle,
 * an empty path or a null image.
 */
#include "frameworks/QXSBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {

// A name that stays inside its folder: no separators, not "." or "..", not hidden.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.startsWith(QLatin1Char('.'));
}

double primaryScale()
{
    // Screens exist only with a QGuiApplication; under a plain QCoreApplication, or with no
    // application object, the scale is 1.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1;
}

QImage imageInDirectory(const QXSBundle& bundle, const QString& name, double scale, const QString& directory)
{
    if (!isPlainName(name))
        return QImage();
    const QString suffix = QFileInfo(name).suffix();
    QStringList candidates;
    // A name with a suffix is taken literally and has no @2x variant tried. Anything after a last
    // dot counts, so "icon.v2" is looked up as it stands.
    if (!suffix.isEmpty())
        candidates << name;
    else if (scale > 1)
        candidates << name + QStringLiteral("@2x.png") << name + QStringLiteral(".png");
    else
        candidates << name + QStringLiteral(".png") << name + QStringLiteral("@2x.png");
    for (const QString& file : candidates) {
        const QString path = bundle.pathForResourceInDirectory(file, QString(), directory);
        if (path.isEmpty())
            continue;
        QImage image(path);
        // A file that exists but cannot be decoded is passed over, and the next candidate gets its
        // turn.
        if (image.isNull())
            continue;
        // An image 64 pixels wide then measures 32 units. This also holds when the caller gave the
        // full "@2x.png" name.
        if (file.endsWith(QStringLiteral("@2x.png")))
            image.setDevicePixelRatio(2);
        return image;
    }
    return QImage();
}

} // namespace

// The order is the priority: the environment variable, then the folders relative to the
// executable, then the build's folder if one was compiled in.
QStringList QXSBundle::resourceFolders()
{
    QStringList folders;
    const QString fromEnvironment = qEnvironmentVariable("HELIANT_RESOURCES_DIR");
    if (!fromEnvironment.isEmpty())
        folders << fromEnvironment;
    // applicationDirPath() needs an application object, so these folders are left out before one
    // exists.
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        folders << QDir(appDir).filePath(QStringLiteral("../share/heliant-hdr")) << QDir(appDir).filePath(QStringLiteral("resources"));
    }
#ifdef HELIANT_BUILD_RESOURCES_DIR
    folders << QStringLiteral(HELIANT_BUILD_RESOURCES_DIR);
#endif
    return folders;
}

QXSBundle QXSBundle::appBundle()
{
    // A candidate that is not an existing folder is skipped, including one named by the
    // environment variable.
    for (const QString& folder : QXSBundle::resourceFolders())
        if (QFileInfo(folder).isDir())
            return QXSBundle(QDir::cleanPath(folder));
    return QXSBundle();
}

QXSBundle QXSBundle::qxServicesBundle()
{
    const QXSBundle app = appBundle();
    if (!app.isValid())
        return QXSBundle();
    const QString folder = QDir(app.resourcePath()).filePath(QStringLiteral("QXServices"));
    return QFileInfo(folder).isDir() ? QXSBundle(folder) : QXSBundle();
}

QString QXSBundle::pathForResource(const QString& name, const QString& type) const
{
    return pathForResourceInDirectory(name, type, QString());
}

QString QXSBundle::pathForResourceInDirectory(const QString& name, const QString& type, const QString& directory) const
{
    // Type and directory may be empty, but the name may not. A type is given without its dot,
    // since ".png" starts with one and is refused; a directory is a single level, so "a/b" is
    // refused too.
    if (resourcePath_.isEmpty() || !isPlainName(name) || (!type.isEmpty() && !isPlainName(type))
        || (!directory.isEmpty() && !isPlainName(directory)))
        return QString();
    const QString file = type.isEmpty() ? name : QStringLiteral("%1.%2").arg(name, type);
    QDir folder(resourcePath_);
    if (!directory.isEmpty() && !folder.cd(directory))
        return QString();
    const QString path = folder.filePath(file);
    // A folder with the requested name does not count as a resource.
    return QFileInfo(path).isFile() ? QDir::cleanPath(path) : QString();
}

QImage properImageNamed(const QString& name, double scale)
{
    const QXSBundle bundle = QXSBundle::appBundle();
    // Both densities are tried in "Images" before the top folder, so a 1x file there comes ahead
    // of an @2x file at the top.
    QImage image = imageInDirectory(bundle, name, scale, QStringLiteral("Images"));
    if (image.isNull())
        image = imageInDirectory(bundle, name, scale, QString());
    return image;
}

QImage properImageNamed(const QString& name)
{
    return properImageNamed(name, primaryScale());
}

QImage cursorImageNamed(const QString& name, double scale)
{
    const QImage image = imageInDirectory(QXSBundle::appBundle(), name, scale, QStringLiteral("Cursors"));
    // Without a cursor image of that name, the ordinary image search takes over at the same scale.
    return image.isNull() ? properImageNamed(name, scale) : image;
}

QImage cursorImageNamed(const QString& name)
{
    return cursorImageNamed(name, primaryScale());
}
