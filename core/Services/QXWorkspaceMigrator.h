#pragma once

#include <QString>

// Moves workspace files of the older ".plist" form to ".cvws" files of their name.
class QXWorkspaceMigrator {
public:
    static void migrateWithPath(const QString& path);
    explicit QXWorkspaceMigrator(const QString& path) : path_(path) { }
    QString path() const { return path_; }
    void migrate();

private:
    QString path_;
};
