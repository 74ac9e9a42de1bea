// The effects, aspect ratio, field of view, HUD, radar and codec portrait caves against the game
// code they cover: the game's own instructions run first, then the same bytes detoured to the
// cave, from the same machine state; the cave may differ from the game only where its table
// says, and resumes where the game would. The values the caves load come from the fix groups'
// own formulas for the screen of each case; the results are checked bit for bit against values
// worked out by hand from those formulas.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/geometry.h"
#include "config/settings.h"
#include "fixes/effects.h"
#include "fixes/hud.h"
#include "fixes/view.h"
#include "patching/detour.h"
#include "rig.h"

namespace {

using rig::Reg;
using Changes = std::map<std::string, std::uint64_t>;  // where -> value after the cave's run

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float Float(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The low lane of an xmm register after a run.
std::uint32_t Lane0(const rig::Snapshot& snapshot, int index) {
    std::uint32_t bits;
    std::memcpy(&bits, snapshot.state.xmm[index], sizeof bits);
    return bits;
}

// An xmm register as a scalar load leaves it: the float in the low lane, the rest zero.
void SetScalar(rig::Machine& machine, int index, std::uint32_t bits) {
    std::uint8_t bytes[16] = {};
    std::memcpy(bytes, &bits, sizeof bits);
    machine.SetXmm(index, bytes, sizeof bytes);
}

void SetMemory32(rig::Machine& machine, Reg reg, std::ptrdiff_t offset, std::uint32_t value) {
    machine.SetMemory(reg, offset, &value, sizeof value);
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 32-bit displacement of an instruction ending at `end` bytes into code of codeSize bytes
// that reaches the game data `at` bytes into the page's data.
std::vector<std::uint8_t> Displacement(std::size_t codeSize, std::size_t end, std::size_t at) {
    const auto value = static_cast<std::int32_t>(rig::CodePage::DataOffset(codeSize) + at - end);
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The screen a case plays: DeriveGeometry's values for it, and the HUD fix as the case has it
// (at 16:9 DeriveGeometry clears it; the effects formula is checked either way).
void UseScreen(int width, int height, bool hudFix = true) {
    ResetConfigForTests();
    bCustomResolution = true;
    iCustomResX = width;
    iCustomResY = height;
    DeriveGeometry();
    bHUDFix = hudFix;
}

struct Site {
    std::vector<std::uint8_t> code;  // from the hook address on
    std::vector<std::uint8_t> data;  // game data the code reaches rip-relative
    int hookLength;
    void (*cave)();
    std::uintptr_t* returnVariable;
    const char* covered;             // the site check's text
    std::size_t resume;              // where both runs must end, from the hook (the exit: code size)
};

struct BothWays {
    rig::Snapshot game, cave;
    Changes changes;
    std::vector<std::uint8_t> gameData, caveData;
};

// Runs the site's game code, installs the detour at its start and runs it again. Everything
// behind the jump is trapped: a cave must never run the NOP fill or the code it replaced.
BothWays RunBothWays(rig::Machine& machine, rig::CodePage& page, const Site& site,
                     std::size_t trapped) {
    BothWays result;
    std::uint8_t* hook = page.Start();
    const auto resume = reinterpret_cast<std::uintptr_t>(hook) + site.resume;
    auto run = [&](rig::Snapshot& snapshot, std::vector<std::uint8_t>& data) {
        if (!site.data.empty()) std::memcpy(page.Data(), site.data.data(), site.data.size());
        snapshot = machine.Run(page);
        if (!site.data.empty()) data.assign(page.Data(), page.Data() + site.data.size());
    };
    run(result.game, result.gameData);
    EXPECT_EQ(result.game.fault, 0u) << "the game's own code faulted";
    EXPECT_EQ(result.game.state.rip, resume);

    EXPECT_EQ(InstallDetour(hook, reinterpret_cast<const void*>(site.cave), site.hookLength,
                            site.returnVariable, site.covered),
              DetourResult::Installed);
    if (site.returnVariable != nullptr) {
        EXPECT_EQ(*site.returnVariable, reinterpret_cast<std::uintptr_t>(hook) + site.hookLength);
    }
    page.Trap(hook + 14, trapped);
    run(result.cave, result.caveData);
    EXPECT_EQ(result.cave.fault, 0u) << "the detoured code faulted at 0x" << std::hex
                                     << result.cave.state.rip;
    EXPECT_EQ(result.cave.state.rip, resume);
    for (const rig::Change& change : machine.Changes(result.game, result.cave)) {
        result.changes[change.where] = change.after;
    }
    return result;
}

// Runs a site whose detour resumes right behind the covered code.
BothWays RunSite(rig::Machine& machine, const Site& site) {
    rig::CodePage page(site.code, site.data);
    return RunBothWays(machine, page, site, site.hookLength - 14);
}

std::uint64_t Lo(std::uint32_t low, std::uint32_t high = 0) {
    return static_cast<std::uint64_t>(high) << 32 | low;
}

// The rig's initial bytes of an xmm register's low half, above its low lane.
std::uint32_t InitialUpper(const rig::Machine& machine, int index) {
    std::uint32_t upper;
    std::memcpy(&upper, machine.Initial().state.xmm[index] + 4, sizeof upper);
    return upper;
}

class WidescreenCaves : public ::testing::Test {
protected:
    void TearDown() override { ResetConfigForTests(); }
};

// --- the HUD values, bit for bit -------------------------------------------------------------

TEST_F(WidescreenCaves, HUDValuesAreTheFormulasResultsBitForBit) {
    struct Case {
        int width, height;
        std::uint32_t scaleX, scaleY, mgs2ScaleX, mgs2ScaleY, mgs2OffsetY;
    } cases[] = {
        // wide, multiplier exactly 1.34375: 2.0 / m = 1.4883721, 1.0 / m = 0.7441861
        {3440, 1440, 0x3FBE82FA, 0xC0000000, 0x3F3E82FA, 0xC0000000, 0xBF800000},
        // narrow, multiplier exactly 0.703125: -2.0 * m = -1.40625, -1.0 * m = -0.703125
        {1280, 1024, 0x40000000, 0xBFB40000, 0x3F800000, 0xBFB40000, 0xBF340000},
        // the Wine desktop, multiplier 0.75
        {1024, 768, 0x40000000, 0xBFC00000, 0x3F800000, 0xBFC00000, 0xBF400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        UseScreen(c.width, c.height);
        WriteHUDScales();
        WriteMGS2HUDScales();
        EXPECT_EQ(Bits(fHUDScaleX), c.scaleX);
        EXPECT_EQ(Bits(fHUDScaleY), c.scaleY);
        EXPECT_EQ(Bits(fMGS2HUDScaleX), c.mgs2ScaleX);
        EXPECT_EQ(Bits(fMGS2HUDScaleY), c.mgs2ScaleY);
        EXPECT_EQ(Bits(fMGS2HUDOffsetY), c.mgs2OffsetY);
    }
}

// --- effects ---------------------------------------------------------------------------------

// The game's constants in these cases: X 1.1 and Y 0.6, chosen so that another order of the
// operations gives other bits (1.1 * (3440 / 1280) rounds to 0x403D3333, 0.6 * (1024 / 720) to
// 0x3F5A740F).
constexpr std::uint32_t kGameX = 0x3F8CCCCD;  // 1.1
constexpr std::uint32_t kGameY = 0x3F19999A;  // 0.6

struct EffectsCase {
    const char* name;
    int width, height;
    bool hudFix;
    std::uint32_t scaleX, scaleY;  // fEffectsScaleX, fEffectsScaleY, by hand
};

const EffectsCase kEffectsCases[] = {
    // q = 1280 / 1280 and 720 / 720: the game's own constants
    {"1280x720", 1280, 720, false, kGameX, kGameY},
    {"1280x720_HUD", 1280, 720, true, kGameX, kGameY},
    // q = 1280 / 2560 = 0.5 and 720 / 1440 = 0.5: twice the constants
    {"3440x1440_HUD", 3440, 1440, true, 0x400CCCCD, 0x3F99999A},
    // q = 1280 / 3440 = 0.37209302 (0x3EBE82FA): 1.1 / q = 2.9562502
    {"3440x1440", 3440, 1440, false, 0x403D3334, 0x3F99999A},
    // narrow with the HUD fix: X follows the HUD width 1280, Y the width: q = 1280 / 1280
    {"1280x1024_HUD", 1280, 1024, true, kGameX, kGameY},
    // narrow without: Y over q = 720 / 1024 = 0.703125
    {"1280x1024", 1280, 1024, false, kGameX, 0x3F5A740E},
};

TEST_F(WidescreenCaves, EffectsValuesFollowTheScreenAndTheHUDFix) {
    for (const EffectsCase& c : kEffectsCases) {
        SCOPED_TRACE(c.name);
        UseScreen(c.width, c.height, c.hudFix);
        EXPECT_EQ(Bits(EffectsScaleX(Float(kGameX))), c.scaleX);
        EXPECT_EQ(Bits(EffectsScaleY(Float(kGameY))), c.scaleY);
    }
}

// The game divides its X constant (xmm1, as its load left it) by eax, 4 here, as a float.
TEST_F(WidescreenCaves, EffectsScaleXLoadsTheScaledConstantBeforeTheDivision) {
    for (const EffectsCase& c : kEffectsCases) {
        SCOPED_TRACE(c.name);
        UseScreen(c.width, c.height, c.hudFix);
        fEffectsScaleX = EffectsScaleX(Float(kGameX));
        // mov rcx, [rbp-0x60]; movd xmm0, eax; cvtdq2ps xmm0, xmm0; divss xmm1, xmm0
        const Site site{rig::Bytes("48 8B 4D A0 66 0F 6E C0 0F 5B C0 F3 0F 5E C8"), {}, 15,
                        EffectsScaleXCave, &EffectsScaleXReturn,
                        "48 8B 4D A0 66 0F 6E C0 0F 5B C0 F3 0F 5E C8", 15};
        rig::Machine machine(rig::kCF | rig::kZF, {Reg::rbp});
        machine.Set(Reg::rax, 0xA1A2A3A400000004ull);
        SetScalar(machine, 1, kGameX);
        const BothWays run = RunSite(machine, site);
        EXPECT_EQ(Lane0(run.game, 1), kGameX - 0x01000000u) << "the game's own 1.1 / 4";
        Changes expected;
        if (c.scaleX != kGameX) expected["xmm1.lo"] = Lo(c.scaleX - 0x01000000u);  // scale / 4
        EXPECT_EQ(run.changes, expected);
    }
}

// The earlier division of the same constant, doubled: xmm0 holds the integer 4 there.
TEST_F(WidescreenCaves, EffectsScaleX2LoadsTheScaledConstantBeforeTheDivision) {
    for (const EffectsCase& c : kEffectsCases) {
        SCOPED_TRACE(c.name);
        UseScreen(c.width, c.height, c.hudFix);
        fEffectsScaleX = EffectsScaleX(Float(kGameX));
        // cvtdq2ps xmm0, xmm0; divss xmm1, xmm0; movd xmm0, [rbp-0x4]; addss xmm1, xmm1
        const Site site{rig::Bytes("0F 5B C0 F3 0F 5E C8 66 0F 6E 45 FC F3 0F 58 C9"), {}, 16,
                        EffectsScaleX2Cave, &EffectsScaleX2Return,
                        "0F 5B C0 F3 0F 5E C8 66 0F 6E 45 FC F3 0F 58 C9", 16};
        rig::Machine machine(rig::kPF | rig::kSF | rig::kDF, {Reg::rbp});
        SetScalar(machine, 0, 4);
        SetScalar(machine, 1, kGameX);
        const BothWays run = RunSite(machine, site);
        Changes expected;
        if (c.scaleX != kGameX) expected["xmm1.lo"] = Lo(c.scaleX - 0x00800000u);  // 2 * (scale / 4)
        EXPECT_EQ(run.changes, expected);
    }
}

// The game loads its Y constant rip-relative; the cave loads the scaled one in its place.
TEST_F(WidescreenCaves, EffectsScaleYReplacesTheLoadOfTheGameConstant) {
    for (const EffectsCase& c : kEffectsCases) {
        SCOPED_TRACE(c.name);
        UseScreen(c.width, c.height, c.hudFix);
        fEffectsScaleY = EffectsScaleY(Float(kGameY));
        // movss xmm1, [rip+Y]; mov [rsp+0x4F8], rbx
        const std::vector<std::uint8_t> code = rig::Bytes("F3 0F 10 0D") + Displacement(16, 8, 0) +
                                               rig::Bytes("48 89 9C 24 F8 04 00 00");
        std::vector<std::uint8_t> data(4);
        std::memcpy(data.data(), &kGameY, 4);
        const Site site{code, data, 16, EffectsScaleYCave, &EffectsScaleYReturn,
                        "F3 0F 10 0D ?? ?? ?? ?? 48 89 9C 24 F8 04 00 00", 16};
        rig::Machine machine(rig::kFlagMask, {});
        const BothWays run = RunSite(machine, site);
        EXPECT_EQ(machine.Changes(machine.Initial(), run.game).size(), 3u)
            << "the game's run changes xmm1 (both halves) and the stack slot";
        Changes expected;
        if (c.scaleY != kGameY) expected["xmm1.lo"] = Lo(c.scaleY);
        EXPECT_EQ(run.changes, expected);
    }
}

// --- aspect ratio --------------------------------------------------------------------------

// The routine takes the camera object in rax, or rcx's when the game's test found rax null
// (ZF), and returns its float at +0x14, or a constant of its own when that float is 0.
constexpr std::uint32_t kOwnValue = 0x3FE38E39;  // 16:9, the routine's constant

struct AspectCase {
    const char* name;
    int width, height;
    bool raxNull;          // the game's test set ZF: rcx's object
    std::uint32_t value;   // the object's float
    std::uint64_t flags;   // at the hook
    std::uint32_t result;  // value / fAspectMultiplier, by hand
};

const AspectCase kAspectCases[] = {
    {"wide", 3440, 1440, false, 0x402C0000, rig::kCF | rig::kSF | rig::kOF, 0x40000000},  // 2.6875 / 1.34375
    {"wide_rcx", 3440, 1440, true, 0x402C0000, rig::kZF | rig::kPF | rig::kAF, 0x40000000},
    {"narrow", 1280, 1024, false, 0x402C0000, 0, 0x40749F4A},  // 2.6875 / 0.703125
    {"narrow_rcx", 1280, 1024, true, 0x402C0000, rig::kZF, 0x40749F4A},
    // A zero value comes back as zero: the caves compare it with nothing.
    {"zero", 3440, 1440, true, 0, rig::kZF | rig::kDF, 0},
};

std::vector<Reg> AspectPointers(const AspectCase& c) {
    return c.raxNull ? std::vector<Reg>{Reg::rcx} : std::vector<Reg>{Reg::rax, Reg::rcx};
}

void SetUpAspect(rig::Machine& machine, const AspectCase& c, const rig::CodePage& page) {
    if (c.raxNull) machine.Set(Reg::rax, 0);
    const std::uint32_t other = 0x40400000;  // 3.0 in the object the flags do not pick
    SetMemory32(machine, Reg::rcx, 0x14, c.raxNull ? c.value : other);
    if (!c.raxNull) SetMemory32(machine, Reg::rax, 0x14, c.value);
    // The caller's return address on the stack: the routine ends in a return to the exit.
    const auto exit = reinterpret_cast<std::uintptr_t>(page.Exit());
    machine.SetMemory(Reg::rsp, 0, &exit, sizeof exit);
}

// The game's flags after its routine: ucomiss value, 0 (ZF for a zero value); DF kept.
std::uint64_t UcomissFlags(const AspectCase& c) {
    return (c.value == 0 ? rig::kZF : 0) | (c.flags & rig::kDF);
}

void CheckAspect(const AspectCase& c, const BothWays& run, const rig::Machine& machine,
                 const Changes& registerChanges) {
    // Both return to the caller with the caller's stack.
    EXPECT_EQ(run.cave.state[Reg::rsp], machine.Initial().state[Reg::rsp] + 8);
    EXPECT_EQ(run.game.state[Reg::rsp], machine.Initial().state[Reg::rsp] + 8);
    Changes expected = registerChanges;
    // The cave skips the comparison: the caller sees the flags of before the routine.
    if (UcomissFlags(c) != c.flags) expected["rflags"] = c.flags;
    EXPECT_EQ(run.changes, expected);
}

// The two games' aspect routines: the code from the hook on, whose value the cave returns.
struct AspectRoutine {
    const char* name;
    const char* head;           // up to the rip-relative load of the game's own constant
    std::size_t loadEnd;        // where that load ends
    const char* tail;           // behind it, to the end of the routine
    void (*cave)();
    std::uintptr_t* returnVariable;
    const char* covered;
    bool resultInXmm1Too;       // the cave leaves the divided value in xmm1 as well
};

const AspectRoutine kAspectRoutines[] = {
    // xorps xmm0, xmm0; cmove rax, rcx; movss xmm1, [rax+0x14]; ucomiss xmm1, xmm0;
    // jp +11; jne +9; movss xmm0, [rip+own]; ret; then movaps xmm0, xmm1; ret
    {"MG and MGS 3", "0F 57 C0 48 0F 44 C1 F3 0F 10 48 14 0F 2E C8 7A 0B 75 09 F3 0F 10 05", 27,
     "C3 0F 28 C1 C3", AspectRatioCave, &AspectRatioReturn,
     "0F 57 C0 48 0F 44 C1 F3 0F 10 48 14 <3>", true},
    // xorps xmm1, xmm1; cmove rax, rcx; movss xmm0, [rax+0x14]; ucomiss xmm0, xmm1;
    // jne +9; movss xmm0, [rip+own]; ret; then ret
    {"MGS 2", "0F 57 C9 48 0F 44 C1 F3 0F 10 40 14 0F 2E C1 75 09 F3 0F 10 05", 25, "C3 C3",
     MGS2AspectRatioCave, &MGS2AspectRatioReturn, "0F 57 C9 48 0F 44 C1 F3 0F 10 40 14 <3>", false},
};

TEST_F(WidescreenCaves, AspectRatioCavesReturnTheValueOverTheMultiplierToTheCaller) {
    for (const AspectRoutine& routine : kAspectRoutines) {
        const std::vector<std::uint8_t> head = rig::Bytes(routine.head);
        const std::vector<std::uint8_t> tail = rig::Bytes(routine.tail);
        const std::size_t size = head.size() + 4 + tail.size();
        const std::vector<std::uint8_t> code = head + Displacement(size, routine.loadEnd, 0) + tail;
        std::vector<std::uint8_t> data(4);
        std::memcpy(data.data(), &kOwnValue, 4);
        const Site site{code, data, 15, routine.cave, routine.returnVariable, routine.covered, size};
        for (const AspectCase& c : kAspectCases) {
            SCOPED_TRACE(std::string(routine.name) + " " + c.name);
            UseScreen(c.width, c.height);
            rig::CodePage page(site.code, site.data);
            rig::Machine machine(c.flags, AspectPointers(c));
            SetUpAspect(machine, c, page);
            const BothWays run = RunBothWays(machine, page, site, code.size() - 14);
            // The game: xmm0 = its constant for a zero value, else the value.
            const std::uint32_t gameResult = c.value == 0 ? kOwnValue : c.value;
            ASSERT_EQ(Lane0(run.game, 0), gameResult);
            Changes changes;
            if (c.result != gameResult) changes["xmm0.lo"] = Lo(c.result);
            if (routine.resultInXmm1Too && c.result != c.value) changes["xmm1.lo"] = Lo(c.result);
            CheckAspect(c, run, machine, changes);
        }
    }
}

// --- field of view -------------------------------------------------------------------------

constexpr std::uint32_t kGameFOV = 0x3F4CCCCD;  // 0.8
constexpr std::uint32_t kNarrowFOV = 0x3F100000;  // 0.8 * 0.703125 = 0.5625

TEST_F(WidescreenCaves, FOVStoresTheFieldOfViewNarrowedByTheMultiplier) {
    UseScreen(1280, 1024);
    // movss [rcx+0x338], xmm2; movaps [rsp+0x50], xmm15
    const Site site{rig::Bytes("F3 0F 11 91 38 03 00 00 44 0F 29 7C 24 50"), {}, 14, FOVCave,
                    &FOVReturn, "F3 0F 11 91 38 03 00 00 44 0F 29 7C 24 50", 14};
    for (const std::uint64_t flags : {std::uint64_t{0}, rig::kFlagMask}) {
        rig::Machine machine(flags, {Reg::rcx});
        machine.SetXmm(2, &kGameFOV, 4);
        const BothWays run = RunSite(machine, site);
        const Changes game = [&] {
            Changes changes;
            for (const auto& change : machine.Changes(machine.Initial(), run.game)) {
                changes[change.where] = change.after;
            }
            return changes;
        }();
        ASSERT_EQ(game.count("[rcx+0x338]"), 1u);
        ASSERT_EQ(game.count("[rsp+0x50]"), 1u);
        const std::uint64_t slot = game.at("[rcx+0x338]");
        EXPECT_EQ(run.changes, (Changes{{"xmm2.lo", Lo(kNarrowFOV, InitialUpper(machine, 2))},
                                        {"[rcx+0x338]", (slot & ~0xFFFFFFFFull) | kNarrowFOV}}));
    }
}

TEST_F(WidescreenCaves, MGS2FOVStoresTheFieldOfViewNarrowedByTheMultiplier) {
    UseScreen(1280, 1024);
    // movaps [rax-0x68], xmm11; movss [rcx+0x300], xmm2; movaps [rax-0x78], xmm12
    const char* covered = "44 0F 29 58 98 F3 0F 11 91 00 03 00 00 44 0F 29 60 88";
    const Site site{rig::Bytes(covered), {}, 18, MGS2FOVCave, &MGS2FOVReturn, covered, 18};
    for (const std::uint64_t flags : {std::uint64_t{0}, rig::kFlagMask}) {
        // rax is the frame pointer the game took at its entry, 8 past a 16-byte boundary.
        rig::Machine machine(flags, {Reg::rcx, Reg::rdx});
        machine.Set(Reg::rax, machine.Initial().state[Reg::rdx] + 8);
        machine.SetXmm(2, &kGameFOV, 4);
        const BothWays run = RunSite(machine, site);
        EXPECT_EQ(machine.Changes(machine.Initial(), run.game).size(), 5u)
            << "two 16-byte saves and the store";
        const std::uint64_t slot = [&] {
            for (const auto& change : machine.Changes(machine.Initial(), run.game)) {
                if (change.where == "[rcx+0x300]") return change.after;
            }
            return std::uint64_t{0};
        }();
        EXPECT_EQ(run.changes, (Changes{{"xmm2.lo", Lo(kNarrowFOV, InitialUpper(machine, 2))},
                                        {"[rcx+0x300]", (slot & ~0xFFFFFFFFull) | kNarrowFOV}}));
    }
}

// --- HUD -----------------------------------------------------------------------------------

struct Screen {
    const char* name;
    int width, height;
};
const Screen kScreens[] = {{"3440x1440", 3440, 1440}, {"1280x1024", 1280, 1024}};

// MGS 2: xmm7 holds the game's horizontal factor 1.0, xmm9 and xmm10 its vertical factor -2.0
// and offset -1.0 as their loads left them; the HUD spans 128 ... 640, 512 wide.
TEST_F(WidescreenCaves, MGS2HUDWidthLoadsTheFactorsForTheCentredArea) {
    struct Case {
        Screen screen;
        Changes expected;
    } cases[] = {
        // 0.7441861 / 512 in xmm2; the vertical values stay the game's
        {kScreens[0], {{"xmm2.lo", Lo(0x3ABE82FA)}}},
        // xmm2 stays 1.0 / 512; vertical factor -1.40625 and offset -0.703125
        {kScreens[1], {{"xmm9.lo", Lo(0xBFB40000)}, {"xmm10.lo", Lo(0xBF340000)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.name);
        UseScreen(c.screen.width, c.screen.height);
        WriteMGS2HUDScales();
        // movss xmm0, [rdi+0x10]; movaps xmm2, xmm7; subss xmm0, [rdi+0x8]; divss xmm2, xmm0
        const char* covered = "F3 0F 10 47 10 0F 28 D7 F3 0F 5C 47 08 F3 0F 5E D0";
        const Site site{rig::Bytes(covered), {}, 17, MGS2HUDWidthCave, &MGS2HUDWidthReturn,
                        covered, 17};
        rig::Machine machine(rig::kZF | rig::kCF, {Reg::rdi});
        SetMemory32(machine, Reg::rdi, 0x10, 0x44200000);  // 640.0
        SetMemory32(machine, Reg::rdi, 0x8, 0x43000000);   // 128.0
        SetScalar(machine, 7, 0x3F800000);
        SetScalar(machine, 9, 0xC0000000);
        SetScalar(machine, 10, 0xBF800000);
        const BothWays run = RunSite(machine, site);
        EXPECT_EQ(Lane0(run.game, 2), 0x3B000000u) << "the game's 1.0 / 512";
        EXPECT_EQ(run.changes, c.expected);
    }
}

// The radar's width 1024 (ebx) and height 576 (eax) times its scale factors 256 and 512.
TEST_F(WidescreenCaves, RadarWidthTakesTheAreaWidthAndOnNarrowScreensItsHeight) {
    struct Case {
        Screen screen;
        Changes expected;
    } cases[] = {
        // ebx = 2560: eax = 2560 * 256
        {kScreens[0], {{"rbx", 2560}, {"rax", 2560 * 256}}},
        // ebx = 1280 and eax = 720: eax = 1280 * 256, r8 = 720, ecx = 720 * 512
        {kScreens[1], {{"rbx", 1280}, {"rax", 1280 * 256}, {"r8", 720}, {"rcx", 720 * 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.name);
        UseScreen(c.screen.width, c.screen.height);
        // mov r8d, eax; mov eax, ebx; imul eax, [rsi+0xC]; mov ecx, r8d; imul ecx, [rsi+0x10]
        const char* covered = "44 8B C0 8B C3 0F AF 46 0C 41 8B C8 0F AF 4E 10";
        const Site site{rig::Bytes(covered), {}, 16, RadarWidthCave, &RadarWidthReturn, covered, 16};
        for (const std::uint64_t flags : {std::uint64_t{0}, rig::kFlagMask}) {
            rig::Machine machine(flags, {Reg::rsi});
            machine.Set(Reg::rax, 576);
            machine.Set(Reg::rbx, 1024);
            SetMemory32(machine, Reg::rsi, 0xC, 256);
            SetMemory32(machine, Reg::rsi, 0x10, 512);
            const BothWays run = RunSite(machine, site);
            EXPECT_EQ(run.game.state[Reg::rax], 1024u * 256);
            EXPECT_EQ(run.game.state[Reg::rcx], 576u * 512);
            // The last covered imul defines only CF and OF; the cave's comparison may show in
            // the others, which no game code can rely on.
            constexpr std::uint64_t kDefined = rig::kCF | rig::kOF | rig::kDF;
            EXPECT_EQ(run.cave.state.rflags & kDefined, run.game.state.rflags & kDefined);
            Changes changes = run.changes;
            changes.erase("rflags");
            EXPECT_EQ(changes, c.expected);
        }
    }
}

// The game rounds its horizontal position 0x50000 >> 9 = 640 and r9d 0x5A000 >> 8 = 1440.
TEST_F(WidescreenCaves, RadarWidthOffsetAddsTheAreaLeftEdgeToThePosition) {
    struct Case {
        Screen screen;
        Changes expected;
    } cases[] = {
        // eax = 640 + 440, ecx = 440; the flags of that addition: none set (0x438)
        {kScreens[0], {{"rax", 1080}, {"rcx", 440}, {"rflags", 0}}},
        // the offset 0 leaves the values; the flags are those of 640 + 0 (the game's of 1440 + 0
        // have PF)
        {kScreens[1], {{"rflags", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.name);
        UseScreen(c.screen.width, c.screen.height);
        // sar r9d, 8; add eax, edx; mov ecx, r9d; sar eax, 9; shr ecx, 31; add r9d, ecx
        const char* covered = "41 C1 F9 08 03 C2 41 8B C9 C1 F8 09 C1 E9 1F 44 03 C9";
        const Site site{rig::Bytes(covered), {}, 18, RadarWidthOffsetCave, &RadarWidthOffsetReturn,
                        covered, 18};
        rig::Machine machine(rig::kCF | rig::kZF | rig::kSF, {});
        machine.Set(Reg::rax, 0x50000);
        machine.Set(Reg::rdx, 0);
        machine.Set(Reg::r9, 0x5A000);
        const BothWays run = RunSite(machine, site);
        EXPECT_EQ(run.game.state[Reg::rax], 640u);
        EXPECT_EQ(run.game.state[Reg::r9], 1440u);
        EXPECT_EQ(run.game.state.rflags & rig::kFlagMask, rig::kPF);
        EXPECT_EQ(run.changes, c.expected);
    }
}

// The game rounds its vertical position 0x2D000 >> 8 = 720 and stores it in a game variable.
TEST_F(WidescreenCaves, RadarHeightOffsetStoresThePositionMovedByTheAreaTopEdge) {
    struct Case {
        Screen screen;
        std::uint32_t stored;
        Changes expected;
    } cases[] = {
        // xor eax, eax leaves ZF and PF where the game's 720 + 0 left none
        {kScreens[0], 720, {{"rflags", rig::kZF | rig::kPF}}},
        {kScreens[1], 720 + 152, {{"rdx", 720 + 152}, {"rflags", rig::kZF | rig::kPF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.name);
        UseScreen(c.screen.width, c.screen.height);
        // sar edx, 8; mov eax, edx; shr eax, 31; add edx, eax; mov [rip+position], edx
        const std::vector<std::uint8_t> code =
            rig::Bytes("C1 FA 08 8B C2 C1 E8 1F 03 D0 89 15") + Displacement(16, 16, 8);
        const std::vector<std::uint8_t> data(16, 0x5C);  // the game variable at data + 8
        const Site site{code, data, 16, RadarHeightOffsetCave, &RadarHeightOffsetReturn,
                        "C1 FA 08 8B C2 C1 E8 1F 03 D0 89 15 ?? ?? ?? ??", 16};
        rig::CodePage page(site.code, site.data);
        // What the fix takes from the store's displacement.
        RadarHeightOffsetTarget = reinterpret_cast<std::uintptr_t>(page.Data() + 8);
        rig::Machine machine(rig::kCF | rig::kSF | rig::kOF, {});
        machine.Set(Reg::rdx, 0x2D000);
        const BothWays run = RunBothWays(machine, page, site, 2);
        EXPECT_EQ(run.game.state[Reg::rdx], 720u);
        std::uint32_t gameStored, caveStored;
        std::memcpy(&gameStored, run.gameData.data() + 8, 4);
        std::memcpy(&caveStored, run.caveData.data() + 8, 4);
        EXPECT_EQ(gameStored, 720u);
        EXPECT_EQ(caveStored, c.stored);
        // Nothing else of the data is touched.
        EXPECT_EQ(std::vector<std::uint8_t>(run.caveData.begin(), run.caveData.begin() + 8),
                  std::vector<std::uint8_t>(8, 0x5C));
        EXPECT_EQ(run.changes, c.expected);
    }
}

// The portraits' position xmm0 = 100 plus the float 20 at rax+0x60; xmm4 = 300, xmm5 = 50,
// and the float 7 at rbx+0x64.
TEST_F(WidescreenCaves, CodecPortraitsScalePositionOrWidthByTheScreenShape) {
    struct Case {
        Screen screen;
        std::uint64_t cmpFlags;  // cmp byte bNarrowAspect, 1
        Changes expected;
    } cases[] = {
        // 100 / 1.34375 + 300 / 1.34375 = 297.6744 in place of 120; xmm15 comes back as it
        // was, and only the 16 free bytes below the game's rsp hold its copy.
        {kScreens[0], rig::kCF | rig::kPF | rig::kAF | rig::kSF,
         {{"xmm0.lo", 0x4394D653}, {"[rsp-0x10]", 0x4433221141100000}, {"[rsp-0x8]", 0xCCBBAA9988776655}}},
        // xmm5 = 50 / 0.703125 = 71.11111; the position stays 120
        {kScreens[1], rig::kZF | rig::kPF, {{"xmm5.lo", 0x428E38E4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.name);
        UseScreen(c.screen.width, c.screen.height);
        // addss xmm0, [rax+0x60]; cvttss2si eax, xmm4; movss xmm4, [rbx+0x64]
        const char* covered = "F3 0F 58 40 60 F3 0F 2C C4 F3 0F 10 63 64";
        const Site site{rig::Bytes(covered), {}, 14, CodecPortraitsCave, &CodecPortraitsReturn,
                        covered, 14};
        for (const std::uint64_t flags : {std::uint64_t{0}, rig::kFlagMask}) {
            rig::Machine machine(flags, {Reg::rax, Reg::rbx});
            SetScalar(machine, 0, 0x42C80000);
            SetScalar(machine, 4, 0x43960000);
            SetScalar(machine, 5, 0x42480000);
            SetMemory32(machine, Reg::rax, 0x60, 0x41A00000);
            SetMemory32(machine, Reg::rbx, 0x64, 0x40E00000);
            // xmm15: 9.0 and more in its upper lanes, as a caller of the game's code may leave it.
            const std::uint8_t spare[16] = {0x00, 0x00, 0x10, 0x41, 0x11, 0x22, 0x33, 0x44,
                                            0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
            machine.SetXmm(15, spare, sizeof spare);
            const BothWays run = RunSite(machine, site);
            EXPECT_EQ(run.game.state[Reg::rax], 300u);
            EXPECT_EQ(Lane0(run.game, 0), 0x42F00000u) << "the game's 120.0";
            EXPECT_EQ(std::memcmp(run.cave.state.xmm[15], spare, sizeof spare), 0) << "xmm15 kept";
            Changes expected = c.expected;
            const std::uint64_t cmpFlags = c.cmpFlags | (flags & rig::kDF);
            if (cmpFlags != (flags & rig::kFlagMask)) expected["rflags"] = cmpFlags;
            EXPECT_EQ(run.changes, expected);
        }
    }
}

// MGS 3 and MG1/MG2: the game loaded 2.0 into xmm14 before the hook and loads -2.0 into xmm15.
TEST_F(WidescreenCaves, HUDWidthLoadsTheFactorsOverTheGames) {
    struct Case {
        Screen screen;
        Changes expected;
    } cases[] = {
        {kScreens[0], {{"xmm14.lo", Lo(0x3FBE82FA)}}},  // 2.0 / 1.34375
        {kScreens[1], {{"xmm15.lo", Lo(0xBFB40000)}}},  // -2.0 * 0.703125
        {{"1024x768", 1024, 768}, {{"xmm15.lo", Lo(0xBFC00000)}}},  // -2.0 * 0.75
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.name);
        UseScreen(c.screen.width, c.screen.height);
        WriteHUDScales();
        // movss xmm15, [rip+factor]; mov r12d, 0x200
        const std::vector<std::uint8_t> code =
            rig::Bytes("F3 44 0F 10 3D") + Displacement(15, 9, 0) + rig::Bytes("41 BC 00 02 00 00");
        const std::vector<std::uint8_t> data = {0x00, 0x00, 0x00, 0xC0};  // -2.0
        const Site site{code, data, 15, HUDWidthCave, &HUDWidthReturn,
                        "F3 44 0F 10 3D ?? ?? ?? ?? 41 BC 00 02 00 00", 15};
        rig::Machine machine(rig::kAF | rig::kOF, {});
        SetScalar(machine, 14, 0x40000000);
        const BothWays run = RunSite(machine, site);
        EXPECT_EQ(run.game.state[Reg::r12] & 0xFFFFFFFF, 0x200u);
        EXPECT_EQ(Lane0(run.game, 15), 0xC0000000u) << "the game's -2.0";
        EXPECT_EQ(run.changes, c.expected);
    }
}

}  // namespace
