#pragma once
// What the signature searches know about the machine they run on and the code they search: the
// processor's vector instructions, and how often each byte value occurs in x86-64 machine code.
// The index and the checker's diagnosis choose their vector loops by the first; the scanner and
// the diagnosis anchor on rare bytes by the second (the index samples the image it indexes
// instead). Portable: no <windows.h>.

#include <cstdint>

namespace machine {

// Whether this processor has SSSE3 (byte shuffles over 16 bytes) and AVX2 (32-byte integer
// vectors). Safe to call from a static initialiser: the processor is read on first use, not
// when the runtime's own start-up has read it.
bool HasSsse3();
bool HasAvx2();
// Whether it has the SHA extensions (sha256rnds2, sha256msg1, sha256msg2 and the SHA-1 ones),
// by which the hash of the game's file chooses its block loop.
bool HasSha();

// How often the byte value occurs in x86-64 machine code, in thousandths of a percent. Only the
// order matters to the searches: each anchors on a signature's rarest fixed bytes.
std::uint16_t CodeByteFrequency(std::uint8_t value);
// The same as a share of all bytes, from 0 to 1.
double CodeByteShare(std::uint8_t value);

}  // namespace machine
