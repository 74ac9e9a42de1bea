// The anisotropic filtering and mouse sensitivity caves against the game code they cover: the
// game's own instructions run first, then the same bytes detoured to the cave; the cave may
// differ from the game only where its table says, and resumes right behind the covered bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "config/settings.h"
#include "fixes/input.h"
#include "patching/detour.h"
#include "rig.h"

namespace {

using rig::Change;
using rig::Reg;

const std::uint64_t kFlagPatterns[] = {
    0,
    rig::kFlagMask,
    rig::kCF | rig::kZF | rig::kOF,
    rig::kPF | rig::kAF | rig::kSF | rig::kDF,
};

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// --- anisotropic filtering ---------------------------------------------------------------

// The game's pointer variable lies in front of the site, jumped over, so that the site's
// rip-relative load reaches it: jmp short +8; the variable; then the site at +10:
// mov rax, [rip-15] (the variable); cmp dword [rcx+rax+0x438], r9d.
constexpr int kHookOffset = 10;
constexpr int kSamplerHookLength = 15;
constexpr const char* kSamplerSite = "48 8B 05 F1 FF FF FF 44 39 8C 01 38 04 00 00";

// The sampler description lies kDescription bytes into the render backend (rcx), so that its
// filter is at backend + 0x478 and its maximum anisotropy in the upper half of the 8-byte slot
// at backend + 0x488 (the lower half is the mip LOD bias, 0.0).
constexpr std::uint64_t kDescription = 0x40;
constexpr std::uint32_t kGameFilter = 0x15;  // what the game compares with, in r9d
constexpr std::uint64_t kGameR9 = 0xA1A2A3A400000000ull | kGameFilter;

struct SamplerCase {
    const char* name;
    std::uint32_t filter;    // the description's filter field
    int samples;             // iAnisotropicFiltering
    std::uint64_t cmpFlags;  // of cmp filter, 0x55, by hand
};

void PrintTo(const SamplerCase& c, std::ostream* out) { *out << c.name; }

const SamplerCase kSamplerCases[] = {
    // 0x55 - 0x55 = 0: ZF, and PF for an even count of set bits
    {"AlreadyAnisotropic", 0x55, 16, rig::kZF | rig::kPF},
    // 0x15 - 0x55 borrows: CF, SF; 0xC0 has two bits set: PF
    {"Linear", 0x15, 4, rig::kCF | rig::kSF | rig::kPF},
    // 0xD5 - 0x55 = 0x80: one bit set, no borrow
    {"ComparisonAnisotropic", 0xD5, 8, 0},
};

class AnisotropicFilteringCaveTest
    : public ::testing::TestWithParam<std::tuple<SamplerCase, std::uint64_t>> {};

TEST_P(AnisotropicFilteringCaveTest, SetsTheAnisotropyAndComparesWithTheAnisotropicFilter) {
    const auto& [c, flags] = GetParam();
    rig::Machine machine(flags, {Reg::rax});
    machine.Set(Reg::rcx, kDescription);
    machine.Set(Reg::r9, kGameR9);
    const std::uint64_t backend = machine.Initial().state[Reg::rax];
    const std::uint64_t lodBiasAndAnisotropy = std::uint64_t{1} << 32;  // 0.0, 1
    machine.SetMemory(Reg::rax, kDescription + 0x438, &c.filter, sizeof c.filter);
    machine.SetMemory(Reg::rax, kDescription + 0x448, &lodBiasAndAnisotropy, 8);

    std::vector<std::uint8_t> code = {0xEB, 0x08};
    code.resize(kHookOffset);
    std::memcpy(&code[2], &backend, sizeof backend);
    const std::vector<std::uint8_t> site = rig::Bytes(kSamplerSite);
    code.insert(code.end(), site.begin(), site.end());
    rig::CodePage game(code);
    std::uint8_t* hook = game.Start() + kHookOffset;
    const auto resume = reinterpret_cast<std::uintptr_t>(hook) + kSamplerHookLength;

    ASSERT_EQ(HookLength(hook, game.Start() + code.size()), kSamplerHookLength);
    const rig::Snapshot original = machine.Run(game);
    ASSERT_EQ(original.fault, 0u);
    ASSERT_EQ(original.state.rip, resume);
    ASSERT_EQ(original.state[Reg::rax], backend);

    gpRenderBackend = reinterpret_cast<std::uintptr_t>(game.Start() + 2);
    iAnisotropicFiltering = c.samples;
    ASSERT_EQ(InstallDetour(hook, reinterpret_cast<const void*>(&AnisotropicFilteringCave),
                            kSamplerHookLength, &AnisotropicFilteringReturn, kSamplerSite),
              DetourResult::Installed);
    game.Trap(hook + 14, kSamplerHookLength - 14);
    const rig::Snapshot detoured = machine.Run(game);
    iAnisotropicFiltering = 0;

    EXPECT_EQ(detoured.fault, 0u);
    EXPECT_EQ(detoured.state.rip, resume);
    const std::uint64_t expectedFlags = c.cmpFlags | (flags & rig::kDF);
    EXPECT_EQ(detoured.state.rflags & rig::kFlagMask, expectedFlags);
    // The game's compare of the filter with 0x15 never gives the flags of the compare with 0x55.
    EXPECT_EQ(machine.Changes(original, detoured),
              (std::vector<Change>{{"r9", 0x55},
                                   {"rflags", expectedFlags},
                                   {"[rax+0x488]", std::uint64_t(c.samples) << 32}}));
}

INSTANTIATE_TEST_SUITE_P(
    Samplers, AnisotropicFilteringCaveTest,
    ::testing::Combine(::testing::ValuesIn(kSamplerCases), ::testing::ValuesIn(kFlagPatterns)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_flags" +
               std::to_string(std::get<1>(info.param));
    });

// --- mouse sensitivity -------------------------------------------------------------------

// The game scales each value by its own factor at [rbx+0x28] (X) or [rbx+0x2C] (Y) in the first
// covered instruction, which the caves replace by the configured factor.
constexpr float kGameFactor = 2.0f;

struct MouseSite {
    const char* name;
    const char* site;     // the covered instructions
    const char* covered;  // what the site check holds them to
    void (*cave)();
    std::uintptr_t* returnVariable;
    float* factor;
};

void PrintTo(const MouseSite& s, std::ostream* out) { *out << s.name; }

const MouseSite kMouseSites[] = {
    // mulss xmm0, [rbx+0x28]; cvttss2si eax, xmm0; movd xmm0, ecx; mov ecx, [rbx+0x24]
    {"X", "F3 0F 59 43 28 F3 0F 2C C0 66 0F 6E C1 8B 4B 24", "<5> F3 0F 2C C0 66 0F 6E C1 8B 4B 24",
     MouseSensitivityXCave, &MouseSensitivityXReturn, &fMouseSensitivityXMulti},
    // mulss xmm0, [rbx+0x2C]; mov [rbx+0x50], edx; cvttss2si eax, xmm0; movd xmm0, ecx
    {"Y", "F3 0F 59 43 2C 89 53 50 F3 0F 2C C0 66 0F 6E C1", "<5> 89 53 50 F3 0F 2C C0 66 0F 6E C1",
     MouseSensitivityYCave, &MouseSensitivityYReturn, &fMouseSensitivityYMulti},
};

struct MouseCase {
    const char* name;
    float value;          // in xmm0 at the site
    float factor;         // the configured multiplier
    std::uint32_t game;   // eax after the game's own code: value * 2, truncated
    std::uint32_t cave;   // eax after the cave: value * factor, truncated
};

void PrintTo(const MouseCase& c, std::ostream* out) { *out << c.name; }

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const MouseCase kMouseCases[] = {
    {"Scaled", 10.0f, 1.25f, 20, 12},                                   // 12.5
    {"NegativeValue", -7.0f, 0.5f, 0xFFFFFFF2, 0xFFFFFFFD},             // -14; -3.5 toward zero: -3
    {"NegativeFactor", 3.0f, -2.0f, 6, 0xFFFFFFFA},                     // -6
    {"FactorOne", -2.75f, 1.0f, 0xFFFFFFFB, 0xFFFFFFFE},                // -5.5: -5; -2
    {"FactorZero", 123.0f, 0.0f, 246, 0},
    {"ProductOutOfRange", 100000.0f, 30000.0f, 200000, 0x80000000},     // 3e9 > 2^31 - 1
    {"FactorNaN", 3.0f, kNaN, 6, 0x80000000},
    {"ValueNaN", kNaN, 1.5f, 0x80000000, 0x80000000},                   // the same as the game's
};

class MouseSensitivityCaves
    : public ::testing::TestWithParam<std::tuple<MouseSite, MouseCase, std::uint64_t>> {};

TEST_P(MouseSensitivityCaves, ScaleByTheConfiguredFactorInPlaceOfTheGames) {
    const auto& [s, c, flags] = GetParam();
    constexpr int kHookLength = 16;
    rig::Machine machine(flags, {Reg::rbx});
    const std::uint32_t value = Bits(c.value);
    machine.SetXmm(0, &value, sizeof value);
    for (const int offset : {0x28, 0x2C}) machine.SetMemory(Reg::rbx, offset, &kGameFactor, 4);
    const std::vector<std::uint8_t> site = rig::Bytes(s.site);
    rig::CodePage game(site);
    std::uint8_t* hook = game.Start();
    const auto resume = reinterpret_cast<std::uintptr_t>(hook) + kHookLength;

    ASSERT_EQ(HookLength(hook, game.Start() + site.size()), kHookLength);
    const rig::Snapshot original = machine.Run(game);
    ASSERT_EQ(original.fault, 0u);
    ASSERT_EQ(original.state.rip, resume);
    ASSERT_EQ(original.state[Reg::rax], c.game);

    *s.factor = c.factor;
    ASSERT_EQ(InstallDetour(hook, reinterpret_cast<const void*>(s.cave), kHookLength,
                            s.returnVariable, s.covered),
              DetourResult::Installed);
    game.Trap(hook + 14, kHookLength - 14);
    const rig::Snapshot detoured = machine.Run(game);
    *s.factor = 0.0f;

    EXPECT_EQ(detoured.fault, 0u);
    EXPECT_EQ(detoured.state.rip, resume);
    EXPECT_EQ(detoured.state.rflags & rig::kFlagMask, flags);
    EXPECT_EQ(detoured.state[Reg::rax], c.cave);
    // Only the integer differs: xmm0 ends as the game leaves it, and no stack slot is touched.
    std::vector<Change> expected;
    if (c.cave != c.game) expected.push_back({"rax", c.cave});
    EXPECT_EQ(machine.Changes(original, detoured), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MouseSensitivityCaves,
    ::testing::Combine(::testing::ValuesIn(kMouseSites), ::testing::ValuesIn(kMouseCases),
                       ::testing::ValuesIn(kFlagPatterns)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
               "_flags" + std::to_string(std::get<2>(info.param));
    });

}  // namespace
