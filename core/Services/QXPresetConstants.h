#pragma once

#include <QString>
#include <QStringList>

// The look and look-pack file extensions, from the application's declared document types
// (read once per process).
class QXPresetConstants {
public:
    static QString presetFileExtension();
    static QString presetPackFileExtension();
    static QStringList allowedPresetFileExtensions();
    static QStringList allowedPresetPackFileExtensions();
    // Exact and case-sensitive.
    static bool isAllowedPresetFileExtension(const QString& extension);
    static bool isAllowedPresetPackFileExtension(const QString& extension);
    static bool stringArrayContentsString(const QStringList& list, const QString& string);
};
