#pragma once
// Detours: a 14-byte absolute jump (FF 25 00 00 00 00, then the cave's address) over whole game
// instructions, NOP-filled to the hook length and written through the protected-write bracket
// of memory.h; the cave jumps back through its return variable.

#include <cstddef>
#include <cstdint>

// jmp qword [rip+0]: FF 25 and a rip offset of 0, then the address it jumps to.
struct [[gnu::packed]] AbsoluteJump {
    std::uint8_t opcode0, opcode1;
    std::int32_t offset;
    std::uint64_t destination;
};
inline constexpr int kJumpLength = 14;
static_assert(sizeof(AbsoluteJump) == kJumpLength);

// The bytes of a written jump that hold the cave's address: it lies in the DLL, so it differs
// from one run of the game to the next.
inline constexpr std::size_t kJumpAddressBegin = offsetof(AbsoluteJump, destination);
inline constexpr std::size_t kJumpAddressEnd =
    kJumpAddressBegin + sizeof(AbsoluteJump::destination);

// Sum of InstructionLength of consecutive instructions from address, stopping at 14 or more; 0
// if they would run past end, the end of what may be read there.
int HookLength(const std::uint8_t* address, const std::uint8_t* end);

// Whether the hookLength bytes at hook are the covered code (described below, as InstallDetour
// takes it): the site check of every detour. It reads nothing outside those bytes, which the
// caller has found readable.
bool SiteHolds(const std::uint8_t* hook, int hookLength, const char* coveredCode);

enum class DetourResult {
    Installed,
    UnexpectedCode,  // the site does not hold the instructions the cave was written for
    WriteFailed,     // the protection change was refused; nothing was written
};

// Installs the detour if the hookLength bytes at hook are the covered code its cave was written
// for: coveredCode is in signature text form, its wildcards only where the game's code refers to
// game data, "<N>" for one instruction of which only its length N is known, and "<*>" for one
// instruction whose length the decoder measures there (its bytes free); it must describe exactly
// hookLength bytes. The return variable (may be null for a cave that ends with a return) is set
// to hook + hookLength before the jump is written.
DetourResult InstallDetour(std::uint8_t* hook, const void* cave, int hookLength,
                           std::uintptr_t* returnVariable, const char* coveredCode);
