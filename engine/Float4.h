#pragma once

// Four floats (or ints) in one register (GCC/Clang vector extension); the fourth lane is
// padding when the vector holds one RGB pixel. The one place where vectors are loaded from
// and stored to memory (unaligned).

#include <cstdint>
#include <cstring>

namespace kord {

using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

using Int4 = std::int32_t __attribute__((vector_size(16)));

inline Int4 load4(const std::int32_t* p)
{
    Int4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(std::int32_t* p, Int4 v) { std::memcpy(p, &v, sizeof v); }

} // namespace kord
