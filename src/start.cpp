#include "start.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include <windows.h>

#include "config/settings.h"
#include "base/copies.h"
#include "fixes/common.h"
#include "fixes/step.h"
#include "fixes/display.h"
#include "fixes/effects.h"
#include "fixes/hud.h"
#include "fixes/input.h"
#include "fixes/intro.h"
#include "fixes/view.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/image.h"
#include "patching/index.h"
#include "patching/memory.h"

MemsetFunction RealMemset = nullptr;
std::mutex StartMutex;
bool bStarted = false;

namespace {

// Every signature a fix group may search, found in one read of the game image, so that each
// search answers from the matches kept (patching/index.h) instead of reading the image again.
// Only a game's fix groups search; if memory runs out, they scan as before. Silent: the log is
// the same either way.
void IndexSignatures() {
    scanner::DropImageIndex();
    if (!IsGame(kExeMGS2) && !IsGame(kExeMGS3) && !IsGame(kExeMG)) return;
    try {
        std::vector<const char*> signatures;
        for (const Site& site : StartSites()) signatures.push_back(site.signature);
        scanner::IndexImage(GameImage, signatures);
    } catch (...) {
        scanner::DropImageIndex();
    }
}

// Steps 4 and 5 patch before it, 7 to 10 after it. ReadConfig leaves the delay at 0 or more.
// A delay lets other code run first (the game's other threads, other mods), and its writes into
// the image pass no recheck: a delay is followed by a fresh index.
void InjectionDelay() {
    Sleep(static_cast<DWORD>(iInjectionDelay));
    if (iInjectionDelay > 0) IndexSignatures();
}

const StartStep kSteps[] = {
    {"SetupLogging", SetupLogging, kOpensLog},
    {"ReadConfig", ReadConfig},
    {"DetectGame", DetectGame},
    {"IndexSignatures", IndexSignatures, kIndexesImage},
    {"FixResolutionAndWindow", FixResolutionAndWindow},
    {"SkipIntroLogos", SkipIntroLogos},
    {"Sleep", InjectionDelay, kWaits},
    {"ScaleEffects", ScaleEffects},
    {"FixAspectAndFOV", FixAspectAndFOV},
    {"FixHUD", FixHUD},
    {"FixInputAndRendering", FixInputAndRendering},
};

}  // namespace

void RunStep(const StartStep& step) {
    try {
        step.run();
    } catch (const std::exception& e) {
        try { LOG_ERROR("Start: %s stopped: %s", step.name, e.what()); } catch (...) {}
    } catch (...) {
        try { LOG_ERROR("Start: %s stopped.", step.name); } catch (...) {}
    }
}

std::span<const StartStep> StartSteps = kSteps;

std::vector<Site> StartSites() { return SitesOf(StartFixSteps()); }

std::vector<const FixStep*> StartFixSteps() {
    std::vector<const FixStep*> steps;
    for (auto group : {DisplaySteps, IntroSteps, EffectsSteps, ViewSteps, HUDSteps, InputSteps}) {
        for (const FixStep* step : group()) steps.push_back(step);
    }
    return steps;
}

const void** MemsetImportSlot() {
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    const auto importDirectory =
        ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kImportDirectory);

    for (std::uint32_t descriptor = importDirectory;
         ImageValue<std::uint32_t>(image, descriptor) != 0; descriptor += 20) {
        const auto name = ImageValue<std::uint32_t>(image, descriptor + 12);
        if (lstrcmpiA(reinterpret_cast<const char*>(image + name), "VCRUNTIME140.dll") != 0) continue;

        // The name table (OriginalFirstThunk) says what each slot of the address table
        // (FirstThunk) is for; the slot's own value may be anyone's.
        const auto names = ImageValue<std::uint32_t>(image, descriptor);
        const auto slots = ImageValue<std::uint32_t>(image, descriptor + 16);
        for (std::uint32_t i = 0;; ++i) {
            const auto entry = ImageValue<std::uint64_t>(image, names + 8 * i);
            if (entry == 0) break;
            if (entry >> 63) continue;  // by ordinal
            const auto* hintName = reinterpret_cast<const char*>(image + (entry & 0x7FFFFFFF));
            if (std::strcmp(hintName + 2, "memset") == 0) {
                return reinterpret_cast<const void**>(const_cast<std::uint8_t*>(image) + slots + 8 * i);
            }
        }
    }
    return nullptr;
}

bool ReplaceImportSlot(const void* from, const void* to) {
    const void** slot = MemsetImportSlot();
    if (slot == nullptr || *slot != from) return false;
    return WriteProtectedPointer(slot, to);
}

extern "C" void* __cdecl StartRoutine(void* destination, int value, std::size_t count) {
    // Held until this call's memset is done: a thread that met the redirected slot while the
    // first one runs the steps gets its result only once the game code is fully patched.
    std::lock_guard<std::mutex> lock(StartMutex);
    if (!bStarted) {
        bStarted = true;
        // Put back only where the slot still holds StartRoutine: a module that redirected it
        // since keeps its hook, which calls StartRoutine in turn (and so the memset saved here).
        ReplaceImportSlot(reinterpret_cast<const void*>(&StartRoutine),
                          reinterpret_cast<const void*>(RealMemset));
        for (const StartStep& step : StartSteps) {
            RunStep(step);
            // Once the log is open: the copies that stood aside because this one came first.
            if (step.roles & kOpensLog) ReportOtherCopies();
        }
        // No search follows the start.
        scanner::DropImageIndex();
    }
    return RealMemset(destination, value, count);
}
