/*
 * Checks that the files describing the application to a Linux desktop agree with the document
 * types the program declares. The desktop entry is read by a small parser and the MIME description
 * by an XML reader; both are compared with what QXBundleInfo answers. The last test covers which
 * files of a folder count as sample images. Adding a document type therefore means changing the
 * desktop entry too, or the lists no longer match.
 */
#include "app/Application/UserStories/Launch/QXBundleInfo.h"
#include "core/Helpers/QXAppBundle.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// A file of the application's resources folder.
QString resourceFile(const QString& relative)
{
    return QDir(QXAppBundle::resourcesPath()).filePath(relative);
}

QString readText(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty text, which the parser turns into an empty entry
    // and the caller's assertion catches.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Key=value lines of the [Desktop Entry] group.
QHash<QString, QString> desktopEntry(const QString& text)
{
    QHash<QString, QString> entry;
    bool inGroup = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Each header switches the group on or off, so keys of other groups cannot overwrite those
        // of the main one.
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            entry.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return entry;
}

// Flattens the MIME types of all declared document types into one list. Duplicates are kept, and
// since the caller compares whole lists, a type declared twice would have to be listed twice.
QStringList declaredMimeTypes()
{
    QStringList types;
    for (const QVariant& entry : QXBundleInfo::documentTypes())
        for (const QVariant& type : entry.toMap().value(QStringLiteral("QXMimeTypes")).toList())
            types << type.toString();
    return types;
}

} // namespace

TEST(DesktopFiles, DocumentTypesDeclareImagesThePackageAndTheLooks)
{
    EXPECT_TRUE(QXBundleInfo::extensionsForType(QStringLiteral("ImageType")).contains(QStringLiteral("jpg")));
    EXPECT_TRUE(QXBundleInfo::extensionsForType(QStringLiteral("ImageType")).contains(QStringLiteral("tiff")));
    // Compared as a whole list, so a second extension for the package would fail.
    EXPECT_EQ(QXBundleInfo::extensionsForType(QStringLiteral("com.helianthdr2019.hlx")), QStringList{QStringLiteral("hlx")});
    struct Case {
        const char* path;
        const char* type;
    };
    // The upper-case JPG shows that case is ignored; an unknown or absent extension gives an empty
    // type name.
    const Case cases[] = {
        {"/a/photo.JPG", "ImageType"},
        {"/a/doc.hlx", "com.helianthdr2019.hlx"},
        {"/a/look.hlxlook", "Heliant HDR Look"},
        {"/a/pack.qxhelpack", "Heliant HDR Look Pack"},
        {"/a/notes.txt", ""},
        {"/a/noextension", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXBundleInfo::typeForPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.type)) << c.path;
    // The open panel and the drop offer the look but never the look pack.
    EXPECT_TRUE(QXBundleInfo::isOpenableExtension(QStringLiteral("HLXLOOK")));
    EXPECT_FALSE(QXBundleInfo::isOpenableExtension(QStringLiteral("qxhelpack")));
    EXPECT_FALSE(QXBundleInfo::isOpenableExtension(QString()));
}

TEST(DesktopFiles, DesktopEntryOpensFilesWithEveryDeclaredMimeType)
{
    const QHash<QString, QString> entry = desktopEntry(readText(resourceFile(QStringLiteral("linux/heliant-hdr.desktop"))));
    // Stops here when the file is missing or has no main group, instead of failing on each key
    // below.
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Heliant HDR"));
    // %F: several local files at once, as the command line takes them.
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QStringLiteral("heliant-hdr %F"));
    // The icon is named without folder or extension, so the test adds both to find the drawing.
    EXPECT_TRUE(QFile::exists(resourceFile(QStringLiteral("linux/%1.svg").arg(entry.value(QStringLiteral("Icon"))))));
    EXPECT_TRUE(entry.value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QStringLiteral("Photography")));

    const QString mimeLine = entry.value(QStringLiteral("MimeType"));
    // The list ends with a semicolon, which leaves an empty last part when split; SkipEmptyParts
    // drops it, or it would count as a type that is not declared.
    ASSERT_TRUE(mimeLine.endsWith(QLatin1Char(';')));
    QStringList listed = mimeLine.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList declared = declaredMimeTypes();
    EXPECT_TRUE(declared.contains(QStringLiteral("image/jpeg")));
    EXPECT_TRUE(declared.contains(QStringLiteral("application/x-heliant-hdr-document")));
    // Order carries no meaning here, so both lists are sorted before they are compared.
    listed.sort();
    declared.sort();
    EXPECT_EQ(listed, declared);
}

TEST(DesktopFiles, MimeInfoNamesThePackageByItsExtension)
{
    QFile file(resourceFile(QStringLiteral("linux/heliant-hdr.xml")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString type;
    QStringList globs;
    bool rootOk = false;
    // The loop ends at the end of the document and also at a parse error, so hasError() has to be
    // asked afterwards to tell the two apart.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The element name comes without its namespace, so a root of the right name in a wrong
        // namespace is caught only by the second comparison.
        if (xml.name() == QLatin1String("mime-info"))
            rootOk = xml.namespaceUri() == QLatin1String("http://www.freedesktop.org/standards/shared-mime-info");
        else if (xml.name() == QLatin1String("mime-type"))
            type = xml.attributes().value(QStringLiteral("type")).toString();
        else if (xml.name() == QLatin1String("glob"))
            globs << xml.attributes().value(QStringLiteral("pattern")).toString();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(rootOk);
    EXPECT_EQ(type, QStringLiteral("application/x-heliant-hdr-document"));
    EXPECT_EQ(globs, QStringList{QStringLiteral("*.hlx")});
    // The package's declared type carries the same MIME name.
    for (const QVariant& entry : QXBundleInfo::documentTypes()) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("CFBundleTypeName")).toString() == QLatin1String("com.helianthdr2019.hlx")) {
            EXPECT_EQ(map.value(QStringLiteral("QXMimeTypes")).toList().value(0).toString(), type);
        }
    }
}

TEST(DesktopFiles, SamplesAreOnlyTheImageFiles)
{
    const QStringList samples = QXSampleImages::imagePaths();
    // The loop below would pass on an empty list, so the count is fixed first.
    ASSERT_EQ(samples.size(), 3);
    for (const QString& path : samples)
        EXPECT_TRUE(path.endsWith(QLatin1String(".jpg"))) << path.toStdString();
    // The folder also holds a licence text, which is no sample.
    EXPECT_TRUE(QFile::exists(QXSampleImages::folderPath() + QStringLiteral("/license.txt")));

    QTemporaryDir folder;
    // The files stay empty, so the choice can rest on names alone. Upper-case TIF counts as an
    // image; names that start with a dot do not, even when they end in jpg.
    for (const char* name : {"b.TIF", "a.jpg", ".hidden.jpg", "notes.txt", "._a.jpg", "look.hlxlook"}) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder with an image's name must be left out as well.
    QDir(folder.path()).mkdir(QStringLiteral("sub.jpg"));
    // The result is sorted: a.jpg comes first although b.TIF was created before it.
    EXPECT_EQ(QXSampleImages::imagePathsInFolder(folder.path()),
        (QStringList{folder.filePath(QStringLiteral("a.jpg")), folder.filePath(QStringLiteral("b.TIF"))}));
}
