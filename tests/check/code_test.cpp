// The checker's reading of code near a place: where instructions begin, read from a boundary
// before the place, and which bytes a relink rewrites. Hand-assembled game code (each line
// checked with objdump), laid out at every alignment to the reader's 64-byte blocks, after int3
// padding and after a function's prologue.

#include "code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One instruction per line: its bytes, the relative operand between [ and ].
const char* const kPrologue[] = {
    "53",                    // push rbx
    "55",                    // push rbp
    "56",                    // push rsi
    "57",                    // push rdi
    "41 54",                 // push r12
    "41 55",                 // push r13
    "48 81 EC A8 00 00 00",  // sub rsp, 0xA8
    "F3 0F 7F 34 24",        // movdqu [rsp], xmm6
    "F3 0F 7F 7C 24 10",     // movdqu [rsp+0x10], xmm7
    "44 0F 11 44 24 20",     // movups [rsp+0x20], xmm8
    "48 8B 05 [10 20 00 00]",  // mov rax, [rip+0x2010]
    "48 85 C0",              // test rax, rax
    "0F 84 [40 01 00 00]",   // je rel32
    "48 8D 0D [00 10 00 00]",  // lea rcx, [rip+0x1000]
    "E8 [20 30 00 00]",      // call rel32
    "8B 4B 24",              // mov ecx, [rbx+0x24]
};
const char* const kBody[] = {
    "0F 85 [0B 00 00 00]",     // jne rel32 (to the ret)
    "B9 00 00 00 01",          // mov ecx, 0x01000000
    "FF 15 [10 20 00 00]",     // call [rip+0x2010]
    "C3",                      // ret
    "48 0F 44 C1",             // cmove rax, rcx
    "0F 57 C9",                // xorps xmm1, xmm1
    "F3 0F 10 40 14",          // movss xmm0, [rax+0x14]
    "0F 2E C1",                // ucomiss xmm0, xmm1
    "75 [09]",                 // jne rel8
    "F3 0F 10 05 [F0 0F 00 00]",  // movss xmm0, [rip+0xFF0]
    "C3",                      // ret
    "48 8B 85 C8 00 00 00",    // mov rax, [rbp+0xC8]
    "4C 89 64 24 48",          // mov [rsp+0x48], r12
    "48 89 44 24 40",          // mov [rsp+0x40], rax
    "8B 0D [FF 16 00 00]",     // mov ecx, [rip+0x16FF]
    "44 89 7C 24 38",          // mov [rsp+0x38], r15d
    "4C 8D 1D [00 01 00 00]",  // lea r11, [rip+0x100]
};

struct Laid {
    std::vector<std::size_t> starts;
    std::vector<bool> relinks;  // per byte of the image
};

// Lays the lines out from `at`; notes where each begins and which bytes are marked.
void Lay(std::vector<std::uint8_t>& image, std::size_t& at, const char* const* lines, std::size_t count, Laid& laid) {
    for (std::size_t i = 0; i < count; ++i) {
        laid.starts.push_back(at);
        std::istringstream tokens(lines[i]);
        std::string token;
        bool marked = false;
        while (tokens >> token) {
            if (token.front() == '[') marked = true, token.erase(0, 1);
            const bool closes = token.back() == ']';
            if (closes) token.pop_back();
            image[at] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
            laid.relinks[at++] = marked;
            if (closes) marked = false;
        }
    }
}

TEST(CodeReader, ReadsInstructionsFromABoundaryBefore) {
    for (const bool prologue : {false, true}) {
        for (std::size_t shift = 0; shift < 64; shift += 5) {
            SCOPED_TRACE((prologue ? "after a prologue, at +" : "after int3 padding, at +") + std::to_string(shift));
            std::vector<std::uint8_t> image(0x3000, 0xCC);
            Laid laid{{}, std::vector<bool>(image.size(), false)};
            std::size_t at = 0x1000 + shift;
            if (prologue) Lay(image, at, kPrologue, std::size(kPrologue), laid);
            const std::size_t body = at;
            Lay(image, at, kBody, std::size(kBody), laid);
            const code::Reader reader(image.data(), image.size());
            std::size_t start = body;
            for (std::size_t i = body; i < at; ++i) {
                const bool starts = std::find(laid.starts.begin(), laid.starts.end(), i) != laid.starts.end();
                if (starts) start = i;
                EXPECT_EQ(reader.StartsInstruction(i), starts) << "at +" << i - body;
                EXPECT_EQ(reader.Relinks(i), laid.relinks[i]) << "at +" << i - body;
                EXPECT_EQ(reader.InstructionAt(i), start) << "at +" << i - body;
            }
            // int3s after the code: each one an instruction.
            EXPECT_EQ(reader.Starts(at, at + 4), (std::vector<std::size_t>{at, at + 1, at + 2, at + 3}));
        }
    }
}

// Near either end of the image: a block at 0 is read from 0, and the decoder never starts in
// the last 16 bytes.
TEST(CodeReader, NearTheEndsOfTheImage) {
    std::vector<std::uint8_t> image(200, 0x90);
    image[0] = 0xE8;  // call rel32 at 0: bytes 1 to 4 are its target
    const code::Reader reader(image.data(), image.size());
    EXPECT_TRUE(reader.StartsInstruction(0));
    EXPECT_FALSE(reader.StartsInstruction(1));
    EXPECT_TRUE(reader.Relinks(1));
    EXPECT_TRUE(reader.Relinks(4));
    EXPECT_TRUE(reader.StartsInstruction(5));
    EXPECT_FALSE(reader.Relinks(5));
    EXPECT_TRUE(reader.StartsInstruction(183));
    EXPECT_TRUE(reader.StartsInstruction(184));
    EXPECT_FALSE(reader.StartsInstruction(185));
    EXPECT_FALSE(reader.StartsInstruction(199));
}

}  // namespace
