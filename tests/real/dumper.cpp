// Loaded into the real program in both runs, with and without Vellorin.asi. When the process
// exits it writes what the program's image holds then, so that the runner can see every byte that
// was written into it, whether or not the log tells of it. The file is the path in the variable
// REAL_DUMP (read at attach), little-endian:
//   u64 image base, u64 Vellorin.asi base (0: not loaded), u64 its SizeOfImage,
//   u64 the memset import slot's address (0: none), u64 the slot's value, u64 VCRUNTIME140.dll's
//   memset; then per read-only section of the image: 8-byte name, u32 RVA, u32 size, its bytes.

#include <cstdint>
#include <cstring>

#include <windows.h>

namespace {

wchar_t DumpPath[MAX_PATH] = {};

const IMAGE_NT_HEADERS64* NtHeaders(const void* module) {
    const auto* base = static_cast<const std::uint8_t*>(module);
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

// The import-address slot of memset from VCRUNTIME140.dll, found by its name in the lookup table.
void* const* MemsetSlot(const std::uint8_t* image) {
    const auto& directory = NtHeaders(image)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + directory.VirtualAddress);
         d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(image + d->Name), "VCRUNTIME140.dll") != 0) continue;
        const auto* names = reinterpret_cast<const std::uint64_t*>(image + d->OriginalFirstThunk);
        for (std::size_t i = 0; names[i] != 0; ++i) {
            if (names[i] & IMAGE_ORDINAL_FLAG64) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names[i]);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "memset") == 0) {
                return reinterpret_cast<void* const*>(image + d->FirstThunk) + i;
            }
        }
    }
    return nullptr;
}

class Writer {
public:
    explicit Writer(const wchar_t* path)
        : file_(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Writer() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    void Bytes(const void* data, std::size_t count) {
        DWORD written = 0;
        if (file_ != INVALID_HANDLE_VALUE) WriteFile(file_, data, static_cast<DWORD>(count), &written, nullptr);
    }
    template <typename T>
    void Value(T value) { Bytes(&value, sizeof value); }

private:
    HANDLE file_;
};

std::uint64_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void Dump() {
    const auto* image = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
    const HMODULE asi = GetModuleHandleW(L"Vellorin.asi");
    const HMODULE vcruntime = GetModuleHandleW(L"VCRUNTIME140.dll");
    void* const* slot = MemsetSlot(image);

    Writer out(DumpPath);
    out.Value(Address(image));
    out.Value(Address(asi));
    out.Value<std::uint64_t>(asi ? NtHeaders(asi)->OptionalHeader.SizeOfImage : 0);
    out.Value(Address(slot));
    out.Value(slot ? Address(*slot) : 0);
    out.Value(vcruntime ? Address(reinterpret_cast<void*>(GetProcAddress(vcruntime, "memset"))) : 0);

    const IMAGE_NT_HEADERS64* nt = NtHeaders(image);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (section->Characteristics & IMAGE_SCN_MEM_WRITE) continue;
        out.Bytes(section->Name, 8);
        out.Value<std::uint32_t>(section->VirtualAddress);
        out.Value<std::uint32_t>(section->Misc.VirtualSize);
        out.Bytes(image + section->VirtualAddress, section->Misc.VirtualSize);
    }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        GetEnvironmentVariableW(L"REAL_DUMP", DumpPath, MAX_PATH);
    } else if (reason == DLL_PROCESS_DETACH && DumpPath[0] != 0) {
        Dump();
    }
    return TRUE;
}
