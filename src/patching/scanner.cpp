#include "patching/scanner.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "patching/image.h"
#include "patching/index.h"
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
        return machine::CodeByteFrequency(x.value) < machine::CodeByteFrequency(y.value);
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
