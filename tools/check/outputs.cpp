#include "outputs.h"

#include <cwctype>

#include <windows.h>

#include "winfile.h"

namespace outputs {

namespace {

// The file index is unique only within one volume, so all three numbers must match.
struct Identity {
    DWORD volume, high, low;
    bool operator==(const Identity&) const = default;
};

// The file's identity, opened for no access at all so that files in use by the game count too.
// A device's name is never opened.
std::optional<Identity> IdentityOf(const std::wstring& path) {
    if (IsDeviceName(path)) return std::nullopt;
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return std::nullopt;
    return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The new content's place beside the final name, in the same folder so that the rename is one
// step on one volume.
std::wstring Beside(const std::wstring& path) { return path + L".vellorin-new"; }

// Whether a file can be made beside path: made and, closed, gone again at once. One that a run
// stopped before its rename left there is ours to replace: it only has to open for writing,
// unchanged.
bool CanMakeBeside(const std::wstring& path) {
    HANDLE probe = CreateFileW(Beside(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        probe = CreateFileW(Beside(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    }
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    return true;
}

// Whether the path names something that is there and is no file on a disk (a pipe, a device).
bool NotOnDisk(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type != FILE_TYPE_DISK;
}

// Writes bytes to a new file beside path; false, with nothing left there, if that fails.
bool WriteBeside(const std::wstring& path, const std::string& bytes) {
    const std::wstring beside = Beside(path);
    HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool complete = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                          written == bytes.size() && FlushFileBuffers(file) != 0;
    CloseHandle(file);
    if (!complete) DeleteFileW(beside.c_str());
    return complete;
}

}  // namespace

bool IsDeviceName(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/:");
    std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.pop_back();
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
        if (name == device) return true;
    }
    return name.size() == 4 && (name.rfind(L"COM", 0) == 0 || name.rfind(L"LPT", 0) == 0) && name[3] >= L'1' &&
           name[3] <= L'9';
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    const auto ia = IdentityOf(a), ib = IdentityOf(b);
    if (ia && ib) return *ia == *ib;
    const std::wstring fa = FullPath(a), fb = FullPath(b);
    return CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(), static_cast<int>(fb.size()),
                                TRUE) == CSTR_EQUAL;
}

std::optional<std::string> Refusal(const std::string& given, const std::wstring& path,
                                   const std::vector<Guarded>& guarded) {
    const std::string named = given + ": ";
    if (IsDeviceName(path)) return named + "the name of a device, not of a file; name a file";
    for (const Guarded& g : guarded) {
        if (SameFile(path, g.path)) return named + "that is " + g.what + ", which a report never replaces; name another file";
    }
    // Wine gives no attributes for a pipe: it is told by its handle.
    if (NotOnDisk(path)) return named + "not a regular file (a pipe or a device); name a file";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return named + "a folder; name a file";
        if (BeginsWithMZ(path)) {
            return named + "an executable (it begins with MZ), which a report never replaces; name another file";
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) return named + "cannot be written (the file is read-only)";
    }
    if (!CanMakeBeside(path)) return named + "cannot be written";
    return std::nullopt;
}

std::optional<std::wstring> Replace(const std::vector<Output>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (WriteBeside(files[i].path, files[i].bytes)) continue;
        for (std::size_t j = 0; j < i; ++j) DeleteFileW(Beside(files[j].path).c_str());
        return files[i].path;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::wstring beside = Beside(files[i].path);
        if (!MoveFileExW(beside.c_str(), files[i].path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            for (std::size_t j = i; j < files.size(); ++j) DeleteFileW(Beside(files[j].path).c_str());
            return files[i].path;
        }
    }
    return std::nullopt;
}

}  // namespace outputs
