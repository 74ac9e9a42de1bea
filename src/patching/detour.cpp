#include "patching/detour.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "patching/image.h"
#include "patching/length.h"
#include "patching/memory.h"

namespace {

constexpr std::uint8_t kNop = 0x90;

// The jump in three stores of 8, 4 and 2 bytes, each one instruction. The first holds the whole
// jmp instruction (FF 25 and its rip offset, bytes 0 to 5) and the address's first two bytes: a
// thread that runs into the hook meanwhile meets either the game's bytes there or the whole jmp,
// never FF 25 with some of the old bytes as its offset, as it could if the jump were copied byte
// by byte or the jmp split between two stores. The rest of the address follows.
void StoreJump(std::uint8_t* hook, const AbsoluteJump& jump) {
    StoreWhole(hook + 0, ImageValue<std::uint64_t>(&jump, 0));
    StoreWhole(hook + 8, ImageValue<std::uint32_t>(&jump, 8));
    StoreWhole(hook + 12, ImageValue<std::uint16_t>(&jump, 12));
}

}  // namespace

// Walks the covered-code text over the site. Tokens: a two-digit byte, "??" (any byte: a
// displacement to game data), "<N>" (one whole instruction of N bytes, its bytes free: where
// only the instruction's length is known) or "<*>" (one whole instruction of the length the
// decoder measures there, its bytes free). The text must describe exactly hookLength bytes.
bool SiteHolds(const std::uint8_t* hook, int hookLength, const char* coveredCode) {
    if (hookLength < kJumpLength) return false;
    std::istringstream tokens(coveredCode);
    std::string token;
    int at = 0;
    while (tokens >> token) {
        if (at >= hookLength) return false;
        if (token.front() == '<' && token.back() == '>') {
            const int length = InstructionLengthWithin(hook + at, hook + hookLength);
            if (length == 0 || (token != "<*>" && std::atoi(token.c_str() + 1) != length)) return false;
            at += length;
        } else if (token == "??" || token == "?") {
            ++at;
        } else {
            if (hook[at] != static_cast<std::uint8_t>(std::strtoul(token.c_str(), nullptr, 16))) {
                return false;
            }
            ++at;
        }
    }
    return at == hookLength;
}

int HookLength(const std::uint8_t* address, const std::uint8_t* end) {
    int length = 0;
    while (length < kJumpLength) {
        const int next = InstructionLengthWithin(address + length, end);
        if (next == 0) return 0;
        length += next;
    }
    return length;
}

DetourResult InstallDetour(std::uint8_t* hook, const void* cave, int hookLength,
                           std::uintptr_t* returnVariable, const char* coveredCode) {
    if (!SiteHolds(hook, hookLength, coveredCode)) {
        return DetourResult::UnexpectedCode;
    }
    // Set before the jump is written: a thread may take the jump as soon as it is there.
    if (returnVariable != nullptr) {
        *returnVariable = reinterpret_cast<std::uintptr_t>(hook) + hookLength;
    }
    const AbsoluteJump jump{0xFF, 0x25, 0, reinterpret_cast<std::uintptr_t>(cave)};
    const bool written = WriteProtectedWith(hook, static_cast<std::size_t>(hookLength), [&] {
        StoreJump(hook, jump);
        std::memset(hook + kJumpLength, kNop, hookLength - kJumpLength);
    });
    return written ? DetourResult::Installed : DetourResult::WriteFailed;
}
