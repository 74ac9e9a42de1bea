/*
 * Turns signature text into a list of byte values and wildcards, and finds the lowest address in a
 * buffer where that list matches. Find orders the fixed bytes by their rarity in machine code,
 * tests the two rarest with SSE2 at many starts at once, and compares the others only where both
 * hold. FindReference reaches its answer byte by byte with no such ordering. Starts are tried in
 * rising order throughout, so the first hit is the lowest.
 */
#include "patching/scanner.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "patching/machine.h"

namespace {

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
    // The prefix is skipped only if a digit follows it; otherwise the 0 is itself the number and
    // reading ends at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
    const char* const digits = p;
    std::uint64_t value = 0;
    bool overflow = false;
    for (int digit; (digit = HexDigit(*p)) >= 0; ++p) {
        value = value * 16 + static_cast<unsigned>(digit);
        // Clamping keeps the 64-bit value from overflowing however many digits follow. The flag is
        // needed as well, because an overflowed number stays 0xFFFFFFFF even after a minus sign.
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

std::vector<std::int32_t> ParseSignature(const char* signature) {
    std::vector<std::int32_t> pattern;
    const char* const end = signature + std::strlen(signature);
    const char* cursor = signature;
    // The cursor can step past the terminator, so the test is < and not !=. For "75 ? C7" it goes
    // 0, 3, 5, 8 with end at 7, giving 0x75, -1, 0xC7.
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
    // Also keeps the unsigned size - n below from wrapping. With size 10 and n 3 the starts are 0
    // to 6, and the last byte read is at 8.
    if (size <= n) return nullptr;
    for (std::size_t i = 0; i < size - n; ++i) {
        std::size_t j = 0;
        while (j < n && (pattern[j] == -1 || pattern[j] == data[i + j])) ++j;
        if (j == n) return data + i;
    }
    return nullptr;
}

namespace {

// The pattern's fixed bytes, rarest first; false if one of them matches no byte value.
bool RarestFirst(const std::vector<std::int32_t>& pattern, std::vector<FixedByte>& fixed) {
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        if (pattern[j] == -1) continue;
        // Without this check the cast would cut 0x175 down to 0x75 and report matches the pattern
        // does not have.
        if (pattern[j] < 0 || pattern[j] > 0xFF) return false;
        fixed.push_back({j, static_cast<std::uint8_t>(pattern[j])});
    }
    std::stable_sort(fixed.begin(), fixed.end(), [](const FixedByte& x, const FixedByte& y) {
        return machine::CodeByteFrequency(x.value) < machine::CodeByteFrequency(y.value);
    });
    return true;
}

// The lowest start below `starts` at which every fixed byte holds: the two rarest compared at
// their offsets for 64 starts at a time, the remaining ones at each hit in address order.
const std::uint8_t* FirstHolding(const std::uint8_t* data, std::size_t starts, const std::vector<FixedByte>& fixed) {
    const FixedByte first = fixed[0];
    // A lone fixed byte is compared with itself, so the loops need no separate case for it.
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
    // Adding the offset here makes bit k of a block's mask stand for start i + k, not for a byte
    // position. With an offset of 4, start 100 is tested by the byte at 104.
    const std::uint8_t* const atFirst = data + first.offset;
    const std::uint8_t* const atSecond = data + second.offset;
    auto hits16 = [&](std::size_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(atFirst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(atSecond + i));
        return _mm_and_si128(_mm_cmpeq_epi8(a, wantFirst), _mm_cmpeq_epi8(b, wantSecond));
    };
    auto mask16 = [](__m128i hits) { return static_cast<std::uint64_t>(_mm_movemask_epi8(hits) & 0xFFFF); };
    auto firstOf = [&](std::size_t i, std::uint64_t mask) -> const std::uint8_t* {
        // mask &= mask - 1 drops the lowest set bit, so 0b10100 tries i + 2 and then i + 4.
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t candidate = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (holdsAt(candidate)) return data + candidate;
        }
        return nullptr;
    };
    // Fetching ahead keeps the memory bus busy while candidates are checked.
    constexpr std::size_t kPrefetchAhead = 1024;
    std::size_t i = 0;
    // The bound on starts also bounds the loads: an offset is at most n - 1 and starts is size -
    // n, so the last byte loaded is at most data + size - 2.
    for (; i + 64 <= starts; i += 64) {
        if (i + kPrefetchAhead < starts) {
            _mm_prefetch(reinterpret_cast<const char*>(atFirst + i + kPrefetchAhead), _MM_HINT_T0);
        }
        const __m128i h0 = hits16(i), h1 = hits16(i + 16), h2 = hits16(i + 32), h3 = hits16(i + 48);
        // One test of the four results joined passes over a block without a hit before its 64-bit
        // mask is built.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3))) == 0) continue;
        const std::uint64_t mask = mask16(h0) | mask16(h1) << 16 | mask16(h2) << 32 | mask16(h3) << 48;
        if (const std::uint8_t* hit = firstOf(i, mask)) return hit;
    }
    // With 100 starts, the loop above takes 0 to 63, this one 64 to 95 and the last one 96 to 99.
    for (; i + 16 <= starts; i += 16) {
        if (const std::uint8_t* hit = firstOf(i, mask16(hits16(i)))) return hit;
    }
    for (; i < starts; ++i) {
        if (atFirst[i] == first.value && atSecond[i] == second.value && holdsAt(i)) return data + i;
    }
    return nullptr;
}

}  // namespace

// Every byte read lies below data + size - 1, as in the plain search.
const std::uint8_t* Find(const std::uint8_t* data, std::size_t size,
                         const std::vector<std::int32_t>& pattern) {
    const std::size_t n = pattern.size();
    if (size <= n) return nullptr;
    std::vector<FixedByte> fixed;
    if (!RarestFirst(pattern, fixed)) return nullptr;  // matches no byte
    // A pattern without fixed bytes matches at the first start, which exists since size > n.
    // FirstHolding reads fixed[0], so it must not be called with an empty list.
    if (fixed.empty()) return data;
    return FirstHolding(data, size - n, fixed);
}

}  // namespace scanner
