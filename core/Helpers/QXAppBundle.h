#pragma once

#include <QString>

// Where the application's resources live: $HELIANT_RESOURCES_DIR when set, else the
// installed folder "../share/heliant-hdr" beside the executable's folder, else a
// "resources" folder beside the executable, else the source tree's resources of the build.
class QXAppBundle {
public:
    static QString resourcesPath();
    // "<resources>/<name>.<type>"; an empty text when no such file exists.
    static QString pathForResource(const QString& name, const QString& type);
};
