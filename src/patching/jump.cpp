/*
 * Recognises a jump at the start of some code and works out its absolute target. JumpAt chooses
 * the form by the first byte, and each form checks how many bytes are left before it reads
 * further. PushReturn tells apart the two forms that begin with 68. Only the FF 25 form needs
 * memory beyond the instruction, fetched through the caller's readPointer.
 */
#include "patching/jump.h"

#include <cstddef>

#include "patching/image.h"

namespace {

std::uintptr_t Address(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); }

// push imm32 pushes the value sign-extended to 64 bits, as ret then takes it.
std::uintptr_t SignExtended(std::int32_t value) {
    // Widening while still signed copies the sign bit: -5 becomes 0xFFFFFFFFFFFFFFFB, which JumpAt
    // also relies on for backward jumps.
    return static_cast<std::uintptr_t>(static_cast<std::int64_t>(value));
}

std::optional<JumpAway> PushReturn(const std::uint8_t* code, std::ptrdiff_t room) {
    if (room >= 6 && code[5] == 0xC3) return JumpAway{6, SignExtended(ImageValue<std::int32_t>(code, 1))};
    // mov dword [rsp+4], imm32 sets the upper half of the address the push left.
    if (room >= 14 && code[5] == 0xC7 && code[6] == 0x44 && code[7] == 0x24 && code[8] == 0x04 &&
        code[13] == 0xC3) {
        // Both halves are read unsigned, as a sign-extended low half would overwrite the upper
        // one: 0x00007FF6 and 0x80001000 give 0x00007FF680001000.
        const std::uint64_t low = ImageValue<std::uint32_t>(code, 1);
        const std::uint64_t high = ImageValue<std::uint32_t>(code, 9);
        return JumpAway{14, static_cast<std::uintptr_t>(high << 32 | low)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<JumpAway> JumpAt(const std::uint8_t* code, const std::uint8_t* end, const PointerRead& readPointer) {
    const std::ptrdiff_t room = end - code;
    // Also covers code lying past end, before code[0] is read.
    if (room < 1) return std::nullopt;
    switch (code[0]) {
        case 0xE9:
            if (room < 5) return std::nullopt;
            // The displacement counts from the jump's end: at 0x1000, -0x10 leads to 0xFF5.
            return JumpAway{5, Address(code) + 5 + SignExtended(ImageValue<std::int32_t>(code, 1))};
        case 0xFF: {
            if (room < 6 || code[1] != 0x25) return std::nullopt;
            const std::uintptr_t pointer = RipRelativeTarget(code, 2, 6);
            const std::optional<std::uint64_t> target = readPointer(pointer);
            if (!target) return std::nullopt;
            return JumpAway{6, static_cast<std::uintptr_t>(*target)};
        }
        case 0x48:
            if (room < 12 || code[1] != 0xB8 || code[10] != 0xFF || code[11] != 0xE0) return std::nullopt;
            return JumpAway{12, static_cast<std::uintptr_t>(ImageValue<std::uint64_t>(code, 2))};
        case 0x68:
            return PushReturn(code, room);
        default:
            return std::nullopt;
    }
}
