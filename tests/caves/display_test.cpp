// The borderless caves against the game code they cover: the game's own instructions run
// first, then the same bytes detoured to the cave; the cave must leave everything as the game
// would except the window style in r9, and resume right behind the covered bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fixes/display.h"
#include "patching/detour.h"
#include "rig.h"

namespace {

using rig::Change;
using rig::Reg;

struct CaveCase {
    const char* name;
    const char* site;  // the game's instructions at the hook address, which the detour covers
    void (*cave)();
    std::uintptr_t* returnVariable;
    int hookLength;
    std::vector<Reg> pointers;              // registers the game's code addresses memory through
    std::vector<std::string> gameChanges;   // where the game's own code leaves its mark
    std::vector<Change> caveChanges;        // where the cave's run differs from the game's
};

void PrintTo(const CaveCase& c, std::ostream* out) { *out << c.name; }

const CaveCase kCaves[] = {
    // mov ecx,[r13+8]; mov rax,[rbp-0x68]; mov r9d,[rbp+0xB0]
    {"MGS2Borderless", "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00",
     MGS2BorderlessCave, &MGS2BorderlessReturn, 15, {Reg::rbp, Reg::r13},
     {"rax", "rcx", "r9"},
     {{"r9", 0x90000000}}},
    // mov rax,[rbp+0xC8]; mov [rsp+0x48],r12; mov [rsp+0x40],rax
    {"Borderless", "48 8B 85 C8 00 00 00 4C 89 64 24 48 48 89 44 24 40",
     BorderlessCave, &BorderlessReturn, 17, {Reg::rbp},
     {"rax", "[rsp+0x40]", "[rsp+0x48]"},
     {{"r9", 0x90000000}}},
};

const std::uint64_t kFlagPatterns[] = {
    0,
    rig::kFlagMask,
    rig::kCF | rig::kZF | rig::kOF,
    rig::kPF | rig::kAF | rig::kSF | rig::kDF,
};

class BorderlessCaves
    : public ::testing::TestWithParam<std::tuple<CaveCase, std::uint64_t>> {};

TEST_P(BorderlessCaves, ChangeOnlyTheWindowStyleAndResumeBehindTheCoveredCode) {
    const auto& [c, flags] = GetParam();
    rig::Machine machine(flags, c.pointers);
    const std::vector<std::uint8_t> site = rig::Bytes(c.site);
    rig::CodePage game(site);
    std::uint8_t* hook = game.Start();
    const auto resume = reinterpret_cast<std::uintptr_t>(hook) + c.hookLength;

    ASSERT_EQ(HookLength(hook, hook + site.size()), c.hookLength);
    const rig::Snapshot original = machine.Run(game);
    ASSERT_EQ(original.state.rip, resume);
    ASSERT_EQ(rig::Places(machine.Changes(machine.Initial(), original)), c.gameChanges);

    ASSERT_EQ(InstallDetour(hook, reinterpret_cast<const void*>(c.cave), c.hookLength,
                            c.returnVariable, c.site),
              DetourResult::Installed);
    // The NOP fill behind the jump is never run: a cave must resume exactly behind it.
    game.Trap(hook + 14, c.hookLength - 14);
    const rig::Snapshot detoured = machine.Run(game);

    EXPECT_EQ(detoured.fault, 0u);
    EXPECT_EQ(detoured.state.rip, resume);
    EXPECT_EQ(detoured.state.rflags & rig::kFlagMask, flags);
    EXPECT_EQ(machine.Changes(original, detoured), c.caveChanges);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, BorderlessCaves,
    ::testing::Combine(::testing::ValuesIn(kCaves), ::testing::ValuesIn(kFlagPatterns)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_flags" +
               std::to_string(std::get<1>(info.param));
    });

}  // namespace
