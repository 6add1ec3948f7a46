/*
 * Formats an error as one line of text and fills a caller's optional slot for failing calls.
 */
#include "platform/Error.h"

namespace platform {

QString Error::description() const
{
    return QStringLiteral("%1 (%2): %3").arg(domain).arg(code).arg(message);
}

bool setError(Error* slot, const QString& domain, int code, const QString& message)
{
    if (slot)
        *slot = Error(domain, code, message);
    return false;
}

} // namespace platform
