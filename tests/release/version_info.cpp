// Prints a file's version resource as Explorer reads it, through version.dll: the fixed numbers,
// the file type, the translation and every string of that translation's block, one "name=value"
// line each. A value the file lacks prints as "name=<none>".
//
//   VersionInfo.exe FILE
//
// Exit status 1 if the file has no version resource at all.

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

namespace {

const wchar_t* const kStrings[] = {L"CompanyName",      L"FileDescription", L"FileVersion",
                                   L"InternalName",     L"LegalCopyright",  L"OriginalFilename",
                                   L"ProductName",      L"ProductVersion"};

void PrintNumbers(const char* name, DWORD high, DWORD low) {
    std::printf("%s=%u.%u.%u.%u\n", name, static_cast<unsigned>(HIWORD(high)), static_cast<unsigned>(LOWORD(high)),
                static_cast<unsigned>(HIWORD(low)), static_cast<unsigned>(LOWORD(low)));
}

const char* FileType(DWORD type) {
    switch (type) {
        case VFT_APP: return "APP";
        case VFT_DLL: return "DLL";
        default: return "OTHER";
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: VersionInfo.exe FILE\n", stderr);
        return 2;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
    if (size == 0) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "GetFileVersionInfoW failed (error %lu)\n", GetLastError());
        return 1;
    }

    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        std::printf("Signature=%08lx\n", fixed->dwSignature);
        PrintNumbers("FixedFileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        PrintNumbers("FixedProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
        std::printf("FileType=%s\n", FileType(fixed->dwFileType));
        std::printf("FileFlags=%lx\n", fixed->dwFileFlags & fixed->dwFileFlagsMask);
    } else {
        std::puts("FixedFileVersion=<none>");
    }

    // The strings live in the block that the first translation names, as Explorer looks them up.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
        std::puts("Translation=<none>");
        return 0;
    }
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t block[32];
    swprintf(block, 32, L"%04x%04x", translation[0], translation[1]);
    std::printf("Translation=%ls\n", block);
    for (const wchar_t* name : kStrings) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
        if (VerQueryValueW(data.data(), path.c_str(), &value, &length) && length > 0) {
            std::printf("%ls=%ls\n", name, static_cast<const wchar_t*>(value));
        } else {
            std::printf("%ls=<none>\n", name);
        }
    }
    return 0;
}
