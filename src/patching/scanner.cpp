#include "patching/scanner.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "patching/image.h"
#include "patching/index.h"

namespace {

// How often each byte value occurs in x86-64 machine code, in thousandths of a percent
// (measured over the code sections of a few hundred 64-bit PE DLLs). Only the order matters:
// the search anchors on the signature's rarest fixed bytes.
constexpr std::uint16_t kCodeByteFrequency[256] = {
    14798,  1984,   805,   793,   757,  1179,   387,   258,   906,   203,   145,   137,   192,   701,   114,  3504,  // 00
      753,   286,    76,   106,   146,   673,    75,    67,   251,    60,    52,    52,    80,    87,    46,  1014,  // 10
      682,    56,    68,    44,  3101,   240,    43,    42,   558,   128,    63,    52,    85,    93,   224,    60,  // 20
      541,   605,    46,    68,    70,    85,    45,    47,   422,   255,    50,    78,   107,   109,    46,    50,  // 30
      642,  1288,   118,   303,  1777,   475,   161,   102,  6524,   524,    79,   124,  2121,   225,    83,    65,  // 40
      381,   165,    62,   313,   453,   199,   271,   225,   259,   164,    66,   356,   293,   223,   335,   245,  // 50
      216,    42,    45,   107,    94,   129,  1079,    40,   156,    56,    40,    49,   159,    42,    93,    90,  // 60
      151,    51,    87,    75,   598,   442,    80,    64,   144,    58,    46,    63,   168,    51,    85,    68,  // 70
      465,   249,    71,  1507,  1227,   987,    84,    77,   212,  4143,    42,  2038,   188,  2108,    60,    47,  // 80
     1988,    50,    40,    55,   221,    55,    45,    39,   100,    40,    36,    34,    84,    38,    36,    39,  // 90
      100,    37,    34,    38,    71,    54,    61,    33,   123,    41,    44,    42,    71,    39,    36,    56,  // A0
      102,    43,    37,    39,    80,    38,   290,   229,   335,   377,   260,    65,   117,    52,    69,    66,  // B0
      908,   397,   274,   731,   496,   120,   253,   498,   180,   309,   101,   152,   123,    74,   104,    77,  // C0
      231,   136,   306,   126,    60,    97,   136,    92,   207,   239,   135,   128,    51,    51,    53,    53,  // D0
      230,   106,   118,    59,    77,    58,    54,    57,  1130,   687,   140,   318,   379,   114,    63,   116,  // E0
      199,   201,   252,   493,    63,    64,   480,   117,   291,   197,   202,   121,   154,   199,   391,  4347,  // F0
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// strtoul(text, end, 16) as it reads with a 32-bit unsigned long, on every host.
std::uint32_t ReadHex(const char* text, const char** end) {
    const char* p = text;
    while (IsSpace(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
    const char* const digits = p;
    std::uint64_t value = 0;
    bool overflow = false;
    for (int digit; (digit = HexDigit(*p)) >= 0; ++p) {
        value = value * 16 + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (p == digits) {
        *end = text;
        return 0;
    }
    *end = p;
    if (overflow) return 0xFFFFFFFFu;
    const auto magnitude = static_cast<std::uint32_t>(value);
    return negative ? 0u - magnitude : magnitude;
}

struct FixedByte {
    std::size_t offset;
    std::uint8_t value;
};

}  // namespace

namespace scanner {

std::uint16_t CodeByteFrequency(std::uint8_t value) { return kCodeByteFrequency[value]; }

std::vector<std::int32_t> ParseSignature(const char* signature) {
    std::vector<std::int32_t> pattern;
    const char* const end = signature + std::strlen(signature);
    const char* cursor = signature;
    while (cursor < end) {
        const char* tokenEnd;
        if (*cursor == '?') {
            tokenEnd = cursor + (cursor[1] == '?' ? 2 : 1);
            pattern.push_back(-1);
        } else {
            pattern.push_back(static_cast<std::int32_t>(ReadHex(cursor, &tokenEnd)));
        }
        // The separator after a token is skipped without being looked at.
        cursor = tokenEnd + 1;
    }
    return pattern;
}

const std::uint8_t* FindReference(const std::uint8_t* data, std::size_t size,
                                  const std::vector<std::int32_t>& pattern) {
    const std::size_t n = pattern.size();
    if (size <= n) return nullptr;
    for (std::size_t i = 0; i < size - n; ++i) {
        std::size_t j = 0;
        while (j < n && (pattern[j] == -1 || pattern[j] == data[i + j])) ++j;
        if (j == n) return data + i;
    }
    return nullptr;
}

// Compares the two rarest fixed bytes at their offsets for 64 start offsets at a time, then
// checks the remaining fixed bytes at each hit in address order, so the first hit that holds
// is the lowest match. Every byte read lies below data + size - 1, as in the plain search.
const std::uint8_t* Find(const std::uint8_t* data, std::size_t size,
                         const std::vector<std::int32_t>& pattern) {
    const std::size_t n = pattern.size();
    if (size <= n) return nullptr;
    const std::size_t starts = size - n;

    std::vector<FixedByte> fixed;
    for (std::size_t j = 0; j < n; ++j) {
        if (pattern[j] == -1) continue;
        if (pattern[j] < 0 || pattern[j] > 0xFF) return nullptr;  // matches no byte
        fixed.push_back({j, static_cast<std::uint8_t>(pattern[j])});
    }
    if (fixed.empty()) return data;
    std::stable_sort(fixed.begin(), fixed.end(), [](const FixedByte& x, const FixedByte& y) {
        return kCodeByteFrequency[x.value] < kCodeByteFrequency[y.value];
    });
    const FixedByte first = fixed[0];
    const FixedByte second = fixed.size() > 1 ? fixed[1] : fixed[0];
    const std::size_t restBegin = fixed.size() > 1 ? 2 : 1;

    auto holdsAt = [&](std::size_t i) {
        for (std::size_t k = restBegin; k < fixed.size(); ++k) {
            if (data[i + fixed[k].offset] != fixed[k].value) return false;
        }
        return true;
    };

    const __m128i wantFirst = _mm_set1_epi8(static_cast<char>(first.value));
    const __m128i wantSecond = _mm_set1_epi8(static_cast<char>(second.value));
    const std::uint8_t* const atFirst = data + first.offset;
    const std::uint8_t* const atSecond = data + second.offset;
    auto hits16 = [&](std::size_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(atFirst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(atSecond + i));
        return _mm_and_si128(_mm_cmpeq_epi8(a, wantFirst), _mm_cmpeq_epi8(b, wantSecond));
    };

    // Fetching ahead keeps the memory bus busy while candidates are checked.
    constexpr std::size_t kPrefetchAhead = 1024;
    std::size_t i = 0;
    for (; i + 64 <= starts; i += 64) {
        if (i + kPrefetchAhead < starts) {
            _mm_prefetch(reinterpret_cast<const char*>(atFirst + i + kPrefetchAhead), _MM_HINT_T0);
        }
        const __m128i h0 = hits16(i);
        const __m128i h1 = hits16(i + 16);
        const __m128i h2 = hits16(i + 32);
        const __m128i h3 = hits16(i + 48);
        const __m128i any = _mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3));
        if (_mm_movemask_epi8(any) == 0) continue;
        std::uint64_t mask = static_cast<std::uint64_t>(_mm_movemask_epi8(h0) & 0xFFFF) |
                             static_cast<std::uint64_t>(_mm_movemask_epi8(h1) & 0xFFFF) << 16 |
                             static_cast<std::uint64_t>(_mm_movemask_epi8(h2) & 0xFFFF) << 32 |
                             static_cast<std::uint64_t>(_mm_movemask_epi8(h3) & 0xFFFF) << 48;
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t candidate = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (holdsAt(candidate)) return data + candidate;
        }
    }
    for (; i + 16 <= starts; i += 16) {
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits16(i))); mask != 0;
             mask &= mask - 1) {
            const std::size_t candidate = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (holdsAt(candidate)) return data + candidate;
        }
    }
    for (; i < starts; ++i) {
        if (atFirst[i] == first.value && atSecond[i] == second.value && holdsAt(i)) return data + i;
    }
    return nullptr;
}

}  // namespace scanner

std::uint8_t* PatternScan(const void* base, const char* signature) {
    const auto sizeOfImage = ImageValue<std::uint32_t>(base, NtHeadersOffset(base) + kSizeOfImage);
    const auto pattern = scanner::ParseSignature(signature);
    const std::uint8_t* match = nullptr;
    if (!scanner::AnswerFromIndex(base, sizeOfImage, pattern, match)) {
        match = scanner::Find(static_cast<const std::uint8_t*>(base), sizeOfImage, pattern);
    }
    return const_cast<std::uint8_t*>(match);
}
