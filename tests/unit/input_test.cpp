// The input group's decisions that the game images show only at one layout: how far the
// background-input jump may reach, which first instruction the vertical mouse site may have, and
// which texture sizes are refused. The sites are planted in this program's writable data (the
// search covers the whole image of the main module), each built afresh for every case.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/input.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/pattern_scan.h"
#include "patching/scanner.h"

namespace {

std::string Hex(const void* p) { return fmt::sprintf("0x%llx", AddressOf(p)); }

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

void Put(std::uint8_t* at, const std::vector<std::uint8_t>& bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
}

class InputFixes : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfigForTests();
        ExeName = kExeMGS3;
    }
    void TearDown() override {
        ResetConfigForTests();
        ExeName.clear();
    }
};

// --- background input ----------------------------------------------------------------------

// The window-state code, with SetFullscreenEnd placed at a chosen distance from ShowWindowCall.
std::uint8_t gWindowState[512];
constexpr int kIsWindowedCheck = 16;
constexpr int kShowWindowCall = 200;

const std::vector<std::uint8_t> kWindowedTest = Bytes({
    0x83, 0xBF, 0x80, 0x02, 0x00, 0x00, 0x00,  // cmp dword [rdi+0x280], 0
    0x0F, 0x85, 0x10, 0x00, 0x00, 0x00,        // jne rel32
});
const std::vector<std::uint8_t> kShowWindow = Bytes({
    0x8B, 0xD5,                                // mov edx, ebp
    0xFF, 0x15, 0x00, 0x10, 0x00, 0x00,        // call qword [rip+disp32]
    0x48, 0x8B, 0x8F, 0xB0, 0x02, 0x00, 0x00,  // mov rcx, qword [rdi+0x2B0]
});
const std::vector<std::uint8_t> kFullscreenEnd = Bytes({0x39, 0xAF, 0x48, 0x09, 0x00, 0x00});

struct ReachCase {
    int fullscreenEnd;  // offset in gWindowState
    bool patched;
    const char* distance;  // as the log shows it
};

TEST_F(InputFixes, BackgroundInputJumpsOnlyWhereTheShortJumpLandsOnSetFullscreenEnd) {
    const ReachCase cases[] = {
        {kShowWindowCall + 15, true, "b"},    // right behind the three instructions
        {kShowWindowCall + 131, true, "7f"},  // the farthest a short jump reaches
        {kShowWindowCall + 132, false, ""},   // 0x80 would jump back 128 bytes
        {kShowWindowCall + 300, false, ""},   // 0x128: the low byte 0x28 would land short of it
        {kIsWindowedCheck - 10, false, ""},   // before ShowWindowCall
    };
    const std::string label = "MG/MG2 | MGS 2 | MGS 3: Disable Background Input: ";
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.fullscreenEnd);
        std::memset(gWindowState, 0xCC, sizeof gWindowState);
        Put(gWindowState + kIsWindowedCheck, kWindowedTest);
        Put(gWindowState + kShowWindowCall, kShowWindow);
        std::uint8_t* end = gWindowState + c.fullscreenEnd;
        Put(end, kFullscreenEnd);
        bWindowedMode = true;
        bDisableBackgroundInput = true;

        vlog::Capture capture;
        FixInputAndRendering();

        std::vector<std::string> expected = {
            label + "IsWindowedCheck at " + Hex(gWindowState + kIsWindowedCheck),
            label + "ShowWindowCall at " + Hex(gWindowState + kShowWindowCall),
            label + "SetFullscreenEnd at " + Hex(end)};
        std::vector<std::uint8_t> check = kWindowedTest;
        std::vector<std::uint8_t> show = kShowWindow;
        if (c.patched) {
            expected.push_back(label + "ShowWindowCall jmp skipping " + c.distance + " bytes");
            std::fill(check.begin() + 7, check.end(), 0x90);
            show[2] = 0xEB;
            show[3] = static_cast<std::uint8_t>(std::stoi(c.distance, nullptr, 16));
        } else {
            expected.push_back(label + "Unexpected code at " + Hex(end) + ", not patched.");
        }
        EXPECT_EQ(capture.Messages(), expected);
        EXPECT_EQ(std::vector<std::uint8_t>(gWindowState + kIsWindowedCheck,
                                            gWindowState + kIsWindowedCheck + check.size()), check);
        EXPECT_EQ(std::vector<std::uint8_t>(gWindowState + kShowWindowCall,
                                            gWindowState + kShowWindowCall + show.size()), show);
        if (c.patched) {  // the jump ends at ShowWindowCall + 4 and lands on SetFullscreenEnd
            EXPECT_EQ(gWindowState + kShowWindowCall + 4 + gWindowState[kShowWindowCall + 3], end);
        }
    }
    std::memset(gWindowState, 0xCC, sizeof gWindowState);
}

// --- mouse sensitivity ---------------------------------------------------------------------

std::uint8_t gMouse[128];

