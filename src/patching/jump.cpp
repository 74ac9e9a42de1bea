/*
 * Recognises jump forms at two levels of strictness. JumpFormLength matches a form's bytes in
 * full, and JumpAt builds on it to work out the target. The scan in JumpStartsIn uses the looser
 * Judge and drops relative jumps that stay in the buffer. JumpStartOf then measures a found offset
 * with JumpFormLength, so its length can be 0 where Judge accepted more.
 */
#include "patching/jump.h"

#include <algorithm>
#include <cstddef>

#include "patching/image.h"
#include "patching/machine.h"
#include "patching/vectors.h"

namespace {

std::uintptr_t Address(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); }

// push imm32 pushes the value sign-extended to 64 bits, as ret then takes it.
std::uintptr_t SignExtended(std::int32_t value) {
    // 0x80000000 becomes 0xFFFFFFFF80000000. For a rel32 this makes the unsigned addition of a
    // negative displacement wrap to a lower address.
    return static_cast<std::uintptr_t>(static_cast<std::int64_t>(value));
}

}  // namespace

// Each case tests room before it reads past the opcode, so a form cut off by end gives 0.
int JumpFormLength(const std::uint8_t* code, const std::uint8_t* end) {
    const std::ptrdiff_t room = end - code;
    if (room < 1) return 0;
    switch (code[0]) {
        case 0xE9: return room >= 5 ? 5 : 0;
        case 0xFF:
            if (room < 6 || code[1] != 0x25) return 0;
            // Most hooking code writes a far jump as jmp [rip+0] with the address behind it: its
            // eight address bytes are part of the jump, read only where the code may be read.
            if (ImageValue<std::int32_t>(code, 2) == 0) return room >= 14 ? 14 : 0;
            return 6;
        case 0x48: return room >= 12 && code[1] == 0xB8 && code[10] == 0xFF && code[11] == 0xE0 ? 12 : 0;
        case 0x68:
            if (room >= 6 && code[5] == 0xC3) return 6;
            // mov dword [rsp+4], imm32 sets the upper half of the address the push left.
            if (room >= 14 && code[5] == 0xC7 && code[6] == 0x44 && code[7] == 0x24 && code[8] == 0x04 &&
                code[13] == 0xC3) {
                return 14;
            }
            return 0;
        default: return 0;
    }
}

std::optional<JumpAway> JumpAt(const std::uint8_t* code, const std::uint8_t* end, const PointerRead& readPointer) {
    const int length = JumpFormLength(code, end);
    // Length 0 goes to the default case without reading code[0], which may already lie at end.
    switch (length == 0 ? 0 : code[0]) {
        // The displacement counts from the end of the five bytes: at 0x1000, a value of -5 leads
        // back to 0x1000.
        case 0xE9: return JumpAway{5, Address(code) + 5 + SignExtended(ImageValue<std::int32_t>(code, 1))};
        case 0xFF: {
            if (length == 14) return JumpAway{14, static_cast<std::uintptr_t>(ImageValue<std::uint64_t>(code, 6))};
            const std::optional<std::uint64_t> target = readPointer(RipRelativeTarget(code, 2, 6));
            if (!target) return std::nullopt;
            return JumpAway{6, static_cast<std::uintptr_t>(*target)};
        }
        case 0x48: return JumpAway{12, static_cast<std::uintptr_t>(ImageValue<std::uint64_t>(code, 2))};
        case 0x68: {
            // Read unsigned, so that a set top bit does not spill into the upper half when the two
            // are joined: high 1 and low 0x80000000 give 0x180000000.
            const std::uint64_t low = ImageValue<std::uint32_t>(code, 1);
            // push imm32 sign-extends; the 14-byte form then sets the upper half.
            if (length == 6) return JumpAway{6, SignExtended(static_cast<std::int32_t>(low))};
            const std::uint64_t high = ImageValue<std::uint32_t>(code, 9);
            return JumpAway{14, static_cast<std::uintptr_t>(high << 32 | low)};
        }
        default: return std::nullopt;
    }
}

namespace {

// Whether a jump form that may leave [data, data + size) begins at offset at.
bool Judge(const std::uint8_t* data, std::size_t size, std::size_t at) {
    const std::size_t room = size - at;
    const std::uint8_t* code = data + at;
    switch (code[0]) {
        case 0xE9: {
            if (room < 5) return false;
            const auto begin = reinterpret_cast<std::uintptr_t>(data);
            const std::uintptr_t target = begin + at + 5 + SignExtended(ImageValue<std::int32_t>(code, 1));
            // A target below begin wraps to a huge difference, so one comparison catches both
            // sides. A target exactly at the buffer's end counts as outside.
            return target - begin >= size;
        }
        // Reads code[1] without a room check, which holds because JumpStartsIn stops before the
        // last byte.
        case 0xFF: return code[1] == 0x25;
        case 0x48: return room >= 12 && code[1] == 0xB8 && code[10] == 0xFF && code[11] == 0xE0;
        // For the 14-byte form only the C7 is tested here; JumpFormLength compares the rest.
        case 0x68: return (room >= 6 && code[5] == 0xC3) || (room >= 14 && code[5] == 0xC7);
        default: return false;
    }
}

namespace sse2 {
#include "patching/jump_starts_loop.inc"
}  // namespace sse2

namespace avx2 {
VELLORIN_TARGET_BEGIN("avx2")
#include "patching/jump_starts_loop.inc"
VELLORIN_TARGET_END
}  // namespace avx2

}  // namespace

void JumpStartsIn(const std::uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                  std::vector<std::uint32_t>& out) {
    // Also keeps size - 1 below from wrapping when size is 0.
    if (size < 2) return;
    to = std::min(to, size - 1);
    if (from >= to) return;
    // The vector loop returns the offset from which the byte loop goes on.
    std::size_t at = machine::HasAvx2() ? avx2::VectorStarts<vectors::Bytes32>(data, size, from, to, out)
                                        : sse2::VectorStarts<vectors::Bytes16>(data, size, from, to, out);
    for (; at < to; ++at) {
        const std::uint8_t op = data[at];
        // An opcode added to Judge must be added here too, or this loop passes over it.
        if ((op == 0xE9 || op == 0xFF || op == 0x48 || op == 0x68) && Judge(data, size, at)) {
            out.push_back(static_cast<std::uint32_t>(at));
        }
    }
}

JumpStart JumpStartOf(const std::uint8_t* data, std::size_t size, std::uint32_t at) {
    const int length = JumpFormLength(data + at, data + size);
    const std::size_t from = at + static_cast<std::size_t>(length);
    std::uint64_t behind = 0;
    // The first byte behind lands in the lowest eight bits. With size 100, at 90 and length 5,
    // bytes 95 to 99 fill the low five and the upper three stay zero.
    for (std::size_t i = 0; i < kBehind && from + i < size; ++i) behind |= std::uint64_t{data[from + i]} << (8 * i);
    return {at, static_cast<std::uint32_t>(length), behind};
}

void JumpStarts(const std::uint8_t* data, std::size_t size, std::vector<std::uint32_t>& out) {
    JumpStartsIn(data, size, 0, size, out);
}
