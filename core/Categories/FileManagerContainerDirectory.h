#pragma once

#include <QString>

// The app-group container shared by the application and its extension.
class FileManagerContainerDirectory {
public:
    // Set once at start-up.
    static void configureWithContainerIdentifier(const QString& identifier);
    static QString containerIdentifier();
    // Empty before the identifier is configured or when the system gives no container.
    static QString containerDirectory();
};