// mulss xmm0, [rbx+0x28]; cvttss2si eax, xmm0; movd xmm0, ecx; mov ecx, [rbx+0x24]
const std::vector<std::uint8_t> kHorizontal = Bytes({0xF3, 0x0F, 0x59, 0x43, 0x28, 0xF3, 0x0F, 0x2C,
                                                     0xC0, 0x66, 0x0F, 0x6E, 0xC1, 0x8B, 0x4B, 0x24});
// mov [rbx+0x50], edx; cvttss2si eax, xmm0; movd xmm0, ecx
const std::vector<std::uint8_t> kVerticalBehindFirst =
    Bytes({0x89, 0x53, 0x50, 0xF3, 0x0F, 0x2C, 0xC0, 0x66, 0x0F, 0x6E, 0xC1});

struct FirstInstruction {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool hooked;  // the measured length ends right behind movd xmm0, ecx
};

TEST_F(InputFixes, VerticalMouseSiteTakesAnyFirstInstructionThatKeepsTheHookOnTheCoveredCode) {
    const FirstInstruction cases[] = {
        {"mov eax, ecx", Bytes({0x8B, 0xC1}), false},  // 13 bytes: the hook would take the next one
        {"lea eax, [rax+1]", Bytes({0x8D, 0x40, 0x01}), true},
        {"mulss xmm0, xmm1", Bytes({0xF3, 0x0F, 0x59, 0xC1}), true},
        {"mulss xmm0, [rbx+0x2C]", Bytes({0xF3, 0x0F, 0x59, 0x43, 0x2C}), true},
        {"mulss xmm0, [rsp+8]", Bytes({0xF3, 0x0F, 0x59, 0x44, 0x24, 0x08}), true},
        {"lea rax, [rax+0x100]", Bytes({0x48, 0x8D, 0x80, 0x00, 0x01, 0x00, 0x00}), false},  // 14: ends early
    };
    bMouseSensitivity = true;
    fMouseSensitivityXMulti = 1.0f;
    fMouseSensitivityYMulti = 1.0f;
    for (const FirstInstruction& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(gMouse, 0x90, sizeof gMouse);
        Put(gMouse, kHorizontal);
        Put(gMouse + 51, c.bytes);
        Put(gMouse + 51 + c.bytes.size(), kVerticalBehindFirst);
        ASSERT_EQ(PatternScan(GameImage, "F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 8B ?? ??"), gMouse);

        vlog::Capture capture;
        FixInputAndRendering();

        const std::vector<std::string> horizontal = {
            "MGS 3: Mouse Sensitivity X: Hook length is 16 bytes",
            "MGS 3: Mouse Sensitivity X: Hook address is " + Hex(gMouse)};
        std::vector<std::string> expected = horizontal;
        const int length = static_cast<int>(c.bytes.size()) + 11;
        if (c.hooked) {
            expected.push_back(fmt::sprintf("MGS 3: Mouse Sensitivity Y: Hook length is %d bytes", length));
            expected.push_back("MGS 3: Mouse Sensitivity Y: Hook address is " + Hex(gMouse + 51));
        } else {
            expected.push_back("MGS 3: Mouse Sensitivity Y: Unexpected code at " + Hex(gMouse + 51) + ", not hooked.");
        }
        EXPECT_EQ(capture.Messages(), expected);
        EXPECT_EQ(gMouse[51] == 0xFF && gMouse[52] == 0x25, c.hooked);
        if (c.hooked) {
            EXPECT_EQ(MouseSensitivityYReturn, reinterpret_cast<std::uintptr_t>(gMouse + 51 + length));
        } else {
            EXPECT_EQ(std::memcmp(gMouse + 51, c.bytes.data(), c.bytes.size()), 0);
        }
    }
    std::memset(gMouse, 0x90, sizeof gMouse);
}

