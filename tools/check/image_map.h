#pragma once
// A game executable file laid out as the loader maps it: headers at offset 0, each section at
// its relative address, zeros wherever the file gives no bytes. Every header field that the
// layout depends on is checked first, so a file that is not a sound PE32+ x64 image is refused
// with one line that says why. Portable: no <windows.h>.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imagemap {

// Larger than any game executable; keeps a bad SizeOfImage from asking for gigabytes.
inline constexpr std::uint32_t kMaxImageSize = 0x40000000;

struct Section {
    std::string name;               // up to 8 bytes, as the header holds it
    std::uint32_t rva = 0;
    std::uint32_t virtualSize = 0;  // SizeOfRawData where the header gives 0
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;      // bytes taken from the file: at most virtualSize
    std::uint32_t characteristics = 0;
};

struct Headers {
    std::uint32_t ntHeaders = 0;  // e_lfanew
    std::uint16_t machine = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint64_t imageBase = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t importDirectory = 0;  // RVA, 0 if the image has none
    std::uint32_t importDirectorySize = 0;
    std::vector<Section> sections;
};

// Reads and checks the headers of the file's bytes. On refusal returns false and sets error to
// one sentence (no file name, no full stop), such as "a 32-bit image (machine 0x14c)".
bool ReadHeaders(const std::uint8_t* file, std::size_t size, Headers& headers, std::string& error);

// The image as mapped: SizeOfImage bytes. Needs headers that ReadHeaders accepted for this file.
std::vector<std::uint8_t> LayOut(const std::uint8_t* file, std::size_t size, const Headers& headers);

// Byte ranges [rva, rva + size) of the mapped image that come from the file or are zero-filled
// by the loader: the headers and each section's virtual extent.
struct Range {
    std::uint32_t rva, size;
};
std::vector<Range> DefinedRanges(const Headers& headers);

// A DLL that the image names in its import table or in its delay-load table.
struct ImportedModule {
    std::string name;        // as the table spells it
    bool delayLoad = false;  // named only in the delay-load table
};

// The DLL names of the mapped image's import table (its descriptors up to the first whose Name or
// FirstThunk is 0, as the loader walks them) and of its delay-load table (data directory 13, up to
// the first descriptor without a DllNameRVA), in table order, each name once (letter case ignored;
// the import table's entry first). A table or name that leaves the image ends that table's list.
std::vector<ImportedModule> ImportedModules(const std::vector<std::uint8_t>& image, const Headers& headers);

}  // namespace imagemap
