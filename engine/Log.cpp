#include "engine/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace kord::detail {

const char* fileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void logLine(const char* file, int line, const char* function, const char* format, ...)
{
    // One write per line, so that lines of several threads do not interleave.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string out = std::string(fileName(file)) + ":" + std::to_string(line) + " " + function + ": " + text + "\n";
    std::fputs(out.c_str(), stderr);
}

} // namespace kord::detail
