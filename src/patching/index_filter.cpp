#include "patching/index_filter.h"

#include <immintrin.h>

namespace scanner::filter {

std::size_t PortableLoop(const Tables& t, const std::uint8_t* data, std::size_t from, std::size_t to,
                         Candidate* out) {
    std::size_t n = 0;
    for (std::size_t q = from; q < to; ++q) {
        const unsigned buckets = t.full[0][data[q + kSlotOffsets[0]]] & t.full[1][data[q + kSlotOffsets[1]]] &
                                 t.full[2][data[q + kSlotOffsets[2]]] & t.full[3][data[q + kSlotOffsets[3]]];
        if (buckets != 0) out[n++] = {static_cast<std::uint32_t>(q), static_cast<std::uint16_t>(buckets)};
    }
    return n;
}

std::size_t TailLoop(const Tables& t, const std::uint8_t* data, std::size_t size, std::size_t from,
                     std::size_t to, Candidate* out) {
    std::size_t n = 0;
    for (std::size_t q = from; q < to; ++q) {
        unsigned buckets = 0xFFFF;
        for (int j = 0; j < kSlots; ++j) {
            if (q + kSlotOffsets[j] < size) buckets &= t.full[j][data[q + kSlotOffsets[j]]];
        }
        if (buckets != 0) out[n++] = {static_cast<std::uint32_t>(q), static_cast<std::uint16_t>(buckets)};
    }
    return n;
}

// Sixteen positions a round: each slot's bytes are split into their low and high four bits,
// which pick from the slot's tables the buckets allowing each byte; the slots are ANDed.
[[gnu::target("ssse3")]] std::size_t Ssse3Loop(const Tables& t, const std::uint8_t* data,
                                               std::size_t from, std::size_t to, Candidate* out) {
    const __m128i fourBits = _mm_set1_epi8(0x0F);
    const __m128i none = _mm_setzero_si128();
    __m128i low[kSlots][2], high[kSlots][2];
    for (int j = 0; j < kSlots; ++j) {
        for (int p = 0; p < 2; ++p) {
            low[j][p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.low[j][p]));
            high[j][p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.high[j][p]));
        }
    }
    std::size_t n = 0;
    std::size_t q = from;
    for (; q + 16 <= to; q += 16) {
        __m128i plane0 = _mm_set1_epi8(-1);
        __m128i plane1 = plane0;
#pragma GCC unroll 4
        for (int j = 0; j < kSlots; ++j) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q + kSlotOffsets[j]));
            const __m128i lowBits = _mm_and_si128(x, fourBits);
            const __m128i highBits = _mm_and_si128(_mm_srli_epi16(x, 4), fourBits);
            plane0 = _mm_and_si128(plane0, _mm_and_si128(_mm_shuffle_epi8(low[j][0], lowBits),
                                                         _mm_shuffle_epi8(high[j][0], highBits)));
            plane1 = _mm_and_si128(plane1, _mm_and_si128(_mm_shuffle_epi8(low[j][1], lowBits),
                                                         _mm_shuffle_epi8(high[j][1], highBits)));
        }
        const __m128i empty = _mm_cmpeq_epi8(_mm_or_si128(plane0, plane1), none);
        unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(empty)) & 0xFFFFu;
        if (mask == 0) continue;
        alignas(16) std::uint8_t bits0[16], bits1[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bits0), plane0);
        _mm_store_si128(reinterpret_cast<__m128i*>(bits1), plane1);
        for (; mask != 0; mask &= mask - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctz(mask));
            out[n++] = {static_cast<std::uint32_t>(q + i), static_cast<std::uint16_t>(bits0[i] | bits1[i] << 8)};
        }
    }
    return n + PortableLoop(t, data, q, to, out + n);
}

// The same, thirty-two positions a round (the tables repeated in both 128-bit halves).
[[gnu::target("avx2")]] std::size_t Avx2Loop(const Tables& t, const std::uint8_t* data,
                                             std::size_t from, std::size_t to, Candidate* out) {
    const __m256i fourBits = _mm256_set1_epi8(0x0F);
    const __m256i none = _mm256_setzero_si256();
    __m256i low[kSlots][2], high[kSlots][2];
    for (int j = 0; j < kSlots; ++j) {
        for (int p = 0; p < 2; ++p) {
            low[j][p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.low[j][p])));
            high[j][p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.high[j][p])));
        }
    }
    std::size_t n = 0;
    std::size_t q = from;
    for (; q + 32 <= to; q += 32) {
        __m256i plane0 = _mm256_set1_epi8(-1);
        __m256i plane1 = plane0;
#pragma GCC unroll 4
        for (int j = 0; j < kSlots; ++j) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + q + kSlotOffsets[j]));
            const __m256i lowBits = _mm256_and_si256(x, fourBits);
            const __m256i highBits = _mm256_and_si256(_mm256_srli_epi16(x, 4), fourBits);
            plane0 = _mm256_and_si256(plane0, _mm256_and_si256(_mm256_shuffle_epi8(low[j][0], lowBits),
                                                               _mm256_shuffle_epi8(high[j][0], highBits)));
            plane1 = _mm256_and_si256(plane1, _mm256_and_si256(_mm256_shuffle_epi8(low[j][1], lowBits),
                                                               _mm256_shuffle_epi8(high[j][1], highBits)));
        }
        const __m256i empty = _mm256_cmpeq_epi8(_mm256_or_si256(plane0, plane1), none);
        unsigned mask = ~static_cast<unsigned>(_mm256_movemask_epi8(empty));
        if (mask == 0) continue;
        alignas(32) std::uint8_t bits0[32], bits1[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bits0), plane0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bits1), plane1);
        for (; mask != 0; mask &= mask - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctz(mask));
            out[n++] = {static_cast<std::uint32_t>(q + i), static_cast<std::uint16_t>(bits0[i] | bits1[i] << 8)};
        }
    }
    return n + PortableLoop(t, data, q, to, out + n);
}

bool HasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace scanner::filter
