/*
 * Wraps the Windows calls for text conversion, paths, folders, file reading and the console,
 * taking paths as wide strings and passing text on as UTF-8. Most functions stand alone and share
 * no state; failure shows in the return value, as false, an empty result or the path unchanged,
 * and not as an exception of their own. ReadFile reports its advance through Progress, which
 * writes to stderr and so stays out of the output proper.
 */
#include "winfile.h"

#include <algorithm>

#include <windows.h>

#include <tlhelp32.h>

// The first call measures and the second fills. The size is passed explicitly, so no closing null
// is counted; for empty text the call returns 0 and the result is empty.
std::string Utf8(const std::wstring& text) {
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
    // All three share modes are granted so that a file which another program has open, such as a
    // running game, can still be opened here.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char head[2] = {};
    DWORD n = 0;
    // The handle argument selects the Windows function; the ReadFile defined below is an overload
    // in the same global scope. The test of n rejects a file of a single byte.
    const bool mz = ::ReadFile(file, head, 2, &n, nullptr) && n == 2 && head[0] == 'M' && head[1] == 'Z';
    CloseHandle(file);
    return mz;
}

void Put(std::FILE* stream, const std::string& text) {
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // This succeeds only for a console. Redirected output takes the path at the end and gets the
    // UTF-8 bytes as they are.
    if (GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the stream's buffer, so text already waiting there must go out
        // first or it would appear after this one.
        std::fflush(stream);
        const std::wstring wide = FromUtf8(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fputs(text.c_str(), stream);
}

std::wstring FullPath(const std::wstring& path) {
    // With no buffer, the call returns the size including the closing null; the second call
    // returns it without. For "C:\a" that is 5 and then 4, and the resize drops the extra
    // character.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(written);
    return full;
}

std::wstring FolderOf(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    // A bare file name lies in the current folder, hence ".", which EntriesIn accepts.
    return separator == std::wstring::npos ? L"." : path.substr(0, separator);
}

std::string NameOf(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return Utf8(separator == std::wstring::npos ? path : path.substr(separator + 1));
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The test for the invalid value is needed: it has all bits set, so a missing path would
    // otherwise pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// On a console, how far the reading of a large file has come (it may take seconds).
class Progress {
public:
    Progress(const std::wstring& path, std::uint64_t size)
        : name_(path.substr(path.find_last_of(L"\\/") == std::wstring::npos ? 0 : path.find_last_of(L"\\/") + 1)),
          size_(size) {
        DWORD mode = 0;
        // Silent for smaller files, and when stderr is redirected, where carriage returns would
        // only litter a log.
        shown_ = size >= kLarge && GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
    }
    ~Progress() {
        // Blanks the line and returns to its start, so that whatever is printed next does not run
        // into the remains of the progress text.
        if (shown_) std::fputs("\r                                                                  \r", stderr);
    }
    void At(std::uint64_t done) {
        // done must not fall between calls, as the difference is unsigned. With 64 KiB reads, a
        // line appears at 64 MB, at 128 MB and so on, not at each read.
        if (!shown_ || done - last_ < kStep) return;
        last_ = done;
        std::fprintf(stderr, "\rreading %ls: %llu of %llu MB", name_.c_str(),
                     static_cast<unsigned long long>(done >> 20), static_cast<unsigned long long>(size_ >> 20));
    }

private:
    static constexpr std::uint64_t kLarge = 256ull << 20;  // about a second to read and hash
    static constexpr std::uint64_t kStep = 64ull << 20;
    std::wstring name_;
    std::uint64_t size_, last_ = 0;
    bool shown_ = false;
};

}  // namespace

// Reads at most count bytes from the start, while *size receives the length of the whole file. An
// empty file gives an empty string; nullopt means a folder, a file that would not open or a read
// error.
std::optional<std::string> ReadFile(const std::wstring& path, std::uint64_t count,
                                    std::uint64_t* size) {
    if (IsFolder(path)) return std::nullopt;
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return std::nullopt;
    const std::uint64_t total = _fseeki64(file, 0, SEEK_END) == 0 ? static_cast<std::uint64_t>(_ftelli64(file)) : 0;
    _fseeki64(file, 0, SEEK_SET);
    if (size != nullptr) *size = total;
    std::string bytes;
    // Measured by what will be read, so fetching just the head of a huge file shows no progress.
    Progress progress(path, std::min(total, count));
    char buffer[1 << 16];
    // The last read is cut so as not to pass count: for 100000 bytes the reads are 65536 and
    // 34464. The loop ends on what fread delivers and does not rely on total.
    for (std::size_t n; bytes.size() < count &&
                        (n = std::fread(buffer, 1, std::min<std::uint64_t>(sizeof buffer, count - bytes.size()), file)) > 0;) {
        bytes.append(buffer, n);
        progress.At(bytes.size());
    }
    // fread returns 0 both at the end and on an error, and only the stream can tell which; it must
    // be asked before it is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}


namespace {

// Joins the two halves so that times compare as plain numbers, in units of 100 nanoseconds.
std::uint64_t Ticks(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

}  // namespace

// A folder that cannot be searched gives an empty list, just like one without entries; a caller
// who must tell them apart has to ask IsFolder.
std::vector<FolderEntry> EntriesIn(const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW entry;
    // For "." the pattern is a plain "*"; otherwise it is the folder, a backslash and "*".
    HANDLE search = FindFirstFileW(((folder == L"." ? L"" : folder + L"\\") + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           Ticks(entry.ftCreationTime), Ticks(entry.ftLastWriteTime)});
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return entries;
}

// The search returns the last name in the letter case the disk holds. The folders before it stay
// as the caller wrote them, and a path that is not found comes back unchanged.
std::wstring AsStored(const std::wstring& full) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(full.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return full;
    FindClose(search);
    return FolderOf(full) + L"\\" + entry.cFileName;
}

std::string ConfigPathFor(const std::wstring& path) {
    BOOL lossy = FALSE;
    auto convert = [&](const std::wstring& wide) {
        // The length -1 makes the call count the closing null, hence n - 1. The second call writes
        // that null over the string's own terminator, which has the same value.
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
        std::string bytes(n > 0 ? n - 1 : 0, '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, bytes.data(), n, nullptr, &lossy);
        return bytes;
    };
    std::string bytes = convert(path);
    // Set when a character has no place in the ANSI code page. The short path names the same file,
    // usually in plain characters, so it is converted instead if there is one.
    if (lossy) {
        wchar_t shortPath[MAX_PATH * 4];
        if (GetShortPathNameW(path.c_str(), shortPath, MAX_PATH * 4) > 0) bytes = convert(shortPath);
    }
    return bytes;
}

// True when this process is alone on its console and its parent is Explorer, as after a double
// click. Two slots are enough: for more processes the call returns the number needed, which is not
// 1 either, and 0 means it failed.
bool OwnConsole() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    bool shell = false;
    entry.dwSize = sizeof entry;
    // A second pass is needed because the parent may stand before this process in the snapshot,
    // when its id was not yet known.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (parent != 0 && entry.th32ProcessID == parent) shell = _wcsicmp(entry.szExeFile, L"explorer.exe") == 0;
    }
    CloseHandle(snapshot);
    return shell;
}
