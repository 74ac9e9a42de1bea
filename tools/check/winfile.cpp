/*
 * Converts text between UTF-16 and UTF-8 and checks a file's first two bytes. Both conversions
 * call the Windows function twice, first for the length and then to fill a string of that size.
 */
#include "winfile.h"

#include <windows.h>

std::string Utf8(const std::wstring& text) {
    // The explicit size keeps embedded nulls and leaves the terminator out of n. Empty text gives
    // n = 0 and so an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        nullptr);
    return bytes;
}

std::wstring FromUtf8(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

bool BeginsWithMZ(const std::wstring& path) {
    // Sharing all three kinds of access lets the open succeed while another process holds the file
    // for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char head[2] = {};
    DWORD n = 0;
    // ReadFile also succeeds on a shorter file, hence the check of n.
    const bool mz = ::ReadFile(file, head, 2, &n, nullptr) && n == 2 && head[0] == 'M' && head[1] == 'Z';
    CloseHandle(file);
    return mz;
}
