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
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <bcrypt.h>
#include <tlhelp32.h>

#include "config/settings.h"
#include "diagnosis.h"
#include "fixes/common.h"
#include "game.h"
#include "image_map.h"
#include "json.h"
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
    "Usage: VellorinCheck.exe [GAME.exe] [Vellorin.ini] [--report FILE] [--json FILE]\n"
    "\n"
    "Shows what Vellorin would do to a game executable, without starting the game: the build's\n"
    "identity, the Vellorin.log the game would write, one report row per fix step (applied,\n"
    "signature not found, unexpected code, refused, off by its settings, not for this game) with\n"
    "the INI sections that control it and the bytes each write changes, where the code of a fix\n"
    "went if a game update moved it, and a check of Vellorin.ini.\n"
    "\n"
    "The two files may come in either order: the executable is the one that begins with MZ.\n"
    "With no GAME.exe it checks the one game executable in the INI's folder, or in the current\n"
    "folder (METAL GEAR SOLID2.exe, METAL GEAR SOLID3.exe or METAL GEAR.exe). Without\n"
    "Vellorin.ini it reads the Vellorin.ini beside the game. Neither file is changed.\n"
    "\n"
    "  --report FILE  also write everything shown to FILE, a text to attach to a bug report\n"
    "  --json FILE    also write the same facts as JSON, for programs\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status:\n"
    "  0  every step that the settings turn on would apply, and Vellorin.ini is clean.\n"
    "  1  something you can act on: a step that the settings turn on would not apply, the lint\n"
    "     found something in Vellorin.ini, the file is not one of the three games, or the fix\n"
    "     would never start in it.\n"
    "  2  bad usage (unknown option, too many arguments, no game or several games in the\n"
    "     folder), a file that is not a 64-bit executable, or a report file (--report/--json)\n"
    "     that cannot be written.\n";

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

// The game executables of the folder: files whose names are exactly one of the three.
std::vector<std::wstring> GamesHere(const std::wstring& folder) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    const std::wstring prefix = folder == L"." ? L"" : folder + L"\\";
    HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        for (const wchar_t* name : kGameNames) {
            if (std::wcscmp(entry.cFileName, name) == 0) found.push_back(prefix + name);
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
        if (!(step.roles & kWaits)) RunStep(step);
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

// What the checker shows: printed to the console and kept for the report file.
struct Shown {
    std::string text;
    std::vector<std::string> log;  // the log's lines as printed
};
Shown gShown;

void Show(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    gShown.text += text;
}

template <typename... Args>
void ShowF(const char* format, Args... args) {
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    Show(line);
}

void CopyLogLine(const std::string& line) {
    gShown.text += line;
    gShown.log.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
}

// A file the checker writes at the end: opened before anything is shown, so that a path it
// cannot write is refused with one line and nothing else.
struct OutputFile {
    std::wstring path;
    std::FILE* file = nullptr;
    ~OutputFile() {
        if (file) std::fclose(file);
    }
    bool Write(const std::string& text) {
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        return std::fclose(std::exchange(file, nullptr)) == 0 && written;
    }
};

// Whether the file begins as an executable does; nullopt if it cannot be read.
std::optional<bool> IsExecutable(const std::wstring& path) {
    if (IsFolder(path)) return true;  // refused as a folder where the game is looked at
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return std::nullopt;
    char head[2] = {};
    const std::size_t n = std::fread(head, 1, 2, file);
    std::fclose(file);
    return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

std::string Sha256(const std::string& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    std::string text;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
            BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(bytes.size()), 0) == 0 &&
            BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
            for (const unsigned char b : digest) {
                char part[3];
                std::snprintf(part, sizeof part, "%02x", b);
                text += part;
            }
        }
        if (hash) BCryptDestroyHash(hash);
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    return text.empty() ? "(not available)" : text;
}

