#pragma once
// Reading a PE32+ image as the loader maps it (headers at the base, everything else at its
// relative address): values at any alignment, the targets of RIP-relative instructions, and the
// header fields the start needs. Portable: no <windows.h>.

#include <cstddef>
#include <cstdint>
#include <cstring>

// The value of type T at base + offset, read at any alignment.
template <typename T>
T ImageValue(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
    return value;
}

// The address that a RIP-relative disp32 names: the end of its instruction plus the signed
// displacement. The displacement lies at base + displacement and the instruction ends at
// base + end (for most such instructions the displacement is their last four bytes; an immediate
// may follow it).
inline std::uintptr_t RipRelativeTarget(const void* base, std::size_t displacement, std::size_t end) {
    const auto disp32 = static_cast<std::intptr_t>(ImageValue<std::int32_t>(base, displacement));
    return reinterpret_cast<std::uintptr_t>(base) + end + static_cast<std::uintptr_t>(disp32);
}

// Offset of the NT headers: e_lfanew of the DOS header.
inline std::uint32_t NtHeadersOffset(const void* base) { return ImageValue<std::uint32_t>(base, 0x3C); }

// From the NT headers: the file header's TimeDateStamp, the 64-bit optional header's SizeOfImage
// and its data-directory entry 1 (imports).
inline constexpr std::uint32_t kTimeDateStamp = 0x08;
inline constexpr std::uint32_t kSizeOfImage = 0x50;
inline constexpr std::uint32_t kImportDirectory = 0x90;
