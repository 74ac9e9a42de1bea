// VellorinCheck.exe: what would the fix do to this game? Maps a game executable as the loader
// maps it, at its preferred base, without running any of its code, then runs the real start
// steps over that copy: the settings from its Vellorin.ini, the geometry from this machine's
// desktop, detection by the file's name and every fix group. It prints the install beside the
// game (install.h), the log the game would write, a report row per fix step, and the INI lint.
//
// Exit status: 0 every step the settings enable would apply, the lint found nothing and the install
// has no problem; 1 a step would not apply, the lint found something or the install has a problem;
// 2 bad usage or a file that is not a PE32+ x64 image.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <windows.h>

#include "config/settings.h"
#include "diagnosis.h"
#include "hash.h"
#include "fixes/common.h"
#include "base/game.h"
#include "image_map.h"
#include "install.h"
#include "json.h"
#include "lint.h"
#include "mapped.h"
#include "base/log.h"
#include "report.h"
#include "outputs.h"
#include "signature_writer.h"
#include "winfile.h"
#include "start.h"
#include "summary.h"

namespace {

std::string Usage() {
    return "Usage: VellorinCheck.exe [GAME.exe] [Vellorin.ini] [--report FILE] [--json FILE]\n"
           "                         [--write-signatures [FILE.signatures]]\n"
           "\n"
           "Shows what Vellorin would do to a game executable, without starting the game: the build's\n"
           "identity, the install in the game's folder (the DLL names an ASI loader may take, the loader,\n"
           "every copy of Vellorin, Vellorin.ini and Vellorin.log, each problem with what to do), the\n"
           "Vellorin.log the game would write, one report row per fix step (applied,\n"
           "signature not found, unexpected code, refused, off by its settings, not for this game) with\n"
           "the INI sections that control it and the bytes each write changes, where the code of a fix\n"
           "went if a game update moved it, and a check of Vellorin.ini.\n"
           "\n"
           "The two files may come in either order: the executable is the one that begins with MZ.\n"
           "With no GAME.exe it checks the one game executable in the INI's folder, or in the current\n"
           "folder (" + summary::GameNames() + "). Without\n"
           "Vellorin.ini it reads the Vellorin.ini beside the game. Neither file is changed.\n"
           "\n"
           "  --report FILE  also write everything shown to FILE, a text to attach to a bug report\n"
           "  --json FILE    also write the same facts as JSON, for programs\n"
           "  --write-signatures [FILE.signatures]\n"
           "                 after a game update moved the fix's code: write the signatures found for\n"
           "                 this build to Vellorin-<TimeDateStamp>-<SizeOfImage>.signatures beside the\n"
           "                 INI (or to FILE, whose name ends in .signatures), which the fix then uses\n"
           "                 for this build only. The check itself runs with the shipped signatures.\n"
           "  --help         show this text\n"
           "  --version      show the version\n"
           "\n"
           "Exit status:\n"
           "  0  every step that the settings turn on would apply, and Vellorin.ini is clean.\n"
           "  1  something you can act on: a step that the settings turn on would not apply, the lint\n"
           "     found something in Vellorin.ini, the install has a problem, the file is not one of the\n"
           "     three games, or the fix would never start in it.\n"
           "  2  bad usage (unknown option, too many arguments, no game or several games in the\n"
           "     folder), a file that is not a 64-bit executable, or a report file (--report/--json)\n"
           "     that cannot be written or that would replace the game, the INI, Vellorin.log,\n"
           "     Vellorin.asi, the checker or another executable.\n";
}

// One clear line on standard error.
int Refuse(const std::string& line) {
    Put(stderr, "VellorinCheck: " + line + "\n");
    return summary::kBadInput;
}

// The game executables of the folder: files whose names are exactly one of the three, and files
// whose names differ from one of them only in letter case.
struct GamesFound {
    std::vector<std::wstring> exact;
    std::vector<std::string> otherCase;
};

GamesFound GamesHere(const std::wstring& folder) {
    GamesFound found;
    const std::wstring prefix = folder == L"." ? L"" : folder + L"\\";
    for (const FolderEntry& entry : EntriesIn(folder)) {
        if (entry.folder) continue;
        const std::string name = Utf8(entry.name);
        for (const char* game : kGameExes) {
            if (name == game) found.exact.push_back(prefix + entry.name);
        }
        if (summary::GameNameInOtherCase(name) != nullptr) found.otherCase.push_back(name);
    }
    return found;
}

constexpr const char* kLogHeading =
    "== Vellorin.log as the game would write it (the checker writes none: its \"Logging to\" line is the "
    "game's) ==";

// What the checker shows: printed to the console and kept for the report file.
struct Shown {
    std::string text;
    std::vector<std::string> log;  // the log's lines as printed
};
Shown gShown;

void Show(const std::string& text) {
    Put(stdout, text);
    gShown.text += text;
}

template <typename... Args>
void ShowF(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string line(n > 0 ? n : 0, '\0');
    std::snprintf(line.data(), line.size() + 1, format, args...);
    Show(line);
}

void CopyLogLine(const std::string& line) {
    gShown.text += line;
    gShown.log.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
}

// Whether the file begins as an executable does (a file that cannot be read does not).
bool IsExecutable(const std::wstring& path) {
    return IsFolder(path) || BeginsWithMZ(path);  // a folder: refused as such where the game is looked at
}

std::string Utc(std::uint32_t stamp) {
    const std::time_t t = stamp;
    std::tm utc{};
    if (gmtime_s(&utc, &t) != 0) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

struct Build {
    std::string name, sha256;
    std::size_t size;
    std::uint32_t timeDateStamp, sizeOfImage;
};

// What the install section showed: its facts and its problem lines.
struct InstallShown {
    install::Facts facts;
    std::vector<std::string> problems;
};

std::string Json(const Build& build, const InstallShown& installed, const std::vector<report::Row>& rows,
                 const std::vector<lint::Finding>& findings, int status, const std::string& result) {
    json::Writer w;
    w.BeginObject();
    w.Key("checker").String(std::string("VellorinCheck ") + VELLORIN_VERSION);
    w.Key("build").BeginObject();
    w.Key("name").String(build.name).Key("size").Number(static_cast<std::int64_t>(build.size));
    w.Key("sha256").String(build.sha256).Key("timeDateStamp").Number(build.timeDateStamp);
    w.Key("sizeOfImage").Number(build.sizeOfImage).EndObject();
    w.Key("install");
    install::WriteJson(w, installed.facts, installed.problems);
    w.Key("log").BeginArray();
    for (const std::string& line : gShown.log) w.String(line);
    w.EndArray();
    w.Key("steps");
    report::WriteJson(w, rows);
    w.Key("lint").BeginArray();
    for (const lint::Finding& f : findings) {
        w.BeginObject().Key("line").Number(f.line).Key("text").String(f.text).EndObject();
    }
    w.EndArray();
    w.Key("status").Number(status).Key("result").String(result);
    w.EndObject();
    return w.Text() + "\n";
}

// What the command line asks for.
struct Options {
    std::vector<std::wstring> files;  // the game and the INI, in either order, or one, or none
    std::wstring reportPath, jsonPath;
    bool writeSignatures = false;
    std::wstring signaturesPath;  // empty: the build's own name beside the INI
    bool help = false, version = false;
};

// The options, or the line that refuses them.
std::variant<Options, std::string> ParseArguments(const std::vector<std::wstring>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& a = arguments[i];
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            options.help = true;
        } else if (a == L"--version") {
            options.version = true;
        } else if (a == L"--report" || a == L"--json") {
            std::wstring& path = a == L"--report" ? options.reportPath : options.jsonPath;
            if (i + 1 == arguments.size() || arguments[i + 1].empty() || arguments[i + 1][0] == L'-') {
                return Utf8(a) + " needs a file name (see --help)";
            }
            if (!path.empty()) return Utf8(a) + " is given twice";
            path = arguments[++i];
        } else if (a == L"--write-signatures") {
            if (options.writeSignatures) return Utf8(a) + " is given twice";
            options.writeSignatures = true;
            // Only a name the fix could read is taken as the file: the game or the INI never is.
            const std::wstring suffix = L".signatures";
            if (i + 1 < arguments.size() && arguments[i + 1].size() > suffix.size() &&
                _wcsicmp(arguments[i + 1].c_str() + arguments[i + 1].size() - suffix.size(), suffix.c_str()) == 0) {
                options.signaturesPath = arguments[++i];
            }
        } else if (a.size() > 1 && a[0] == L'-') {
            return "unknown option " + Utf8(a) + " (see --help)";
        } else {
            options.files.push_back(a);
        }
    }
    if (options.files.size() > 2) return std::string("too many arguments (see --help)");
    return options;
}

