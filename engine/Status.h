#pragma once

// The one result of an engine call that can fail: a code and a message. Made where the failure
// happens (KORD_FAIL logs it there, once); callers pass it on without logging again.

#include "engine/Log.h"

#include <string>
#include <utility>

namespace kord {

enum class StatusCode {
    Ok,
    NotFound,
    Unsupported, // not a file or buffer this engine reads
    Damaged, // readable kind, broken content
    TooLarge,
    OutOfMemory,
    InvalidInput, // arguments that cannot work together
    WriteFailed, // a file could not be written
    Cancelled,
};

class Status {
public:
    Status() = default;
    Status(StatusCode code, std::string message) : m_code(code), m_message(std::move(message)) { }

    // Cancellation is not a failure: never logged.
    static Status cancelled(std::string message = "cancelled") { return {StatusCode::Cancelled, std::move(message)}; }

    bool ok() const { return m_code == StatusCode::Ok; }
    bool isCancelled() const { return m_code == StatusCode::Cancelled; }
    StatusCode code() const { return m_code; }
    const std::string& message() const { return m_message; }

    static const char* codeName(StatusCode code);

private:
    StatusCode m_code = StatusCode::Ok;
    std::string m_message;
};

// Writes `status` into an optional out-parameter; answers `status.ok()`.
inline bool report(Status* out, Status status)
{
    const bool ok = status.ok();
    if (out)
        *out = std::move(status);
    return ok;
}

namespace detail {
Status loggedFailure(const char* file, int line, const char* function, StatusCode code, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
} // namespace detail

} // namespace kord

// A failed status, logged once here: KORD_FAIL(StatusCode::NotFound, "no such file: %s", path.c_str()).
#define KORD_FAIL(code, ...) ::kord::detail::loggedFailure(__FILE__, __LINE__, KORD_FUNCTION, (code), __VA_ARGS__)
