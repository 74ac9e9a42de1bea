// MGS 2 divides two float constants of its effect code by integers it converts to floats; the
// constants suit 1280 x 720. Three detours load them scaled to the screen in their place.

#include "fixes/effects.h"

#include <string>
#include <utility>
#include <vector>

#include "config/geometry.h"
#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/image.h"

extern "C" {
float fEffectsScaleX = 0.0f;
float fEffectsScaleY = 0.0f;
std::uintptr_t EffectsScaleXReturn = 0;
std::uintptr_t EffectsScaleX2Return = 0;
std::uintptr_t EffectsScaleYReturn = 0;
}

namespace {

// The match lies right behind movss xmm1, [rip+X], the load of the X constant, which the game
// then divides by eax as a float.
constexpr const char* kEffectsSignature =
    "48 8B ?? ?? 66 ?? ?? ?? 0F ?? ?? F3 0F ?? ?? F3 0F ?? ?? F3 0F ?? ?? ?? ?? ?? ??";
// At the match: mov rcx, [rbp-0x60]; movd xmm0, eax; cvtdq2ps xmm0, xmm0; divss xmm1, xmm0.
constexpr const char* kScaleXCovered = "48 8B 4D A0 66 0F 6E C0 0F 5B C0 F3 0F 5E C8";
// 43 bytes before it, where the same constant was divided first: cvtdq2ps xmm0, xmm0;
// divss xmm1, xmm0; movd xmm0, [rbp-0x4]; addss xmm1, xmm1.
constexpr int kScaleX2Offset = -43;
constexpr const char* kScaleX2Covered = "0F 5B C0 F3 0F 5E C8 66 0F 6E 45 FC F3 0F 58 C9";
// 36 bytes behind it: movss xmm1, [rip+Y], the load of the Y constant; mov [rsp+0x4F8], rbx.
constexpr int kScaleYOffset = 36;
constexpr const char* kScaleYCovered = "F3 0F 10 0D ?? ?? ?? ?? 48 89 9C 24 F8 04 00 00";
constexpr const char* kScaleYBehindLoad = "48 89 9C 24 F8 04 00 00";
const Site kEffects{kEffectsSignature,
                    {{.offset = 0, .covered = kScaleXCovered, .cave = EffectsScaleXCave,
                      .returnTo = &EffectsScaleXReturn, .part = " X"},
                     {.offset = kScaleX2Offset, .covered = kScaleX2Covered, .cave = EffectsScaleX2Cave,
                      .returnTo = &EffectsScaleX2Return, .part = " X 2"},
                     {.offset = kScaleYOffset, .covered = kScaleYCovered, .cave = EffectsScaleYCave,
                      .returnTo = &EffectsScaleYReturn, .part = " Y"}}};
const SiteCheck& kScaleX = kEffects.checks[0];
const SiteCheck& kScaleX2 = kEffects.checks[1];
const SiteCheck& kScaleY = kEffects.checks[2];

// movss xmm1, dword [rip+disp32]: the load that names a constant through its displacement.
constexpr const char* kConstantLoad = "F3 0F 10 0D ?? ?? ?? ??";
constexpr int kConstantLoadLength = 8;

// Without a screen size (the desktop's could not be had) there is nothing to scale to.
const FixStep kScaleEffectsStep{
    .games = {{kExeMGS2, kMGS2, "Scale Effects", {{&kEffects}}}},
    .sections = {"Custom Resolution", "Fix HUD"},
    .conditions = {kNeedsCustomResolution,
                   {.holds = [] { return fScreenWidth > 0.0f && fScreenHeight > 0.0f; },
                    .off = "off: the screen's size could not be read, so there is nothing to scale to"}}};

// Whether the bytes at `at` are `code` (covered-code form, bytes and wildcards), inside the image.
bool Holds(const std::uint8_t* at, const char* code) {
    const int count = static_cast<int>(ReadCovered(code).size());
    return InImage(at, static_cast<std::size_t>(count)) && !CodeMismatch(at, count, code);
}

// The float that the load at `load` reads, provided the code there is that load followed by
// `next` and the float lies in the image: elsewhere its displacement could point anywhere.
bool ReadConstant(const std::uint8_t* load, const char* next, float& value) {
    if (!Holds(load, kConstantLoad) || !Holds(load + kConstantLoadLength, next)) return false;
    const auto* constant = reinterpret_cast<const void*>(RipRelativeTarget(load, 4, kConstantLoadLength));
    if (!InImage(constant, sizeof value)) return false;
    value = ImageValue<float>(constant, 0);
    return true;
}

}  // namespace

std::vector<const FixStep*> EffectsSteps() { return {&kScaleEffectsStep}; }

float EffectsScaleX(float gameConstant) {
    const float width = bHUDFix ? fHUDWidth : fScreenWidth;
    const float q = 1280.0f / width;
    return gameConstant / q;
}

float EffectsScaleY(float gameConstant) {
    const float q = (bHUDFix && bNarrowAspect) ? 1280.0f / fScreenWidth : 720.0f / fScreenHeight;
    return gameConstant / q;
}

void ScaleEffects() {
    const FoundSite site = FindStepSite(kScaleEffectsStep);
    if (!site) return;
    std::uint8_t* const match = site.match;

    // Both X caves load fEffectsScaleX. The X constant is read only where the X site holds its
    // load and the code behind it; without the constant neither X cave can go in.
    const std::string labelX = site.LabelOf(kScaleX);
    const std::string labelX2 = site.LabelOf(kScaleX2);
    float gameX = 0.0f;
    if (ReadConstant(match + kScaleX.offset - kConstantLoadLength, kScaleX.covered, gameX)) {
        fEffectsScaleX = EffectsScaleX(gameX);
        PlaceDetour(labelX, match, kScaleX);
        PlaceDetour(labelX2, match, kScaleX2);
    } else {
        // A site that another mod's jump already begins with is named for that mod.
        for (const auto& [label, check] : {std::pair{labelX, &kScaleX}, std::pair{labelX2, &kScaleX2}}) {
            if (!RefuseIfHeld(label, match + check->offset, Change::Hook)) {
                RefuseSite(label, Outcome::RefusedByCoveredCode, match + check->offset, Change::Hook);
            }
        }
    }

    // The Y constant's displacement lies inside the covered load: read before the jump goes in.
    // Where that load is not there the site check refuses the detour.
    float gameY = 0.0f;
    if (ReadConstant(match + kScaleY.offset, kScaleYBehindLoad, gameY)) fEffectsScaleY = EffectsScaleY(gameY);
    PlaceDetour(site.LabelOf(kScaleY), match, kScaleY);
}
