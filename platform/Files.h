#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

namespace platform {

// The shared app-group container of `groupIdentifier`: HELIANT_CONTAINER_DIR when set,
// else "<XDG data folder>/<group identifier>". Made when missing. Empty when the
// identifier is empty or is not a plain folder name. The environment is read on each call.
QString appGroupContainerDirectory(const QString& groupIdentifier);

// The user's application-support folder (the XDG data folder), made when missing.
QString applicationSupportDirectory();

// The temporary folder (TMPDIR, made when missing, or the system's), without a trailing
// slash; empty when TMPDIR names a folder that cannot be made.
QString temporaryDirectory();

// A new UUID in upper case, "8-4-4-4-12" hexadecimal digits, no braces.
QString uuidString();

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits.
QString md5Hex(const QByteArray& bytes);

// A name that stays inside the folder it is joined to: not empty, not "." or "..", no path
// separator and no NUL.
bool isPlainFileName(const QString& name);

// Makes `path` with every missing parent folder.
bool createDirectory(const QString& path, Error* error = nullptr);

// Writes `bytes` to a temporary sibling of `path`, then renames it over `path`.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, Error* error = nullptr);

} // namespace platform
