// The jumps another mod leaves at the start of game code: each form, its length and target, and
// code that only looks like one.
#include "patching/jump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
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
    {"jmp [rip+0] and its address", {0xFF, 0x25, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 14,
     0x1122334455667788},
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

// FF 25 disp32 goes through the pointer at the end of the instruction plus disp32. With disp32 0
// that pointer is the code's own next 8 bytes: one 14-byte jump, read from the code and never
// through readPointer; elsewhere the jump is 6 bytes and its pointer is read only where readPointer
// can read it.
TEST(JumpAt, EachJumpThroughAPointerHasItsFullLength) {
    struct Case {
        const char* name;
        std::uint32_t disp;
        bool readable;                // readPointer answers for the pointer
        std::size_t room;             // bytes that may be read from the code
        std::optional<int> length;    // none: no jump
        bool inline_;                 // the target is the code's own bytes 6 to 13
    };
    const std::vector<Case> cases = {
        {"address behind the jump", 0, false, 32, 14, true},
        {"address behind the jump, pointer also readable", 0, true, 32, 14, true},
        {"address behind the jump, cut at 14", 0, false, 14, 14, true},
        {"address behind the jump, cut one byte short", 0, true, 13, std::nullopt, false},
        {"address behind the jump, only the opcode there", 0, true, 6, std::nullopt, false},
        {"pointer elsewhere", 0x100, true, 32, 6, false},
        {"pointer elsewhere, room for the opcode only", 0x100, true, 6, 6, false},
        {"pointer elsewhere that cannot be read", 0x100, false, 32, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code{{0xFF, 0x25, 0, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0x00, 0x00, 0x00}};
        std::memcpy(&code.bytes[2], &c.disp, sizeof c.disp);
        code.bytes.resize(32, 0xCC);
        std::vector<std::uintptr_t> asked;
        const std::uintptr_t pointer = code.At(6 + c.disp);
        if (c.readable) code.readable[pointer] = 0x7FF000001000;
        const auto jump = JumpAt(code.bytes.data(), code.bytes.data() + c.room, [&](std::uintptr_t at) {
            asked.push_back(at);
            const auto found = code.readable.find(at);
            return found == code.readable.end() ? std::nullopt : std::optional<std::uint64_t>(found->second);
        });
        ASSERT_EQ(jump.has_value(), c.length.has_value());
        // The inline form's address is the jump's own bytes: nothing is asked of readPointer.
        if (c.disp == 0) {
            EXPECT_TRUE(asked.empty());
        }
        if (!jump) continue;
        EXPECT_EQ(jump->length, *c.length);
        EXPECT_EQ(jump->target, c.inline_ ? 0x0000009876543210u : 0x7FF000001000u);
    }
}

// The places where a jump out of a buffer may begin: every place JumpAt would find one leaving it,
// and no rel32 jump that stays inside.
TEST(JumpStarts, FindsEveryFormThatMayLeaveTheBufferAndNoJumpWithin) {
    std::vector<std::uint8_t> data(256, 0x90);
    auto put = [&](std::size_t at, std::vector<std::uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at)); };
    put(3, {0xE9, 0x00, 0x10, 0x00, 0x00});            // jmp rel32 far past the end
    put(20, {0xE9, 0x10, 0x00, 0x00, 0x00});           // jmp rel32 inside: not a start
    put(40, {0xE9, 0xD3, 0xFF, 0xFF, 0xFF});           // jmp rel32 to 40 + 5 - 45 = 0: inside
    put(50, {0xE9, 0xC8, 0xFF, 0xFF, 0xFF});           // to 50 + 5 - 56 = -1: before the start
    put(60, {0xFF, 0x25, 0, 0, 0, 0});                 // jmp [rip+0]
    put(80, {0xFF, 0x25, 0x40, 0, 0, 0});              // jmp [rip+0x40]
    put(100, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xE0});
    put(120, {0x68, 1, 2, 3, 4, 0xC3});
    put(130, {0x68, 1, 2, 3, 4, 0xC7, 0x44, 0x24, 0x04, 1, 2, 3, 4, 0xC3});
    put(150, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xD0});  // call rax: not a jump
    put(170, {0xFF, 0x15, 0, 0, 0, 0});                          // call [rip+0]: not a jump
    put(253, {0xE9, 0x00, 0x10});                                // cut by the end
    const std::vector<std::uint32_t> want = {3, 50, 60, 80, 100, 120, 130};
    std::vector<std::uint32_t> found;
    JumpStarts(data.data(), data.size(), found);
    EXPECT_EQ(found, want);
    // In parts, each reading the whole buffer's bytes: the same places.
    std::vector<std::uint32_t> parts;
    for (std::size_t from = 0; from < data.size(); from += 7) JumpStartsIn(data.data(), data.size(), from, from + 7, parts);
    EXPECT_EQ(parts, want);
    // A buffer of many vector rounds, the forms at every alignment.
    std::vector<std::uint8_t> big(4096, 0x90);
    std::vector<std::uint32_t> wantBig;
    for (std::uint32_t at = 1; at + 20 < big.size(); at += 37) {
        big[at] = 0xFF;
        big[at + 1] = 0x25;
        wantBig.push_back(at);
    }
    found.clear();
    JumpStarts(big.data(), big.size(), found);
    EXPECT_EQ(found, wantBig);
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
