#pragma once
// The jumps another mod writes over the first bytes of game code it hooks, and where they go.
// Portable: no <windows.h>; reading a pointer that the jump goes through is the caller's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct JumpAway {
    int length;            // bytes of the jump at the code
    std::uintptr_t target; // where it goes
};

// The 8-byte value at address if it may be read there; nothing otherwise.
using PointerRead = std::function<std::optional<std::uint64_t>(std::uintptr_t address)>;

// The jump that the code at address begins with, reading nothing at or past end, in one of the
// forms hooks are written in:
//   E9 rel32                               jmp rel32
//   FF 25 00 00 00 00, imm64               jmp qword [rip+0] and the address right behind it:
//                                          one 14-byte jump, its address read from the code
//   FF 25 disp32                           jmp qword [rip+disp32] through a pointer elsewhere: the
//                                          target is the pointer's value, read with readPointer (a
//                                          pointer that cannot be read leaves no target, so no jump)
//   48 B8 imm64, FF E0                     mov rax, imm64; jmp rax
//   68 imm32, C3                           push imm32; ret (the value sign-extended)
//   68 imm32, C7 44 24 04 imm32, C3        push, then the upper half of the return address; ret
// Nothing for any other code.
std::optional<JumpAway> JumpAt(const std::uint8_t* address, const std::uint8_t* end,
                               const PointerRead& readPointer);

// The length of the form the code at address begins with, as its bytes alone give it (a pointer
// is not read), reading nothing at or past end; 0 for any other code.
int JumpFormLength(const std::uint8_t* address, const std::uint8_t* end);

// The longest of those forms.
inline constexpr int kLongestJump = 14;

// The offsets p < size - 1 of data at which one of those forms may begin with a target outside
// [data, data + size): every FF 25 (its pointer is not read here), every mov rax + jmp rax and
// push + ret, and each jmp rel32 whose target lies outside. A superset of the places where JumpAt
// finds a jump out of the buffer, in order, appended to out. Reads nothing at or past data + size.
void JumpStarts(const std::uint8_t* data, std::size_t size, std::vector<std::uint32_t>& out);
// The same for the offsets [from, to) of the buffer, reading nothing at or past data + size.
void JumpStartsIn(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                  std::vector<std::uint32_t>& out);

// A jump start with the bytes that the look for a signature under another mod's jump compares:
// the length of the form there (JumpFormLength up to the buffer's end) and the kBehind bytes
// behind it, little-endian, zero where they would lie at or past the buffer's end. Taken while
// the bytes are at hand, so that a look compares these instead of reading the image at each start.
struct JumpStart {
    std::uint32_t at;
    std::uint32_t length;
    std::uint64_t behind;
};
inline constexpr std::size_t kBehind = 8;
JumpStart JumpStartOf(const std::uint8_t* data, std::size_t size, std::uint32_t at);
