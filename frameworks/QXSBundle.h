#pragma once

// Folders of resources: the application's own (interface files, images, cursors, rules) and
// the services framework's strings.

#include <QImage>
#include <QString>
#include <QStringList>

#include <utility>

class QXSBundle {
public:
    // Where resources are looked for, in order: $HELIANT_RESOURCES_DIR, the installed
    // share folder, "resources" beside the program, the source tree's folder.
    static QStringList resourceFolders();
    // The application's resources, whatever bundle a caller names.
    static QXSBundle appBundle();
    // The framework's own strings: "QXServices" inside the application's resources.
    static QXSBundle qxServicesBundle();

    explicit QXSBundle(QString resourcePath = QString()) : resourcePath_(std::move(resourcePath)) { }

    // Empty when no folder was found.
    QString resourcePath() const { return resourcePath_; }
    bool isValid() const { return !resourcePath_.isEmpty(); }
    // "<resources>/<name>.<type>" (or "<name>" without a type) when such a file exists;
    // empty otherwise and for names that are not plain file names.
    QString pathForResource(const QString& name, const QString& type) const;
    QString pathForResourceInDirectory(const QString& name, const QString& type, const QString& directory) const;

private:
    QString resourcePath_;
};

// The image of `name` from the application's "Images" folder (or its resources' top):
// "<name>@2x.png" first on a screen of `scale` above 1, else "<name>.png", each falling back
// to the other; a name with an extension is taken as it is. A null image when none exists.
QImage properImageNamed(const QString& name, double scale);
// The same at the primary screen's scale (1 without a screen).
QImage properImageNamed(const QString& name);
// A cursor picture: from the "Cursors" folder first, then as properImageNamed.
QImage cursorImageNamed(const QString& name, double scale);
QImage cursorImageNamed(const QString& name);
