/*
 * Builds a source-location prefix and writes it with the message to Qt's warning channel.
 */
#include "platform/Log.h"

#include <QDebug>

namespace platform {

// "/a/b/Log.cpp", 12 and "f" give "Log.cpp:12 f: "; null pointers count as empty text.
QString logPrefix(const char* file, int line, const char* function)
{
    QString name = QString::fromUtf8(file ? file : "");
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    return QStringLiteral("%1:%2 %3: ").arg(name).arg(line).arg(QString::fromUtf8(function ? function : ""));
}

void logMessage(const char* file, int line, const char* function, const QString& message)
{
    qWarning().noquote() << logPrefix(file, line, function) + message;
}

} // namespace platform
