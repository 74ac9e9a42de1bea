#pragma once
// Header fields of a PE32+ image as the loader maps it (headers at the base, everything else at
// its relative address). Portable: no <windows.h>.

#include <cstdint>
#include <cstring>

// The value of type T at base + offset, read at any alignment.
template <typename T>
T ImageValue(const void* base, std::uint32_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
    return value;
}

// Offset of the NT headers: e_lfanew of the DOS header.
inline std::uint32_t NtHeadersOffset(const void* base) { return ImageValue<std::uint32_t>(base, 0x3C); }

// From the NT headers: the file header's TimeDateStamp, the 64-bit optional header's SizeOfImage
// and its data-directory entry 1 (imports).
inline constexpr std::uint32_t kTimeDateStamp = 0x08;
inline constexpr std::uint32_t kSizeOfImage = 0x50;
inline constexpr std::uint32_t kImportDirectory = 0x90;
