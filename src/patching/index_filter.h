#pragma once
// The index's filter loops (see index.h): for each anchor position, the buckets whose
// fingerprint the bytes at its three slots allow. Portable: no <windows.h>.

#include <cstddef>
#include <cstdint>

namespace scanner::filter {

inline constexpr int kSlots = 3;
// From the anchor. Spread, since neighbouring code bytes go together.
inline constexpr std::uint32_t kSlotOffsets[kSlots] = {0, 2, 5};
inline constexpr std::uint32_t kReach = 5;  // the last slot's offset
inline constexpr int kBuckets = 16;         // two planes of eight bits

struct Tables {
    // For each slot and plane (buckets 0-7, 8-15): the buckets that allow a byte, looked up by
    // its low four bits and by its high four bits; a byte passes where both say so.
    alignas(16) std::uint8_t low[kSlots][2][16];
    alignas(16) std::uint8_t high[kSlots][2][16];
    // The same folded per byte value, bit b for bucket b: the portable loop's tables.
    std::uint16_t full[kSlots][256];
};

struct Candidate {
    std::uint32_t at;       // the anchor position
    std::uint16_t buckets;  // whose fingerprint the bytes there allow
};

// The positions q in [from, to) at which some bucket survives, in order, written to out (room
// for to - from); returns how many. Each reads data[q + kReach] for q < to: the caller keeps
// to + kReach inside the buffer. The vector loops, one text for both widths, run 16 (SSSE3) or
// 32 (AVX2) positions a round: only where machine::HasSsse3 / HasAvx2 says so.
using Loop = std::size_t (*)(const Tables& tables, const std::uint8_t* data, std::size_t from,
                             std::size_t to, Candidate* out);
std::size_t PortableLoop(const Tables& tables, const std::uint8_t* data, std::size_t from,
                         std::size_t to, Candidate* out);
std::size_t Ssse3Loop(const Tables& tables, const std::uint8_t* data, std::size_t from,
                      std::size_t to, Candidate* out);
std::size_t Avx2Loop(const Tables& tables, const std::uint8_t* data, std::size_t from,
                     std::size_t to, Candidate* out);

// The last positions, whose slots may lie past the buffer's end (size): such a slot allows
// every bucket, since a pattern that matches there has a wildcard or its end before it.
std::size_t TailLoop(const Tables& tables, const std::uint8_t* data, std::size_t size,
                     std::size_t from, std::size_t to, Candidate* out);

}  // namespace scanner::filter