// Which file is the game and which the INI.
struct Inputs {
    std::wstring gamePath, iniPath;
    std::string gameShown;  // the game's path as the player gave it (or as found in the folder)
};

// The game and the INI are told apart by content: an executable begins with MZ. Without a game,
// the one game of the INI's folder (or the current one).
std::variant<Inputs, std::string> ChooseFiles(const std::vector<std::wstring>& files) {
    std::wstring gamePath, iniArgument;
    for (const std::wstring& f : files) {
        if (GetFileAttributesW(f.c_str()) == INVALID_FILE_ATTRIBUTES) return Utf8(f) + ": no such file";
    }
    if (files.size() == 2) {
        for (const std::wstring& f : files) {
            if (IsFolder(f)) return Utf8(f) + ": a folder; name a game executable and an INI file";
        }
        const bool first = IsExecutable(files[0]), second = IsExecutable(files[1]);
        if (first == second) {
            return std::string(first
                                   ? "both files are executables; name one game and one INI"
                                   : "neither file is an executable (no MZ header); name one game and one INI");
        }
        gamePath = files[first ? 0 : 1];
        iniArgument = files[first ? 1 : 0];
    } else if (files.size() == 1 && !IsExecutable(files[0])) {
        iniArgument = files[0];
    } else if (files.size() == 1) {
        gamePath = files[0];
    }
    if (gamePath.empty()) {
        const std::wstring folder = iniArgument.empty() ? L"." : FolderOf(iniArgument);
        const auto found = GamesHere(folder);
        const auto& games = found.exact;
        const std::string where = iniArgument.empty() ? "this folder" : "the INI's folder";
        if (games.empty() && !found.otherCase.empty()) {
            const std::string& name = found.otherCase.front();
            const std::string game = summary::GameNameInOtherCase(name);
            return "no game executable in " + where + ": '" + name + "' differs from " + game +
                   " only in letter case, and the fix takes only that exact name; rename it to " + game;
        }
        if (games.empty()) return "no game executable in " + where + " (" + summary::GameNames() + "); name one";
        if (games.size() > 1) {
            std::string found;
            for (const auto& g : games) found += (found.empty() ? "" : " and ") + NameOf(g);
            return "more than one game executable in " + where + " (" + found + "); name the one to check";
        }
        gamePath = games.front();
    }
    const std::string shown = Utf8(gamePath);
    if (IsFolder(gamePath)) return shown + ": a folder, not a game executable";
    if (GetFileAttributesW(gamePath.c_str()) == INVALID_FILE_ATTRIBUTES) return shown + ": no such file";
    const std::wstring full = AsStored(FullPath(gamePath));
    return Inputs{full, FullPath(!iniArgument.empty() ? iniArgument : FolderOf(full) + L"\\Vellorin.ini"), shown};
}

