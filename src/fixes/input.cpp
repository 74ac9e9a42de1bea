// Mouse cursor, background input, anisotropic filtering, mouse sensitivity and texture buffer
// size, in this order. Each step decides by itself whether it acts; none stops the others.

#include "fixes/input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/image.h"
#include "patching/scanner.h"

extern "C" {
std::uintptr_t gpRenderBackend = 0;
std::uintptr_t AnisotropicFilteringReturn = 0;
std::uintptr_t MouseSensitivityXReturn = 0;
std::uintptr_t MouseSensitivityYReturn = 0;
}

namespace {

// A conditional short jump skips putting up the cursor; mov edx, imm32 (the cursor id), a
// 6-byte call beginning FF and a 3-byte REX.W instruction follow. As an unconditional jump to
// the same target it always skips.
const BytePatch kMouseCursor{.signature = "?? ?? BA ?? ?? 00 00 FF ?? ?? ?? ?? ?? 48 ?? ??",
                             .layout = {{2, 5, 6, 3}, {{0, 0x70, 0x7F}}}, .offset = 0, .bytes = {0xEB}};
const Site kMouseCursorSite = kMouseCursor.AsSite();

// cmp dword [rdi+0x280], 0, the windowed-mode test, then a 6-byte conditional near jump.
constexpr const char* kIsWindowedCheck = "83 BF 80 02 00 00 00 0F";
const CodeLayout kIsWindowedCheckLayout{{7, 6}, {{7, 0x0F, 0x0F}, {8, 0x80, 0x8F}}};
// mov edx, ebp; call qword [rip+disp32], the window-show call; mov rcx, qword [rdi+0x2B0].
constexpr const char* kShowWindowCall = "8B D5 FF 15 ?? ?? ?? ?? 48 8B 8F B0 02 00 00";
const CodeLayout kShowWindowCallLayout{{2, 6, 7}};
// cmp dword [rdi+0x948], ebp: where the fullscreen set-up ends.
constexpr const char* kSetFullscreenEnd = "39 AF 48 09 00 00";
const CodeLayout kSetFullscreenEndLayout{{6}};
const Site kIsWindowedCheckSite{kIsWindowedCheck, {{0, kIsWindowedCheckLayout}}};
const Site kShowWindowCallSite{kShowWindowCall, {{0, kShowWindowCallLayout}}};
const Site kSetFullscreenEndSite{kSetFullscreenEnd, {{0, kSetFullscreenEndLayout}}};

// mov rax, qword [rip+disp32] loads the game's render-backend pointer; cmp dword
// [rcx+rax+0x438], r9d compares a sampler description's filter with the one the game uses.
// The detour covers both.
constexpr const char* kSamplerStateSignature = "48 8B 05 ?? ?? ?? ?? 44 39 8C 01 38 04 00 00";
constexpr const char* kSamplerStateCovered = "48 8B 05 ?? ?? ?? ?? 44 39 8C 01 38 04 00 00";
const Site kSamplerState{kSamplerStateSignature, {{.offset = 0, .covered = kSamplerStateCovered,
                                                   .cave = AnisotropicFilteringCave,
                                                   .returnTo = &AnisotropicFilteringReturn}}};

// The horizontal value is scaled by the game (a 5-byte instruction beginning F3 0F, which the
// cave replaces), then cvttss2si eax, xmm0; movd xmm0, ecx; mov ecx, dword [rbx+0x24].
constexpr const char* kMouseSignature = "F3 0F ?? ?? ?? F3 0F ?? ?? 66 0F ?? ?? 8B ?? ??";
constexpr const char* kMouseXCovered = "<5> F3 0F 2C C0 66 0F 6E C1 8B 4B 24";
// The vertical value, 51 bytes further, outside the signature: the game's own scaling, whose
// length only the decoder knows, then mov dword [rbx+0x50], edx; cvttss2si eax, xmm0;
// movd xmm0, ecx.
constexpr int kMouseYOffset = 51;
constexpr const char* kMouseYCovered = "<*> 89 53 50 F3 0F 2C C0 66 0F 6E C1";
const Site kMouse{kMouseSignature,
                  {{.offset = 0, .covered = kMouseXCovered, .cave = MouseSensitivityXCave,
                    .returnTo = &MouseSensitivityXReturn, .part = " X"},
                   {.offset = kMouseYOffset, .covered = kMouseYCovered, .cave = MouseSensitivityYCave,
                    .returnTo = &MouseSensitivityYReturn, .part = " Y"}}};

// jne short, then mov ecx, 0x01000000 ahead of the allocation call (nine places), or mov eax,
// 0x01000000 (one place): the 16 MB immediate lies at match + 3.
constexpr const char* kTextureSignature = "75 ?? B9 00 00 00 01 FF";
constexpr const char* kLastTextureSignature = "75 ?? B8 00 00 00 01";
const CodeLayout kTextureLayout{{2, 5}};
constexpr int kTextureImmediate = 3;
constexpr int kTexturePlaces = 9;  // of the first form; the last place is number 9
// A size above kLargestTextureBufferMB (input.h) does not fit the immediate: the step keeps the
// game's own size there.
const Site kTexture{
    .signature = kTextureSignature, .checks = {{0, kTextureLayout}}, .everyPlace = true, .places = kTexturePlaces};
const Site kLastTexture{.signature = kLastTextureSignature, .checks = {{0, kTextureLayout}}, .everyPlace = true};

// Searched in full screen too, so that a missing cursor place shows in the log.
const FixStep kMouseCursorStep{.games = AllThreeGames("Mouse Cursor", {{&kMouseCursorSite}}),
                               .sections = {"Disable Mouse Cursor", "Custom Resolution"},
                               .conditions = {Needs(bDisableCursor), KeepsFromWriting(kNeedsWindowed)}};
// Three searches, whose lines all carry the step's label.
const FixStep kBackgroundInputStep{
    .games = AllThreeGames("Disable Background Input",
                           {{&kIsWindowedCheckSite, ": IsWindowedCheck", true},
                            {&kShowWindowCallSite, ": ShowWindowCall", true},
                            {&kSetFullscreenEndSite, ": SetFullscreenEnd", true}}),
    .sections = {"Disable Background Input", "Custom Resolution"},
    .conditions = {kNeedsWindowed, Needs(bDisableBackgroundInput)}};
const FixStep kAnisotropicFilteringStep{
    .games = {{kExeMGS2, kMGS2AndMGS3, "Anisotropic Filtering", {{&kSamplerState}}},
              {kExeMGS3, kMGS2AndMGS3, "Anisotropic Filtering", {{&kSamplerState}}}},
    .sections = {"Anisotropic Filtering"},
    .conditions = {Above(iAnisotropicFiltering, 0)}};
const FixStep kMouseSensitivityStep{.games = {{kExeMGS3, kMGS3, "Mouse Sensitivity", {{&kMouse}}}},
                                    .sections = {"Mouse Sensitivity"},
                                    .conditions = {Needs(bMouseSensitivity)}};
// Place n is searched as "#n", from the image start each time: a patched place no longer matches.
const std::vector<StepSearch> kTexturePlaceSearches{
    {&kTexture, ": #0"}, {&kTexture, ": #1"}, {&kTexture, ": #2"}, {&kTexture, ": #3"},    {&kTexture, ": #4"},
    {&kTexture, ": #5"}, {&kTexture, ": #6"}, {&kTexture, ": #7"}, {&kTexture, ": #8"}, {&kLastTexture, ": #9"}};
// The game's own buffer is 16 MB: only a larger one changes anything.
const FixStep kTextureBufferStep{.games = {{kExeMGS3, kMGAndMGS3, "Texture Buffer Size", kTexturePlaceSearches},
                                           {kExeMG, kMGAndMGS3, "Texture Buffer Size", kTexturePlaceSearches}},
                                 .sections = {"Texture Buffer"},
                                 .conditions = {Above(iTextureBufferSizeMB, 16)}};

void MouseCursor() {
    if (const StepGame* game = Runs(kMouseCursorStep)) {
        ApplyBytePatch(StepLabel(*game), kMouseCursor, Writes(kMouseCursorStep));
    }
}

// Makes each of the step's searches, whatever the others found; where one missed, logs the miss
// under the step's label (a place that another mod's jump now begins with is named for that mod
// instead) and returns false.
bool FoundEach(const StepGame& game, std::uint8_t* (&found)[3]) {
    for (std::size_t i = 0; i < std::size(found); ++i) {
        found[i] = SearchSite(SearchLabel(game, game.searches[i]), *game.searches[i].site);
    }
    if (std::find(std::begin(found), std::end(found), nullptr) == std::end(found)) return true;
    const std::string label = StepLabel(game);
    for (std::size_t i = 0; i < std::size(found); ++i) {
        if (found[i] == nullptr && RefuseIfSignatureHeld(label, *game.searches[i].site)) return false;
    }
    FixFailure(label, Outcome::NotFound, nullptr, "Pattern scan failed.");
    return false;
}

// The conditional jump after the windowed-mode test goes, so the code behind it always runs,
// and the window-show call is jumped over up to the end of the fullscreen set-up.
void BackgroundInput() {
    const StepGame* game = Runs(kBackgroundInputStep);
    std::uint8_t* found[3] = {};
    if (game == nullptr || !FoundEach(*game, found)) return;
    const std::string label = StepLabel(*game);
    std::uint8_t* const isWindowedCheck = found[0];
    std::uint8_t* const showWindowCall = found[1];
    std::uint8_t* const setFullscreenEnd = found[2];
    FixLog(label, fmt::sprintf("IsWindowedCheck at 0x%llx", AddressOf(isWindowedCheck)));
    FixLog(label, fmt::sprintf("ShowWindowCall at 0x%llx", AddressOf(showWindowCall)));
    FixLog(label, fmt::sprintf("SetFullscreenEnd at 0x%llx", AddressOf(setFullscreenEnd)));

    if (!CheckLayout(label, isWindowedCheck, kIsWindowedCheckLayout, isWindowedCheck) ||
        !CheckLayout(label, showWindowCall, kShowWindowCallLayout, showWindowCall)) {
        return;
    }
    // The short jump ends at ShowWindowCall + 4; its 8-bit distance reaches SetFullscreenEnd
    // only when that lies 0 to 127 bytes further on.
    const std::ptrdiff_t distance = setFullscreenEnd - (showWindowCall + 4);
    const bool laidOut = !LayoutMismatch(setFullscreenEnd, kSetFullscreenEndLayout, ReadableEnd(setFullscreenEnd));
    if (distance < 0 || distance > 127 || !laidOut) {
        RefuseSite(label, laidOut ? Outcome::OutOfReach : Outcome::RefusedByLayout, setFullscreenEnd,
                   Change::Patch);
        return;
    }

    static constexpr std::uint8_t kNoJump[6] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    if (!WriteBytes(label, isWindowedCheck + 7, kNoJump, sizeof kNoJump)) return;
    const auto distanceByte = static_cast<std::uint8_t>(distance);
    FixLog(label, fmt::sprintf("ShowWindowCall jmp skipping %x bytes", static_cast<unsigned>(distanceByte)));
    const std::uint8_t jump[2] = {0xEB, distanceByte};
    WriteBytes(label, showWindowCall + 2, jump, sizeof jump);
}

void AnisotropicFiltering() {
    const StepGame* game = Runs(kAnisotropicFilteringStep);
    if (game == nullptr) return;
    const std::string label = StepLabel(*game);
    std::uint8_t* match = SearchSite(label, kSamplerState);
    if (match == nullptr) {
        ReportMiss(label, kSamplerState, "Sampler state pattern scan failed.");
        return;
    }
    // The variable the game's load reads: the instruction's end plus its displacement.
    gpRenderBackend = RipRelativeTarget(match, 3, 7);
    FixLog(label, fmt::sprintf("gpRenderBackend = 0x%llx", static_cast<unsigned long long>(gpRenderBackend)));
    PlaceDetour(label, match, kSamplerState.checks.front());
}

// A factor of 0 (what a missing key leaves) stops the axis dead; with NaN or an infinity the
// game's cvttss2si returns 0x80000000, which throws the camera. Such an axis keeps the game's
// own scaling: its refusal line stands where its hook lines would, and nothing is written.
bool RefusesMultiplier(const std::string& label, float multiplier) {
    if (multiplier != 0.0f && std::isfinite(multiplier)) return false;
    FixFailure(label, Outcome::Declined, nullptr,
               fmt::sprintf("Multiplier %.2f would break the axis, not hooked.", multiplier));
    return true;
}

void MouseSensitivity() {
    const FoundSite site = FindStepSite(kMouseSensitivityStep);
    if (!site) return;
    const SiteCheck& x = kMouse.checks[0];
    const std::string labelX = site.LabelOf(x);
    if (!RefusesMultiplier(labelX, fMouseSensitivityXMulti)) PlaceDetour(labelX, site.match, x);

    // The refusal comes first: a refused axis is neither measured nor checked.
    const SiteCheck& y = kMouse.checks[1];
    const std::string labelY = site.LabelOf(y);
    if (!RefusesMultiplier(labelY, fMouseSensitivityYMulti)) PlaceDetour(labelY, site.match, y);
}

std::int32_t ReadImmediate(const std::uint8_t* address) {
    return ImageValue<std::int32_t>(address, 0);
}

// Place n: search from the image start (a patched place no longer matches), check, log the old
// size, write, log the size read back. False if the place was not found or not patched.
bool ResizeTextureBuffer(const StepGame& game, int n, std::uint32_t size) {
    const StepSearch& search = game.searches[static_cast<std::size_t>(n)];
    const std::string label = StepLabel(game);
    const std::string placeLabel = SearchLabel(game, search);
    std::uint8_t* match = FindSignature(placeLabel, *search.site);
    if (match == nullptr || !CheckLayout(placeLabel, match, kTextureLayout, match)) return false;
    std::uint8_t* immediate = match + kTextureImmediate;
    FixLog(label, fmt::sprintf("#%d (0x%llx) old buffer size: %d", n, AddressOf(match), ReadImmediate(immediate)));
    if (!WriteValue(placeLabel, immediate, size)) return false;
    FixLog(label, fmt::sprintf("#%d (0x%llx) new buffer size: %d", n, AddressOf(match), ReadImmediate(immediate)));
    return true;
}

void TextureBuffer() {
    const StepGame* game = Runs(kTextureBufferStep);
    if (game == nullptr) return;
    const std::string label = StepLabel(*game);
    if (iTextureBufferSizeMB > kLargestTextureBufferMB) {
        FixFailure(label, Outcome::Declined, nullptr,
                   fmt::sprintf("%d MB is too large (at most %d), not patched.", iTextureBufferSizeMB,
                                kLargestTextureBufferMB));
        return;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(iTextureBufferSizeMB) << 20;
    for (int n = 0; n < static_cast<int>(game->searches.size()); ++n) {
        if (!ResizeTextureBuffer(*game, n, size)) return;
    }
}

}  // namespace

std::vector<const FixStep*> InputSteps() {
    return {&kMouseCursorStep, &kBackgroundInputStep, &kAnisotropicFilteringStep, &kMouseSensitivityStep,
            &kTextureBufferStep};
}

void FixInputAndRendering() {
    MouseCursor();
    BackgroundInput();
    AnisotropicFiltering();
    MouseSensitivity();
    TextureBuffer();
}
