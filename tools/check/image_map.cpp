#include "image_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "patching/image.h"
#include "patching/imports.h"

namespace imagemap {

namespace {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMagicPE32 = 0x10B;
constexpr std::uint16_t kMagicPE32Plus = 0x20B;
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint16_t kMaxSections = 96;  // the loader's own limit
// Through NumberOfRvaAndSizes; the data directories follow.
constexpr std::uint32_t kOptionalHeaderFixedSize = 112;
constexpr std::uint64_t kUserSpaceEnd = 0x7FFFFFFF0000;

bool Refuse(std::string& error, const char* text) {
    error = text;
    return false;
}

template <typename Arg, typename... Args>
bool Refuse(std::string& error, const char* format, Arg arg, Args... args) {
    char text[200];
    std::snprintf(text, sizeof text, format, arg, args...);
    error = text;
    return false;
}

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Where the file header puts the optional header and the section table.
struct Extent {
    std::uint64_t optional = 0;  // the optional header's offset in the file
    std::uint16_t optionalSize = 0;
    std::uint16_t sectionCount = 0;
};

// The DOS header's e_lfanew, the PE signature there and the file header behind it.
bool ReadFileHeader(const std::uint8_t* file, std::size_t size, Headers& headers, Extent& extent,
                    std::string& error) {
    if (size < 0x40) return Refuse(error, "too short for an executable (%zu bytes)", size);
    if (file[0] != 'M' || file[1] != 'Z') return Refuse(error, "not a Windows executable (no MZ signature)");

    const std::uint32_t nt = NtHeadersOffset(file);
    if (std::uint64_t{nt} + 4 + kFileHeaderSize > size) {
        return Refuse(error, "its PE header offset 0x%x lies outside the file", nt);
    }
    if (std::memcmp(file + nt, "PE\0\0", 4) != 0) return Refuse(error, "no PE signature at 0x%x", nt);
    headers.ntHeaders = nt;

    headers.machine = ImageValue<std::uint16_t>(file, nt + 4);
    if (headers.machine == kMachineI386) {
        return Refuse(error, "a 32-bit image (machine 0x%x); the games are 64-bit", headers.machine);
    }
    if (headers.machine != kMachineAmd64) {
        return Refuse(error, "not an x64 image (machine 0x%x)", headers.machine);
    }
    extent.sectionCount = ImageValue<std::uint16_t>(file, nt + 6);
    headers.timeDateStamp = ImageValue<std::uint32_t>(file, nt + kTimeDateStamp);
    extent.optionalSize = ImageValue<std::uint16_t>(file, nt + 20);
    extent.optional = std::uint64_t{nt} + 4 + kFileHeaderSize;
    return true;
}

// The 64-bit optional header's fields that the layout needs, and the import directory's entry.
bool ReadOptionalHeader(const std::uint8_t* file, std::size_t size, const Extent& extent, Headers& headers,
                        std::string& error) {
    const std::uint64_t optional = extent.optional;
    const std::uint16_t optionalSize = extent.optionalSize;
    if (optionalSize < 2 || optional + optionalSize > size) {
        return Refuse(error, "its optional header lies outside the file");
    }
    const auto magic = ImageValue<std::uint16_t>(file, optional);
    if (magic == kMagicPE32) return Refuse(error, "a 32-bit image (PE32); the games are 64-bit");
    if (magic != kMagicPE32Plus) return Refuse(error, "not a PE32+ image (optional header magic 0x%x)", magic);
    if (optionalSize < kOptionalHeaderFixedSize) {
        return Refuse(error, "its optional header is too short (%u bytes)", optionalSize);
    }

    const std::uint32_t nt = headers.ntHeaders;
    headers.imageBase = ImageValue<std::uint64_t>(file, optional + 24);
    headers.sectionAlignment = ImageValue<std::uint32_t>(file, optional + 32);
    headers.fileAlignment = ImageValue<std::uint32_t>(file, optional + 36);
    headers.sizeOfImage = ImageValue<std::uint32_t>(file, nt + kSizeOfImage);
    headers.sizeOfHeaders = ImageValue<std::uint32_t>(file, optional + 60);
    const auto directoryCount = ImageValue<std::uint32_t>(file, optional + 108);
    if (directoryCount >= 2 && optionalSize >= kOptionalHeaderFixedSize + 16) {
        headers.importDirectory = ImageValue<std::uint32_t>(file, nt + kImportDirectory);
        headers.importDirectorySize = ImageValue<std::uint32_t>(file, optional + kOptionalHeaderFixedSize + 12);
    }
    return true;
}

// Whether the values read describe an image the loader would map for the game.
bool CheckLayoutValues(const Headers& headers, const Extent& extent, std::string& error) {
    if (!IsPowerOfTwo(headers.sectionAlignment) || !IsPowerOfTwo(headers.fileAlignment) ||
        headers.fileAlignment > headers.sectionAlignment) {
        return Refuse(error, "its alignments are not sound (sections 0x%x, file 0x%x)",
                      headers.sectionAlignment, headers.fileAlignment);
    }
    if (headers.sizeOfImage == 0 || headers.sizeOfImage > kMaxImageSize) {
        return Refuse(error, "its SizeOfImage 0x%x is not that of a game", headers.sizeOfImage);
    }
    if (headers.imageBase == 0 || headers.imageBase % 0x10000 != 0 ||
        headers.imageBase + headers.sizeOfImage > kUserSpaceEnd) {
        return Refuse(error, "its image base 0x%llx is not a usable address",
                      static_cast<unsigned long long>(headers.imageBase));
    }
    if (extent.sectionCount > kMaxSections) return Refuse(error, "it has %u sections", extent.sectionCount);
    return true;
}

// A section as its 40-byte table entry gives it, with '?' for each character of its name that
// cannot be shown.
Section ReadSectionEntry(const std::uint8_t* entry) {
    Section s;
    const auto* nameEnd = static_cast<const std::uint8_t*>(std::memchr(entry, 0, 8));
    s.name.assign(reinterpret_cast<const char*>(entry), nameEnd ? nameEnd - entry : 8);
    s.virtualSize = ImageValue<std::uint32_t>(entry, 8);
    s.rva = ImageValue<std::uint32_t>(entry, 12);
    const auto rawSize = ImageValue<std::uint32_t>(entry, 16);
    s.rawOffset = ImageValue<std::uint32_t>(entry, 20);
    s.characteristics = ImageValue<std::uint32_t>(entry, 36);
    if (s.virtualSize == 0) s.virtualSize = rawSize;
    s.rawSize = std::min(rawSize, s.virtualSize);

    for (char& c : s.name) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    return s;
}

// Whether section i (from 0) begins at or behind previousEnd (where the headers or the section
// before it end), ends inside SizeOfImage, and takes its bytes from inside the file.
bool CheckSection(const Section& s, int i, std::uint64_t previousEnd, std::size_t size,
                  const Headers& headers, std::string& error) {
    const char* name = s.name.c_str();
    if (s.rva < previousEnd) {
        return Refuse(error, "section %d (%s) overlaps the headers or the section before it", i + 1, name);
    }
    const std::uint64_t end = std::uint64_t{s.rva} + s.virtualSize;
    if (end > headers.sizeOfImage) {
        return Refuse(error, "section %d (%s) lies outside SizeOfImage", i + 1, name);
    }
    if (s.rawSize != 0 && std::uint64_t{s.rawOffset} + s.rawSize > size) {
        return Refuse(error, "section %d (%s) points outside the file (0x%x bytes at 0x%x)", i + 1,
                      name, s.rawSize, s.rawOffset);
    }
    return true;
}

// The section table behind the optional header, inside the file and SizeOfHeaders, and each
// section in it.
bool ReadSections(const std::uint8_t* file, std::size_t size, const Extent& extent, Headers& headers,
                  std::string& error) {
    const std::uint64_t table = extent.optional + extent.optionalSize;
    const std::uint64_t tableEnd = table + std::uint64_t{kSectionHeaderSize} * extent.sectionCount;
    if (tableEnd > size) return Refuse(error, "its section table lies outside the file");
    if (headers.sizeOfHeaders < tableEnd || headers.sizeOfHeaders > size ||
        headers.sizeOfHeaders > headers.sizeOfImage) {
        return Refuse(error, "its SizeOfHeaders 0x%x does not cover the headers", headers.sizeOfHeaders);
    }

    std::uint64_t previousEnd = headers.sizeOfHeaders;
    for (std::uint16_t i = 0; i < extent.sectionCount; ++i) {
        Section s = ReadSectionEntry(file + table + std::uint64_t{kSectionHeaderSize} * i);
        if (!CheckSection(s, i, previousEnd, size, headers, error)) return false;
        previousEnd = std::uint64_t{s.rva} + s.virtualSize;
        headers.sections.push_back(std::move(s));
    }
    return true;
}

}  // namespace

bool ReadHeaders(const std::uint8_t* file, std::size_t size, Headers& headers, std::string& error) {
    headers = Headers{};
    Extent extent;
    return ReadFileHeader(file, size, headers, extent, error) &&
           ReadOptionalHeader(file, size, extent, headers, error) &&
           CheckLayoutValues(headers, extent, error) && ReadSections(file, size, extent, headers, error);
}

std::vector<std::uint8_t> LayOut(const std::uint8_t* file, std::size_t size, const Headers& headers) {
    std::vector<std::uint8_t> image(headers.sizeOfImage, 0);
    std::memcpy(image.data(), file, std::min<std::size_t>(headers.sizeOfHeaders, size));
    for (const Section& s : headers.sections) {
        if (s.rawSize != 0) std::memcpy(image.data() + s.rva, file + s.rawOffset, s.rawSize);
    }
    return image;
}

std::vector<Range> DefinedRanges(const Headers& headers) {
    std::vector<Range> ranges{{0, headers.sizeOfHeaders}};
    for (const Section& s : headers.sections) ranges.push_back({s.rva, s.virtualSize});
    return ranges;
}

// The zero-terminated text of at most kLongestName characters at rva (a module's file name), if
// there is one: a longer text names no file and is not read past that.
constexpr std::size_t kLongestName = 260;

bool NameTextAt(const std::vector<std::uint8_t>& image, std::uint64_t rva, std::string& text) {
    if (rva >= image.size()) return false;
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(image.size() - rva, kLongestName + 1));
    const auto* begin = image.data() + rva;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, most));
    if (end == nullptr) return false;
    text.assign(reinterpret_cast<const char*>(begin), end - begin);
    return true;
}

