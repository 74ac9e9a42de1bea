// Custom resolution, framebuffer, window mode and borderless window, in this order. The first
// three apply to all three games when the custom resolution is on; borderless runs on its own.

#include "fixes/display.h"

#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "base/game.h"
#include "base/log.h"

extern "C" {
std::uintptr_t MGS2BorderlessReturn = 0;
std::uintptr_t BorderlessReturn = 0;
}

namespace {

// The games set up their render size from four 7-byte stores of the constants 1280, 720, 1280,
// 720; the immediates lie at match + 3, + 10, + 17 and + 24.
constexpr const char* kResolutionSignature =
    "C7 45 ?? 00 05 00 00 C7 ?? ?? D0 02 00 00 C7 ?? ?? 00 05 00 00 C7 ?? ?? D0 02 00 00";
const CodeLayout kResolutionLayout{{7, 7, 7, 7}};
const Site kResolution{kResolutionSignature, {{0, kResolutionLayout}}};

// A 3-byte load, a 4-byte REX.W instruction, add eax, edx and a 3-byte store at match + 9. The
// game has two such places, one for each pass; dropping the store keeps its framebuffer at the
// render size.
const BytePatch kFramebuffer{.signature = "8B ?? ?? 48 ?? ?? ?? 03 C2 89 ?? ??", .layout = {{3, 4, 2, 3}},
                             .offset = 9, .bytes = {0x90, 0x90, 0x90}, .everyPlace = true, .places = 2};
const Site kFramebufferSite = kFramebuffer.AsSite();

// A 6-byte conditional jump, then a 2-byte instruction that loads the full-screen flag 01 (at
// match + 7) ahead of a 3-byte REX.W instruction and the call that sets up the display mode.
const BytePatch kWindowMode{.signature = "0F 84 ?? ?? ?? ?? ?? 01 48 ?? ?? E8 ?? ?? ?? ??",
                            .layout = {{6, 2, 3, 5}}, .offset = 7, .bytes = {0x00}};
const Site kWindowModeSite = kWindowMode.AsSite();

// MGS 2 loads the window style into r9d, the fourth argument of its window creation, in the
// third instruction; the cave re-runs the three covered instructions and then sets the style.
constexpr const char* kMGS2BorderlessSignature =
    "41 ?? ?? ?? 48 ?? ?? ?? 44 ?? ?? ?? ?? 00 00 4C ?? ?? ?? ?? 48 ?? ?? ?? ?? 4C ?? ?? ?? ??";
constexpr const char* kMGS2BorderlessCovered =
    "41 8B 4D 08 48 8B 45 98 44 8B 8D B0 00 00 00";  // mov ecx,[r13+8]; mov rax,[rbp-0x68]; mov r9d,[rbp+0xB0]
const Site kMGS2Borderless{kMGS2BorderlessSignature,
                           {{.offset = 0, .covered = kMGS2BorderlessCovered, .cave = MGS2BorderlessCave,
                             .returnTo = &MGS2BorderlessReturn}}};

// MG/MG2 and MGS 3 fill two stack arguments right before the style goes into r9d; the cave
// re-runs the three covered instructions and sets the style.
constexpr const char* kBorderlessSignature =
    "48 ?? ?? ?? ?? 00 00 4C ?? ?? ?? ?? 48 ?? ?? ?? ?? 44 ?? ?? ?? ??";
constexpr const char* kBorderlessCovered =
    "48 8B 85 C8 00 00 00 4C 89 64 24 48 48 89 44 24 40";  // mov rax,[rbp+0xC8]; mov [rsp+0x48],r12; mov [rsp+0x40],rax
const Site kBorderless{kBorderlessSignature, {{.offset = 0, .covered = kBorderlessCovered, .cave = BorderlessCave,
                                               .returnTo = &BorderlessReturn}}};

const FixStep kCustomResolutionStep{.games = AllThreeGames("Custom Resolution", {{&kResolution}}),
                                    .sections = {"Custom Resolution"},
                                    .conditions = {kNeedsCustomResolution}};
// Two passes of one signature: the first pass's NOPs break its match, so the second search finds
// the other place.
const FixStep kFramebuffer1Step{.games = AllThreeGames("Framebuffer 1", {{&kFramebufferSite}}),
                                .sections = {"Custom Resolution", "Framebuffer Fix"},
                                .conditions = {kNeedsCustomResolution, Needs(bFramebufferFix)}};
const FixStep kFramebuffer2Step{.games = AllThreeGames("Framebuffer 2", {{&kFramebufferSite}}),
                                .sections = {"Custom Resolution", "Framebuffer Fix"},
                                .conditions = {kNeedsCustomResolution, Needs(bFramebufferFix)}};
const FixStep kWindowModeStep{.games = AllThreeGames("Window Mode", {{&kWindowModeSite}}),
                              .sections = {"Custom Resolution"},
                              .conditions = {kNeedsCustomResolution, kNeedsWindowed}};
const FixStep kBorderlessStep{
    .games = {{kExeMGS2, kMGS2, "Borderless", {{&kMGS2Borderless}}},
              {kExeMGS3, kMGAndMGS3, "Borderless", {{&kBorderless}}},
              {kExeMG, kMGAndMGS3, "Borderless", {{&kBorderless}}}},
    .sections = {"Custom Resolution"},
    .conditions = {Needs(bBorderlessMode)}};

void CustomResolution() {
    const StepGame* game = Runs(kCustomResolutionStep);
    if (game == nullptr) return;
    const std::string label = StepLabel(*game);
    std::uint8_t* match = FindSignature(label, kResolution);
    if (match == nullptr || !CheckLayout(label, match, kResolutionLayout, match + 3)) return;

    // Only reachable when the desktop size could not be had: a size of 0 would break the game.
    // Like any refusal, its line stands where the address line would.
    if (iCustomResX <= 0 || iCustomResY <= 0) {
        FixFailure(label, Outcome::Declined, match + 3,
                   fmt::sprintf("No usable resolution (%dx%d), not patched.", iCustomResX, iCustomResY));
        return;
    }
    FixLog(label, fmt::sprintf("Address is 0x%llx", AddressOf(match + 3)));
    const auto width = static_cast<std::uint32_t>(iCustomResX);
    const auto height = static_cast<std::uint32_t>(iCustomResY);
    if (WriteValue(label, match + 3, width) && WriteValue(label, match + 10, height) &&
        WriteValue(label, match + 17, width) && WriteValue(label, match + 24, height)) {
        FixLog(label, fmt::sprintf("New Custom Resolution = %dx%d", iCustomResX, iCustomResY));
    }
}

// A refused first place stays as it is, so the second pass meets it again.
void Framebuffer() {
    for (const FixStep* pass : {&kFramebuffer1Step, &kFramebuffer2Step}) {
        if (const StepGame* game = Runs(*pass)) ApplyBytePatch(StepLabel(*game), kFramebuffer);
    }
}

// The game then loads 0 where it loaded 1 ahead of the call: a window, not full screen.
void WindowMode() {
    if (const StepGame* game = Runs(kWindowModeStep)) ApplyBytePatch(StepLabel(*game), kWindowMode);
}

}  // namespace

std::vector<const FixStep*> DisplaySteps() {
    return {&kCustomResolutionStep, &kFramebuffer1Step, &kFramebuffer2Step, &kWindowModeStep,
            &kBorderlessStep};
}

void FixResolutionAndWindow() {
    CustomResolution();
    Framebuffer();
    WindowMode();
    HookSite(kBorderlessStep);  // the window becomes WS_POPUP | WS_VISIBLE (0x90000000)
}
