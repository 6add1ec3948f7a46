#pragma once

#include <QString>

// Logs one line in the form "<file name>:<line> <function>: <message>" to the Qt
// warning channel (stderr by default):
//     QX_LOG(QStringLiteral("cannot read %1").arg(path));
#define QX_LOG(message) ::platform::logMessage(__FILE__, __LINE__, Q_FUNC_INFO, (message))

namespace platform {

void logMessage(const char* file, int line, const char* function, const QString& message);

// The prefix alone, for callers that build the line themselves.
QString logPrefix(const char* file, int line, const char* function);

} // namespace platform