// Linear in the image's size, as the fix's import walk (patching/imports.h): each name is read at
// most kLongestName bytes far and looked up once among those already found.
std::vector<ImportedModule> ImportedModules(const std::vector<std::uint8_t>& image, const Headers& headers) {
    std::vector<ImportedModule> modules;
    std::set<std::string> seen;  // in lower case
    const auto add = [&](const std::string& name, bool delayLoad) {
        if (seen.insert(AsciiLower(name)).second) modules.push_back({name, delayLoad});
    };
    const std::uint64_t size = image.size();
    for (std::uint64_t d = headers.importDirectory; d != 0 && d + 20 <= size; d += 20) {
        const auto name = ImageValue<std::uint32_t>(image.data(), d + 12);
        if (name == 0 || ImageValue<std::uint32_t>(image.data(), d + 16) == 0) break;
        std::string text;
        if (!NameTextAt(image, name, text)) break;
        add(text, false);
    }

    // Data directory 13: present where NumberOfRvaAndSizes and the optional header reach it.
    const std::uint64_t optional = std::uint64_t{headers.ntHeaders} + 4 + kFileHeaderSize;
    const std::uint64_t entry = optional + kOptionalHeaderFixedSize + 13 * 8;
    if (entry + 8 > size || ImageValue<std::uint32_t>(image.data(), optional + 108) < 14 ||
        ImageValue<std::uint16_t>(image.data(), headers.ntHeaders + 20) < kOptionalHeaderFixedSize + 14 * 8) {
        return modules;
    }
    // Each descriptor: Attributes, DllNameRVA and six more fields; without attribute bit 0 (the
    // old layout) its fields are addresses, not RVAs.
    for (std::uint64_t d = ImageValue<std::uint32_t>(image.data(), entry); d != 0 && d + 32 <= size; d += 32) {
        const auto attributes = ImageValue<std::uint32_t>(image.data(), d);
        std::uint64_t name = ImageValue<std::uint32_t>(image.data(), d + 4);
        if (name == 0) break;
        if (!(attributes & 1)) {
            if (name < headers.imageBase) break;
            name -= headers.imageBase;
        }
        std::string text;
        if (!NameTextAt(image, name, text)) break;
        add(text, true);
    }
    return modules;
}

}  // namespace imagemap
