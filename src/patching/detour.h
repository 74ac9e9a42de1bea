#pragma once
// Detours: a 14-byte absolute jump (FF 25 00 00 00 00, then the cave's address) over whole game
// instructions, NOP-filled to the hook length and written through the protected-write bracket
// of memory.h; the cave jumps back through its return variable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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

// Covered code as text: the instructions a detour's jump goes over, in the form InstallDetour
// describes below. This is its one reader; the fix's check and the checker's lengths take it.
struct CoveredToken {
    enum class Kind {
        Byte,      // a two-digit byte: this value
        Any,       // "??": any byte (a displacement to game data)
        Length,    // "<N>": one whole instruction of N bytes, its bytes free
        Measured,  // "<*>": one whole instruction of the length the decoder measures there
    };
    Kind kind;
    int value = 0;  // the byte, or N
};
std::vector<CoveredToken> ReadCovered(const char* coveredCode);

// What differs where the game's code is not what a check expects: the first thing that does.
struct Mismatch {
    enum class Kind {
        Byte,                  // at offset: the byte `expected`, the byte `found` there
        Length,                // at offset: an instruction of `found` bytes where the fix expects `expected`
        InstructionPastHook,   // at offset: an instruction that runs past the hook's `expected` bytes
        CodePastHook,          // the covered code goes on past the hook's `expected` bytes
        CodeShort,             // the covered code ends after `found` bytes, the hook has `expected`
        HookShort,             // the hook would be `found` bytes, fewer than the jump's `expected`
        Condition,             // at offset: the byte `found`, where the fix needs `expected` to `high`
        PastReadableEnd,       // at offset: an instruction or a byte the fix checks lies past what may be read
    };
    Kind kind;
    int offset = 0;
    int expected = 0;
    int found = 0;
    int high = 0;
    bool operator==(const Mismatch&) const = default;
};

// The first way the hookLength bytes at hook are not the covered code (described below, as
// InstallDetour takes it), or nothing where they are: the site check of every detour. It reads
// nothing outside those bytes, which the caller has found readable.
std::optional<Mismatch> SiteMismatch(const std::uint8_t* hook, int hookLength, const char* coveredCode);

// The same walk for code of no hook: the count bytes at code against covered text.
std::optional<Mismatch> CodeMismatch(const std::uint8_t* code, int count, const char* coveredCode);

// The instruction lengths the covered code stands for at hook: "<N>" is N, "<*>" the length the
// decoder reads there (0 where the instruction would end past end), and runs of bytes as the
// decoder reads them, each wildcard as 00 (they stand only for displacements).
std::vector<int> CoveredLengths(const char* coveredCode, const std::uint8_t* hook, const std::uint8_t* end);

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
