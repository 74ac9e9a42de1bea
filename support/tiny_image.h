#pragma once
// The smallest sound PE32+ x64 image the checker's mapper accepts: headers, a code section and
// an import section that imports memset from VCRUNTIME140.dll. Tests change its fields to make
// the bad files they need.

#include <cstdint>
#include <cstring>
#include <vector>

namespace tiny {

inline constexpr std::uint32_t kNt = 0x40;                 // e_lfanew
inline constexpr std::uint32_t kOptional = kNt + 24;
inline constexpr std::uint32_t kSections = kOptional + 0xF0;
inline constexpr std::uint32_t kText = kSections;          // section header 1
inline constexpr std::uint32_t kIdata = kSections + 40;    // section header 2
inline constexpr std::uint64_t kImageBase = 0x140000000;

template <typename T>
void Put(std::vector<std::uint8_t>& file, std::uint32_t offset, T value) {
    std::memcpy(file.data() + offset, &value, sizeof value);
}

inline void PutText(std::vector<std::uint8_t>& file, std::uint32_t offset, const char* text) {
    std::memcpy(file.data() + offset, text, std::strlen(text) + 1);
}

inline std::vector<std::uint8_t> Image() {
    std::vector<std::uint8_t> file(0x600, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put<std::uint32_t>(file, 0x3C, kNt);
    std::memcpy(file.data() + kNt, "PE\0\0", 4);
    Put<std::uint16_t>(file, kNt + 4, 0x8664);   // Machine
    Put<std::uint16_t>(file, kNt + 6, 2);        // NumberOfSections
    Put<std::uint32_t>(file, kNt + 8, 3000000000u);
    Put<std::uint16_t>(file, kNt + 20, 0xF0);    // SizeOfOptionalHeader
    Put<std::uint16_t>(file, kNt + 22, 0x22);
    Put<std::uint16_t>(file, kOptional, 0x20B);
    Put<std::uint64_t>(file, kOptional + 24, kImageBase);
    Put<std::uint32_t>(file, kOptional + 32, 0x1000);  // SectionAlignment
    Put<std::uint32_t>(file, kOptional + 36, 0x200);   // FileAlignment
    Put<std::uint32_t>(file, kOptional + 56, 0x3000);  // SizeOfImage
    Put<std::uint32_t>(file, kOptional + 60, 0x200);   // SizeOfHeaders
    Put<std::uint32_t>(file, kOptional + 108, 16);     // NumberOfRvaAndSizes
    Put<std::uint32_t>(file, kOptional + 120, 0x2000); // import directory
    Put<std::uint32_t>(file, kOptional + 124, 40);

    std::memcpy(file.data() + kText, ".text", 5);
    Put<std::uint32_t>(file, kText + 8, 0x100);        // VirtualSize
    Put<std::uint32_t>(file, kText + 12, 0x1000);      // VirtualAddress
    Put<std::uint32_t>(file, kText + 16, 0x200);       // SizeOfRawData
    Put<std::uint32_t>(file, kText + 20, 0x200);       // PointerToRawData
    Put<std::uint32_t>(file, kText + 36, 0x60000020);
    std::memcpy(file.data() + kIdata, ".idata", 6);
    Put<std::uint32_t>(file, kIdata + 8, 0x200);
    Put<std::uint32_t>(file, kIdata + 12, 0x2000);
    Put<std::uint32_t>(file, kIdata + 16, 0x200);
    Put<std::uint32_t>(file, kIdata + 20, 0x400);
    Put<std::uint32_t>(file, kIdata + 36, 0xC0000040);

    file[0x200] = 0xC3;  // ret
    // One import descriptor and the terminating one, the name table, the address table, the
    // module name and the hint/name entry, at rva 0x2000 (file 0x400).
    Put<std::uint32_t>(file, 0x400 + 0, 0x2040);   // OriginalFirstThunk
    Put<std::uint32_t>(file, 0x400 + 12, 0x2080);  // Name
    Put<std::uint32_t>(file, 0x400 + 16, 0x2060);  // FirstThunk
    Put<std::uint64_t>(file, 0x440, 0x2090);
    Put<std::uint64_t>(file, 0x460, 0x2090);
    PutText(file, 0x480, "VCRUNTIME140.dll");
    PutText(file, 0x492, "memset");
    return file;
}

}  // namespace tiny
