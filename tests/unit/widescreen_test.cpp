// The widescreen groups on sites planted in this program's own image (the search covers the whole
// image of the main module, data included): what they log, the values they write and the bytes
// they leave, for the paths the game images of the end-to-end tests do not take.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/geometry.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/effects.h"
#include "fixes/hud.h"
#include "base/game.h"
#include "base/log.h"

namespace {

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// MGS 2's effect code around the match M of its signature, with the two constants in front:
// X at +0, Y at +4, the code from +8. Each movss xmm1, [rip+disp] reaches its constant. This
// pristine copy must not match the signature itself: its first byte at M is 00, not 48.
constexpr int kM = 59;
const std::uint8_t kEffectsSite[] = {
    0xCD, 0xCC, 0x8C, 0x3F,                          // +0: 1.1, the X constant
    0x9A, 0x99, 0x19, 0x3F,                          // +4: 0.6, the Y constant
    0xF3, 0x0F, 0x10, 0x0D, 0xF0, 0xFF, 0xFF, 0xFF,  // M - 51: movss xmm1, [rip-16] (X)
    0x0F, 0x5B, 0xC0,                                // M - 43: cvtdq2ps xmm0, xmm0
    0xF3, 0x0F, 0x5E, 0xC8,                          // divss xmm1, xmm0
    0x66, 0x0F, 0x6E, 0x45, 0xFC,                    // movd xmm0, [rbp-0x4]
    0xF3, 0x0F, 0x58, 0xC9,                          // addss xmm1, xmm1
    0xF3, 0x0F, 0x11, 0x0F,                          // M - 27: movss [rdi], xmm1
    0x0F, 0x5B, 0xC0,                                // cvtdq2ps xmm0, xmm0
    0xF3, 0x0F, 0x11, 0x47, 0x04,                    // movss [rdi+4], xmm0
    0x8B, 0x45, 0xF4,                                // mov eax, [rbp-0xC]
    0x8B, 0xC8,                                      // mov ecx, eax
    0x33, 0xD2,                                      // xor edx, edx
    0xF3, 0x0F, 0x10, 0x0D, 0xC5, 0xFF, 0xFF, 0xFF,  // M - 8: movss xmm1, [rip-59] (X)
    0x00, 0x8B, 0x4D, 0xA0,                          // M: mov rcx, [rbp-0x60] (48 8B 4D A0)
    0x66, 0x0F, 0x6E, 0xC0,                          // movd xmm0, eax
    0x0F, 0x5B, 0xC0,                                // cvtdq2ps xmm0, xmm0
    0xF3, 0x0F, 0x5E, 0xC8,                          // divss xmm1, xmm0
    0xF3, 0x0F, 0x11, 0x09,                          // M + 15: movss [rcx], xmm1
    0xF3, 0x0F, 0x11, 0x89, 0x04, 0x01, 0x00, 0x00,  // movss [rcx+0x104], xmm1
    0x8B, 0x45, 0xF0,                                // M + 27: mov eax, [rbp-0x10]
    0x03, 0xC0,                                      // add eax, eax
    0x66, 0x0F, 0x6E, 0xC0,                          // movd xmm0, eax
    0xF3, 0x0F, 0x10, 0x0D, 0x9D, 0xFF, 0xFF, 0xFF,  // M + 36: movss xmm1, [rip-99] (Y)
    0x48, 0x89, 0x9C, 0x24, 0xF8, 0x04, 0x00, 0x00,  // mov [rsp+0x4F8], rbx
    0xC3,
};
std::uint8_t gEffectsSite[sizeof kEffectsSite];

std::string Hex(const void* p) { return fmt::sprintf("0x%llx", AddressOf(p)); }

std::vector<std::uint8_t> At(int offset, int count) {
    return {gEffectsSite + offset, gEffectsSite + offset + count};
}

class WidescreenGroups : public ::testing::Test {
protected:
    void SetUp() override {
        std::memcpy(gEffectsSite, kEffectsSite, sizeof kEffectsSite);
        gEffectsSite[kM] = 0x48;
        ResetConfigForTests();
        fEffectsScaleX = fEffectsScaleY = 0.0f;
        fHUDScaleX = fHUDScaleY = 0.0f;
    }
    void TearDown() override {
        // The planted site is no longer a match once its jumps are in; put it out of reach.
        std::memset(gEffectsSite, 0, sizeof gEffectsSite);
        ResetConfigForTests();
        ExeName.clear();
    }

    // MGS 2 with a custom resolution of 3440 x 1440 and the HUD fix.
    void UltrawideMGS2() {
        ExeName = kExeMGS2;
        bCustomResolution = true;
        bHUDFix = true;
        iCustomResX = 3440;
        iCustomResY = 1440;
        DeriveGeometry();
    }

