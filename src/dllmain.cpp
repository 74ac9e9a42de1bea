// Entry and deferred start. At attach the DLL only redirects the game's import slot for memset
// (from "VCRUNTIME140.dll") to StartRoutine; the game's first memset call through that slot then
// runs every step once, on that game thread, before it gets its memset result.

#include <cstdint>
#include <exception>
#include <mutex>

#include <windows.h>

#include "config/settings.h"
#include "fixes/aspect.h"
#include "fixes/display.h"
#include "fixes/effects.h"
#include "fixes/hud.h"
#include "fixes/input.h"
#include "fixes/intro.h"
#include "game.h"
#include "log.h"
#include "patching/image.h"
#include "patching/memory.h"

namespace {

using MemsetFunction = void*(__cdecl*)(void*, int, std::size_t);

MemsetFunction RealMemset = nullptr;
std::mutex StartMutex;
bool bStarted = false;  // read and written only under StartMutex

// Walks the game's import descriptors named "VCRUNTIME140.dll" (any letter case) and stores to
// into the first import-address slot that holds from. Used in both directions.
void ReplaceImportSlot(const void* from, const void* to) {
    const auto* image = reinterpret_cast<const std::uint8_t*>(GameImage);
    const auto importDirectory =
        ImageValue<std::uint32_t>(image, NtHeadersOffset(image) + kImportDirectory);

    for (std::uint32_t descriptor = importDirectory;
         ImageValue<std::uint32_t>(image, descriptor) != 0; descriptor += 20) {
        const auto name = ImageValue<std::uint32_t>(image, descriptor + 12);
        if (lstrcmpiA(reinterpret_cast<const char*>(image + name), "VCRUNTIME140.dll") != 0) continue;

        auto** slot = reinterpret_cast<const void**>(
            const_cast<std::uint8_t*>(image) + ImageValue<std::uint32_t>(image, descriptor + 16));
        for (; *slot != nullptr; ++slot) {
            if (*slot == from) {
                WriteProtectedPointer(slot, to);
                return;
            }
        }
    }
}

// A step must never let an exception reach the game's memset caller.
template <typename Step>
void RunStep(const char* name, Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        try { LOG_ERROR("Start: %s stopped: %s", name, e.what()); } catch (...) {}
    } catch (...) {
        try { LOG_ERROR("Start: %s stopped.", name); } catch (...) {}
    }
}

}  // namespace

extern "C" void* __cdecl StartRoutine(void* destination, int value, std::size_t count) {
    std::lock_guard<std::mutex> lock(StartMutex);
    if (!bStarted) {
        bStarted = true;
        ReplaceImportSlot(reinterpret_cast<const void*>(&StartRoutine),
                          reinterpret_cast<const void*>(RealMemset));

        RunStep("SetupLogging", SetupLogging);
        RunStep("ReadConfig", ReadConfig);
        RunStep("DetectGame", DetectGame);
        RunStep("FixResolutionAndWindow", FixResolutionAndWindow);
        RunStep("SkipIntroLogos", SkipIntroLogos);
        // ReadConfig leaves the delay at 0 or more.
        Sleep(static_cast<DWORD>(iInjectionDelay));
        RunStep("ScaleEffects", ScaleEffects);
        RunStep("FixAspectAndFOV", FixAspectAndFOV);
        RunStep("FixHUD", FixHUD);
        RunStep("FixInputAndRendering", FixInputAndRendering);
    }
    return RealMemset(destination, value, count);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;

    const HMODULE vcruntime = GetModuleHandleA("VCRUNTIME140.dll");
    if (vcruntime == nullptr) return TRUE;

    RealMemset = reinterpret_cast<MemsetFunction>(
        reinterpret_cast<void*>(GetProcAddress(vcruntime, "memset")));
    // A null RealMemset matches no slot: nothing is redirected.
    if (RealMemset != nullptr) {
        ReplaceImportSlot(reinterpret_cast<const void*>(RealMemset),
                          reinterpret_cast<const void*>(&StartRoutine));
    }
    return TRUE;
}