// The files no report may replace: everything the check reads and the player's install beside
// the game and the INI.
std::vector<outputs::Guarded> GuardedFiles(const Inputs& inputs) {
    std::vector<outputs::Guarded> guarded{{inputs.gamePath, "the game the check reads"},
                                          {inputs.iniPath, "the INI the check reads"}};
    for (const std::wstring& folder : {FolderOf(inputs.gamePath), FolderOf(inputs.iniPath)}) {
        guarded.push_back({folder + L"\\Vellorin.log", "the game's Vellorin.log"});
        guarded.push_back({folder + L"\\Vellorin.asi", "the fix, Vellorin.asi"});
    }
    wchar_t self[MAX_PATH * 4] = {};
    if (GetModuleFileNameW(nullptr, self, MAX_PATH * 4) > 0) guarded.push_back({self, "the checker itself"});
    return guarded;
}

// The line that refuses the report files, if any: each must be a file of its own that no report
// may replace, and a file can be made beside it.
std::optional<std::string> RefuseOutputs(const Options& options, const Inputs& inputs) {
    if (!options.reportPath.empty() && !options.jsonPath.empty() &&
        outputs::SameFile(options.reportPath, options.jsonPath)) {
        return "--report and --json name the same file; give each its own";
    }
    const auto guarded = GuardedFiles(inputs);
    for (const std::wstring* path : {&options.reportPath, &options.jsonPath}) {
        if (path->empty()) continue;
        if (auto refusal = outputs::Refusal(Utf8(*path), *path, guarded)) return refusal;
    }
    return std::nullopt;
}

