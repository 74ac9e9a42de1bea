/*
 * Finds the process's other modules that export the marker symbol and logs one line for each.
 * ReportOtherCopies gets this code's own module from ThisModule, passes it to OtherCopies as the
 * one to leave out, and turns each result into a path for the log.
 */
#include "base/copies.h"

#include <psapi.h>

#include "base/log.h"

HMODULE ThisModule() {
    HMODULE module = nullptr;
    // The function's own address picks the module, and no reference is taken, so the handle needs
    // no FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

std::vector<HMODULE> OtherCopies(HMODULE self) {
    // The list can grow between the two calls (another thread loading a DLL): ask until it fits.
    std::vector<HMODULE> modules(64);
    for (;;) {
        DWORD needed = 0;
        const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), size, &needed)) return {};
        if (needed <= size) {
            modules.resize(needed / sizeof(HMODULE));
            break;
        }
        // needed is in bytes: in a 64-bit process 100 modules need 800 against a size of 512, so
        // the next try has room for 116.
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    std::vector<HMODULE> copies;
    for (HMODULE module : modules) {
        if (module != self && GetProcAddress(module, kInstanceMarker) != nullptr) copies.push_back(module);
    }
    return copies;
}

std::string ModulePathForLog(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::string bytes;
    for (const wchar_t* p = path; p < path + MAX_PATH && *p; ++p) bytes.push_back(static_cast<char>(*p & 0xFF));
    return bytes;
}

void ReportOtherCopies() {
    for (HMODULE copy : OtherCopies(ThisModule())) {
        LOG_INFO("Another copy of Vellorin is loaded from '%s' and does nothing; keep one.", ModulePathForLog(copy));
    }
}
