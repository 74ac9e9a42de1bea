// The checker's image mapper: a sound image is laid out as the loader maps it; a table of bad
// files, each refused with its reason.

#include "image_map.h"

#include <functional>

#include <gtest/gtest.h>

#include "tiny_image.h"

namespace {

using File = std::vector<std::uint8_t>;
using tiny::Put;

// Hands the vector over as pointer and length, so a case that shrinks the file is judged by its
// new size. The result says whether the headers were accepted; a refusal leaves its reason in
// error.
bool Read(const File& file, imagemap::Headers& headers, std::string& error) {
    return imagemap::ReadHeaders(file.data(), file.size(), headers, error);
}

TEST(ImageMap, LaysOutASoundImageAsTheLoaderMapsIt) {
    const File file = tiny::Image();
    imagemap::Headers headers;
    std::string error;
    ASSERT_TRUE(Read(file, headers, error)) << error;
    EXPECT_EQ(headers.imageBase, tiny::kImageBase);
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so this fails if the stamp
    // is read as a signed number.
    EXPECT_EQ(headers.timeDateStamp, 3000000000u);
    // An ASSERT, because the next lines index both sections and must not run on a shorter list.
    ASSERT_EQ(headers.sections.size(), 2u);
    EXPECT_EQ(headers.sections[0].name, ".text");
    EXPECT_EQ(headers.sections[1].name, ".idata");

    const auto image = imagemap::LayOut(file.data(), file.size(), headers);
    // Checked before the bytes: the comparisons below reach rva 0x21FF, the end of .idata's 0x200
    // bytes at 0x2000.
    ASSERT_EQ(image.size(), 0x3000u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 0x200, image.begin()));  // headers
    EXPECT_EQ(image[0x1000], 0xC3);  // .text's first byte at its rva
    // .text holds 0x200 bytes in the file but 0x100 in memory: the rest stays zero.
    EXPECT_EQ(image[0x1100], 0);
    EXPECT_TRUE(std::equal(file.begin() + 0x400, file.begin() + 0x600, image.begin() + 0x2000));

    // The headers come first, then the sections in table order. .text counts with its 0x100 bytes
    // in memory and not its 0x200 raw bytes, so the padding from 0x1100 to 0x1FFF belongs to no
    // range.
    const auto ranges = imagemap::DefinedRanges(headers);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].rva, 0u);
    EXPECT_EQ(ranges[0].size, 0x200u);
    EXPECT_EQ(ranges[1].rva, 0x1000u);
    EXPECT_EQ(ranges[1].size, 0x100u);
    EXPECT_EQ(ranges[2].rva, 0x2000u);
    EXPECT_EQ(ranges[2].size, 0x200u);
}

TEST(ImageMap, VirtualSizeZeroTakesTheRawSize) {
    File file = tiny::Image();
    // VirtualSize stands at offset 8 of a section header. With zero there the raw size takes over,
    // so the reader has to store 0x200 and not leave a section of no length.
    Put<std::uint32_t>(file, tiny::kText + 8, 0);
    imagemap::Headers headers;
    std::string error;
    ASSERT_TRUE(Read(file, headers, error)) << error;
    EXPECT_EQ(headers.sections[0].virtualSize, 0x200u);
    EXPECT_EQ(headers.sections[0].rawSize, 0x200u);
}

// One way to break a sound image. The edit works in place, and the expected error is the full
// message. Names must stay distinct even after their spaces and hyphens become underscores, since
// they end up as test names.
struct BadFile {
    const char* name;
    std::function<void(File&)> change;
    const char* error;
};