// While it lives, the fix's start runs on the checker's copy of the game: its log lines go to
// the console and the report, its INI is the one checked, its game is the mapped copy, and the
// helpers report to the recorder. Every one of these is put back as it was.
class ObservedStart {
public:
    ObservedStart(const Inputs& inputs, const LoadedGame& game, report::Recorder& recorder)
        : logToStandardOutput_(bLogToStandardOutput),
          logCopy_(vlog::LogCopy),
          configFile_(ConfigFile),
          gameImage_(GameImage),
          observer_(Observer) {
        bLogToStandardOutput = true;
        vlog::LogCopy = CopyLogLine;
        ConfigFile = ConfigPathFor(inputs.iniPath);
        UseGame(static_cast<HMODULE>(game.mapped.view), inputs.gamePath);
        Observer = &recorder;
    }
    ~ObservedStart() {
        Observer = observer_;
        UseProcessGame(gameImage_);
        ConfigFile = configFile_;
        vlog::LogCopy = logCopy_;
        bLogToStandardOutput = logToStandardOutput_;
    }
    ObservedStart(const ObservedStart&) = delete;
    ObservedStart& operator=(const ObservedStart&) = delete;

private:
    bool logToStandardOutput_;
    void (*logCopy_)(const std::string&);
    std::string configFile_;
    HMODULE gameImage_;
    FixObserver* observer_;
};

// Every step of the game's start in its order, on the mapped copy; the injection delay only
// waits, so the checker does not.
// A check that writes the build's signature file runs with the shipped signatures alone, from
// which the file is made.
std::vector<report::Row> RunStart(const Inputs& inputs, const LoadedGame& game, bool shippedOnly) {
    report::Recorder recorder;
    recorder.imageBase = game.headers.imageBase;
    {
        ObservedStart observed(inputs, game, recorder);
        for (const StartStep& step : StartSteps) {
            if (step.roles & kWaits) continue;
            if (shippedOnly && (step.roles & kReadsSignatures)) continue;
            RunStep(step);
        }
        DropSignatureFile();
        std::fflush(stdout);
    }
    std::vector<report::Row> rows = report::BuildRows(recorder);
    Diagnose(rows, game.layout);
    return rows;
}

void ShowHeading(const Inputs& inputs, const Build& build) {
    ShowF("VellorinCheck %s: %s\nwith %s\n\n", VELLORIN_VERSION, Utf8(inputs.gamePath).c_str(),
          Utf8(inputs.iniPath).c_str());
    Show("== Build ==\n");
    ShowF("file: %s, %zu bytes\nSHA-256: %s\nTimeDateStamp: 0x%08x (%s)\nSizeOfImage: 0x%x\n"
          "checked by: VellorinCheck %s\n\n",
          build.name.c_str(), build.size, build.sha256.c_str(), build.timeDateStamp,
          Utc(build.timeDateStamp).c_str(), build.sizeOfImage, VELLORIN_VERSION);
}

// The parts of the image the game cannot read, one line each.
void ShowUnreadable(const LoadedGame& game) {
    for (const imagemap::Range& r : game.readability.unreadable) {
        ShowF("not readable: 0x%x bytes at 0x%x, which the loader maps without access; neither the fix nor "
              "this check reads them\n",
              r.size, r.rva);
    }
    if (!game.readability.unreadable.empty()) Show("\n");
}

