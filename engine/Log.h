#pragma once

// The engine's one log form: "file:line function: message" on stderr.

#include <cstdio>
#include <cstring>

namespace kord::detail {
inline const char* fileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
} // namespace kord::detail

// printf-style: KORD_LOG("cannot read %s", path.c_str());
#define KORD_LOG(...)                                                                          \
    do {                                                                                       \
        std::fprintf(stderr, "%s:%d %s: ", ::kord::detail::fileName(__FILE__), __LINE__, __func__); \
        std::fprintf(stderr, __VA_ARGS__);                                                     \
        std::fputc('\n', stderr);                                                              \
    } while (0)
