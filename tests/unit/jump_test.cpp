// The jumps another mod leaves at the start of game code: each form, its length and target, and
// code that only looks like one.
#include "patching/jump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

// A buffer that stands for code at a known address, and pointers that may or may not be read.
struct Code {
    explicit Code(std::vector<std::uint8_t> code) : bytes(std::move(code)) {}

    std::vector<std::uint8_t> bytes;
    std::map<std::uintptr_t, std::uint64_t> readable{};  // address -> pointer value there

    std::uintptr_t At(std::size_t offset) const { return reinterpret_cast<std::uintptr_t>(bytes.data()) + offset; }
    std::optional<JumpAway> Jump(std::size_t room) const {
        return JumpAt(bytes.data(), bytes.data() + room, [this](std::uintptr_t address) -> std::optional<std::uint64_t> {
            const auto found = readable.find(address);
            if (found == readable.end()) return std::nullopt;
            return found->second;
        });
    }
};

struct Form {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int length;
    std::uint64_t target;      // absolute, or...
    std::int64_t fromEnd = 0;  // ...relative to the end of the jump, when target is 0
};

const std::vector<Form> kForms = {
    {"jmp rel32 forward", {0xE9, 0x00, 0x10, 0x00, 0x00}, 5, 0, 0x1000},
    {"jmp rel32 backward", {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}, 5, 0, -0x10},
    {"mov rax, imm64; jmp rax", {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xFF, 0xE0}, 12,
     0x1122334455667788},
    {"push imm32; ret", {0x68, 0x00, 0x00, 0x00, 0x30, 0xC3}, 6, 0x30000000},
    // push sign-extends: 0x80000000 becomes the top of the address space.
    {"push negative imm32; ret", {0x68, 0x00, 0x00, 0x00, 0x80, 0xC3}, 6, 0xFFFFFFFF80000000},
    {"push, mov [rsp+4], ret", {0x68, 0x44, 0x33, 0x22, 0x11, 0xC7, 0x44, 0x24, 0x04, 0x01, 0x00, 0x00, 0x00, 0xC3},
     14, 0x0000000111223344},
};

TEST(JumpAt, ReadsEachFormsLengthAndTarget) {
    for (const Form& form : kForms) {
        Code code{form.bytes};
        code.bytes.resize(32, 0xCC);
        const auto jump = code.Jump(code.bytes.size());
        ASSERT_TRUE(jump.has_value()) << form.name;
        EXPECT_EQ(jump->length, form.length) << form.name;
        const std::uint64_t want =
            form.target != 0 ? form.target : static_cast<std::uint64_t>(code.At(form.length) + form.fromEnd);
        EXPECT_EQ(jump->target, want) << form.name;
        // Cut one byte short of the whole jump: not read past the end, no jump.
        EXPECT_FALSE(code.Jump(static_cast<std::size_t>(form.length) - 1).has_value()) << form.name;
    }
}

// FF 25 disp32 goes through the pointer at the end of the instruction plus disp32.
TEST(JumpAt, JumpThroughPointerTakesThePointersValueOnlyWhereItCanBeRead) {
    Code right{{0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x10, 0x32, 0x54, 0x76, 0x98, 0x00, 0x00, 0x00}};
    right.readable[right.At(6)] = 0x0000009876543210;
    auto jump = right.Jump(right.bytes.size());
    ASSERT_TRUE(jump.has_value());
    EXPECT_EQ(jump->length, 6);
    EXPECT_EQ(jump->target, 0x0000009876543210u);

    Code away{{0xFF, 0x25, 0x00, 0x01, 0x00, 0x00, 0x90, 0x90}};
    away.readable[away.At(6 + 0x100)] = 0x7FF000001000;
    jump = away.Jump(away.bytes.size());
    ASSERT_TRUE(jump.has_value());
    EXPECT_EQ(jump->target, 0x7FF000001000u);

    // The same code, its pointer on a page that cannot be read: no target, so no jump.
    away.readable.clear();
    EXPECT_FALSE(away.Jump(away.bytes.size()).has_value());
}

TEST(JumpAt, CodeThatOnlyBeginsLikeAJumpIsNone) {
    const std::vector<std::vector<std::uint8_t>> others = {
        {0xFF, 0x15, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90},        // call qword [rip+0]
        {0xFF, 0xE0, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90},        // jmp rax alone
        {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xD0},        // mov rax, imm64; call rax
        {0x48, 0x8B, 0x85, 0xC8, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90},  // mov rax, [rbp+0xC8]
        {0x68, 0x00, 0x00, 0x00, 0x30, 0x90, 0xC3},              // push; nop; ret
        {0x68, 0x44, 0x33, 0x22, 0x11, 0xC7, 0x44, 0x24, 0x08, 0x01, 0x00, 0x00, 0x00, 0xC3},  // [rsp+8]
        {0xE8, 0x00, 0x00, 0x00, 0x00},                          // call rel32
        {0xEB, 0x10, 0x90, 0x90, 0x90},                          // jmp short stays near
        {0xF3, 0x0F, 0x59, 0x43, 0x2C, 0x89, 0x53, 0x50},        // mulss xmm0, [rbx+0x2C]
    };
    for (const auto& bytes : others) {
        Code code{bytes};
        code.bytes.resize(32, 0xCC);
        EXPECT_FALSE(code.Jump(code.bytes.size()).has_value()) << "first byte " << int(bytes[0]);
    }
    Code empty{{0xE9}};
    EXPECT_FALSE(empty.Jump(0).has_value());
}

}  // namespace
