#pragma once
// The import table of an image laid out as the loader maps it, read only inside the image's
// bytes, and names compared as the loader compares them. Portable: no <windows.h>.

#include <cstddef>
#include <cstdint>
#include <string>

// ASCII letters in lower case, everything else as it is: the loader ignores the letter case of
// module names in this way, and the offline checker compares DLL, INI and game names so.
inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

// Whether the text at rva of the size bytes at image is name followed by its terminating zero (in
// any letter case if told so). Only the bytes that name and its zero would take are read, so a
// long or unterminated text costs no more than a short one.
bool NameAt(const std::uint8_t* image, std::size_t size, std::uint64_t rva, const char* name,
            bool anyCase);

// The relative address of the import address table slot (FirstThunk) through which the image
// imports function by name from a module named module (letter case ignored), or 0 if it imports
// no such function. The walk is the loader's: from the import directory of the image's own
// headers, up to the first descriptor with an OriginalFirstThunk of 0, each descriptor's name
// table (OriginalFirstThunk) telling what its slots are for. Every table it follows must lie
// inside the image; one that does not ends the search with 0. It reads no name table entry
// twice, so it takes time linear in size.
std::uint32_t ImportSlotByName(const std::uint8_t* image, std::size_t size, const char* module,
                               const char* function);
