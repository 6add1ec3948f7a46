#pragma once

// Four floats (or ints) in one register (GCC/Clang vector extension); the fourth lane is
// padding when the vector holds one RGB pixel. The one place where vectors are loaded from
// and stored to memory (unaligned).

#include <cstdint>
#include <cstring>

// A hot per-pixel loop is built twice, for the baseline instruction set and for AVX2, the
// better one chosen when the program loads. AVX2 without FMA does the same operations in
// the same order, so both give the same results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KORD_NO_CLONES)
#define KORD_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define KORD_PIXEL_LOOP
#endif
// For the helpers of such loops: always inlined, so that every build of a loop has them in
// its own instruction set.
#if defined(__GNUC__)
#define KORD_PIXEL_INLINE inline __attribute__((always_inline))
#else
#define KORD_PIXEL_INLINE inline
#endif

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
