// Arbitrary bytes as a game executable for the checker's image mapper. The first byte chooses
// the file: the bytes themselves, or a sound image changed at the places the rest of the input
// names, which reaches the checks behind the first few headers. A file is refused with a reason,
// or laid out with every section inside the image and the file; the import search and the list of
// imported DLL names stay inside the image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "image_map.h"
#include "patching/imports.h"
#include "tiny_image.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> file;
    if (data[0] & 1) {
        file.assign(data + 1, data + size);
    } else {
        // (offset, byte) pairs over the sound image; a last odd byte sets the file's length.
        file = tiny::Image();
        std::size_t i = 1;
        for (; i + 3 <= size; i += 3) {
            const std::size_t offset = (data[i] | data[i + 1] << 8) % file.size();
            file[offset] = data[i + 2];
        }
        if (i < size) file.resize(file.size() * data[i] / 255);
    }

    imagemap::Headers headers;
    std::string error;
    if (!imagemap::ReadHeaders(file.data(), file.size(), headers, error)) {
        Require(!error.empty());
        return 0;
    }
    Require(headers.sizeOfHeaders <= file.size() && headers.sizeOfHeaders <= headers.sizeOfImage);
    std::uint64_t previousEnd = headers.sizeOfHeaders;
    for (const imagemap::Section& s : headers.sections) {
        Require(s.rva >= previousEnd);
        Require(std::uint64_t{s.rva} + s.virtualSize <= headers.sizeOfImage);
        Require(s.rawSize <= s.virtualSize);
        Require(s.rawSize == 0 || std::uint64_t{s.rawOffset} + s.rawSize <= file.size());
        previousEnd = std::uint64_t{s.rva} + s.virtualSize;
    }
    // Laying out is a plain copy into SizeOfImage bytes; the largest images only cost time here.
    if (headers.sizeOfImage > (16u << 20)) return 0;
    const auto image = imagemap::LayOut(file.data(), file.size(), headers);
    Require(image.size() == headers.sizeOfImage);
    for (const imagemap::Range& r : imagemap::DefinedRanges(headers)) {
        Require(std::uint64_t{r.rva} + r.size <= image.size());
    }
    // The fix's import walk: a slot it names lies inside the image.
    for (const auto& [module, function] :
         {std::pair{"VCRUNTIME140.dll", "memset"}, std::pair{"KERNEL32.dll", "Sleep"}}) {
        const std::uint32_t slot = ImportSlotByName(image.data(), image.size(), module, function);
        Require(slot == 0 || std::uint64_t{slot} + 8 <= image.size());
    }
    // The import and delay-load names: read inside the image, each name once in any letter case.
    const auto modules = imagemap::ImportedModules(image, headers);
    const auto lower = [](std::string text) {
        for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return text;
    };
    for (std::size_t i = 0; i < modules.size(); ++i) {
        Require(modules[i].name.size() < image.size());
        for (std::size_t j = 0; j < i; ++j) Require(lower(modules[i].name) != lower(modules[j].name));
    }
    return 0;
}