    std::uint8_t* M() { return gEffectsSite + kM; }
    std::vector<std::uint8_t> Before(int offset, int count) const {
        std::vector<std::uint8_t> bytes(kEffectsSite + offset, kEffectsSite + offset + count);
        if (offset <= kM && kM < offset + count) bytes[kM - offset] = 0x48;
        return bytes;
    }
};

TEST_F(WidescreenGroups, ScaleEffectsReadsBothConstantsAndHooksThreeSites) {
    UltrawideMGS2();
    vlog::Capture capture;
    ScaleEffects();
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
        "MGS 2: Scale Effects X: Hook length is 15 bytes",
        "MGS 2: Scale Effects X: Hook address is " + Hex(M()),
        "MGS 2: Scale Effects X 2: Hook length is 16 bytes",
        "MGS 2: Scale Effects X 2: Hook address is " + Hex(M() - 43),
        "MGS 2: Scale Effects Y: Hook length is 16 bytes",
        "MGS 2: Scale Effects Y: Hook address is " + Hex(M() + 36),
    }));
    // q = 1280 / 2560 and 720 / 1440: twice 1.1 and 0.6.
    EXPECT_EQ(Bits(fEffectsScaleX), 0x400CCCCDu);
    EXPECT_EQ(Bits(fEffectsScaleY), 0x3F99999Au);
    for (int hook : {kM, kM - 43, kM + 36}) {
        EXPECT_EQ(At(hook, 2), (std::vector<std::uint8_t>{0xFF, 0x25})) << "jump at " << hook - kM;
    }
    EXPECT_EQ(EffectsScaleYReturn, AddressOf(M() + 36 + 16));
}

// Where the X site is not the load of the X constant and the code the cave covers, the
// displacement in front of the match could point anywhere: neither X cave goes in, and their
// value stays unwritten.
TEST_F(WidescreenGroups, ScaleEffectsRefusesBothXSitesWithoutTheLoadOfTheXConstant) {
    const struct {
        const char* name;
        int offset;
        std::uint8_t byte;
    } cases[] = {
        {"movss xmm0, [rip+disp] before the match", kM - 8 + 3, 0x05},
        {"mov rcx, [rbp-0x58] at the match", kM + 3, 0xA8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        UltrawideMGS2();
        gEffectsSite[c.offset] = c.byte;
        vlog::Capture capture;
        ScaleEffects();
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
            "MGS 2: Scale Effects X: Unexpected code at " + Hex(M()) + ", not hooked.",
            "MGS 2: Scale Effects X 2: Unexpected code at " + Hex(M() - 43) + ", not hooked.",
            "MGS 2: Scale Effects Y: Hook length is 16 bytes",
            "MGS 2: Scale Effects Y: Hook address is " + Hex(M() + 36),
        }));
        EXPECT_EQ(fEffectsScaleX, 0.0f);
        EXPECT_EQ(At(kM - 43, 16), Before(kM - 43, 16));
        EXPECT_EQ(At(kM + 4, 11), Before(kM + 4, 11));
    }
}

// The Y site's own check refuses a site without the load, and its constant is not read.
TEST_F(WidescreenGroups, ScaleEffectsRefusesTheYSiteWithoutTheLoadOfTheYConstant) {
    UltrawideMGS2();
    gEffectsSite[kM + 36 + 2] = 0x11;  // movss [rip+disp], xmm1: a store
    vlog::Capture capture;
    ScaleEffects();
    ASSERT_EQ(capture.Messages().size(), 5u);
    EXPECT_EQ(capture.Messages()[4],
              "MGS 2: Scale Effects Y: Unexpected code at " + Hex(M() + 36) + ", not hooked.");
    EXPECT_EQ(fEffectsScaleY, 0.0f);
    EXPECT_EQ(At(kM + 36 + 8, 8), Before(kM + 36 + 8, 8));
}

// Only when the desktop's size could not be had is there no screen size; there is then nothing
// to scale to and the group stays silent.
TEST_F(WidescreenGroups, WithoutAScreenSizeNeitherEffectsNorTheMGHUDAct) {
    const auto desktop = QueryDesktopSize;
    QueryDesktopSize = [](int&, int&) { return false; };
    DeriveGeometry();
    QueryDesktopSize = desktop;
    bCustomResolution = true;
    vlog::Capture capture;
    ExeName = kExeMGS2;
    ScaleEffects();
    ExeName = kExeMG;
    FixHUD();
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
    EXPECT_EQ(At(kM, 15), Before(kM, 15));
}

// The MG1/MG2 HUD values are written only once its signature was found.
TEST_F(WidescreenGroups, MGHUDWidthWritesItsValuesOnlyWhenItsSignatureIsFound) {
    ExeName = kExeMG;
    iCustomResX = 1024;
    iCustomResY = 768;
    DeriveGeometry();
    vlog::Capture capture;
    FixHUD();
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"MG1/MG2: HUD Width: Pattern scan failed."});
    EXPECT_EQ(fHUDScaleX, 0.0f);
    EXPECT_EQ(fHUDScaleY, 0.0f);
}

}  // namespace
