// Entry. At attach the DLL only redirects the game's import slot for memset (from
// "VCRUNTIME140.dll") to StartRoutine (start.cpp); the game's first memset call through that slot
// then runs every step once, on that game thread, before it gets its memset result. A copy that
// finds another copy of Vellorin already loaded does nothing at all, so that one copy works.

#include <windows.h>

#include "base/copies.h"
#include "start.h"

// The marker that tells every copy of Vellorin from other modules: found by its name, it holds
// the build's version.
extern "C" __declspec(dllexport) const char VellorinInstance[] = VELLORIN_VERSION;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    // Before anything else: a copy loaded earlier works, this one stands aside (no slot, no
    // write, no log).
    if (!OtherCopies(instance).empty()) return TRUE;

    // The slot's value may be the runtime's memset or another module's hook on it: StartRoutine
    // calls it and puts it back, so that hook keeps working. Saved before the slot is redirected,
    // since a game thread may call through the slot at once.
    const void** slot = MemsetImportSlot();
    if (slot == nullptr || *slot == nullptr) return TRUE;
    RealMemset = reinterpret_cast<MemsetFunction>(const_cast<void*>(*slot));
    ReplaceImportSlot(reinterpret_cast<const void*>(RealMemset), reinterpret_cast<const void*>(&StartRoutine));
    return TRUE;
}
