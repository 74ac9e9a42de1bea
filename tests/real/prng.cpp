// bcryptprimitives.dll for Wine 8, which lacks it: recent Rust programs import ProcessPrng from it
// for their random numbers. It fills the buffer from the system's generator through bcrypt.dll.
// Placed next to the real program in both runs, so it does not make them differ.

#include <cstddef>

#include <windows.h>
#include <bcrypt.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T count) {
    while (count > 0) {
        const ULONG chunk = count > 0x10000000 ? 0x10000000 : static_cast<ULONG>(count);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return FALSE;
        }
        data += chunk;
        count -= chunk;
    }
    return TRUE;
}
