#include "base/sha256.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "patching/machine.h"

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlocks(std::uint32_t* state, const std::uint8_t* block, std::size_t count) {
    for (; count > 0; --count, block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
                   std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) +
                                     kRound[i] + w[i];
            const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// The same with the SHA instructions. sha256rnds2 runs two rounds: its first operand holds
// c, d, g, h and its second a, b, e, f (each from the top lane down), and the low two lanes of
// the third are the two rounds' message word plus round constant; it returns the new a, b, e, f,
// and the new c, d, g, h are the old a, b, e, f. Four message words w[i..i+3] sit in one
// register, w[i] in the lowest lane. sha256msg1 of w[i-16..i-13] and w[i-12..] gives
// w[i-16+k] + sigma0(w[i-15+k]) for k = 0..3; with w[i-7..i-4] added, sha256msg2 of that and
// w[i-4..i-1] adds sigma1(w[i-2+k]), taking w[i] and w[i+1] for the top two as it makes them.
[[gnu::target("sha,ssse3")]] void ShaInstructionBlocks(std::uint32_t* state, const std::uint8_t* block,
                                                         std::size_t count) {
    // Each 32-bit word of the block is big-endian.
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    __m128i abef = _mm_set_epi32(static_cast<int>(state[0]), static_cast<int>(state[1]), static_cast<int>(state[4]),
                                 static_cast<int>(state[5]));
    __m128i cdgh = _mm_set_epi32(static_cast<int>(state[2]), static_cast<int>(state[3]), static_cast<int>(state[6]),
                                 static_cast<int>(state[7]));
    for (; count > 0; --count, block += 64) {
        const __m128i startAbef = abef, startCdgh = cdgh;
        // w[4j..4j+3] of the four latest groups, group j in words[j % 4].
        __m128i words[4];
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            __m128i& w = words[j % 4];
            if (j < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * j)), swap);
            } else {
                const __m128i& back3 = words[(j + 1) % 4];  // w[4j-12..]
                const __m128i& back2 = words[(j + 2) % 4];  // w[4j-8..]
                const __m128i& back1 = words[(j + 3) % 4];  // w[4j-4..]
                // w[4j-7..4j-4]: the top three words of back2 and the lowest of back1.
                const __m128i seventh = _mm_alignr_epi8(back1, back2, 4);
                w = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w, back3), seventh), back1);
            }
            const __m128i wk = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * j)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, startAbef);
        cdgh = _mm_add_epi32(cdgh, startCdgh);
    }
    alignas(16) std::uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), abef);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), cdgh);
    // Lanes from the lowest: f, e, b, a and h, g, d, c.
    state[0] = lanes[3];
    state[1] = lanes[2];
    state[2] = lanes[7];
    state[3] = lanes[6];
    state[4] = lanes[1];
    state[5] = lanes[0];
    state[6] = lanes[5];
    state[7] = lanes[4];
}

}  // namespace

bool Sha256::CanUse(Blocks blocks) {
    return blocks == Blocks::Portable || (machine::HasSha() && machine::HasSsse3());
}

Sha256::Sha256() : Sha256(CanUse(Blocks::ShaInstructions) ? Blocks::ShaInstructions : Blocks::Portable) {}

Sha256::Sha256(Blocks blocks)
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      compress_(blocks == Blocks::ShaInstructions && CanUse(blocks) ? ShaInstructionBlocks : PortableBlocks) {}

void Sha256::Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    total_ += size;
    if (pendingSize_ > 0) {
        const std::size_t n = std::min(size, pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes, n);
        pendingSize_ += n;
        bytes += n;
        size -= n;
        if (pendingSize_ < pending_.size()) return;
        compress_(state_.data(), pending_.data(), 1);
        pendingSize_ = 0;
    }
    if (size >= 64) {
        compress_(state_.data(), bytes, size / 64);
        bytes += size / 64 * 64;
        size %= 64;
    }
    std::memcpy(pending_.data(), bytes, size);
    pendingSize_ = size;
}

std::string Sha256::HexDigest() {
    // The message, a 1 bit, zeros to 56 bytes of the last block, and its length in bits.
    const std::uint64_t bits = total_ * 8;
    const std::uint8_t one = 0x80;
    Add(&one, 1);
    const std::uint8_t zero = 0;
    while (pendingSize_ != 56) Add(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Add(length, sizeof length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint32_t word : state_) {
        for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(word >> shift) & 0xF];
    }
    return text;
}
