#pragma once
// Detours: a 14-byte absolute jump (FF 25 00 00 00 00, then the cave's address) over whole game
// instructions, NOP-filled to the hook length and written through the protected-write bracket
// of memory.h; the cave jumps back through its return variable.

#include <cstdint>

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
