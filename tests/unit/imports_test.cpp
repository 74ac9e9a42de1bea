// The import walk that decides whether the fix starts in a game (its memset slot) and that the
// checker asks the same question of: the slot it finds, the imports it must not take for it, and
// that every table it follows stays inside the image.

#include "patching/imports.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiny_image.h"

namespace {

using File = std::vector<std::uint8_t>;
using tiny::Put;

// The tiny image as the loader maps it: headers at 0, .text at 0x1000, .idata at 0x2000.
std::vector<std::uint8_t> LaidOut(const File& file) {
    std::vector<std::uint8_t> image(0x3000, 0);
    std::copy(file.begin(), file.begin() + 0x200, image.begin());
    std::copy(file.begin() + 0x200, file.begin() + 0x400, image.begin() + 0x1000);
    std::copy(file.begin() + 0x400, file.begin() + 0x600, image.begin() + 0x2000);
    return image;
}

struct Case {
    const char* name;
    std::function<void(File&)> change;
    std::uint32_t slot;  // 0: none
};

constexpr std::uint32_t kFirstSlot = 0x2060;  // the descriptor's FirstThunk

const Case kCases[] = {
    {"sound", [](File&) {}, kFirstSlot},
    // The loader ignores letter case in module names, not in function names.
    {"module_in_other_case", [](File& f) { tiny::PutText(f, 0x480, "vcruntime140.DLL"); },
     kFirstSlot},
    {"other_module", [](File& f) { tiny::PutText(f, 0x480, "msvcrt.dll"); }, 0},
    {"module_name_longer", [](File& f) { tiny::PutText(f, 0x480, "VCRUNTIME140.dllx"); }, 0},
    {"function_in_other_case", [](File& f) { tiny::PutText(f, 0x492, "Memset"); }, 0},
    {"by_ordinal", [](File& f) { Put<std::uint64_t>(f, 0x440, 0x8000000000000010); }, 0},
    // memset second in the name table: the slot is the second of the address table.
    {"second_import",
     [](File& f) {
         Put<std::uint64_t>(f, 0x440, 0x80000000000000AA);
         Put<std::uint64_t>(f, 0x448, 0x2090);
     },
     kFirstSlot + 8},
    // The walk ends at the first descriptor whose OriginalFirstThunk is 0, as the loader's does.
    {"no_name_table", [](File& f) { Put<std::uint32_t>(f, 0x400, 0); }, 0},
    {"name_outside", [](File& f) { Put<std::uint32_t>(f, 0x400 + 12, 0x7FFFFFFF); }, 0},
    {"table_at_image_end", [](File& f) { Put<std::uint32_t>(f, 0x400, 0x2FFC); }, 0},
    {"entry_outside", [](File& f) { Put<std::uint64_t>(f, 0x440, 0x7FFFFFF0); }, 0},
    {"directory_at_image_end",
     [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 120, 0x2FF0); }, 0},
    {"slot_outside", [](File& f) { Put<std::uint32_t>(f, 0x400 + 16, 0x2FFC); }, 0},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ImportSlotTest : public testing::TestWithParam<Case> {};

TEST_P(ImportSlotTest, FindsTheSlotTheFixRedirects) {
    File file = tiny::Image();
    GetParam().change(file);
    const std::vector<std::uint8_t> image = LaidOut(file);
    EXPECT_EQ(ImportSlotByName(image.data(), image.size(), "VCRUNTIME140.dll", "memset"),
              GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(Images, ImportSlotTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// An image too short for its own headers names no import.
TEST(ImportSlot, ShortImagesHaveNone) {
    const std::vector<std::uint8_t> image = LaidOut(tiny::Image());
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{0x3F}, std::size_t{tiny::kNt + 0x93}}) {
        EXPECT_EQ(ImportSlotByName(image.data(), size, "VCRUNTIME140.dll", "memset"), 0u) << size;
    }
}

}  // namespace
