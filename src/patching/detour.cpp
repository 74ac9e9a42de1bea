#include "patching/detour.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "patching/length.h"
#include "patching/scanner.h"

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

bool SiteHolds(const std::uint8_t* hook, int hookLength, const char* coveredCode) {
    const std::vector<std::int32_t> expected = scanner::ParseSignature(coveredCode);
    if (hookLength < kJumpLength || expected.size() != static_cast<std::size_t>(hookLength)) {
        return false;
    }
    for (int i = 0; i < hookLength; ++i) {
        if (expected[i] >= 0 && hook[i] != expected[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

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
    return DetourResult::Installed;
}
