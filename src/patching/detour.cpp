#include "patching/detour.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "patching/index.h"
#include "patching/length.h"

namespace {

constexpr int kJumpLength = 14;
constexpr std::uint8_t kNop = 0x90;

// One store of the whole width, at any alignment.
template <typename T>
void Store(std::uint8_t* address, T value) {
    using Unaligned [[gnu::aligned(1), gnu::may_alias]] = T;
    *reinterpret_cast<volatile Unaligned*>(address) = value;
}

template <typename T>
T Load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

// Walks the covered-code text over the site. Tokens: a two-digit byte, "??" (any byte: a
// displacement to game data), or "<N>" (one whole instruction of N bytes, its bytes free: where
// only the instruction's length is known). The text must describe exactly hookLength bytes.
bool SiteHolds(const std::uint8_t* hook, int hookLength, const char* coveredCode) {
    if (hookLength < kJumpLength) return false;
    std::istringstream tokens(coveredCode);
    std::string token;
    int at = 0;
    while (tokens >> token) {
        if (at >= hookLength) return false;
        if (token.front() == '<' && token.back() == '>') {
            const int length = std::atoi(token.c_str() + 1);
            if (length < 1 || InstructionLength(hook + at) != length) return false;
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

int HookLength(const std::uint8_t* address) {
    int length = 0;
    while (length < kJumpLength) {
        length += InstructionLength(address + length);
    }
    return length;
}

DetourResult InstallDetour(std::uint8_t* hook, const void* cave, int hookLength,
                           std::uintptr_t* returnVariable, const char* coveredCode) {
    if (!SiteHolds(hook, hookLength, coveredCode)) {
        return DetourResult::UnexpectedCode;
    }
    if (returnVariable != nullptr) {
        *returnVariable = reinterpret_cast<std::uintptr_t>(hook) + hookLength;
    }

    // jmp qword [rip+0], the cave's address right behind it.
    std::uint8_t jump[kJumpLength] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    const auto destination = reinterpret_cast<std::uintptr_t>(cave);
    std::memcpy(jump + 6, &destination, sizeof destination);

    DWORD previous = 0;
    if (!VirtualProtect(hook, hookLength, PAGE_EXECUTE_READWRITE, &previous)) {
        return DetourResult::WriteFailed;
    }
    Store(hook + 0, Load<std::uint64_t>(jump + 0));
    Store(hook + 8, Load<std::uint32_t>(jump + 8));
    Store(hook + 12, Load<std::uint16_t>(jump + 12));
    std::memset(hook + kJumpLength, kNop, hookLength - kJumpLength);
    DWORD during = 0;
    VirtualProtect(hook, hookLength, previous, &during);
    FlushInstructionCache(GetCurrentProcess(), hook, hookLength);
    scanner::NoteWrite(hook, static_cast<std::size_t>(hookLength));
    return DetourResult::Installed;
}
