/*
 * Narrows a range of anchor positions to candidates: a position starts with all 16 bucket bits and
 * loses those that reject a byte at one of its slots. PortableLoop and TailLoop do this byte by
 * byte, while the vector loop is one text included twice, in separate namespaces so that the two
 * copies do not collide.
 */
#include "patching/index_filter.h"

#include "patching/vectors.h"

namespace scanner::filter {

std::size_t PortableLoop(const Tables& t, const std::uint8_t* data, std::size_t from, std::size_t to,
                         Candidate* out) {
    std::size_t n = 0;
    for (std::size_t q = from; q < to; ++q) {
        unsigned buckets = 0xFFFF;
        // One lookup covers both planes. Slot masks 0x0006, 0x0003 and 0xFFFF, for example, leave
        // 0x0002, so only bucket 1 remains.
        for (int j = 0; j < kSlots; ++j) buckets &= t.full[j][data[q + kSlotOffsets[j]]];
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
            // With size 100 and q 96, the slots at 96 and 98 are read and the one at 101 is
            // skipped, which leaves the buckets as they were.
            if (q + kSlotOffsets[j] < size) buckets &= t.full[j][data[q + kSlotOffsets[j]]];
        }
        if (buckets != 0) out[n++] = {static_cast<std::uint32_t>(q), static_cast<std::uint16_t>(buckets)};
    }
    return n;
}

namespace ssse3 {
VELLORIN_TARGET_BEGIN("ssse3")
#include "patching/index_filter_loop.inc"
VELLORIN_TARGET_END
}  // namespace ssse3

namespace avx2 {
VELLORIN_TARGET_BEGIN("avx2")
#include "patching/index_filter_loop.inc"
VELLORIN_TARGET_END
}  // namespace avx2

[[gnu::target("ssse3")]] std::size_t Ssse3Loop(const Tables& t, const std::uint8_t* data, std::size_t from,
                                               std::size_t to, Candidate* out) {
    return ssse3::VectorLoop<vectors::Bytes16>(t, data, from, to, out);
}

// The tables repeated in both 16-byte halves, which the shuffle looks up apart.
[[gnu::target("avx2")]] std::size_t Avx2Loop(const Tables& t, const std::uint8_t* data, std::size_t from,
                                             std::size_t to, Candidate* out) {
    return avx2::VectorLoop<vectors::Bytes32>(t, data, from, to, out);
}

}  // namespace scanner::filter
