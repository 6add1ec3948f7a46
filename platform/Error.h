#pragma once

#include <QString>

namespace platform {

// An error that crosses an interface: a string domain, an integer code and a message.
// A default-made error is "no error".
struct Error {
    QString domain;
    int code = 0;
    QString message;

    Error() = default;
    Error(QString errorDomain, int errorCode, QString errorMessage)
        : domain(std::move(errorDomain)), code(errorCode), message(std::move(errorMessage)) { }

    bool isNull() const { return domain.isEmpty() && code == 0 && message.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    // "domain (code): message"
    QString description() const;

    bool operator==(const Error& other) const = default;
};

// Fills `slot` when the caller gave one; answers false so that a failing call can
// `return setError(error, ...)`.
bool setError(Error* slot, const QString& domain, int code, const QString& message);

inline const QString kPlatformErrorDomain = QStringLiteral("platform");
inline const QString kPropertyListErrorDomain = QStringLiteral("platform.propertylist");
inline const QString kFileErrorDomain = QStringLiteral("platform.file");

} // namespace platform
