#pragma once

// The engine's one log form, the same as the platform layer's: "file:line function: message"
// on stderr, the function as the compiler spells it in full.

namespace kord::detail {
const char* fileName(const char* path);
void logLine(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
} // namespace kord::detail

#define KORD_FUNCTION __PRETTY_FUNCTION__

// printf-style: KORD_LOG("cannot read %s", path.c_str());
#define KORD_LOG(...) ::kord::detail::logLine(__FILE__, __LINE__, KORD_FUNCTION, __VA_ARGS__)
