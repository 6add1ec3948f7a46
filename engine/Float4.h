#pragma once

// Four floats in one register (GCC/Clang vector extension); the fourth lane is padding
// when the vector holds one RGB pixel.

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

} // namespace kord
