#include "outputs.h"

#include <windows.h>

#include "winfile.h"

namespace outputs {

namespace {

struct Identity {
    DWORD volume, high, low;
    bool operator==(const Identity&) const = default;
};

// The file's identity, opened for no access at all so that files in use by the game count too.
std::optional<Identity> IdentityOf(const std::wstring& path) {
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

// Whether a file can be made beside path: made and, closed, gone again at once.
bool CanMakeBeside(const std::wstring& path) {
    HANDLE probe = CreateFileW(Beside(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    return true;
}

}  // namespace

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
    for (const Guarded& g : guarded) {
        if (SameFile(path, g.path)) return named + "that is " + g.what + ", which a report never replaces; name another file";
    }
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

bool Replace(const std::wstring& path, const std::string& bytes) {
    const std::wstring beside = Beside(path);
    HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool complete = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                          written == bytes.size() && FlushFileBuffers(file) != 0;
    CloseHandle(file);
    if (complete && MoveFileExW(beside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    DeleteFileW(beside.c_str());
    return false;
}

}  // namespace outputs
