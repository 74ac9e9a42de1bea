// Plays another mod that hooks the game's memset import, as such mods do: at attach it finds the
// slot by the game's import name table (memset of VCRUNTIME140.dll) and redirects it to its own
// function, which counts its calls and calls what the slot held before. The game image loads it
// before or after Vellorin.asi (game.asm: LOADS); E2ECheck.dll reads the exports below.

#include <cstdint>
#include <cstring>

#include <windows.h>

using MemsetFunction = void*(__cdecl*)(void*, int, std::size_t);

extern "C" {
__declspec(dllexport) volatile LONG64 OtherModCalls = 0;        // calls that reached OtherModMemset
__declspec(dllexport) MemsetFunction OtherModSaved = nullptr;  // what the slot held at attach

__declspec(dllexport) void* __cdecl OtherModMemset(void* destination, int value, std::size_t count) {
    InterlockedIncrement64(&OtherModCalls);
    return OtherModSaved(destination, value, count);
}
}

namespace {

void** MemsetSlot() {
    auto* image = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + directory.VirtualAddress);
         d->OriginalFirstThunk != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(image + d->Name), "VCRUNTIME140.dll") != 0) continue;
        const auto* names = reinterpret_cast<const std::uint64_t*>(image + d->OriginalFirstThunk);
        auto** slots = reinterpret_cast<void**>(image + d->FirstThunk);
        for (std::size_t i = 0; names[i] != 0; ++i) {
            if (!(names[i] >> 63) && std::strcmp(reinterpret_cast<const char*>(image + names[i] + 2), "memset") == 0) {
                return &slots[i];
            }
        }
    }
    return nullptr;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    void** slot = MemsetSlot();
    if (slot == nullptr) return TRUE;
    OtherModSaved = reinterpret_cast<MemsetFunction>(*slot);
    DWORD old = 0;
    if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
        *slot = reinterpret_cast<void*>(&OtherModMemset);
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
    return TRUE;
}
