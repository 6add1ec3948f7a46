/*
 * Gives status codes their fixed names and builds failed statuses from printf-style arguments,
 * logging all but cancellations under the caller's file, line and function.
 */
#include "engine/Status.h"

#include <cstdarg>
#include <cstdio>

namespace kord {

const char* Status::codeName(StatusCode code)
{
    switch (code) {
    case StatusCode::Ok: return "ok";
    case StatusCode::NotFound: return "not found";
    case StatusCode::Unsupported: return "unsupported";
    case StatusCode::Damaged: return "damaged";
    case StatusCode::TooLarge: return "too large";
    case StatusCode::OutOfMemory: return "out of memory";
    case StatusCode::InvalidInput: return "invalid input";
    case StatusCode::WriteFailed: return "write failed";
    case StatusCode::Cancelled: return "cancelled";
    }
    return "unknown";
}

namespace detail {

Status loggedFailure(const char* file, int line, const char* function, StatusCode code, const char* format, ...)
{
    // Longer messages are cut to 2047 characters, in the log and the status alike.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument to "%s", so percent signs in it are not read as
    // directives.
    if (code != StatusCode::Cancelled)
        logLine(file, line, function, "%s", text);
    return {code, text};
}

} // namespace detail

} // namespace kord
