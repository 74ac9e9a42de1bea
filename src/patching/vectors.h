#pragma once
// The byte-vector operations that the search loops are written with, once for each width: a loop
// is a template over one of these types, and is compiled once per width, in that width's target
// region (VELLORIN_TARGET_BEGIN / END around the inclusion of the loop's text), so that each copy
// uses exactly the instructions its width allows. Run a copy only where machine.h says the
// processor has them. Portable: no <windows.h>.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// A template cannot carry a target of its own per instantiation, so the loops' text is compiled
// inside a region of the target's functions.
#define VELLORIN_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define VELLORIN_TARGET_BEGIN(isa) VELLORIN_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define VELLORIN_TARGET_END VELLORIN_PRAGMA(clang attribute pop)
#else
#define VELLORIN_TARGET_BEGIN(isa) VELLORIN_PRAGMA(GCC push_options) VELLORIN_PRAGMA(GCC target(isa))
#define VELLORIN_TARGET_END VELLORIN_PRAGMA(GCC pop_options)
#endif

namespace vectors {

// 16 bytes: SSE2, which every x86-64 processor has; Shuffle needs SSSE3.
struct Bytes16 {
    using Register = __m128i;
    static constexpr std::size_t kBytes = 16;
    static constexpr std::uint32_t kEveryLane = 0xFFFF;

    static Register Load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
    // Sixteen bytes at a 16-byte boundary, in every 16-byte lane of the register.
    static Register Table(const std::uint8_t* at) { return _mm_load_si128(reinterpret_cast<const __m128i*>(at)); }
    // To a kBytes boundary.
    static void Store(std::uint8_t* at, Register x) { _mm_store_si128(reinterpret_cast<__m128i*>(at), x); }
    static Register Splat(std::uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }
    static Register Zero() { return _mm_setzero_si128(); }
    static Register And(Register a, Register b) { return _mm_and_si128(a, b); }
    static Register Or(Register a, Register b) { return _mm_or_si128(a, b); }
    static Register Equal(Register a, Register b) { return _mm_cmpeq_epi8(a, b); }
    // Each byte's high four bits, as a number from 0 to 15.
    static Register HighHalves(Register x) { return _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0F)); }
    // Each byte of index picks, by its low four bits, a byte of its lane of table.
    [[gnu::target("ssse3")]] static Register Shuffle(Register table, Register index) {
        return _mm_shuffle_epi8(table, index);
    }
    // Bit i: the top bit of byte i.
    static std::uint32_t Mask(Register x) { return static_cast<std::uint32_t>(_mm_movemask_epi8(x)); }
    static bool None(Register x) { return _mm_movemask_epi8(x) == 0; }
};

// 32 bytes: AVX2. Its byte shuffle works in each 16-byte lane apart.
struct Bytes32 {
    using Register = __m256i;
    static constexpr std::size_t kBytes = 32;
    static constexpr std::uint32_t kEveryLane = 0xFFFFFFFF;

    [[gnu::target("avx2")]] static Register Load(const std::uint8_t* at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
    [[gnu::target("avx2")]] static Register Table(const std::uint8_t* at) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(at)));
    }
    [[gnu::target("avx2")]] static void Store(std::uint8_t* at, Register x) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), x);
    }
    [[gnu::target("avx2")]] static Register Splat(std::uint8_t value) {
        return _mm256_set1_epi8(static_cast<char>(value));
    }
    [[gnu::target("avx2")]] static Register Zero() { return _mm256_setzero_si256(); }
    [[gnu::target("avx2")]] static Register And(Register a, Register b) { return _mm256_and_si256(a, b); }
    [[gnu::target("avx2")]] static Register Or(Register a, Register b) { return _mm256_or_si256(a, b); }
    [[gnu::target("avx2")]] static Register Equal(Register a, Register b) { return _mm256_cmpeq_epi8(a, b); }
    [[gnu::target("avx2")]] static Register HighHalves(Register x) {
        return _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
    }
    [[gnu::target("avx2")]] static Register Shuffle(Register table, Register index) {
        return _mm256_shuffle_epi8(table, index);
    }
    [[gnu::target("avx2")]] static std::uint32_t Mask(Register x) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
    }
    [[gnu::target("avx2")]] static bool None(Register x) { return _mm256_testz_si256(x, x) != 0; }
};

}  // namespace vectors
