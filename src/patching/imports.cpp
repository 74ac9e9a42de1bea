#include "patching/imports.h"

#include <cstring>

#include "patching/image.h"

bool NameAt(const std::uint8_t* image, std::size_t size, std::uint64_t rva, const char* name,
            bool anyCase) {
    const std::size_t n = std::strlen(name);
    if (rva >= size || size - rva <= n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(image[rva + i]);
        if (anyCase ? AsciiLower(c) != AsciiLower(name[i]) : c != name[i]) return false;
    }
    return image[rva + n] == 0;
}

// Linear in the image's size whatever its import table holds: each descriptor's module name is
// compared, not copied, and the import names of all descriptors of that module together are walked
// at most once per slot of the image (a malformed table may point many descriptors at one list).
std::uint32_t ImportSlotByName(const std::uint8_t* image, std::size_t size, const char* module,
                               const char* function) {
    if (size < 0x40) return 0;
    const std::uint64_t nt = NtHeadersOffset(image);
    if (nt + kImportDirectory + 4 > size) return 0;
    std::uint64_t slotsLeft = size / 8;
    for (std::uint64_t d = ImageValue<std::uint32_t>(image, nt + kImportDirectory);
         d != 0 && d + 20 <= size; d += 20) {
        const auto names = ImageValue<std::uint32_t>(image, d);  // OriginalFirstThunk
        if (names == 0) return 0;
        if (!NameAt(image, size, ImageValue<std::uint32_t>(image, d + 12), module, true)) continue;

        const auto slots = ImageValue<std::uint32_t>(image, d + 16);  // FirstThunk
        for (std::uint64_t entryAt = names, i = 0; entryAt + 8 <= size && slotsLeft > 0;
             entryAt += 8, ++i, --slotsLeft) {
            const auto entry = ImageValue<std::uint64_t>(image, entryAt);
            if (entry == 0) break;
            if (entry >> 63) continue;  // by ordinal
            if (!NameAt(image, size, (entry & 0x7FFFFFFF) + 2, function, false)) continue;
            const std::uint64_t slot = std::uint64_t{slots} + 8 * i;
            return slot + 8 <= size ? static_cast<std::uint32_t>(slot) : 0;
        }
    }
    return 0;
}