void ShowRows(const std::vector<report::Row>& rows, const LoadedGame& game) {
    ShowF("\n== Report (addresses relative to the image base 0x%llx) ==\n",
          static_cast<unsigned long long>(game.headers.imageBase));
    if (rows.empty()) return;
    Show(report::Format(rows));
    const auto unreported = Unreported(game.mapped.view, game.layout, game.readability.readable, rows);
    if (!unreported.empty()) {
        Show(report::Format({{.label = "bytes that no fix step reported",
                              .result = report::Result::Applied,
                              .writes = unreported}}));
    }
}

std::vector<lint::Finding> ShowLint(const std::wstring& iniPath) {
    ShowF("\n== Lint of %s ==\n", Utf8(iniPath).c_str());
    const auto findings = lint::LintIni(ReadFile(iniPath));
    for (const lint::Finding& f : findings) Show(lint::Format(f) + "\n");
    if (findings.empty()) Show("No findings: the fix reads every line as it is meant.\n");
    return findings;
}

// Where the build's signature file goes: the name given, or the build's own beside the INI.
std::wstring SignaturesPath(const Options& options, const Inputs& inputs, const Build& build) {
    if (!options.signaturesPath.empty()) return FullPath(options.signaturesPath);
    return FolderOf(inputs.iniPath) + L"\\" + FromUtf8(sigfile::FileName(build.timeDateStamp, build.sizeOfImage));
}

// The line that refuses the signature file, if any: as for a report, and an existing file there
// may only be an older signature file of this same build.
std::optional<std::string> RefuseSignatures(const Options& options, const Inputs& inputs, const std::wstring& path,
                                            const Build& build) {
    const std::string named = "--write-signatures " + Utf8(path);
    for (const std::wstring* other : {&options.reportPath, &options.jsonPath}) {
        if (!other->empty() && outputs::SameFile(*other, path)) {
            return named + ": the same file as a report; give each its own";
        }
    }
    if (auto refusal = outputs::Refusal(named, path, GuardedFiles(inputs))) return refusal;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    std::uint64_t size = 0;
    const auto existing = ReadFile(path, sigfile::kLargestFile + 1, &size);
    const bool ours = existing && size <= sigfile::kLargestFile &&
                      sigfile::Parse(*existing, [](const std::string&) { return true; }).build.sha256 == build.sha256;
    if (!ours) return named + ": not a signature file of this build, which only a newer one of the same build replaces; name another file";
    return std::nullopt;
}

// The signature file's section: where it goes, and what it holds.
std::string ShowSignatures(const std::wstring& path, const Build& build, const std::vector<report::Row>& rows,
                           const LoadedGame& game) {
    const signatures::Chosen chosen = signatures::Choose(rows, game.layout);
    const sigfile::Build identity{build.name, build.size, build.sha256, build.timeDateStamp, build.sizeOfImage};
    ShowF("\n== Signature file %s ==\n", Utf8(path).c_str());
    Show("(the check above ran with the shipped signatures, from which this file is made)\n");
    for (const sigfile::Entry& e : chosen.entries) Show(e.site + " = " + e.signature + "\n");
    for (const std::string& c : chosen.comments) Show("# " + c + "\n");
    if (chosen.entries.empty() && chosen.comments.empty()) Show("(no search failed: the file holds the build alone)\n");
    return sigfile::Format(identity, chosen.entries, chosen.comments);
}

// The report files, each written beside its name and renamed over it once complete.
std::optional<std::string> WriteOutputs(const Options& options, const std::string& json,
                                        std::vector<outputs::Output> files) {
    if (!options.reportPath.empty()) {
        // Line for line what the console showed, with Windows line ends.
        std::string text;
        for (const char c : gShown.text) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        files.push_back({options.reportPath, text});
    }
    if (!options.jsonPath.empty()) files.push_back({options.jsonPath, json});
    if (const auto failed = outputs::Replace(files)) return Utf8(*failed) + ": cannot be written";
    return std::nullopt;
}