std::string Utc(std::uint32_t stamp) {
    const std::time_t t = stamp;
    std::tm utc{};
    if (gmtime_s(&utc, &t) != 0) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::string NameOf(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return Narrow(separator == std::wstring::npos ? path : path.substr(separator + 1));
}

struct Build {
    std::string name, sha256;
    std::size_t size;
    std::uint32_t timeDateStamp, sizeOfImage;
};

constexpr const char* kGameNamesText = "METAL GEAR SOLID2.exe, METAL GEAR SOLID3.exe or METAL GEAR.exe";

std::string Json(const Build& build, const std::vector<report::Row>& rows,
                 const std::vector<lint::Finding>& findings, int status, const std::string& result) {
    json::Writer w;
    w.BeginObject();
    w.Key("checker").String(std::string("VellorinCheck ") + VELLORIN_VERSION);
    w.Key("build").BeginObject();
    w.Key("name").String(build.name).Key("size").Number(static_cast<std::int64_t>(build.size));
    w.Key("sha256").String(build.sha256).Key("timeDateStamp").Number(build.timeDateStamp);
    w.Key("sizeOfImage").Number(build.sizeOfImage).EndObject();
    w.Key("log").BeginArray();
    for (const std::string& line : gShown.log) w.String(line);
    w.EndArray();
    w.Key("steps").BeginArray();
    for (const report::Row& row : rows) {
        w.BeginObject();
        w.Key("label").String(row.label).Key("result").String(report::Text(row.result));
        w.Key("failure").Bool(report::IsFailure(row.result));
        w.Key("sections").Strings(row.sections).Key("why").String(row.why).Key("note").String(row.note);
        w.Key("writes").BeginArray();
        for (const report::Write& write : row.writes) {
            w.BeginObject().Key("rva").Number(write.rva).Key("hookLength").Number(write.hookLength);
            w.Key("before").String(report::Hex(write.before)).Key("after").String(report::Hex(write.after)).EndObject();
        }
        w.EndArray();
        w.Key("searches").BeginArray();
        for (const report::Search& search : row.searches) {
            w.BeginObject().Key("label").String(search.label).Key("signature").String(search.site.signature);
            w.Key("found");
            search.rva ? w.Number(*search.rva) : w.Null();
            w.Key("refusedAt");
            search.refusedAt ? w.Number(*search.refusedAt) : w.Null();
            w.Key("firstMatchOnly").Bool(!search.site.everyPlace);
            w.Key("matches").BeginArray();
            for (const std::uint32_t rva : search.places) w.Number(rva);
            w.EndArray();
            w.Key("nothingNear").String(search.nothingNear);
            w.Key("nearest").BeginArray();
            for (const report::NearPlace& place : search.nearest) {
                w.BeginObject().Key("rva").Number(place.rva).Key("differences").Strings(place.differences);
                w.Key("checks").BeginArray();
                for (const report::CheckAtPlace& check : place.checks) {
                    w.BeginObject().Key("rva").Number(check.rva).Key("lengths").BeginArray();
                    for (const int n : check.found) w.Number(n);
                    w.EndArray().Key("expected").BeginArray();
                    for (const int n : check.expected) w.Number(n);
                    w.EndArray().Key("accepted").Bool(check.accepted).EndObject();
                }
                w.EndArray();
                w.Key("proposed").String(place.proposed).Key("bytes").String(report::Hex(place.bytes)).EndObject();
            }
            w.EndArray().EndObject();
        }
        w.EndArray().EndObject();
    }
    w.EndArray();
    w.Key("lint").BeginArray();
    for (const lint::Finding& f : findings) {
        w.BeginObject().Key("line").Number(f.line).Key("text").String(f.text).EndObject();
    }
    w.EndArray();
    w.Key("status").Number(status).Key("result").String(result);
    w.EndObject();
    return w.Text() + "\n";
}

int Check(const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> files;
    OutputFile reportFile, jsonFile;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& a = arguments[i];
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            std::fputs(kUsage, stdout);
            return kApplies;
        }
        if (a == L"--version") {
            std::printf("VellorinCheck %s\n", VELLORIN_VERSION);
            return kApplies;
        }
        if (a == L"--report" || a == L"--json") {
            OutputFile& out = a == L"--report" ? reportFile : jsonFile;
            if (i + 1 == arguments.size() || arguments[i + 1].empty() || arguments[i + 1][0] == L'-') {
                return Refuse(Narrow(a) + " needs a file name (see --help)");
            }
            if (out.file != nullptr) return Refuse(Narrow(a) + " is given twice");
            out.path = arguments[++i];
            continue;
        }
        if (a.size() > 1 && a[0] == L'-') return Refuse("unknown option " + Narrow(a) + " (see --help)");
        files.push_back(a);
    }
    if (files.size() > 2) return Refuse("too many arguments (see --help)");

    // The game and the INI are told apart by content: an executable begins with MZ.
    std::wstring gamePath, iniArgument;
    for (const std::wstring& f : files) {
        if (GetFileAttributesW(f.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return Refuse(Narrow(f) + ": no such file");
        }
    }
    if (files.size() == 2) {
        const auto first = IsExecutable(files[0]), second = IsExecutable(files[1]);
        if (first.value_or(false) == second.value_or(false)) {
            return Refuse(first.value_or(false)
                              ? "both files are executables; name one game and one INI"
                              : "neither file is an executable (no MZ header); name one game and one INI");
        }
        gamePath = files[first.value_or(false) ? 0 : 1];
        iniArgument = files[first.value_or(false) ? 1 : 0];
    } else if (files.size() == 1 && !IsExecutable(files[0]).value_or(false)) {
        iniArgument = files[0];
    } else if (files.size() == 1) {
        gamePath = files[0];
    }
    if (gamePath.empty()) {
        // The game of the folder: the current one, or the INI's.
        const std::wstring folder = iniArgument.empty() ? L"." : FolderOf(iniArgument);
        const auto games = GamesHere(folder);
        const std::string where = iniArgument.empty() ? "this folder" : "the INI's folder";
        if (games.empty()) return Refuse("no game executable in " + where + " (" + kGameNamesText + "); name one");
        if (games.size() > 1) {
            std::string found;
            for (const auto& g : games) found += (found.empty() ? "" : " and ") + NameOf(g);
            return Refuse("more than one game executable in " + where + " (" + found + "); name the one to check");
        }
        gamePath = games.front();
    }
    const std::string shown = Narrow(gamePath);
    if (IsFolder(gamePath)) return Refuse(shown + ": a folder, not a game executable");
    if (GetFileAttributesW(gamePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return Refuse(shown + ": no such file");
    }
    gamePath = AsStored(FullPath(gamePath));
    const std::wstring iniPath =
        FullPath(!iniArgument.empty() ? iniArgument : FolderOf(gamePath) + L"\\Vellorin.ini");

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
    for (OutputFile* out : {&reportFile, &jsonFile}) {
        if (out->path.empty()) continue;
        // The report in text mode: line for line what the console showed, with Windows line ends.
        out->file = _wfopen(out->path.c_str(), out == &reportFile ? L"w" : L"wb");
        if (out->file == nullptr) return Refuse(Narrow(out->path) + ": cannot be written");
    }

    const auto ini = ReadFile(iniPath);
    ShowF("VellorinCheck %s: %s\nwith %s\n\n", VELLORIN_VERSION, Narrow(gamePath).c_str(),
          Narrow(iniPath).c_str());
    const Build build{NameOf(gamePath), Sha256(*bytes), bytes->size(), headers.timeDateStamp,
                      headers.sizeOfImage};
    Show("== Build ==\n");
    ShowF("file: %s, %zu bytes\nSHA-256: %s\nTimeDateStamp: 0x%08x (%s)\nSizeOfImage: 0x%x\n"
          "checked by: VellorinCheck %s\n\n",
          build.name.c_str(), build.size, build.sha256.c_str(), build.timeDateStamp,
          Utc(build.timeDateStamp).c_str(), build.sizeOfImage, VELLORIN_VERSION);

    Show("== Vellorin.log as the game would write it ==\n");
    std::fflush(stdout);
    const bool starts = imagemap::ImportsByName(layout, headers, "VCRUNTIME140.dll", "memset");
    report::Recorder recorder;
    recorder.imageBase = headers.imageBase;
    std::vector<report::Row> rows;
    if (!starts) {
        Show("(none: the game does not import memset from VCRUNTIME140.dll, so the fix never starts in it)\n");
    } else {
        bLogToStandardOutput = true;
        vlog::LogCopy = CopyLogLine;
        ConfigFile = ConfigPathFor(iniPath);
        UseGame(static_cast<HMODULE>(game.view), gamePath);
        Observer = &recorder;
        RunStart();
        Observer = nullptr;
        std::fflush(stdout);
        vlog::LogCopy = nullptr;
        rows = report::BuildRows(recorder);
        Diagnose(rows, layout);
    }

    ShowF("\n== Report (addresses relative to the image base 0x%llx) ==\n",
          static_cast<unsigned long long>(headers.imageBase));
    if (!rows.empty()) {
        Show(report::Format(rows));
        const auto unreported = Unreported(game.view, layout, headers, rows);
        if (!unreported.empty()) {
            Show(report::Format({{.label = "bytes that no fix step reported",
                                  .result = report::Result::Applied,
                                  .writes = unreported}}));
        }
    }
    std::vector<std::string> failing;
    std::size_t doubtful = 0;
    bool forThisGame = false;
    for (const report::Row& row : rows) {
        if (report::IsFailure(row.result)) failing.push_back(row.label);
        if (row.result != report::Result::NotForThisGame) forThisGame = true;
        for (const report::Search& search : row.searches) {
            if (search.places.size() > 1) ++doubtful;
        }
    }

    ShowF("\n== Lint of %s ==\n", Narrow(iniPath).c_str());
    const auto findings = lint::LintIni(ini);
    for (const lint::Finding& f : findings) Show(lint::Format(f) + "\n");
    if (findings.empty()) Show("No findings: the fix reads every line as it is meant.\n");

    std::string result;
    char part[160];
    std::snprintf(part, sizeof part, "the lint found %zu thing%s", findings.size(), findings.size() == 1 ? "" : "s");
    const std::string lintPart = findings.empty() ? "the INI is clean" : part;
    if (!starts) {
        result = "the fix would never start in this file: it does not import memset from VCRUNTIME140.dll; " +
                 lintPart + ".";
    } else if (!forThisGame) {
        result = "'" + build.name + "' is not one of the three games (" + kGameNamesText +
                 "), so the fix does nothing to it. Rename nothing: check the game's own executable instead; " +
                 lintPart + ".";
    } else if (failing.empty()) {
        result = "every step that the settings turn on would apply; " + lintPart + ".";
    } else {
        std::string names;
        for (const std::string& label : failing) names += (names.empty() ? "" : "; ") + label;
        std::snprintf(part, sizeof part, "%zu step%s would not apply (", failing.size(),
                      failing.size() == 1 ? "" : "s");
        result = part + names + "); " + lintPart + ".";
    }
    if (doubtful > 0) {
        std::snprintf(part, sizeof part, " %zu signature%s match%s more than one place: see the report.",
                      doubtful, doubtful == 1 ? "" : "s", doubtful == 1 ? "es" : "");
        result += part;
    }
    const int status = starts && forThisGame && failing.empty() && findings.empty() ? kApplies : kDoesNotApply;
    Show("\nResult: " + result + "\n");

    if (reportFile.file != nullptr && !reportFile.Write(gShown.text)) {
        return Refuse(Narrow(reportFile.path) + ": cannot be written");
    }
    if (jsonFile.file != nullptr && !jsonFile.Write(Json(build, rows, findings, status, result))) {
        return Refuse(Narrow(jsonFile.path) + ": cannot be written");
    }
    return status;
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
