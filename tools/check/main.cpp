// VellorinCheck.exe: what would the fix do to this game? Maps a game executable as the loader
// maps it, at its preferred base, without running any of its code, then runs the real start
// steps over that copy: the settings from its Vellorin.ini, the geometry from this machine's
// desktop, detection by the file's name and every fix group. It prints the log the game would
// write, a report row per fix step, and the INI lint.
//
// Exit status: 0 every step the settings enable would apply and the lint found nothing; 1 a step
// would not apply or the lint found something; 2 bad usage or a file that is not a PE32+ x64 image.

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <tlhelp32.h>

#include "config/settings.h"
#include "fixes/common.h"
#include "game.h"
#include "image_map.h"
#include "lint.h"
#include "log.h"
#include "report.h"
#include "start.h"

namespace {

constexpr int kApplies = 0;
constexpr int kDoesNotApply = 1;
constexpr int kBadInput = 2;

const wchar_t* const kGameNames[] = {L"METAL GEAR SOLID2.exe", L"METAL GEAR SOLID3.exe",
                                     L"METAL GEAR.exe"};

constexpr const char* kUsage =
    "Usage: VellorinCheck.exe [GAME.exe] [Vellorin.ini]\n"
    "\n"
    "Shows what Vellorin would do to a game executable, without starting the game: the\n"
    "Vellorin.log the game would write, one report row per fix step (applied, signature not\n"
    "found, unexpected code, off by its settings, not for this game) with the bytes each write\n"
    "changes, and a check of Vellorin.ini.\n"
    "\n"
    "With no GAME.exe it checks the one game executable in the current folder\n"
    "(METAL GEAR SOLID2.exe, METAL GEAR SOLID3.exe or METAL GEAR.exe). Without Vellorin.ini it\n"
    "reads the Vellorin.ini beside the game. Neither file is changed.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 every enabled fix would apply and Vellorin.ini is clean; 1 a fix would not\n"
    "apply or Vellorin.ini has findings; 2 bad usage or a file that is not a 64-bit executable.\n";

// Text is bytes in the log: paths print with their low 8 bits per unit, as DetectGame narrows.
std::string Narrow(const std::wstring& text) {
    std::string bytes;
    for (const wchar_t c : text) bytes.push_back(static_cast<char>(c & 0xFF));
    return bytes;
}

// One clear line on standard error.
int Refuse(const std::string& line) {
    std::fprintf(stderr, "VellorinCheck: %s\n", line.c_str());
    return kBadInput;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(written);
    return full;
}

std::wstring FolderOf(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? L"." : path.substr(0, separator);
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The file's bytes, or nullopt if it cannot be read as a file.
std::optional<std::string> ReadFile(const std::wstring& path) {
    if (IsFolder(path)) return std::nullopt;
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}

// The game executables of the current folder: files whose names are exactly one of the three.
std::vector<std::wstring> GamesHere() {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(L"*", &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        for (const wchar_t* name : kGameNames) {
            if (std::wcscmp(entry.cFileName, name) == 0) found.push_back(name);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// The path with its file name as the folder holds it (the loader reports that spelling).
std::wstring AsStored(const std::wstring& full) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(full.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return full;
    FindClose(search);
    return FolderOf(full) + L"\\" + entry.cFileName;
}

// The copy of the game: the file mapped as an image, as the loader maps it, at its preferred base.
// Its pages are copy-on-write image pages, on which the fix's writes take the same protections as
// in the game; nothing reaches the file.
struct MappedGame {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE section = nullptr;
    void* view = nullptr;

    ~MappedGame() {
        if (view) UnmapViewOfFile(view);
        if (section) CloseHandle(section);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

std::string ErrorText(DWORD code) {
    return "Windows error " + std::to_string(code);
}

bool MapGame(const std::wstring& path, const imagemap::Headers& headers, MappedGame& game,
             std::string& error) {
    game.file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (game.file == INVALID_HANDLE_VALUE) {
        error = "cannot be opened (" + ErrorText(GetLastError()) + ")";
        return false;
    }
    // Copy-on-write and executable, as the loader maps an executable: the write brackets may then
    // change the pages' protection as they do in the game.
    game.section = CreateFileMappingW(game.file, nullptr, PAGE_EXECUTE_WRITECOPY | SEC_IMAGE, 0, 0, nullptr);
    if (game.section == nullptr) {
        error = "cannot be mapped as an executable image (" + ErrorText(GetLastError()) + ")";
        return false;
    }
    game.view = MapViewOfFileEx(game.section, FILE_MAP_COPY | FILE_MAP_EXECUTE, 0, 0, 0,
                                reinterpret_cast<void*>(headers.imageBase));
    if (game.view == nullptr) {
        char text[160];
        std::snprintf(text, sizeof text, "cannot be mapped at its preferred base 0x%llx (%s)",
                      static_cast<unsigned long long>(headers.imageBase),
                      ErrorText(GetLastError()).c_str());
        error = text;
        return false;
    }
    return true;
}

// The first range in which the system's mapping differs from the layout the headers give.
std::optional<imagemap::Range> Differs(const void* view, const std::vector<std::uint8_t>& layout,
                                       const imagemap::Headers& headers) {
    for (const imagemap::Range& r : imagemap::DefinedRanges(headers)) {
        if (std::memcmp(static_cast<const std::uint8_t*>(view) + r.rva, layout.data() + r.rva, r.size) != 0) {
            return r;
        }
    }
    return std::nullopt;
}

// Bytes that changed in the mapped copy but that no fix helper reported writing.
std::vector<report::Write> Unreported(const void* view, const std::vector<std::uint8_t>& layout,
                                      const imagemap::Headers& headers,
                                      const std::vector<report::Row>& rows) {
    std::vector<bool> reported(layout.size(), false);
    for (const report::Row& row : rows) {
        for (const report::Write& w : row.writes) {
            for (std::size_t i = 0; i < w.after.size() && w.rva + i < layout.size(); ++i) {
                reported[w.rva + i] = true;
            }
        }
    }
    std::vector<report::Write> writes;
    const auto* now = static_cast<const std::uint8_t*>(view);
    for (const imagemap::Range& r : imagemap::DefinedRanges(headers)) {
        for (std::uint32_t i = r.rva; i < r.rva + r.size; ++i) {
            if (now[i] == layout[i] || reported[i]) continue;
            std::uint32_t end = i;
            while (end < r.rva + r.size && now[end] != layout[end] && !reported[end]) ++end;
            writes.push_back({i, {layout.begin() + i, layout.begin() + end}, {now + i, now + end}, 0});
            i = end;
        }
    }
    return writes;
}

// The INI path as ReadConfig opens it (a byte string in the system's code page); a folder name
// that the code page cannot spell is given in its short form.
std::string ConfigPathFor(const std::wstring& path) {
    BOOL lossy = FALSE;
    auto convert = [&](const std::wstring& wide) {
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
        std::string bytes(n > 0 ? n - 1 : 0, '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, bytes.data(), n, nullptr, &lossy);
        return bytes;
    };
    std::string bytes = convert(path);
    if (lossy) {
        wchar_t shortPath[MAX_PATH * 4];
        if (GetShortPathNameW(path.c_str(), shortPath, MAX_PATH * 4) > 0) bytes = convert(shortPath);
    }
    return bytes;
}

// Every step of the game's start in its order, on the mapped copy; the injection delay only
// waits, so the checker does not.
void RunStart() {
    for (const StartStep& step : StartSteps) {
        if (std::strcmp(step.name, "Sleep") != 0) RunStep(step);
    }
}

// Started by a double click (or a file dropped on it): the console is the checker's own and
// closes with it, and the checker was started by the Windows shell. A terminal, a script and a
// Linux shell under Wine keep their window.
bool OwnConsole() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    bool shell = false;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (parent != 0 && entry.th32ProcessID == parent) shell = _wcsicmp(entry.szExeFile, L"explorer.exe") == 0;
    }
    CloseHandle(snapshot);
    return shell;
}

int Check(const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> files;
    for (const std::wstring& a : arguments) {
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            std::fputs(kUsage, stdout);
            return kApplies;
        }
        if (a == L"--version") {
            std::printf("VellorinCheck %s\n", VELLORIN_VERSION);
            return kApplies;
        }
        if (a.size() > 1 && a[0] == L'-') return Refuse("unknown option " + Narrow(a) + " (see --help)");
        files.push_back(a);
    }
    if (files.size() > 2) return Refuse("too many arguments (see --help)");

    std::wstring gamePath;
    if (files.empty()) {
        const auto games = GamesHere();
        const std::string names = "METAL GEAR SOLID2.exe, METAL GEAR SOLID3.exe or METAL GEAR.exe";
        if (games.empty()) return Refuse("no game executable in this folder (" + names + "); name one");
        if (games.size() > 1) {
            std::string found;
            for (const auto& g : games) found += (found.empty() ? "" : " and ") + Narrow(g);
            return Refuse("more than one game executable in this folder (" + found + "); name the one to check");
        }
        gamePath = games.front();
    } else {
        gamePath = files[0];
    }
    const std::string shown = Narrow(gamePath);
    if (IsFolder(gamePath)) return Refuse(shown + ": a folder, not a game executable");
    if (GetFileAttributesW(gamePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return Refuse(shown + ": no such file");
    }
    gamePath = AsStored(FullPath(gamePath));
    const std::wstring iniPath = FullPath(files.size() > 1 ? files[1] : FolderOf(gamePath) + L"\\Vellorin.ini");

    const auto bytes = ReadFile(gamePath);
    if (!bytes) return Refuse(shown + ": cannot be read");
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    imagemap::Headers headers;
    std::string error;
    if (!imagemap::ReadHeaders(data, bytes->size(), headers, error)) {
        return Refuse(shown + ": not a 64-bit game executable: " + error);
    }
    const std::vector<std::uint8_t> layout = imagemap::LayOut(data, bytes->size(), headers);
    MappedGame game;
    if (!MapGame(gamePath, headers, game, error)) return Refuse(shown + ": " + error);
    if (const auto range = Differs(game.view, layout, headers)) {
        char text[128];
        std::snprintf(text, sizeof text, "the system maps 0x%x bytes at 0x%x otherwise than its headers say",
                      range->size, range->rva);
        return Refuse(shown + ": " + text);
    }

    const auto ini = ReadFile(iniPath);
    std::printf("VellorinCheck %s: %s\nwith %s\n\n", VELLORIN_VERSION, Narrow(gamePath).c_str(),
                Narrow(iniPath).c_str());

    std::printf("== Vellorin.log as the game would write it ==\n");
    std::fflush(stdout);
    bool fails = false;
    report::Recorder recorder;
    recorder.imageBase = headers.imageBase;
    std::vector<report::Row> rows;
    if (!imagemap::ImportsByName(layout, headers, "VCRUNTIME140.dll", "memset")) {
        std::printf("(none: the game does not import memset from VCRUNTIME140.dll, so the fix "
                    "never starts in it)\n");
        fails = true;
    } else {
        bLogToStandardOutput = true;
        ConfigFile = ConfigPathFor(iniPath);
        UseGame(static_cast<HMODULE>(game.view), gamePath);
        Observer = &recorder;
        RunStart();
        Observer = nullptr;
        rows = report::BuildRows(recorder);
    }
    std::fflush(stdout);

    std::printf("\n== Report (addresses relative to the image base 0x%llx) ==\n",
                static_cast<unsigned long long>(headers.imageBase));
    if (!rows.empty()) {
        std::fputs(report::Format(rows).c_str(), stdout);
        const auto unreported = Unreported(game.view, layout, headers, rows);
        if (!unreported.empty()) {
            std::fputs(report::Format({{"bytes that no fix step reported", report::Result::Applied,
                                        unreported, {}}}).c_str(), stdout);
        }
    }
    int notApplying = fails ? 1 : 0;
    bool anyEnabled = false;
    for (const report::Row& row : rows) {
        if (report::IsFailure(row.result)) ++notApplying;
        if (row.result != report::Result::NotForThisGame) anyEnabled = true;
    }
    if (!rows.empty() && !anyEnabled) {
        std::printf("The file name is none of the three games' names: no fix is for it.\n");
        if (report::AnyStepEnabled()) ++notApplying;
    }

    std::printf("\n== Lint of %s ==\n", Narrow(iniPath).c_str());
    const auto findings = lint::LintIni(ini);
    for (const lint::Finding& f : findings) std::printf("%s\n", lint::Format(f).c_str());
    if (findings.empty()) std::printf("No findings: the fix reads every line as it is meant.\n");

    std::printf("\n");
    if (notApplying == 0 && findings.empty()) {
        std::printf("Result: every step that the settings enable would apply; the INI is clean.\n");
        return kApplies;
    }
    std::printf("Result: %d step%s would not apply; the lint found %zu thing%s.\n", notApplying,
                notApplying == 1 ? "" : "s", findings.size(), findings.size() == 1 ? "" : "s");
    return kDoesNotApply;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool ownConsole = OwnConsole();
    int status = kBadInput;
    try {
        status = Check(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        status = Refuse(std::string("stopped: ") + e.what());
    }
    std::fflush(stdout);
    if (ownConsole) {
        std::printf("\nPress Enter to close this window.");
        std::fflush(stdout);
        std::getchar();
    }
    return status;
}