// What a loader needs beside the game, and what the folder holds: read, never changed.
InstallShown ShowInstall(const Inputs& inputs, const LoadedGame& game) {
    InstallShown installed;
    installed.facts = install::Gather(inputs.gamePath, game.layout, game.headers);
    installed.problems = install::Problems(installed.facts);
    Show(install::Format(installed.facts, installed.problems) + "\n");
    return installed;
}

int Check(const std::vector<std::wstring>& arguments) {
    const auto parsed = ParseArguments(arguments);
    if (const auto* refusal = std::get_if<std::string>(&parsed)) return Refuse(*refusal);
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        Put(stdout, Usage());
        return summary::kApplies;
    }
    if (options.version) {
        std::printf("VellorinCheck %s\n", VELLORIN_VERSION);
        return summary::kApplies;
    }
    const auto chosen = ChooseFiles(options.files);
    if (const auto* refusal = std::get_if<std::string>(&chosen)) return Refuse(*refusal);
    const Inputs& inputs = std::get<Inputs>(chosen);
    if (const auto refusal = RefuseOutputs(options, inputs)) return Refuse(*refusal);
    LoadedGame game;
    if (const auto refusal = LoadGame(inputs.gamePath, inputs.gameShown, game)) return Refuse(*refusal);

    const Build build{NameOf(inputs.gamePath), Sha256(game.bytes), game.bytes.size(), game.headers.timeDateStamp,
                      game.headers.sizeOfImage};
    const std::wstring signaturesPath = options.writeSignatures ? SignaturesPath(options, inputs, build) : L"";
    if (options.writeSignatures) {
        if (const auto refusal = RefuseSignatures(options, inputs, signaturesPath, build)) return Refuse(*refusal);
    }
    ShowHeading(inputs, build);
    ShowUnreadable(game);
    const InstallShown installed = ShowInstall(inputs, game);
    // The log's "Logging to 'Vellorin.log', mode: 'w'" is the game's: the player's log is untouched.
    Show(kLogHeading + std::string("\n"));
    std::fflush(stdout);
    const bool starts = MemsetImportSlotIn(game.layout.data(), game.layout.size()) != 0;
    std::vector<report::Row> rows;
    if (starts) {
        rows = RunStart(inputs, game, options.writeSignatures);
    } else {
        Show("(none: the game does not import memset from VCRUNTIME140.dll, so the fix never starts in it)\n");
    }
    ShowRows(rows, game);
    const std::string signatureText = options.writeSignatures ? ShowSignatures(signaturesPath, build, rows, game) : "";
    const auto findings = ShowLint(inputs.iniPath);
    const summary::Verdict verdict = summary::Summarize(rows, findings.size(),
                                                        {build.name, starts, inputs.gamePath.size()},
                                                        installed.problems);
    Show("\nResult: " + verdict.result + "\n");

    // The build's signature file is written with the reports: all of them, or none.
    std::vector<outputs::Output> signatureFile;
    if (options.writeSignatures) signatureFile.push_back({signaturesPath, signatureText});
    if (const auto refusal = WriteOutputs(options, Json(build, installed, rows, findings, verdict.status, verdict.result),
                                          std::move(signatureFile))) {
        return Refuse(*refusal);
    }
    return verdict.status;
}

}  // namespace

// A fault the checks missed ends the run with one line and status 2, never with a debugger's
// dump and its status. Nothing was written yet: the report files are written last, each whole.
LONG WINAPI StopAtFault(EXCEPTION_POINTERS* fault) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "VellorinCheck: stopped by a fault (exception 0x%08lx at 0x%llx) while checking this file; "
                  "please report it\n",
                  fault->ExceptionRecord->ExceptionCode,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(fault->ExceptionRecord->ExceptionAddress)));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    ExitProcess(summary::kBadInput);
}

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(StopAtFault);
    const bool ownConsole = OwnConsole();
    int status = summary::kBadInput;
    try {
        status = Check(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        status = Refuse(std::string("stopped: ") + e.what());
    } catch (...) {
        status = Refuse("stopped");
    }
    std::fflush(stdout);
    if (ownConsole) {
        std::printf("\nPress Enter to close this window.");
        std::fflush(stdout);
        std::getchar();
    }
    return status;
}
