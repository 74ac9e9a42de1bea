#include "start.h"

#include <cstdint>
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
#include "fixes/sigfile.h"
#include "fixes/view.h"
#include "base/game.h"
#include "base/log.h"
#include "patching/image.h"
#include "patching/imports.h"
#include "patching/index.h"
#include "patching/memory.h"

MemsetFunction RealMemset = nullptr;
std::mutex StartMutex;
bool bStarted = false;

namespace {

// Every signature a fix group may search, and those of the build's signature file, found in one
// read of the game image, so that each search answers from the matches kept (patching/index.h)
// instead of reading the image again. Only a game's fix groups search; if memory runs out, they
// scan as before. Silent: the log is the same either way.
// The threads StartRoutine started for the build are joined here where there is none, and
// otherwise before the first write (patching/index.h).
void IndexSignatures() {
    scanner::DropImageIndex();
    if (!IsGame(kExeMGS2) && !IsGame(kExeMGS3) && !IsGame(kExeMG)) {
        scanner::StopIndexThreads();
        return;
    }
    try {
        std::vector<const char*> signatures;
        for (const Site& site : StartSites()) signatures.push_back(site.signature);
        for (const char* signature : SuppliedSignatures()) signatures.push_back(signature);
        scanner::IndexImage(GameImage, signatures);
    } catch (...) {
        scanner::DropImageIndex();
    }
    // Before any write: the signature file's entries are counted on the image as the start found it.
    CountSuppliedSignatures();
}

// The fix steps before it in kSteps patch at once, those after it once it has waited. ReadConfig
// leaves the delay at 0 or more. A delay lets other code run first (the game's other threads, other
// mods), and their writes into the image pass no recheck: a delay is followed by a fresh index.
void InjectionDelay() {
    Sleep(static_cast<DWORD>(iInjectionDelay));
    if (iInjectionDelay > 0) IndexSignatures();
}

const StartStep kSteps[] = {
    {"SetupLogging", SetupLogging, kOpensLog},
    {"ReadConfig", ReadConfig},
    {"DetectGame", DetectGame},
    {"ReadSignatureFile", ReadSignatureFile, kReadsSignatures},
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

std::uint32_t MemsetImportSlotIn(const std::uint8_t* image, std::size_t size) {
    return ImportSlotByName(image, size, "VCRUNTIME140.dll", "memset");
}

const void** MemsetImportSlot() {
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    const std::uint32_t slot = MemsetImportSlotIn(
        image, ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kSizeOfImage));
    if (slot == 0) return nullptr;
    return reinterpret_cast<const void**>(const_cast<std::uint8_t*>(image) + slot);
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
        // The index's threads take a while to start under Wine: started now, they are ready by
        // the time the log, the INI and the signature file are read, and wait for the build.
        scanner::StartIndexThreads();
        for (const StartStep& step : StartSteps) {
            RunStep(step);
            // Once the log is open: the copies that stood aside because this one came first.
            if (step.roles & kOpensLog) ReportOtherCopies();
        }
        // No search follows the start.
        scanner::StopIndexThreads();
        scanner::DropImageIndex();
        DropSignatureFile();
    }
    return RealMemset(destination, value, count);
}