// Factors that would stop an axis (0, what a missing key leaves) or throw it (NaN and the
// infinities make cvttss2si return 0x80000000) leave that axis as the game has it.
TEST_F(InputFixes, MouseAxisWithAFactorThatWouldBreakItIsNotHooked) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y;
        const char* xShown;  // as the refusal prints the factor; null: the axis is hooked
        const char* yShown;
        bool oddVertical = false;  // the vertical site's first instruction is one the hook cannot cover
    };
    const Case cases[] = {
        {kNaN, 2.0f, "nan", nullptr},
        {-1.5f, kInf, nullptr, "inf"},
        {-kInf, 0.0f, "-inf", "0.00"},
        {0.0f, -1.5f, "0.00", nullptr},
        {2.0f, -1.5f, nullptr, nullptr},
        // Refused before its site is looked at: the refusal, not "Unexpected code".
        {2.0f, 0.0f, nullptr, "0.00", true},
    };
    const std::vector<std::uint8_t> first = Bytes({0xF3, 0x0F, 0x59, 0x43, 0x2C});  // mulss xmm0, [rbx+0x2C]
    const std::vector<std::uint8_t> odd = Bytes({0x8B, 0xC1});                      // mov eax, ecx
    bMouseSensitivity = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::sprintf("%f x %f", c.x, c.y));
        std::memset(gMouse, 0x90, sizeof gMouse);
        Put(gMouse, kHorizontal);
        const std::vector<std::uint8_t>& vertical = c.oddVertical ? odd : first;
        Put(gMouse + 51, vertical);
        Put(gMouse + 51 + vertical.size(), kVerticalBehindFirst);
        std::vector<std::uint8_t> before(gMouse, gMouse + sizeof gMouse);
        fMouseSensitivityXMulti = c.x;
        fMouseSensitivityYMulti = c.y;
        MouseSensitivityXReturn = 0;
        MouseSensitivityYReturn = 0;

        vlog::Capture capture;
        FixInputAndRendering();

        std::vector<std::string> expected;
        if (c.xShown != nullptr) {
            expected.push_back(std::string("MGS 3: Mouse Sensitivity X: Multiplier ") + c.xShown +
                               " would break the axis, not hooked.");
        } else {
            expected.push_back("MGS 3: Mouse Sensitivity X: Hook length is 16 bytes");
            expected.push_back("MGS 3: Mouse Sensitivity X: Hook address is " + Hex(gMouse));
        }
        if (c.yShown != nullptr) {
            expected.push_back(std::string("MGS 3: Mouse Sensitivity Y: Multiplier ") + c.yShown +
                               " would break the axis, not hooked.");
        } else {
            expected.push_back("MGS 3: Mouse Sensitivity Y: Hook length is 16 bytes");
            expected.push_back("MGS 3: Mouse Sensitivity Y: Hook address is " + Hex(gMouse + 51));
        }
        EXPECT_EQ(capture.Messages(), expected);

        // A refused axis: its bytes and its return variable as they were.
        const struct {
            const char* xy;
            const char* shown;
            int at;
            std::uintptr_t returnTo;
        } axes[] = {{"X", c.xShown, 0, MouseSensitivityXReturn}, {"Y", c.yShown, 51, MouseSensitivityYReturn}};
        for (const auto& axis : axes) {
            SCOPED_TRACE(axis.xy);
            const std::vector<std::uint8_t> site(gMouse + axis.at, gMouse + axis.at + 16);
            const std::vector<std::uint8_t> original(before.begin() + axis.at, before.begin() + axis.at + 16);
            if (axis.shown != nullptr) {
                EXPECT_EQ(site, original);
                EXPECT_EQ(axis.returnTo, 0u);
            } else {
                EXPECT_EQ(site[0], 0xFF);
                EXPECT_EQ(site[1], 0x25);
                EXPECT_EQ(axis.returnTo, reinterpret_cast<std::uintptr_t>(gMouse + axis.at + 16));
            }
        }
    }
    std::memset(gMouse, 0x90, sizeof gMouse);
}

// --- texture buffer size ---------------------------------------------------------------------

std::uint8_t gTextures[10][16];

// jne short; mov ecx, 0x01000000; call qword [rip+disp32] (the place of the second form:
// mov eax, 0x01000000 behind the jne)
void PlantTexturePlaces() {
    for (int n = 0; n < 10; ++n) {
        std::memset(gTextures[n], 0x90, sizeof gTextures[n]);
        Put(gTextures[n], Bytes({0x75, 0x08, n == 9 ? 0xB8 : 0xB9, 0x00, 0x00, 0x00, 0x01,
                                 0xFF, 0x15, 0x00, 0x10, 0x00, 0x00}));
    }
}

std::uint32_t Immediate(int n) {
    std::uint32_t value;
    std::memcpy(&value, gTextures[n] + 3, sizeof value);
    return value;
}

TEST_F(InputFixes, TextureSizesThatDoNotFitTheImmediateAreRefusedWhole) {
    struct Case {
        int megabytes;
        std::vector<std::string> lines;
    };
    const std::string label = "MG/MG2 | MGS 3: Texture Buffer Size: ";
    const Case cases[] = {
        {16, {}},
        {-1, {}},
        {4096, {label + "4096 MB is too large (at most 4095), not patched."}},
        // 4097 MB would wrap to 1 MB
        {4097, {label + "4097 MB is too large (at most 4095), not patched."}},
        {INT_MAX, {label + "2147483647 MB is too large (at most 4095), not patched."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabytes);
        PlantTexturePlaces();
        iTextureBufferSizeMB = c.megabytes;
        vlog::Capture capture;
        FixInputAndRendering();
        EXPECT_EQ(capture.Messages(), c.lines);
        for (int n = 0; n < 10; ++n) EXPECT_EQ(Immediate(n), 0x01000000u) << "#" << n;
    }

    // The largest size that fits: 0xFFF00000, shown as a negative number.
    PlantTexturePlaces();
    iTextureBufferSizeMB = 4095;
    ExeName = kExeMG;
    vlog::Capture capture;
    FixInputAndRendering();
    ASSERT_EQ(capture.Messages().size(), 20u);
    EXPECT_EQ(capture.Messages()[1], label + "#0 (" + Hex(gTextures[0]) + ") new buffer size: -1048576");
    EXPECT_EQ(capture.Messages()[19], label + "#9 (" + Hex(gTextures[9]) + ") new buffer size: -1048576");
    for (int n = 0; n < 10; ++n) EXPECT_EQ(Immediate(n), 0xFFF00000u) << "#" << n;
    PlantTexturePlaces();
}

}  // namespace
