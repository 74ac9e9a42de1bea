// The games draw their 2D overlay for a 16:9 screen. The caves replace its scale factors, the
// MGS 2 radar's size and position and the codec portraits' placement with values that keep it
// in a centred 16:9 area. Motion blur and letterboxing are byte patches of the same group.

#include "fixes/hud.h"

#include <string>

#include "config/geometry.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "base/game.h"
#include "patching/image.h"

extern "C" {
float fHUDScaleX = 0.0f;
float fHUDScaleY = 0.0f;
float fMGS2HUDScaleX = 0.0f;
float fMGS2HUDScaleY = 0.0f;
float fMGS2HUDOffsetY = 0.0f;
std::uintptr_t RadarHeightOffsetTarget = 0;
std::uintptr_t MGS2HUDWidthReturn = 0;
std::uintptr_t RadarWidthReturn = 0;
std::uintptr_t RadarWidthOffsetReturn = 0;
std::uintptr_t RadarHeightOffsetReturn = 0;
std::uintptr_t CodecPortraitsReturn = 0;
std::uintptr_t HUDWidthReturn = 0;
}

namespace {

// MGS 2's HUD transform: a jump over it, then the horizontal factor from xmm7 over the width
// (floats at rdi+0x10 and rdi+0x8); xmm9 and xmm10 already hold the vertical factor and offset.
constexpr const char* kMGS2HUDSignature =
    "E9 ?? ?? ?? ?? F3 0F ?? ?? ?? 0F ?? ?? F3 0F ?? ?? ?? F3 0F ?? ??";
constexpr int kMGS2HUDHookOffset = 5;  // behind the jump, which stays
constexpr int kMGS2HUDHookLength = 17;
// movss xmm0, [rdi+0x10]; movaps xmm2, xmm7; subss xmm0, [rdi+0x8]; divss xmm2, xmm0.
constexpr const char* kMGS2HUDCovered = "F3 0F 10 47 10 0F 28 D7 F3 0F 5C 47 08 F3 0F 5E D0";
const Site kMGS2HUD{kMGS2HUDSignature, {{.offset = kMGS2HUDHookOffset, .covered = kMGS2HUDCovered,
                                         .hookLength = kMGS2HUDHookLength, .cave = MGS2HUDWidthCave,
                                         .returnTo = &MGS2HUDWidthReturn, .part = " Width"}}};

// The radar: its width (ebx) and height (eax) times the scale factors at rsi+0xC and rsi+0x10.
constexpr const char* kRadarSignature =
    "44 ?? ?? 8B ?? 0F ?? ?? ?? 41 ?? ?? 0F ?? ?? ?? 44 ?? ?? ?? ?? ?? ?? 0F ?? ?? ?? 99";
// mov r8d, eax; mov eax, ebx; imul eax, [rsi+0xC]; mov ecx, r8d; imul ecx, [rsi+0x10].
constexpr const char* kRadarWidthCovered = "44 8B C0 8B C3 0F AF 46 0C 41 8B C8 0F AF 4E 10";
// Further on, the rounding of the horizontal position (eax) and of r9d: sar r9d, 8; add eax,
// edx; mov ecx, r9d; sar eax, 9; shr ecx, 31; add r9d, ecx.
constexpr int kRadarWidthOffsetHook = 0x42;
constexpr int kRadarWidthOffsetLength = 18;
constexpr const char* kRadarWidthOffsetCovered = "41 C1 F9 08 03 C2 41 8B C9 C1 F8 09 C1 E9 1F 44 03 C9";
// Then the vertical position's rounding and its store into a game variable: sar edx, 8;
// mov eax, edx; shr eax, 31; add edx, eax; mov [rip+disp32], edx, whose displacement ends the
// covered code.
constexpr int kRadarHeightOffsetHook = 0x88;
constexpr int kRadarHeightOffsetLength = 16;
constexpr const char* kRadarHeightOffsetCovered = "C1 FA 08 8B C2 C1 E8 1F 03 D0 89 15 ?? ?? ?? ??";
const Site kRadar{kRadarSignature,
                  {{.offset = 0, .covered = kRadarWidthCovered, .cave = RadarWidthCave,
                    .returnTo = &RadarWidthReturn, .part = " Width"},
                   {.offset = kRadarWidthOffsetHook, .covered = kRadarWidthOffsetCovered,
                    .hookLength = kRadarWidthOffsetLength, .cave = RadarWidthOffsetCave,
                    .returnTo = &RadarWidthOffsetReturn, .part = " Width Offset"},
                   {.offset = kRadarHeightOffsetHook, .covered = kRadarHeightOffsetCovered,
                    .hookLength = kRadarHeightOffsetLength, .cave = RadarHeightOffsetCave,
                    .returnTo = &RadarHeightOffsetReturn, .part = " Height Offset"}}};

// The codec portraits' horizontal position: addss xmm0, [rax+0x60]; cvttss2si eax, xmm4;
// movss xmm4, [rbx+0x64].
constexpr const char* kCodecSignature =
    "F3 0F ?? ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 0F ?? ??";
constexpr const char* kCodecCovered = "F3 0F 58 40 60 F3 0F 2C C4 F3 0F 10 63 64";
const Site kCodec{kCodecSignature, {{.offset = 0, .covered = kCodecCovered, .cave = CodecPortraitsCave,
                                     .returnTo = &CodecPortraitsReturn}}};

// MGS 3 and MG1/MG2 load their HUD factors into xmm14 and xmm15, then r12d = 512.
constexpr const char* kHUDSignature =
    "0F ?? ?? ?? ?? ?? F3 44 ?? ?? ?? ?? ?? ?? ?? 4C ?? ?? ?? ?? ?? ?? F3 44 ?? ?? ?? ?? ?? ?? ?? "
    "41 ?? 00 02 00 00";
constexpr int kHUDHookOffset = 22;
constexpr int kMGHUDHookLength = 15;
// movss xmm15, [rip+disp32] (the vertical factor); mov r12d, 0x200.
constexpr const char* kHUDCovered = "F3 44 0F 10 3D ?? ?? ?? ?? 41 BC 00 02 00 00";
const Site kMGS3HUD{kHUDSignature,
                    {{.offset = kHUDHookOffset, .covered = kHUDCovered, .cave = HUDWidthCave, .returnTo = &HUDWidthReturn}}};
const Site kMGHUD{kHUDSignature, {{.offset = kHUDHookOffset, .covered = kHUDCovered, .hookLength = kMGHUDHookLength,
                                   .cave = HUDWidthCave, .returnTo = &HUDWidthReturn}}};

// A six-byte instruction beginning F3 48 in the motion blur code sets rbx; xor rbx, rbx and
// three NOPs in its place leave rbx 0, which turns the blur off.
const BytePatch kMotionBlur{
    .signature = "F3 48 ?? ?? ?? ?? 48 ?? ?? ?? 48 ?? ?? ?? F3 0F ?? ?? ?? ?? ?? ?? 0F ?? ??",
    .layout = {{6}}, .offset = 0, .bytes = {0x48, 0x31, 0xDB, 0x90, 0x90, 0x90}};
const Site kMotionBlurSite = kMotionBlur.AsSite();
// cmp r/m32, 1; jne short; mov r32, 1: the 1 at match + 6 turns letterboxing on.
const BytePatch kLetterboxing{
    .signature = "83 ?? 01 75 ?? ?? 01 00 00 00 44 ?? ?? ?? ?? ?? ?? 89 ?? ?? ?? ?? ??",
    .layout = {{3, 2, 5}}, .offset = 6, .bytes = {0x00, 0x00, 0x00, 0x00}, .asValue = true,
    .confirmation = "Disabled letterboxing."};
const Site kLetterboxingSite = kLetterboxing.AsSite();

// MGS 2 and MGS 3 follow [Fix HUD]; MG1/MG2 follows the screen's shape alone, and a screen of
// unknown size has none. MGS 2 searches its transform under "HUD Fix" and hooks it as "HUD Width".
const FixStep kHUDStep{
    .games = {{kExeMGS2, kMGS2, "HUD", {{&kMGS2HUD, " Fix"}}, {kNeedsHUD}},
              {kExeMGS3, kMGS3, "HUD Width", {{&kMGS3HUD}}, {kNeedsHUD}},
              {kExeMG, "MG1/MG2", "HUD Width", {{&kMGHUD}},
               {{.holds = [] { return fNewAspect > fNativeAspect || fNewAspect < fNativeAspect; },
                 .off = kOffSixteenByNine},
                {.holds = [] { return fAspectMultiplier > 0.0f; }, .off = kOffShapeUnknown}},
               "on: MG/MG2's HUD width follows the screen's shape, whatever [Fix HUD] says"}},
    .sections = {"Fix HUD"},
    .conditions = {}};
const FixStep kRadarStep{
    .games = {{kExeMGS2, kMGS2, "Radar", {{&kRadar, " Fix"}}}}, .sections = {"Fix HUD"}, .conditions = {kNeedsHUD}};
const FixStep kCodecStep{.games = {{kExeMGS2, kMGS2, "Codec Portraits", {{&kCodec}}}},
                         .sections = {"Fix HUD"},
                         .conditions = {kNeedsHUD}};
// Searched in full screen too, so that a missing place shows in the log; written only in a window.
const FixStep kMotionBlurStep{.games = {{kExeMGS2, kMGS2, "Motion Blur", {{&kMotionBlurSite}}}},
                              .sections = {"Fix HUD", "Custom Resolution"},
                              .conditions = {kNeedsHUD, KeepsFromWriting(kNeedsWindowed)}};
const FixStep kLetterboxingStep{
    .games = {{kExeMGS2, kMGS2AndMGS3, "Letterboxing", {{&kLetterboxingSite}}},
              {kExeMGS3, kMGS2AndMGS3, "Letterboxing", {{&kLetterboxingSite}}}},
    .sections = {"Fix HUD"},
    .conditions = {kNeedsHUD}};

// The HUD's scale factors for its cave, then its detour: MGS 2's transform takes factors of its
// own.
void HUDWidth() {
    const FoundSite site = FindStepSite(kHUDStep);
    if (!site) return;
    if (site.search->site == &kMGS2HUD) {
        WriteMGS2HUDScales();
    } else {
        WriteHUDScales();
    }
    const SiteCheck& hook = site.search->site->checks.front();
    PlaceDetour(site.LabelOf(hook), site.match, hook);
}

void Radar() {
    const FoundSite site = FindStepSite(kRadarStep);
    if (!site) return;
    PlaceDetour(site.LabelOf(kRadar.checks[0]), site.match, kRadar.checks[0]);
    PlaceDetour(site.LabelOf(kRadar.checks[1]), site.match, kRadar.checks[1]);

    // The covered store's target, taken from its displacement (the covered code's last 4 bytes)
    // before the jump overwrites it. Where the store lies past the image's readable end, its
    // detour is refused.
    const SiteCheck& height = kRadar.checks[2];
    const int displacement = height.offset + height.hookLength - 4;
    if (InImage(site.match + displacement, 4)) {
        RadarHeightOffsetTarget = RipRelativeTarget(site.match, displacement, displacement + 4);
    }
    PlaceDetour(site.LabelOf(height), site.match, height);
}

void MotionBlur() {
    if (const StepGame* game = Runs(kMotionBlurStep)) {
        ApplyBytePatch(StepLabel(*game), kMotionBlur, Writes(kMotionBlurStep));
    }
}

void Letterboxing() {
    if (const StepGame* game = Runs(kLetterboxingStep)) ApplyBytePatch(StepLabel(*game), kLetterboxing);
}

}  // namespace

std::vector<const FixStep*> HUDSteps() {
    return {&kHUDStep, &kRadarStep, &kCodecStep, &kMotionBlurStep, &kLetterboxingStep};
}

void WriteHUDScales() {
    if (bNarrowAspect) {
        fHUDScaleX = 2.0f;
        fHUDScaleY = -2.0f * fAspectMultiplier;
    } else {
        fHUDScaleX = 2.0f / fAspectMultiplier;
        fHUDScaleY = -2.0f;
    }
}

void WriteMGS2HUDScales() {
    if (bNarrowAspect) {
        fMGS2HUDScaleX = 1.0f;
        fMGS2HUDScaleY = -2.0f * fAspectMultiplier;
        fMGS2HUDOffsetY = -1.0f * fAspectMultiplier;
    } else {
        fMGS2HUDScaleX = 1.0f / fAspectMultiplier;
        fMGS2HUDScaleY = -2.0f;
        fMGS2HUDOffsetY = -1.0f;
    }
}

void FixHUD() {
    HUDWidth();
    Radar();
    HookSite(kCodecStep);
    MotionBlur();
    Letterboxing();
}
