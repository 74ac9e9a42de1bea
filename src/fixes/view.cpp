// The games take the 3D picture's aspect ratio from a float of a camera object, made for 16:9;
// the caves divide it by the screen's factor to 16:9. On screens narrower than 16:9 the field
// of view the games store shrinks by the same factor.

#include "fixes/view.h"

#include <string>

#include "config/geometry.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "base/game.h"

extern "C" {
std::uintptr_t AspectRatioReturn = 0;
std::uintptr_t MGS2AspectRatioReturn = 0;
std::uintptr_t FOVReturn = 0;
std::uintptr_t MGS2FOVReturn = 0;
}

namespace {

// A small routine that ends in its own return: xmm0 = 0; the object (rcx's when the game's test
// before it set ZF); its float at +0x14, compared with 0; two jumps; a constant load; ret.
constexpr const char* kAspectSignature =
    "0F ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 7A ?? 75 ?? F3 0F ?? ?? ?? ?? ?? ?? C3";
// xorps xmm0, xmm0; cmove rax, rcx; movss xmm1, [rax+0x14]; and the 3-byte comparison.
constexpr const char* kAspectCovered = "0F 57 C0 48 0F 44 C1 F3 0F 10 48 14 <3>";
const Site kAspect{kAspectSignature,
                   {{.offset = 0, .covered = kAspectCovered, .cave = AspectRatioCave, .returnTo = &AspectRatioReturn}}};
// MGS 2's has one jump after the comparison and the value in xmm0.
constexpr const char* kMGS2AspectSignature =
    "0F ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? 75 ?? F3 0F ?? ?? ?? ?? ?? ?? C3";
// xorps xmm1, xmm1; cmove rax, rcx; movss xmm0, [rax+0x14]; and the 3-byte comparison.
constexpr const char* kMGS2AspectCovered = "0F 57 C9 48 0F 44 C1 F3 0F 10 40 14 <3>";
const Site kMGS2Aspect{kMGS2AspectSignature, {{.offset = 0, .covered = kMGS2AspectCovered,
                                               .cave = MGS2AspectRatioCave, .returnTo = &MGS2AspectRatioReturn}}};

// MGS 3 stores the field of view from xmm2 into its camera at +0x338.
constexpr const char* kFOVSignature =
    "F3 0F ?? ?? ?? ?? ?? ?? 44 ?? ?? ?? ?? ?? E8 ?? ?? ?? ?? F3 ?? ?? ?? ?? E8 ?? ?? ?? ??";
// movss [rcx+0x338], xmm2; movaps [rsp+0x50], xmm15.
constexpr const char* kFOVCovered = "F3 0F 11 91 38 03 00 00 44 0F 29 7C 24 50";
const Site kFOV{kFOVSignature, {{.offset = 0, .covered = kFOVCovered, .cave = FOVCave, .returnTo = &FOVReturn}}};
// MGS 2 stores it at +0x300, between two register saves.
constexpr const char* kMGS2FOVSignature =
    "44 ?? ?? ?? ?? F3 0F ?? ?? ?? ?? ?? ?? 44 ?? ?? ?? ?? 48 ?? ?? 48 ?? ?? ?? ?? 00 00";
// movaps [rax-0x68], xmm11; movss [rcx+0x300], xmm2; movaps [rax-0x78], xmm12.
constexpr const char* kMGS2FOVCovered = "44 0F 29 58 98 F3 0F 11 91 00 03 00 00 44 0F 29 60 88";
constexpr int kMGS2FOVHookLength = 18;
const Site kMGS2FOV{kMGS2FOVSignature, {{.offset = 0, .covered = kMGS2FOVCovered, .hookLength = kMGS2FOVHookLength,
                                         .cave = MGS2FOVCave, .returnTo = &MGS2FOVReturn}}};

// On a 16:9 screen DeriveGeometry turns the aspect fix off: there is nothing to correct.
const FixStep kAspectRatioStep{
    .games = {{kExeMGS2, kMGS2, "Aspect Ratio", {{&kMGS2Aspect}}},
              {kExeMGS3, kMGAndMGS3, "Aspect Ratio", {{&kAspect}}},
              {kExeMG, kMGAndMGS3, "Aspect Ratio", {{&kAspect}}}},
    .sections = {"Fix Aspect Ratio"},
    .conditions = {Needs(bAspectFix, FlagSource::SettingsAndScreen)}};

// Only on screens narrower than 16:9; wider ones keep the game's field of view.
const FixStep kFOVStep{
    .games = {{kExeMGS2, kMGS2, "FOV", {{&kMGS2FOV}}}, {kExeMGS3, kMGS3, "FOV", {{&kFOV}}}},
    .sections = {"Fix FOV"},
    .conditions = {{.holds = [] { return bNarrowAspect; }, .off = "off: acts only on screens narrower than 16:9"},
                   Needs(bFOVFix)}};

}  // namespace

std::vector<const FixStep*> ViewSteps() { return {&kAspectRatioStep, &kFOVStep}; }

void FixAspectAndFOV() {
    HookSite(kAspectRatioStep);
    HookSite(kFOVStep);
}
