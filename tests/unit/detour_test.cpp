// Detours written over game code in read-only executable pages.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "patching/detour.h"

namespace {

// One int3 is a whole one-byte instruction, so the fill behind a site can still be measured. It
// also differs from the 0x90 the detour pads with, so the two cannot be confused when pages are
// compared.
constexpr std::uint8_t kUntouched = 0xCC;
// Lies below 0x10000, where Windows maps no user memory, so it cannot equal a real return address.
// Finding it afterwards proves that the variable was not written.
constexpr std::uintptr_t kUnset = 0x5EED;
// The tests only compare this address and never jump to it. Its eight bytes all differ, so a
// truncated or reordered address would show in the page.
const void* const kCave = reinterpret_cast<const void*>(0x0123456789ABCDEF);

std::vector<std::uint8_t> Bytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The structure starts zeroed, so a failed query returns 0, which matches none of the protections
// expected here.
DWORD ProtectionAt(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

// A page of code as the game's is mapped (execute and read), the site 0x100 bytes in and int3
// all around it.
class GamePage {
public:
    // The bytes go in while the page is still writable, and only then does it become
    // execute-and-read. An install therefore has to change the protection itself before it can
    // write.
    explicit GamePage(const std::string& site) {
        page_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        std::memset(page_, kUntouched, 0x1000);
        const std::vector<std::uint8_t> bytes = Bytes(site);
        std::copy(bytes.begin(), bytes.end(), Hook());
        DWORD previous = 0;
        VirtualProtect(page_, 0x1000, PAGE_EXECUTE_READ, &previous);
    }
    ~GamePage() { VirtualFree(page_, 0, MEM_RELEASE); }
    std::uint8_t* Page() const { return page_; }
    // The 0x100 bytes in front belong to the page too, so a write before the hook shows up in
    // Contents().
    std::uint8_t* Hook() const { return page_ + 0x100; }
    std::uint8_t* End() const { return page_ + 0x1000; }
    // The two pointers select the iterator-range constructor, so this is a copy of the whole page
    // that later writes do not alter.
    std::vector<std::uint8_t> Contents() const { return {page_, page_ + 0x1000}; }

private:
    std::uint8_t* page_;
};

struct InstallCase {
    const char* name;
    const char* site;     // the game's code at the hook and behind it
    int fixedLength;      // 0: the hook length is measured
    const char* covered;  // what the site must hold
    int hookLength;       // the length measured or fixed
    bool withReturn;
};

// Measured lengths are the first sum of whole instructions to reach the jump's 14 bytes: 4 + 4 is
// too short, so the first case takes 4 + 4 + 7 = 15. The fixed 18 ends inside the fourth of four
// 5-byte instructions, which measuring would not do.
const InstallCase kInstalls[] = {
    {"Measured4Plus4Plus7",
     "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00 4C 8B 05 11 22 33 44", 0,
     "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00", 15, true},
    {"MeasuredExactly14", "48 8B 85 C8 00 00 00 48 8B 8D B0 00 00 00 C3", 0,
     "48 8B 85 C8 00 00 00 48 8B 8D B0 00 00 00", 14, true},
    {"Fixed18OverSplitInstruction",
     "4C 89 64 24 48 48 89 44 24 40 4C 89 64 24 48 48 89 44 24 40", 18,
     "4C 89 64 24 48 48 89 44 24 40 4C 89 64 24 48 48 89 44", 18, true},
    {"WildcardsOverGameData", "48 8B 05 78 56 34 12 48 89 44 24 40 E8 AA BB CC DD 90", 0,
     "48 8B 05 ?? ?? ?? ?? 48 89 44 24 40 E8 ?? ?? ?? ??", 17, true},
    // A call whose target is game code: only its length is known.
    {"LengthOnlyInstruction", "E8 11 22 33 44 48 8B 85 C8 00 00 00 48 89 44 24 40 C3", 0,
     "<5> 48 8B 85 C8 00 00 00 48 89 44 24 40", 17, true},
    {"CaveEndingInReturn", "48 8B 85 C8 00 00 00 48 8B 8D B0 00 00 00 C3", 0,
     "48 8B 85 C8 00 00 00 48 8B 8D B0 00 00 00", 14, false},
    // The game's own scaling, whose length the decoder measures (MGS 3's vertical mouse site).
    {"MeasuredInstruction", "F3 0F 59 43 2C 89 53 50 F3 0F 2C C0 66 0F 6E C1 C3", 0,
     "<*> 89 53 50 F3 0F 2C C0 66 0F 6E C1", 16, true},
};

class Install : public ::testing::TestWithParam<InstallCase> {};

TEST_P(Install, WritesTheJumpAndNopFillAndSetsTheReturn) {
    const InstallCase& c = GetParam();
    GamePage game(c.site);
    std::uint8_t* hook = game.Hook();
    const int length = c.fixedLength != 0 ? c.fixedLength : HookLength(hook, game.End());
    // Everything below is computed from this length, so a wrong one ends the test before anything
    // is written.
    ASSERT_EQ(length, c.hookLength);

    // Copied before the install and then edited by hand, so every byte outside the hook is
    // expected to stay as it was.
    std::vector<std::uint8_t> expected = game.Contents();
    // This is jmp qword ptr [rip+0]: with a displacement of zero the target is read from the eight
    // bytes right behind the instruction. 6 + 8 makes the 14 bytes a hook needs at least.
    const std::uint8_t jump[6] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    const auto cave = reinterpret_cast<std::uintptr_t>(kCave);
    std::copy(jump, jump + 6, expected.begin() + 0x100);
    std::memcpy(&expected[0x106], &cave, 8);
    // The nops run from the jump's end to the hook's end: one byte for length 15, four for 18,
    // none for 14, where the range is empty.
    std::fill(expected.begin() + 0x10E, expected.begin() + 0x100 + c.hookLength, 0x90);
    std::uintptr_t returnVariable = kUnset;

    EXPECT_EQ(InstallDetour(hook, kCave, length, c.withReturn ? &returnVariable : nullptr,
                            c.covered),
              DetourResult::Installed);

    EXPECT_EQ(game.Contents(), expected);
    EXPECT_EQ(returnVariable, c.withReturn ? reinterpret_cast<std::uintptr_t>(hook) + c.hookLength
                                           : kUnset);
    // The install has to put back the protection it lifted for writing.
    EXPECT_EQ(ProtectionAt(game.Page()), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

INSTANTIATE_TEST_SUITE_P(Sites, Install, ::testing::ValuesIn(kInstalls),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    // Passed on as it stands rather than measured, which is what allows the case of 13 bytes.
    int hookLength;
    const char* covered;
};

// All against the site "mov ecx,[r13+8]; mov rax,[rbp-0x68]; mov r9d,[rbp+0xB0]", 15 bytes.
const char* const kSite = "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00 4C 8B 05 11 22 33 44";

// Each text fails for its own reason. The 16-byte one continues with the site's true next byte,
// 4C, so only its length is wrong, and the 13-byte one matches the site but leaves no room for the
// jump. <4> <4> <7> fills the 15 bytes exactly, so <3> runs past them.
const RefusalCase kRefusals[] = {
    {"FirstByteDiffers", 15, "40 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00"},
    {"DisplacementDiffers", 15, "41 8B 4D 08 48 8B 45 98 44 8B 8D B8 00 00 00"},
    {"LastByteDiffers", 15, "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 01"},
    {"CoveredCodeShorter", 15, "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00"},
    {"CoveredCodeLonger", 15, "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00 4C"},
    {"LengthOnlyInstructionOfOtherLength", 15, "<5> 48 8B 45 98 44 8B 8D B0 00 00 00"},
    {"LengthOnlyInstructionsBeyondTheHook", 15, "<4> <4> <7> <3>"},
    {"HookShorterThanTheJump", 13, "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Besides the result, a refusal must leave the page and the return variable alone, or the caller
// would hold a return address for a detour that does not exist.
TEST_P(Refusal, UnexpectedCodeIsLeftUntouched) {
    const RefusalCase& c = GetParam();
    GamePage game(kSite);
    const std::vector<std::uint8_t> before = game.Contents();
    std::uintptr_t returnVariable = kUnset;

    EXPECT_EQ(InstallDetour(game.Hook(), kCave, c.hookLength, &returnVariable, c.covered),
              DetourResult::UnexpectedCode);

    EXPECT_EQ(game.Contents(), before);
    EXPECT_EQ(returnVariable, kUnset);
}

INSTANTIATE_TEST_SUITE_P(Sites, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

using Kind = Mismatch::Kind;

struct HoldsCase {
    const char* name;
    const char* site;
    int hookLength;  // as HookLength measures the site
    const char* covered;
    std::optional<Mismatch> mismatch;  // none: the site holds the covered code
};

// mulss xmm0, [rbx+0x2C]; mov [rbx+0x50], edx; cvttss2si eax, xmm0; movd xmm0, ecx: 16 bytes.
const char* const kMeasuredSite = "F3 0F 59 43 2C 89 53 50 F3 0F 2C C0 66 0F 6E C1";
// The same with mulss xmm0, [rsp+8] first: 17 bytes.
const char* const kLongerFirstSite = "F3 0F 59 44 24 08 89 53 50 F3 0F 2C C0 66 0F 6E C1";
// The same with mov eax, ecx first: 13 bytes, so the hook takes the int3 behind them too.
const char* const kShorterFirstSite = "8B C1 89 53 50 F3 0F 2C C0 66 0F 6E C1";

// "<*>": one whole instruction of the length the decoder measures where the token stands; and
// what the check says differs where the site does not hold.
const HoldsCase kMeasured[] = {
    {"Matches", kMeasuredSite, 16, "<*> 89 53 50 F3 0F 2C C0 66 0F 6E C1", std::nullopt},
    {"MatchesALongerFirstInstruction", kLongerFirstSite, 17, "<*> 89 53 50 F3 0F 2C C0 66 0F 6E C1",
     std::nullopt},
    {"MatchesInTheMiddle", kMeasuredSite, 16, "F3 0F 59 43 2C <*> F3 0F 2C C0 66 0F 6E C1", std::nullopt},
    {"MatchesWithWildcardsBehind", kMeasuredSite, 16, "<*> 89 ?? ?? F3 0F 2C C0 66 0F 6E C1", std::nullopt},
    {"MatchesEveryInstructionMeasured", kMeasuredSite, 16, "<*> <*> <*> <*>", std::nullopt},
    {"MatchesTheStatedLengths", kMeasuredSite, 16, "<5> <3> <4> <4>", std::nullopt},
    {"WrongByteRightBehind", kMeasuredSite, 16, "<*> 8B 53 50 F3 0F 2C C0 66 0F 6E C1",
     Mismatch{.kind = Kind::Byte, .offset = 5, .expected = 0x8B, .found = 0x89}},
    {"WrongByteFurtherBehind", kMeasuredSite, 16, "<*> 89 53 51 F3 0F 2C C0 66 0F 6E C1",
     Mismatch{.kind = Kind::Byte, .offset = 7, .expected = 0x51, .found = 0x50}},
    {"WrongLastByte", kMeasuredSite, 16, "<*> 89 53 50 F3 0F 2C C0 66 0F 6E C2",
     Mismatch{.kind = Kind::Byte, .offset = 15, .expected = 0xC2, .found = 0xC1}},
    {"AnInstructionOfAnotherLength", kMeasuredSite, 16, "<*> <3> <3> <4>",
     Mismatch{.kind = Kind::Length, .offset = 8, .expected = 3, .found = 4}},
    {"TextShorterThanTheHook", kMeasuredSite, 16, "<*> 89 53 50 F3 0F 2C C0 66 0F 6E",
     Mismatch{.kind = Kind::CodeShort, .expected = 16, .found = 15}},
    {"TextLongerThanTheHook", kMeasuredSite, 16, "<*> 89 53 50 F3 0F 2C C0 66 0F 6E C1 CC",
     Mismatch{.kind = Kind::CodePastHook, .expected = 16}},
    {"MeasuredBeyondTheHook", kMeasuredSite, 16, "<*> <*> <*> <*> <*>",
     Mismatch{.kind = Kind::CodePastHook, .expected = 16}},
    {"TextShorterThanTheHookOverAShortFirstInstruction", kShorterFirstSite, 14,
     "<*> 89 53 50 F3 0F 2C C0 66 0F 6E C1", Mismatch{.kind = Kind::CodeShort, .expected = 14, .found = 13}},
};

class MeasuredInstruction : public ::testing::TestWithParam<HoldsCase> {};

TEST_P(MeasuredInstruction, HoldsWhereTheMeasuredLengthLeadsOnToTheCoveredBytes) {
    const HoldsCase& c = GetParam();
    GamePage game(c.site);
    ASSERT_EQ(HookLength(game.Hook(), game.End()), c.hookLength);

    EXPECT_EQ(SiteMismatch(game.Hook(), c.hookLength, c.covered), c.mismatch);
}

// A hook length the fix states, not the one measured: one too short for the jump, and one that
// ends inside an instruction the covered code names.
TEST(SiteMismatch, AStatedHookLengthThatDoesNotFit) {
    GamePage game(kMeasuredSite);
    EXPECT_EQ(SiteMismatch(game.Hook(), 13, "<*> <*> <*> 66 0F"),
              (Mismatch{.kind = Kind::HookShort, .expected = 14, .found = 13}));
    EXPECT_EQ(SiteMismatch(game.Hook(), 15, "<*> <*> <*> <*>"),
              (Mismatch{.kind = Kind::InstructionPastHook, .offset = 12, .expected = 15}));
    EXPECT_EQ(SiteMismatch(game.Hook(), 15, "<*> <*> <*> <4>"),
              (Mismatch{.kind = Kind::InstructionPastHook, .offset = 12, .expected = 15}));
}

// The one reader of covered code: each token kind, and the lengths they stand for at a site.
TEST(CoveredCode, EachTokenAndTheLengthsItStandsFor) {
    using T = CoveredToken::Kind;
    const std::vector<CoveredToken> tokens = ReadCovered("F3 ?? ? <5> <*>");
    ASSERT_EQ(tokens.size(), 5u);
    const T kinds[] = {T::Byte, T::Any, T::Any, T::Length, T::Measured};
    for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(tokens[i].kind, kinds[i]) << i;
    EXPECT_EQ(tokens[0].value, 0xF3);
    EXPECT_EQ(tokens[3].value, 5);

    GamePage game(kMeasuredSite);
    // mulss (5) stated, the mov (3) and cvttss2si (4) decoded from their bytes (a wildcard, which
    // stands for a displacement, as 00), movd measured.
    EXPECT_EQ(CoveredLengths("<5> 89 53 50 F3 0F 2C C0 <*>", game.Hook(), game.End()), (std::vector<int>{5, 3, 4, 4}));
    EXPECT_EQ(CoveredLengths("<*> 89 53 ?? 66 0F 6E C1", game.Hook(), game.End()), (std::vector<int>{5, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(Sites, MeasuredInstruction, ::testing::ValuesIn(kMeasured),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallFailure, RefusedProtectionChangeWritesNothing) {
    // Two allocations side by side; a hook over their boundary cannot be made writable at once.
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // Reservations start at multiples of this granularity, so the second block can only adjoin the
    // first if the first is a whole unit long.
    const std::size_t granularity = system.dwAllocationGranularity;
    auto* free = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 2 * granularity, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(free, nullptr);
    // The reservation only served to find a free range of two units. It is given up so that each
    // half can be allocated separately.
    VirtualFree(free, 0, MEM_RELEASE);
    auto* low = static_cast<std::uint8_t*>(
        VirtualAlloc(free, granularity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* high = static_cast<std::uint8_t*>(
        VirtualAlloc(free + granularity, granularity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(low, nullptr);
    // Something else in the process could take the range after its release, and without adjoining
    // blocks the hook would not span two allocations.
    ASSERT_EQ(high, low + granularity);

    // Eight of the 15 bytes lie in the lower block and seven in the upper, so the 14-byte jump
    // crosses the boundary as well.
    std::uint8_t* hook = high - 8;
    const std::vector<std::uint8_t> site = Bytes("41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00");
    std::copy(site.begin(), site.end(), hook);
    DWORD previous = 0;
    VirtualProtect(low, granularity, PAGE_EXECUTE_READ, &previous);
    VirtualProtect(high, granularity, PAGE_EXECUTE_READ, &previous);

    // The covered text matches the site, so the refusal can only come from the protection change
    // and not from the code comparison.
    EXPECT_EQ(InstallDetour(hook, kCave, 15, nullptr,
                            "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00"),
              DetourResult::WriteFailed);

    EXPECT_EQ(std::vector<std::uint8_t>(hook, hook + 15), site);
    // Both sides of the boundary are checked, since a change that took effect on one block alone
    // would leave it writable.
    EXPECT_EQ(ProtectionAt(hook), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(ProtectionAt(high), static_cast<DWORD>(PAGE_EXECUTE_READ));
    // Each block is a reservation of its own and has to be released by its own base address.
    VirtualFree(low, 0, MEM_RELEASE);
    VirtualFree(high, 0, MEM_RELEASE);
}

}  // namespace
