/*
 * Answers questions about arbitrary addresses by asking Windows about them first, so that an
 * address in no module or in unreadable memory gives an empty or false answer. The three functions
 * keep no state and do not call each other.
 */
#include "patching/othermods.h"

#include <cstring>
#include <vector>

#include <windows.h>

#include "patching/readable.h"

std::string ModuleFileNameAt(std::uintptr_t address) {
    HMODULE module = nullptr;
    // The first flag makes the second argument an address inside the module instead of a name;
    // with the other, no FreeLibrary is owed.
    constexpr DWORD kFlags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(kFlags, reinterpret_cast<LPCWSTR>(address), &module) || module == nullptr) return {};
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH long, so that length is refused
    // too.
    if (length == 0 || length >= MAX_PATH) return {};
    std::size_t begin = length;
    while (begin > 0 && path[begin - 1] != L'\\' && path[begin - 1] != L'/') --begin;
    // One byte per UTF-16 unit, as the log shows the game's path.
    std::string name;
    for (std::size_t i = begin; i < length; ++i) name.push_back(static_cast<char>(path[i] & 0xFF));
    return name;
}


// The pointer may straddle two regions: it is read only where its eight bytes are one readable part.
std::optional<std::uint64_t> ReadPointerIfReadable(std::uintptr_t address) {
    constexpr std::uintptr_t kSize = sizeof(std::uint64_t);
    // Keeps at + kSize from wrapping round to a low address.
    if (address > UINTPTR_MAX - kSize) return std::nullopt;
    const auto* at = reinterpret_cast<const std::uint8_t*>(address);
    const std::vector<ByteRange> parts = ReadableParts(at, kSize);
    // Neighbouring readable regions come back joined, so eight bytes across two of them still
    // pass; a gap shortens or splits the part.
    if (parts.size() != 1 || parts.front().begin != at || parts.front().end != at + kSize) return std::nullopt;
    std::uint64_t value;
    // The address need not be aligned to eight bytes, hence a copy.
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool MayRunAt(std::uintptr_t address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) return false;
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    constexpr DWORD kRunnable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (region.Protect & kRunnable) != 0;
}