// Offsets follow the PE layout: +56 and +60 of the optional header are SizeOfImage and
// SizeOfHeaders, +12 and +20 of a section header its rva and raw data offset. Messages count
// sections from 1. The rva 0xFFFFFF00 plus 0x200 wraps to 0x100 in 32 bits, so a plain 32-bit sum
// would pass the bound. The unprintable name needs a bad raw offset as well, because the name is
// seen here through an error message.
const BadFile kBadFiles[] = {
    {"short", [](File& f) { f.resize(0x3F); }, "too short for an executable (63 bytes)"},
    {"no MZ", [](File& f) { f[0] = 'Z'; }, "not a Windows executable (no MZ signature)"},
    {"header offset outside", [](File& f) { Put<std::uint32_t>(f, 0x3C, 0xFFFFFFF0); },
     "its PE header offset 0xfffffff0 lies outside the file"},
    {"no PE signature", [](File& f) { f[tiny::kNt + 1] = 'X'; }, "no PE signature at 0x40"},
    {"32-bit machine", [](File& f) { Put<std::uint16_t>(f, tiny::kNt + 4, 0x14C); },
     "a 32-bit image (machine 0x14c); the games are 64-bit"},
    {"other machine", [](File& f) { Put<std::uint16_t>(f, tiny::kNt + 4, 0xAA64); },
     "not an x64 image (machine 0xaa64)"},
    {"PE32", [](File& f) { Put<std::uint16_t>(f, tiny::kOptional, 0x10B); },
     "a 32-bit image (PE32); the games are 64-bit"},
    {"optional header outside", [](File& f) { f.resize(tiny::kOptional + 0x40); },
     "its optional header lies outside the file"},
    {"optional header short", [](File& f) { Put<std::uint16_t>(f, tiny::kNt + 20, 0x60); },
     "its optional header is too short (96 bytes)"},
    {"alignment", [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 32, 0x1100); },
     "its alignments are not sound (sections 0x1100, file 0x200)"},
    {"no size", [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 56, 0); },
     "its SizeOfImage 0x0 is not that of a game"},
    {"huge size", [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 56, 0x80000000); },
     "its SizeOfImage 0x80000000 is not that of a game"},
    {"odd base", [](File& f) { Put<std::uint64_t>(f, tiny::kOptional + 24, 0x140001000); },
     "its image base 0x140001000 is not a usable address"},
    {"kernel base", [](File& f) { Put<std::uint64_t>(f, tiny::kOptional + 24, 0xFFFF800000000000); },
     "its image base 0xffff800000000000 is not a usable address"},
    {"too many sections", [](File& f) { Put<std::uint16_t>(f, tiny::kNt + 6, 97); }, "it has 97 sections"},
    {"section table outside", [](File& f) { Put<std::uint16_t>(f, tiny::kNt + 6, 40); },
     "its section table lies outside the file"},
    {"headers size short", [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 60, 0x100); },
     "its SizeOfHeaders 0x100 does not cover the headers"},
    {"section over the headers", [](File& f) { Put<std::uint32_t>(f, tiny::kText + 12, 0x100); },
     "section 1 (.text) overlaps the headers or the section before it"},
    {"sections overlap", [](File& f) { Put<std::uint32_t>(f, tiny::kIdata + 12, 0x1080); },
     "section 2 (.idata) overlaps the headers or the section before it"},
    {"section beyond SizeOfImage", [](File& f) { Put<std::uint32_t>(f, tiny::kOptional + 56, 0x2100); },
     "section 2 (.idata) lies outside SizeOfImage"},
    {"section rva wraps", [](File& f) { Put<std::uint32_t>(f, tiny::kIdata + 12, 0xFFFFFF00); },
     "section 2 (.idata) lies outside SizeOfImage"},
    {"raw data outside", [](File& f) { Put<std::uint32_t>(f, tiny::kIdata + 20, 0x7FFFFF00); },
     "section 2 (.idata) points outside the file (0x200 bytes at 0x7fffff00)"},
    {"truncated in a section", [](File& f) { f.resize(0x500); },
     "section 2 (.idata) points outside the file (0x200 bytes at 0x400)"},
    {"unprintable name", [](File& f) { f[tiny::kIdata] = 0x01; Put<std::uint32_t>(f, tiny::kIdata + 20, 0x7FFFFF00); },
     "section 2 (\?idata) points outside the file (0x200 bytes at 0x7fffff00)"},
};

class BadFileTest : public testing::TestWithParam<BadFile> {};

// Starts from a fresh image, so the edits of different cases do not add up. Comparing the exact
// message shows that the intended check refused the file, and not another one that the same edit
// also trips.
TEST_P(BadFileTest, IsRefusedWithItsReason) {
    File file = tiny::Image();
    GetParam().change(file);
    imagemap::Headers headers;
    std::string error;
    EXPECT_FALSE(Read(file, headers, error));
    EXPECT_EQ(error, GetParam().error);
}

// GoogleTest wants unique parameter names of letters, digits and underscores, so other characters
// are replaced: "no MZ" becomes no_MZ.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // The cast matters where char is signed: isalnum is undefined for
                                 // negative values other than EOF.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
