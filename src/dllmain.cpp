// Entry. At attach the DLL only redirects the game's import slot for memset (from
// "VCRUNTIME140.dll") to StartRoutine (start.cpp); the game's first memset call through that slot
// then runs every step once, on that game thread, before it gets its memset result.

#include <windows.h>

#include "start.h"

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
